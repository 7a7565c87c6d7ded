// Update-path kernel routines: buffered work files, the document-key buffer and the
// document-occurrence control values of an update run.
//
// Purpose: the index engine interface writes the run's work files through QSXWorkFile and
// collects the keys of documents that replace indexed ones in the key buffer, which is resolved
// against the document id index in batches (one lookup per batch, not per document).
//
// Invariants:
//   (1) A work file's bytes reach the disk in the order written; a write failure is kept and
//       answered by every later write and by the close, so a lost record is never silent.
//   (2) Key buffer: dataStart <= writePos and writePos + 2 <= slotPos + 4 at all times; entry k
//       (from 0) has its slot at trailer - 4k; block->count is the number of entries.
//   (3) Every routine that fails leaves return code 8 and its reason id in the return block.
//
// Work-file records (no header here; the engine writes the headers):
//   DLO record, 16 bytes: int32 number big-endian, int32 0, 'D', four blanks, three zeros.
//   DLN record, 16 bytes: int32 0, int32 number big-endian, 'Y', four blanks, three zeros.
#include "engine/kernel/updpath.h"

#include <cerrno>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/utilities.h"

bool qsx_work_open(QSXWorkFile *file, const char *logicalName, const char *mode, Zebsyscb *cb) {
  file->fill = 0;
  file->error = 0;
  file->pos = 0;
  file->reading = mode && mode[0] == 'r';
  file->ended = false;
  file->handle = QSXSVFO(logicalName, mode, cb);
  return file->handle >= 0;
}

const uint8_t *qsx_work_next(QSXWorkFile *file, uint32_t length, int *rc) {
  *rc = file->error;
  if (*rc != 0) return nullptr;
  if (length > QSXWorkFile::kBuffer) {
    *rc = EINVAL;
    return nullptr;
  }
  uint32_t left = file->fill - file->pos;
  if (left < length) {
    // The bytes left move to the front and the rest of the buffer is read behind them.
    std::memmove(file->buffer, file->buffer + file->pos, left);
    file->pos = 0;
    file->fill = left;
    while (file->fill < length && !file->ended) {
      if (file->handle < 0) return *rc = file->error = EBADF, nullptr;
      int32_t n = static_cast<int32_t>(QSXWorkFile::kBuffer - file->fill);
      int r = qsx_file_read(-1, &n, file->buffer + file->fill, file->handle);
      if (r == QSX_FILE_EOF || r == QSX_FILE_SHORT_READ) file->ended = true;
      else if (r != 0) return *rc = file->error = r, nullptr;
      if (r != QSX_FILE_EOF && n > 0) file->fill += static_cast<uint32_t>(n);
    }
    if (file->fill < length) {
      *rc = file->fill == 0 ? QSX_FILE_EOF : QSX_FILE_SHORT_READ;
      file->fill = 0;
      return nullptr;
    }
  }
  const uint8_t *p = file->buffer + file->pos;
  file->pos += length;
  return p;
}

int qsx_work_flush(QSXWorkFile *file) {
  if (file->error) return file->error; // invariant (1)
  if (file->fill == 0 || file->reading) return 0;
  if (file->handle < 0) return file->error = 9; // EBADF
  int32_t at = -1;
  errno = 0;
  int rc = qsx_file_write(&at, static_cast<uint16_t>(file->fill), file->buffer, file->handle);
  file->fill = 0;
  if (rc != 0) {
    file->error = rc;
    // A short write keeps the reason in errno; the other failures answer an error number.
    file->sysError = rc == QSX_FILE_SHORT_WRITE ? errno : rc < QSX_FILE_SHORT_WRITE ? rc : 0;
  }
  return rc;
}

int qsx_work_write(QSXWorkFile *file, const void *data, uint32_t length) {
  if (file->error) return file->error;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (length > 0) {
    if (file->fill == QSXWorkFile::kBuffer) {
      int rc = qsx_work_flush(file);
      if (rc != 0) return rc;
    }
    uint32_t take = QSXWorkFile::kBuffer - file->fill;
    if (take > length) take = length;
    std::memcpy(file->buffer + file->fill, p, take);
    file->fill += take;
    p += take;
    length -= take;
  }
  return 0;
}

