// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256: the hash of the password check values, the name
// tags of shared objects and the services' proofs of a shared secret.
#pragma once
#include <cstddef>
#include <cstdint>

// Length of a SHA-256 digest and of the blocks it works on, in bytes.
const size_t QSX_SHA256_SIZE = 32;
const size_t QSX_SHA256_BLOCK = 64;

// A SHA-256 hash being made: the message is added in pieces of any size, then finished. The
// object wipes what it holds when it is destroyed (it may hold a key).
class QSXSha256 {
public:
  QSXSha256();
  ~QSXSha256();
  void add(const void *data, size_t n);
  // Writes the digest of all that was added to `out`, then starts over.
  void finish(unsigned char out[QSX_SHA256_SIZE]);

private:
  friend class QSXHmacSha256;
  uint32_t state_[8];
  uint64_t bytes_;  // the message's length so far
  unsigned char block_[QSX_SHA256_BLOCK];
  size_t used_;     // bytes of block_ in use
};

// HMAC-SHA256 under one key of any length. The key's inner and outer hashes are made once, so
// one key serves many messages.
class QSXHmacSha256 {
public:
  QSXHmacSha256(const void *key, size_t keyLength);
  // The MAC of the message made of `data` and then `more` (either may be empty) into `out`.
  void mac(const void *data, size_t n, unsigned char out[QSX_SHA256_SIZE],
           const void *more = nullptr, size_t moreLength = 0) const;
  // PBKDF2 with this object's key as the password: `outLength` bytes derived from `salt` over
  // `iterations` rounds into `out`. False (and `out` zeroed) for no iterations or a length past
  // what the function can derive.
  bool pbkdf2(const void *salt, size_t saltLength, uint32_t iterations, unsigned char *out,
              size_t outLength) const;

private:
  QSXSha256 inner_, outer_;  // the key's inner and outer hashes, one block added to each
};

// SHA-256 of the n bytes at `data` into `out`.
void qsxSha256(const void *data, size_t n, unsigned char out[QSX_SHA256_SIZE]);
// PBKDF2-HMAC-SHA256 of `password` and `salt` over `iterations` rounds: `outLength` bytes into
// `out`; false as QSXHmacSha256::pbkdf2.
[[nodiscard]] bool qsxPbkdf2HmacSha256(const void *password, size_t passwordLength,
                                       const void *salt, size_t saltLength, uint32_t iterations,
                                       unsigned char *out, size_t outLength);
