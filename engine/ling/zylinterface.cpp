// Language, code-page and expansion-kind mappings between the engine and the text-analysis
// framework.
//
// The language map is one constexpr table in a fixed order; the engine-to-framework direction
// takes the first row with the number, the framework-to-engine direction two passes over the
// rows: exact bytes first, then bytes matching with the wildcard 1, so an exact row always wins
// over an earlier wildcard match.
#include "engine/ling/zylinterface.h"

// Declared extern in the header, so this constexpr definition has external linkage.
constexpr QSXZylLanguageRow QSXZylLanguageMap[55] = {
    {6011, 31, 231},  {5997, 31, 230},  {6009, 31, 202},  {5991, 31, 19},   {5992, 31, 27},
    {7011, 37, 81},   {7012, 37, 27},   {7013, 37, 46},   {7029, 37, 212},  {4841, 41, 89},
    {4839, 41, 212},  {9771, 58, 114},  {9789, 58, 212},  {16072, 91, 36},  {6156, 112, 204},
    {4029, 25, 4},    {4030, 25, 5},    {10564, 59, 116}, {11438, 67, 122}, {2511, 8, 6},
    {4365, 28, 64},   {14034, 30, 158}, {14032, 30, 27},  {4714, 29, 65},   {6754, 36, 80},
    {5942, 42, 92},   {8422, 47, 113},  {8914, 50, 106},  {14138, 85, 168}, {15840, 90, 178},
    {16077, 91, 179}, {17919, 96, 184}, {18835, 115, 210}, {19621, 126, 223}, {18689, 6, 8},
    {3032, 22, 26},   {3098, 20, 40},   {3820, 24, 204},  {8832, 27, 61},   {6194, 33, 75},
    {12554, 71, 126}, {12494, 73, 132}, {13104, 74, 135}, {17733, 95, 183}, {18712, 101, 211},
    {18722, 102, 211}, {18525, 109, 198}, {18545, 110, 199}, {19311, 121, 217}, {20318, 130, 228},
    {21164, 133, 237}, {8554, 49, 108}, {9752, 51, 107},  {14122, 85, 3},   {14134, 85, 2},
};

namespace {
constexpr size_t kRows = sizeof QSXZylLanguageMap / sizeof QSXZylLanguageMap[0];

constexpr bool numbersDistinct() {
  for (size_t i = 0; i < kRows; ++i)
    for (size_t j = i + 1; j < kRows; ++j)
      if (QSXZylLanguageMap[i].language == QSXZylLanguageMap[j].language) return false;
  return true;
}
static_assert(numbersDistinct(), "each language number has one row");
static_assert(QSXZylLanguageMap[0].language == 6011 && QSXZylLanguageMap[54].language == 14134,
              "the rows keep their order");

ZylClLanguage valueOf(const QSXZylLanguageRow &row) {
  return ZylClLanguage(row.languageByte, row.subLanguageByte);
}
}  // namespace

QSXEnumLanguage QSXClZylInterface::mapZyl2QsxLanguage(const ZylClLanguage &language) {
  for (const QSXZylLanguageRow &row : QSXZylLanguageMap)
    if (valueOf(row) == language) return QSXEnumLanguage(row.language);
  for (const QSXZylLanguageRow &row : QSXZylLanguageMap) {
    ZylClLanguage v = valueOf(row);
    if (!v.isEmpty() && v.matches(language)) return QSXEnumLanguage(row.language);
  }
  return QSX_LANGUAGE_NONE;
}

QSXEnumCCSID QSXClZylInterface::mapZyl2QsxCCSID(const ZylClCCSID &ccsid) {
  return QSXEnumCCSID(ccsid.getCCSID());
}

ZylClLanguage mapQsx2ZylLanguage(QSXEnumLanguage language) {
  if (language == QSX_LANGUAGE_NONE) return ZylClLanguage();
  for (const QSXZylLanguageRow &row : QSXZylLanguageMap)
    if (row.language == language) return valueOf(row);
  return ZylClLanguage();
}

ZylClCCSID mapQsx2ZylCCSID(QSXEnumCCSID ccsid) { return ZylClCCSID(ccsid, 0); }

QSXEnExpansionTask mapZylExpansionKind2Task(uint8_t kind) {
  switch (kind) {
    case 1: return QSX_EXPANSION_LEMMA;
    case 2: return QSX_EXPANSION_THESAURUS;
    case 3: return QSX_EXPANSION_SYNONYM;
    case 4: return QSX_EXPANSION_SOUNDEX;
    case 5: return QSX_EXPANSION_INFLECTION;
    default: return QSX_EXPANSION_NONE;
  }
}

bool isThesaurusExpansionKind(uint8_t kind) { return kind == 2; }
