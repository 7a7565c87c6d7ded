// Normalisation of document text, words and items, and the word-normalisation exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ngram/text/vltnorm.h"
#include "tests/support/testutil.h"

namespace {

// The vlt_ functions below are handed a cleared status, so a retcode of 0 can be checked
// afterwards; the exports are called with a status nobody has set.
VLT_STATUS cleared() {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  return s;
}

// The delimiters are filled in after the descriptor is made and before the text is normalised. The
// call allocates the output buffer, which the caller releases with free.
std::string normText(int cp, const std::string &text, VLT_OFFVEC *v = nullptr) {
  VLT_CPDESC d = vlt_MakeCpDesc(cp);
  vlt_DefaultDelims(&d);
  vlt_uchar *buf = nullptr;
  int len = -1;
  VLT_STATUS s = cleared();
  vlt_NormalizeText(reinterpret_cast<const vlt_uchar *>(text.data()), static_cast<int>(text.size()), d,
                    VLT_TEXT_FLAGS, &buf, &len, v, nullptr, &s);
  EXPECT_EQ(s.retcode, 0);
  std::string h = hexOf(buf, len);
  std::free(buf);
  return h;
}

// Each output character is a pair: the upper-case letter or sign, then its class, here 02 for a
// small letter, 06 for a digit and 05 for the separating blank. A line end becomes one blank, even
// with an empty piece between, but none is put between digits or after a full stop that turned
// into a sentence end (09 instead of 04).
TEST(VltNormalize, DocumentPiecesSeparatorsAndSentenceEnds) {
  struct Case {
    const char *name;
    std::string text;
    const char *out;
  } cases[] = {
      {"empty piece between", "abc\n\ndef", "41 02 42 02 43 02 20 05 44 02 45 02 46 02"},
      {"full stop then a letter keeps its class", "abc.\ndef", "41 02 42 02 43 02 2E 04 20 05 44 02 45 02 46 02"},
      {"full stop then digits is a sentence end", "abc.\n123", "41 02 42 02 43 02 2E 09 31 06 32 06 33 06"},
      {"digits meet digits", "12\n34", "31 06 32 06 33 06 34 06"},
      {"blanks only", "   \n  ", ""},
      {"trimmed pieces", "  ab  \n  c ", "41 02 42 02 20 05 43 02"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normText(7, c.text), c.out);
  }
}

// Maps places in the source text to places in the output. With two bytes per character and the
// line end turned into a blank, b at source 1 lands at 2 and c at source 3 lands at 6.
TEST(VltNormalize, OffsetVectorsGetInternalPlaces) {
  std::string text = "ab\ncd";
  const vlt_uchar *t = reinterpret_cast<const vlt_uchar *>(text.data());
  const vlt_uchar *src[3] = {t + 1, t + 3, t + 5};
  vlt_uchar *out[3] = {nullptr, nullptr, nullptr};
  VLT_OFFVEC v{3, 0, out, src};
  VLT_CPDESC d = vlt_MakeCpDesc(7);
  vlt_DefaultDelims(&d);
  vlt_uchar *buf = nullptr;
  int len = 0;
  VLT_STATUS s = cleared();
  vlt_NormalizeText(t, 5, d, VLT_TEXT_FLAGS, &buf, &len, &v, nullptr, &s);
  ASSERT_EQ(len, 10);  // a b blank c d
  ASSERT_EQ(v.count, 3);
  // The results point into buf, so they must be compared before it is freed.
  EXPECT_EQ(out[0] - buf, 2);
  EXPECT_EQ(out[1] - buf, 6);
  EXPECT_EQ(out[2] - buf, 10);  // past the text: the end of the output
  std::free(buf);
}

TEST(VltNormalize, WordsAndTheExports) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  int outlen = 99;
  VLT_STATUS s;
  // A flag value of 1 is refused before anything is written: both the buffer and the length keep
  // their old contents.
  VLTnormalizeWord(7, "ab", 2, out, sizeof out, &outlen, 1, &s);
  EXPECT_EQ(s.retcode, 2);
  EXPECT_EQ(s.errcode, 1633);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(outlen, 99);
  VLTnormalizeWord(0, "ab", 2, out, sizeof out, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 108);
  VLTnormalizeWord(7, "   ", 3, out, sizeof out, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(outlen, 0);
  // The outer blanks are dropped and the case survives in the class byte: 01 for the capital A, 02
  // for the small b.
  VLTnormalizeWord(7, " Ab ", 4, out, sizeof out, &outlen, 3, &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(hexOf(reinterpret_cast<vlt_uchar *>(out), outlen), "41 01 42 02");
  // Three characters need 6 bytes, one more than the buffer offers.
  VLTnormalizeWord(7, "abc", 3, out, 5, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 101);
  EXPECT_EQ(s.errcode, 1124);

  // Host text that ends double-byte comes back with its shift-in, never past the buffer.
  const char internal[] = {'\x41', '\x01', '\x45', '\x41'};
  VLTunnormalizeWord(11, internal, 4, out, sizeof out, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(hexOf(reinterpret_cast<vlt_uchar *>(out), outlen), "41 0E 45 41 0F");
  // The previous call wrote the shift-in to out[4], so the buffer is refilled to make the check of
  // that byte mean something. The result needs 5 bytes and only 4 are allowed.
  std::memset(out, 'x', sizeof out);
  VLTunnormalizeWord(11, internal, 4, out, 4, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 101);
  EXPECT_EQ(s.errcode, 1632);
  EXPECT_EQ(out[4], 'x');
  VLTunnormalizeWord(37, internal, 4, out, sizeof out, &outlen, 0, &s);
  EXPECT_EQ(s.retcode, 108);
}

TEST(VltNormalize, ItemKeys) {
  vlt_uchar keys[3][12];
  int lens[3];
  double values[3] = {-1.0, 0.0, 1.0};
  for (int i = 0; i < 3; ++i) lens[i] = vlt_MakeNumItemKey(&values[i], 5, 2, keys[i]);
  // Numeric keys must sort bytewise in the order of their values; when one key is a prefix of the
  // other, the shorter comes first.
  for (int i = 0; i < 2; ++i) {
    int n = std::min(lens[i], lens[i + 1]);
    int c = std::memcmp(keys[i], keys[i + 1], static_cast<size_t>(n));
    EXPECT_TRUE(c < 0 || (c == 0 && lens[i] < lens[i + 1])) << i;
  }
  EXPECT_EQ(hexOf(keys[1], lens[1]), "05 1F 80 00");
  vlt_uchar big[12];
  // Item 300 is hex 12C and shows up as 81 and 2C around the 1F. The double 1.0 begins 3F F0 and
  // appears as BF F0, its sign bit flipped, which puts it above negative values in a byte
  // comparison.
  EXPECT_EQ(hexOf(big, vlt_MakeNumItemKey(&values[2], 300, 2, big)), "81 1F 2C BF F0 00");
  EXPECT_EQ(vlt_MakeNumItemKey(&values[2], 5, 3, big), 0);

  vlt_uchar key[32];
  int keylen = 0;
  VLT_STATUS s = cleared();
  ASSERT_EQ(vlt_MakeCharItemKey(300, reinterpret_cast<const vlt_uchar *>(" ab "), 4, vlt_MakeCpDesc(7), key,
                                sizeof key, &keylen, &s), 0);
  // The item's bytes stand at both ends, followed by 0A at the start and 0B at the close, around
  // the trimmed and normalised text.
  EXPECT_EQ(hexOf(key, keylen), "2C 0A 41 02 42 02 2C 0B");
  ASSERT_EQ(vlt_MakeCharItemKey(3, reinterpret_cast<const vlt_uchar *>("a"), 1, vlt_MakeCpDesc(34), key,
                                sizeof key, &keylen, &s), 0);
  EXPECT_EQ(hexOf(key, keylen), "03 00 0A 21 41 02 03 00 0B");
  // The text alone takes 6 bytes, so 7 cannot hold the item's bytes as well.
  EXPECT_EQ(vlt_MakeCharItemKey(3, reinterpret_cast<const vlt_uchar *>("abc"), 3, vlt_MakeCpDesc(7), key, 7,
                                &keylen, &s), 101);
}

}  // namespace
