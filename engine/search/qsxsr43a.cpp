// qsxsr43a: the operand readers of the query evaluation.
//
// Purpose: bring an operand slot to the current slice and section: the slice bitmap (read
// descriptor) and, where positions are asked for, its occurrence tuples. Kinds: access and
// deletion lists ('A', 'D'), results of earlier queries and earlier lists ('I', 'R' with a list),
// words ('W', their occurrence list "SQRYOCCL" leading to the DOX and COX tables), group results
// of the list being evaluated (nothing read) and empty operands.
//
// Design: every reader keeps a cursor that only moves forward within one evaluation: a page-list
// cursor walks the directory blocks once (a slice below the cursor is never asked again), and a
// word reads each section's DOX list through a read stream of its own (stream = the word's
// ordinal among the list's words, group = its section entry), asking for the lowest slice wanted.
// The DOX read returns two slice records: the slice asked for (when the word has it) and the next
// one, so that the slices in between are answered empty without a read (invariant 2).
//
// Invariants:
//   (1) Every count, sequence and offset read from a list record is checked against the record's
//       used length before use; a damaged list ends with "SR890" (trace "X04AD").
//   (2) A word's DOX list is read at most once per slice with data, and not at all for slices
//       below the next slice with data that the previous read reported.
//   (3) Slices are asked in ascending order within one evaluation (the evaluation's loop); a
//       page cursor that is asked for a lower slice starts again from the list head.
//   (4) Positions answer the first tuple at or after the place asked. A request at or after the
//       place asked last goes on from the tuple reached; a word's request below it looks through
//       the tuples in hand again while it is not below their floor (no tuple of the list lies
//       between the floor and the first tuple in hand), and only below the floor reads the list
//       again from the document asked; an earlier result's is decoded again from its count word.
//       A word with no entry for the section has no tuples in hand. A request for a document
//       beyond the tuples in hand continues the read from that document, the documents between
//       passed over without decoding.
//
// Primary and update copies: the DOX data of slice b come from "PDOX" while b is at most the
// primary copy's highest document number >> 11, and from "UDOX" beyond; COX data follow the same
// boundary (update documents begin at a new slice).
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/search/operandreaders.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr43a";
constexpr int kWordEntry = 12; // section entry of "SQRYOCCL"

[[noreturn]] void damaged(Zebsyscb *cb, const QSXPageCursor &c, int16_t seq, int16_t off) {
  uint8_t t[16] = {};
  qsx_list_key(t, c.listNumber, c.name, seq);
  store_u16le(t + 12, static_cast<uint16_t>(off));
  g_trace_write(cb, "X04AD", t, sizeof t, kModule, __LINE__, 137);
  g_abend_func(cb, "SR890", "X04AD", kModule, __LINE__);
}

// The record `seq` of the cursor's list (two records in hand); null when the list has no such
// record and `missingOk`.
const uint8_t *record(Zebsyscb *cb, QSXPageCursor &c, int16_t seq, int slot, uint16_t *used,
                      bool missingOk = false) {
  for (int s = 0; s < 2; ++s)
    if (c.inHand[s] == seq) {
      *used = c.used[s];
      return c.rec[s];
    }
  if (seq < 0 || (c.started && seq > c.highest)) damaged(cb, c, seq, 0);
  uint8_t key[12];
  qsx_list_key(key, c.listNumber, c.name, seq);
  uint8_t *buf = c.rec[slot];
  c.inHand[slot] = -1;
  int rc = qsxsd02_get_record(cb, key, &buf, QSX_OCC_RECORD, 24);
  if (rc != 0) {
    if (missingOk) return nullptr;
    damaged(cb, c, seq, 0);
  }
  uint16_t u = load_u16le(buf);
  if (u < QSX_OCC_HEADER || u > QSX_OCC_RECORD) damaged(cb, c, seq, 0);
  c.inHand[slot] = seq;
  c.used[slot] = u;
  *used = u;
  return buf;
}

void pageStart(Zebsyscb *cb, QSXPageCursor &c) {
  if (c.started) return;
  uint16_t used = 0;
  const uint8_t *r0 = record(cb, c, 0, 0, &used, true);
  c.started = true;
  if (!r0 || r0[32] == 'S' || used < QSX_OCC_FIRST_DIR) {
    c.noSlices = true;
    return;
  }
  c.highest = static_cast<int16_t>(load_u16le(r0 + 28));
  c.dirSeq = static_cast<int16_t>(load_u16le(r0 + 46));
  c.dirOff = static_cast<int16_t>(load_u16le(r0 + 48));
  c.dirItems = -1;
  c.dirIdx = 0;
}

