// qsxsr43b: the writer of the query occurrence lists "QURYOCCL" and "IQRYOCCL".
//
// Purpose: the evaluation's result, slice by slice and section by section, as a list of 1,024-byte
// records of the session's datasets that later steps and later queries read back.
//
// Layout (little-endian unless said; every record starts with the 32-byte list record header:
// 0 uint16 used length, 8 int16 list number, 10 char[8] list name, 18 int16 record number,
// 20 int16 next record of the same chain (bitmap records, position records; 0 none),
// 28 int16 (record 0) number of the list's last record):
//   record 0 from 32: kind 'F' (query result) or 'I' (intermediate), unit code, 2 bytes 0, the
//     index identifier (8 bytes of the access record at offset 10), int16 0, int16 record and
//     int16 offset of the first directory block (at first 0 and 50).
//   directory block: int16 entries (at most 32), int16 record and int16 offset of the next block
//     (offset 0: none), 2 bytes 0; then per slice with documents 12 bytes {int32 first document
//     number (slice x 2048), int16 record and int16 offset of the slice's first item, int16 items,
//     2 bytes 0}. A block is reserved with room for the slices still to be evaluated (at most 32)
//     when the first slice is entered into it; the items follow it in the same record. A further
//     block begins a new record at 32.
//   data item: the 12-byte slice descriptor {int16 section (0 the whole document), 4 bytes 0,
//     int16 position record, int16 position offset, kind, last byte}: kind 'X' is followed by the
//     bitmap bytes 0 .. last byte (13 + last byte bytes in all), kind '1' (every document) stops
//     before the last-byte byte (11 bytes), kind '0' is never written. Items of one slice: one per
//     section with documents, in the order evaluated, and the whole-document item, which the
//     directory entry names first and whose position pair names the first section item. An item
//     that does not fit goes into a new bitmap record (data from 32) linked from the old one.
//   position data of a section item (position pair = its count word): int32 count, then the
//     compressed tuples (qsx_pack_position), each against the tuple before it; a tuple that does
//     not fit goes on at 32 of the next position record (linked). Whole-document items carry none.
//
// Design: six record buffers: record 0, and the records that hold the open directory block, the
// bitmap items, the position record being filled and the record with the open count word; a
// record is written when no role needs it any more, record 0 last at the flush.
//
// Invariants:
//   (1) A record never passes 1,024 bytes: every item, count word and tuple is placed only where
//       it fits.
//   (2) Record numbers are given out in ascending order and never pass 32767: a list that would
//       needs more records abends "SR43B" (never wraps).
//   (3) A slice enters the directory only with its first item written; an item withdrawn again
//       (a bitmap emptied after it was written) takes its directory entry with it when it was the
//       slice's only one, so every entry names at least one item.
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/search/operandreaders.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr43b";
constexpr int kBuffers = 6;

struct Rec {
  int16_t seq = -1;
  uint16_t used = 0;
  uint8_t data[QSX_OCC_RECORD];
};

} // namespace

struct QSXResultWriter {
  Rec recs[kBuffers];
  int16_t listNumber = 0;
  char name[8] = {};
  int16_t highest = 0;
  int rDir = -1, rBm = 0, rPos = -1, rCount = -1;
  int16_t dirOff = 0;
  int dirCap = 0, dirEntries = 0;
  bool dirReserved = false;
  int32_t first = 0, end = 0;
  // The slice being written.
  int32_t slice = -1;
  int16_t entryOff = 0;
  int itemCount = 0;
  int16_t firstSeq = 0, firstOff = 0;
  bool sectionItems = false;
  // The last item written (replaced or withdrawn by a later call for its section).
  int16_t lastSection = -1;
  int lastBuf = -1;
  int16_t lastOff = 0;
  bool lastHasCount = false;
  // Position data of the current section item.
  int16_t countOff = 0;
};

