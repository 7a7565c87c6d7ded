// The language lookups of JuxWrapper over the constant language table and language map.
#include "plugins/jux/wrapper.h"

// Linear search of the constant table, so the returned pointer stays valid for the whole run and
// is never freed. An unknown number and a row without a main dictionary both give null.
const JuxLanguageEntry *JuxWrapper::findLanguage(uint16_t languageNumber) {
  for (const JuxLanguageEntry &e : kJuxLanguageTable)
    if (e.languageNumber == languageNumber) return e.baseName ? &e : nullptr;
  return nullptr;
}

uint16_t JuxWrapper::languageNumberOf(const ZylClLanguage &language, bool &found) {
  const uint8_t l = language.getLanguage();
  const uint8_t s = language.getSubLanguage();
  found = true;
  // Exact rows come first because the second pass takes wildcards in table order: (37, 46) would
  // otherwise stop at row (37, 1) and give 7011 instead of 7013. A pair such as (31, 99) has no
  // exact row and falls to (31, 1), number 6011.
  for (const JuxLanguageMapRow &row : JuxLanguageMap::rows)
    if (row.language == l && row.subLanguage == s) return row.languageNumber;
  auto same = [](uint8_t a, uint8_t b) { return a == b || a == ZylClLanguage::ANY || b == ZylClLanguage::ANY; };
  for (const JuxLanguageMapRow &row : JuxLanguageMap::rows)
    if (same(row.language, l) && same(row.subLanguage, s)) return row.languageNumber;
  found = false;
  return 0;
}

ZylClLanguage JuxWrapper::languageOfRow(size_t row) {
  if (row >= JuxLanguageMap::rowCount) return ZylClLanguage();
  return ZylClLanguage(JuxLanguageMap::rows[row].language, JuxLanguageMap::rows[row].subLanguage);
}

uint16_t JuxWrapper::languageNumberOfRow(size_t row) {
  return row < JuxLanguageMap::rowCount ? JuxLanguageMap::rows[row].languageNumber : 0;
}

ZylClLanguage JuxWrapper::zylLanguageOf(uint16_t languageNumber) {
  // The first row wins for a number listed more than once: 6011 gives (31, 231), not (31, 1).
  for (size_t row = 0; row < JuxLanguageMap::rowCount; ++row)
    if (JuxLanguageMap::rows[row].languageNumber == languageNumber) return languageOfRow(row);
  return ZylClLanguage();
}

uint16_t JuxWrapper::pcCodePageOf(uint16_t languageNumber) {
  switch (languageNumber) {
  case 2511: return 864;
  case 8422: return 862;
  case 17919: return 866;
  default: return 850;
  }
}