// Positions the cursor on slice b. True when the list has items for b; *next gets the next slice
// with items (b + 1 when the directory does not tell it yet, QSX_NO_SLICE at the end).
bool pageSeek(Zebsyscb *cb, QSXPageCursor &c, int32_t b, int32_t *next) {
  *next = QSX_NO_SLICE;
  pageStart(cb, c);
  if (c.noSlices) return false;
  if (c.slice == b) {
    *next = b + 1;
    return true;
  }
  if (c.slice > b) { // invariant (3)
    bool keep = c.noSlices;
    c.started = false;
    c.slice = -1;
    c.exhausted = false;
    c.blocksSeen = 0;
    pageStart(cb, c);
    if (keep || c.noSlices) return false;
  }
  while (!c.exhausted) {
    uint16_t used = 0;
    const uint8_t *r = record(cb, c, c.dirSeq, 0, &used);
    if (c.dirItems < 0) {
      if (++c.blocksSeen > static_cast<uint32_t>(c.highest + 1) * (QSX_OCC_RECORD / 8))
        damaged(cb, c, c.dirSeq, c.dirOff);
      if (c.dirOff < QSX_OCC_HEADER - 2 || c.dirOff + QSX_OCC_DIR_HEAD > used)
        damaged(cb, c, c.dirSeq, c.dirOff);
      int items = load_u16le(r + c.dirOff);
      if (items > QSX_OCC_DIR_MAX || c.dirOff + QSX_OCC_DIR_HEAD + QSX_OCC_DIR_ENTRY * items > used)
        damaged(cb, c, c.dirSeq, c.dirOff);
      c.dirItems = items;
      c.dirIdx = 0;
    }
    if (c.dirIdx >= c.dirItems) {
      int16_t nextSeq = static_cast<int16_t>(load_u16le(r + c.dirOff + 2));
      int16_t nextOff = static_cast<int16_t>(load_u16le(r + c.dirOff + 4));
      if (nextOff == 0) {
        c.exhausted = true;
        break;
      }
      c.dirSeq = nextSeq;
      c.dirOff = nextOff;
      c.dirItems = -1;
      continue;
    }
    const uint8_t *e = r + c.dirOff + QSX_OCC_DIR_HEAD + QSX_OCC_DIR_ENTRY * c.dirIdx;
    uint32_t first = load_u32le(e);
    if (first % QSX_SLICE_DOCS != 0 || first > 0x7FFFFFFFu) damaged(cb, c, c.dirSeq, c.dirOff);
    int32_t s = static_cast<int32_t>(first / QSX_SLICE_DOCS);
    if (s < b) {
      ++c.dirIdx;
      continue;
    }
    if (s > b) {
      *next = s;
      return false;
    }
    c.slice = b;
    c.itemSeq = static_cast<int16_t>(load_u16le(e + 4));
    c.itemOff = static_cast<int16_t>(load_u16le(e + 6));
    c.itemCount = static_cast<int16_t>(load_u16le(e + 8));
    c.walkSeq = -1;
    c.posSeq = -1;
    ++c.dirIdx;
    *next = b + 1;
    return true;
  }
  return false;
}

// Reads the data item at (seq, off) into *d (with its bitmap); answers the item's size.
int readItem(Zebsyscb *cb, QSXPageCursor &c, int16_t seq, int16_t off, QSXSlice *d) {
  uint16_t used = 0;
  const uint8_t *r = record(cb, c, seq, 1, &used);
  if (off < QSX_OCC_HEADER - 2 || off + 11 > used) damaged(cb, c, seq, off);
  const uint8_t *p = r + off;
  d->d.section = static_cast<int16_t>(load_u16le(p));
  d->d.posRecord = static_cast<int16_t>(load_u16le(p + 6));
  d->d.posOffset = static_cast<int16_t>(load_u16le(p + 8));
  d->d.kind = static_cast<char>(p[10]);
  if (d->d.kind == 'X') {
    if (off + 12 > used) damaged(cb, c, seq, off);
    int last = p[11];
    if (off + 13 + last > used) damaged(cb, c, seq, off);
    d->d.lastByte = static_cast<uint8_t>(last);
    std::memcpy(d->bits, p + 12, static_cast<size_t>(last) + 1);
    std::memset(d->bits + last + 1, 0, static_cast<size_t>(QSX_SLICE_BYTES - last - 1));
    return 13 + last;
  }
  if (d->d.kind == '1') {
    d->d.lastByte = 255;
    std::memset(d->bits, 0xFF, QSX_SLICE_BYTES);
    return 11;
  }
  if (d->d.kind == '0') { // never written, but harmless
    d->d.lastByte = 255;
    std::memset(d->bits, 0, QSX_SLICE_BYTES);
    return 11;
  }
  damaged(cb, c, seq, off);
}

// The item after the one at (seq, off) of `size` bytes: the next in its record, else offset 32 of
// the record its header links to.
void nextItem(Zebsyscb *cb, QSXPageCursor &c, int16_t *seq, int16_t *off, int size) {
  uint16_t used = 0;
  const uint8_t *r = record(cb, c, *seq, 1, &used);
  if (*off + size < used) {
    *off = static_cast<int16_t>(*off + size);
    return;
  }
  int16_t link = static_cast<int16_t>(load_u16le(r + QSX_OCC_LINK));
  if (link <= 0) damaged(cb, c, *seq, *off);
  *seq = link;
  *off = QSX_OCC_HEADER;
}

void emptyRead(QSXOperandSlot *s, int16_t section) {
  qsx_slice_clear(&s->read);
  s->read.d.section = section;
}

