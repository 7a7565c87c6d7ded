/*
 * Plays the dictionary library for wrapper tests: it records what each request put into the LX_CB
 * control block and answers with return codes the test has set. A request is copied, checked
 * against the fill pattern the previous request left behind, answered, and the block is then
 * filled again. The entry points are plain functions that find their state through
 * FakeLibrary::current, so a FakeLibrary must be alive whenever the wrapper calls them. Tests read
 * the result from the recorded calls or from the short text form that log() builds.
 */
#include "tests/plugins/jux/fakelibrary.h"

#include <cstddef>
#include <cstring>

FakeLibrary *FakeLibrary::current = nullptr;

// The text in the name is the member's own spelling. isLibraryField and the "elements" lookup
// compare against it, so renaming a member means changing those strings too.
#define FAKE_FIELD(m) FakeField{#m, offsetof(LX_CB, m), sizeof(LX_CB::m)}

// A member of LX_CB that is not listed here has its changes reported as stray bytes instead of by
// name.
const std::vector<FakeField> &fakeFields() {
  static const std::vector<FakeField> fields = {
      FAKE_FIELD(formOption),        FAKE_FIELD(elements),          FAKE_FIELD(cleared40),
      FAKE_FIELD(dictionaryName),    FAKE_FIELD(replyArea),         FAKE_FIELD(replyElementCount),
      FAKE_FIELD(cleared76),         FAKE_FIELD(serviceHandle),     FAKE_FIELD(firstToken),
      FAKE_FIELD(replySize),         FAKE_FIELD(secondDictionaryCount), FAKE_FIELD(cleared108),
      FAKE_FIELD(dictionaryCount),   FAKE_FIELD(elementCount),      FAKE_FIELD(func_code),
      FAKE_FIELD(language),          FAKE_FIELD(formValueA),        FAKE_FIELD(formValueB),
      FAKE_FIELD(codePage),          FAKE_FIELD(returnCode),        FAKE_FIELD(continuation),
      FAKE_FIELD(cleared140),        FAKE_FIELD(synonymOptionValue), FAKE_FIELD(openFlag),
      FAKE_FIELD(decompositionFlag), FAKE_FIELD(flag200),           FAKE_FIELD(flag201),
      FAKE_FIELD(flag202),           FAKE_FIELD(cleared205),        FAKE_FIELD(cleared206),
      FAKE_FIELD(cleared209),        FAKE_FIELD(cleared212),        FAKE_FIELD(synonymSwitch),
      FAKE_FIELD(cleared214),        FAKE_FIELD(cleared216),        FAKE_FIELD(cleared217),
      FAKE_FIELD(cleared218),        FAKE_FIELD(dictionaryToken),   FAKE_FIELD(secondDictionaryToken),
      FAKE_FIELD(flag282),           FAKE_FIELD(formTarget),        FAKE_FIELD(formOptionByte),
      FAKE_FIELD(synonymOptionByte), FAKE_FIELD(flag304),
  };
  return fields;
}

