// Update-path kernel routines: the buffered sequential work file, the document-key buffer that
// resolves keys through the document id index, and the document-occurrence control values of an
// update run.
#pragma once
#include <cstdint>

#include "engine/kernel/fileprim.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "services/buffer/zebsyscb.h"

// A sequential work file of an update run ("kovexin", "kovdln1", "kovdlo1" ...) opened through
// the session's registry, with a write buffer. Memory only; one thread.
struct QSXWorkFile {
  static constexpr uint32_t kBuffer = 32768;
  QSXFileHandle handle = -1;
  uint32_t fill = 0;       // bytes waiting in `buffer` (read mode: bytes read into it)
  int error = 0;           // first write failure (the file then refuses further writes)
  int sysError = 0;        // the system's error number behind it, when it gave one (ENOSPC...)
  uint32_t pos = 0;        // read mode: the next byte of `buffer` to hand out
  bool reading = false;    // opened with a mode beginning with 'r'
  bool ended = false;      // read mode: the file has no more bytes to read
  uint8_t buffer[kBuffer];
};

// Opens the registered work file `logicalName` with a stream mode ("wb", "ab", "rb") through
// QSXSVFO. True when open.
[[nodiscard]] bool qsx_work_open(QSXWorkFile *file, const char *logicalName, const char *mode,
                                 Zebsyscb *cb);
// Read mode: the next `length` bytes (at most kBuffer) as one contiguous run inside the buffer,
// valid until the next call; the file is read in pieces of the buffer's size. Null with *rc
// QSX_FILE_EOF when no byte was left, QSX_FILE_SHORT_READ when the file ended inside the run (the
// partial bytes are dropped), EINVAL for a length above kBuffer, or the read's error number
// (kept: every later call answers it).
[[nodiscard]] const uint8_t *qsx_work_next(QSXWorkFile *file, uint32_t length, int *rc);
// Appends `length` bytes (a record may span a flush). 0, or the write's error number (also kept; every
// later write answers it).
[[nodiscard]] int qsx_work_write(QSXWorkFile *file, const void *data, uint32_t length);
// Writes what waits in the buffer (nothing in read mode). 0 or the error number.
[[nodiscard]] int qsx_work_flush(QSXWorkFile *file);
// Flushes and closes; the handle is -1 afterwards whatever happened. 0, or the first failure of
// the flush, of an earlier write or of the close. A closed file answers 0.
[[nodiscard]] int qsx_work_close(QSXWorkFile *file);

// The document-key buffer "*DSAGEXIN BUFFER": a kernel storage block whose key entries (uint16
// length counting itself, key bytes) grow upwards from the data start and whose 4-byte number
// slots grow downwards from the trailer (the entry area the document id index reader fills).
struct QSXKeyBuffer {
  QSXKBlockHeader *block = nullptr;
  uint8_t *dataStart = nullptr;
  uint8_t *trailer = nullptr;
  uint8_t *writePos = nullptr;  // where the next entry goes
  uint8_t *slotPos = nullptr;   // where the next entry's slot goes
  uint32_t used = 0;            // entry bytes in use
};
// Sets the block's eye-catcher, size and counters and the positions of an empty buffer.
void qsx_key_buffer_init(QSXKeyBuffer *kb, QSXKBlockHeader *block, uint32_t size);
// True when an entry of `length` bytes and its slot fit (size - used - 4 x entries - header >=
// length + 6).
[[nodiscard]] bool qsx_key_buffer_fits(const QSXKeyBuffer *kb, uint32_t length);

// Appends one key entry (`entry`: uint16 length + 2, key). When it does not fit, first resolves
// the buffered entries against the combined document id index "XDEX" (failure: rb (8, "BII60"))
// and flushes them. An entry longer than an empty buffer can hold: rb (8, "BII60"). rb->rc 0 on
// success.
void qsx_key_buffer_add(const uint8_t *entry, QSXWorkFile *recordFile, uint8_t *recordBuffer,
                        QSXKeyBuffer *kb, Wubseqrb *rb, Wubactx *ctx);
// Resolves the buffered entries against "XDEX" ('N': the reader sorts them). rb (8, "BII60") on
// failure.
void qsx_key_buffer_resolve(QSXKeyBuffer *kb, Wubseqrb *rb, Zebsyscb *cb);
// For each buffered entry in order whose slot is not 0: the number, big-endian, into the first 4
// bytes of the 16-byte record buffer and the record to the file (failure: rb (8, "BII44"),
// stop). Then empties the buffer.
void qsx_key_buffer_flush(QSXKeyBuffer *kb, Wubseqrb *rb, QSXWorkFile *recordFile,
                          uint8_t *recordBuffer);

// Writes control values 16, 14, 17 and 20 of the update copy's document-occurrence table (target
// copy of the CWA's DBD area) from the CWA's counters, and the document count (value 17) into
// the access record's cv17; closes all tables. rb (8, "BIS02" open,
// "BIS03" values, "BIS04" close) on failure.
void qsx_update_dox_stats(Zebsyscb *cb, Wubseqrb *rb, QSXCWA *cwa, QSXDBAR *dbar);
// Reads control values 11, 16 and 14 of "PDOX" (and 14, 16 of "UDOX" when there is an update
// copy) into the access record, stores `stamp` as the update copy's stamp (the second after the
// primary's stamp when `stamp` is not later) and the update copy's highest number in the CWA;
// closes all tables. Failures as qsx_update_dox_stats.
void qsx_refresh_dox_values(Zebsyscb *cb, const uint8_t stamp[8], Wubseqrb *rb, QSXCWA *cwa,
                            QSXDBAR *dbar);
