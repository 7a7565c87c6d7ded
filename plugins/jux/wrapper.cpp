// JuxWrapper: the one dictionary service of a linguistic plug-in object.
//
// Purpose: all lexical work of the plug-in passes through this object. It owns the control block
// LX_CB that every request hands to the dictionary library, the reply area into which the
// library answers, and the list of open dictionaries.
//
// Design and states:
//  - constructed: the start request (512) has been sent (constructor), the reply area is there,
//    no dictionary is open;
//  - language loaded: loadLanguage has opened a language's dictionaries, in the order main,
//    secondary, abbreviations, stop words; every loadLanguage first closes all (closeDictionaries),
//    so the wrapper serves one language at a time;
//  - destroyed: the open dictionaries are closed, then the end request (513) is sent, then an
//    owned reply area is freed (destructor), so no close ever reaches an ended service.
//
// Invariants: (1) a failed loadLanguage leaves no dictionary open; (2) a slot of the dictionary
// list names a token of the list or nothing; (3) outside a request the control block's reply area
// and size are those the last request left (the open request lends its token buffer and puts
// them back).
//
// The request operations (the control-block fields each sets) are in requests.cpp, the language
// lookups in language.cpp, the code-page lookups in codepage.cpp.
#include "plugins/jux/wrapper.h"

#include <cstring>
#include <ostream>

#include "common/fs/filename.h"
#include "platform/textanalysis/errors.h"

