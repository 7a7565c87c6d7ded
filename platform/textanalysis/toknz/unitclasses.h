// The classes of the UTF-16 code units that the segmenter's scanner follows, and the locales whose
// break rules are the default ones, as constant tables.
//
// The tables come from the Unicode library's data (the sets its default word and sentence rules
// are written with, its normalisation data, the properties of the ideographs and its break
// rules), but they are made once, by platform/textanalysis/gen/mktexttables.cpp, into unitclasses.cpp,
// which is checked in: a process reads them from its program file, shared with every other
// process, and touches none of the library's code or data to get them. A test makes them again
// from the library the program runs with and compares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovtoknz {

// Word-break classes under the default rules, as far as the scanner follows them; wUnknown
// marks the characters it leaves to the break iterators.
// The parts of a word come first, so that one comparison tells them.
enum Word : uint8_t { wLetter, wDigit, wConnector, wOther, wCR, wLF, wNewline, wSpace, wMidNumLet,
                      wQuote, wMidNum, wMidLetter, wUnknown = 15 };
// Sentence-break classes under the default rules; the line ends and terminators come last, so
// that one comparison tells them.
enum Sentence : uint8_t { sOther, sSp, sLower, sUpper, sOLetter, sNumeric, sClose, sContinue, sCR,
                          sLF, sSep, sATerm, sSTerm };

struct UnitClassTables {
  // Both classes of every code unit: the word class in the high half, the sentence class in the
  // low half.
  uint8_t unit[0x10000];
  // A bit for each unit that brings sentence rules the scanner does not follow: the marks and
  // format characters, and every surrogate.
  uint64_t sentenceUnknown[0x10000 / 64];
  // A bit for each ideograph whose runs the segmenter divides with the library's word dictionary
  // itself: an ideograph (Han) that normalisation leaves alone, that takes part in the word rules
  // as no other class and in the sentence rules as a letter. All clear when a character the
  // dictionary engine takes into its ranges, or that joins or attaches to ideographs in the
  // rules, is known to the scanner.
  uint64_t ownIdeographs[0x10000 / 64];
  // Whether the passes over a text may test eight ASCII units at a time: the scanner knows every
  // ASCII unit, the sentence stops among them are exactly LF, CR, ".", "!" and "?", the word
  // parts exactly the letters, the digits, "_" and "@", and the only space the space.
  bool asciiFast;
};

// The tables (in unitclasses.cpp).
extern const UnitClassTables unitClassTables;

// The names of the locales, as the tokeniser names them ("en", "pt_BR": a language code of the
// framework's code tables, alone or with a territory code), whose word and sentence rules in the
// library are the default ones (the root locale's), in ascending order (strcmp), each padded
// with zero bytes: for these the scanner serves and the break iterators are opened only when a
// text needs them.
constexpr size_t kLocaleNameSize = 8;
extern const char defaultRuleLocales[][kLocaleNameSize];
extern const uint32_t defaultRuleLocaleCount;

}  // namespace kovtoknz