// A page-format list ('A', 'D', earlier results) for slice b and section `section`.
void readPageList(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd, int32_t b, int16_t section) {
  QSXPageCursor &c = rd->page;
  int32_t next = QSX_NO_SLICE;
  s->nextSection = QSX_NO_SECTION;
  if (!pageSeek(cb, c, b, &next)) {
    s->nextSlice = next;
    emptyRead(s, section);
    return;
  }
  s->nextSlice = next;
  QSXSlice &d = s->read;
  int size = readItem(cb, c, c.itemSeq, c.itemOff, &d);
  (void)size;
  const bool byDocument = s->kind == 'A' || s->kind == 'D';
  if (byDocument || section == 0) {
    d.d.section = section;
    if (byDocument) d.d.posRecord = d.d.posOffset = -1;
    if (!byDocument && c.itemCount > 1) s->nextSection = 1;
    c.posSeq = -1;
    return;
  }
  // Section items: behind the whole-document item, which links to the first of them.
  if (d.d.section != 0 || c.itemCount < 2 || !d.d.hasPositions()) {
    emptyRead(s, section);
    return;
  }
  if (c.walkSeq < 0 || section < c.walkSection) {
    c.walkSeq = d.d.posRecord;
    c.walkOff = d.d.posOffset;
    c.walkLeft = static_cast<int16_t>(c.itemCount - 1);
    c.walkSection = 0;
  }
  while (c.walkLeft > 0) {
    int sz = readItem(cb, c, c.walkSeq, c.walkOff, &d);
    c.walkSection = d.d.section;
    if (d.d.section > section) {
      s->nextSection = d.d.section;
      emptyRead(s, section);
      return;
    }
    if (d.d.section == section) {
      // The next item tells the next section.
      if (c.walkLeft > 1) {
        int16_t ns = c.walkSeq, no = c.walkOff;
        nextItem(cb, c, &ns, &no, sz);
        QSXSlice peek;
        (void)readItem(cb, c, ns, no, &peek);
        s->nextSection = peek.d.section > 0 ? peek.d.section : QSX_NO_SECTION;
        (void)readItem(cb, c, c.walkSeq, c.walkOff, &d);
      }
      c.posSeq = -1;
      return;
    }
    --c.walkLeft;
    if (c.walkLeft > 0) nextItem(cb, c, &c.walkSeq, &c.walkOff, sz);
  }
  emptyRead(s, section);
}

// Position data of a section item of an earlier result: an int32 count and compressed tuples.
void pageTuple(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd, const QSXOccTuple &from) {
  QSXPageCursor &c = rd->page;
  QSXOccTuple none;
  none.document = QSX_NO_SECTION;
  if (!s->read.d.hasPositions() || s->read.d.section == 0 || s->read.d.kind == '0') {
    s->tuple = none;
    return;
  }
  // The data are decoded again from their count word only for another item, or for a tuple below
  // the one last asked for; a request at or after it goes on from the tuple reached.
  const bool restart = c.posSeq < 0 || s->tuple.document < 0 || qsx_tuple_compare(from, c.posFrom) < 0;
  c.posFrom = from;
  if (restart) {
    uint16_t used = 0;
    const uint8_t *r = record(cb, c, s->read.d.posRecord, 1, &used);
    int16_t off = s->read.d.posOffset;
    if (off < QSX_OCC_HEADER || off + 4 > used) damaged(cb, c, s->read.d.posRecord, off);
    c.posLeft = static_cast<int32_t>(load_u32le(r + off));
    if (c.posLeft < 0) damaged(cb, c, s->read.d.posRecord, off);
    c.posSeq = s->read.d.posRecord;
    c.posOff = static_cast<int16_t>(off + 4);
    c.posPrev = QSXOccTuple{};
    s->tuple.document = -1;
  }
  const uint64_t key = qsx_tuple_key(from);
  if (s->tuple.document >= 0 && qsx_tuple_key(s->tuple) >= key) return;
  uint16_t used = 0;
  const uint8_t *r = nullptr;
  for (;;) {
    if (c.posLeft <= 0) {
      s->tuple = none;
      return;
    }
    if (!r) r = record(cb, c, c.posSeq, 1, &used);
    if (c.posOff >= used) {
      int16_t link = static_cast<int16_t>(load_u16le(r + QSX_OCC_LINK));
      if (link <= 0) damaged(cb, c, c.posSeq, c.posOff);
      c.posSeq = link;
      c.posOff = QSX_OCC_HEADER;
      r = nullptr;
      continue;
    }
    QSXOccTuple t;
    int n = qsx_unpack_position(r + c.posOff, r + used, c.posPrev, &t);
    if (n == 0) damaged(cb, c, c.posSeq, c.posOff);
    c.posOff = static_cast<int16_t>(c.posOff + n);
    --c.posLeft;
    c.posPrev = t;
    s->tuple = t;
    if (qsx_tuple_key(t) >= key) return;
  }
}

// ---- Words -------------------------------------------------------------------------------------

[[noreturn]] void readFailed(Zebsyscb *cb, const char *tag, int rc) {
  uint8_t t[8] = {};
  std::memcpy(t, tag, 4);
  store_u32le(t + 4, static_cast<uint32_t>(rc));
  g_trace_write(cb, "X04AE", t, sizeof t, kModule, __LINE__, 137);
  g_abend_func(cb, "SR890", "X04AE", kModule, __LINE__);
}

