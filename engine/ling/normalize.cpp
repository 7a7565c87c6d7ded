// Accent and umlaut normalisation.
//
// Purpose: bring a word to the form under which the native index stores and finds it. The update
// bridge runs every word entry through these routines and the query bridge every query word, so
// the two sides agree.
//
// Design: two constant tables sorted by character, searched by binary search. The umlaut table
// gives two replacement letters, the accent table one; the replacements are lower case even for
// upper-case characters. The accent table holds the accented letters of Latin-1 and of Latin
// Extended-A and -B (acute, grave, caron, ogonek, double acute, stroke, hook, comma below...),
// each mapped to its base letter, so that "Hrončok", "Łukasz" and "Ștefănescu" are found as
// "hroncok", "lukasz" and "stefanescu" as "Øresund" is as "oresund". A letter that carries a
// diaeresis and a further mark (ǖ, ǟ, ȫ) is in both tables, as Latin-1's ü, ä, ö are in the
// umlaut table: written out in an umlaut language, else it loses the further mark only and keeps
// its umlaut. Ligatures (Ĳ, Œ), digraphs (Ǆ) and letters of their own (ŋ, ĸ, ſ, ə) have no
// accent to lose and are in neither. Every routine works in place; the word routine is called
// for each word of a document and allocates nothing.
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

constexpr UmlautRow UmlautTable[27] = {
    {0x008C, u'o', u'e'}, {0x009C, u'o', u'e'}, {0x00C4, u'a', u'e'}, {0x00C5, u'a', u'a'},
    {0x00C6, u'a', u'e'}, {0x00D6, u'o', u'e'}, {0x00D8, u'o', u'e'}, {0x00DC, u'u', u'e'},
    {0x00DF, u's', u's'}, {0x00E4, u'a', u'e'}, {0x00E5, u'a', u'a'}, {0x00E6, u'a', u'e'},
    {0x00F6, u'o', u'e'}, {0x00F8, u'o', u'e'}, {0x00FC, u'u', u'e'}, {0x01D5, u'u', u'e'},
    {0x01D6, u'u', u'e'}, {0x01D7, u'u', u'e'}, {0x01D8, u'u', u'e'}, {0x01D9, u'u', u'e'},
    {0x01DA, u'u', u'e'}, {0x01DB, u'u', u'e'}, {0x01DC, u'u', u'e'}, {0x01DE, u'a', u'e'},
    {0x01DF, u'a', u'e'}, {0x022A, u'o', u'e'}, {0x022B, u'o', u'e'},
};