namespace {

// The framework messages of a failed load.
enum : uint32_t {
  kMsgCloseFailed = 59,
  kMsgOpenFailed = 60,
  kMsgAbbreviationFile = 62,
  kMsgStopWordFile = 63,
  kMsgDictionaryFile = 64,
  kMsgSearchPath = 65,
};

template <typename F> F entry(unsigned ordinal) { return reinterpret_cast<F>(zprnl27wEntry(ordinal)); }

JuxLibrary bindLibrary() {
  JuxLibrary l;
  l.request = entry<LxRequestFn>(LX_ORD_REQUEST);
  l.beginType = entry<LxTokenU32Fn>(LX_ORD_BEGIN_TYPE);
  l.contentType = entry<LxTokenU16Fn>(LX_ORD_CONTENT_TYPE);
  l.firstProperty = entry<LxFirstPropertyFn>(LX_ORD_FIRST_PROPERTY);
  l.nextProperty = entry<LxNextPropertyFn>(LX_ORD_NEXT_PROPERTY);
  l.nextToken = entry<LxNextTokenFn>(LX_ORD_NEXT_TOKEN);
  l.componentCount = entry<LxTokenU32Fn>(LX_ORD_COMPONENTS);
  l.propertyValue = entry<LxPropertyValueFn>(LX_ORD_PROPERTY_VALUE);
  l.tokenText = entry<LxTokenTextFn>(LX_ORD_TOKEN_TEXT);
  l.tokenFlags = entry<LxTokenU16Fn>(LX_ORD_TOKEN_FLAGS);
  l.tokenLength = entry<LxTokenLengthFn>(LX_ORD_TOKEN_LENGTH);
  l.tokenKind = entry<LxTokenU16Fn>(LX_ORD_TOKEN_KIND);
  l.getSearchPath = entry<LxGetPathFn>(LX_ORD_GET_PATH);
  l.setSearchPath = entry<LxSetPathFn>(LX_ORD_SET_PATH);
  return l;
}

// The text without one trailing '/' or '\'.
std::string withoutTrailingSeparator(const char *text) {
  std::string s = text ? text : "";
  if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

}  // namespace

const JuxLibrary &JuxLibrary::bound() {
  static const JuxLibrary library = bindLibrary();
  return library;
}

// ---------------------------------------------------------------------------------------------
// The dictionary list

int JuxDictionaryList::slotOfKind(uint8_t kind) {
  switch (kind) {
  case 0: case 1: case 2: case 3: case 6: return 0;
  case 10: case 11: return 1;
  case 5: case 9: return 2;
  case 4: case 7: case 8: return 3;
  default: return kNoSlot;
  }
}

void JuxDictionaryList::add(const JuxDictionaryToken &token) {
  tokens_.push_back(token);
  const int slot = slotOfKind(token.kind());
  if (slot != kNoSlot) slots_[slot] = static_cast<int>(tokens_.size() - 1);
}

const JuxDictionaryToken *JuxDictionaryList::slot(int number) const {
  if (number < 0 || number >= kSlotCount || slots_[number] == kNoSlot) return nullptr;
  return &tokens_[static_cast<size_t>(slots_[number])];
}

void JuxDictionaryList::clearSlot(int number) {
  if (number >= 0 && number < kSlotCount) slots_[number] = kNoSlot;
}

uint16_t JuxDictionaryList::closeAll() {
  uint16_t rc = LX_RC_OK;
  for (const JuxDictionaryToken &token : tokens_) rc = wrapper_->closeDictionary(token);
  tokens_.clear();
  for (int &s : slots_) s = kNoSlot;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

JuxWrapper::JuxWrapper(uint32_t replySize, const JuxLibrary &library)
    : library_(library), ownedReplyArea_(new uint8_t[replySize ? replySize : 1]()),
      replyArea_(ownedReplyArea_.get()), replySize_(replySize), dictionaries_(*this) {
  start();
}

JuxWrapper::JuxWrapper(void *replyArea, uint32_t replySize, const JuxLibrary &library)
    : library_(library), replyArea_(static_cast<uint8_t *>(replyArea)), replySize_(replySize),
      dictionaries_(*this) {
  start();
}

void JuxWrapper::start() {
  // The library keeps its own fields in the block between requests; the block starts cleared so
  // that nothing of it is read before it was written.
  std::memset(&cb_, 0, sizeof cb_);
  std::memset(word_, 0, sizeof word_);
  send(LX_FUNC_START);
}

JuxWrapper::~JuxWrapper() {
  closeDictionaries();
  send(LX_FUNC_END);
}

uint16_t JuxWrapper::send(uint16_t funcCode, uint16_t continuation) {
  cb_.func_code = funcCode;
  cb_.continuation = continuation;
  if (!library_.request) return LX_RC_INVALID_FUNCTION;
  library_.request(&cb_);
  return cb_.returnCode;
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

uint16_t JuxWrapper::openDictionary(const char *fileName, uint16_t codePage, bool openFlag) {
  JuxDictionaryToken token;
  void *const savedArea = cb_.replyArea;
  const uint32_t savedSize = cb_.replySize;
  cb_.dictionaryName = fileName;
  cb_.codePage = codePage;
  cb_.openFlag = openFlag ? 1 : 0;
  cb_.replyArea = token.bytes;
  cb_.replySize = sizeof token.bytes;
  const uint16_t rc = send(LX_FUNC_OPEN);
  cb_.replyArea = savedArea;
  cb_.replySize = savedSize;
  if (rc != LX_RC_OK) return rc;
  dictionaries_.add(token);
  return rc;
}

uint16_t JuxWrapper::closeDictionary(const JuxDictionaryToken &token) {
  cb_.dictionaryCount = 1;
  cb_.dictionaryToken = token.number();
  cb_.replySize = 0;
  return send(LX_FUNC_CLOSE);
}

uint16_t JuxWrapper::closeDictionaries() { return dictionaries_.closeAll(); }

void JuxWrapper::reportOpenFailure(ZylClErrorInfo &error, uint16_t rc, uint8_t flag,
                                   uint32_t fileMessage, const char *fileName) const {
  error.setReturnCode(rc);
  error.setMessage(ZylClErrorMessage(kMsgOpenFailed));
  error.setFlag(flag);
  std::string path;
  getSearchPath(path);
  error.addContext(ZylClErrorContext(ZylClErrorMessage(fileMessage, fileName)));
  error.addContext(ZylClErrorContext(ZylClErrorMessage(kMsgSearchPath, path.c_str())));
}

uint16_t JuxWrapper::loadLanguage(uint16_t languageNumber, ZylClErrorInfo &error,
                                  bool withAbbreviations, bool withStopWords, bool verbose,
                                  std::ostream &log) {
  uint16_t rc = closeDictionaries();
  if (rc != LX_RC_OK) {
    error.setReturnCode(rc);
    error.setMessage(ZylClErrorMessage(kMsgCloseFailed));
    error.setFlag(1);
    return rc;
  }
  const JuxLanguageEntry *entry = findLanguage(languageNumber);
  if (!entry) {
    // Only numbers of the table reach here from the plug-in; any other is a caller error.
    error.setReturnCode(LX_RC_INVALID_LANGUAGE);
    error.setMessage(ZylClErrorMessage(kMsgOpenFailed));
    error.setFlag(0);
    return LX_RC_INVALID_LANGUAGE;
  }

  // One step: open `name` with `codePage`; on failure report it and close everything.
  auto step = [&](const char *what, const OsClFilenameABase &name, uint16_t codePage,
                  uint8_t flag, uint32_t fileMessage) {
    if (verbose) log << what << name.getAsCString() << std::endl;
    rc = openDictionary(name.getAsCString(), codePage, true);
    if (rc == LX_RC_OK) return true;
    reportOpenFailure(error, rc, flag, fileMessage, name.getAsCString());
    closeDictionaries();
    return false;
  };

  OsClFilename mainName("", entry->getBaseName(), juxDictionaryExtension());
  if (entry->hasLemmas() &&
      !step("Loading JUX main dict ", mainName, 850, 0, kMsgDictionaryFile))
    return rc;
  if (entry->hasSecondary()) {
    const OsClFilename secondary("", entry->getSecondaryBaseName(), juxDictionaryExtension());
    if (!step("Loading JUX secondary system dict ", secondary, 850, 0, kMsgDictionaryFile))
      return rc;
  }
  const auto pcCodePage = static_cast<uint16_t>(entry->getPcCodePage());
  if (withAbbreviations && entry->hasAbbreviations()) {
    OsClFilename name(mainName);
    (void)name.setNewExtension(juxAbbreviationExtension());
    if (!step("Loading JUX abbreviation dict ", name, pcCodePage, 1, kMsgAbbreviationFile))
      return rc;
  }
  if (withStopWords && entry->hasStopWords()) {
    OsClFilename name(mainName);
    (void)name.setNewExtension(juxStopWordExtension());
    if (!step("Loading JUX stopword dict ", name, pcCodePage, 1, kMsgStopWordFile)) return rc;
  }
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Search path

void JuxWrapper::getSearchPath(std::string &path) const {
  const char *text = nullptr;
  if (library_.getSearchPath) (void)library_.getSearchPath(cb_.serviceHandle, &text);
  path = text ? text : "";
}

bool JuxWrapper::applySearchPath(const std::string &path) {
  return library_.setSearchPath &&
         library_.setSearchPath(cb_.serviceHandle, path.c_str()) == LX_RC_OK;
}

bool JuxWrapper::setSearchPath(const char *path) {
  return applySearchPath(withoutTrailingSeparator(path));
}

bool JuxWrapper::prependSearchPath(const char *directory) {
  std::string current;
  getSearchPath(current);
  std::string path = withoutTrailingSeparator(directory);
  if (!current.empty()) path += ";" + current;
  return applySearchPath(path);
}

bool JuxWrapper::appendSearchPath(const char *directory) {
  std::string path;
  getSearchPath(path);
  path += ";" + withoutTrailingSeparator(directory);
  return applySearchPath(path);
}
