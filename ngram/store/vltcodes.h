// The posting codes of n-gram index files: record headers of hexadecimal digits, 1-4 byte value
// codes, and the number keys of boundary and field numbers. Every decoder takes a bounded cursor
// and fails rather than read past its end.
#pragma once
#include <cstddef>
#include <cstdint>

// Record header: document delta D (0..0xFFFFFFF) and data length L (1..0xFFFFFFF) as digit runs
// of odd length each. Writes at most 11 bytes; answers the bytes written (0 for a value out of
// range).
int vlt_EncodeRecordHeader(uint32_t delta, uint32_t length, uint8_t *out);
// Decodes a header at p (at most `avail` bytes): answers the bytes used, or 0 when it is cut or
// malformed.
int vlt_DecodeRecordHeader(const uint8_t *p, size_t avail, uint32_t *delta, uint32_t *length);

// A value 0..0x3FFFFFFF in 1-4 bytes; answers the bytes written (0 when out of range). Inline:
// run writing encodes every position with it.
inline int vlt_EncodeValue(uint32_t v, uint8_t *out) {
  if (v < 64) {
    out[0] = static_cast<uint8_t>(0xC0 | v);
    return 1;
  }
  if (v <= 0x3FFF) {
    out[0] = static_cast<uint8_t>(0x80 | (v >> 8));
    out[1] = static_cast<uint8_t>(v);
    return 2;
  }
  if (v <= 0x3FFFFF) {
    out[0] = static_cast<uint8_t>(0x40 | (v >> 16));
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
    return 3;
  }
  if (v <= 0x3FFFFFFF) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return 4;
  }
  return 0;
}
// Answers the bytes used, or 0 when cut. Inline: the posting cursors decode every value with it.
inline int vlt_DecodeValue(const uint8_t *p, size_t avail, uint32_t *v) {
  if (avail < 1) return 0;
  const int n = 4 - (p[0] >> 6);  // 11 one, 10 two, 01 three, 00 four
  if (static_cast<size_t>(n) > avail) return 0;
  uint32_t r = p[0] & 0x3F;
  for (int i = 1; i < n; ++i) r = r << 8 | p[i];
  *v = r;
  return n;
}

// Number keys: n >> 8, 0x0E, n & 0xFF, 0x0E, 0, 0.
void vlt_MakeNumberKey(int number, uint8_t key[6]);
int vlt_NumberFromKey(const uint8_t key[6]);
