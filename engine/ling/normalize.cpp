// Accent and umlaut normalisation.
//
// Purpose: bring a word to the form under which the native index stores and finds it. The update
// bridge runs every word entry through these routines and the query bridge every query word, so
// the two sides agree.
//
// Design: the accent and umlaut table of the Latin letters (platform/textanalysis/latinfold.h),
// made from the Unicode decompositions: an accented letter of Latin-1 and of Latin Extended-A
// and -B (acute, grave, caron, ogonek, double acute, stroke, hook, comma below...) becomes its
// lower-case base letter, so that "Hrončok", "Łukasz" and "Ștefănescu" are found as "hroncok",
// "lukasz" and "stefanescu" as "Øresund" is as "oresund". An umlaut language writes ä, ö, ü, å,
// æ, ø and ß out, also under a further mark (ǖ, ǟ, ȫ, ǻ, ǽ, ǣ, ǿ); elsewhere ä, ö and ü keep
// their umlaut and lose a further mark only. Ligatures (Ĳ, Œ), digraphs (Ǆ) and letters of their
// own (ŋ, ĸ, ſ, ə) have no accent to lose. Every routine works in place; the word routine is
// called for each word of a document and allocates nothing.
//
// Invariants:
// (1) The table is made once, before its first use, and read only.
// (2) expandUmlauts never writes at or past text[capacity].
// (3) An all-upper-case text (an empty one included) is untouched when skipAllUpper is set.
#include "engine/ling/normalize.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/latinfold.h"

namespace {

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
  const ZylClLatinFold &fold = zylLatinFold();
  unsigned int room = capacity > length ? capacity - length : 0;
  unsigned int missing = 0;
  for (unsigned int i = 0; i < length; ++i) {
    const ZylClLatinFold::Row *row = fold.find(text[i].getValue());
    if (!row || !row->umlaut[0]) continue;
    if (room == 0) {
      ++missing;
      continue;
    }
    // Invariant (2): length < capacity here, so text[length] is inside the buffer.
    std::copy_backward(text + i + 1, text + length, text + length + 1);
    text[i] = ZylClUniChar(row->umlaut[0]);
    text[i + 1] = ZylClUniChar(row->umlaut[1]);
    --room;
    ++length;
    ++i;  // continue behind the second replacement
  }
  return missing == 0 ? 0 : length + missing;
}

void normalizeAccents(ZylClUniChar *text, unsigned int length, int toLower, int skipAllUpper) {
  if (skipped(text, length, skipAllUpper)) return;
  const ZylClLatinFold &fold = zylLatinFold();
  for (unsigned int i = 0; i < length; ++i) {
    const char16_t v = text[i].getValue();
    if (v < 0x0041) continue;
    if (v > 0x042F) {
      if (v == 0x0490) text[i] = ZylClUniChar(0x0491);
      continue;
    }
    const ZylClLatinFold::Row *row = fold.find(v);
    if (row && row->accent)
      text[i] = ZylClUniChar(row->accent);
    else if (v >= 0x0401 && v <= 0x040F && v != 0x040D)  // Ё, Ђ ... Џ: as the index keeps them
      text[i] = ZylClUniChar(static_cast<char16_t>(v + 0x50));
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
