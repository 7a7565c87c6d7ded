// Shared pieces of the document number and id index modules: tag checks, the copies (sides) a
// read uses, the per-copy state kept in the table control block, and block stamp checks.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

// The checked, decoded data blocks a DIX copy open for reading keeps (dix.cpp).
struct QSXDixBlockCache;

// State of one open DIX or DEX copy (QSXTableControl::state).
struct QSXDocTableState : QSXTableState {
  uint32_t serial = 0;       // tells a reopened copy from the one a reader positioned in
  bool exhausted = false;    // saved reader flag: a walk reached the copy's end
  // DIX reader: the blocks kept while the copy stays open (made on the first read).
  std::shared_ptr<QSXDixBlockCache> dixBlocks;
  // Writer.
  bool laidOut = false;
  bool firstEntry = true;    // the next entry starts a block
  int32_t used = 0;          // bytes of the block's entry space in use
  uint32_t count = 0;        // entries in the block
  uint32_t lastNumber = 0;   // DIX: last number written
  bool anyNumber = false;
  uint16_t lastIdLength = 0; // DEX: last id written
  bool anyId = false;
  uint8_t lastId[1040];
  bool anyPrefix = false;    // DEX: prefix and sequence of the last block written
  uint8_t lastPrefix[128];
  uint8_t lastSequence = 0;
};

namespace qsxdoc {

// The copy's state, made on first use (null when storage is short).
inline QSXDocTableState *stateOf(QSXTableControl *t) {
  static std::atomic<uint32_t> serials{0};
  if (!t->state) {
    QSXDocTableState *s = new (std::nothrow) QSXDocTableState;
    if (!s) return nullptr;
    s->serial = ++serials;
    t->state.reset(s);
  }
  return static_cast<QSXDocTableState *>(t->state.get());
}

// The bytes of decoded DIX blocks each copy open for reading keeps at most (the block in use
// may go over it by itself); 4 MB unless a test sets another limit. Answers the previous limit.
// Any thread may call it; a copy's cache applies the limit when it next keeps a block.
size_t setDixCacheLimit(size_t bytes);

inline void trace(Zebsyscb *cb, const char *id, QSXTableControl *t, const char *module, int line,
                  int type = 137) {
  g_trace_write(cb, id, t ? t->name : nullptr, t ? 8 : 0, module, line, type);
}

// The sides of a read tag (kind checked by the caller): primary and update table tags, each
// with `use` false when the side takes no part. Abends DS001 for a bad letter.
struct Sides {
  bool use[2] = {false, false};  // 0 primary, 1 update
  char tag[2][4] = {};
};
inline Sides resolve(Zebsyscb *cb, const char tag[4], const char *kind, const char *module) {
  Sides s;
  QSXDBAR *d = cb->dbar;
  if (!d || std::memcmp(tag + 1, kind, 3) != 0 || !tag[0] || !std::strchr("XPUAB12", tag[0]))
    g_abend_func(cb, "DS001", nullptr, module, __LINE__);
  char letter = tag[0];
  char primary = d->firstDB == '0' || d->firstDB == 0 ? 'A' : d->firstDB;
  if (letter == 'P') letter = primary;
  if (letter == 'U') letter = d->secondDB;
  auto put = [&](int side, char l) {
    s.use[side] = true;
    s.tag[side][0] = l;
    std::memcpy(s.tag[side] + 1, kind, 3);
  };
  switch (letter) {
  case 'A': case 'B': put(0, letter); break;
  case '1': case '2': put(1, letter); break;
  case 'X':
    if (primary != 'A' && primary != 'B') g_abend_func(cb, "DS001", nullptr, module, __LINE__);
    put(0, primary);
    if (d->secondDB == '1' || d->secondDB == '2') put(1, d->secondDB);
    else if (d->secondDB != '0') g_abend_func(cb, "DS001", nullptr, module, __LINE__);
    break;
  default: g_abend_func(cb, "DS001", nullptr, module, __LINE__);
  }
  return s;
}

// The open read copy of a side; abends DS002 when it is not open for read.
inline QSXTableControl *readTable(Zebsyscb *cb, const char tag[4], const char *module) {
  QSXTableControl *t = qsxdsa_table(cb, tag);
  if (!t || t->mode != 'R') g_abend_func(cb, "DS002", nullptr, module, __LINE__);
  return t;
}

// Stamp check of a block read from table t (stamp at `at`): 0, or the trace id to give.
inline const char *stampFault(Zebsyscb *cb, QSXTableControl *t, const uint8_t *block, int at) {
  if (cb->dbar->stampCheck == 'N') return nullptr;
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  const uint8_t *copy = primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp;
  int d = std::memcmp(copy, block + at, 8);
  if (d == 0) return nullptr;
  return d > 0 ? "DS00B" : primary ? "DS00C" : "DS00D";
}

// The entry area's bounds: data start, trailer word and capacity (data start up to and
// including the trailer word); false when the block is too small to hold one.
inline bool areaBounds(QSXKBlockHeader *area, uint8_t **data, uint8_t **trailer, int64_t *cap) {
  if (!area || area->size < QSX_BLOCK_DATA + 8) return false;
  qsx_block_bounds(area, data, trailer);
  *cap = (*trailer + 4) - *data;
  return *cap >= 4;
}

// What a writer of kind `kind` ("DIX", "DEX") works on: the copy written to, its state and the
// entry area's bounds.
struct WriterStart {
  QSXTableControl *table = nullptr;
  QSXDocTableState *state = nullptr;
  uint8_t *data = nullptr, *trailer = nullptr;
  int64_t cap = 0;
};
// The checks every writer call starts with: a bad tag abends DS001, a copy not open for write
// DS004; a failed copy answers DS00A, and a missing state, a fixed id length or an entry area too
// small answers `areaFault`, both with rc 8 and false.
inline bool startWriter(Zebsyscb *cb, const char tag[4], const char *kind, const char *areaFault,
                        QSXKBlockHeader *area, const char *module, uint8_t *rc, WriterStart *w) {
  *rc = 0;
  if (!cb->dbar || std::memcmp(tag + 1, kind, 3) != 0 || !tag[0] || !std::strchr("AB12", tag[0]))
    g_abend_func(cb, "DS001", nullptr, module, __LINE__);
  w->table = qsxdsa_table(cb, tag);
  if (!w->table || w->table->mode != 'W') g_abend_func(cb, "DS004", nullptr, module, __LINE__);
  if (w->table->status != 0) {
    trace(cb, "DS00A", w->table, module, __LINE__);
    *rc = 8;
    return false;
  }
  w->state = stateOf(w->table);
  if (!w->state || cb->dbar->docIdLength != -1 ||
      !areaBounds(area, &w->data, &w->trailer, &w->cap)) {
    trace(cb, areaFault, w->table, module, __LINE__);
    *rc = 8;
    return false;
  }
  return true;
}

} // namespace qsxdoc
