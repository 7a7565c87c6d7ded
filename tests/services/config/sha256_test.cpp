// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 against the published digests and values.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "services/config/secret.h"
#include "services/config/sha256.h"

namespace {

// Checks one-shot and piecewise hashing, keyed MACs and key derivation by running tables of inputs
// and comparing the output, turned into lower-case hex text, with known values. Many inputs are
// chosen around the 64-byte block and the 32-byte output of SHA-256, where splitting and padding
// can go wrong. The MAC and derivation tests end with a refused input, for which the call must
// return false and leave zeros in the output buffer. The tests share no state, so their order does
// not matter.
std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The bytes (7i + 1) mod 256 for i < n: messages that end just before, at and after the
// places where the padding and the length need a second block.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The bytes run 1, 8, 15 and wrap after 253 to 4, so neighbours differ and a byte dropped or
  // taken twice changes the digest.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 1) & 255);
  return s;
}

}  // namespace

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while
  // 56 spills into a second. The million bytes are exactly 15625 blocks, so there the padding
  // fills a block of its own.
  const struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {pattern(55), "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {pattern(56), "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {pattern(63), "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {pattern(64), "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {pattern(65), "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message.size());
    unsigned char out[QSX_SHA256_SIZE];
    qsxSha256(c.message.data(), c.message.size(), out);
    EXPECT_EQ(hex(out, sizeof out), c.digest);
    // The same message added in uneven pieces, twice: finish starts the hash over.
    QSXSha256 h;
    for (int round = 0; round < 2; ++round) {
      // The piece sizes run 1, 4, 13, 40, 24, 73 and stay within 1 to 97, so the loop always
      // advances. The first four end at byte 58, and the fifth crosses the block boundary at 64.
      // For the empty message nothing is added and finish works on a fresh hash.
      for (size_t at = 0, piece = 1; at < c.message.size(); at += piece, piece = piece * 3 % 97 + 1)
        h.add(c.message.data() + at, std::min(piece, c.message.size() - at));
      h.finish(out);
      EXPECT_EQ(hex(out, sizeof out), c.digest);
    }
  }
}

TEST(HmacSha256, PublishedCasesWithShortAndLongKeys) {
  // Keys of 4, 20 and 25 bytes are shorter than a block, and the 131-byte ones are longer, so HMAC
  // hashes them first.
  const struct {
    std::string key, data;
    const char *mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
       "\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mac);
    unsigned char out[QSX_MAC_SIZE];
    ASSERT_TRUE(qsxHmacSha256(c.key, c.data.data(), c.data.size(), out));
    EXPECT_EQ(hex(out, sizeof out), c.mac);
    // A message in two pieces gives the same MAC.
    const size_t half = c.data.size() / 2;
    // The two parts must count as one message: "Hi There" goes in as 4 and 4 bytes.
    QSXHmacSha256(c.key.data(), c.key.size())
        .mac(c.data.data(), half, out, c.data.data() + half, c.data.size() - half);
    EXPECT_EQ(hex(out, sizeof out), c.mac);
  }
  unsigned char out[QSX_MAC_SIZE];
  // Filled with ones first, so the zeros expected below can only come from the refusing call.
  std::memset(out, 1, sizeof out);
  EXPECT_FALSE(qsxHmacSha256("", "x", 1, out));
  EXPECT_EQ(hex(out, sizeof out), std::string(64, '0'));
}

TEST(Pbkdf2HmacSha256, KnownValuesAndRefusals) {
  const struct {
    std::string password, salt;
    uint32_t iterations;
    const char *value;
  } cases[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char out[40];
    // Two hex digits stand for a byte, so the expected text sets the length asked for: 32 bytes,
    // or 40 for the last case. Those 40 need a second 32-byte output block, cut to 8 bytes, and
    // just fill the buffer.
    const size_t n = std::strlen(c.value) / 2;
    ASSERT_TRUE(qsxPbkdf2HmacSha256(c.password.data(), c.password.size(), c.salt.data(),
                                    c.salt.size(), c.iterations, out, n));
    EXPECT_EQ(hex(out, n), c.value);
  }
  unsigned char out[8];
  std::memset(out, 1, sizeof out);
  // Zero iterations are refused, and all 8 bytes are cleared, which gives 16 hex zeros.
  EXPECT_FALSE(qsxPbkdf2HmacSha256("p", 1, "s", 1, 0, out, sizeof out));
  EXPECT_EQ(hex(out, sizeof out), std::string(16, '0'));
}
