// The languages of the dictionary library: one row per language number that the linguistic
// plug-in loads, with the file base names and the stemmer of the default dictionary set.
#pragma once
#include <cstddef>
#include <cstdint>

struct LxLanguageRow {
  uint16_t number;          // language number
  const char *base;         // base name of the main dictionary and of the abbreviation file
  const char *secondary;    // base name of the secondary dictionary, or null
  bool abbreviations;       // an abbreviation file belongs to the language
  const char *stemmer;      // the stemmer library's name of the language, or null
};

// The rows, in table order, and their count.
const LxLanguageRow *lxLanguageRows();
size_t lxLanguageRowCount();
// The row of a language number, or null when the library does not know the language.
const LxLanguageRow *lxFindLanguage(uint16_t number);