constexpr AccentRow AccentTable[335] = {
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
    {0x00FB, u'u'}, {0x00FD, u'y'}, {0x00FF, u'y'}, {0x0100, u'a'}, {0x0101, u'a'},
    {0x0102, u'a'}, {0x0103, u'a'}, {0x0104, u'a'}, {0x0105, u'a'}, {0x0106, u'c'},
    {0x0107, u'c'}, {0x0108, u'c'}, {0x0109, u'c'}, {0x010A, u'c'}, {0x010B, u'c'},
    {0x010C, u'c'}, {0x010D, u'c'}, {0x010E, u'd'}, {0x010F, u'd'}, {0x0110, u'd'},
    {0x0111, u'd'}, {0x0112, u'e'}, {0x0113, u'e'}, {0x0114, u'e'}, {0x0115, u'e'},
    {0x0116, u'e'}, {0x0117, u'e'}, {0x0118, u'e'}, {0x0119, u'e'}, {0x011A, u'e'},
    {0x011B, u'e'}, {0x011C, u'g'}, {0x011D, u'g'}, {0x011E, u'g'}, {0x011F, u'g'},
    {0x0120, u'g'}, {0x0121, u'g'}, {0x0122, u'g'}, {0x0123, u'g'}, {0x0124, u'h'},
    {0x0125, u'h'}, {0x0126, u'h'}, {0x0127, u'h'}, {0x0128, u'i'}, {0x0129, u'i'},
    {0x012A, u'i'}, {0x012B, u'i'}, {0x012C, u'i'}, {0x012D, u'i'}, {0x012E, u'i'},
    {0x012F, u'i'}, {0x0130, u'i'}, {0x0131, u'i'}, {0x0134, u'j'}, {0x0135, u'j'},
    {0x0136, u'k'}, {0x0137, u'k'}, {0x0139, u'l'}, {0x013A, u'l'}, {0x013B, u'l'},
    {0x013C, u'l'}, {0x013D, u'l'}, {0x013E, u'l'}, {0x013F, u'l'}, {0x0140, u'l'},
    {0x0141, u'l'}, {0x0142, u'l'}, {0x0143, u'n'}, {0x0144, u'n'}, {0x0145, u'n'},
    {0x0146, u'n'}, {0x0147, u'n'}, {0x0148, u'n'}, {0x014C, u'o'}, {0x014D, u'o'},
    {0x014E, u'o'}, {0x014F, u'o'}, {0x0150, u'o'}, {0x0151, u'o'}, {0x0154, u'r'},
    {0x0155, u'r'}, {0x0156, u'r'}, {0x0157, u'r'}, {0x0158, u'r'}, {0x0159, u'r'},
    {0x015A, u's'}, {0x015B, u's'}, {0x015C, u's'}, {0x015D, u's'}, {0x015E, u's'},
    {0x015F, u's'}, {0x0160, u's'}, {0x0161, u's'}, {0x0162, u't'}, {0x0163, u't'},
    {0x0164, u't'}, {0x0165, u't'}, {0x0166, u't'}, {0x0167, u't'}, {0x0168, u'u'},
    {0x0169, u'u'}, {0x016A, u'u'}, {0x016B, u'u'}, {0x016C, u'u'}, {0x016D, u'u'},
    {0x016E, u'u'}, {0x016F, u'u'}, {0x0170, u'u'}, {0x0171, u'u'}, {0x0172, u'u'},
    {0x0173, u'u'}, {0x0174, u'w'}, {0x0175, u'w'}, {0x0176, u'y'}, {0x0177, u'y'},
    {0x0178, u'y'}, {0x0179, u'z'}, {0x017A, u'z'}, {0x017B, u'z'}, {0x017C, u'z'},
    {0x017D, u'z'}, {0x017E, u'z'}, {0x0180, u'b'}, {0x0181, u'b'}, {0x0182, u'b'},
    {0x0183, u'b'}, {0x0187, u'c'}, {0x0188, u'c'}, {0x0189, u'd'}, {0x018A, u'd'},
    {0x018B, u'd'}, {0x018C, u'd'}, {0x0191, u'f'}, {0x0192, u'f'}, {0x0193, u'g'},
    {0x0197, u'i'}, {0x0198, u'k'}, {0x0199, u'k'}, {0x019A, u'l'}, {0x019D, u'n'},
    {0x019E, u'n'}, {0x019F, u'o'}, {0x01A0, u'o'}, {0x01A1, u'o'}, {0x01A4, u'p'},
    {0x01A5, u'p'}, {0x01AB, u't'}, {0x01AC, u't'}, {0x01AD, u't'}, {0x01AE, u't'},
    {0x01AF, u'u'}, {0x01B0, u'u'}, {0x01B2, u'v'}, {0x01B3, u'y'}, {0x01B4, u'y'},
    {0x01B5, u'z'}, {0x01B6, u'z'}, {0x01CD, u'a'}, {0x01CE, u'a'}, {0x01CF, u'i'},
    {0x01D0, u'i'}, {0x01D1, u'o'}, {0x01D2, u'o'}, {0x01D3, u'u'}, {0x01D4, u'u'},
    {0x01D5, 0x00FC}, {0x01D6, 0x00FC}, {0x01D7, 0x00FC}, {0x01D8, 0x00FC}, {0x01D9, 0x00FC},
    {0x01DA, 0x00FC}, {0x01DB, 0x00FC}, {0x01DC, 0x00FC}, {0x01DE, 0x00E4}, {0x01DF, 0x00E4},
    {0x01E0, u'a'}, {0x01E1, u'a'}, {0x01E2, u'a'}, {0x01E3, u'a'}, {0x01E4, u'g'},
    {0x01E5, u'g'}, {0x01E6, u'g'}, {0x01E7, u'g'}, {0x01E8, u'k'}, {0x01E9, u'k'},
    {0x01EA, u'o'}, {0x01EB, u'o'}, {0x01EC, u'o'}, {0x01ED, u'o'}, {0x01F0, u'j'},
    {0x01F4, u'g'}, {0x01F5, u'g'}, {0x01F8, u'n'}, {0x01F9, u'n'}, {0x01FA, u'a'},
    {0x01FB, u'a'}, {0x01FC, u'a'}, {0x01FD, u'a'}, {0x01FE, u'o'}, {0x01FF, u'o'},
    {0x0200, u'a'}, {0x0201, u'a'}, {0x0202, u'a'}, {0x0203, u'a'}, {0x0204, u'e'},
    {0x0205, u'e'}, {0x0206, u'e'}, {0x0207, u'e'}, {0x0208, u'i'}, {0x0209, u'i'},
    {0x020A, u'i'}, {0x020B, u'i'}, {0x020C, u'o'}, {0x020D, u'o'}, {0x020E, u'o'},
    {0x020F, u'o'}, {0x0210, u'r'}, {0x0211, u'r'}, {0x0212, u'r'}, {0x0213, u'r'},
    {0x0214, u'u'}, {0x0215, u'u'}, {0x0216, u'u'}, {0x0217, u'u'}, {0x0218, u's'},
    {0x0219, u's'}, {0x021A, u't'}, {0x021B, u't'}, {0x021E, u'h'}, {0x021F, u'h'},
    {0x0220, u'n'}, {0x0221, u'd'}, {0x0224, u'z'}, {0x0225, u'z'}, {0x0226, u'a'},
    {0x0227, u'a'}, {0x0228, u'e'}, {0x0229, u'e'}, {0x022A, 0x00F6}, {0x022B, 0x00F6},
    {0x022C, u'o'}, {0x022D, u'o'}, {0x022E, u'o'}, {0x022F, u'o'}, {0x0230, u'o'},
    {0x0231, u'o'}, {0x0232, u'y'}, {0x0233, u'y'}, {0x0234, u'l'}, {0x0235, u'n'},
    {0x0236, u't'}, {0x0237, u'j'}, {0x023A, u'a'}, {0x023B, u'c'}, {0x023C, u'c'},
    {0x023D, u'l'}, {0x023E, u't'}, {0x023F, u's'}, {0x0240, u'z'}, {0x0243, u'b'},
    {0x0244, u'u'}, {0x0246, u'e'}, {0x0247, u'e'}, {0x0248, u'j'}, {0x0249, u'j'},
    {0x024A, u'q'}, {0x024B, u'q'}, {0x024C, u'r'}, {0x024D, u'r'}, {0x024E, u'y'},
    {0x024F, u'y'}, {0x0401, 0x0451}, {0x0402, 0x0452}, {0x0403, 0x0453}, {0x0404, 0x0454},
    {0x0405, 0x0455}, {0x0406, 0x0456}, {0x0407, 0x0457}, {0x0408, 0x0458}, {0x0409, 0x0459},
    {0x040A, 0x045A}, {0x040B, 0x045B}, {0x040C, 0x045C}, {0x040E, 0x045E}, {0x040F, 0x045F},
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

bool qsxMaskKeepsCapitals(const QSXZylNormalizeOptions &options, const ZylClUString &text) {
  if (options.convertAllUpperCaseToLowerCase) return false;
  if (!options.normalize && !options.convertToLowerCase) return false;
  bool mask = false, letter = false;
  for (size_t i = 0; i < text.length(); ++i) {
    const char16_t v = text[i].getValue();
    if (v == 0x0001 || v == 0x0002) {
      mask = true;
    } else if (ZylClUniChar::isUpperCase(text[i])) {
      letter = true;
    } else {
      return false;
    }
  }
  return mask && letter;
}
