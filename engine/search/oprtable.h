// The query operator table: its rows, the constant 188-byte table block and the map from a
// character to its row.
#pragma once
#include <cstdint>

// One row of the operator table (8 bytes in the table block: letter, precedence, unit level,
// weight factor, class letter, b5, b6, 0).
struct QSXOperatorRow {
  char letter;
  uint8_t precedence;
  uint8_t unitLevel;    // 2 words, 4 sentence, 6 paragraph, 8 section, 10 document, 255 operands
  uint8_t weight;
  char evalClass;       // 'K', 'L', '^', '+', 'P', 'Q', or 0 for '|' and 'X'
  uint8_t b5;
  uint8_t b6;
};

constexpr int QSX_OPERATOR_ROWS = 18;
constexpr uint32_t QSX_OPERATOR_TABLE_SIZE = 188;
// Rows with a meaning of their own (one-based).
constexpr int QSX_ROW_OR = 13;
constexpr int QSX_ROW_CLOSE = 15;
constexpr int QSX_ROW_OPEN = 16;
constexpr int QSX_ROW_BOTTOM = 17;
constexpr int QSX_ROW_END = 18;

// Row r (1..18); null outside.
[[nodiscard]] const QSXOperatorRow *qsx_operator_row(int row);
// The constant table block: "*QURY OPR.TABLE*", 12 zero bytes, int16 188 twice, int16 18 twice,
// 8 zero bytes, then the 18 rows (little-endian).
[[nodiscard]] const uint8_t *qsx_operator_table();
// 256 bytes: for each row r the byte at the row's letter is r, every other byte 0. The bottom
// marker (letter 0) has row 17 and the end (0xFF) row 18.
[[nodiscard]] const uint8_t *qsx_operator_row_map();
// The row of a letter (0 when none).
[[nodiscard]] inline int qsx_operator_row_of(char letter) {
  return qsx_operator_row_map()[static_cast<uint8_t>(letter)];
}
// True for the operators that always build nodes of two operands ("^", "L", "T", "V").
[[nodiscard]] inline bool qsx_operator_is_binary(char letter) {
  return letter == '^' || letter == 'L' || letter == 'T' || letter == 'V';
}
