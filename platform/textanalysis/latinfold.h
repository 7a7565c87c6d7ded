// The accents and umlauts of the Latin letters U+00C0-U+024F, taken from the Unicode
// decompositions: what a letter becomes when its accents are removed, and how an umlaut language
// (Danish, German, Norwegian, Swedish) writes it out.
#pragma once
#include <cstdint>

struct ZylClLatinFold {
  static constexpr char16_t kFirst = 0x00C0, kLast = 0x024F;
  struct Row {
    char16_t accent = 0;            // the letter without its accents (lower case), 0: none to remove
    char16_t umlaut[2] = {0, 0};    // the letter written out (two lower-case letters), 0: none
  };
  Row rows[kLast - kFirst + 1];

  // The row of a character, nullptr outside the table's range or for a row that changes nothing.
  const Row *find(char16_t c) const {
    if (c < kFirst || c > kLast) return extra(c);
    const Row &r = rows[c - kFirst];
    return r.accent || r.umlaut[0] ? &r : nullptr;
  }

private:
  // Two code points outside the range that the umlaut languages write out: 0x8C and 0x9C (where
  // the Windows Latin-1 code page keeps Œ and œ).
  static const Row *extra(char16_t c);
};

// The table: constant data (latinfoldtable.cpp, checked in) that gen/mktexttables.cpp makes from
// the Unicode library's decompositions and character names. A letter's base letter is the first
// of its canonical decomposition when the rest are combining marks, else the letter its name
// says it is written with ("L WITH STROKE", "B WITH HOOK"), else one of a few exceptions (eth,
// dotless i and j, æ). In the accent column a, o and u with a diaeresis keep the diaeresis (ä,
// ö, ü stay; ǖ becomes ü): only the umlaut languages write it out. In the umlaut column a, o
// and u with a diaeresis are written with an e, a with a ring above as aa, æ and ø as ae and oe
// (also under a further mark: ǽ, ǣ, ǿ), ß as ss.
const ZylClLatinFold &zylLatinFold();