namespace {

// The library's own fields: it writes them, so they say nothing about what the wrapper wrote.
bool isLibraryField(const std::string &name) {
  // fakeRequest sets serviceHandle and returnCode itself after the fill, so they would otherwise
  // look like the wrapper's writes in the next call.
  return name == "serviceHandle" || name == "firstToken" || name == "replyElementCount" ||
         name == "returnCode";
}

uint16_t fakeRequest(LX_CB *cb) {
  FakeLibrary &f = *FakeLibrary::current;
  FakeCall call;
  call.func = cb->func_code;
  std::memcpy(&call.cb, cb, sizeof *cb);
  const auto *bytes = reinterpret_cast<const uint8_t *>(cb);
  // The first request has no fill before it to compare with, so its written set stays empty and
  // its element list is not recorded either.
  if (!f.calls.empty()) {
    std::vector<bool> named(sizeof *cb, false);
    for (const FakeField &field : fakeFields()) {
      bool changed = false;
      for (size_t i = field.offset; i < field.offset + field.size; ++i) {
        named[i] = true;
        changed = changed || bytes[i] != FakeLibrary::kFill;
      }
      if (changed && !isLibraryField(field.name)) call.written.insert(field.name);
    }
    for (size_t i = 0; i < sizeof *cb; ++i)
      if (!named[i] && bytes[i] != FakeLibrary::kFill) call.strayBytes = true;
  }
  // An elements pointer the wrapper did not set still holds fill bytes and is not null. Checking
  // the written set first keeps the loop from following it.
  const bool hasList = call.written.count("elements") && cb->elements;
  if (hasList) {
    // A synonym request is taken to have one element, whatever elementCount holds.
    const size_t n = cb->func_code == LX_FUNC_SYNONYMS ? 1 : cb->elementCount;
    for (size_t i = 0; i < n; ++i) {
      call.elements.push_back(cb->elements[i]);
      const auto *t = static_cast<const char *>(cb->elements[i].text);
      call.elementTexts.push_back(t ? std::string(t, cb->elements[i].length) : std::string());
    }
  }

  // Later rules win: the code for the function, then for an open the code for the file, then the
  // reply size check. An open with a replySize other than 12 fails even if its file is set to
  // succeed.
  uint16_t rc = LX_RC_OK;
  auto it = f.rcOfFunc.find(call.func);
  if (it != f.rcOfFunc.end()) rc = it->second;
  if (call.func == LX_FUNC_OPEN) {
    call.fileName = cb->dictionaryName ? cb->dictionaryName : "";
    auto r = f.rcOfFile.find(call.fileName);
    if (r != f.rcOfFile.end()) rc = r->second;
    if (cb->replySize != 12) rc = LX_RC_REPLY_TOO_SMALL;
    if (rc == LX_RC_OK) {
      auto *token = static_cast<uint8_t *>(cb->replyArea);
      std::memset(token, 0, 12);
      // Numbers go up only on successful opens, so a failed open leaves no gap.
      token[0] = f.nextTokenNumber++;
      auto k = f.kindOfFile.find(call.fileName);
      token[1] = k == f.kindOfFile.end() ? 0 : k->second;
      token[11] = 0x77;  // a library byte the wrapper must keep
    } else {
      std::memset(cb->replyArea, 0x5A, 12);  // junk the wrapper must not keep
    }
  }
  // For a close, closeRc replaces anything rcOfFunc gave.
  if (call.func == LX_FUNC_CLOSE) rc = f.closeRc;
  f.calls.push_back(call);

  // Wipes the whole block, so a field the wrapper counts on surviving from one request to the next
  // shows up as fill. The recorded copy was taken before this.
  std::memset(cb, FakeLibrary::kFill, sizeof *cb);
  cb->serviceHandle = FakeLibrary::kHandle;
  cb->returnCode = rc;
  return rc;
}

// An empty path is reported as a null pointer with LX_RC_OK. Otherwise the pointer leads into the
// fake's own string and holds only until that path changes.
uint16_t fakeGetPath(uint16_t handle, const char **path) {
  FakeLibrary &f = *FakeLibrary::current;
  if (handle != FakeLibrary::kHandle) return LX_RC_INVALID_SERVICE;
  *path = f.path.empty() ? nullptr : f.path.c_str();
  return LX_RC_OK;
}

uint16_t fakeSetPath(uint16_t handle, const char *path) {
  FakeLibrary &f = *FakeLibrary::current;
  if (handle != FakeLibrary::kHandle) return LX_RC_INVALID_SERVICE;
  // Recorded before the return code is applied, so a refused path appears in pathsSet while the
  // current path stays as it was.
  f.pathsSet.push_back(path);
  if (f.setPathRc == LX_RC_OK) f.path = path;
  return f.setPathRc;
}

}  // namespace

// The newest object takes over as current, and destroying one clears the pointer, so tests should
// keep one alive at a time.
FakeLibrary::FakeLibrary() { current = this; }
FakeLibrary::~FakeLibrary() { current = nullptr; }

JuxLibrary FakeLibrary::table() const {
  JuxLibrary l;
  l.request = fakeRequest;
  l.getSearchPath = fakeGetPath;
  l.setSearchPath = fakeSetPath;
  return l;
}

// Requests other than open, close, start and end are left out, so a test can compare the order of
// these four alone.
std::vector<std::string> FakeLibrary::log() const {
  std::vector<std::string> out;
  for (const FakeCall &c : calls) {
    if (c.func == LX_FUNC_OPEN)
      out.push_back("open " + c.fileName + " " + std::to_string(c.cb.codePage));
    else if (c.func == LX_FUNC_CLOSE)
      out.push_back("close " + std::to_string(c.cb.dictionaryToken));
    else if (c.func == LX_FUNC_START)
      out.push_back("start");
    else if (c.func == LX_FUNC_END)
      out.push_back("end");
  }
  return out;
}
