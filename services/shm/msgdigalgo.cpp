// The MD5 message digest (RFC 1321) of the engine common services, over the common library's
// implementation (common/util/md5.h), whose context has the same state, count and buffer.
#include "services/shm/msgdigalgo.h"

#include <cstring>

// Restarts the context, so a digest begun on this object with MD5Init and MD5Update is lost; the
// same object can serve one buffer after another.
void QSXMsgDigAlgo::md5(const char *data, unsigned int length, unsigned char *digest) {
  MD5Init();
  if (length > 0) MD5Update(reinterpret_cast<const unsigned char *>(data), length);
  MD5Final(digest);
}

void QSXMsgDigAlgo::MD5Init() { coMD5Init(&context_); }

void QSXMsgDigAlgo::MD5Update(const unsigned char *input, unsigned int inputLen) {
  // With length 0 the pointer is never looked at, so it may be null.
  if (inputLen == 0) return;
  coMD5Update(&context_, input, inputLen);
}

void QSXMsgDigAlgo::MD5Final(unsigned char digest[16]) { coMD5Final(digest, &context_); }

void QSXMsgDigAlgo::MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  coMD5Transform(state, block);
}

// Shifts rather than a copy keep the result independent of host byte order: 0x67452301 becomes 01
// 23 45 67.
void QSXMsgDigAlgo::Encode(unsigned char *output, const uint32_t *input, unsigned int len) {
  // Only whole words are written: len 10 gives 8 bytes and leaves the last two untouched.
  for (unsigned int i = 0, j = 0; j + 4 <= len; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

void QSXMsgDigAlgo::Decode(uint32_t *output, const unsigned char *input, unsigned int len) {
  // Each byte is widened to uint32_t before its shift, since 0x80 << 24 would not fit a signed
  // int.
  for (unsigned int i = 0, j = 0; j + 4 <= len; ++i, j += 4)
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) |
                (static_cast<uint32_t>(input[j + 3]) << 24);
}

void QSXMsgDigAlgo::MD5_memcpy(unsigned char *output, const unsigned char *input,
                               unsigned int len) {
  // memcpy requires valid pointers even for 0 bytes, hence the test; the ranges must not overlap.
  if (len > 0) std::memcpy(output, input, len);
}

void QSXMsgDigAlgo::MD5_memset(unsigned char *output, int value, unsigned int len) {
  // Only the low byte of value is stored: 0x1ff fills with 0xff.
  if (len > 0) std::memset(output, value, len);
}
