// The language table, the language map and the code-page lookups of the dictionary wrapper.
#include <gtest/gtest.h>

#include <set>

#include "plugins/jux/wrapper.h"

// The rows check the order of the search: a row that matches both bytes wins over one that matches
// by "any", even when the "any" row comes earlier in the map. So 91,36 gives 16072 from row 13,
// and 91,5 falls back to 16077 from row 6.
TEST(JuxLanguage, LanguageNumberOfSearchesExactRowsFirstThenAny) {
  struct Case {
    uint8_t language, subLanguage;
    bool found;
    uint16_t number;
  } cases[] = {
      {31, 231, true, 6011},   // row 0, first pass
      {31, 99, true, 6011},    // row 2 by "any" sublanguage
      {85, 3, true, 14122},    // row 10 exactly
      {85, 1, true, 14138},    // row 12 exactly, before row 10 matches by "any"
      {85, 7, true, 14138},    // row 12 by "any"
      {1, 1, true, 6011},      // row 0: both bytes "any"
      {31, 230, true, 5997},
      {47, 1, true, 8422},
      {48, 1, true, 8422},
      {121, 217, true, 19311},
      {91, 36, true, 16072},   // exact row 13 beats row 6's "any"
      {91, 5, true, 16077},
      {2, 2, false, 0},
      {0, 0, false, 0},        // the empty language
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.language) << "," << int(c.subLanguage));
    // Starts as the opposite of the expected answer, so the check fails if the call leaves the
    // flag unwritten.
    bool found = !c.found;
    EXPECT_EQ(JuxWrapper::languageNumberOf(ZylClLanguage(c.language, c.subLanguage), found),
              c.number);
    EXPECT_EQ(found, c.found);
  }
}

// Ties the two tables together: a map row whose number is not in the language table would make a
// framework language resolve to a number that findLanguage can't find. Adding a row or a language
// means changing the counts here.
TEST(JuxLanguage, EveryMapRowNamesALanguageOfTheTable) {
  ASSERT_EQ(JuxWrapper::languageRowCount(), 27u);
  // A set, because several rows may share a number: 27 rows give 25 different numbers.
  std::set<uint16_t> mapped;
  for (size_t row = 0; row < JuxWrapper::languageRowCount(); ++row) {
    const uint16_t number = JuxWrapper::languageNumberOfRow(row);
    const ZylClLanguage language = JuxWrapper::languageOfRow(row);
    EXPECT_FALSE(language.isEmpty()) << row;
    ASSERT_NE(JuxWrapper::findLanguage(number), nullptr) << number;
    mapped.insert(number);
  }
  // The 25 languages of the table are all reachable from the framework.
  EXPECT_EQ(mapped.size(), 25u);
  // Row 27 is one past the last. Both row functions answer an index out of range with an empty
  // value.
  EXPECT_TRUE(JuxWrapper::languageOfRow(27).isEmpty());
  EXPECT_EQ(JuxWrapper::languageNumberOfRow(27), 0);
}

// The way back from number to language is not unique. 8422 is reached from 47,1 and from 48,1, and
// the earlier row decides, so the answer is 47,1. An unknown number gives the empty language.
TEST(JuxLanguage, ZylLanguageOfTakesTheFirstRowOfANumber) {
  EXPECT_EQ(JuxWrapper::zylLanguageOf(6011), ZylClLanguage(31, 231));
  EXPECT_EQ(JuxWrapper::zylLanguageOf(8422), ZylClLanguage(47, 1));
  EXPECT_EQ(JuxWrapper::zylLanguageOf(19311), ZylClLanguage(121, 217));
  EXPECT_TRUE(JuxWrapper::zylLanguageOf(1234).isEmpty());
}

