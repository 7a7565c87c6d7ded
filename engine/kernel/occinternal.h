// Pieces shared by the occurrence-table modules (DOX, COX): read streams and their checks.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"

// One read stream of a DOX or COX copy: its own block buffer and where it stands.
struct QSXOccStream {
  std::vector<uint8_t> block; // one block (allocated at first use)
  int32_t record = 0;         // record the buffer holds (0 none)
  int32_t cursor = 0;         // offset in the block of the next byte to decode
  int32_t address = -1;       // list address the stream was started at
  bool suspended = false;     // stopped with 4: 'Y' continues at the cursor
  bool values = false;        // DOX: the list carries values
  bool live = false;          // the buffer is a copy of the block being written
  int32_t liveEnd = 0;        // live: the writer's fill offset, where its data end
  // DOX checkpoint: every record of the list before (checkRecord, checkCursor) has a slice below
  // checkFloor; valid while checkRecord != 0.
  int32_t checkRecord = 0, checkCursor = 0;
  uint32_t checkFloor = 0;
  bool checkValues = false;
  // COX: the documents skipped and to deliver, seen, delivered, the current document (bit), the
  // bytes left of the current group, its flag, raw form.
  int32_t skip = 0, deliver = 0, seen = 0, delivered = 0, doc = -1, groupLeft = 0;
  bool raw = false;
  uint8_t map[256] = {};
  int32_t below[32] = {}; // COX positions form: the documents of the map before its word w
  // COX positions form: only the documents of `wanted` are decoded (`sieve`); `passing` while the
  // groups of a document outside it are passed over.
  bool sieve = false, passing = false;
  uint8_t wanted[256] = {};
  // COX positions form, option 11: in document `seekDoc` (-1 none) the positions below
  // `seekUnit` are not delivered; a call seeking within the document it stands in stops at the
  // end of the group it delivered from (`stopAtGroup`).
  int32_t seekDoc = -1;
  bool stopAtGroup = false;
  uint32_t seekUnit = 0;
};

// The side state of an open DOX or COX copy, kept in its control block.
struct QSXOccState {
  std::vector<QSXOccStream> streams;
  // Read-only copies: blocks that streams loaded before their next block, kept so that a query's
  // streams find the blocks of the query before without reading the file again. Up to as many
  // as the copy has streams; a block moves between a stream and the pool by a buffer swap.
  std::vector<std::vector<uint8_t>> pool;
  std::vector<int32_t> poolRecord; // record the pool buffer holds (0 none)
  size_t poolNext = 0;             // the buffer the next kept block replaces
  // Writer.
  bool started = false;
  bool values = false;       // DOX: the open list carries values
  uint32_t lastSlice = 0;    // DOX: last slice written to the open list
  // COX: the last position written, the current group's header offset (-1 none), the form of the
  // last call.
  bool hasLast = false;
  uint32_t lastDoc = 0, lastPara = 0, lastSent = 0, lastWord = 0;
  int32_t group = -1;
  bool lastRaw = false;
};

// The side state of a copy, made at first use; null when storage is short.
QSXOccState *qsx_occ_state(QSXTableControl *t);
// The stream of (group, number) after the checks "DS00E", "DS00F", "DS00G" (trace, null).
QSXOccStream *qsx_occ_stream(Zebsyscb *cb, QSXTableControl *t, int32_t group, int32_t number,
                             int32_t perGroup, const char *module);
// 0 when the block's stamp is the copy's (or checks are off); 8 after "DS00B", "DS00C", "DS00D".
int qsx_occ_check_stamp(Zebsyscb *cb, QSXTableControl *t, const uint8_t *block, const char *module);
// Brings record r into the stream's buffer: from the buffer when it holds it, from another stream
// holding it, from the block being written (when the copy is written and r is its block), from
// the blocks kept of a read-only copy, else from the file (stamp checked). 0, or 8 after `readFailure` (copy broken) or a stamp trace.
int qsx_occ_load(Zebsyscb *cb, QSXTableControl *t, QSXOccState *s, QSXOccStream *st, int32_t r,
                 const char *readFailure, const char *module);
// Trace of a failure with kind 137 and the table name.
void qsx_occ_trace(Zebsyscb *cb, QSXTableControl *t, const char *id, const char *module);
// Starts a fresh block in the write buffer: record number after the records in the file, the
// header {record, record length - 6, copy stamp}, fill 14.
void qsx_occ_new_block(Zebsyscb *cb, QSXTableControl *t);
// Writes the current block (appended); 0, or 8 after `failure` (copy broken).
int qsx_occ_write_block(Zebsyscb *cb, QSXTableControl *t, const char *failure, const char *module);
