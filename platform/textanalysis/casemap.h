// The case of the UCS-2 code units: whether a unit is an upper-case or a lower-case letter and
// its simple (one unit to one unit) lower- and upper-case mappings, for every unit 0..0xFFFF.
//
// The tables are constant data (casemaptable.cpp, checked in) that gen/mktexttables.cpp makes
// from the Unicode library's character properties, so that a process using the framework's
// characters loads no Unicode library. They hold what the library's u_isupper, u_islower,
// u_tolower and u_toupper answer for each unit, except that a mapping to a character beyond the
// basic plane leaves the unit as it is (no unit holds such a character); a surrogate unit is
// neither upper nor lower case and maps to itself.
//
// Layout, a two-stage table: the units fall in blocks of kBlockSize; zylCaseIndex gives for each
// block of units the number of its row in zylCaseBlocks (blocks with the same entries share one
// row: most of the plane is one row without case), and a row gives for each unit of its block the
// number of its entry in zylCaseEntries; an entry holds the two properties and the two mappings
// as differences modulo 0x10000 (units with the same difference share an entry: A-Z, a-z, the
// alternating pairs of the Latin extensions). About 5 KB in all; a lookup is three loads.
#pragma once
#include <cstdint>

struct ZylClCaseEntry {
  enum : uint8_t { UPPER = 1, LOWER = 2 };
  char16_t lowerDelta;  // the lower case is the unit plus this, modulo 0x10000
  char16_t upperDelta;  // the upper case is the unit plus this, modulo 0x10000
  uint8_t flags;        // UPPER, LOWER
};

namespace zylcase {
constexpr unsigned kBlockShift = 6;
constexpr unsigned kBlockSize = 1u << kBlockShift;
constexpr unsigned kIndexSize = 0x10000 >> kBlockShift;
}  // namespace zylcase

extern const uint8_t zylCaseIndex[zylcase::kIndexSize];  // the row of each block
extern const uint8_t zylCaseBlocks[];                     // rows of kBlockSize entry numbers
extern const ZylClCaseEntry zylCaseEntries[];

inline const ZylClCaseEntry &zylCaseOf(char16_t c) {
  const unsigned row = zylCaseIndex[c >> zylcase::kBlockShift];
  return zylCaseEntries[zylCaseBlocks[row << zylcase::kBlockShift | (c & (zylcase::kBlockSize - 1))]];
}
