// Hit offsets: whole-document mapping, pieces handed over one after the other, host shift bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ngram/text/vlthit.h"

namespace {

// Zeroing the struct first gives the fields not set here a known value. Positions start at 1 and,
// in the cases below, count characters but not blanks.
VLT_OCC occ(int pos, int len, int rule = 0) {
  VLT_OCC o;
  std::memset(&o, 0, sizeof o);
  o.occ_doc = 7;
  o.occ_pos = pos;
  o.occ_len = static_cast<uint16_t>(len);
  o.occ_rule = static_cast<uint8_t>(rule);
  return o;
}

// Returns the hits as "(start,end)" byte offsets, end exclusive. The -7 seeds differ from -1, the
// answer for an occurrence beyond the text, so an entry left unwritten shows up.
std::string map(int cp, const std::string &text, std::vector<VLT_OCC> occs, int *rc = nullptr) {
  std::vector<VLT_HITINFO> h(occs.size(), VLT_HITINFO{-7, -7});
  VLT_STATUS s;
  VLTgetHitinfo(text.data(), static_cast<int>(text.size()), static_cast<int>(occs.size()), occs.data(), 0, h.data(),
                static_cast<unsigned char>(cp), &s);
  if (rc) *rc = s.retcode;
  std::string out;
  for (const VLT_HITINFO &x : h) out += "(" + std::to_string(x.start) + "," + std::to_string(x.end) + ")";
  return out;
}

// In "  ab\n  cd" the c is position 3, so occurrence (3,2) covers bytes 7 to 9. In the host case
// position 2 is the two-byte character at byte 2, just after the shift byte, and two such
// characters end at byte 6.
TEST(VltHit, WholeDocument) {
  struct Case {
    const char *name;
    int cp;
    std::string text;
    std::vector<VLT_OCC> occs;
    const char *out;
  } cases[] = {
      {"second word", 7, "abc def", {occ(4, 3)}, "(4,7)"},
      {"same start two lengths", 7, "abc def", {occ(1, 2), occ(1, 3)}, "(0,2)(0,3)"},
      {"length zero", 7, "abc def", {occ(2, 0)}, "(1,1)"},
      {"beyond the text", 7, "abc def", {occ(1, 1), occ(10, 2)}, "(0,1)(-1,-1)"},
      {"second line after blanks", 7, "  ab\n  cd", {occ(3, 2)}, "(7,9)"},
      {"host shift bytes are bytes, not characters", 11,
       std::string("\xC1\x0E\x45\x41\x45\x42\x0F\xC2", 8), {occ(2, 2), occ(4, 1)}, "(2,6)(7,8)"},
      {"word rule 1 counts digits in words", 7, "ab12 cd", {occ(5, 2, 1)}, "(5,7)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    EXPECT_EQ(map(c.cp, c.text, c.occs, &rc), c.out);
    EXPECT_EQ(rc, 0);
  }
}

TEST(VltHit, ChecksAndNothingToDo) {
  VLT_HITINFO h[2] = {{-7, -7}, {-7, -7}};
  VLT_STATUS s;
  VLTgetHitinfo("abc", 3, 0, nullptr, 0, h, 7, &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(h[0].start, -7);  // untouched
  // Descending on purpose: passing both gives 110, while the later calls pass a count of 1 so that
  // the order cannot cause their codes.
  VLT_OCC o[2] = {occ(3, 1), occ(1, 1)};
  VLTgetHitinfo("abc", 3, 1, nullptr, 0, h, 7, &s);
  EXPECT_EQ(s.errcode, 1119);
  VLTgetHitinfo("abc", 3, 2, o, 0, h, 7, &s);
  EXPECT_EQ(s.retcode, 110);
  VLTgetHitinfo("abc", 3, 1, o, -1, h, 7, &s);
  EXPECT_EQ(s.retcode, 34);
  VLTgetHitinfo("abc", 3, 1, o, 0, h, 0, &s);
  EXPECT_EQ(s.retcode, 108);
  VLT_OCC bad = occ(1, 1, 5);
  VLTgetHitinfo("abc", 3, 1, &bad, 0, h, 7, &s);
  EXPECT_EQ(s.retcode, 22);
  EXPECT_EQ(s.errcode, 1511);
}

// startpos carries the characters consumed so far from one piece to the next, so pieces must come
// in document order. sh and eh bound the occurrences touching the piece, eh exclusive.
TEST(VltHit, PiecesOfOneDocument) {
  VLT_OCC o[2] = {occ(2, 1), occ(4, 3)};
  VLT_HITINFO h[2];
  int32_t startpos = 0;
  int sh = -1, eh = -1;
  VLT_STATUS s;
  VLTgetHitOffset("abc de", 6, 2, o, 7, &startpos, h, &sh, &eh, &s);
  ASSERT_EQ(s.retcode, 0);
  EXPECT_EQ(sh, 0);
  EXPECT_EQ(eh, 2);
  EXPECT_EQ(h[0].start, 1);
  EXPECT_EQ(h[1].start, 4);
  EXPECT_EQ(h[1].end, 6);  // the piece's length
  EXPECT_EQ(startpos, 5);
  // Five characters came before, so f is position 6, the last of occurrence (4,3): the hit
  // continues at byte 0 and ends at 1. The first occurrence lies wholly in the earlier piece and
  // gets -1.
  VLTgetHitOffset("f ghi", 5, 2, o, 7, &startpos, h, &sh, &eh, &s);
  ASSERT_EQ(s.retcode, 0);
  EXPECT_EQ(sh, 1);
  EXPECT_EQ(h[0].start, -1);
  EXPECT_EQ(h[1].start, 0);
  EXPECT_EQ(h[1].end, 1);
  int32_t before = startpos;
  VLTgetHitOffset("xyz", 3, 1, o, 7, &startpos, h, &sh, &eh, &s);  // everything lies before
  EXPECT_EQ(sh, 1);
  EXPECT_EQ(eh, 1);
  EXPECT_EQ(startpos, before);
  VLTgetHitOffset("xyz", 3, 1, o, 7, nullptr, h, &sh, &eh, &s);
  EXPECT_EQ(s.errcode, 1511);
}

}  // namespace
