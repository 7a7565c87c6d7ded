// Accent and umlaut normalisation of UCS-2 words: qsxNormalizeAccentsUmlauts (exported) and the
// routines it is built from, shared by the update bridge and the query bridge so that both sides
// of a search bring a word to one form.
#pragma once
#include <cstdint>

#include "platform/textanalysis/values.h"

class ZylClConfigCtrl;

// Every routine works in place on host-order UCS-2 units; lengths and capacities count
// characters. With skipAllUpper nonzero, a text whose every character is upper case by
// ZylClUniChar::isUpperCase (an empty text counts as all upper case) is left unchanged.
// Stateless; any thread. None allocates except normalizeAccentsUmlautsInString when its string
// must grow.

// The lower-case rule of one character: U+0041-U+005A, U+00C0-U+00DD, U+0391-U+03AB and
// U+0410-U+042F gain 0x20 (so U+00D7 becomes U+00F7, which is intended: the index stores it so);
// any other character goes through ZylClUniChar::toLowerCase.
ZylClUniChar qsxLowerCaseChar(ZylClUniChar c);

// True when the language byte is one of the umlaut languages 29, 41, 85, 115 (Danish, German,
// Norwegian, Swedish).
bool qsxIsUmlautLanguage(const ZylClLanguage &language);

// The word routine of the word entries. `text` has room for `capacity` characters and holds
// `length`. Returns 0 at once when the all-upper-case skip applies; otherwise, for an umlaut
// language, expands the umlauts (expandUmlauts), then removes the accents and lower-cases when
// toLower is nonzero (normalizeAccents). Returns 0 when every umlaut fitted, else the length the
// text would need; `length` is the new length either way.
unsigned int qsxNormalizeAccentsUmlauts(const ZylClLanguage &language, ZylClUniChar *text,
                                        unsigned int &length, unsigned int capacity, int toLower,
                                        int skipAllUpper);

// The same on a growable framework string (the query side): umlauts of an umlaut language are
// expanded first, growing the string as needed (also for an all-upper-case word), then
// normalizeAccents runs over the whole string with its own all-upper-case test.
void normalizeAccentsUmlautsInString(const ZylClLanguage &language, ZylClUString &text,
                                     int toLower, int skipAllUpper);

// Writes every character of the umlaut table as its two lower-case letters ("Ä" → "ae") while
// `capacity` has room; an umlaut that no longer fits stays as it is. `length` grows by one per
// expanded umlaut. Returns 0 when all fitted, else length + the number left unexpanded (the
// length the text would need).
unsigned int expandUmlauts(ZylClUniChar *text, unsigned int &length, unsigned int capacity);

// Below U+0041 nothing changes; above U+042F only U+0490 (to U+0491); in between a character of
// the accent table (zylLatinFold) becomes its lower-case base letter, U+0401-U+040F (but U+040D)
// their small letters, and any other one follows the lower-case rule when toLower is nonzero.
void normalizeAccents(ZylClUniChar *text, unsigned int length, int toLower, int skipAllUpper);

// The lower-case rule on every character.
void lowerCaseText(ZylClUniChar *text, unsigned int length, int skipAllUpper);

// The four normalisation switches of an application section, with their defaults.
struct QSXZylNormalizeOptions {
  bool normalize = false;                       // Normalize: remove accents
  bool normalizeUmlauts = true;                 // NormalizeUmlauts: with Normalize, expand umlauts
  bool convertToLowerCase = false;              // ConvertToLowerCase
  bool convertAllUpperCaseToLowerCase = false;  // ConvertAllUpperCaseToLowerCase
};

// Reads the four keys from the control's application section; a missing or unreadable key (or a
// missing section) keeps the option's value.
void qsxReadNormalizeOptions(ZylClConfigCtrl &ctrl, QSXZylNormalizeOptions &options);

// The query side's word normaliser: with Normalize, the accent and umlaut normalisation (with
// NormalizeUmlauts) or the accent-only one; without it, the lower-case conversion when
// ConvertToLowerCase holds; otherwise nothing. Lower-casing follows ConvertToLowerCase, and an
// all-upper-case word stays unless ConvertAllUpperCaseToLowerCase holds.
void qsxNormalizeQueryWord(const QSXZylNormalizeOptions &options, const ZylClLanguage &language,
                           ZylClUString &text);

// A masked query word (mask units 0x0001 for one character and 0x0002 for any characters) whose
// other characters are all upper case stands for words in capitals only as well as for others.
// When the options keep a word in capitals only as it is (Normalize or ConvertToLowerCase on,
// ConvertAllUpperCaseToLowerCase off), the index holds the first kind as written and the second
// normalised, so such a mask must be searched in both forms: true then. False for a word without
// a mask, for one with a character besides its masks that is not upper case, and when the
// options change no case or keep no capitals.
bool qsxMaskKeepsCapitals(const QSXZylNormalizeOptions &options, const ZylClUString &text);
