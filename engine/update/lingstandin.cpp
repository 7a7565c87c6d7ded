// The update operations of QSXLingServices as they stand until the text-analysis bridge is
// built: every part of a document is split by the plain word splitter, and each word becomes one
// word entry of the native indexing engine.
//
// Entry forms: single-byte and UTF-8 text gives its bytes as a compacted word (no widening and
// narrowing back); UCS-2 text gives 16-bit units in the machine's order, which putWordEntry
// narrows or turns big-endian.
//
// Invariants:
//   (1) One word entry on the stack is reused for every word: no allocation per word or part.
//   (2) A word is at most 254 bytes in its entry (254 single bytes or 127 units).
#include <cstring>

#include "engine/server/lingservices.h"
#include "engine/update/indexingengine.h"
#include "engine/update/wordhandler.h"

namespace {

bool bigEndianUcs2(unsigned short ccsid) { return ccsid == 1200 || ccsid == 13488 || ccsid == 65500; }

} // namespace

void QSXLingServices::updateInit(const QSXLocation &, QSXIndexType type) {
  updateType_ = type;
  counters_ = QSXSplitCounters();
}

void QSXLingServices::updateDocStart() { counters_ = QSXSplitCounters(); }

void QSXLingServices::updateDocEnd() {}

unsigned long QSXLingServices::updateDocProcessAndGenerateWordEntries(
    const char *text, unsigned long length, unsigned short language, unsigned short ccsid,
    unsigned short sectionId, unsigned long documentNumber, QSXIndexingEngine &engine) {
  QSXWordEntry e; // invariant (1)
  e.SecId = sectionId;
  e.Doc = static_cast<uint32_t>(documentNumber);
  e.Lang = language;
  const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
  auto put = [&](const QSXSplitCounters &c) {
    e.paragraphCounter = c.paragraph;
    e.sentenceCounter = c.sentence;
    e.wordCounter = c.word;
    (void)engine.putWordEntry(e);
  };
  if (ccsid == 65501 || bigEndianUcs2(ccsid)) {
    const bool big = ccsid != 65501;
    auto unit = [&](size_t i) -> uint32_t {
      return big ? (uint32_t{t[2 * i]} << 8 | t[2 * i + 1]) : (uint32_t{t[2 * i + 1]} << 8 | t[2 * i]);
    };
    return qsx_split_words(length / 2, QSXWordEntry::kMaxWord / 2, counters_, unit,
                           [&](size_t first, uint32_t units, const QSXSplitCounters &c) {
                             for (uint32_t k = 0; k < units; ++k) {
                               const uint16_t u = static_cast<uint16_t>(unit(first + k));
                               std::memcpy(e.word + 2 * k, &u, 2);
                             }
                             e.WLen = static_cast<uint8_t>(2 * units);
                             e.compacted = 0;
                             put(c);
                           });
  }
  return qsx_split_words(length, QSXWordEntry::kMaxWord, counters_, [&](size_t i) -> uint32_t { return t[i]; },
                         [&](size_t first, uint32_t n, const QSXSplitCounters &c) {
                           std::memcpy(e.word, t + first, n); // invariant (2)
                           e.WLen = static_cast<uint8_t>(n);
                           e.compacted = 1;
                           put(c);
                         });
}