// Appends the section entries of the "SQRYOCCL" list the page cursor names behind the w.count
// entries loaded (the storage grows, keeping them).
void loadSections(Zebsyscb *cb, QSXPageCursor &c, QSXWordCursor &w) {
  uint16_t used = 0;
  const uint8_t *r = record(cb, c, 0, 0, &used, true);
  if (!r || used < QSX_OCC_FIRST_DIR) return;
  c.highest = static_cast<int16_t>(load_u16le(r + 28));
  c.started = true;
  int16_t seq = static_cast<int16_t>(load_u16le(r + 46));
  int16_t off = static_cast<int16_t>(load_u16le(r + 48));
  r = record(cb, c, seq, 0, &used);
  if (off < QSX_OCC_HEADER || off + 4 > used) damaged(cb, c, seq, off);
  const int32_t n = load_u16le(r + off);
  off = static_cast<int16_t>(off + 4);
  const int32_t base = w.count;
  if (base + n > w.capacity) {
    void *grown = nullptr;
    if (g_eye_get_stor(cb, &grown, "QSXWORDE", 0,
                       static_cast<unsigned long>(base + n) * sizeof(QSXWordSectionEntry)) != 0 || !grown)
      g_abend_func(cb, "SR890", "X04AE", kModule, __LINE__);
    if (w.entries) {
      if (base > 0) std::memcpy(grown, w.entries, static_cast<size_t>(base) * sizeof(QSXWordSectionEntry));
      (void)rel_stor(cb, w.entries);
    }
    w.entries = static_cast<QSXWordSectionEntry *>(grown);
    w.capacity = base + n;
  }
  int16_t previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (off + kWordEntry > used) { // the entries go on in the next record
      ++seq;
      off = QSX_OCC_HEADER;
      r = record(cb, c, seq, 0, &used);
      if (off + kWordEntry > used) damaged(cb, c, seq, off);
    }
    QSXWordSectionEntry &e = w.entries[base + i];
    e.section = static_cast<int16_t>(load_u16le(r + off));
    if (e.section <= previous) damaged(cb, c, seq, off); // ascending sections
    previous = e.section;
    e.reference[0] = static_cast<int32_t>(load_u32le(r + off + 4));
    e.reference[1] = static_cast<int32_t>(load_u32le(r + off + 8));
    e.next = -1;
    e.asked = -1;
    e.started = e.suspended = false;
    e.copy = 0;
    e.order = static_cast<int16_t>(base + i);
    off = static_cast<int16_t>(off + kWordEntry);
  }
  w.count = base + n;
}

// Loads the section entries of the word's "SQRYOCCL" list, or of every word of a word set (then
// ordered by section, a section's entries in load order).
void wordStart(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd) {
  QSXWordCursor &w = rd->word;
  QSXPageCursor &c = rd->page; // the list records are read through the page cursor's buffers
  w.count = 0;
  w.at = 0;
  s->nextSlice = 0;
  if (!w.set) {
    loadSections(cb, c, w);
    return;
  }
  for (int16_t k = 0; k < w.setCount; ++k) {
    c.listNumber = w.setLists[k];
    c.inHand[0] = c.inHand[1] = -1;
    c.started = false;
    loadSections(cb, c, w);
    if (w.count > INT16_MAX) g_abend_func(cb, "SR890", "X04AE", kModule, __LINE__);
  }
  // Insertion by section: the entries of one word are ascending already, so few move.
  QSXWordSectionEntry *e = w.entries;
  for (int32_t i = 1; i < w.count; ++i) {
    if (e[i - 1].section <= e[i].section) continue;
    const int16_t section = e[i].section, order = e[i].order;
    const int32_t ref0 = e[i].reference[0], ref1 = e[i].reference[1];
    int32_t j = i;
    for (; j > 0 && e[j - 1].section > section; --j) {
      e[j].section = e[j - 1].section;
      e[j].order = e[j - 1].order;
      e[j].reference[0] = e[j - 1].reference[0];
      e[j].reference[1] = e[j - 1].reference[1];
    }
    e[j].section = section;
    e[j].order = order;
    e[j].reference[0] = ref0;
    e[j].reference[1] = ref1;
  }
}

// Reads the next slice record of entry i's DOX list into the entry's look-ahead: a restart ('N')
// at the lowest slice wanted, or the continuation ('Y') of the stream that stopped behind the
// record read before. One record a call, so that the stream stands behind the record delivered
// and a block is never read again (invariant 2).
// A word set's entry restarts at the lowest slice wanted every time (its stream may have served
// another entry since): the table goes on from the stream's checkpoint when the stream still
// stands in the entry's list, else from the list head.
void wordAdvance(Zebsyscb *cb, QSXWordCursor &w, QSXWordSectionEntry &e, int32_t i, int32_t lowest) {
  QSXDBAR *d = cb->dbar;
  const char *tag = e.copy ? "UDOX" : "PDOX";
  int32_t groups = cb->sectionIds > 0 ? cb->sectionIds : 1;
  int32_t perGroup = d && d->accessState == 'A' ? 1 : 6;
  const bool resume = e.started && !w.set;
  const int32_t group = perGroup == 1 ? 0 : w.set ? (e.order / perGroup) % groups : i % groups;
  const int32_t number = w.set ? e.order % perGroup + 1 : (w.stream - 1) % perGroup + 1;
  QSXReadOption opts[] = {{2, resume ? 0 : lowest}, {3, group}, {4, number}, {99, 0}};
  int rc = 0;
  qsxdsa15_read_dox(cb, tag, &rc, e.reference[e.copy], resume ? 'Y' : 'N', w.doxArea, opts);
  if (rc > 4) readFailed(cb, tag, rc);
  e.started = true;
  e.suspended = rc == 4;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(w.doxArea) + QSX_BLOCK_DATA;
  if (w.doxArea->count == 0) {
    e.next = QSX_NO_SLICE;
    e.suspended = false;
    return;
  }
  e.next = static_cast<int32_t>(load_u32le(p));
  e.value = load_u32le(p + 4);
  std::memcpy(e.map, p + 8, QSX_SLICE_BYTES);
}

