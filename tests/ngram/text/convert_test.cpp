// Code-page converters: internal forms of small inputs, the capacity rule, voiced marks at the
// cursor, Hangul joining with offset vectors, back-conversion and the single-byte round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ngram/text/vltchar.h"
#include "ngram/text/vlttables.h"
#include "tests/support/testutil.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Converts `src` of code page `cp` (first table unless noMap) and answers the hex of the output.
std::string conv(int cp, const std::string &src, bool noMap = false, int *rc = nullptr, int cap = 256) {
  VLT_CPDESC d = vlt_MakeCpDesc(cp);
  std::vector<vlt_uchar> out(static_cast<size_t>(cap) + 8, 0xEE);
  VltConvArgs a;
  a.src = reinterpret_cast<const vlt_uchar *>(src.data());
  a.end = a.src + src.size();
  a.out = out.data();
  a.cap = cap;
  int r = noMap ? vlt_CpToInternalNoMap(d, a) : vlt_CpToInternal(d, a);
  if (rc) *rc = r;
  EXPECT_EQ(out[static_cast<size_t>(cap)], 0xEE) << "written past the capacity";
  return hexOf(out.data(), a.len);
}

TEST(VltConvert, TableOfSmallInputs) {
  struct Case {
    const char *name;
    int cp;
    std::string src;
    const char *out;
  } cases[] = {
      {"sjis full-width A upper", 1, bytes({0x82, 0x60}), "41 01"},
      {"sjis full-width a lower", 1, bytes({0x82, 0x81}), "41 02"},
      {"sjis full-width 0", 1, bytes({0x82, 0x4F}), "30 06"},
      {"sjis ideographic blank", 1, bytes({0x81, 0x40}), "20 05"},
      {"sjis half-width A a 5", 1, "Aa5", "41 01 41 02 35 06"},
      {"sjis lone lead byte", 1, bytes({0x41, 0x82}), "41 01 FF FF"},
      {"sjis lead with bad trail", 1, bytes({0x82, 0x20}), "FF FF 20 05"},
      {"sjis half-width KA alone", 1, bytes({0xB6}), "83 4A"},
      {"sjis KA voiced in source", 1, bytes({0xB6, 0xDE}), "83 4B"},
      {"sjis HA semi-voiced", 1, bytes({0xCA, 0xDF}), "83 70"},
      {"sjis U voiced", 1, bytes({0xB3, 0xDE}), "83 94"},
      {"sjis control kept", 1, bytes({0x01}), "01 FF"},
      {"big5 full-width A", 2, bytes({0xA2, 0xCF}), "41 01"},
      {"big5 full-width w", 2, bytes({0xA3, 0x40}), "57 02"},
      {"gb full-width z", 4, bytes({0xA3, 0xFA}), "5A 02"},
      {"euc-tw full-width 1", 36, bytes({0xA4, 0xA2}), "31 06"},
      {"euc-jp code set 3", 35, bytes({0x8F, 0xB0, 0xA1}), "50 A1"},
      {"euc-jp half-width KA voiced", 35, bytes({0x8E, 0xB6, 0x8E, 0xDE}), "A5 AC"},
      {"euc-tw plane 2", 36, bytes({0x8E, 0xA2, 0xC4, 0xA1}), "64 A1"},
      {"host sign becomes full-width", 10, bytes({0x4D}), "42 4D"},
      {"host letter becomes ASCII base", 11, bytes({0xC1}), "41 01"},
      {"host full-width letter keeps EBCDIC", 11, bytes({0x0E, 0x42, 0xC1, 0x42, 0x81, 0x0F}), "C1 01 C1 02"},
      {"host double-byte blank", 12, bytes({0x0E, 0x40, 0x40, 0x0F, 0x40}), "20 05 20 05"},
      {"host katakana voiced", 11, bytes({0x66, 0xBE}), "43 C0"},
      {"ebcdic 500 letters", 15, bytes({0xC1, 0x81, 0xF5, 0x40}), "41 01 41 02 35 06 20 05"},
      {"ebcdic control", 15, bytes({0x28}), "28 FF"},
      {"cp5 high byte opaque", 5, bytes({0x82, 0xB0}), "01 82 05 B0"},
      {"cp5 signs", 5, "#(", "23 04 28 05"},
      {"latin-1 letter pair", 7, bytes({0xE9, 0xC9}), "C9 02 C9 01"},
      {"pc page lower-case base", 6, bytes({0x82, 0x90}), "82 02 82 01"},
      {"utf8 ascii", 34, "aZ ", "21 41 02 21 5A 01 20 20 05"},
      {"utf8 two-byte lower", 34, bytes({0xC3, 0xA9}), "C3 89 02"},
      {"utf8 full-width A", 34, bytes({0xEF, 0xBC, 0xA1}), "21 41 01"},
      {"utf8 ideographic blank", 34, bytes({0xE3, 0x80, 0x80}), "20 20 05"},
      {"utf8 half-width KA voiced", 34, bytes({0xEF, 0xBD, 0xB6, 0xEF, 0xBE, 0x9E}), "E3 82 AC"},
      {"utf8 half-width TA voiced crosses a row", 34, bytes({0xEF, 0xBE, 0x80, 0xEF, 0xBE, 0x9E}), "E3 83 80"},
      {"utf8 U voiced", 34, bytes({0xEF, 0xBD, 0xB3, 0xEF, 0xBE, 0x9E}), "E3 83 B4"},
      {"utf8 invalid", 34, bytes({0xC3, 0x41}), "C3 FF FF 21 41 01"},
      {"utf8 cjk kept", 34, bytes({0xE4, 0xB8, 0x80}), "E4 B8 80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    EXPECT_EQ(conv(c.cp, c.src, false, &rc), c.out);
    EXPECT_EQ(rc, 0);
  }
}

TEST(VltConvert, CapacityStopsBeforeAWholeCharacter) {
  int rc = 0;
  EXPECT_EQ(conv(1, "abc", false, &rc, 5), "41 02 42 02");
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(conv(34, "ab", false, &rc, 5), "21 41 02");
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(conv(1, "ab", false, &rc, 4), "41 02 42 02");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(conv(0, "ab", false, &rc), "");
  EXPECT_EQ(rc, 108);
  EXPECT_EQ(conv(37, "ab", false, &rc), "");
  EXPECT_EQ(rc, 108);
}

TEST(VltConvert, VoicedMarkAtTheCursorIsConsumed) {
  VLT_CPDESC d = vlt_MakeCpDesc(1);
  const vlt_uchar piece1[] = {0x41, 0xB6};
  const vlt_uchar piece2[] = {0xDE, 0x42};
  const vlt_uchar *cursor = piece2;
  vlt_uchar out[16];
  VltConvArgs a;
  a.src = piece1;
  a.end = piece1 + 2;
  a.cursor = &cursor;
  a.cursorEnd = piece2 + 2;
  a.out = out;
  a.cap = 16;
  ASSERT_EQ(vlt_CpToInternal(d, a), 0);
  EXPECT_EQ(hexOf(out, a.len), "41 01 83 4B");
  EXPECT_EQ(cursor, piece2 + 1);
  // The mark is sought only at the cursor given: an empty cursor range is never read.
  const vlt_uchar *c2 = piece2;
  a.src = piece1;
  a.len = 0;
  a.cursor = &c2;
  a.cursorEnd = piece2;
  ASSERT_EQ(vlt_CpToInternal(d, a), 0);
  EXPECT_EQ(hexOf(out, a.len), "41 01 83 4A");
  EXPECT_EQ(c2, piece2);
}

TEST(VltConvert, HangulWordsJoinAcrossBlanksAndComeBack) {
  VLT_CPDESC d = vlt_MakeCpDesc(3);
  // Two Hangul words (two syllables each) two blanks apart, then "x".
  const vlt_uchar src[] = {0xB0, 0xA1, 0xB0, 0xA2, 0x20, 0x20, 0xB3, 0xAA, 0xB4, 0xD9, 0x20, 0x78};
  const vlt_uchar *srcpos[2] = {src + 4, src + 5};  // the two blanks
  vlt_uchar *outpos[2] = {nullptr, nullptr};
  VLT_OFFVEC v{2, 0, outpos, srcpos};
  vlt_uchar out[64];
  VltConvArgs a;
  a.src = src;
  a.end = src + sizeof src;
  a.out = out;
  a.cap = 64;
  a.vec1 = &v;
  ASSERT_EQ(vlt_CpToInternal(d, a), 0);
  EXPECT_EQ(hexOf(out, a.len), "B0 A1 B0 A2 53 AA B4 D9 20 05 58 02");
  ASSERT_EQ(v.count, 2);
  EXPECT_EQ(outpos[0], out + 4);  // moved to the join point
  EXPECT_EQ(outpos[1], out + 4);
  EXPECT_EQ(vlt_HangulCharKind(d, out, out), 'M');
  EXPECT_EQ(vlt_HangulCharKind(d, out, out + 2), 'O');
  EXPECT_EQ(vlt_HangulCharKind(d, out, out + 4), 'M');
  EXPECT_EQ(vlt_HangulCharKind(d, out, out + 10), 'N');
  vlt_uchar back[64];
  int blen = 0, shift = 0;
  ASSERT_EQ(vlt_InternalToCp(d, out, a.len, 0, back, 64, &blen, &shift), 0);
  EXPECT_EQ(hexOf(back, blen), "B0 A1 B0 A2 20 B3 AA B4 D9 20 58");
  ASSERT_EQ(vlt_InternalToCp(d, out, a.len, VLT_NO_POSITIONS, back, 64, &blen, &shift), 0);
  EXPECT_EQ(hexOf(back, blen), "B0 A1 B0 A2 B3 AA B4 D9 20 58");
  // Without source positions nothing joins.
  EXPECT_EQ(conv(3, std::string(reinterpret_cast<const char *>(src), 8), true),
            "B0 A1 B0 A2 20 05 20 05 B3 AA");
}

TEST(VltConvert, BackConversionOfHostPagesTracksTheShiftState) {
  VLT_CPDESC d = vlt_MakeCpDesc(11);
  const vlt_uchar in[] = {0x41, 0x01, 0x42, 0x4D, 0x20, 0x05, 0x43, 0x81};
  vlt_uchar out[32];
  int len = 0, shift = 0;
  ASSERT_EQ(vlt_InternalToCp(d, in, 8, 0, out, 32, &len, &shift), 0);
  EXPECT_EQ(hexOf(out, len), "41 0E 42 4D 40 40 43 81");
  EXPECT_EQ(shift, 1);  // the caller appends the last shift-in
  shift = 0;
  EXPECT_EQ(vlt_InternalToCp(d, in, 8, 0, out, 3, &len, &shift), 8);
  EXPECT_EQ(hexOf(out, len), "41");
  // A host sign comes back as its full-width code after a shift-out.
  vlt_uchar paren[6];
  ASSERT_EQ(vlt_PutCpChar(vlt_MakeCpDesc(10), paren, 0x4D), 2);
  shift = 0;
  ASSERT_EQ(vlt_InternalToCp(vlt_MakeCpDesc(10), paren, 2, 0, out, 32, &len, &shift), 0);
  EXPECT_EQ(hexOf(out, len), "0E 42 4D");
}

TEST(VltConvert, CompareAndSingleByte) {
  vlt_uchar ebcdicParen[6];
  ASSERT_EQ(vlt_PutCpChar(vlt_MakeCpDesc(15), ebcdicParen, 0x4D), 2);
  EXPECT_NE(vlt_CompareCpChar(vlt_MakeCpDesc(15), ebcdicParen, 0x28), 0);
  EXPECT_EQ(vlt_CompareCpChar(vlt_MakeCpDesc(15), ebcdicParen, 0x4D), 0);
  vlt_uchar full[2] = {0x81, 0x44};  // the full-width '.' of Shift-JIS is the internal '.'
  EXPECT_EQ(vlt_CompareCpChar(vlt_MakeCpDesc(1), full, '.'), 0);
  EXPECT_EQ(vlt_ToSingleByte(vlt_MakeCpDesc(1), full), '.');
  vlt_uchar ka[2] = {0x83, 0x4A};
  EXPECT_EQ(vlt_ToSingleByte(vlt_MakeCpDesc(1), ka), 0xB6);
  vlt_uchar stop[2] = {0x81, 0x42};
  EXPECT_TRUE(vlt_IsFullStop(vlt_MakeCpDesc(1), stop));
  EXPECT_FALSE(vlt_IsFullStop(vlt_MakeCpDesc(7), stop));
  vlt_uchar u8stop[3] = {0xE3, 0x80, 0x82};
  EXPECT_TRUE(vlt_IsFullStop(vlt_MakeCpDesc(34), u8stop));
  EXPECT_EQ(vlt_ToSingleByte(vlt_MakeCpDesc(40), full), 0);
}

TEST(VltConvert, EverySingleByteComesBackAsItsBase) {
  const int pages[] = {5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
  for (int cp : pages) {
    VLT_CPDESC d = vlt_MakeCpDesc(cp);
    bool host = cp == 15 || cp >= 25;
    for (int b = host ? 0x40 : 0x20; b < 0xFF; ++b) {
      SCOPED_TRACE("page " + std::to_string(cp) + " byte " + std::to_string(b));
      vlt_uchar ch[6];
      ASSERT_EQ(vlt_PutCpChar(d, ch, static_cast<vlt_uchar>(b)), 2);
      vlt_uchar back[8];
      int len = 0, shift = 0;
      ASSERT_EQ(vlt_InternalToCp(d, ch, 2, 0, back, 8, &len, &shift), 0);
      ASSERT_EQ(len, 1);
      int expected = ch[0];
      if (cp == 5) expected = b;                                   // letters fold upward only
      if (cp == 5 && b >= 'a' && b <= 'z') expected = b - 0x20;
      if (ch[0] == 0x20 && ch[1] == VLT_CLS_BLANK) expected = host ? 0x40 : 0x20;
      EXPECT_EQ(back[0], expected);
      if (b >= 'a' && b <= 'z' && !host) {
        EXPECT_EQ(back[0], b - 0x20);
      }
      if (b >= 'A' && b <= 'Z' && !host) {
        EXPECT_EQ(back[0], b);
      }
    }
  }
}

TEST(VltConvert, KindsOfCodePageCharacters) {
  struct Case {
    int cp;
    std::string text;
    std::string kinds;
  } cases[] = {
      {1, std::string("a1 ") + bytes({0x82, 0x60, 0x88, 0x9F, 0xB6, 0xDE}), "ANBAOO"},
      {11, bytes({0xC1, 0x0E, 0x42, 0xC1, 0x45, 0x41, 0x0F, 0x40}), "ASAOSB"},
      {3, bytes({0xB0, 0xA1, 0x20, 0xB0, 0xA2, 0x41}), "OOA"},
      {34, std::string("a ") + bytes({0xC3, 0xA9, 0xE4, 0xB8, 0x80}), "ABAO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cp);
    VLT_CPDESC d = vlt_MakeCpDesc(c.cp);
    const vlt_uchar *p = reinterpret_cast<const vlt_uchar *>(c.text.data());
    const vlt_uchar *end = p + c.text.size();
    std::string kinds;
    int shift = 0;
    while (p < end) {
      const vlt_uchar *next;
      kinds.push_back(static_cast<char>(vlt_CpCharKind(d, p, end, nullptr, nullptr, true, &shift, &next)));
      ASSERT_GT(next, p);
      p = next;
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

}  // namespace
