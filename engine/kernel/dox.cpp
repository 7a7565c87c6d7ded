// qsxdsa15/qsxdsa16: document occurrence lists (DOX), and the read streams they share with the
// position lists.
//
// Purpose: for one term, one slice record per slice of 2,048 documents in which it occurs, in
// ascending slice order: the slice number, an optional 32-bit value (the position list address)
// and the slice's 256-byte document bit map.
//
// Block (2,048 bytes, record r at (r - 1) x 2048, record 1 the header record), little-endian:
//   0 u32 record number   4 u16 2042   6 copy stamp (8)   14 list bytes
// List: header 0xE2 (0xE3: every record carries a value), then slice records:
//   slice number big-endian: 0nnnnnnn | 10nnnnnn n8 | 110nnnnn n8 n8 (at most 0x1FFFFF)
//   [u32 value little-endian, lists with 0xE3 only]
//   count byte n: 0-127 then n pairs {byte index, byte value} in ascending index; 128 then the
//   full 256-byte map.
// Markers: 0xE8 the list continues at offset 14 of the next record; 0xEC the list ended in this
// block; a next list's header 0xE2/0xE3 ends it too; in the block still being written the
// writer's fill offset ends it; a record with slice 0x1FFFFF is the last.
//
// Design: the writer fills the copy's write buffer (control block fields fill, currentRecord,
// recordCount, pending) and appends a block when the next record does not fit; the close of the
// copy writes the last one. Readers use streams, each with a block buffer of its own; a buffer
// index is stream + group x (4 under update access, else 6) - 1.
//
// Invariants:
//   (1) A slice record never spans two blocks: the writer keeps one byte free for a marker.
//   (2) The reader never reads past a block: every byte it decodes is checked against the block
//       end; a count above 128, a record running past the block, an unknown marker or a slice not
//       above its predecessor is a damaged list (DS15A, 8, copy broken).
//   (3) A stream's checkpoint (record, cursor, floor) stands at a record of the list started at
//       the stream's address such that every earlier record has a slice below floor; a restart
//       with a lowest slice not below floor decodes from there (no re-read from the list head).
//   (4) No allocation per read call: stream buffers are made once per copy.
// Crash behaviour: blocks are appended whole; a crash while writing leaves a copy that the update
// run rebuilds.
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/occinternal.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

constexpr int32_t kBlock = 2048;
const char kWriter[] = "qsxdsa16";
const char kReader[] = "qsxdsa15";

// The line named is the caller's, where the stop was found.
[[noreturn]] void fatal(Zebsyscb *cb, const char *id, const char *module, int line = __builtin_LINE()) {
  g_abend_func(cb, id, nullptr, module, line);
}

QSXTableControl *tableOf(Zebsyscb *cb, const char tag[4], const char *versions, const char *kind,
                         const char *module) {
  if (!tag || tag[0] == 0 || !qsx_one_of(tag[0], versions) || std::memcmp(tag + 1, kind, 3) != 0)
    fatal(cb, "DS001", module);
  if (!cb->dbar) fatal(cb, "DS001", module);
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0) fatal(cb, "DS001", module);
  return static_cast<QSXTableControl *>(cb->dbar->slots[slot].table);
}

} // namespace

// ---- shared stream helpers -------------------------------------------------------------------

QSXOccState *qsx_occ_state(QSXTableControl *t) {
  if (!t->occurrence) {
    QSXOccState *s = new (std::nothrow) QSXOccState;
    if (!s) return nullptr;
    t->occurrence = std::shared_ptr<void>(s, [](void *p) { delete static_cast<QSXOccState *>(p); });
  }
  return static_cast<QSXOccState *>(t->occurrence.get());
}

void qsx_occ_trace(Zebsyscb *cb, QSXTableControl *t, const char *id, const char *module) {
  g_trace_write(cb, id, t ? t->name : nullptr, t ? 8 : 0, module, __LINE__, 137);
}

