// The generated character tables of the n-gram engine's code-page converters (vlttables.cpp,
// written by gen/mkvlttables.cpp, whose head comment names the code pages behind each index).
#pragma once
#include <cstdint>

// One range of a single-byte range table: bytes first..last; base[i] is the base byte of
// first + i (0: the byte itself), cls[i] its class. A table ends with an entry whose base is null.
struct VltByteRange {
  uint8_t first;
  uint8_t last;
  const uint8_t *base;
  const uint8_t *cls;
};

// ASCII halves of the double-byte pages, 192 bytes each (0x20-0x7F, two bytes an entry), in the
// order of the code-page indexes 1, 2, 3, 4, 9, 35, 36.
extern const uint8_t vltAsciiHalf[7 * 192];
// Full-width forms of the half-width katakana bytes 0xA0-0xDF (two bytes an entry): Shift-JIS
// codes (index 1) and EUC-JP codes (index 35, for 0x8E sequences).
extern const uint8_t vltKanaSjis[128];
extern const uint8_t vltKanaEucJp[128];
// Single-byte halves of the host double-byte pages 10-14: 0x40-0xFF, two bytes an entry.
extern const uint8_t vltHostHalf[5 * 384];
// EBCDIC single-byte pages 15, 25-33: 0x40-0xFF, base and class.
extern const uint8_t vltEbcdic[10 * 384];
// Range tables by code-page index (null for the pages without one).
extern const VltByteRange *const vltRangeTables[37];
// Code page 5: 0x20-0x7F (base, class) and the one-byte values of 0x80-0xFF.
extern const uint8_t vltCp5Low[192];
extern const uint8_t vltCp5High[128];
// UTF-8: two-byte sequences per lead C2-DF (64 x base, class); the three-byte blocks E1 80-87,
// E1 B8-BF and EF B8-BF (8 second bytes x 64 x the whole internal character).
extern const uint8_t vltU8Two[30 * 64 * 2];
extern const uint8_t vltU8Three[3 * 8 * 64 * 3];
