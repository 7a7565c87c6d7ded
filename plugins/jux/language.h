// The linguistic plug-in's language tables: which dictionaries exist for which language number
// (JuxLanguageEntry, 25 rows) and how language numbers map to framework languages
// (JuxLanguageMap, 27 rows). Both are constant tables built at compile time.
#pragma once
#include <cstddef>
#include <cstdint>

// One row of the language table. The flags are the characters the table is written with ('a',
// 's', 'w'), 0 for "not available".
struct JuxLanguageEntry {
  uint16_t languageNumber;
  const char *baseName;          // main dictionary; also names the abbreviation and stop-word files
  const char *secondaryBaseName; // second system dictionary loaded with the main one, or null
  char lemmaFlag;                // 'a' when lemma lookup is available
  char abbreviationFlag;         // 'a' when an abbreviation dictionary exists
  char synonymFlag;              // 's' when synonym lookup is available
  char stopWordFlag;             // 'w' when a stop-word dictionary exists
  uint32_t pcCodePage;           // code page of the abbreviation and stop-word dictionaries
  uint32_t hostCodePage;         // the language's EBCDIC code page (kept, not read)

  const char *getBaseName() const { return baseName; }
  const char *getSecondaryBaseName() const { return secondaryBaseName; }
  uint32_t getPcCodePage() const { return pcCodePage; }
  uint32_t getHostCodePage() const { return hostCodePage; }
  bool hasLemmas() const { return lemmaFlag == 'a'; }
  bool hasAbbreviations() const { return abbreviationFlag == 'a'; }
  bool hasSynonyms() const { return synonymFlag == 's'; }
  bool hasStopWords() const { return stopWordFlag == 'w'; }
  bool hasSecondary() const { return secondaryBaseName != nullptr; }
};

// The language table, searched in this order.
inline constexpr JuxLanguageEntry kJuxLanguageTable[] = {
    {2511, "arabic", nullptr, 'a', 0, 0, 'w', 864, 420},
    {14122, "norbok", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {14134, "nornyn", nullptr, 'a', 0, 0, 'w', 850, 500},
    {14138, "norbok", "nornyn", 'a', 'a', 's', 'w', 850, 500},
    {16072, "brasil", nullptr, 'a', 0, 's', 'w', 850, 500},
    {7013, "canadien", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {3820, "catala", nullptr, 'a', 0, 's', 'w', 850, 500},
    {4030, "cht", nullptr, 'a', 0, 0, 'w', 950, 500},
    {4714, "dansk", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {14034, "nederlnd", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {6754, "suomi", nullptr, 'a', 0, 0, 'w', 850, 500},
    {4841, "deutsch", "deutsch2", 'a', 'a', 's', 'w', 850, 500},
    {8422, "hebrew", nullptr, 'a', 'a', 0, 'w', 862, 424},
    {9752, "islensk", nullptr, 'a', 0, 's', 'w', 850, 500},
    {9771, "italiano", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {7011, "francais", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {16077, "portugal", nullptr, 'a', 0, 's', 'w', 850, 500},
    {6156, "espana", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {18835, "svensk", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {4839, "dschweiz", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {5997, "uk", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {6011, "us", nullptr, 'a', 'a', 's', 'w', 850, 500},
    {17919, "russian", nullptr, 'a', 'a', 's', 'w', 866, 1025},
    {4029, "chs", nullptr, 'a', 0, 0, 'w', 1381, 500},
    {19311, "thai", nullptr, 'a', 'a', 0, 0, 874, 838},
};
static_assert(sizeof kJuxLanguageTable / sizeof kJuxLanguageTable[0] == 25, "25 languages");

// One row of the language map: a language number and the framework's language and sublanguage
// bytes for it (1 stands for "any").
struct JuxLanguageMapRow {
  uint16_t languageNumber;
  uint8_t language;
  uint8_t subLanguage;
};

// The language map, searched in this order (see JuxWrapper::languageNumberOf).
struct JuxLanguageMap {
  static constexpr JuxLanguageMapRow rows[] = {
      {6011, 31, 231},  {5997, 31, 230},  {6011, 31, 1},    {4841, 41, 1},   {4839, 41, 212},
      {7011, 37, 1},    {16077, 91, 1},   {6156, 112, 1},   {17919, 96, 1},  {9771, 58, 1},
      {14122, 85, 3},   {14134, 85, 2},   {14138, 85, 1},   {16072, 91, 36}, {7013, 37, 46},
      {4714, 29, 1},    {14034, 30, 1},   {6754, 36, 1},    {8422, 47, 1},   {8422, 48, 1},
      {9752, 51, 1},    {4030, 25, 5},    {4029, 25, 4},    {18835, 115, 1}, {3820, 24, 1},
      {2511, 8, 1},     {19311, 121, 217},
  };
  static constexpr size_t rowCount = sizeof rows / sizeof rows[0];
};
static_assert(JuxLanguageMap::rowCount == 27, "27 map rows");

// The file name extensions of the dictionaries.
inline const char *juxDictionaryExtension() { return ".dic"; }
inline const char *juxAbbreviationExtension() { return ".abr"; }
inline const char *juxStopWordExtension() { return ".stw"; }