// Moves entry i's DOX stream to slice b; true when the entry's look-ahead (map, value) then holds
// slice b. Asked again for the same slice, it answers the same without reading.
bool wordStream(Zebsyscb *cb, QSXWordCursor &w, int32_t i, int32_t b) {
  QSXWordSectionEntry &e = w.entries[i];
  QSXDBAR *d = cb->dbar;
  const uint8_t copy = d && b > (d->primaryHighest >> 11) ? 1 : 0;
  if (e.copy != copy || (e.started && e.next != QSX_NO_SLICE && e.next > b && e.asked > b)) {
    // Another copy's list, or a slice below the one the stream went past: start again.
    e.copy = copy;
    e.started = false;
    e.next = -1;
  }
  e.asked = b;
  if (e.reference[copy] == -1) return false;
  if (!e.started) wordAdvance(cb, w, e, i, b);
  while (e.next != QSX_NO_SLICE && e.next < b) {
    if (!e.suspended) {
      e.next = QSX_NO_SLICE;
      break;
    }
    wordAdvance(cb, w, e, i, b);
  }
  return e.next == b;
}

// Entry i's bitmap of slice b into the slot's read descriptor.
void wordSlice(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd, int32_t i, int32_t b) {
  QSXWordCursor &w = rd->word;
  QSXWordSectionEntry &e = w.entries[i];
  const int16_t section = e.section;
  if (w.loadedEntry == i && w.loadedSlice == b) return;
  w.loadedEntry = i;
  w.loadedSlice = b;
  w.coxAddress = -1;
  w.coxReadFor = -1;
  emptyRead(s, section);
  s->read.d.kind = 'X';
  if (!wordStream(cb, w, i, b)) return;
  std::memcpy(s->read.bits, e.map, QSX_SLICE_BYTES);
  if (e.value != QSX_DOX_NO_VALUE) {
    w.coxAddress = static_cast<int32_t>(e.value);
    s->read.d.posRecord = static_cast<int16_t>(e.value >> 16);
    s->read.d.posOffset = static_cast<int16_t>(e.value & 0xFFFF);
    if (!s->read.d.hasPositions()) s->read.d.posRecord = 1; // never (0, 0): an address
  }
}

void readWord(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd, int32_t b, int16_t section) {
  QSXWordCursor &w = rd->word;
  if (!s->started) {
    wordStart(cb, s, rd);
    s->started = true;
  }
  if (w.loadedSlice != b) w.at = 0;
  // The walk over the entries restarts for a lower section.
  if (w.at > 0 && w.at <= w.count && w.entries[w.at - 1].section >= section) w.at = 0;
  s->nextSection = QSX_NO_SECTION;
  while (w.at < w.count && w.entries[w.at].section < section) ++w.at;
  // The next slice of the word: the lowest next slice of its entries.
  if (w.at >= w.count || (section != 0 && w.entries[w.at].section != section)) {
    // No entry for the section: no position list; the tuples in hand belong to another section
    // or slice and are never answered for this one.
    w.coxAddress = -1;
    w.coxReadFor = -1;
    if (w.at < w.count) s->nextSection = w.entries[w.at].section;
    emptyRead(s, section);
    s->read.d.kind = 'X';
    w.loadedEntry = -1;
    return;
  }
  if (section == 0) {
    // Whole document: the union of the sections' bitmaps, or-ed straight from their look-ahead.
    emptyRead(s, 0);
    s->read.d.kind = 'X';
    for (int32_t i = 0; i < w.count; ++i)
      if (wordStream(cb, w, i, b)) qsx_slice_or(s->read.bits, w.entries[i].map);
    w.loadedEntry = -1;
    w.loadedSlice = b;
    w.coxAddress = -1;
    w.coxReadFor = -1;
    return;
  }
  if (w.set) {
    // A word set: the union of its entries of the section (those of every word that has it).
    emptyRead(s, section);
    s->read.d.kind = 'X';
    bool positions = false;
    int32_t i = w.at;
    for (; i < w.count && w.entries[i].section == section; ++i) {
      if (!wordStream(cb, w, i, b)) continue;
      qsx_slice_or(s->read.bits, w.entries[i].map);
      if (w.entries[i].value != QSX_DOX_NO_VALUE) positions = true;
    }
    // Marked as a word's bitmap is when its words have positions (none is ever read from it).
    if (positions) s->read.d.posRecord = s->read.d.posOffset = 1;
    w.loadedEntry = -1;
    w.loadedSlice = b;
    w.coxAddress = -1;
    w.coxReadFor = -1;
    if (i < w.count) s->nextSection = w.entries[i].section;
    w.at = i;
    return;
  }
  wordSlice(cb, s, rd, w.at, b);
  if (w.at + 1 < w.count) s->nextSection = w.entries[w.at + 1].section;
  ++w.at;
}

