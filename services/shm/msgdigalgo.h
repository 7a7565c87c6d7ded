// QSXMsgDigAlgo: the MD5 message digest (RFC 1321) exported by the engine common services.
#pragma once
#include <cstdint>

#include "common/util/md5.h"

// One MD5 computation: MD5Init, any number of MD5Update, MD5Final; or md5() for one buffer.
// Not shared between threads.
class QSXMsgDigAlgo {
public:
  QSXMsgDigAlgo() { MD5Init(); }

  // The 16-byte digest of `length` bytes at `data` (null only with length 0) into `digest`.
  void md5(const char *data, unsigned int length, unsigned char *digest);

  // Starts a computation.
  void MD5Init();
  // Adds `inputLen` bytes.
  void MD5Update(const unsigned char *input, unsigned int inputLen);
  // Writes the 16-byte digest and clears the context.
  void MD5Final(unsigned char digest[16]);

  // The compression of one 64-byte block into `state`.
  static void MD5Transform(uint32_t state[4], const unsigned char block[64]);
  // 32-bit words to bytes, low byte first; `len` is the byte count (a multiple of 4).
  static void Encode(unsigned char *output, const uint32_t *input, unsigned int len);
  // Bytes to 32-bit words, low byte first; `len` is the byte count (a multiple of 4).
  static void Decode(uint32_t *output, const unsigned char *input, unsigned int len);
  static void MD5_memcpy(unsigned char *output, const unsigned char *input, unsigned int len);
  static void MD5_memset(unsigned char *output, int value, unsigned int len);

private:
  CoMD5Context context_;  // state, bit count, 64-byte buffer
};
