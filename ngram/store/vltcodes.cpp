// Posting codes (see vltcodes.h). Layout of a record header: 4-bit digits, two to a byte, high
// digit first; D takes 1 (1..15), 3 (0 + 2 digits), 5 (00 + 3), 7 (000 + 4) or 11 (0000 + 7)
// digits, D = 0 seven zero digits; L takes 1, 3, 5, 7 (000 + 4) or 11 (000 + 8) digits. Both
// counts are odd, so a header ends on a byte boundary.
#include "ngram/store/vltcodes.h"

namespace {

struct Digits {
  uint8_t d[24];
  int n = 0;
  void put(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) d[n++] = static_cast<uint8_t>((v >> (4 * i)) & 15);
  }
  void zeros(int count) {
    for (int i = 0; i < count; ++i) d[n++] = 0;
  }
};

// Reads digits from a byte run.
struct DigitReader {
  const uint8_t *p;
  size_t avail;
  size_t pos = 0;  // in digits
  bool get(int *digit) {
    if (pos / 2 >= avail) return false;
    uint8_t b = p[pos / 2];
    *digit = pos % 2 == 0 ? b >> 4 : b & 15;
    ++pos;
    return true;
  }
  bool peek(size_t ahead, int *digit) const {
    size_t q = pos + ahead;
    if (q / 2 >= avail) return false;
    uint8_t b = p[q / 2];
    *digit = q % 2 == 0 ? b >> 4 : b & 15;
    return true;
  }
  bool value(int count, uint32_t *v) {
    uint32_t r = 0;
    for (int i = 0; i < count; ++i) {
      int d;
      if (!get(&d)) return false;
      r = r << 4 | static_cast<uint32_t>(d);
    }
    *v = r;
    return true;
  }
};

}  // namespace

int vlt_EncodeRecordHeader(uint32_t delta, uint32_t length, uint8_t *out) {
  if (delta - 1 < 15 && length - 1 < 15) {  // the usual record: one digit each
    out[0] = static_cast<uint8_t>(delta << 4 | length);
    return 1;
  }
  if (delta > 0xFFFFFFF || length < 1 || length > 0xFFFFFFF) return 0;
  Digits g;
  if (delta == 0) g.zeros(7);
  else if (delta < 16) g.put(delta, 1);
  else if (delta < 256) g.zeros(1), g.put(delta, 2);
  else if (delta < 4096) g.zeros(2), g.put(delta, 3);
  else if (delta < 65536) g.zeros(3), g.put(delta, 4);
  else g.zeros(4), g.put(delta, 7);
  if (length < 16) g.put(length, 1);
  else if (length < 256) g.zeros(1), g.put(length, 2);
  else if (length < 4096) g.zeros(2), g.put(length, 3);
  else if (length < 65536) g.zeros(3), g.put(length, 4);
  else g.zeros(3), g.put(length, 8);
  for (int i = 0; i < g.n; i += 2) out[i / 2] = static_cast<uint8_t>(g.d[i] << 4 | g.d[i + 1]);
  return g.n / 2;
}

int vlt_DecodeRecordHeader(const uint8_t *p, size_t avail, uint32_t *delta, uint32_t *length) {
  DigitReader r{p, avail};
  int d;
  // D: count leading zero digits (at most 4).
  int zeros = 0;
  while (zeros < 4 && r.peek(static_cast<size_t>(zeros), &d) && d == 0) ++zeros;
  if (!r.peek(static_cast<size_t>(zeros), &d)) return 0;
  uint32_t v = 0;
  switch (zeros) {
    case 0: if (!r.value(1, &v)) return 0; break;
    case 1: r.pos += 1; if (!r.value(2, &v)) return 0; break;
    case 2: r.pos += 2; if (!r.value(3, &v)) return 0; break;
    case 3: r.pos += 3; if (!r.value(4, &v)) return 0; break;
    default: {
      // Four zero digits: a long D has a non-zero digit among the next three; else D = 0.
      int a, b, c;
      if (!r.peek(4, &a) || !r.peek(5, &b) || !r.peek(6, &c)) return 0;
      if (a || b || c) {
        r.pos += 4;
        if (!r.value(7, &v) || v < 65536) return 0;
      } else {
        r.pos += 7;
        v = 0;
      }
    }
  }
  *delta = v;
  zeros = 0;
  while (zeros < 3 && r.peek(static_cast<size_t>(zeros), &d) && d == 0) ++zeros;
  if (!r.peek(static_cast<size_t>(zeros), &d)) return 0;
  uint32_t l = 0;
  switch (zeros) {
    case 0: if (!r.value(1, &l)) return 0; break;
    case 1: r.pos += 1; if (!r.value(2, &l)) return 0; break;
    case 2: r.pos += 2; if (!r.value(3, &l)) return 0; break;
    default:
      r.pos += 3;
      if (!r.peek(0, &d)) return 0;
      if (d != 0) {
        if (!r.value(4, &l)) return 0;
      } else if (!r.value(8, &l) || l < 65536) {
        return 0;
      }
  }
  if (l == 0 || r.pos % 2) return 0;
  *length = l;
  return static_cast<int>(r.pos / 2);
}

void vlt_MakeNumberKey(int number, uint8_t key[6]) {
  key[0] = static_cast<uint8_t>((number >> 8) & 0xFF);
  key[1] = 0x0E;
  key[2] = static_cast<uint8_t>(number & 0xFF);
  key[3] = 0x0E;
  key[4] = key[5] = 0;
}

int vlt_NumberFromKey(const uint8_t key[6]) { return key[0] << 8 | key[2]; }