void wordTuple(Zebsyscb *cb, QSXOperandSlot *s, QSXSlotReader *rd, const QSXOccTuple &from) {
  QSXWordCursor &w = rd->word;
  QSXOccTuple none;
  none.document = QSX_NO_SECTION;
  QSXDBAR *d = cb->dbar;
  if (w.coxAddress < 0 || !d || d->coxUsed != 'Y') {
    s->tuple = none;
    return;
  }
  const uint8_t *base = reinterpret_cast<const uint8_t *>(w.coxArea) + QSX_BLOCK_DATA;
  const uint64_t key = qsx_tuple_key(from);
  // An entry {u16 document, word, sentence, u16 paragraph, flag, spare} read as one number has
  // the unit value (word, sentence, paragraph) in its bits 16 to 47.
  auto keyAt = [&](int32_t k) {
    const uint64_t v = load_u64le(base + 8 * k);
    return ((v ^ 0x8000u) & 0xFFFFu) << 32 | static_cast<uint32_t>(v >> 16);
  };
  // The first tuple in hand at or after `from`, when there is one.
  auto answer = [&]() {
    const int32_t count = w.coxArea->count;
    // A request beyond the last tuple in hand (the usual one when the reader is asked at all)
    // passes them over at once.
    if (w.coxIndex < count && keyAt(count - 1) < key) w.coxIndex = count;
    for (; w.coxIndex < count; ++w.coxIndex) {
      if (keyAt(w.coxIndex) >= key) {
        const uint8_t *p = base + 8 * w.coxIndex;
        s->tuple.document = static_cast<int16_t>(load_u16le(p));
        s->tuple.word = p[2];
        s->tuple.sentence = p[3];
        s->tuple.paragraph = static_cast<int16_t>(load_u16le(p + 4));
        s->tuple.flag = p[6];
        s->tuple.spare = p[7];
        return true;
      }
    }
    return false;
  };
  // The list is read again from the document asked only for another list or for a tuple below
  // the floor of the tuples in hand (no tuple of the list lies between the floor and the first
  // tuple in hand); a request below the tuple last asked for but not below the floor looks
  // through the tuples in hand again, and one at or after it goes on from the tuple reached.
  bool restart = w.coxReadFor != w.coxAddress || key < w.coxFloor;
  if (!restart && key < qsx_tuple_key(w.coxFrom)) {
    // Back within the tuples in hand (an any-order group looks behind its other operand): the
    // first one at or after `from` is found by halving the tuples before the one reached.
    int32_t lo = 0, hi = w.coxIndex < w.coxArea->count ? w.coxIndex : w.coxArea->count;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (keyAt(mid) < key) lo = mid + 1;
      else hi = mid;
    }
    w.coxIndex = lo;
  }
  w.coxFrom = from;
  if (!restart) {
    if (answer()) return;
    if (!w.coxMore) {
      s->tuple = none;
      return;
    }
  }
  const char *tag = w.loadedSlice > (d->primaryHighest >> 11) ? "UCOX" : "PCOX";
  int32_t groups = cb->sectionIds > 0 ? cb->sectionIds : 1;
  int32_t perGroup = d->accessState == 'A' ? 1 : 6;
  const int32_t group = perGroup == 1 ? 0 : w.loadedEntry % groups;
  // The position table keeps six read streams per group under every access state: the words of
  // a group (up to six) each read on a stream of their own, so that a phrase's words taking
  // turns never make each other read their lists again from the head.
  const int32_t number = (w.stream - 1) % 6 + 1;
  for (;;) {
    if (restart) {
      const int32_t lowest = from.document < 0 ? 0 : from.document & 0x7FF;
      // A place within the document asked is sought there: the positions before it are passed
      // over (mostly undecoded) and the read ends behind the group that holds it.
      const uint32_t place = from.document < 0 ? 0 : from.unit();
      QSXReadOption opts[7] = {{2, lowest}, {3, group}, {4, number}, {7, 0, s->read.bits}};
      int n = 4;
      if (w.sieve) opts[n++] = {10, 0, w.wanted};
      if (place > 0) opts[n++] = {11, static_cast<int32_t>(place)};
      opts[n] = {99, 0};
      w.coxArea->zero = static_cast<uint16_t>(from.document < 0 ? QSX_POSITION_TUPLES : w.opening);
      int rc = 0;
      qsxdsa18_read_cox(cb, tag, &rc, w.coxAddress, 'N', w.coxArea, opts);
      if (rc > 4) readFailed(cb, tag, rc);
      w.coxReadFor = w.coxAddress;
      w.coxIndex = 0;
      w.coxMore = rc == 4;
      // Every tuple from the place asked (the start of the document `lowest`, or the place
      // sought in it) on is delivered.
      QSXOccTuple floor;
      floor.document = static_cast<int16_t>(lowest);
      w.coxFloor = from.document < 0 ? 0 : qsx_tuple_key(floor) | place;
      restart = false;
    }
    if (answer()) return;
    if (!w.coxMore) {
      s->tuple = none;
      return;
    }
    // Words share the table's position streams (one per group under some access states): when
    // another operand has read through ours since, the list is read again from the document asked.
    if (!qsxdsa18_cox_suspended_at(cb, tag, group, number, w.coxAddress)) {
      restart = true;
      continue;
    }
    // The continuation names the same stream as the read it continues; it delivers the tuples
    // behind the last one in hand, or, when the document asked lies beyond the last one in hand,
    // those from that document on: the documents between are passed over undecoded (the others
    // of a phrase or NEAR group are asked only for the documents the first one leaves).
    // A place within the document asked is sought as at the first read; the tuples in hand lie
    // below it, so no tuple between them and it is missed.
    int32_t lowest = 0;
    uint32_t place = 0;
    bool later = false; // the read begins a document behind the tuples in hand
    if (w.coxArea->count > 0) {
      w.coxFloor = keyAt(w.coxArea->count - 1) + 1;
      const int16_t lastDoc = static_cast<int16_t>(load_u16le(base + 8 * (w.coxArea->count - 1)));
      if (from.document >= lastDoc && from.document < QSX_SLICE_DOCS) {
        place = from.unit();
        later = from.document > lastDoc;
        if (later || place > 0) {
          lowest = from.document;
          QSXOccTuple floor;
          floor.document = from.document;
          w.coxFloor = qsx_tuple_key(floor) | place;
        }
      }
    }
    QSXReadOption opts[] = {{2, lowest}, {3, group}, {4, number}, {place > 0 ? 11 : 99, static_cast<int32_t>(place)},
                            {99, 0}};
    // A read that goes on in the document of the last tuple in hand asks for a full portion; one
    // that begins a later document may ask for a short one.
    w.coxArea->zero = static_cast<uint16_t>(later ? w.opening : QSX_POSITION_TUPLES);
    int rc = 0;
    qsxdsa18_read_cox(cb, tag, &rc, w.coxAddress, 'Y', w.coxArea, opts);
    if (rc > 4) readFailed(cb, tag, rc);
    w.coxIndex = 0;
    w.coxMore = rc == 4;
  }
}

} // namespace

