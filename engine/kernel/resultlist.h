// Result list retrieval (GETL, PURQ) and record-chain positioning.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// A position in a chain of list records.
struct QSXListPosition {
  int16_t record;
  int16_t offset;
};

// The result-list work area (cb->raWork). Memory only.
struct QSXRAWorkArea {
  uint8_t result[2];      // return code and reason of the last dataset call
  int16_t limit;          // query number limit
  QSXListPosition position; // current list position
};

// Handler of GETL and PURQ.
int qsxra00_get_list(Zebsyscb *cb);

// The address of the byte at `pos` of a chained list. `inHand` (recordLength bytes) holds a record
// of the list (its key names the list; a used length of 0: none yet); when its sequence number is
// not pos.record, the record {same list, pos.record} is read into it (reason := 1). Returns the
// address, or null when the read failed (*rc and *reason tell). An offset at or beyond the record
// length or the record's used length ends the request with "PT001" (trace "X0103").
uint8_t *qsxpoint_locate(Zebsyscb *cb, uint8_t *inHand, QSXListPosition pos,
                         int32_t recordLength, int *rc, int *reason);

// The QURYDOCL layout: record 0 (60 bytes) with the document count at 48 and the entries written
// at 52; entries of 12 bytes, 250 a record of 3,032 bytes from offset 32.
constexpr int QSX_DOCL_PER_RECORD = 250;
constexpr int QSX_DOCL_RECORD = 3032;
// Position of entry i (from 1).
inline QSXListPosition qsx_docl_position(int32_t i) {
  return {static_cast<int16_t>((i - 1) / QSX_DOCL_PER_RECORD + 1),
          static_cast<int16_t>((i - 1) % QSX_DOCL_PER_RECORD * 12 + 32)};
}