int qsx_work_close(QSXWorkFile *file) {
  if (file->handle < 0) {
    file->fill = 0;
    return 0;
  }
  int rc = qsx_work_flush(file);
  int closeRc = qsx_file_close(&file->handle);
  file->handle = -1;
  file->fill = 0;
  if (rc == 0 && closeRc > 0 && file->sysError == 0) file->sysError = closeRc;
  return rc != 0 ? rc : closeRc;
}

void qsx_key_buffer_init(QSXKeyBuffer *kb, QSXKBlockHeader *block, uint32_t size) {
  std::memcpy(block->eye, "*DSAGEXIN BUFFER", 16);
  block->size = size;
  block->fill = QSX_BLOCK_DATA;
  block->zero = 0;
  block->count = 0;
  kb->block = block;
  qsx_block_bounds(block, &kb->dataStart, &kb->trailer);
  kb->writePos = kb->dataStart;
  kb->slotPos = kb->trailer;
  kb->used = 0;
}

bool qsx_key_buffer_fits(const QSXKeyBuffer *kb, uint32_t length) {
  // Room between the entries and the slots in use (the new entry's slot included).
  const uint8_t *slotsEnd = kb->slotPos + 4;
  if (slotsEnd < kb->writePos) return false;
  return static_cast<uint32_t>(slotsEnd - kb->writePos) >= length + 6; // invariant (2)
}

void qsx_key_buffer_resolve(QSXKeyBuffer *kb, Wubseqrb *rb, Zebsyscb *cb) {
  rb->rc = 0;
  if (kb->block->count == 0) return;
  kb->block->fill = static_cast<uint32_t>(kb->writePos - reinterpret_cast<uint8_t *>(kb->block));
  uint8_t rc = 0;
  qsxdsa31_read_dex(cb, "XDEX", &rc, nullptr, kb->block, 'N');
  if (rc != 0) qsx_set_return(rb, 8, "BII60"); // invariant (3)
}

void qsx_key_buffer_flush(QSXKeyBuffer *kb, Wubseqrb *rb, QSXWorkFile *recordFile,
                          uint8_t *recordBuffer) {
  rb->rc = 0;
  for (uint32_t i = 0; i < kb->block->count; ++i) {
    uint32_t number = load_u32le(kb->trailer - 4 * i);
    if (number == 0) continue;
    store_u32be(recordBuffer, number);
    if (qsx_work_write(recordFile, recordBuffer, 16) != 0) {
      qsx_set_return(rb, 8, "BII44");
      return;
    }
  }
  kb->writePos = kb->dataStart;
  kb->slotPos = kb->trailer;
  kb->used = 0;
  kb->block->count = 0;
  kb->block->fill = QSX_BLOCK_DATA;
}

void qsx_key_buffer_add(const uint8_t *entry, QSXWorkFile *recordFile, uint8_t *recordBuffer,
                        QSXKeyBuffer *kb, Wubseqrb *rb, Wubactx *ctx) {
  rb->rc = 0;
  uint16_t length = load_u16le(entry);
  if (length < 2) {
    qsx_set_return(rb, 8, "BII60");
    return;
  }
  if (!qsx_key_buffer_fits(kb, length)) {
    qsx_key_buffer_resolve(kb, rb, ctx->service);
    if (rb->rc != 0) return;
    qsx_key_buffer_flush(kb, rb, recordFile, recordBuffer);
    if (rb->rc != 0) return;
    if (!qsx_key_buffer_fits(kb, length)) { // longer than an empty buffer holds
      qsx_set_return(rb, 8, "BII60");
      return;
    }
  }
  std::memcpy(kb->writePos, entry, length);
  store_u32le(kb->slotPos, 0);
  kb->writePos += length;
  kb->slotPos -= 4;
  kb->used += length;
  ++kb->block->count;
}