namespace {

[[noreturn]] void writeFailed(Zebsyscb *cb, int rc) {
  uint8_t t[4];
  store_u32le(t, static_cast<uint32_t>(rc));
  g_trace_write(cb, "X04B7", t, sizeof t, kModule, __LINE__, 137);
  g_abend_func(cb, "SR43B", "X04B7", kModule, __LINE__);
}

// A free buffer for a new record numbered one above the highest given out (invariant 2).
int newRecord(Zebsyscb *cb, QSXResultWriter &w, bool number0 = false) {
  int idx = -1;
  for (int i = 1; i < kBuffers && idx < 0; ++i)
    if (w.recs[i].seq < 0) idx = i;
  if (idx < 0) writeFailed(cb, 16); // every buffer busy: cannot happen with four roles
  int16_t seq = 0;
  if (!number0) {
    if (w.highest >= 32767) writeFailed(cb, 12);
    seq = ++w.highest;
  }
  Rec &r = w.recs[idx];
  std::memset(r.data, 0, QSX_OCC_RECORD);
  qsx_list_header(r.data, w.listNumber, w.name, seq, QSX_OCC_HEADER);
  r.seq = seq;
  r.used = QSX_OCC_HEADER;
  return idx;
}

uint8_t put(Zebsyscb *cb, Rec &r) {
  store_u16le(r.data, r.used);
  int rc = qsxsd03_put_record(cb, r.data);
  if (rc >= 5) writeFailed(cb, rc);
  return static_cast<uint8_t>(rc);
}

// Writes buffer idx unless a role still needs it (record 0 waits for the flush).
void release(Zebsyscb *cb, QSXResultWriter &w, int idx, uint8_t *rc) {
  if (idx <= 0 || w.recs[idx].seq < 0) return;
  if (idx == w.rDir || idx == w.rBm || idx == w.rPos || idx == w.rCount) return;
  uint8_t r = put(cb, w.recs[idx]);
  if (r > *rc) *rc = r;
  w.recs[idx].seq = -1;
}

// A new bitmap record linked from the current one.
void newBitmapRecord(Zebsyscb *cb, QSXResultWriter &w, uint8_t *rc) {
  int old = w.rBm;
  int idx = newRecord(cb, w);
  store_u16le(w.recs[old].data + QSX_OCC_LINK, static_cast<uint16_t>(w.recs[idx].seq));
  w.rBm = idx;
  release(cb, w, old, rc);
}

// Enters slice b into the directory (reserving a block when none has room).
void enterSlice(Zebsyscb *cb, QSXResultWriter &w, int32_t b, uint8_t *rc) {
  const int room = w.end - b < QSX_OCC_DIR_MAX ? (w.end - b > 0 ? w.end - b : 1) : QSX_OCC_DIR_MAX;
  if (!w.dirReserved) {
    Rec &r = w.recs[w.rBm]; // record 0 at first
    w.rDir = w.rBm;
    w.dirOff = static_cast<int16_t>(r.used);
    w.dirCap = room;
    w.dirEntries = 0;
    r.used = static_cast<uint16_t>(r.used + QSX_OCC_DIR_HEAD + QSX_OCC_DIR_ENTRY * room);
    store_u16le(w.recs[0].data + 46, static_cast<uint16_t>(r.seq));
    store_u16le(w.recs[0].data + 48, static_cast<uint16_t>(w.dirOff));
    w.dirReserved = true;
  } else if (w.dirEntries >= w.dirCap) {
    // A new record with the next block; the items go on behind it.
    int oldDir = w.rDir, oldBm = w.rBm;
    int idx = newRecord(cb, w);
    Rec &r = w.recs[idx];
    uint8_t *prev = w.recs[oldDir].data + w.dirOff;
    store_u16le(prev + 2, static_cast<uint16_t>(r.seq));
    store_u16le(prev + 4, QSX_OCC_HEADER);
    store_u16le(w.recs[oldBm].data + QSX_OCC_LINK, static_cast<uint16_t>(r.seq));
    w.rDir = w.rBm = idx;
    w.dirOff = QSX_OCC_HEADER;
    w.dirCap = room;
    w.dirEntries = 0;
    r.used = static_cast<uint16_t>(QSX_OCC_HEADER + QSX_OCC_DIR_HEAD + QSX_OCC_DIR_ENTRY * room);
    release(cb, w, oldDir, rc);
    release(cb, w, oldBm, rc);
  }
  uint8_t *dir = w.recs[w.rDir].data + w.dirOff;
  w.entryOff = static_cast<int16_t>(w.dirOff + QSX_OCC_DIR_HEAD + QSX_OCC_DIR_ENTRY * w.dirEntries);
  uint8_t *e = w.recs[w.rDir].data + w.entryOff;
  std::memset(e, 0, QSX_OCC_DIR_ENTRY);
  store_u32le(e, static_cast<uint32_t>(b) * QSX_SLICE_DOCS);
  ++w.dirEntries;
  store_u16le(dir, static_cast<uint16_t>(w.dirEntries));
  w.slice = b;
  w.itemCount = 0;
  w.sectionItems = false;
  w.lastSection = -1;
}

uint8_t *entry(QSXResultWriter &w) { return w.recs[w.rDir].data + w.entryOff; }

// The item's bytes for descriptor d: 0 for no document, 11 for '1', else 13 + last byte.
int itemSize(const QSXSlice &d, char *kind, int *last) {
  int l = qsx_slice_last_byte(d.bits);
  *last = l;
  if (d.d.kind == '0' || l < 0) return 0;
  if (d.d.kind == '1' || (l == QSX_SLICE_BYTES - 1 && std::memcmp(d.bits, qsx_slice_ones(), QSX_SLICE_BYTES) == 0)) {
    *kind = '1';
    return 11;
  }
  *kind = 'X';
  return 13 + l;
}

void putItem(uint8_t *p, int16_t section, int16_t posRec, int16_t posOff, char kind, int last,
             const uint8_t *bits) {
  std::memset(p, 0, 10);
  store_u16le(p, static_cast<uint16_t>(section));
  store_u16le(p + 6, static_cast<uint16_t>(posRec));
  store_u16le(p + 8, static_cast<uint16_t>(posOff));
  p[10] = static_cast<uint8_t>(kind);
  if (kind == 'X') {
    p[11] = static_cast<uint8_t>(last);
    std::memcpy(p + 12, bits, static_cast<size_t>(last) + 1);
  }
}

// Places the count word of a new section item's position data.
void startPositions(Zebsyscb *cb, QSXResultWriter &w, uint8_t *rc) {
  int oldCount = w.rCount;
  w.rCount = -1;
  if (w.rPos < 0 || w.recs[w.rPos].used + 4 + 8 > QSX_OCC_RECORD) {
    int old = w.rPos;
    int idx = newRecord(cb, w);
    if (old >= 0) store_u16le(w.recs[old].data + QSX_OCC_LINK, static_cast<uint16_t>(w.recs[idx].seq));
    w.rPos = idx;
    release(cb, w, old, rc);
  }
  release(cb, w, oldCount, rc);
  Rec &r = w.recs[w.rPos];
  w.rCount = w.rPos;
  w.countOff = static_cast<int16_t>(r.used);
  store_u32le(r.data + r.used, 0);
  r.used = static_cast<uint16_t>(r.used + 4);
}

void appendTuple(Zebsyscb *cb, QSXResultWriter &w, const QSXOccTuple &t, const QSXOccTuple &prev,
                 uint8_t *rc) {
  uint8_t bytes[8];
  int n = qsx_pack_position(t, prev, bytes);
  if (w.recs[w.rPos].used + n > QSX_OCC_RECORD) { // the tuple goes on in a new position record
    int old = w.rPos;
    int idx = newRecord(cb, w);
    store_u16le(w.recs[old].data + QSX_OCC_LINK, static_cast<uint16_t>(w.recs[idx].seq));
    w.rPos = idx;
    release(cb, w, old, rc); // stays while it holds the open count word
  }
  Rec &r = w.recs[w.rPos];
  std::memcpy(r.data + r.used, bytes, static_cast<size_t>(n));
  r.used = static_cast<uint16_t>(r.used + n);
  uint8_t *count = w.recs[w.rCount].data + w.countOff;
  store_u32le(count, load_u32le(count) + 1);
}

void flush(Zebsyscb *cb, QSXResultWriter &w, uint8_t *rc) {
  if (!w.dirReserved) { // an empty directory block where the first one would have gone
    Rec &r = w.recs[w.rBm];
    std::memset(r.data + r.used, 0, QSX_OCC_DIR_HEAD);
    store_u16le(w.recs[0].data + 46, static_cast<uint16_t>(r.seq));
    store_u16le(w.recs[0].data + 48, r.used);
    r.used = static_cast<uint16_t>(r.used + QSX_OCC_DIR_HEAD);
    w.dirReserved = true;
  }
  w.rDir = w.rBm = w.rPos = w.rCount = -1;
  for (int i = 1; i < kBuffers; ++i) release(cb, w, i, rc);
  store_u16le(w.recs[0].data + 28, static_cast<uint16_t>(w.highest));
  uint8_t r = put(cb, w.recs[0]);
  if (r > *rc) *rc = r;
  w.rBm = 0;
}

} // namespace

