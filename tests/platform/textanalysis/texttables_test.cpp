// The checked-in tables made from the Unicode library's character data against the tables the
// library the tests run with makes: an upgrade of the library that changes its data, or a change
// of the generator whose output was not checked in, shows here.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/textanalysis/gen/texttables.h"
#include "platform/textanalysis/latinfold.h"
#include "platform/textanalysis/toknz/unitclasses.h"
#include "platform/textanalysis/values.h"

namespace {

using namespace kovtoknz;

std::string hex(unsigned c) {
  char s[16];
  std::snprintf(s, sizeof s, "U+%04X", c);
  return s;
}

bool bit(const uint64_t *bits, char16_t c) { return bits[c >> 6] >> (c & 63) & 1; }

TEST(TextTablesTest, SegmenterUnitClassesAreTheLibrarys) {
  auto built = std::make_unique<UnitClassTables>();
  std::string error;
  ASSERT_TRUE(kovBuildUnitClasses(*built, error)) << error;
  const UnitClassTables &compiled = unitClassTables;
  int shown = 0;
  for (uint32_t c = 0; c < 0x10000 && shown < 10; ++c) {
    const char16_t u = static_cast<char16_t>(c);
    if (built->unit[c] != compiled.unit[c] || bit(built->sentenceUnknown, u) != bit(compiled.sentenceUnknown, u) ||
        bit(built->ownIdeographs, u) != bit(compiled.ownIdeographs, u)) {
      ++shown;
      ADD_FAILURE() << hex(c) << " (classes, sentence rules unknown, own ideograph): the library gives "
                    << int{built->unit[c]} << ", " << int{bit(built->sentenceUnknown, u)} << ", "
                    << int{bit(built->ownIdeographs, u)} << "; the compiled table " << int{compiled.unit[c]}
                    << ", " << int{bit(compiled.sentenceUnknown, u)} << ", "
                    << int{bit(compiled.ownIdeographs, u)} << " (regenerate with kovmktexttables)";
    }
  }
  EXPECT_EQ(built->asciiFast, compiled.asciiFast);

  // The compiled table holds what the scanner relies on (not a table made empty on both sides).
  EXPECT_TRUE(compiled.asciiFast);
  struct Case {
    char16_t c;
    Word word;
    Sentence sentence;
  };
  const Case cases[] = {{u'a', wLetter, sLower}, {u'Z', wLetter, sUpper}, {u'7', wDigit, sNumeric},
                        {u'_', wConnector, sOther}, {u' ', wSpace, sSp}, {u'.', wMidNumLet, sATerm},
                        {u'?', wOther, sSTerm}, {u'\n', wLF, sLF}, {u':', wOther, sContinue},
                        {0x00E9, wLetter, sLower}, {0x0301, wUnknown, sOther}, {0x4E2D, wUnknown, sOLetter}};
  for (const Case &k : cases) {
    EXPECT_EQ(compiled.unit[k.c] >> 4, k.word) << hex(k.c);
    EXPECT_EQ(compiled.unit[k.c] & 0xF, k.sentence) << hex(k.c);
  }
  EXPECT_TRUE(bit(compiled.sentenceUnknown, 0x0301));   // a combining mark
  EXPECT_TRUE(bit(compiled.sentenceUnknown, 0xD800));   // a surrogate
  EXPECT_FALSE(bit(compiled.sentenceUnknown, 0x4E2D));
  EXPECT_TRUE(bit(compiled.ownIdeographs, 0x4E2D));     // 中
  EXPECT_FALSE(bit(compiled.ownIdeographs, 0x3042));    // あ: kana go to the break iterators
  EXPECT_FALSE(bit(compiled.ownIdeographs, 0xF900));    // normalisation changes it
}

TEST(TextTablesTest, SegmenterDefaultRuleLocalesAreTheLibrarys) {
  const std::vector<std::string> built = kovBuildDefaultRuleLocales();
  std::vector<std::string> compiled;
  for (uint32_t i = 0; i < defaultRuleLocaleCount; ++i)
    compiled.emplace_back(defaultRuleLocales[i], strnlen(defaultRuleLocales[i], kLocaleNameSize));
  EXPECT_EQ(built, compiled) << "regenerate with kovmktexttables";
  // Sorted for the segmenter's search, and holding what the scanner is known to serve.
  EXPECT_TRUE(std::is_sorted(compiled.begin(), compiled.end()));
  for (const char *name : {"en", "en_US", "de_DE", "fr", "pt_BR", "ja", "zh_TW"})
    EXPECT_TRUE(std::binary_search(compiled.begin(), compiled.end(), name)) << name;
  // Greek has sentence rules of its own.
  for (const char *name : {"el", "el_GR"})
    EXPECT_FALSE(std::binary_search(compiled.begin(), compiled.end(), name)) << name;
}

TEST(TextTablesTest, LatinFoldIsTheLibrarys) {
  const ZylClLatinFold built = kovBuildLatinFold();
  const ZylClLatinFold &compiled = zylLatinFold();
  for (char16_t c = ZylClLatinFold::kFirst; c <= ZylClLatinFold::kLast; ++c) {
    const ZylClLatinFold::Row &b = built.rows[c - ZylClLatinFold::kFirst];
    const ZylClLatinFold::Row &t = compiled.rows[c - ZylClLatinFold::kFirst];
    EXPECT_TRUE(b.accent == t.accent && b.umlaut[0] == t.umlaut[0] && b.umlaut[1] == t.umlaut[1])
        << hex(c) << ": the library gives " << hex(b.accent) << " " << hex(b.umlaut[0]) << hex(b.umlaut[1])
        << ", the compiled table " << hex(t.accent) << " " << hex(t.umlaut[0]) << hex(t.umlaut[1])
        << " (regenerate with kovmktexttables)";
  }
  // What the searches rely on.
  struct Case {
    char16_t c, accent, umlaut0, umlaut1;
  };
  const Case cases[] = {{0x00E9, u'e', 0, 0},         {0x00C9, u'e', 0, 0},      {0x00E4, 0, u'a', u'e'},
                        {0x01DF, 0x00E4, u'a', u'e'}, {0x00E5, u'a', u'a', u'a'}, {0x00F8, u'o', u'o', u'e'},
                        {0x00DF, 0, u's', u's'},      {0x0142, u'l', 0, 0},      {0x01C6, 0, 0, 0}};
  for (const Case &k : cases) {
    const ZylClLatinFold::Row &t = compiled.rows[k.c - ZylClLatinFold::kFirst];
    EXPECT_EQ(t.accent, k.accent) << hex(k.c);
    EXPECT_EQ(t.umlaut[0], k.umlaut0) << hex(k.c);
    EXPECT_EQ(t.umlaut[1], k.umlaut1) << hex(k.c);
  }
}

// The framework's characters answer every case question as the library does, for every unit: the
// case tables are made from it, and a mapping beyond the basic plane leaves the unit as it is.
TEST(TextTablesTest, CaseOfEveryUnitIsTheLibrarys) {
  auto bmp = [](UChar32 mapped, uint32_t c) { return static_cast<uint32_t>(mapped <= 0xFFFF ? mapped : c); };
  int shown = 0;
  for (uint32_t c = 0; c < 0x10000 && shown < 10; ++c) {
    const ZylClUniChar u(static_cast<char16_t>(c));
    const bool upper = u_isupper(static_cast<UChar32>(c)), lower = u_islower(static_cast<UChar32>(c));
    const uint32_t toLower = bmp(u_tolower(static_cast<UChar32>(c)), c);
    const uint32_t toUpper = bmp(u_toupper(static_cast<UChar32>(c)), c);
    if (ZylClUniChar::isUpperCase(u) != upper || ZylClUniChar::isLowerCase(u) != lower ||
        ZylClUniChar::toLowerCase(u).getValue() != toLower || ZylClUniChar::toUpperCase(u).getValue() != toUpper) {
      ++shown;
      ADD_FAILURE() << hex(c) << " (upper, lower, lower case, upper case): the library gives " << upper << ", "
                    << lower << ", " << hex(toLower) << ", " << hex(toUpper) << "; the compiled tables "
                    << ZylClUniChar::isUpperCase(u) << ", " << ZylClUniChar::isLowerCase(u) << ", "
                    << hex(ZylClUniChar::toLowerCase(u)) << ", " << hex(ZylClUniChar::toUpperCase(u))
                    << " (regenerate with kovmktexttables)";
    }
  }
}

}  // namespace