void qsx_reader_open(Zebsyscb *cb, QSXOperandSlot *s, int16_t stream) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  if (!rd) {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "QSXOPRDR", 0, sizeof(QSXSlotReader)) != 0 || !p)
      g_abend_func(cb, "SR890", "X04AD", kModule, __LINE__);
    rd = new (p) QSXSlotReader;
    s->reader = rd;
  }
  QSXPageCursor &c = rd->page;
  c.listNumber = s->listNumber;
  const char *name = s->kind == 'A' ? "ACCSOCCL" : s->kind == 'D' ? "ACCSDELS"
                     : s->kind == 'W' || s->kind == 'S' ? "SQRYOCCL" : s->subKind == 'R' ? "QURYOCCL" : "IQRYOCCL";
  std::memcpy(c.name, name, 8);
  c.inHand[0] = c.inHand[1] = -1;
  c.started = c.noSlices = c.exhausted = false;
  c.slice = -1;
  c.blocksSeen = 0;
  c.walkSeq = c.posSeq = -1;
  QSXWordCursor &w = rd->word;
  w.count = w.at = 0;
  w.loadedEntry = w.loadedSlice = -1;
  w.coxAddress = w.coxReadFor = -1;
  w.sieve = false;
  w.opening = QSX_POSITION_TUPLES;
  w.stream = stream < 1 ? 1 : stream;
  w.set = false;
  w.setLists = nullptr;
  w.setCount = 0;
  if (s->kind == 'W' || s->kind == 'S') {
    if (!w.doxArea && qsx_get_block(cb, &w.doxArea, QSX_BLOCK_DATA + QSX_DOX_ENTRY,
                                    "QSXOPRDR DOXAREA", 'n', 0, "QSXOPRDR") != 0)
      g_abend_func(cb, "SR890", "X04AE", kModule, __LINE__);
    if (!w.coxArea && qsx_get_block(cb, &w.coxArea, QSX_BLOCK_DATA + 8 * QSX_POSITION_TUPLES,
                                    "QSXOPRDR COXAREA", 'n', 0, "QSXOPRDR") != 0)
      g_abend_func(cb, "SR890", "X04AE", kModule, __LINE__);
  }
  s->started = false;
  s->nextSlice = 0;
  s->nextSection = QSX_NO_SECTION;
}

void qsx_reader_open_set(Zebsyscb *cb, QSXOperandSlot *s, const int16_t *lists, int16_t count) {
  qsx_reader_open(cb, s, 1);
  QSXWordCursor &w = static_cast<QSXSlotReader *>(s->reader)->word;
  w.set = true;
  w.setLists = lists;
  w.setCount = count < 0 ? 0 : count;
}

void qsx_reader_slice(Zebsyscb *cb, QSXOperandSlot *s, int32_t slice, int16_t section) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  s->section = section;
  s->tuple.document = -1;
  if (!rd) {
    emptyRead(s, section);
    return;
  }
  if (s->kind == 'W' || s->kind == 'S') readWord(cb, s, rd, slice, section);
  else readPageList(cb, s, rd, slice, section);
}