void qsx_writer_start(Zebsyscb *cb, QSXOperandCommon *oc, int16_t listNumber, const char name8[8],
                      char kind, uint8_t unitCode, int32_t first, int32_t end, bool ownList) {
  QSXResultWriter *w = static_cast<QSXResultWriter *>(oc->writer);
  if (!w) {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "QSXOCCWR", 0, sizeof(QSXResultWriter)) != 0 || !p)
      g_abend_func(cb, "SR430", "X04A3", kModule, __LINE__);
    w = new (p) QSXResultWriter;
    oc->writer = w;
  }
  for (Rec &r : w->recs) r.seq = -1;
  w->listNumber = listNumber;
  std::memcpy(w->name, name8, 8);
  w->highest = 0;
  w->rDir = w->rPos = w->rCount = -1;
  w->dirReserved = false;
  w->first = first;
  w->end = end;
  w->slice = -1;
  w->lastSection = -1;
  Rec &r0 = w->recs[0];
  uint8_t key[12];
  qsx_list_key(key, listNumber, name8, 0);
  if (ownList) {
    // The list is read by this evaluation: the new directory begins behind its last record.
    uint8_t *buf = r0.data;
    if (qsxsd02_get_record(cb, key, &buf, QSX_OCC_RECORD, 24) != 0 ||
        load_u16le(r0.data) < QSX_OCC_FIRST_DIR || load_u16le(r0.data) > QSX_OCC_RECORD)
      qsx_eval_abend(cb, "SR430", "X04A3", "L1", 8, kModule, __LINE__);
    r0.seq = 0;
    r0.used = load_u16le(r0.data);
    w->highest = static_cast<int16_t>(load_u16le(r0.data + 28));
    int idx = newRecord(cb, *w);
    w->rBm = idx;
  } else {
    (void)qsxsd04_release_records(cb, key, 10); // 4 when there was no list
    std::memset(r0.data, 0, QSX_OCC_RECORD);
    qsx_list_header(r0.data, listNumber, name8, 0, QSX_OCC_FIRST_DIR);
    r0.seq = 0;
    r0.used = QSX_OCC_FIRST_DIR;
    w->rBm = 0;
  }
  r0.data[32] = static_cast<uint8_t>(kind);
  r0.data[33] = unitCode;
  r0.data[34] = r0.data[35] = 0;
  if (cb->dbar) std::memcpy(r0.data + 36, cb->dbar->listKey + 2, 8);
  store_u16le(r0.data + 44, 0); // no memory address goes into a list
  if (ownList) {
    store_u16le(r0.data + 46, 0);
    store_u16le(r0.data + 48, 0);
  } else {
    store_u16le(r0.data + 46, 0);
    store_u16le(r0.data + 48, QSX_OCC_FIRST_DIR);
  }
  oc->writerState = 1;
}

