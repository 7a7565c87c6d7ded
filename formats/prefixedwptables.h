// The tables of the prefixed word-processor reader: language codes, figure object kinds, and
// the tables of our own that the reader defines for itself (fixed-length functions, extended
// characters of sets 1, 4 and 6, variant 2's low characters and line actions). Internal to the
// format library.
#pragma once
#include <cstdint>

// The language value of a two-letter code (either case), or 0 for a code not in the table.
uint16_t wpPrefixedLanguage(const unsigned char *code);
// The name of a figure's object kind code; "UNKNOWN" for a code not in the table (or -1).
const char *wpPrefixedObjectKind(int code);
// The length in bytes (the code byte included) of a fixed-length function of a variant:
// variant 1 codes 0xC0-0xC7, variant 2 codes 0xF0-0xFE; 1 for any other code.
unsigned long wpPrefixedFixedLength(int variant, unsigned char code);
// The code page 850 byte of extended character `number` of character set `set`: sets 1, 4 and
// 6 through their tables, a blank for any other set or a number past the table.
unsigned char wpPrefixedExtended(unsigned char set, unsigned char number);
// Variant 2's character for a byte 0x00-0x20 in code page 850; 0 writes nothing.
unsigned char wpPrefixedLowCharacter(int byte);

// What a line function of variant 2 does.
enum class WpLineAction { kNone, kLineEnd, kParagraphEnd, kTab, kTableStart, kCell, kRowEnd, kTableEnd };
// The action of entry `index` (0-28) of variant 2's line-function table: one-byte functions
// 0xB4-0xCF use entries 0-27, function 0xD0 its subfunction.
WpLineAction wpPrefixedAction(unsigned index);