void qsx_reader_tuple(Zebsyscb *cb, QSXOperandSlot *s, const QSXOccTuple &from) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  if (!rd || s->kind == 'A' || s->kind == 'D' || s->kind == 'S') { // a word set has no positions
    s->tuple.document = QSX_NO_SECTION;
    return;
  }
  if (s->kind == 'W') wordTuple(cb, s, rd, from);
  else pageTuple(cb, s, rd, from);
}

int32_t qsx_reader_in_hand(QSXOperandSlot *s, const uint8_t **entries) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  if (!rd || s->kind != 'W' || s->tuple.document < 0 || s->tuple.document == QSX_NO_SECTION) return 0;
  const QSXWordCursor &w = rd->word;
  if (w.coxAddress < 0 || w.coxReadFor != w.coxAddress || w.coxIndex >= w.coxArea->count) return 0;
  // The answer stands at coxIndex (wordTuple leaves it there).
  *entries = reinterpret_cast<const uint8_t *>(w.coxArea) + QSX_BLOCK_DATA + 8 * w.coxIndex;
  return w.coxArea->count - w.coxIndex;
}

void qsx_reader_want(QSXOperandSlot *s, const uint8_t *wanted, bool firstMatch) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  if (!rd || s->kind != 'W') return;
  QSXWordCursor &w = rd->word;
  w.sieve = wanted != nullptr;
  w.opening = wanted && firstMatch ? QSX_OPENING_TUPLES : QSX_POSITION_TUPLES;
  if (wanted) std::memcpy(w.wanted, wanted, QSX_SLICE_BYTES);
  w.coxReadFor = -1;
}

void qsx_reader_free(Zebsyscb *cb, QSXOperandSlot *s) {
  QSXSlotReader *rd = static_cast<QSXSlotReader *>(s->reader);
  if (!rd) return;
  if (rd->word.entries) (void)rel_stor(cb, rd->word.entries);
  if (rd->word.doxArea) g_free(cb, rd->word.doxArea);
  if (rd->word.coxArea) g_free(cb, rd->word.coxArea);
  (void)rel_stor(cb, rd);
  s->reader = nullptr;
}

namespace {

// A slot that reads nothing points at its slice for `section`: a group result of this list at its
// own result (section 0) or the section's, an empty slot at a cleared one. False for a slot that
// reads (the caller positions its reader).
bool pointUnreadSlot(QSXOperandSlot &s, int16_t section) {
  if (s.kind == 'I' && s.subKind == 'I') {
    if (section == 0) {
      s.current = &s.eval;
    } else {
      s.read.d.section = section;
      s.current = &s.read;
    }
    s.nextSection = QSX_NO_SECTION;
    return true;
  }
  if (s.kind == 0) {
    qsx_slice_clear(&s.read);
    s.read.d.section = section;
    s.current = &s.read;
    s.nextSection = QSX_NO_SECTION;
    s.tuple.document = QSX_NO_SECTION;
    return true;
  }
  return false;
}

} // namespace

void qsxsr43_next_operand_data(Zebsyscb *cb, QSXOperandCommon *oc, int16_t slot, int16_t,
                               int16_t section, const QSXOccTuple *from) {
  if (slot < 1 || slot > oc->slotCount) g_abend_func(cb, "SR890", "X04AD", kModule, __LINE__);
  QSXOperandSlot &s = oc->slots[slot];
  const bool bitmapOnly = !from || from->document < 0;
  if (pointUnreadSlot(s, section)) {
    if (s.kind == 'I' && !bitmapOnly && qsx_tuple_compare(*from, s.tuple) > 0) s.tuple.document = QSX_NO_SECTION;
  } else {
    QSXSlotReader *rd = static_cast<QSXSlotReader *>(s.reader);
    bool positioned = rd && s.section == section &&
                      (s.kind == 'W' ? rd->word.loadedSlice == oc->slice && section != 0
                                     : rd->page.slice == oc->slice);
    if (!positioned || bitmapOnly) qsx_reader_slice(cb, &s, oc->slice, section);
    s.current = &s.read;
    if (!bitmapOnly) qsx_reader_tuple(cb, &s, *from);
  }
  if (bitmapOnly) {
    oc->spare = *s.current;
    if (oc->spare.d.kind == '1') std::memset(oc->spare.bits, 0xFF, QSX_SLICE_BYTES);
    else if (oc->spare.d.kind == '0') std::memset(oc->spare.bits, 0, QSX_SLICE_BYTES);
  }
}

const QSXSlice &qsxsr43_operand_slice(Zebsyscb *cb, QSXOperandCommon *oc, int16_t slot,
                                      int16_t section) {
  if (slot < 1 || slot > oc->slotCount) g_abend_func(cb, "SR890", "X04AD", kModule, __LINE__);
  QSXOperandSlot &s = oc->slots[slot];
  if (!pointUnreadSlot(s, section)) {
    qsx_reader_slice(cb, &s, oc->slice, section);
    s.current = &s.read;
  }
  const QSXSlice &c = *s.current;
  if (c.d.kind != '1' && c.d.kind != '0') return c;
  // A full or an empty slice: its bitmap spelled out.
  oc->spare = c;
  std::memset(oc->spare.bits, c.d.kind == '1' ? 0xFF : 0, QSX_SLICE_BYTES);
  return oc->spare;
}