QSXOccStream *qsx_occ_stream(Zebsyscb *cb, QSXTableControl *t, int32_t group, int32_t number,
                             int32_t perGroup, const char *module) {
  int32_t sections = cb->sectionIds > 0 ? cb->sectionIds : 1;
  if (group < 0 || group >= sections) {
    qsx_occ_trace(cb, t, "DS00E", module);
    return nullptr;
  }
  if (number < 1 || number > perGroup) {
    qsx_occ_trace(cb, t, "DS00F", module);
    return nullptr;
  }
  int32_t index = number + group * perGroup - 1;
  if (index >= t->buffers) {
    qsx_occ_trace(cb, t, "DS00G", module);
    return nullptr;
  }
  QSXOccState *s = qsx_occ_state(t);
  if (!s) {
    qsx_occ_trace(cb, t, "DS01C", module);
    return nullptr;
  }
  try {
    if (s->streams.size() < static_cast<size_t>(t->buffers)) s->streams.resize(static_cast<size_t>(t->buffers));
    QSXOccStream &st = s->streams[static_cast<size_t>(index)];
    if (st.block.size() != static_cast<size_t>(t->recordLength))
      st.block.assign(static_cast<size_t>(t->recordLength), 0);
    return &st;
  } catch (const std::bad_alloc &) {
    qsx_occ_trace(cb, t, "DS01C", module);
    return nullptr;
  }
}

int qsx_occ_check_stamp(Zebsyscb *cb, QSXTableControl *t, const uint8_t *block, const char *module) {
  QSXDBAR *d = cb->dbar;
  if (d->stampCheck == 'N') return 0;
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  const uint8_t *copy = primary ? d->primaryStamp : d->updateStamp;
  int c = std::memcmp(copy, block + 6, 8);
  if (c == 0) return 0;
  qsx_occ_trace(cb, t, c > 0 ? "DS00B" : primary ? "DS00C" : "DS00D", module);
  return 8;
}