TEST(JuxLanguage, TableRowsAndTheirTests) {
  const JuxLanguageEntry *de = JuxWrapper::findLanguage(4841);
  ASSERT_NE(de, nullptr);
  EXPECT_STREQ(de->getBaseName(), "deutsch");
  EXPECT_STREQ(de->getSecondaryBaseName(), "deutsch2");
  EXPECT_TRUE(de->hasLemmas() && de->hasAbbreviations() && de->hasSynonyms() &&
              de->hasStopWords() && de->hasSecondary());
  const JuxLanguageEntry *th = JuxWrapper::findLanguage(19311);
  ASSERT_NE(th, nullptr);
  EXPECT_TRUE(th->hasAbbreviations());
  EXPECT_FALSE(th->hasSynonyms() || th->hasStopWords() || th->hasSecondary());
  EXPECT_EQ(th->getPcCodePage(), 874u);
  EXPECT_EQ(th->getHostCodePage(), 838u);
  const JuxLanguageEntry *ar = JuxWrapper::findLanguage(2511);
  ASSERT_NE(ar, nullptr);
  EXPECT_FALSE(ar->hasAbbreviations());
  EXPECT_EQ(JuxWrapper::findLanguage(0), nullptr);
  // The number next to 6011 finds nothing: the lookup wants an exact match and doesn't settle for
  // the nearest row.
  EXPECT_EQ(JuxWrapper::findLanguage(6012), nullptr);
  for (const JuxLanguageEntry &e : kJuxLanguageTable) EXPECT_TRUE(e.hasLemmas()) << e.languageNumber;
}

// A number without a table row, such as 0, gets 850 instead of an error.
TEST(JuxLanguage, PcCodePageOf) {
  const struct { uint16_t number, codePage; } cases[] = {
      {2511, 864}, {8422, 862}, {17919, 866}, {4029, 850}, {6011, 850}, {0, 850}};
  for (const auto &c : cases) EXPECT_EQ(JuxWrapper::pcCodePageOf(c.number), c.codePage) << c.number;
}

// The three answers differ on purpose. 500 is supported as it stands, 4946 is not supported but
// leads directly to 850, 37 has only a substitute, and 13488 has none of them.
TEST(JuxCodePage, SupportSubstitutesAndDefaults) {
  struct Case {
    uint16_t codePage;
    uint16_t supported, direct, substitute;
  } cases[] = {
      {500, 500, 500, 0},   {950, 950, 950, 0},   {4946, 0, 850, 0},    {874, 0, 874, 0},
      {838, 0, 838, 0},     {37, 0, 0, 850},      {858, 0, 0, 850},     {924, 0, 0, 500},
      {5035, 0, 0, 939},    {1363, 0, 0, 944},    {856, 0, 0, 862},     {13488, 0, 0, 0},
      {1208, 0, 0, 0},      {65501, 0, 0, 0},     {1200, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(JuxWrapper::supportedCodePage(c.codePage), c.supported);
    // Both start at 1, a value no row expects, so the call must write them even when the answer is
    // 0.
    uint16_t direct = 1, substitute = 1;
    JuxWrapper::codePageSupport(c.codePage, direct, substitute);
    EXPECT_EQ(direct, c.direct);
    EXPECT_EQ(substitute, c.substitute);
  }
  // A direct page comes first, then the substitute, and only then does the second argument choose:
  // 37 with 8 stays at the substitute 850, while 13488 with 8 gives 864. Page 1200 has neither, so
  // its result changes with the second argument. Page 0 stays 0.
  EXPECT_EQ(JuxWrapper::usableCodePage(4946, 8), 850);
  EXPECT_EQ(JuxWrapper::usableCodePage(37, 8), 850);
  EXPECT_EQ(JuxWrapper::usableCodePage(0, 8), 0);
  EXPECT_EQ(JuxWrapper::usableCodePage(13488, 8), 864);
  EXPECT_EQ(JuxWrapper::usableCodePage(1200, 125), 857);
  EXPECT_EQ(JuxWrapper::usableCodePage(1200, 7), 850);
}

// Goes through all codes from 0 to 199, so a code wrongly added to the success set shows up as
// well as a missing one.
TEST(JuxCodePage, SuccessCodes) {
  for (uint16_t rc = 0; rc < 200; ++rc)
    EXPECT_EQ(JuxWrapper::isSuccessCode(rc), rc == 45 || rc == 71 || rc == 73 || rc == 76) << rc;
}