void qsx_writer_free(Zebsyscb *cb, QSXOperandCommon *oc) {
  if (oc->writer) (void)rel_stor(cb, oc->writer);
  oc->writer = nullptr;
}

void qsxsr43b_write_result_item(Zebsyscb *cb, uint8_t *rcByte, QSXOperandCommon *oc, int16_t slot,
                                const QSXOccTuple *previous) {
  QSXResultWriter *wp = static_cast<QSXResultWriter *>(oc->writer);
  const bool replace = *rcByte != 0;
  uint8_t rc = 0;
  *rcByte = 0;
  if (!wp) qsx_eval_abend(cb, "SR430", "X04A3", "W0", 8, kModule, __LINE__);
  QSXResultWriter &w = *wp;
  if (oc->writerState == -1) {
    flush(cb, w, &rc);
    oc->writerState = 1;
    *rcByte = rc;
    return;
  }
  if (slot < 1 || slot > oc->slotCount) qsx_eval_abend(cb, "SR430", "X04A3", "W1", 8, kModule, __LINE__);
  QSXOperandSlot &s = oc->slots[slot];
  const int16_t section = oc->cursor;
  const QSXSlice &d = section == 0 ? s.eval : s.read;
  const bool sameItem = w.slice == oc->slice && w.lastSection == section && w.lastBuf >= 0;
  const bool positions = section != 0 && oc->collectPositions && d.d.hasPositions() &&
                         s.tuple.document >= 0 && s.tuple.document < QSX_SLICE_DOCS;
  if (sameItem && !replace) { // a further tuple of the section written last
    if (positions && w.lastHasCount) {
      QSXOccTuple base = previous ? *previous : QSXOccTuple{};
      appendTuple(cb, w, s.tuple, base, &rc);
    }
    *rcByte = rc;
    return;
  }
  char kind = 'X';
  int last = -1;
  const int size = itemSize(d, &kind, &last);

  if (sameItem) { // replace or withdraw the item written for this section
    Rec &r = w.recs[w.lastBuf];
    uint8_t *p = r.data + w.lastOff;
    if (size == 0) { // invariant (3)
      r.used = static_cast<uint16_t>(w.lastOff);
      --w.itemCount;
      if (w.itemCount == 0) {
        --w.dirEntries;
        store_u16le(w.recs[w.rDir].data + w.dirOff, static_cast<uint16_t>(w.dirEntries));
        std::memset(entry(w), 0, QSX_OCC_DIR_ENTRY);
        w.slice = -1;
      } else {
        store_u16le(entry(w) + 8, static_cast<uint16_t>(w.itemCount));
      }
      w.lastSection = -1;
      w.lastBuf = -1;
    } else {
      putItem(p, section, static_cast<int16_t>(load_u16le(p + 6)),
              static_cast<int16_t>(load_u16le(p + 8)), kind, last, d.bits);
      r.used = static_cast<uint16_t>(w.lastOff + size);
    }
    *rcByte = rc;
    return;
  }
  if (size == 0) {
    *rcByte = rc;
    return;
  }
  if (w.slice != oc->slice) enterSlice(cb, w, oc->slice, &rc);
  if (w.recs[w.rBm].used + size > QSX_OCC_RECORD) newBitmapRecord(cb, w, &rc);
  Rec &r = w.recs[w.rBm];
  const int16_t off = static_cast<int16_t>(r.used);
  int16_t posRec = -1, posOff = -1;
  if (section == 0) {
    if (w.sectionItems) { // linked in first: it names the former first item
      posRec = w.firstSeq;
      posOff = w.firstOff;
    }
  } else if (positions) {
    startPositions(cb, w, &rc);
    posRec = w.recs[w.rCount].seq;
    posOff = w.countOff;
  }
  putItem(r.data + off, section, posRec, posOff, kind, last, d.bits);
  r.used = static_cast<uint16_t>(off + size);
  uint8_t *e = entry(w);
  if (w.itemCount == 0 || section == 0) {
    store_u16le(e + 4, static_cast<uint16_t>(r.seq));
    store_u16le(e + 6, static_cast<uint16_t>(off));
  }
  if (w.itemCount == 0) {
    w.firstSeq = r.seq;
    w.firstOff = off;
  }
  ++w.itemCount;
  store_u16le(e + 8, static_cast<uint16_t>(w.itemCount));
  if (section != 0) w.sectionItems = true;
  w.lastSection = section;
  w.lastBuf = w.rBm;
  w.lastOff = off;
  w.lastHasCount = positions;
  if (positions) {
    QSXOccTuple base = previous ? *previous : QSXOccTuple{};
    appendTuple(cb, w, s.tuple, base, &rc);
  }
  *rcByte = rc;
}
