// One block of 2048 numbers of a bit string, and its loading from the kernel's stored record.
//
// Layout (memory only, plain record): base int32 | bits[256] | expanded int32 | allSet int32 |
// allClear int32 | refCount int32 = 276 bytes. Bit 7 (most significant) of bits[j] stands for
// base + 8j.
//
// Invariant (1): expand(Quolbshd*) writes only inside the 256-byte map: the stored count byte
// (up to 256 bytes) and the start byte chosen by base are bounded by the map, bytes that would
// fall outside it are dropped.
#include "services/buffer/bitstringbuffer.h"

#include <cstring>

#include "services/buffer/zebsyscb.h"

namespace {
struct BitCounts {
  unsigned char n[256];
  BitCounts() {
    for (int v = 0; v < 256; ++v) {
      int c = 0;
      for (int b = v; b; b >>= 1) c += b & 1;
      n[v] = static_cast<unsigned char>(c);
    }
  }
};
const BitCounts kBitCounts;
} // namespace

unsigned int QSXBitStringBuffer::countBits(char *p, unsigned int n) {
  unsigned int total = 0;
  for (unsigned int i = 0; i < n; ++i) total += kBitCounts.n[static_cast<unsigned char>(p[i])];
  return total;
}

int QSXBitStringBuffer::enumerate(int *out) {
  if (allClear) return 0;
  if (allSet) {
    for (int i = 0; i < 2048; ++i) out[i] = base + i;
    return 2048;
  }
  int count = 0;
  for (int j = 0; j < 256; ++j) {
    unsigned char byte = bits[j];
    if (!byte) continue;
    for (int k = 0; k < 8; ++k)
      if (byte & (0x80 >> k)) out[count++] = base + 8 * j + k;
  }
  return count;
}

void QSXBitStringBuffer::expand() {
  if (allSet) {
    std::memset(bits, 0xFF, sizeof bits);
    allSet = 0;
  } else if (allClear) {
    std::memset(bits, 0, sizeof bits);
    allClear = 0;
  }
  expanded = 1;
}

void QSXBitStringBuffer::expand(Quolbshd *r) {
  std::memset(bits, 0, sizeof bits);
  if (r->kind == '1') {
    std::memset(bits, 0xFF, sizeof bits);
  } else if (r->kind != '0') {
    int first = (base % 2048) / 8; // toward zero, as the stored blocks are numbered
    int count = r->count + 1;
    for (int i = 0; i < count; ++i) { // invariant (1)
      int at = first + i;
      if (at >= 0 && at < 256) bits[at] = r->map[i];
    }
  }
  base = base / 2048 * 2048;
  expanded = 1;
}
