// The query operator table and its row map (constant data).
//
// Byte layout of the table block (little-endian):
//   0 "*QURY OPR.TABLE*"   16 12 zero bytes   28 int16 188   30 int16 188   32 int16 18
//   34 int16 18   36 8 zero bytes   44 18 rows of 8 bytes {letter, precedence, unit level,
//   weight factor, class letter, b5, b6, 0}
#include "engine/search/oprtable.h"

#include <cstring>

#include "common/base/coding.h"

namespace {

// The rows feed two views built once on first use: a packed byte block and a map from letter to
// one-based row. Order matters, because the QSX_ROW_ constants name positions: '|' must stay 13th
// and '\xFF' 18th.
const QSXOperatorRow kRows[QSX_OPERATOR_ROWS] = {
    {'Q', 144, 8, 8, 'Q', 0, 2},   {'P', 144, 8, 8, 'P', 0, 2},
    {'^', 128, 10, 5, '^', 5, 1},  {'A', 112, 2, 2, 'K', 6, 8},
    {'N', 112, 2, 2, 'K', 6, 8},   {'U', 96, 4, 3, 'K', 6, 5},
    {'V', 96, 4, 3, 'L', 7, 5},    {'S', 80, 6, 4, 'K', 6, 4},
    {'T', 80, 6, 4, 'L', 7, 4},    {'K', 64, 8, 6, 'K', 6, 3},
    {'L', 64, 8, 6, 'L', 7, 3},    {'+', 48, 10, 9, '+', 9, 2},
    {'|', 16, 255, 10, 0, 0, 1},   {'X', 48, 10, 10, 0, 0, 2},
    {')', 8, 255, 10, 0, 0, 0},    {'(', 8, 255, 10, 0, 0, 0},
    {'\0', 0, 255, 10, 0, 0, 1},   {'\xFF', 0, 255, 10, 0, 0, 1},
};
// 44 + 8 * 18 = 188; a changed row count needs the size constant changed with it.
static_assert(44 + 8 * QSX_OPERATOR_ROWS == QSX_OPERATOR_TABLE_SIZE, "operator table size");

// Fields are copied singly, so the block does not depend on struct padding, and each row's eighth
// byte stays 0 from the memset. 'K', at index 9, lands at offset 116 and maps to 10. The unsigned
// cast keeps '\xFF' at index 255 where char is signed.
struct Tables {
  uint8_t block[QSX_OPERATOR_TABLE_SIZE];
  uint8_t map[256];
  Tables() {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, "*QURY OPR.TABLE*", 16);
    store_u16le(block + 28, QSX_OPERATOR_TABLE_SIZE);
    store_u16le(block + 30, QSX_OPERATOR_TABLE_SIZE);
    store_u16le(block + 32, QSX_OPERATOR_ROWS);
    store_u16le(block + 34, QSX_OPERATOR_ROWS);
    std::memset(map, 0, sizeof map);
    for (int r = 0; r < QSX_OPERATOR_ROWS; ++r) {
      const QSXOperatorRow &row = kRows[r];
      uint8_t *p = block + 44 + 8 * r;
      p[0] = static_cast<uint8_t>(row.letter);
      p[1] = row.precedence;
      p[2] = row.unitLevel;
      p[3] = row.weight;
      p[4] = static_cast<uint8_t>(row.evalClass);
      p[5] = row.b5;
      p[6] = row.b6;
      map[static_cast<uint8_t>(row.letter)] = static_cast<uint8_t>(r + 1);
    }
  }
};

// Built on the first call; initialization of a local static is thread-safe.
const Tables &tables() {
  static const Tables t;
  return t;
}

} // namespace

// Row 0, the map's answer for an unknown letter, gives null here.
const QSXOperatorRow *qsx_operator_row(int row) {
  return row >= 1 && row <= QSX_OPERATOR_ROWS ? &kRows[row - 1] : nullptr;
}
const uint8_t *qsx_operator_table() { return tables().block; }
const uint8_t *qsx_operator_row_map() { return tables().map; }
