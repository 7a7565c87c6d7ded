// The dictionary service wrapper of the linguistic plug-in (JuxWrapper): the binding to the
// dictionary library (JuxLibrary), the open dictionaries (JuxDictionaryToken, JuxDictionaryList),
// the loading of a language's dictionaries, the search path, every request over LX_CB, and the
// language and code-page lookups.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/dictionary/zprnl27w.h"
#include "platform/textanalysis/values.h"
#include "plugins/jux/inputtext.h"
#include "plugins/jux/language.h"

class ZylClErrorInfo;

// The dictionary library's entry points, by ordinal. bound() gives the library's own; a test
// hands the wrapper a table of its own in their place.
struct JuxLibrary {
  LxRequestFn request = nullptr;              // 1
  LxTokenU32Fn beginType = nullptr;           // 3
  LxTokenU16Fn contentType = nullptr;         // 5
  LxFirstPropertyFn firstProperty = nullptr;  // 6
  LxNextPropertyFn nextProperty = nullptr;    // 7
  LxNextTokenFn nextToken = nullptr;          // 8
  LxTokenU32Fn componentCount = nullptr;      // 9
  LxPropertyValueFn propertyValue = nullptr;  // 12
  LxTokenTextFn tokenText = nullptr;          // 14
  LxTokenU16Fn tokenFlags = nullptr;          // 15
  LxTokenLengthFn tokenLength = nullptr;      // 16
  LxTokenU16Fn tokenKind = nullptr;           // 17
  LxGetPathFn getSearchPath = nullptr;        // 21
  LxSetPathFn setSearchPath = nullptr;        // 25

  // The entry points of zprnl27w, bound once.
  static const JuxLibrary &bound();
};

// The 12-byte token the open request answers for one dictionary. Byte 0 is the token number that
// later requests carry, byte 1 the dictionary's kind; the other bytes are the library's.
struct JuxDictionaryToken {
  uint8_t bytes[12] = {};
  uint8_t number() const { return bytes[0]; }
  uint8_t kind() const { return bytes[1]; }
};
static_assert(sizeof(JuxDictionaryToken) == 12, "a dictionary token is 12 bytes");

class JuxWrapper;

// The dictionaries opened through one wrapper, in opening order, and four slots that name the
// dictionary a request uses by default (slot 0 the first, slot 1 the second dictionary). A slot
// names its token by position, so it keeps naming the same dictionary while more are appended.
class JuxDictionaryList {
public:
  static constexpr int kSlotCount = 4;
  static constexpr int kNoSlot = -1;

  explicit JuxDictionaryList(JuxWrapper &wrapper) : wrapper_(&wrapper) {}

  // The slot of a dictionary kind: 0, 1, 2, 3, 6 → 0; 10, 11 → 1; 5, 9 → 2; 4, 7, 8 → 3; any
  // other kind fills no slot (kNoSlot).
  static int slotOfKind(uint8_t kind);

  // Appends a token and points the slot of its kind at it (a later token replaces an earlier one
  // in the slot, not in the list).
  void add(const JuxDictionaryToken &token);
  // The token a slot names, or null when the slot is empty or out of range.
  const JuxDictionaryToken *slot(int number) const;
  void clearSlot(int number);
  size_t size() const { return tokens_.size(); }
  const JuxDictionaryToken &at(size_t i) const { return tokens_.at(i); }
  // Sends one close request per token in list order (a failure does not stop the rest), then
  // empties the list and the slots. Returns the code of the last close, 73 for an empty list.
  uint16_t closeAll();

private:
  JuxWrapper *wrapper_;
  std::vector<JuxDictionaryToken> tokens_;
  int slots_[kSlotCount] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot};
};

