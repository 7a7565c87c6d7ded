// UTF-8 in one place: the encoder of a code point and the length of a well-formed sequence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Writes the UTF-8 form of code point `cp` (at most U+10FFFF; the caller keeps surrogates out)
// into out[0..3] and returns its length, 1 to 4.
inline unsigned coEncodeUtf8(uint32_t cp, unsigned char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp` (as coEncodeUtf8) to `out`.
inline void coAppendUtf8(std::string &out, uint32_t cp) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char *>(bytes), coEncodeUtf8(cp, bytes));
}

// The length (1 to 4) of the well-formed UTF-8 sequence at p[0..n), or 0 when the bytes there
// begin none: a continuation byte without a lead, an overlong form, a surrogate, a value above
// U+10FFFF, or a sequence cut by the end of the n bytes. With `cut`, *cut tells whether a 0
// stands for bytes that begin a well-formed sequence but end with the n bytes (the bytes after
// them may complete it). n may be 0.
inline unsigned coUtf8SequenceLength(const unsigned char *p, size_t n, bool *cut = nullptr) {
  if (cut) *cut = false;
  if (n == 0) return 0;
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  unsigned len = 0, low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (unsigned k = 1; k < len; ++k) {
    if (k >= n) {
      if (cut) *cut = true;
      return 0;
    }
    const unsigned b = p[k];
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
  }
  return len;
}
