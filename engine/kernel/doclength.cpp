// Utilities of the result-collection runtime: sort comparisons of numbers and occurrences,
// 256-byte map AND and XOR, and the two accessors of the session's dataset access record. (The
// document length lookup itself shares the number index's reader in dix.cpp.)
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"

int qsx_compare_numbers(const void *a, const void *b) {
  int32_t x = static_cast<int32_t>(load_u32le(static_cast<const uint8_t *>(a)));
  int32_t y = static_cast<int32_t>(load_u32le(static_cast<const uint8_t *>(b)));
  return x < y ? -1 : x > y ? 1 : 0;
}

int qsx_compare_occurrences(const void *a, const void *b) {
  const uint8_t *p = static_cast<const uint8_t *>(a), *q = static_cast<const uint8_t *>(b);
  if (int c = qsx_compare_numbers(p, q)) return c;
  int16_t x = static_cast<int16_t>(load_u16le(p + 4)), y = static_cast<int16_t>(load_u16le(q + 4));
  if (x != y) return x < y ? -1 : 1;
  for (int i = 6; i < 8; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

void qsx_map_and(uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < 256; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x &= y;
    std::memcpy(a + i, &x, 8);
  }
}

void qsx_map_xor(uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < 256; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(a + i, &x, 8);
  }
}

const uint8_t *qsx_dbar_index_id(Zebsyscb *cb) {
  return cb && cb->dbar ? cb->dbar->listKey + 2 : nullptr;
}

int16_t qsx_dbar_value16(Zebsyscb *cb) { return cb && cb->dbar ? cb->dbar->cv16 : 0; }