namespace {

// Moves the stream's block into the pool of kept blocks (the oldest kept one goes), giving the
// stream the pool's buffer in exchange; false when no buffer can be had.
bool keepBlock(QSXTableControl *t, QSXOccState *s, QSXOccStream *st) {
  const size_t room = static_cast<size_t>(t->buffers < 1 ? 1 : t->buffers > 16 ? 16 : t->buffers);
  try {
    if (s->pool.size() < room) {
      s->pool.emplace_back(st->block.size(), 0);
      s->poolRecord.push_back(0);
      s->poolNext = s->pool.size() - 1;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  const size_t i = s->poolNext % s->pool.size();
  if (s->pool[i].size() != st->block.size()) return false;
  st->block.swap(s->pool[i]);
  s->poolRecord[i] = st->record;
  s->poolNext = i + 1;
  return true;
}

} // namespace

int qsx_occ_load(Zebsyscb *cb, QSXTableControl *t, QSXOccState *s, QSXOccStream *st, int32_t r,
                 const char *readFailure, const char *module) {
  size_t len = static_cast<size_t>(t->recordLength);
  bool writing = t->mode == 'W' && t->pending && t->currentRecord == r;
  if (writing) { // the block being written is read in place (copied: the writer goes on)
    std::memcpy(st->block.data(), t->block(), len);
    st->record = r;
    st->live = true;
    st->liveEnd = t->fill;
    return 0;
  }
  if (st->record == r && !st->live) return 0;
  for (QSXOccStream &o : s->streams) {
    if (&o != st && o.record == r && !o.live && o.block.size() == len) {
      std::memcpy(st->block.data(), o.block.data(), len);
      st->record = r;
      st->live = false;
      return 0;
    }
  }
  if (t->mode != 'W') {
    // A read-only copy: the stream's block is kept, and record r taken from the kept ones.
    for (size_t i = 0; i < s->pool.size(); ++i) {
      if (s->poolRecord[i] != r || s->pool[i].size() != len) continue;
      st->block.swap(s->pool[i]);
      s->poolRecord[i] = st->live ? 0 : st->record;
      st->record = r;
      st->live = false;
      return 0;
    }
    if (st->record != 0 && !st->live) (void)keepBlock(t, s, st);
  }
  st->record = 0;
  st->live = false;
  uint8_t key[4];
  store_u32le(key, static_cast<uint32_t>(r));
  if (qsxdsa_request(cb, t, QSX_BT_READ_KEY, key, nullptr, st->block.data()) != 0) {
    t->status = 1;
    qsx_occ_trace(cb, t, readFailure, module);
    return 8;
  }
  if (load_u32le(st->block.data()) != static_cast<uint32_t>(r)) { // not the block asked for
    t->status = 1;
    qsx_occ_trace(cb, t, readFailure, module);
    return 8;
  }
  if (qsx_occ_check_stamp(cb, t, st->block.data(), module) != 0) return 8;
  st->record = r;
  return 0;
}

void qsx_occ_new_block(Zebsyscb *cb, QSXTableControl *t) {
  t->currentBuffer = 0;
  uint8_t *b = t->block();
  std::memset(b, 0, static_cast<size_t>(t->recordLength));
  int32_t r = t->recordCount + 1; // blocks are appended: the next record of the file
  t->currentRecord = r;
  store_u32le(b, static_cast<uint32_t>(r));
  store_u16le(b + 4, static_cast<uint16_t>(t->recordLength - 6));
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  std::memcpy(b + 6, primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp, 8);
  t->fill = 14;
}

int qsx_occ_write_block(Zebsyscb *cb, QSXTableControl *t, const char *failure, const char *module) {
  if (qsxdsa_request(cb, t, QSX_BT_WRITE_INDEX, nullptr, t->block(), nullptr) != 0) {
    t->status = 1;
    qsx_occ_trace(cb, t, failure, module);
    return 8;
  }
  t->pending = false;
  t->recordCount = t->currentRecord;
  return 0;
}

int qsx_dox_encode_slice(uint32_t slice, uint8_t out[3]) {
  if (slice < 0x80) {
    out[0] = static_cast<uint8_t>(slice);
    return 1;
  }
  if (slice < 0x4000) {
    out[0] = static_cast<uint8_t>(0x80 | (slice >> 8));
    out[1] = static_cast<uint8_t>(slice);
    return 2;
  }
  if (slice > QSX_DOX_MAX_SLICE) return 0;
  out[0] = static_cast<uint8_t>(0xC0 | (slice >> 16));
  out[1] = static_cast<uint8_t>(slice >> 8);
  out[2] = static_cast<uint8_t>(slice);
  return 3;
}

// ---- writer ----------------------------------------------------------------------------------

void qsxdsa16_write_dox(Zebsyscb *cb, const char tag[4], int *rc, char newList,
                        QSXKBlockHeader *entry, int32_t *address) {
  *rc = 0;
  if (address) *address = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", "DOX", kWriter);
  if ((newList != 'Y' && newList != 'N') || !entry || entry->fill < QSX_DOX_ENTRY ||
      entry->size < QSX_BLOCK_DATA + QSX_DOX_ENTRY)
    fatal(cb, "DS001", kWriter);
  if (!t || t->mode != 'W') fatal(cb, "DS004", kWriter);
  const uint8_t *e = reinterpret_cast<const uint8_t *>(entry) + QSX_BLOCK_DATA;
  uint32_t slice = load_u32le(e), value = load_u32le(e + 4);
  const uint8_t *map = e + 8;
  if (slice > QSX_DOX_MAX_SLICE) fatal(cb, "DS016", kWriter);
  QSXOccState *s = qsx_occ_state(t);
  if (!s) fatal(cb, "NEW01", kWriter);
  if (!s->started && newList != 'Y') fatal(cb, "DS017", kWriter);
  bool values = newList == 'Y' ? value != QSX_DOX_NO_VALUE : s->values;
  if (newList == 'N' && (value != QSX_DOX_NO_VALUE) != s->values) fatal(cb, "DS017", kWriter);
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  if (newList == 'N' && slice <= s->lastSlice) {
    qsx_occ_trace(cb, t, "DS16A", kWriter);
    *rc = 8;
    return;
  }
  if (!t->pending) qsx_occ_new_block(cb, t); // first block, or the block after a flush
  s->started = true;
  // The map: pairs for the non-zero bytes, or the full map from 128 of them on. Thirty-two bytes
  // are tested at once, then eight: most maps are nearly empty.
  uint8_t pairs[256];
  int n = 0;
  auto bits = [](const uint8_t *p) { // eight map bytes as one word (zero or not, in any order)
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  for (int q = 0; q < 256 && n < 128; q += 32) {
    if ((bits(map + q) | bits(map + q + 8) | bits(map + q + 16) | bits(map + q + 24)) == 0) continue;
    for (int w = q; w < q + 32 && n < 128; w += 8) {
      if (bits(map + w) == 0) continue;
      for (int i = w; i < w + 8 && n < 128; ++i) {
        if (map[i] == 0) continue;
        pairs[2 * n] = static_cast<uint8_t>(i);
        pairs[2 * n + 1] = map[i];
        ++n;
      }
    }
  }
  bool full = n >= 128;
  int32_t mapBytes = full ? 256 : 2 * n;
  uint8_t number[3];
  int width = qsx_dox_encode_slice(slice, number);
  int32_t size = (newList == 'Y' ? 1 : 0) + (values ? 4 : 0) + mapBytes + width + 1;
  if (size > kBlock - t->fill - 1) { // invariant (1)
    uint8_t *b = t->block();
    b[t->fill] = newList == 'Y' ? 0xEC : 0xE8;
    if (qsx_occ_write_block(cb, t, "DS16B", kWriter) != 0) {
      *rc = 8;
      return;
    }
    qsx_occ_new_block(cb, t);
  }
  uint8_t *b = t->block();
  int32_t at = t->fill;
  if (newList == 'Y') {
    if (address) *address = (t->currentRecord - 1) * kBlock + at;
    b[at++] = values ? 0xE3 : 0xE2;
    s->values = values;
  }
  std::memcpy(b + at, number, static_cast<size_t>(width));
  at += width;
  if (values) {
    store_u32le(b + at, value);
    at += 4;
  }
  b[at++] = static_cast<uint8_t>(full ? 128 : n);
  std::memcpy(b + at, full ? map : pairs, static_cast<size_t>(mapBytes));
  at += mapBytes;
  t->fill = at;
  t->pending = true;
  s->lastSlice = slice;
}

// ---- reader ----------------------------------------------------------------------------------

namespace {

enum Step { kRecord, kEnd, kFail, kLoadFail };

// At a position between records: reads markers (following 0xE8 to the next block) until a slice
// record or the list's end.
Step between(Zebsyscb *cb, QSXTableControl *t, QSXOccState *s, QSXOccStream *st) {
  for (int hops = 0;; ++hops) {
    if (st->cursor >= kBlock) return kFail;
    uint8_t c = st->block[static_cast<size_t>(st->cursor)];
    // The block being written ends at the writer's fill offset (a slice 0 record starts with a
    // byte 0, so a 0 byte alone does not end it).
    if (st->live && st->cursor >= st->liveEnd) return kEnd;
    if (c < 0xE0) return kRecord;
    if (c == 0xE2 || c == 0xE3 || c == 0xEC) return kEnd;
    if (c != 0xE8) return kFail; // invariant (2): unknown marker
    if (hops > 0 && st->cursor == 14) return kFail; // an empty continuation block
    if (qsx_occ_load(cb, t, s, st, st->record + 1, "DS15A", kReader) != 0) return kLoadFail;
    st->cursor = 14;
  }
}

} // namespace

void qsxdsa15_read_dox(Zebsyscb *cb, const char tag[4], int *rc, int32_t address, char cont,
                       QSXKBlockHeader *area, const QSXReadOption *options) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", "DOX", kReader);
  if (cont != 'Y' && cont != 'N') fatal(cb, "DS001", kReader);
  int32_t lowest = 0, group = 0, number = 1;
  for (const QSXReadOption *o = options; o && o->code != 99 && o->code != 0; ++o) {
    if (o->code == 2) lowest = o->value;
    else if (o->code == 3) group = o->value;
    else if (o->code == 4) number = o->value;
  }
  if (lowest < 0 || static_cast<uint32_t>(lowest) > QSX_DOX_MAX_SLICE) fatal(cb, "DS016", kReader);
  if (!area || area->size < QSX_BLOCK_DATA + QSX_DOX_ENTRY) fatal(cb, "DS006", kReader);
  if (!t) {
    qsx_occ_trace(cb, t, "DS00A", kReader);
    *rc = 8;
    return;
  }
  QSXOccStream *st = qsx_occ_stream(cb, t, group, number, cb->dbar->accessState == 'A' ? 4 : 6, kReader);
  if (!st) {
    *rc = 8;
    return;
  }
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  QSXOccState *s = qsx_occ_state(t);
  uint8_t *out = reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA;
  uint32_t capacity = (area->size - QSX_BLOCK_DATA) / QSX_DOX_ENTRY;
  area->zero = static_cast<uint16_t>(capacity > 0xFFFF ? 0xFFFF : capacity);
  area->count = 0;
  area->fill = 0;
  if (cont == 'Y') {
    if (!st->suspended || st->address != address) fatal(cb, "DS015", kReader);
    if (st->live && qsx_occ_load(cb, t, s, st, st->record, "DS15A", kReader) != 0) {
      *rc = 8;
      return;
    }
  } else {
    st->suspended = false;
    if (address == -1) return;
    int32_t r = address / kBlock + 1;
    if (address < 0 || r < 2) {
      qsx_occ_trace(cb, t, "DS15B", kReader);
      *rc = 8;
      return;
    }
    bool resume = st->address == address && st->checkRecord != 0 &&
                  static_cast<uint32_t>(lowest) >= st->checkFloor; // invariant (3)
    if (resume) {
      if (qsx_occ_load(cb, t, s, st, st->checkRecord, "DS15A", kReader) != 0) {
        st->checkRecord = 0;
        *rc = 8;
        return;
      }
      st->cursor = st->checkCursor;
      st->values = st->checkValues;
    } else {
      st->checkRecord = 0;
      if (qsx_occ_load(cb, t, s, st, r, "DS15A", kReader) != 0) {
        *rc = 8;
        return;
      }
      st->cursor = address % kBlock;
      uint8_t h = st->block[static_cast<size_t>(st->cursor)];
      if (st->cursor < 14 || h < 0xE0 || (h & 0x0C) != 0 || (h & 0x02) == 0) {
        qsx_occ_trace(cb, t, "DS15C", kReader);
        *rc = 8;
        return;
      }
      st->values = (h & 1) != 0;
      ++st->cursor;
      st->address = address;
      st->checkRecord = st->record;
      st->checkCursor = st->cursor;
      st->checkFloor = 0;
      st->checkValues = st->values;
    }
  }
  // Records in order; the checkpoint moves to the first record not below `lowest`.
  bool checkpointSet = cont == 'Y'; // a continuation delivers records the checkpoint precedes
  uint32_t previous = 0;
  bool havePrevious = false;
  uint32_t entries = 0;
  for (;;) {
    Step step = between(cb, t, s, st);
    if (step == kFail) break;
    if (step == kLoadFail) { // traced by the load
      st->checkRecord = 0;
      st->suspended = false;
      area->count = static_cast<uint16_t>(entries);
      area->fill = entries * QSX_DOX_ENTRY;
      *rc = 8;
      return;
    }
    if (step == kEnd) {
      if (!checkpointSet) { // every record lies below `lowest`
        st->checkRecord = st->record;
        st->checkCursor = st->cursor;
        st->checkFloor = static_cast<uint32_t>(lowest);
      }
      area->count = static_cast<uint16_t>(entries);
      area->fill = entries * QSX_DOX_ENTRY;
      return;
    }
    const uint8_t *b = st->block.data();
    int32_t at = st->cursor, start = at;
    uint32_t slice = b[at];
    int width = slice < 0x80 ? 1 : slice < 0xC0 ? 2 : 3;
    if (at + width + (st->values ? 4 : 0) + 1 > kBlock - 1) break;
    if (width == 1) slice = b[at];
    else if (width == 2) slice = ((b[at] & 0x3Fu) << 8) | b[at + 1];
    else slice = ((b[at] & 0x1Fu) << 16) | (static_cast<uint32_t>(b[at + 1]) << 8) | b[at + 2];
    at += width;
    if (havePrevious && slice <= previous) break; // invariant (2)
    uint32_t value = QSX_DOX_NO_VALUE;
    if (st->values) {
      value = load_u32le(b + at);
      at += 4;
    }
    uint32_t count = b[at++];
    if (count > 128) break;
    int32_t mapBytes = count == 128 ? 256 : static_cast<int32_t>(2 * count);
    if (at + mapBytes > kBlock - 1) break; // invariant (1): the marker byte stays free
    if (slice >= static_cast<uint32_t>(lowest)) {
      if (!checkpointSet) {
        checkpointSet = true;
        st->checkRecord = st->record;
        st->checkCursor = start;
        st->checkFloor = static_cast<uint32_t>(lowest);
        st->checkValues = st->values;
      }
      if (entries >= capacity) { // full: suspend at this record
        st->cursor = start;
        st->suspended = true;
        area->count = static_cast<uint16_t>(entries);
        area->fill = entries * QSX_DOX_ENTRY;
        *rc = 4;
        return;
      }
      uint8_t *e = out + entries * QSX_DOX_ENTRY;
      store_u32le(e, slice);
      store_u32le(e + 4, value);
      if (count == 128) {
        std::memcpy(e + 8, b + at, 256);
      } else {
        std::memset(e + 8, 0, 256);
        for (uint32_t i = 0; i < count; ++i) e[8 + b[at + 2 * i]] = b[at + 2 * i + 1];
      }
      ++entries;
    }
    at += mapBytes;
    st->cursor = at;
    previous = slice;
    havePrevious = true;
    if (slice == QSX_DOX_MAX_SLICE) {
      area->count = static_cast<uint16_t>(entries);
      area->fill = entries * QSX_DOX_ENTRY;
      return;
    }
  }
  // A damaged list or a failed read (invariant 2).
  if (t->status == 0) {
    t->status = 1;
    qsx_occ_trace(cb, t, "DS15A", kReader);
  }
  st->checkRecord = 0;
  st->suspended = false;
  area->count = static_cast<uint16_t>(entries);
  area->fill = entries * QSX_DOX_ENTRY;
  *rc = 8;
}
