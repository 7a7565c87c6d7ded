// The MD5 message digest as published in RFC 1321.
//
// Design: the reference algorithm over a context of state, bit count and a 64-byte buffer.
// Words are read and written little-endian through explicit byte loads (coding.h), so the result
// does not depend on the host's byte order or alignment.
#include "common/util/md5.h"

#include <cstring>

#include "common/base/coding.h"

namespace {
// n must stay within 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined;
// the entries of kShift run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-round shift amounts and the sine-derived constants of RFC 1321.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
}  // namespace

// Works on local copies and changes `state` only at the end; the block is just read, so it can
// point straight into the caller's input.
void coMD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_u32le(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = F(b, c, d);
      g = i;
    } else if (i < 32) {
      f = G(b, c, d);
      // Each later round reads all 16 words once in a different order, as 5, 3 and 7 are coprime
      // to 16. Here i = 16, 17, 18 give words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = H(b, c, d);
      g = (3 * i + 5) % 16;
    } else {
      f = I(b, c, d);
      g = (7 * i) % 16;
    }
    // The old d must be saved before the shift down, because it becomes the next a; likewise c
    // takes b before b is replaced.
    uint32_t tmp = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + x[g], kShift[i]);
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void coMD5Init(CoMD5Context *context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void coMD5Update(CoMD5Context *context, const unsigned char *input, size_t length) {
  // The count is in bits, so >> 3 gives bytes and the mask the fill of the buffer: after 70 bytes
  // the count is 560 and index is 6.
  size_t index = (context->count[0] >> 3) & 0x3F;
  // Adding in 64 bits carries from the low word into the high one.
  uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  size_t partLen = 64 - index;
  size_t i = 0;
  // With index 60 and length 100, 4 bytes complete the buffered block, input bytes 4 to 67 are
  // hashed in place, and the last 32 go to the buffer's start.
  if (length >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    coMD5Transform(context->state, context->buffer);
    for (i = partLen; i + 63 < length; i += 64) coMD5Transform(context->state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void coMD5Final(unsigned char digest[16], CoMD5Context *context) {
  uint8_t bits[8];
  // The length must be stored before padding, because the updates below advance the count too.
  store_u32le(bits, context->count[0]);
  store_u32le(bits + 4, context->count[1]);
  static const unsigned char kPadding[64] = {0x80};
  size_t index = (context->count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. Index 55 gives 1 and index 56
  // gives 64, so at least the 0x80 byte is added and kPadding is never overrun.
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  coMD5Update(context, kPadding, padLen);
  coMD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) store_u32le(digest + 4 * i, context->state[i]);
  // Zeros are not a valid starting state, so the context needs coMD5Init before it is used again.
  std::memset(context, 0, sizeof *context);
}

void coMD5(const void *data, size_t length, unsigned char digest[16]) {
  CoMD5Context context;
  coMD5Init(&context);
  coMD5Update(&context, static_cast<const unsigned char *>(data), length);
  coMD5Final(digest, &context);
}

CoClSignature::CoClSignature(const void *data, unsigned long length) : data_(data), length_(length) {
  // Null data is digested as zero bytes whatever length was passed, though length_ keeps the
  // caller's value.
  coMD5(data_ ? data_ : "", data_ ? length_ : 0, digest_);
}

void CoClSignature::getDigestHex(char out[33]) const {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0x0A becomes "0a".
    out[2 * i] = kHex[digest_[i] >> 4];
    out[2 * i + 1] = kHex[digest_[i] & 0xF];
  }
  out[32] = '\0';
}
