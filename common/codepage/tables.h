// The built-in conversion tables of the code-page converters (generated static data) and their
// lookups.
#pragma once
#include <cstdint>

// Single-byte code page → UCS-2: 256 values indexed by the byte. Bytes that the code page does
// not define give U+FFFD.
struct CoSbcsTable {
  uint16_t ccsid;
  const uint16_t *toUcs2;  // 256 values
};

// UCS-2 → single-byte code page: rowIndex[high byte] selects a row of 256 bytes indexed by the
// low byte. Row 0 holds the code page's substitution byte everywhere.
struct CoUcs2SbcsTable {
  uint16_t ccsid;
  const uint8_t *rowIndex;  // 256 entries
  const uint8_t *rows;      // rowCount * 256 bytes
  uint16_t rowCount;
};

// Double-byte code page → UCS-2. rowIndex[b] is 0 when no double-byte row starts with b, else
// 1 + the row's number. For an ASCII-based page a byte with a row is a lead byte; for an
// EBCDIC-based page the row index serves the first byte of a pair in double-byte mode (between
// 0x0E and 0x0F). Undefined characters give U+FFFD.
struct CoDbcsTable {
  uint16_t ccsid;
  uint8_t ebcdic;            // 1 for an EBCDIC-based page with shift-out/shift-in
  const uint8_t *rowIndex;   // 256 entries
  const uint16_t *singleRow; // 256 values
  const uint16_t *rows;      // rowCount * 256 values
  uint16_t rowCount;
};

// EUC code page → UCS-2. A character is one byte below 0x80 or 0x80 itself (single-byte row),
// 0x8E + cs2Length bytes (code set 2), 0x8F + cs3Length bytes (code set 3), or any other byte
// above 0x80 with the next byte (code set 1). Every multi-byte character is looked up by its last
// byte in the row whose key holds its earlier bytes, high byte first (code set 1: the lead
// byte; code set 2 with three bytes: 0x8E, then the first two of them). Keys are sorted for
// binary search. A length of 0 means the code set is not used. Undefined characters give U+FFFD.
struct CoEucTable {
  uint16_t ccsid;
  uint8_t cs2Length;         // bytes after 0x8E
  uint8_t cs3Length;         // bytes after 0x8F
  const uint16_t *singleRow; // 256 values
  const uint32_t *rowKeys;   // rowCount keys, ascending
  const uint16_t *rows;      // rowCount * 256 values
  uint16_t rowCount;
};

extern const CoSbcsTable coSbcsTables[];
extern const unsigned coSbcsTableCount;
extern const CoUcs2SbcsTable coUcs2SbcsTables[];
extern const unsigned coUcs2SbcsTableCount;
extern const CoDbcsTable coDbcsTables[];
extern const unsigned coDbcsTableCount;
extern const CoEucTable coEucTables[];
extern const unsigned coEucTableCount;

// Binary searches by CCSID; null when the table has no entry.
const CoSbcsTable *coFindSbcsTable(uint16_t ccsid);
const CoUcs2SbcsTable *coFindUcs2SbcsTable(uint16_t ccsid);
const CoDbcsTable *coFindDbcsTable(uint16_t ccsid);
const CoEucTable *coFindEucTable(uint16_t ccsid);

// The row of an EUC table with `key`, or null.
const uint16_t *coFindEucRow(const CoEucTable &table, uint32_t key);
