// Character routines of the internal form: word scanner steps, blank trimming, case folding,
// class setters and scanning to a blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ngram/text/vltchar.h"

namespace {

// Internal text of code page 1 for ASCII letters, digits and blanks.
std::vector<vlt_uchar> internal(const std::string &ascii) {
  VLT_CPDESC d = vlt_MakeCpDesc(1);
  std::vector<vlt_uchar> out(ascii.size() * 2 + 2);
  VltConvArgs a;
  a.src = reinterpret_cast<const vlt_uchar *>(ascii.data());
  a.end = a.src + ascii.size();
  a.out = out.data();
  a.cap = static_cast<int>(out.size());
  EXPECT_EQ(vlt_CpToInternalNoMap(d, a), 0);
  out.resize(static_cast<size_t>(a.len));
  return out;
}

// Runs a scanner over the text: one "W<n>" or "-<n>" per step (characters of the content).
std::string steps(VltScanFn scan, const std::vector<vlt_uchar> &t) {
  std::string s;
  const vlt_uchar *p = t.data(), *end = t.data() + t.size();
  while (p < end) {
    const vlt_uchar *rs, *re, *nx;
    int word = scan(p, end, 2, &rs, &re, &nx);
    s += (word ? "W" : "-") + std::to_string((re - rs) / 2) + " ";
    if (nx <= p) break;
    p = nx;
  }
  return s;
}

TEST(VltChar, WordScannerSteps) {
  EXPECT_EQ(steps(vlt_ScanLetters, internal(std::string(200, 'x'))), "W128 W72 ");
  EXPECT_EQ(steps(vlt_ScanLetters, internal("abc123")), "W3 -3 ");
  EXPECT_EQ(steps(vlt_ScanAlnum, internal("abc123")), "W6 ");
  EXPECT_EQ(steps(vlt_ScanLetters, internal("ab  12 , cd")), "W2 -4 W2 ");
  EXPECT_EQ(steps(vlt_ScanItemWord, internal("ab cd")), "W2 -1 W2 ");
  // A width of 1 or less answers "no word" with the whole text.
  std::vector<vlt_uchar> t = internal("abc");
  const vlt_uchar *rs, *re, *nx;
  EXPECT_EQ(vlt_ScanLetters(t.data(), t.data() + t.size(), 1, &rs, &re, &nx), 0);
  EXPECT_EQ(re - rs, 6);
  // An odd tail byte is never read as a character.
  EXPECT_EQ(vlt_ScanLetters(t.data(), t.data() + 5, 2, &rs, &re, &nx), 1);
  EXPECT_EQ(re - rs, 4);
}

TEST(VltChar, TrimBlanks) {
  struct Case {
    const char *name;
    int cp;
    std::string text;
    int flags;
    int first, last;  // -1: nothing significant
  } cases[] = {
      {"one blank", 1, " ", 0xE0, -1, -1},
      {"blanks around", 1, "  ab  ", 0xE0, 2, 4},
      {"no start flag keeps blanks", 1, " ab ", 0x20, 0, 3},
      {"ideographic blanks", 1, "\x81\x40" "a" "\x81\x40", 0xE0, 2, 3},
      {"controls always skipped at the start", 1, "\x01\x02 a", 0x20, 2, 4},
      {"host shift and blanks only", 10, "\x0E\x40\x40\x0F", 0xE0, -1, -1},
      {"host text in shifts", 10, "\x40\x0E\x40\x40\x45\x41\x40\x40\x0F\x40", 0xE0, 4, 6},
      {"utf8 ideographic blank", 34, "\xE3\x80\x80x\xE3\x80\x80", 0xE0, 3, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const vlt_uchar *t = reinterpret_cast<const vlt_uchar *>(c.text.data());
    const vlt_uchar *first, *last;
    int shift = 0;
    vlt_TrimBlanks(t, t + c.text.size(), vlt_MakeCpDesc(c.cp), c.flags, &first, &last, &shift);
    if (c.first < 0) {
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(last, nullptr);
    } else {
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first - t, c.first);
      EXPECT_EQ(last - t, c.last);
    }
  }
}

TEST(VltChar, CaseFoldingAndClassMarks) {
  std::vector<vlt_uchar> digits = internal("123");
  std::vector<vlt_uchar> copy = digits;
  EXPECT_EQ(vlt_IgnoreCase(digits.data(), static_cast<int>(digits.size()), 2), 4);
  EXPECT_EQ(digits, copy);
  std::vector<vlt_uchar> mixed = internal("aB1");
  EXPECT_EQ(vlt_IgnoreCase(mixed.data(), static_cast<int>(mixed.size()), 2), 0);
  EXPECT_EQ(mixed, (std::vector<vlt_uchar>{0x41, 3, 0x42, 3, 0x31, 6}));
  vlt_uchar u8[6] = {0xE4, 0xB8, 0x80, 0x21, 0x41, 0x01};
  EXPECT_EQ(vlt_IgnoreCaseU8(u8, 6, 3), 0);
  EXPECT_EQ(u8[2], 0xC0);
  EXPECT_EQ(u8[5], 0x01);
  EXPECT_EQ(vlt_IgnoreCaseFunc(34), &vlt_IgnoreCaseU8);
  EXPECT_EQ(vlt_IgnoreCaseFunc(1), &vlt_IgnoreCase);
  vlt_uchar ch[3] = {0x41, 0x00, 0x01};
  vlt_SetCharClass('B', ch, 0x0E, 3);
  vlt_SetCharClass('L', ch, 9, 3);
  EXPECT_EQ(ch[0], 0x0E);
  EXPECT_EQ(ch[2], 9);
  EXPECT_EQ(vlt_IsCharClass('S', ch, 0x0E, 3), 1);
  EXPECT_EQ(vlt_IsCharClass('X', ch, 0x0E, 3), 0);
  VLT_CPDESC d = vlt_MakeCpDesc(3);
  vlt_DefaultDelims(&d);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(d.b + 2), 5), "?!. \n");
  EXPECT_EQ(vlt_CharWidth(vlt_MakeCpDesc(34)), 3);
  EXPECT_EQ(vlt_KeyCharWidth(vlt_MakeCpDesc(34)), 2);
  EXPECT_TRUE(vlt_IsHangulCodePage(vlt_MakeCpDesc(13)));
  EXPECT_EQ(vlt_HangulKindFunc(vlt_MakeCpDesc(1)), nullptr);
}

TEST(VltChar, SkipToBlank) {
  std::vector<vlt_uchar> t = internal("abc def");
  const vlt_uchar *p = t.data();
  vlt_SkipToBlank(vlt_MakeCpDesc(1), t.data(), &p, t.data() + t.size());
  EXPECT_EQ(p - t.data(), 6);
  const vlt_uchar hangul[] = {0xB0, 0xA1, 0x53, 0xAA, 0x20, 0x05};
  p = hangul;
  vlt_SkipToBlank(vlt_MakeCpDesc(3), hangul, &p, hangul + 6);
  EXPECT_EQ(p - hangul, 2);  // stops on the joined syllable
}

}  // namespace
