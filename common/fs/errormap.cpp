// Message numbers of error records: the offsets in the console interface's catalogue block of
// the texts that name an error id, class, severity or action. The numbers are part of the
// catalogue's layout and never change.
#include "common/fs/errormap.h"

#include <cstddef>

namespace {

struct Pair {
  unsigned long key;
  unsigned long message;
};

// Returns at the first equal key, so rows may stand in any order, but a second row with the same
// key would never be reached.
unsigned long lookup(const Pair *table, size_t n, unsigned long key, unsigned long otherwise) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].key == key) return table[i].message;
  return otherwise;
}

// Some keys also occur in kClasses with another message (203 gives 52 here, 96 there), so the
// tables must stay separate.
const Pair kIds[] = {
    {201, 50}, {202, 51}, {203, 52}, {204, 53}, {205, 54},
    {1000001, 59}, {1000002, 60}, {1000003, 61},
    {1000011, 62}, {1000012, 63}, {1000013, 64}, {1000014, 65}, {1000015, 66},
    {1000021, 67}, {1000022, 68},
    {1000031, 69}, {1000032, 70}, {1000033, 71}, {1000034, 72},
    {1000041, 73}, {1000042, 74}, {1000043, 75}, {1000044, 76},
    {1000061, 83}, {1000062, 84},
    {1000071, 85}, {1000072, 86}, {1000073, 87},
};

const Pair kClasses[] = {
    {0, 88},    {1, 89},    {2, 90},    {100, 91},  {101, 92},  {200, 93},  {201, 94},
    {202, 95},  {203, 96},  {204, 97},  {205, 98},  {206, 99},  {300, 100}, {301, 101},
    {400, 102}, {500, 103}, {501, 104}, {502, 105}, {503, 106}, {504, 107}, {505, 108},
    {506, 109}, {507, 110}, {900, 111}, {901, 112}, {902, 113}, {903, 114},
};

const Pair kSeverities[] = {
    {0, 115}, {1, 116}, {2, 117}, {5, 118}, {6, 119}, {7, 120}, {8, 121}, {10, 122},
};

// Messages do not rise with the keys: 4 gives 128 but 5 gives 127.
const Pair kActions[] = {
    {0, 123}, {1, 124}, {2, 125}, {3, 126}, {4, 128}, {5, 127}, {6, 129}, {8, 130}, {10, 131},
};

// N is deduced from the array, so a new row needs no count changed.
template <size_t N> unsigned long find(const Pair (&t)[N], unsigned long key, unsigned long otherwise) {
  return lookup(t, N, key, otherwise);
}

} // namespace

// An id without a row yields 88, the number class 0 has, not 0.
unsigned long coErrorGetIdAsMessageId(unsigned long errorId) { return find(kIds, errorId, 88); }

// Compared whole, since classes exceed one byte: 300 masked would become 44.
unsigned long coErrorGetClassAsMessageId(unsigned short errorClass) { return find(kClasses, errorClass, 0); }

unsigned long coErrorGetSeverityAsMessageId(unsigned short severity) {
  // Only the low byte counts: 0x0105 is looked up as 5 and gives 118; 3 has no row and gives 0.
  return find(kSeverities, severity & 0xFFu, 0);
}

unsigned long coErrorGetActionAsMessageId(unsigned short action) { return find(kActions, action & 0xFFu, 0); }