// The wrapper of one dictionary service: its control block, its reply area and the dictionaries
// it has open. Every request sets the control-block fields it uses and returns the library's
// 16-bit return code (73 success). A dictionary, reply area or size argument that is null or 0
// takes the wrapper's default: slot 0 (first dictionary), slot 1 (second dictionary), the
// wrapper's reply area and its size; an empty slot sends no dictionary. One thread at a time.
class JuxWrapper {
public:
  // Allocates a reply area of replySize bytes (owned) and starts the service (request 512).
  // Throws std::bad_alloc when the area cannot be had.
  explicit JuxWrapper(uint32_t replySize, const JuxLibrary &library = JuxLibrary::bound());
  // The same with a reply area the caller owns and keeps alive as long as the wrapper.
  JuxWrapper(void *replyArea, uint32_t replySize, const JuxLibrary &library = JuxLibrary::bound());
  // Closes every open dictionary, ends the service (request 513), then frees an owned reply area.
  ~JuxWrapper();
  JuxWrapper(const JuxWrapper &) = delete;
  JuxWrapper &operator=(const JuxWrapper &) = delete;

  // --- Dictionaries ---------------------------------------------------------------------------
  // Closes every open dictionary, then opens the dictionaries of a language of the language table
  // in the order main, secondary, abbreviations (when asked and the row has them), stop words
  // (likewise); `verbose` writes one line per file to `log`. Returns 73, or the failing code with
  // `error` filled in and every dictionary closed again: 59 form for a failed close, message 60
  // with contexts 64 (file) and 65 (search path) for the main and secondary dictionaries, flag 1
  // and context 62 or 63 for the abbreviation and stop-word dictionaries; a number not in the
  // table answers 22 with message 60.
  [[nodiscard]] uint16_t loadLanguage(uint16_t languageNumber, ZylClErrorInfo &error,
                                      bool withAbbreviations, bool withStopWords, bool verbose,
                                      std::ostream &log);
  // Closes all dictionaries of the list (see JuxDictionaryList::closeAll).
  uint16_t closeDictionaries();
  // Opens one dictionary file (request 9); on 73 its token joins the list and its kind's slot.
  [[nodiscard]] uint16_t openDictionary(const char *fileName, uint16_t codePage, bool openFlag);
  // Sends the close request (10) of one dictionary.
  uint16_t closeDictionary(const JuxDictionaryToken &token);
  const JuxDictionaryList &getDictionaries() const { return dictionaries_; }
  JuxDictionaryList &getDictionaries() { return dictionaries_; }

  // --- Search path (directories separated by ";") ---------------------------------------------
  // The library's current search path; "" when it has none.
  void getSearchPath(std::string &path) const;
  // Each is true when the library answered 73. One trailing '/' or '\' of the given path or
  // directory is removed. prepend: directory, then ";" and the current path when that is not
  // empty. append: the current path, ";" (also after an empty path) and the directory.
  [[nodiscard]] bool setSearchPath(const char *path);
  [[nodiscard]] bool prependSearchPath(const char *directory);
  [[nodiscard]] bool appendSearchPath(const char *directory);

  // --- Word requests: one word of byteLength bytes in codePage --------------------------------
  // Synonyms (5). The synonym switch is 1 when synonymFlag is 0.
  uint16_t lookupSynonyms(const void *text, uint16_t byteLength, uint16_t codePage,
                          uint16_t language, uint8_t optionByte, uint16_t synonymFlag,
                          uint16_t optionValue, const JuxDictionaryToken *dictionary = nullptr,
                          void *reply = nullptr, uint32_t size = 0);
  // Decomposition into compound parts (8).
  uint16_t decompose(const void *text, uint16_t byteLength, uint16_t codePage, uint16_t language,
                     uint8_t decompositionFlag, const JuxDictionaryToken *dictionary = nullptr,
                     void *reply = nullptr, uint32_t size = 0);
  // Lemmas (17) with a first and a second dictionary.
  uint16_t lookupLemmas(const void *text, uint16_t byteLength, uint16_t codePage, uint16_t language,
                        const JuxDictionaryToken *dictionary = nullptr,
                        const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                        uint32_t size = 0);
  // Inflected forms (18). `target` is null or holds at least 7 bytes; an option byte of 255 is
  // sent as 0.
  uint16_t generateForms(const void *text, uint16_t byteLength, uint16_t codePage,
                         uint16_t language, const JuxDictionaryToken *dictionary = nullptr,
                         void *reply = nullptr, uint32_t size = 0, const void *target = nullptr,
                         uint8_t optionByte = 255, uint32_t option = 0, uint16_t valueA = 0,
                         uint16_t valueB = 0);