namespace {

// Closes every table; false when a close failed.
bool closeAll(Zebsyscb *cb) {
  uint8_t rc = 0;
  qsxdsa03_close_table(cb, &rc);
  return rc == 0;
}

void fail(Zebsyscb *cb, Wubseqrb *rb, const char *reason, bool close) {
  if (close) (void)closeAll(cb);
  qsx_set_return(rb, 8, reason);
}

} // namespace

void qsx_update_dox_stats(Zebsyscb *cb, Wubseqrb *rb, QSXCWA *cwa, QSXDBAR *dbar) {
  rb->rc = 0;
  const char tag[4] = {cwa->dbd->target, 'D', 'O', 'X'};
  uint8_t open = 0;
  qsxdsa01_open_table(cb, tag, &open, 'U');
  if (open != 0) return fail(cb, rb, "BIS02", true);
  uint8_t stamp[8] = {};
  int rc = 0;
  qsxdsa19_get_values(cb, tag, &rc, {{11, stamp}, {99, nullptr}});
  if (rc != 0) return fail(cb, rb, "BIS03", true);
  const QSXCwaCso *c = cwa->cso;
  int32_t highest = cwa->dbd->highest;
  int32_t count, value20;
  if (cwa->dbd->mode == 'C') {
    count = highest - c->docCount1;
    value20 = c->docCount1;
  } else {
    count = highest - c->docCount2 - c->docCount1 - c->docCount3 + 1;
    value20 = c->docCount3 + c->docCount1;
  }
  uint16_t v16 = static_cast<uint16_t>(dbar ? dbar->cv16 : 0);
  uint32_t v14 = static_cast<uint32_t>(highest), v17 = static_cast<uint32_t>(count),
           v20 = static_cast<uint32_t>(value20);
  qsxdsa20_set_values(cb, tag, &rc, {{16, &v16}, {14, &v14}, {17, &v17}, {20, &v20}, {99, nullptr}});
  if (rc != 0) return fail(cb, rb, "BIS03", true);
  if (dbar) dbar->cv17 = count; // the run's document count, for the counts of its end
  if (!closeAll(cb)) return fail(cb, rb, "BIS04", false);
}

void qsx_refresh_dox_values(Zebsyscb *cb, const uint8_t stamp[8], Wubseqrb *rb, QSXCWA *cwa,
                            QSXDBAR *dbar) {
  rb->rc = 0;
  uint8_t open = 0;
  qsxdsa01_open_table(cb, "PDOX", &open, 'R');
  if (open != 0) return fail(cb, rb, "BIS02", true);
  int rc = 0;
  uint32_t highest = 0;
  uint16_t v16 = 0;
  qsxdsa19_get_values(cb, "PDOX", &rc,
                      {{11, dbar->primaryStamp}, {16, &v16}, {14, &highest}, {99, nullptr}});
  if (rc != 0) return fail(cb, rb, "BIS03", true);
  dbar->cv16 = static_cast<int16_t>(v16);
  dbar->primaryHighest = static_cast<int32_t>(highest);
  // The new update copy must be stamped later than the primary copy it goes with, or the access
  // refuses it (AC270): a run within the second of the primary's stamp, or after the clock was
  // set back, takes the second after that stamp.
  if (std::memcmp(stamp, dbar->primaryStamp, 8) > 0) std::memcpy(dbar->updateStamp, stamp, 8);
  else qsx_make_timestamp_after(dbar->updateStamp, dbar->primaryStamp);
  if (dbar->secondDB == '0') {
    dbar->updateHighest = static_cast<int32_t>(highest | 0x7FFu);
  } else {
    qsxdsa01_open_table(cb, "UDOX", &open, 'R');
    if (open != 0) return fail(cb, rb, "BIS02", true);
    uint32_t updateHighest = 0;
    qsxdsa19_get_values(cb, "UDOX", &rc, {{14, &updateHighest}, {16, &v16}, {99, nullptr}});
    if (rc != 0) return fail(cb, rb, "BIS03", true);
    dbar->updateHighest = static_cast<int32_t>(updateHighest);
    dbar->cv16 = static_cast<int16_t>(v16);
  }
  if (cwa) cwa->dbd->highest = dbar->updateHighest;
  if (!closeAll(cb)) return fail(cb, rb, "BIS04", false);
}
