// The data-storage access frame: table tags, copies and slots, the table control blocks, the
// openers, the header records and the close of all tables of a session.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/btidx.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/zeroedbytes.h"
#include "services/buffer/zebsyscb.h"

// The control block of an open table (all kinds; the dictionary kinds keep their cursor in it
// too). Memory only, owned by the frame: made by the opener, freed by the closer.
struct QSXDicCursor;

// State that a table module keeps with an open copy (writer state, saved reader flags); freed
// with the control block.
struct QSXTableState {
  virtual ~QSXTableState() = default;
  bool discard = false;  // the close removes the copy's files and reports 8
};

struct QSXTableControl {
  QSXZeroedBytes buffer;        // record buffer(s) (plus 32 bytes)
  QSXDSARQ *rq = nullptr;       // request block
  int32_t status = 0;           // 0 open, 1 failed: every later request answers DS00A and 8
  char name[8] = {};            // "QSXDIC00" ...
  char tag[4] = {};             // physical tag
  char mode = 'R';              // R, W (C counts as W), U
  bool pending = false;         // a block waits to be written (DOX, COX, ADX, DEX, DIX, FIX)
  int slot = -1;
  int group = 0;                // QSXTableKind of the slot group
  int32_t recordLength = 0;
  int32_t buffers = 1;          // records or blocks the buffer holds
  // Shared by the frame, the DOX writer and the DOX block flush.
  int32_t fill = 0;             // fill offset in the current block
  int32_t currentRecord = 0;    // current record (block) number
  int32_t recordCount = 0;      // records in the file (found at open or written since)
  int32_t currentBuffer = 0;    // buffer of the current block
  // FIX: the record length L (from the control record or the header write) and the block held.
  int32_t fixRecordLength = 0;
  int32_t heldRecord = 0;       // record number of the block in the buffer (0: none)
  QSXDicCursor *dic = nullptr;  // the dictionary cursor (DIC)
  // Occurrence tables (DOX, COX, ADX): writer state, read streams and their block buffers;
  // owned here, freed with the control block.
  std::shared_ptr<void> occurrence;
  std::unique_ptr<QSXTableState> state; // module state (DIX, DEX)
  uint8_t *block() { return buffer.data() + static_cast<size_t>(currentBuffer) * recordLength; }
};

// Slot of a tag (physical or logical letters resolved from cb->dbar), 0-35; -1 when the tag
// names no table.
[[nodiscard]] int qsxdsa01_slot_of_tag(Zebsyscb *cb, const char tag[4]);
// Physical tag of a slot (4 characters, not terminated); false for a slot above 35.
[[nodiscard]] bool qsxdsa01_slot_tag(Zebsyscb *cb, int slot, char tag[4]);
// The control block of the open table of a tag, or null.
[[nodiscard]] QSXTableControl *qsxdsa_table(Zebsyscb *cb, const char tag[4]);
// 0 when the table may be used; 8 after tracing "DS00A" when it has failed.
[[nodiscard]] int qsxdsa_check(Zebsyscb *cb, QSXTableControl *table);
// Whether c (not 0) is one of the characters of `set` (a short literal): the tag and step checks
// of the per-call table writers, without a library call.
inline bool qsx_one_of(char c, const char *set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// Opens a table: mode R read, C create, W write (append), U update; P and U letters are taken
// from the access record. *result 0, or the index layer's code (23: data file missing on a read
// open), or 8; a failed open leaves the slot free. "DS001" (mode, tag), "DS010" (open already)
// end the request.
void qsxdsa01_open_table(Zebsyscb *cb, const char tag[4], uint8_t *result, char mode);
// Writes the header record of a table opened for create or write. Option code 1 stores
// `optionValue` in the FIX header; 99 means none. *result 0 or 8. "DS004" (not open for write),
// "DS011" (records written already) end the request.
void qsxdsa02_write_header(Zebsyscb *cb, const char tag[4], uint8_t *result, int optionCode,
                           uint16_t optionValue);
// Closes every open table of the session in slot order, writing pending blocks first. *result 0,
// or 8 when any pending write or close failed (every kind).
void qsxdsa03_close_table(Zebsyscb *cb, uint8_t *result);

// Sends a request for an open table through its request block; answers the return code.
[[nodiscard]] int32_t qsxdsa_request(Zebsyscb *cb, QSXTableControl *table, int32_t type,
                                     const uint8_t *key, const uint8_t *data, void *output);
// A read by key of a dictionary table that takes the record where the table keeps it (see
// qsxbtidx_read_kept): the table's checks, then the read. QSX_BT_NOT_KEPT when it cannot lend.
[[nodiscard]] int32_t qsxdsa_read_kept(Zebsyscb *cb, QSXTableControl *table, const uint8_t *key,
                                       const uint8_t **record);