  // --- The same over an element list (raw forms: list and count given directly) ---------------
  // Request 5 reads the first element only.
  uint16_t lookupSynonyms(const JuxInputElement *elements, uint16_t codePage, uint16_t language,
                          uint8_t optionByte, uint16_t synonymFlag, uint16_t optionValue,
                          const JuxDictionaryToken *dictionary, void *reply, uint32_t size);
  uint16_t decompose(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                     uint16_t language, uint8_t decompositionFlag,
                     const JuxDictionaryToken *dictionary, void *reply, uint32_t size);
  uint16_t lookupLemmas(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                        uint16_t language, const JuxDictionaryToken *dictionary,
                        const JuxDictionaryToken *second, void *reply, uint32_t size);
  uint16_t generateForms(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                         uint16_t language, const JuxDictionaryToken *dictionary, void *reply,
                         uint32_t size, const void *target, uint8_t optionByte, uint32_t option,
                         uint16_t valueA, uint16_t valueB);
  // Text analysis: 259 with dictionaries and language, 258 the same, 257 with neither, 769 with
  // the language and no dictionary. `continuation` is 1 to go on with a reply that did not fit.
  uint16_t analyzeText(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                       uint16_t language, uint16_t continuation,
                       const JuxDictionaryToken *dictionary = nullptr,
                       const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                       uint32_t size = 0);
  uint16_t analyzeText2(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                        uint16_t language, uint16_t continuation,
                        const JuxDictionaryToken *dictionary = nullptr,
                        const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                        uint32_t size = 0);
  uint16_t analyzeText1(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                        uint16_t continuation, void *reply = nullptr, uint32_t size = 0);
  uint16_t analyzeText3(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                        uint16_t language, uint16_t continuation, void *reply = nullptr,
                        uint32_t size = 0);

  // --- The same over the current chunk of an input text (code page and language its own) -----
  uint16_t analyzeText(const JuxInputText &input, uint16_t continuation,
                       const JuxDictionaryToken *dictionary = nullptr,
                       const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                       uint32_t size = 0);
  uint16_t analyzeText2(const JuxInputText &input, uint16_t continuation,
                        const JuxDictionaryToken *dictionary = nullptr,
                        const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                        uint32_t size = 0);
  uint16_t analyzeText1(const JuxInputText &input, uint16_t continuation, void *reply = nullptr,
                        uint32_t size = 0);
  uint16_t analyzeText3(const JuxInputText &input, uint16_t continuation, void *reply = nullptr,
                        uint32_t size = 0);
  // Word requests over an input text: 5 with the current element, 8, 17 and 18 with the chunk.
  uint16_t lookupSynonyms(const JuxInputText &input, uint8_t optionByte, uint16_t synonymFlag,
                          uint16_t optionValue, const JuxDictionaryToken *dictionary = nullptr,
                          void *reply = nullptr, uint32_t size = 0);
  uint16_t decompose(const JuxInputText &input, uint8_t decompositionFlag,
                     const JuxDictionaryToken *dictionary = nullptr, void *reply = nullptr,
                     uint32_t size = 0);
  uint16_t lookupLemmas(const JuxInputText &input, const JuxDictionaryToken *dictionary = nullptr,
                        const JuxDictionaryToken *second = nullptr, void *reply = nullptr,
                        uint32_t size = 0);
  uint16_t generateForms(const JuxInputText &input, const JuxDictionaryToken *dictionary = nullptr,
                         void *reply = nullptr, uint32_t size = 0, const void *target = nullptr,
                         uint8_t optionByte = 255, uint32_t option = 0, uint16_t valueA = 0,
                         uint16_t valueB = 0);

