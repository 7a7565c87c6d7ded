// Accent and umlaut normalisation.
//
// Purpose: bring a word to the form under which the native index stores and finds it. The update
// bridge runs every word entry through these routines and the query bridge every query word, so
// the two sides agree.
//
// Design: two constant tables sorted by character, searched by binary search. The umlaut table
// gives two replacement letters, the accent table one; the replacements are lower case even for
// upper-case characters. Every routine works in place; the word routine is called for each word
// of a document and allocates nothing.
//
// Invariants:
// (1) Both tables are strictly ascending (checked at compile time), so every row can be found.
// (2) expandUmlauts never writes at or past text[capacity].
// (3) An all-upper-case text (an empty one included) is untouched when skipAllUpper is set.
#include "engine/ling/normalize.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/textanalysis/config.h"

namespace {

struct UmlautRow {
  char16_t c;
  char16_t first, second;
};

struct AccentRow {
  char16_t c;
  char16_t replacement;
};

constexpr UmlautRow UmlautTable[15] = {
    {0x008C, u'o', u'e'}, {0x009C, u'o', u'e'}, {0x00C4, u'a', u'e'}, {0x00C5, u'a', u'a'},
    {0x00C6, u'a', u'e'}, {0x00D6, u'o', u'e'}, {0x00D8, u'o', u'e'}, {0x00DC, u'u', u'e'},
    {0x00DF, u's', u's'}, {0x00E4, u'a', u'e'}, {0x00E5, u'a', u'a'}, {0x00E6, u'a', u'e'},
    {0x00F6, u'o', u'e'}, {0x00F8, u'o', u'e'}, {0x00FC, u'u', u'e'},
};

constexpr AccentRow AccentTable[68] = {
    {0x00C0, u'a'}, {0x00C1, u'a'}, {0x00C2, u'a'}, {0x00C3, u'a'}, {0x00C5, u'a'},
    {0x00C6, u'a'}, {0x00C7, u'c'}, {0x00C8, u'e'}, {0x00C9, u'e'}, {0x00CA, u'e'},
    {0x00CB, u'e'}, {0x00CC, u'i'}, {0x00CD, u'i'}, {0x00CE, u'i'}, {0x00CF, u'i'},
    {0x00D0, u'd'}, {0x00D1, u'n'}, {0x00D2, u'o'}, {0x00D3, u'o'}, {0x00D4, u'o'},
    {0x00D5, u'o'}, {0x00D8, u'o'}, {0x00D9, u'u'}, {0x00DA, u'u'}, {0x00DB, u'u'},
    {0x00DD, u'y'}, {0x00E0, u'a'}, {0x00E1, u'a'}, {0x00E2, u'a'}, {0x00E3, u'a'},
    {0x00E5, u'a'}, {0x00E6, u'a'}, {0x00E7, u'c'}, {0x00E8, u'e'}, {0x00E9, u'e'},
    {0x00EA, u'e'}, {0x00EB, u'e'}, {0x00EC, u'i'}, {0x00ED, u'i'}, {0x00EE, u'i'},
    {0x00EF, u'i'}, {0x00F0, u'd'}, {0x00F1, u'n'}, {0x00F2, u'o'}, {0x00F3, u'o'},
    {0x00F4, u'o'}, {0x00F5, u'o'}, {0x00F8, u'o'}, {0x00F9, u'u'}, {0x00FA, u'u'},
    {0x00FB, u'u'}, {0x00FD, u'y'}, {0x00FF, u'y'}, {0x0131, u'i'}, {0x0401, 0x0451},
    {0x0402, 0x0452}, {0x0403, 0x0453}, {0x0404, 0x0454}, {0x0405, 0x0455}, {0x0406, 0x0456},
    {0x0407, 0x0457}, {0x0408, 0x0458}, {0x0409, 0x0459}, {0x040A, 0x045A}, {0x040B, 0x045B},
    {0x040C, 0x045C}, {0x040E, 0x045E}, {0x040F, 0x045F},
};

template <class Row, size_t N>
constexpr bool ascending(const Row (&rows)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (!(rows[i - 1].c < rows[i].c)) return false;
  return true;
}
static_assert(ascending(UmlautTable), "invariant (1): the umlaut table is sorted");
static_assert(ascending(AccentTable), "invariant (1): the accent table is sorted");

template <class Row, size_t N>
const Row *find(const Row (&rows)[N], char16_t c) {
  const Row *end = rows + N;
  const Row *r = std::lower_bound(rows, end, c, [](const Row &row, char16_t v) { return row.c < v; });
  return r != end && r->c == c ? r : nullptr;
}

// Invariant (3).
bool skipped(const ZylClUniChar *text, unsigned int length, int skipAllUpper) {
  if (!skipAllUpper) return false;
  for (unsigned int i = 0; i < length; ++i)
    if (!ZylClUniChar::isUpperCase(text[i])) return false;
  return true;
}

}  // namespace

