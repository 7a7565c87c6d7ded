// The fuzz entry of the dictionary library (see lxfuzz.h).
#include "tests/platform/dictionary/lxfuzz.h"

#include <string>
#include <vector>

#include "tests/platform/dictionary/lxclient.h"
#include "tests/support/testutil.h"

namespace {

// Walks the token stream of the last analysis through every token call.
void walkTokens(LxClient &lx) {
  const LxCalls &c = lx.calls;
  uint16_t token = lx.cb.firstToken;
  volatile unsigned sum = 0;
  // The next call writes the following token into the same variable, and 0 ends the walk. The
  // guard of 70000 is above the 65536 values a 16-bit token can take, so a stream that runs in a
  // circle still ends.
  for (unsigned guard = 0; token != 0 && guard < 70000; ++guard) {
    uint16_t k = 0, n = 0, property = 0, id = 0;
    uint32_t b = 0;
    const void *p = nullptr;
    (void)c.kind(lx.handle, token, &k);
    (void)c.beginType(lx.handle, token, &b);
    // The bytes are added to a volatile sum so that the reads really happen and a sanitizer can
    // see one that leaves the text.
    if (c.text(lx.handle, token, &p) == LX_RC_OK && c.length(lx.handle, token, 1, &n) == LX_RC_OK && p)
      for (uint16_t i = 0; i < n; ++i) sum += static_cast<const uint8_t *>(p)[i];
    if (c.firstProperty(lx.handle, token, 0, &property) == LX_RC_OK && c.value(lx.handle, property, &id, &p) == LX_RC_OK) {
      const auto *record = static_cast<const uint8_t *>(p);
      const void *keyword = nullptr;
      // The record starts with a pointer to the keyword and has the keyword's length in host order
      // at offset 10. The pointer is copied out because a byte pointer promises no alignment.
      std::memcpy(&keyword, record, sizeof keyword);
      for (uint16_t i = 0; i < lxHost16(record + 10); ++i) sum += static_cast<const uint8_t *>(keyword)[i];
    }
    if (c.next(lx.handle, token, &token) != LX_RC_OK) break;
  }
}

void analyzeAll(LxClient &lx, const std::vector<LX_ELEMENT> &elements, size_t replySize) {
  uint16_t rc = lx.analyze(elements, 0, replySize);
  walkTokens(lx);
  // Later rounds pass continuation 1 to go on where the full reply stopped. Each reply is walked
  // before the next call reuses the same area, and the cap ends a run that keeps reporting a full
  // reply.
  for (unsigned round = 0; rc == LX_RC_REPLY_FULL && round < 100000; ++round) {
    rc = lx.analyze(elements, 1, replySize);
    walkTokens(lx);
  }
}

void fuzzDictionary(const uint8_t *data, size_t size) {
  // Declared before the client, so the client's destructor ends the service while dir still
  // exists.
  KovTempDir dir("lxfuzz");
  if (dir.path().empty()) return;
  const std::string source(reinterpret_cast<const char *>(data), size);
  if (!writeFileBytes(dir.file("f.dic"), source) || !writeFileBytes(dir.file("f.abr"), source)) return;
  LxClient lx;
  if (lx.setPath(dir.path()) != LX_RC_OK) return;
  // A failed open gives 0 here. The word helper then sends a dictionary count of 0, so the
  // requests below still run, without a dictionary.
  const uint8_t dictionary = lx.open("f.dic");
  (void)lx.open("f.abr");
  // The words of the source (ASCII fields before a tab) and a few fixed ones.
  std::vector<std::string> words = {"a", "mice", "Haustür", "big"};
  size_t at = 0;
  // The four fixed words leave room for eight fields. Fields end at a tab or a line end, so "cat,
  // tab, noun" gives both words. Fields with bytes from 0x80 up are skipped, because lxBigEndian
  // takes the length of a sequence from its lead byte without checking that the rest is there.
  while (words.size() < 12 && at < source.size()) {
    size_t end = source.find_first_of("\t\n", at);
    if (end == std::string::npos) end = source.size();
    std::string field = source.substr(at, end - at);
    bool ascii = !field.empty() && field.size() < 200;
    for (char c : field) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) words.push_back(field);
    at = end + 1;
  }
  for (const std::string &w : words)
    for (uint16_t func : {LX_FUNC_LEMMAS, LX_FUNC_FORMS, LX_FUNC_SYNONYMS, LX_FUNC_DECOMPOSE})
      for (size_t replySize : {sizeof lx.reply, size_t{24}}) (void)lx.word(func, w, dictionary, dictionary, 6011, replySize);
  LxElements text({"Dr. Smith came. e.g. the end", "\n\n", source.size() < 2000 ? "x" : "y"});
  analyzeAll(lx, text.list, 64);
}

void fuzzElements(const uint8_t *data, size_t size) {
  if (size < 1) return;
  // Gives 16 to 271 bytes, well inside the 4096 bytes of the client's reply area.
  const size_t replySize = 16 + data[0];
  std::vector<uint8_t> texts(data + 1, data + size);  // element texts point into this copy
  std::vector<LX_ELEMENT> elements;
  size_t at = 0;
  // Both the kind and the length byte must be there. The element count travels in 16 bits, hence
  // the limit of 65535.
  while (at + 2 <= texts.size() && elements.size() < 65535) {
    const uint8_t kind = texts[at] & 7;
    size_t n = texts[at + 1];
    at += 2;
    // A length beyond the input is cut to what is left: length 200 with 3 bytes remaining becomes
    // 3.
    if (n > texts.size() - at) n = texts.size() - at;
    elements.push_back(LX_ELEMENT{n ? texts.data() + at : nullptr, 0, static_cast<uint16_t>(n), 0, kind, {}});
    at += n;
  }
  LxClient lx;
  (void)lx.setPath(std::string(KOV_FIXTURE_DIR) + "/dictionary/");
  (void)lx.open("us.abr");
  analyzeAll(lx, elements, replySize);
}

} // namespace

int lxDictionaryFuzzEntry(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) fuzzElements(data + 1, size - 1);
  else fuzzDictionary(data + 1, size - 1);
  return 0;
}
