// Language, code-page and expansion-kind mappings, and the framework error messages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/ling/zylerror.h"
#include "engine/ling/zylinterface.h"
#include "platform/textanalysis/errors.h"
#include "services/error/exception.h"

namespace {

// Sub value 1 gives the same number as one particular sub of the language: 41,1 yields 4841 just
// as 41,89 does, and 47,1 yields 8422 like 47,113. An unlisted sub gets no such fallback, so 31,99
// yields 0 although 31,231 yields 6011.
TEST(ZylLanguageMap, FrameworkToEngine) {
  struct Case {
    uint8_t language, sub;
    unsigned expect;
  } cases[] = {
      {41, 89, 4841},  {41, 212, 4839}, {41, 1, 4841},  {1, 212, 7029}, {31, 99, 0},
      {85, 3, 14122},  {31, 231, 6011}, {1, 1, 6011},   {0, 0, 0},      {85, 2, 14134},
      {47, 113, 8422}, {47, 1, 8422},   {200, 1, 0},
  };
  for (const Case &c : cases) {
    // std::to_string promotes the uint8_t members to int, so a failure shows numbers and not raw
    // characters.
    SCOPED_TRACE(std::to_string(c.language) + "," + std::to_string(c.sub));
    EXPECT_EQ(c.expect, QSXClZylInterface::mapZyl2QsxLanguage(ZylClLanguage(c.language, c.sub)));
  }
}

TEST(ZylLanguageMap, EngineToFramework) {
  EXPECT_EQ(ZylClLanguage(85, 168), mapQsx2ZylLanguage(QSXEnumLanguage(14138)));
  EXPECT_EQ(ZylClLanguage(31, 231), mapQsx2ZylLanguage(QSXEnumLanguage(6011)));
  EXPECT_TRUE(mapQsx2ZylLanguage(QSX_LANGUAGE_NONE).isEmpty());
  // A number without a row gives the same empty value as QSX_LANGUAGE_NONE, so callers can test
  // isEmpty() for both.
  EXPECT_TRUE(mapQsx2ZylLanguage(QSXEnumLanguage(1234)).isEmpty());
  EXPECT_EQ(0, QSXClZylInterface::mapZyl2QsxLanguage(mapQsx2ZylLanguage(QSX_LANGUAGE_NONE)));
}

// Every row survives both directions, and the framework parses the text it writes for every
// row's value, so the framework's code tables cover the engine's map.
TEST(ZylLanguageMap, EveryRowRoundTrips) {
  // The set drops repeated numbers, so the count below is of distinct languages; adding a language
  // to the map means raising it.
  std::set<unsigned> numbers;
  for (const QSXZylLanguageRow &row : QSXZylLanguageMap) {
    SCOPED_TRACE(row.language);
    numbers.insert(row.language);
    ZylClLanguage value = mapQsx2ZylLanguage(QSXEnumLanguage(row.language));
    // The trip starts and ends at the engine number, so two rows sharing a pair would fail here
    // for at least one of them.
    EXPECT_EQ(row.language, QSXClZylInterface::mapZyl2QsxLanguage(value));
    EXPECT_EQ(value, ZylClLanguage(value.asString().c_str())) << value.asString();
  }
  EXPECT_EQ(55u, numbers.size());
  EXPECT_EQ(6011, QSXClZylInterface::mapZyl2QsxLanguage(ZylClLanguage("en-US")));
}

TEST(ZylMappings, CodePagesAndExpansionKinds) {
  EXPECT_EQ(850, QSXClZylInterface::mapZyl2QsxCCSID(ZylClCCSID(850)));
  EXPECT_EQ(ZylClCCSID(850, 0), mapQsx2ZylCCSID(QSXEnumCCSID(850)));
  EXPECT_EQ(0u, mapQsx2ZylCCSID(QSXEnumCCSID(850)).getExtra());
  // Indexed by kind: entry 2 is the thesaurus task, and the NONE entries at 0 and 6 check both
  // edges of the valid range 1 to 5. The loop bound must match the array's length.
  const QSXEnExpansionTask tasks[] = {QSX_EXPANSION_NONE,       QSX_EXPANSION_LEMMA,
                                      QSX_EXPANSION_THESAURUS,  QSX_EXPANSION_SYNONYM,
                                      QSX_EXPANSION_SOUNDEX,    QSX_EXPANSION_INFLECTION,
                                      QSX_EXPANSION_NONE};
  for (uint8_t kind = 0; kind <= 6; ++kind) {
    EXPECT_EQ(tasks[kind], mapZylExpansionKind2Task(kind)) << int(kind);
    EXPECT_EQ(kind == 2, isThesaurusExpansionKind(kind)) << int(kind);
  }
  // 255 is the largest uint8_t, far outside the range, and must still give NONE.
  EXPECT_EQ(QSX_EXPANSION_NONE, mapZylExpansionKind2Task(255));
}

TEST(ZylErrorMessages, TableCases) {
  EXPECT_EQ(1508u, mapZylErrorToMessage(3005));
  EXPECT_EQ(1502u, mapZylErrorToMessage(5002));
  EXPECT_EQ(1509u, mapZylErrorToMessage(9003));
  EXPECT_EQ(1510u, mapZylErrorToMessage(10002));
  EXPECT_EQ(1512u, mapZylErrorToMessage(10018));
  // 0 means that no message exists, both for an unknown code and for code 0.
  EXPECT_EQ(0u, mapZylErrorToMessage(11000));
  EXPECT_EQ(0u, mapZylErrorToMessage(0));
}

// The table and the framework know the same codes: no framework failure becomes message 0.
TEST(ZylErrorMessages, EveryFrameworkCodeHasAMessage) {
  std::set<uint32_t> tableCodes;
  for (const QSXZylErrorRow &row : ZylErrorMessageTable) {
    tableCodes.insert(row.zylCode);
    EXPECT_GE(row.message, 1502u);
    EXPECT_LE(row.message, 1512u);
  }
  // Counts distinct codes, so a row that repeats a code does not raise it.
  EXPECT_EQ(106u, tableCodes.size());
  std::set<uint32_t> frameworkCodes;
  for (size_t i = 0; i < zylErrorIdCount(); ++i) frameworkCodes.insert(zylErrorIdAt(i));
  // Set equality fails in both directions: for a framework code without a row and for a row whose
  // code the framework does not list.
  EXPECT_EQ(tableCodes, frameworkCodes);
}

// The exception of a framework failure: the message of the code's row, the code's name and the
// two texts as inserts, and the return code that the message text names.
TEST(ZylErrorMessages, FrameworkFailuresBecomeExceptions) {
  // The text must begin with head, while rest may stand anywhere in it; rc is the expected server
  // return code.
  struct Case {
    uint32_t code;
    const char *head, *rest;
    unsigned short rc;
  } cases[] = {
      {3005, "ZYL_INVALID_CONFIGURATION", "ZYL rc: ZYL_ERR_CONFIG_SECTION_NOT_FOUND - 'no section' /srv/kovzyl.tcf",
       G_INSTALLATION_PROBLEM},
      {5002, "ZYL_UNEXPECTED_EXCEPTION", "ZYL rc: ZYL_ERR_UNEXPECTED_EXCEPTION ZYL Exception: 'no section' /srv/kovzyl.tcf",
       G_SEVERE_LOGIC_ERROR},
      {10001, "ZYL_RESOURCE_NOT_FOUND", "rc: ZYL_PLUGIN_ERR_RESOURCE_NOT_FOUND - 'no section' /srv/kovzyl.tcf",
       G_DICTIONARY_NOT_FOUND},
      {9002, "ZYL_INVALID_INPUT_DATA", "ZYL rc: ZYL_ERR_DOC_INVALID_INPUT - 'no section' /srv/kovzyl.tcf",
       G_INVALID_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    try {
      // The macro has to throw, since reaching the next statement fails the test.
      QSX_THROW_ZYL("qsxlingserv", "QSXLingServices::updateInit(const QSXLocation&,QSXIndexType)",
                    c.code, "no section", "/srv/kovzyl.tcf");
      FAIL() << "no exception";
    } catch (const QSXException &e) {
      // The expected id comes from the mapping function itself, for example 1508 for code 3005;
      // TableCases pins such numbers literally.
      EXPECT_EQ(mapZylErrorToMessage(c.code), e.errorId());
      const std::string text = e.text();
      // Position 0 means the text starts with head; a missing head gives npos and fails too.
      EXPECT_EQ(0u, text.find(c.head)) << text;
      EXPECT_NE(std::string::npos, text.find(c.rest)) << text;
      EXPECT_EQ(c.rc, e.getServerRC());
      // Insert 1 is the code's symbolic name, such as ZYL_ERR_CONFIG_SECTION_NOT_FOUND for 3005.
      EXPECT_STREQ(zylGetErrorIdAsCString(c.code), e.insert(1));
    }
  }
}

TEST(ZylErrorMessages, CreationMessagesFormatTheirKey) {
  // These messages are thrown without a framework code: the exception is built directly from the
  // message id, with the application key as its insert.
  QSXException update(QSX_MSG_ZYL_UPDATE_COULD_NOT_CREATE, "UPDATE:LING");
  EXPECT_NE(std::string::npos, std::string(update.text()).find("App. key: 'UPDATE:LING'"));
  EXPECT_EQ(G_STORAGE_PROBLEM, update.getServerRC());
  QSXException query(QSX_MSG_ZYL_QUERY_COULD_NOT_CREATE, "QUERY");
  EXPECT_EQ(0u, std::string(query.text()).find("ZYL_QUERY_COULD_NOT_CREATE"));
  EXPECT_EQ(G_STORAGE_PROBLEM, query.getServerRC());
  // Null texts count as empty inserts.
  try {
    QSX_THROW_ZYL("qsxzylquery", "QSXClZylQuery::deInit()", 2103, nullptr, nullptr);
  } catch (const QSXException &e) {
    // The null text leaves nothing between the quotes, hence the expected '' after the code's
    // name.
    EXPECT_NE(std::string::npos, std::string(e.text()).find("ZYL rc: ZYL_ERR_TYPE_NOT_SUPPORTED - ''"))
        << e.text();
    EXPECT_EQ(G_FUNCTION_NOT_SUPPORTED, e.getServerRC());
  }
}

}  // namespace
