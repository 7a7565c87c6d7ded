// The suffix stemmer: marked stems of words, matching a document word, the length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ngram/text/vltstem.h"

namespace {

// The marked prefixes of an upper-case word, "CARR CARRY" style; 'O' marks get a '+'.
std::string stems(const std::string &word) {
  // One mark for each letter: a mark other than zero at i means that the first i + 1 letters form
  // a stem. The array is fixed, so a word must not exceed VLT_STEM_MAX letters.
  uint8_t marks[VLT_STEM_MAX];
  vlt_StemMarks(reinterpret_cast<const uint8_t *>(word.data()), static_cast<int>(word.size()), marks, nullptr, 0,
                nullptr);
  std::string s;
  for (size_t i = 0; i < word.size(); ++i) {
    if (!marks[i]) continue;
    if (!s.empty()) s += ' ';
    s += word.substr(0, i + 1);
    if (marks[i] == 'O') s += '+';
  }
  return s;
}

// The blanks around both strings make only whole stems match: CRE is not found inside CREAT. A
// stem counts with or without its '+'.
bool hasStem(const std::string &word, const std::string &stem) {
  std::string s = " " + stems(word) + " ";
  return s.find(" " + stem + " ") != std::string::npos || s.find(" " + stem + "+ ") != std::string::npos;
}

TEST(VltStem, MarkedStems) {
  for (const char *w : {"CARRY", "CARRIES", "CARRIED", "CARRYING"}) EXPECT_TRUE(hasStem(w, "CARR")) << w;
  for (const char *w : {"STOPPED", "STOPPING", "STOPS"}) EXPECT_TRUE(hasStem(w, "STOP")) << w;
  EXPECT_NE(stems("STOPS").find("STOP+"), std::string::npos);
  // The two forms part at F and V, so their common stem ends before that letter.
  for (const char *w : {"KNIFE", "KNIVES"}) EXPECT_TRUE(hasStem(w, "KNI")) << w;
  EXPECT_NE(stems("AGREEMENT").find("AGREE+"), std::string::npos);
  EXPECT_TRUE(hasStem("AGREEMENT", "AGRE"));
  for (const char *w : {"AGREE", "AGREES", "AGREED"}) EXPECT_TRUE(hasStem(w, "AGRE")) << w;
  EXPECT_TRUE(hasStem("CREATION", "CREAT"));
  EXPECT_TRUE(hasStem("CREATION", "CRE"));
  EXPECT_TRUE(hasStem("CREATIVE", "CREAT"));
  EXPECT_TRUE(hasStem("CREATE", "CREAT"));
  // Short words stay whole: the ING of SING is not taken off as a suffix.
  EXPECT_EQ(stems("SING"), "SING");
  EXPECT_EQ(stems("AB"), "AB");
}

// Internal form (2-byte characters) of an upper-case ASCII word.
std::string internal(const std::string &w) {
  std::string s;
  for (char c : w) {
    s.push_back(c);
    s.push_back(2);
  }
  return s;
}

// Without a document word the call reports the length of the query's shortest stem; with one it
// answers 1 for a match, 0 for none and -1 on failure. Lengths are in bytes, two for each
// character, so CARR gives 8.
TEST(VltStem, QueryAndDocumentWords) {
  VLT_STEMWORK work;
  std::memset(&work, 0, sizeof work);
  std::string q = internal("CARRYING");
  std::memcpy(work.word, q.data(), q.size());
  work.wordLen = static_cast<int16_t>(q.size());
  VLT_STATUS s;
  vlt_StatusClear(&s);
  int shortest = 0;
  ASSERT_EQ(vlt_StemMatch(&work, 2, &shortest, nullptr, 0, 0, &s), 0);
  EXPECT_EQ(shortest, 8);  // CARR
  // CARRIES shares the stem CARR with the query, while CARTS agrees only as far as CAR.
  std::string d1 = internal("CARRIES"), d2 = internal("CARTS");
  EXPECT_EQ(vlt_StemMatch(&work, 2, nullptr, reinterpret_cast<const vlt_uchar *>(d1.data()),
                          static_cast<int>(d1.size()), 0, &s), 1);
  EXPECT_EQ(vlt_StemMatch(&work, 2, nullptr, reinterpret_cast<const vlt_uchar *>(d2.data()),
                          static_cast<int>(d2.size()), 0, &s), 0);
  std::string longWord(769, 'A');
  EXPECT_EQ(vlt_StemMatch(&work, 2, nullptr, reinterpret_cast<const vlt_uchar *>(longWord.data()), 769, 0, &s), -1);
  EXPECT_EQ(s.retcode, 17);
  EXPECT_EQ(s.errcode, 1308);
  // Clearing the status shows that the second 1308 comes from the next call and is not left over
  // from the document word.
  vlt_StatusClear(&s);
  // Only the length changes; the word still holds the 16 bytes of CARRYING, so the refusal must
  // rest on the length alone.
  work.wordLen = 769;
  EXPECT_EQ(vlt_StemMatch(&work, 2, &shortest, nullptr, 0, 0, &s), -1);
  EXPECT_EQ(s.errcode, 1308);
}

}  // namespace
