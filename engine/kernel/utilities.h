// Kernel utilities: labelled storage blocks, byte comparison, narrow and wide text, bit counts,
// the request-parameter token scanner and the packed time stamp of index copies.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// Header of a kernel storage block. The block comes from the storage manager, chained to the
// system control block, so that freeing the engine's storage frees it. Memory only, so the
// links are real pointers and the data start is the header's size, not the byte layout's 32;
// code reaches the data through QSX_BLOCK_DATA or qsx_block_bounds, never by a number.
//   byte layout: 0 eye-catcher, 16 next, 20 previous, 24 size, 26 fill offset, 28 0,
//   30 entry count; data at 32.
struct QSXKBlockHeader {
  char eye[16];             // "**SESS.CTL.BLK**", "*SEARCH CONTROL*" ...
  QSXKBlockHeader *next;    // next block of a chain of like blocks (null)
  QSXKBlockHeader *prev;    // previous block of that chain (null)
  uint32_t size;            // block size in bytes, header included
  uint32_t fill;            // first free byte; QSX_BLOCK_DATA after allocation
  uint16_t zero;            // 0
  uint16_t count;           // entry count, where the block is an entry area
};
constexpr uint32_t QSX_BLOCK_DATA = sizeof(QSXKBlockHeader);
constexpr uint32_t QSX_BLOCK_DEFAULT_SIZE = 1024;

// Allocates a zeroed kernel storage block of `size` bytes (0: the default 1,024, or the size of
// the block *block holds when chaining) and stores it in *block. With `chain` 'y' or 'Y' the new
// block is linked after the block *block held (next and previous fields) and, without an
// eye-catcher, takes that block's eye-catcher. Size and fill offset (QSX_BLOCK_DATA) are set.
// Returns 0; when storage is short, 12 if `failFlag` is non-zero (*block = null), otherwise the
// storage manager ends the request with "SV004". A size below the header is taken as the header.
[[nodiscard]] int qsx_get_block(Zebsyscb *cb, QSXKBlockHeader **block, uint32_t size,
                                const char *eye16, char chain, int failFlag,
                                const char *storageName);
// The size a block gets for size 0: the size of the block it is chained after (chain 'y' or
// 'Y' with a block given), else QSX_BLOCK_DEFAULT_SIZE.
inline uint32_t qsx_block_default_size(const QSXKBlockHeader *after, char chain) {
  return (chain == 'y' || chain == 'Y') && after ? after->size : QSX_BLOCK_DEFAULT_SIZE;
}
// Typed form for blocks that begin with a QSXKBlockHeader. Size 0 asks for the default as in the
// untyped form; a T larger than the default still gets a block that holds it.
template <class T>
[[nodiscard]] int qsx_get_block(Zebsyscb *cb, T **block, uint32_t size, const char *eye16,
                                char chain, int failFlag, const char *storageName) {
  QSXKBlockHeader *h = *block ? reinterpret_cast<QSXKBlockHeader *>(*block) : nullptr;
  if (size == 0) {
    size = qsx_block_default_size(h, chain);
    if (size < sizeof(T)) size = static_cast<uint32_t>(sizeof(T));
  }
  int rc = qsx_get_block(cb, &h, size, eye16, chain, failFlag, storageName);
  *block = reinterpret_cast<T *>(h);
  return rc;
}

// Data start and trailer of a block: data := block + QSX_BLOCK_DATA; with s the block size,
// trailer := block + s - 4 - (4 - s mod 4) (the word 8 bytes before the end when s is a multiple
// of 4), taken from the size, never the address. Entry areas grow their number arrays down from
// the trailer.
void qsx_block_bounds(QSXKBlockHeader *block, uint8_t **dataStart, uint8_t **trailer);

// Unsigned comparison of the first min(la, lb) bytes; when equal, la - lb. Negative, 0, positive.
[[nodiscard]] int qsx_compare_bytes(const void *a, int32_t la, const void *b, int32_t lb);

// width 0: copies *length bytes unchanged. Otherwise at most 127 characters (a longer text is
// cut to 127) become big-endian 16-bit units (0, b), from the end so that target and source may
// be one buffer; *length doubles and *width becomes 2. The target holds 2 x 127 bytes.
void qsx_widen_text(uint8_t *target, const uint8_t *source, int32_t *length, uint8_t *width);
// *width 0xFF: detect it first (qsx_text_is_wide: 2, else 0). A width with its two low bits 0:
// copies *length bytes. Otherwise keeps the second byte of each unit, halves *length, sets
// *width 1, and zeroes the freed half when target and source are one buffer.
void qsx_narrow_text(uint8_t *target, const uint8_t *source, int32_t *length, uint8_t *width);
// 1 when length >= 2 and the first byte of each of the length / 2 units is 0; else 0.
[[nodiscard]] int qsx_text_is_wide(const uint8_t *text, int32_t length);

// Adds the set bits of a 256-byte map to *counter (64-bit words).
void qsx_count_bits256(const uint8_t *map, int32_t *counter);
// Writes the two 4-byte values of source (8 bytes) each with its byte order reversed.
void qsx_swap_words(uint8_t *target, const uint8_t *source);

// The scanner's result. Positions are one-based into the text; 0 means exhausted.
struct QSXScanToken {
  int32_t start = 0;  // first character of the token (for 'Q' the first string byte)
  int32_t end = 0;    // last character of the token
  int32_t first = 0;  // value of 'N', left value of 'R'
  int32_t second = 0; // right value of 'R'
  int32_t next = 0;   // position after the token, 0 when the token reaches the end
  char kind = ' ';    // ' ' none, 'Q' quoted, 'D' delimiter, 'N' number, 'R' range, 'M' name,
                      // 'S' other word
};
// Scans the next token from *position (skipping blanks): sets *position to the token's start
// (0 with kind ' ' when none is left) and fills `out`. The delimiter set is `delims` of
// `delimCount` characters (0 and null: "(+|)^,'"). Character classes are ASCII. A quoted
// string's length byte is cut to the text's end; the scanner never reads past `length`.
void qsx_scan_token(const char *text, int32_t length, int32_t *position, QSXScanToken *out,
                    int32_t delimCount = 0, const char *delims = nullptr);
// Value of the decimal digits at the start of text (at most `length` characters, -1: up to the
// first non-digit); -1 when the value exceeds 2^31 - 1. No digit gives 0.
[[nodiscard]] int32_t qsx_parse_digits(const char *text, int32_t length = -1);

// The packed stamp of now in UTC: 16 packed decimal digits YYYYDDD0HHMMSS00 (day of the year
// counted from 0), two a byte, high digit first. The year comes from the count of years since
// 1900: above 96 gives 1900 + count, else 2000 + count.
void qsx_make_timestamp(uint8_t target[8]);
// The same stamp of a given time (seconds since 1970, UTC).
void qsx_make_timestamp_at(uint8_t target[8], int64_t secondsSince1970);
// A stamp one second after `earlier` (a stamp of this form); for bytes that are not such a stamp,
// the next larger byte string. Either way it compares greater than `earlier`, byte by byte
// (unless `earlier` is all 0xFF).
void qsx_make_timestamp_after(uint8_t target[8], const uint8_t earlier[8]);
// The clock qsx_make_timestamp reads (seconds since 1970); null restores the system clock.
// For tests; not for concurrent use with stamping threads.
void qsx_set_clock(int64_t (*now)());
