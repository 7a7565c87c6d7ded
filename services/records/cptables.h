// Internal to the string module: the byte and Unicode tables built from the common library's
// published code-page data.
#pragma once
#include <cstdint>

namespace qsxcp {

// The byte of `ccsid` for Unicode `u`; false (and the code page's substitution byte in `out`)
// when the code page lacks it or is unknown.
bool fromUnicode(uint16_t ccsid, uint16_t u, uint8_t &out);
// The substitution byte of a single-byte code page.
uint8_t substitutionByte(uint16_t ccsid);
// 256-byte tables: 500 → 819 and 819 → 500 (only byte 0 maps to 0).
const uint8_t *table500to819();
const uint8_t *table819to500();
// The linguistic plug-in conversion table: row i (0..29) of 256 bytes (0 keeps the byte), its
// source and target CCSID. Row -1 for a source not in the table.
enum { kJuxRows = 30 };
const uint8_t *juxRow(int row);
int juxRowOf(uint16_t sourceCcsid);
uint16_t juxTarget(int row);

} // namespace qsxcp
