// The word-pattern matcher qsxpmr: the dictionary words that match a masked word, found through
// the pair table (FIX) and the candidate table (CAN) of the index, delivered in batches.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXDBAR;
struct QSXPatternWork;

// Pattern units: two bytes each. (0x00, 0x01) matches one character, (0x00, 0x02) any sequence
// of characters (also none); every other unit is a literal character unit.
constexpr uint8_t QSX_PMR_ONE = 0x01;
constexpr uint8_t QSX_PMR_ANY = 0x02;

// The candidate block: the request of one call of the batch protocol and the words it
// delivered. Memory only. The word area has the room of a 1,024-byte block whose words start at
// offset 22, because that room decides how many words one call delivers.
struct QSXPatternRequest {
  static constexpr int kWordArea = 1024 - 22;
  int16_t size = 1024;
  int16_t wordCount = 0;          // words delivered by the last call
  QSXDBAR *dbar = nullptr;        // the session's access record (taken from cb when null)
  const uint8_t *patternStart = nullptr;
  const uint8_t *patternEnd = nullptr;
  QSXPatternWork *work = nullptr; // the matcher's work block, kept from 'I' to the last call
  uint8_t status = 0;             // 0 done, 4 more words (call again with 'C'), 12 table error,
                                  // 16 no storage
  char request = 'I';             // 'I' first call, 'C' next batch, 'F' finish
  int32_t used = 0;               // bytes of the word area in use
  // Delivered words: a length byte (bytes) followed by the word in 2-byte units.
  uint8_t words[kWordArea] = {};
};

// One call of the batch protocol (see the module comment of wordpattern.cpp).
// REQUIRES: the CAN and FIX tables of the primary copy (and of the update copy when the access
// record names one) are open for reading. Abends: "PM001" the tables are not both open for
// reading, "PM002" (status 12) a table read failed, "PM003" (status 16) no storage for the work
// block. Releases the work block at 'F', on an error status and after a call that delivered no
// word. Single-threaded per session.
void qsxpmr_match(Zebsyscb *cb, QSXPatternRequest *request);

// The compiled pattern and its matching, for the matcher and its tests.
// A compiled unit: {byte 0, byte 1, kind}: kind 0 literal, 1 a run of byte-1 single-character
// wildcards, 2 any sequence, 3 end.
struct QSXPatternUnit {
  uint8_t b0;
  uint8_t b1;
  uint8_t kind;
};
// Compiles `length` bytes of pattern units (an odd last byte is ignored) into `out` (room for
// length / 2 + 1 units): single-character wildcards merge into runs, adjacent any-sequence
// units merge into one. Answers the unit count including the end unit.
int qsxpmr_compile(const uint8_t *pattern, int32_t length, QSXPatternUnit *out);
// True when a word of `length` bytes of 2-byte units matches the compiled pattern. Linear in the
// word for each any-sequence unit, never exponential.
[[nodiscard]] bool qsxpmr_matches(const QSXPatternUnit *pattern, const uint8_t *word,
                                  int32_t length);
