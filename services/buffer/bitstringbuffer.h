// QSXBitStringBuffer: one block of 2048 consecutive numbers of a bit string.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct Quolbshd;

// A plain record (no virtual operations). The most significant bit of bits[j] stands for
// base + 8j, the least significant for base + 8j + 7. When allSet or allClear is set the map is
// not used. refCount is kept for the search runtime, which shares blocks.
class QSXBitStringBuffer {
public:
  // The number of 1 bits in the n bytes at p.
  static unsigned int countBits(char *p, unsigned int n);
  // Writes the present numbers in ascending order into out (room for 2048) and returns their
  // count.
  int enumerate(int *out);
  // Turns the flags into an explicit map and sets `expanded`.
  void expand();
  // Loads the block from a stored bit-string record: '1' all ones, '0' all zeros, otherwise
  // count + 1 map bytes placed from map byte (base mod 2048) / 8; bytes that would fall outside
  // the 256-byte map are not copied. Then base is rounded down to a multiple of 2048 (toward
  // zero) and `expanded` is set.
  void expand(Quolbshd *r);

  int32_t base;
  unsigned char bits[256];
  int32_t expanded;
  int32_t allSet;
  int32_t allClear;
  int32_t refCount;
};
static_assert(std::is_trivially_copyable<QSXBitStringBuffer>::value, "plain record");
static_assert(sizeof(QSXBitStringBuffer) == 276 && offsetof(QSXBitStringBuffer, bits) == 4 &&
                  offsetof(QSXBitStringBuffer, expanded) == 260,
              "QSXBitStringBuffer layout");
