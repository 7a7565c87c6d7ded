// SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and PBKDF2-HMAC-SHA256 (RFC 8018).
//
// The code takes the same steps whatever the bytes of a key or message are: no branch and no
// table look-up depends on them (only on lengths), so its time tells nothing of a secret. What
// may hold a key or a value made from one (the schedule of a block, the padded keys, the
// contexts) is wiped when it is done with.
//
// PBKDF2 spends nearly all its time in the MAC of one 32-byte value under the same key: the
// key's inner and outer hashes are made once, and each round is then two compressions of
// blocks padded in place.
#include "services/config/sha256.h"

#include <cstring>

#include "common/base/coding.h"
#include "services/config/secret.h"

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Adds one 64-byte block to the hash state.
void compress(uint32_t state[8], const unsigned char *block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_u32be(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        kRound[t] + w[t];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  qsxWipe(w, sizeof w);
}

void storeState(const uint32_t state[8], unsigned char out[QSX_SHA256_SIZE]) {
  for (int i = 0; i < 8; ++i) store_u32be(out + 4 * i, state[i]);
}

// Makes `block` the last block of a message whose final 32 bytes it holds and that is one
// block longer (a key's block and a digest): the padding and the length in bits.
void padDigestBlock(unsigned char block[QSX_SHA256_BLOCK]) {
  std::memset(block + QSX_SHA256_SIZE, 0, QSX_SHA256_BLOCK - QSX_SHA256_SIZE);
  block[QSX_SHA256_SIZE] = 0x80;
  const uint32_t bits = (QSX_SHA256_BLOCK + QSX_SHA256_SIZE) * 8;
  store_u32be(block + QSX_SHA256_BLOCK - 4, bits);
}

}  // namespace

// ------------------------------------------------------------------------------------ QSXSha256

QSXSha256::QSXSha256() : bytes_(0), used_(0) {
  std::memcpy(state_, kStart, sizeof state_);
  std::memset(block_, 0, sizeof block_);
}

QSXSha256::~QSXSha256() {
  qsxWipe(state_, sizeof state_);
  qsxWipe(block_, sizeof block_);
}

void QSXSha256::add(const void *data, size_t n) {
  if (n == 0) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  bytes_ += n;
  if (used_ > 0) {
    const size_t take = n < QSX_SHA256_BLOCK - used_ ? n : QSX_SHA256_BLOCK - used_;
    std::memcpy(block_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ < QSX_SHA256_BLOCK) return;
    compress(state_, block_);
    used_ = 0;
  }
  for (; n >= QSX_SHA256_BLOCK; p += QSX_SHA256_BLOCK, n -= QSX_SHA256_BLOCK) compress(state_, p);
  if (n > 0) std::memcpy(block_, p, n);
  used_ = n;
}

void QSXSha256::finish(unsigned char out[QSX_SHA256_SIZE]) {
  const uint64_t bits = bytes_ * 8;
  block_[used_++] = 0x80;
  if (used_ > QSX_SHA256_BLOCK - 8) {
    std::memset(block_ + used_, 0, QSX_SHA256_BLOCK - used_);
    compress(state_, block_);
    used_ = 0;
  }
  std::memset(block_ + used_, 0, QSX_SHA256_BLOCK - 8 - used_);
  store_u32be(block_ + QSX_SHA256_BLOCK - 8, static_cast<uint32_t>(bits >> 32));
  store_u32be(block_ + QSX_SHA256_BLOCK - 4, static_cast<uint32_t>(bits));
  compress(state_, block_);
  storeState(state_, out);
  qsxWipe(block_, sizeof block_);
  std::memcpy(state_, kStart, sizeof state_);
  bytes_ = 0;
  used_ = 0;
}

void qsxSha256(const void *data, size_t n, unsigned char out[QSX_SHA256_SIZE]) {
  QSXSha256 h;
  h.add(data, n);
  h.finish(out);
}

// -------------------------------------------------------------------------------- QSXHmacSha256

QSXHmacSha256::QSXHmacSha256(const void *key, size_t keyLength) {
  // A key longer than a block is replaced by its hash; a shorter one is padded with zeros.
  unsigned char pad[QSX_SHA256_BLOCK] = {};
  if (keyLength > QSX_SHA256_BLOCK)
    qsxSha256(key, keyLength, pad);
  else if (keyLength > 0)
    std::memcpy(pad, key, keyLength);
  for (unsigned char &b : pad) b ^= 0x36;
  inner_.add(pad, sizeof pad);
  for (unsigned char &b : pad) b ^= 0x36 ^ 0x5c;
  outer_.add(pad, sizeof pad);
  qsxWipe(pad, sizeof pad);
}

void QSXHmacSha256::mac(const void *data, size_t n, unsigned char out[QSX_SHA256_SIZE],
                        const void *more, size_t moreLength) const {
  unsigned char digest[QSX_SHA256_SIZE];
  QSXSha256 inner(inner_);
  inner.add(data, n);
  inner.add(more, moreLength);
  inner.finish(digest);
  QSXSha256 outer(outer_);
  outer.add(digest, sizeof digest);
  outer.finish(out);
  qsxWipe(digest, sizeof digest);
}

bool QSXHmacSha256::pbkdf2(const void *salt, size_t saltLength, uint32_t iterations,
                           unsigned char *out, size_t outLength) const {
  // At most 2^32 - 1 blocks of output, numbered from 1.
  const uint64_t mostBlocks = 0xFFFFFFFFull;
  if (iterations == 0 || (outLength > 0 && (outLength - 1) / QSX_SHA256_SIZE >= mostBlocks)) {
    if (outLength > 0) std::memset(out, 0, outLength);
    return false;
  }
  // inner: the value U of a round, padded; outer: the inner hash of it, padded. The key's
  // hashes have one block in them (used_ == 0), so their states go on from there.
  unsigned char inner[QSX_SHA256_BLOCK], outer[QSX_SHA256_BLOCK];
  unsigned char sum[QSX_SHA256_SIZE];
  uint32_t state[8];
  padDigestBlock(inner);
  padDigestBlock(outer);
  for (uint32_t index = 1; outLength > 0; ++index) {
    unsigned char number[4];
    store_u32be(number, index);
    mac(salt, saltLength, inner, number, sizeof number);
    std::memcpy(sum, inner, sizeof sum);
    for (uint32_t round = 1; round < iterations; ++round) {
      std::memcpy(state, inner_.state_, sizeof state);
      compress(state, inner);
      storeState(state, outer);
      std::memcpy(state, outer_.state_, sizeof state);
      compress(state, outer);
      storeState(state, inner);
      for (size_t i = 0; i < QSX_SHA256_SIZE; ++i) sum[i] ^= inner[i];
    }
    const size_t take = outLength < QSX_SHA256_SIZE ? outLength : QSX_SHA256_SIZE;
    std::memcpy(out, sum, take);
    out += take;
    outLength -= take;
  }
  qsxWipe(inner, sizeof inner);
  qsxWipe(outer, sizeof outer);
  qsxWipe(sum, sizeof sum);
  qsxWipe(state, sizeof state);
  return true;
}

bool qsxPbkdf2HmacSha256(const void *password, size_t passwordLength, const void *salt,
                         size_t saltLength, uint32_t iterations, unsigned char *out,
                         size_t outLength) {
  return QSXHmacSha256(password, passwordLength)
      .pbkdf2(salt, saltLength, iterations, out, outLength);
}
