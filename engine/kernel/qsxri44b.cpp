// The document index rebuild of a reorganisation (qsxri44b): the sorted list of the documents
// that stay in the index becomes the new primary copy of the document id index.
//
// Design: the list is read record by record into one 65535-byte entry area (DEX entries upwards,
// 4-byte number slots downwards), which is written to the new copy whenever the next entry does
// not fit and once at the end.
//
// Invariants:
//   (1) The target is the other primary copy; a current primary other than 'A' or 'B' names no
//       target and is refused before anything is opened.
//   (2) A list record is checked against its own length before its entry is copied.
//   (3) Every path closes the tables, frees the buffer and releases the list.
#include "engine/kernel/qsxri44b.h"

#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "services/buffer/qsxsvst.h"
#include "services/trace/trcplain.h"

namespace {
const char kModule[] = "qsxri44b";
constexpr uint32_t kArea = 65535;

void trace(Zebsyscb *cb, const char *id, int line, unsigned short kind) {
  if (qsx_tracing(cb)) g_trace_write(cb, id, nullptr, 0, kModule, line, kind);
}
} // namespace

int qsxri44b_reorg_dex(Wubrcpo *ctl, char *reason) {
  Zebsyscb *cb = ctl->service;
  trace(cb, "RI700", __LINE__, 0);
  int result = 0;
  auto failWith = [&](const char *r, int code) {
    std::memcpy(reason, r, 5);
    result = code;
  };
  void *block = g_eye_calloc(cb, 1, kArea, "");
  if (!block) {
    failWith("RI701", 16);
  } else {
    QSXEntryArea area;
    area.init(block, "*DSAGEXIN BUFFER", kArea);
    QSXDBAR *dbar = cb->cwa && cb->cwa->dbar ? cb->cwa->dbar : cb->dbar;
    char primary = dbar ? dbar->firstDB : 0;
    char tag[4] = {0, 'D', 'E', 'X'};
    tag[0] = primary == 'A' ? 'B' : primary == 'B' ? 'A' : 0;
    uint8_t r = 0;
    auto writeArea = [&]() -> bool {
      if (area.block->count == 0) return true;
      qsxdsa30_write_dex(cb, tag, &r, area.block);
      area.empty();
      return r == 0;
    };
    if (tag[0] == 0) { // invariant (1)
      failWith("RI706", 8);
    } else {
      qsxdsa01_open_table(cb, tag, &r, 'C');
      if (r != 0) {
        failWith("RI706", 8);
      } else {
        qsxdsa02_write_header(cb, tag, &r, 99, 0);
        if (r != 0) failWith("RI707", 8);
      }
    }
    while (result == 0) {
      const uint8_t *rec = nullptr;
      int rc = ctl->list ? qsx_list_file_read(ctl->list, &rec) : QSX_LIST_END;
      if (rc == QSX_LIST_END) break;
      uint32_t recLength = rc == 0 ? load_u16le(rec - 2) : 0;
      uint32_t entry = rc == 0 && recLength >= 8 ? load_u16le(rec + 4) : 0;
      if (rc != 0 || entry < 2 || entry + 4 + 2 > recLength) { // invariant (2)
        failWith("RI711", 8);
        break;
      }
      uint32_t freeSpace = area.free();
      if (entry + 4 > freeSpace - 1 || freeSpace == 0) {
        if (!writeArea()) {
          failWith("RI712", 8);
          break;
        }
      }
      area.add(rec + 4, entry, load_u32le(rec));
    }
    if (result == 0 && !writeArea()) failWith("RI712", 8);
    if (result != 0) trace(cb, reason, __LINE__, 137);
  }
  qsx_list_file_free(ctl->list); // invariant (3)
  ctl->list = nullptr;
  uint8_t closed = 0;
  qsxdsa03_close_table(cb, &closed);
  if (closed != 0) {
    failWith("RI713", 8);
    trace(cb, "RI713", __LINE__, 137);
  }
  if (block) g_free(cb, block);
  trace(cb, "RI799", __LINE__, 255);
  return result;
}
