// The MD5 message digest (RFC 1321): a streaming context and the digest object CoClSignature.
#pragma once
#include <cstddef>
#include <cstdint>

// Running state of one MD5 computation.
struct CoMD5Context {
  uint32_t state[4];
  uint32_t count[2];  // number of bits hashed, low word first
  unsigned char buffer[64];
};

// Starts a computation.
void coMD5Init(CoMD5Context *context);
// Adds `length` bytes.
void coMD5Update(CoMD5Context *context, const unsigned char *input, size_t length);
// Finishes: writes the 16-byte digest and wipes the context.
void coMD5Final(unsigned char digest[16], CoMD5Context *context);
// The MD5 compression of one 64-byte block into `state`.
void coMD5Transform(uint32_t state[4], const unsigned char block[64]);
// Digest of one buffer.
void coMD5(const void *data, size_t length, unsigned char digest[16]);

// The MD5 digest of a memory block, computed at construction. The data is not kept beyond the
// pointer and length given (the object does not own it).
class CoClSignature {
public:
  CoClSignature(const void *data, unsigned long length);
  const unsigned char *getDigest() const { return digest_; }
  // The digest as 32 lower-case hexadecimal digits.
  void getDigestHex(char out[33]) const;

private:
  const void *data_;
  unsigned long length_;
  unsigned char digest_[16];
};