ZylClUniChar qsxLowerCaseChar(ZylClUniChar c) {
  const char16_t v = c.getValue();
  if ((v >= 0x0041 && v <= 0x005A) || (v >= 0x00C0 && v <= 0x00DD) || (v >= 0x0391 && v <= 0x03AB) ||
      (v >= 0x0410 && v <= 0x042F))
    return ZylClUniChar(static_cast<char16_t>(v + 0x20));
  return ZylClUniChar::toLowerCase(c);
}

bool qsxIsUmlautLanguage(const ZylClLanguage &language) {
  const uint8_t b = language.getLanguage();
  return b == 29 || b == 41 || b == 85 || b == 115;
}

unsigned int expandUmlauts(ZylClUniChar *text, unsigned int &length, unsigned int capacity) {
  unsigned int room = capacity > length ? capacity - length : 0;
  unsigned int missing = 0;
  for (unsigned int i = 0; i < length; ++i) {
    const UmlautRow *row = find(UmlautTable, text[i].getValue());
    if (!row) continue;
    if (room == 0) {
      ++missing;
      continue;
    }
    // Invariant (2): length < capacity here, so text[length] is inside the buffer.
    std::copy_backward(text + i + 1, text + length, text + length + 1);
    text[i] = ZylClUniChar(row->first);
    text[i + 1] = ZylClUniChar(row->second);
    --room;
    ++length;
    ++i;  // continue behind the second replacement
  }
  return missing == 0 ? 0 : length + missing;
}

void normalizeAccents(ZylClUniChar *text, unsigned int length, int toLower, int skipAllUpper) {
  if (skipped(text, length, skipAllUpper)) return;
  for (unsigned int i = 0; i < length; ++i) {
    const char16_t v = text[i].getValue();
    if (v < 0x0041) continue;
    if (v > 0x042F) {
      if (v == 0x0490) text[i] = ZylClUniChar(0x0491);
      continue;
    }
    if (const AccentRow *row = find(AccentTable, v))
      text[i] = ZylClUniChar(row->replacement);
    else if (toLower)
      text[i] = qsxLowerCaseChar(text[i]);
  }
}

void lowerCaseText(ZylClUniChar *text, unsigned int length, int skipAllUpper) {
  if (skipped(text, length, skipAllUpper)) return;
  for (unsigned int i = 0; i < length; ++i) text[i] = qsxLowerCaseChar(text[i]);
}

unsigned int qsxNormalizeAccentsUmlauts(const ZylClLanguage &language, ZylClUniChar *text,
                                        unsigned int &length, unsigned int capacity, int toLower,
                                        int skipAllUpper) {
  if (skipped(text, length, skipAllUpper)) return 0;
  unsigned int result = 0;
  if (qsxIsUmlautLanguage(language)) result = expandUmlauts(text, length, capacity);
  normalizeAccents(text, length, toLower, skipAllUpper);
  return result;
}

void normalizeAccentsUmlautsInString(const ZylClLanguage &language, ZylClUString &text,
                                     int toLower, int skipAllUpper) {
  if (qsxIsUmlautLanguage(language)) {
    unsigned int length = static_cast<unsigned int>(text.length());
    const unsigned int needed = expandUmlauts(text.data(), length, length);
    if (needed > length) {
      text.resize(needed);  // the new characters are 0
      expandUmlauts(text.data(), length, needed);
      text.resize(length);
    }
  }
  normalizeAccents(text.data(), static_cast<unsigned int>(text.length()), toLower, skipAllUpper);
}

void qsxReadNormalizeOptions(ZylClConfigCtrl &ctrl, QSXZylNormalizeOptions &options) {
  ZylClConfigAppl application(ctrl);
  if (application.init() != 0) return;
  (void)application.extractValueAsBool("Normalize", options.normalize);
  (void)application.extractValueAsBool("NormalizeUmlauts", options.normalizeUmlauts);
  (void)application.extractValueAsBool("ConvertToLowerCase", options.convertToLowerCase);
  (void)application.extractValueAsBool("ConvertAllUpperCaseToLowerCase",
                                       options.convertAllUpperCaseToLowerCase);
}

void qsxNormalizeQueryWord(const QSXZylNormalizeOptions &options, const ZylClLanguage &language,
                           ZylClUString &text) {
  const int toLower = options.convertToLowerCase ? 1 : 0;
  const int skipAllUpper = options.convertAllUpperCaseToLowerCase ? 0 : 1;
  if (options.normalize) {
    if (options.normalizeUmlauts)
      normalizeAccentsUmlautsInString(language, text, toLower, skipAllUpper);
    else
      normalizeAccents(text.data(), static_cast<unsigned int>(text.length()), toLower,
                       skipAllUpper);
  } else if (options.convertToLowerCase) {
    lowerCaseText(text.data(), static_cast<unsigned int>(text.length()), skipAllUpper);
  }
}