  // A pair of zero-ended words in one element (request 25, element count 2).
  uint16_t requestWordPair(uint16_t codePage, const char *first, const char *second,
                           const JuxDictionaryToken *dictionary = nullptr, void *reply = nullptr,
                           uint32_t size = 0, uint16_t continuation = 0);

  // --- What the library left in the control block after the last request ----------------------
  uint16_t getServiceHandle() const { return cb_.serviceHandle; }
  uint16_t getFirstToken() const { return cb_.firstToken; }
  uint16_t getReplyElementCount() const { return cb_.replyElementCount; }
  // The whole control block, to put back after a request made in between (a dump's lemma
  // request inside a token walk).
  const LX_CB &getControlBlock() const { return cb_; }
  void restoreControlBlock(const LX_CB &cb) { cb_ = cb; }
  void *getReplyArea() const { return replyArea_; }
  uint32_t getReplyAreaSize() const { return replySize_; }
  const JuxLibrary &getLibrary() const { return library_; }

  // --- Language lookups -----------------------------------------------------------------------
  // The language table's row of a number, or null.
  static const JuxLanguageEntry *findLanguage(uint16_t languageNumber);
  // The language number of a framework language: first the map row with both bytes equal, then
  // the first row whose bytes each equal or where either is 1 ("any"); found false and 0 when no
  // row matches.
  static uint16_t languageNumberOf(const ZylClLanguage &language, bool &found);
  static size_t languageRowCount() { return JuxLanguageMap::rowCount; }
  // The row's framework language (empty when a byte is 0 or the row is out of range) and number
  // (0 out of range).
  static ZylClLanguage languageOfRow(size_t row);
  static uint16_t languageNumberOfRow(size_t row);
  // The framework language of the first map row with this number, else the empty language.
  static ZylClLanguage zylLanguageOf(uint16_t languageNumber);
  // 864 for 2511, 862 for 8422, 866 for 17919, else 850.
  static uint16_t pcCodePageOf(uint16_t languageNumber);

  // --- Code pages and return codes --------------------------------------------------------------
  // The code page itself when the library takes it directly, else 0.
  static uint16_t supportedCodePage(uint16_t codePage);
  // The direct and the substitute code page of a code page (0 and 0 when unknown).
  static void codePageSupport(uint16_t codePage, uint16_t &direct, uint16_t &substitute);
  // The direct code page, else the substitute, else 0 for code page 0, else the default code
  // page of the language index (850 for an index beyond the table).
  static uint16_t usableCodePage(uint16_t codePage, uint8_t languageIndex);
  // True for 45, 71, 73 and 76.
  static bool isSuccessCode(uint16_t returnCode);

private:
  void start();
  uint16_t send(uint16_t funcCode, uint16_t continuation = 0);
  void setReply(void *reply, uint32_t size);
  void setDictionary(const JuxDictionaryToken *dictionary);
  void setSecondDictionary(const JuxDictionaryToken *second);
  void setElements(const JuxInputElement *elements, uint16_t count);
  uint16_t analyze(uint16_t funcCode, const JuxInputElement *elements, uint16_t count,
                   uint16_t codePage, uint16_t language, uint16_t continuation,
                   const JuxDictionaryToken *dictionary, const JuxDictionaryToken *second,
                   void *reply, uint32_t size);
  bool applySearchPath(const std::string &path);
  void reportOpenFailure(ZylClErrorInfo &error, uint16_t rc, uint8_t flag, uint32_t fileMessage,
                         const char *fileName) const;

  LX_CB cb_;
  JuxLibrary library_;
  std::unique_ptr<uint8_t[]> ownedReplyArea_;
  uint8_t *replyArea_;
  uint32_t replySize_;
  JuxDictionaryList dictionaries_;
  JuxInputElement word_[2];          // the element of a word request (two for the word pair)
  std::vector<char> pairBuffer_;     // the text of the word-pair request
};
