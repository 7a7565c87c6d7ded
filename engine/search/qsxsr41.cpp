// Query rewrite and estimates (module qsxsr41).
//
// Purpose: before a query is executed, walk its operator tree once more so that the execution
// meets only three operand kinds, arguments 'A', inner nodes 'I' and dictionary words 'W':
// every operand 'L' (an argument that the word lookup expanded into several dictionary words)
// becomes an OR node over its words. Then estimate the hits of every node from its operands and
// the weight factor of its letter, store the estimate as the node's hit count, and sort the
// operands of order-free nodes ('+', 'K', 'S', 'U', 'X') by count, smallest first, so that the
// execution can restrict the larger operands with the smaller ones.
//
// Design. A depth-first walk over frames {node, operands, operand being visited}, starting at the
// pseudo-operator of record 0 (offset 30, one operand at 40). Entering an 'I' operand pushes its
// node unless the node has no hits ('Z'); an 'L' operand is rewritten in place (expand); a node
// whose operands are all visited is estimated and sorted (finish). New records (OR nodes and
// their pending entries) are built in memory and written under the next record numbers; the
// highest numbers in use go back to offset 28 of the first records of both lists at the end.
// The list records in hand are the search control block's buffers; a changed record is written
// back before the buffer moves to another record and at the end of the walk.
//
// Invariants:
// (1) An argument is rewritten once: its word-list argument entry records the operand made of it
//     (kind at 12, position at 16/18), and a later use takes that operand, marking an inner node
//     shared ('M' at byte 3 of its pending entry).
// (2) An OR node's record never passes 1,024 bytes: before an operand would take the used length
//     past 1,018 bytes, the node's last operand points to a further OR node in a new record.
// (3) Each estimate starts afresh per node: 0 for the sums of '|' and 'X', f x c1 for the others;
//     the value saturates at INT32_MAX instead of wrapping.
// (4) Every operand of a node is counted and kept: sorting only reorders the operand entries.
// (5) The rewrite may run again on a rewritten tree (each pass of a query calls it): no 'L' is
//     left, so only the estimates and the order are computed again, with the same outcome.
//
// Layouts (offsets within a record; records of 1,024 bytes, the word list's of its own size):
//   new operator record: common header (46 bytes, list -1 "QUROPRTR"), node at 46: '|', 0,
//     int16 pending record, int16 pending offset 30, int16 operands twice (6 and 8), operands of
//     6 bytes {kind, 0, int16 record, int16 offset} from 56; used length 56 + 6 x operands.
//   new pending record: common header (30 bytes, list -1 "QURYPNDL"), entry at 30: 'I', state
//     ('I', or 'Z' for an argument without words), int32 hits at 4 and 8 (the words' counts of
//     this node and of the nodes chained behind it), int16 operator record and offset 46 at 12
//     and 14, int16 list number at 16; used length 50.
// Errors: every failure traces its reason id (SR501-SR513) and abends SR840 at its point
// (41.01-41.21). Nothing written before a failure is undone; the query is not executed.
#include "engine/search/rewrite.h"

#include <climits>
#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/oprtable.h"
#include "engine/search/querylists.h"
#include "engine/search/wordlookup.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr41";
constexpr int32_t kRecord = QSXQueryListHeader::kRecord;
constexpr int32_t kOprHeader = QSXOprRecord::kHeader;    // 46
constexpr int32_t kPendHeader = QSXPendEntry::kHeader;   // 30
constexpr int32_t kNodeAt = kOprHeader;                  // a new OR node's offset
constexpr int32_t kOrFill = 1018;                        // invariant (2)
constexpr int32_t kWordEntry = QSX_WORDL_ENTRY;          // 20

int16_t i16(const uint8_t *p) { return static_cast<int16_t>(load_u16le(p)); }
void put16(uint8_t *p, int v) { store_u16le(p, static_cast<uint16_t>(v)); }
QSXListPosition posAt(const uint8_t *p) { return {i16(p), i16(p + 2)}; }
bool same(QSXListPosition a, QSXListPosition b) { return a.record == b.record && a.offset == b.offset; }

[[noreturn]] void fail(Zebsyscb *cb, const char *reason, const char *point, const void *dump,
                       uint32_t length, int line) {
  uint8_t d[24] = {};
  if (dump) std::memcpy(d, dump, length < sizeof d ? length : sizeof d);
  g_trace_write(cb, reason, d, sizeof d, "QSXSR41 ", line, 137);
  g_abend_func(cb, "SR840", point, kModule, line);
}

// The 24 bytes dumped for a positioning failure: list kind and position.
struct PositionDump {
  uint8_t bytes[24] = {};
  PositionDump(char kind, QSXListPosition pos) {
    bytes[0] = static_cast<uint8_t>(kind);
    put16(bytes + 2, pos.record);
    put16(bytes + 4, pos.offset);
  }
};

struct Frame {
  char letter;
  QSXListPosition op;  // the node's operator record
  int count;           // operands to visit
  int index;           // next operand to visit
  bool skipChildren;   // the node has no hits ('Z')
};

struct Rewrite {
  Zebsyscb *cb;
  QSXSearchControl *sc;
  QSXRewriteArea area;
  int16_t highestOp = 0;
  int16_t highestPend = 0;
  bool highestChanged = false;
  std::vector<Frame> frames;
  std::vector<int32_t> counts;  // scratch of finish()
  std::vector<uint8_t> entries; // scratch of finish()

  uint8_t *at(char kind, QSXListPosition pos, const char *failPoint = nullptr) {
    int rc = qsxsr41_locate(pos, kind, &area);
    if (rc != 0) {
      PositionDump d(kind, pos);
      fail(cb, area.reason ? area.reason : "SR513", failPoint ? failPoint : area.point ? area.point : "41.21",
           d.bytes, sizeof d.bytes, __LINE__);
    }
    return area.entry;
  }
  void dirty(char kind) {
    switch (kind) {
    case 'O': area.operators.dirty = true; break;
    case 'I': area.pending.dirty = true; break;
    case 'A': area.arguments.dirty = true; break;
    default: area.words.dirty = true; break;
    }
  }
  uint8_t *node(const Frame &f) { return at('O', f.op); }

  void writeNew(const uint8_t *record, const char *reason, const char *point) {
    if (qsxsd03_put_record(cb, record) > 4) fail(cb, reason, point, record, 24, __LINE__);
  }
  int16_t nextPendingRecord() {
    if (highestPend >= QSX_MAX_LIST_RECORD) fail(cb, "SR504", "41.07", nullptr, 0, __LINE__);
    highestChanged = true;
    return ++highestPend;
  }
  int16_t nextOperatorRecord() {
    if (highestOp >= QSX_MAX_LIST_RECORD) fail(cb, "SR506", "41.11", nullptr, 0, __LINE__);
    highestChanged = true;
    return ++highestOp;
  }
  int16_t nextListNumber() {
    if (sc->highestList < INT16_MAX) ++sc->highestList;
    return sc->highestList;
  }

  // The count of an operand for the estimate and the sort.
  int32_t countOf(const uint8_t *e) {
    const char kind = static_cast<char>(e[0]);
    const QSXListPosition pos = posAt(e + 2);
    if (pos.record < 0 || (pos.record == 0 && pos.offset == 0)) return 0;  // dropped operand
    switch (kind) {
    case 'A': return static_cast<int32_t>(load_u32le(at('A', pos) + QSXArgEntry::kHits2));
    case 'I': {
      const uint8_t *pe = at('I', pos);
      return pe[QSXPendEntry::kEval] == 'Z' ? 0 : static_cast<int32_t>(load_u32le(pe + QSXPendEntry::kHits));
    }
    case 'W': return static_cast<int32_t>(load_u32le(at('W', pos) + 8));
    default: {
      PositionDump d(kind, pos);
      fail(cb, "SR513", "41.21", d.bytes, sizeof d.bytes, __LINE__);
    }
    }
  }

  void enter(Frame &parent, const uint8_t *e) {
    const QSXListPosition pos = posAt(e + 2);
    if (pos.record < 0 || pos.offset <= 0) return;   // a dropped operand
    if (parent.skipChildren) return;
    const uint8_t *pe = at('I', pos);
    if (pe[QSXPendEntry::kEval] == 'Z') return;     // no hits: nothing below it is read
    const QSXListPosition op{i16(pe + QSXPendEntry::kOprRecord), i16(pe + QSXPendEntry::kOprOffset)};
    const uint8_t *r = at('O', op, "41.17");
    Frame f{};
    f.letter = static_cast<char>(r[0]);
    f.op = op;
    const int room = (kRecord - op.offset - 10) / 6;
    const int n = i16(r + QSXOprRecord::kCount);
    f.count = (f.letter == 'P' || f.letter == 'Q') ? 1 : (n < 0 ? 0 : (n < room ? n : room));
    f.index = 0;
    f.skipChildren = false;
    frames.push_back(f);
  }

  // Rewrites the operand 'L' at index i of the top frame.
  void expand(int i, const uint8_t *e) {
    const QSXListPosition argPos = posAt(e + 2);
    if (argPos.record < 0 || (argPos.record == 0 && argPos.offset == 0)) return;  // dropped
    const uint8_t *arg = at('A', argPos);
    const QSXListPosition wl = posAt(arg + 20);
    uint8_t *wa = at('L', wl);
    char kind = 'I';
    QSXListPosition made = posAt(wa + 16);
    if (made.record != 0 || made.offset != 0) {
      // Invariant (1): the argument was rewritten before; share what it became.
      kind = static_cast<char>(wa[12]);
      if (kind == 'I') {
        uint8_t *pe = at('I', made, "41.08");
        pe[QSXPendEntry::kShared] = 'M';
        dirty('I');
      }
    } else {
      const int16_t words = i16(wa + 4);
      const int16_t listNumber = i16(wa + 14);
      std::vector<QSXListPosition> taken;
      std::vector<int32_t> hits;
      if (words > 0 && wa[9] != '0') collectWords(wl, wa, &taken, &hits);
      if (taken.size() == 1) {
        kind = 'W';
        made = taken[0];
      } else if (taken.empty()) {
        made = emptyNode(listNumber);
      } else {
        made = orChain(taken, hits, listNumber);
      }
      wa = at('L', wl, "41.12");
      wa[12] = static_cast<uint8_t>(kind);
      put16(wa + 16, made.record);
      put16(wa + 18, made.offset);
      dirty('L');
    }
    uint8_t *r = node(frames.back());
    uint8_t *slot = r + QSXOprRecord::kOperands + 6 * i;
    slot[0] = static_cast<uint8_t>(kind);
    slot[1] = 0;
    put16(slot + 2, made.record);
    put16(slot + 4, made.offset);
    dirty('O');
  }

  // The word entries of the argument whose word-list entry is at `wl`: those marked '1'.
  void collectWords(QSXListPosition wl, const uint8_t *wa, std::vector<QSXListPosition> *taken,
                    std::vector<int32_t> *hits) {
    const int16_t n = i16(wa + 4);
    const QSXListPosition end = posAt(wa);
    QSXListPosition cur{wl.record, static_cast<int16_t>(wl.offset + kWordEntry)};
    for (int k = 0; k < n; ++k) {
      if (same(cur, end)) break;
      const int16_t entriesEnd = i16(at('W', {cur.record, 32}));
      if (cur.offset + kWordEntry > entriesEnd) {
        if (cur.record >= QSX_MAX_LIST_RECORD) break;
        cur = {static_cast<int16_t>(cur.record + 1), static_cast<int16_t>(QSX_WORDL_HEADER)};
        if (same(cur, end)) break;
      }
      const uint8_t *w = at('W', cur);
      if (w[12] == '1') {
        taken->push_back(cur);
        hits->push_back(static_cast<int32_t>(load_u32le(w + 8)));
      }
      cur.offset = static_cast<int16_t>(cur.offset + kWordEntry);
    }
  }

  void pendingRecord(uint8_t *rec, int16_t seq, char state, int64_t hits, int16_t opRecord,
                     int16_t listNumber) {
    std::memset(rec, 0, kRecord);
    qsx_list_header(rec, -1, "QURYPNDL", seq, static_cast<uint16_t>(kPendHeader));
    uint8_t *pe = rec + kPendHeader;
    pe[0] = 'I';
    pe[1] = static_cast<uint8_t>(state);
    const uint32_t h = static_cast<uint32_t>(hits > INT32_MAX ? INT32_MAX : hits);
    store_u32le(pe + QSXPendEntry::kHits, h);
    store_u32le(pe + QSXPendEntry::kHits2, h);
    put16(pe + QSXPendEntry::kOprRecord, opRecord);
    put16(pe + QSXPendEntry::kOprOffset, opRecord == 0 ? 0 : kNodeAt);
    put16(pe + QSXPendEntry::kListNumber, listNumber);
    put16(rec, kPendHeader + QSXPendEntry::kSize);
  }

  QSXListPosition emptyNode(int16_t listNumber) {
    uint8_t rec[kRecord];
    const int16_t seq = nextPendingRecord();
    pendingRecord(rec, seq, 'Z', 0, 0, listNumber);
    writeNew(rec, "SR504", "41.07");
    return {seq, static_cast<int16_t>(kPendHeader)};
  }

  // OR nodes over the words, chained through their last operands (invariant (2)).
  QSXListPosition orChain(const std::vector<QSXListPosition> &taken, const std::vector<int32_t> &hits,
                          int16_t listNumber) {
    // Split the words into nodes: a node takes words while one more would pass kOrFill.
    std::vector<size_t> firstOf;
    int32_t used = kNodeAt + 10;
    firstOf.push_back(0);
    for (size_t k = 0; k < taken.size(); ++k) {
      if (used + 6 > kOrFill) {
        firstOf.push_back(k);
        used = kNodeAt + 10;
      }
      used += 6;
    }
    const size_t nodes = firstOf.size();
    // Hit sums of each node with the nodes behind it.
    std::vector<int64_t> sums(nodes, 0);
    for (size_t n = nodes; n-- > 0;) {
      const size_t from = firstOf[n], to = n + 1 < nodes ? firstOf[n + 1] : taken.size();
      int64_t s = n + 1 < nodes ? sums[n + 1] : 0;
      for (size_t k = from; k < to; ++k) s += hits[k];
      sums[n] = s;
    }
    std::vector<int16_t> opSeq(nodes), pendSeq(nodes);
    for (size_t n = 0; n < nodes; ++n) {
      opSeq[n] = nextOperatorRecord();
      pendSeq[n] = nextPendingRecord();
    }
    uint8_t rec[kRecord];
    for (size_t n = 0; n < nodes; ++n) {
      const size_t from = firstOf[n], to = n + 1 < nodes ? firstOf[n + 1] : taken.size();
      const int operands = static_cast<int>(to - from) + (n + 1 < nodes ? 1 : 0);
      std::memset(rec, 0, kRecord);
      qsx_list_header(rec, -1, "QUROPRTR", opSeq[n], static_cast<uint16_t>(kOprHeader));
      uint8_t *r = rec + kNodeAt;
      r[0] = '|';
      put16(r + QSXOprRecord::kPendRecord, pendSeq[n]);
      put16(r + QSXOprRecord::kPendOffset, kPendHeader);
      put16(r + QSXOprRecord::kWord, operands);
      put16(r + QSXOprRecord::kCount, operands);
      uint8_t *o = r + QSXOprRecord::kOperands;
      for (size_t k = from; k < to; ++k, o += 6) {
        o[0] = 'W';
        o[1] = 0;
        put16(o + 2, taken[k].record);
        put16(o + 4, taken[k].offset);
      }
      if (n + 1 < nodes) {
        o[0] = 'I';
        o[1] = 0;
        put16(o + 2, pendSeq[n + 1]);
        put16(o + 4, kPendHeader);
      }
      put16(rec, kNodeAt + 10 + 6 * operands);
      writeNew(rec, "SR506", "41.11");
      pendingRecord(rec, pendSeq[n], 'I', sums[n], opSeq[n], n == 0 ? listNumber : nextListNumber());
      writeNew(rec, "SR504", "41.07");
    }
    return {pendSeq[0], static_cast<int16_t>(kPendHeader)};
  }

  // A node whose operands are all visited: its estimate and, for order-free letters, the order.
  void finish(const Frame &f) {
    if (f.letter == 0 || static_cast<uint8_t>(f.letter) == 0xFF) return;  // the root
    const uint8_t *r = node(f);
    const QSXListPosition pend{i16(r + QSXOprRecord::kPendRecord), i16(r + QSXOprRecord::kPendOffset)};
    const int n = (f.letter == 'P' || f.letter == 'Q') ? 1 : f.count;
    entries.assign(r + QSXOprRecord::kOperands, r + QSXOprRecord::kOperands + 6 * n);
    counts.assign(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) counts[static_cast<size_t>(k)] = countOf(entries.data() + 6 * k);
    const int row = qsx_operator_row_of(f.letter);
    if (row == 0) fail(cb, "SR509", "41.15", r, 24, __LINE__);
    uint8_t *pe = at('I', pend, "41.14");
    if (pe[QSXPendEntry::kState] != 'R') {
      const int32_t e = qsxsr41_estimate(f.letter, qsx_operator_row(row)->weight, counts.data(), n);
      store_u32le(pe + QSXPendEntry::kHits, static_cast<uint32_t>(e));
      dirty('I');
    }
    if (n >= 2 && !std::strchr("NA^LTVQP|", f.letter)) {
      // Neighbour exchanges until none: a stable ascending order by count (invariant (4)).
      bool moved = false;
      for (bool swapped = true; swapped;) {
        swapped = false;
        for (int k = 0; k + 1 < n; ++k) {
          if (counts[static_cast<size_t>(k)] > counts[static_cast<size_t>(k + 1)]) {
            std::swap(counts[static_cast<size_t>(k)], counts[static_cast<size_t>(k + 1)]);
            uint8_t t[6];
            std::memcpy(t, entries.data() + 6 * k, 6);
            std::memcpy(entries.data() + 6 * k, entries.data() + 6 * (k + 1), 6);
            std::memcpy(entries.data() + 6 * (k + 1), t, 6);
            swapped = moved = true;
          }
        }
      }
      if (moved) {
        uint8_t *w = node(f);
        std::memcpy(w + QSXOprRecord::kOperands, entries.data(), entries.size());
        dirty('O');
      }
    }
  }

  void writeBackAll() {
    struct { QSXListInHand *l; const char *reason; const char *point; } lists[] = {
        {&area.operators, "SR506", "41.13"}, {&area.pending, "SR508", "41.14"},
        {&area.arguments, "SR504", "41.07"}, {&area.words, "SR507", "41.12"}};
    for (auto &l : lists)
      if (qsx_list_write_back(cb, *l.l) > 4) fail(cb, l.reason, l.point, l.l->buffer, 24, __LINE__);
  }
};

QSXSearchControl *searchControlOf(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  return s ? s->searchControl : nullptr;
}

uint8_t *newBuffer(Zebsyscb *cb, uint32_t size, const char *point) {
  void *p = nullptr;
  if (g_eye_get_stor(cb, &p, "QSXSRBUF", 1, size) != 0 || !p) fail(cb, "SR840", point, nullptr, 0, __LINE__);
  return static_cast<uint8_t *>(p);
}

} // namespace

uint8_t *qsx_list_at(Zebsyscb *cb, QSXListInHand &list, QSXListPosition pos, uint32_t length) {
  if (!list.buffer || pos.record < 0 || pos.offset < 0) return nullptr;
  uint8_t *b = list.buffer;
  if (load_u16le(b) == 0 || i16(b + 18) != pos.record) {
    if (qsx_list_write_back(cb, list) > 4) return nullptr;
    uint8_t key[12];
    std::memcpy(key, b + 8, 10);
    put16(key + 10, pos.record);
    uint8_t *into = b;
    const int rc = qsxsd02_get_record(cb, key, &into, static_cast<uint16_t>(list.size), 24);
    if (!(rc == 0 || (rc == 4 && qsxsd_reason(cb) != 0)) || into != b) {
      put16(b, 0);
      return nullptr;
    }
    if (load_u16le(b) > static_cast<uint32_t>(list.size)) {
      put16(b, 0);
      return nullptr;
    }
  }
  if (static_cast<uint32_t>(pos.offset) + length > load_u16le(b)) return nullptr;
  return b + pos.offset;
}

int qsx_list_write_back(Zebsyscb *cb, QSXListInHand &list) {
  if (!list.dirty || !list.buffer) return 0;
  list.dirty = false;
  return qsxsd03_put_record(cb, list.buffer);
}

void qsx_list_forget(QSXListInHand &list) {
  if (list.buffer) put16(list.buffer, 0);
  list.dirty = false;
}

int qsxsr41_locate(QSXListPosition pos, char kind, QSXRewriteArea *area) {
  QSXListInHand *list = nullptr;
  const char *reason = nullptr, *point = nullptr;
  uint32_t length = 0;
  switch (kind) {
  case 'O': list = &area->operators; reason = "SR510"; point = "41.17"; length = 10; break;
  case 'I': list = &area->pending; reason = "SR511"; point = "41.18"; length = QSXPendEntry::kSize; break;
  case 'A': list = &area->arguments; reason = "SR512"; point = "41.19"; length = QSXArgEntry::kSize; break;
  case 'L': list = &area->words; reason = "SR513"; point = "41.20"; length = kWordEntry; break;
  case 'W': list = &area->words; reason = "SR513"; point = "41.21"; length = kWordEntry; break;
  default: return 16;
  }
  // Header fields (28 of a first record, 32 of a word-list record) are 2 bytes; the root
  // pseudo-operator at 30 is 16.
  if (pos.offset == QSXQueryListHeader::kHighest || ((kind == 'L' || kind == 'W') && pos.offset == 32))
    length = 2;
  else if (kind == 'O' && pos.record == 0 && pos.offset == QSXOprRecord::kRoot)
    length = QSXOprRecord::kHeader - QSXOprRecord::kRoot;
  area->kind = kind;
  area->position = pos;
  area->entry = qsx_list_at(area->cb, *list, pos, length);
  if (!area->entry) {
    area->reason = reason;
    area->point = point;
    area->dump = list->buffer;
    return 24;
  }
  return 0;
}

int32_t qsxsr41_estimate(char letter, int32_t factor, const int32_t *counts, int n) {
  if (n <= 0) return 0;
  const int64_t f = factor;
  auto clamp = [](int64_t v) { return v > INT32_MAX ? int64_t(INT32_MAX) : (v < 0 ? 0 : v); };
  int64_t e = 0;
  if (letter == '|' || letter == 'X') {
    for (int k = 0; k < n; ++k) e = clamp(e + (counts[k] < 0 ? 0 : counts[k]));
  } else if (std::strchr("+KSUNAQP", letter) && letter != 0) {
    e = clamp(f * counts[0]);
    for (int k = 1; k < n; ++k) {
      const int64_t c = clamp(f * counts[k]);
      e = clamp(f * (e < c ? e : c));
    }
  } else {
    e = clamp(f * counts[0]);
  }
  return static_cast<int32_t>(e);
}

int qsxsr41_rewrite(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  if (!sc || !sc->operatorTable) fail(cb, "SR501", "41.01", sc, 24, __LINE__);
  if (!sc->operatorList) fail(cb, "SR502", "41.02", sc, 24, __LINE__);
  if (!sc->pendingList) fail(cb, "SR503", "41.03", sc, 24, __LINE__);
  const int16_t queryList = sc->quresult ? i16(sc->quresult + QSXQuResult::kQueryNumber) : 0;
  if (!sc->argumentList) {
    sc->argumentList = newBuffer(cb, kRecord, "41.04");
    qsx_list_header(sc->argumentList, queryList, "QUARGUML", 0, 0);
  }
  // The word list's buffer is made per call: its record size may differ between queries.
  if (sc->wordListRecordSize < QSX_WORDL_MIN_RECORD) sc->wordListRecordSize = QSX_WORDL_MIN_RECORD;
  if (sc->wordList) (void)rel_stor(cb, sc->wordList);
  sc->wordList = newBuffer(cb, static_cast<uint32_t>(sc->wordListRecordSize), "41.05");
  qsx_list_header(sc->wordList, queryList, "QURWORDL", 0, 0);

  Rewrite w;
  w.frames.reserve(8); // a query's nesting rarely goes deeper: one allocation
  w.cb = cb;
  w.sc = sc;
  w.area.cb = cb;
  w.area.operators = {sc->operatorList, kRecord, false};
  w.area.pending = {sc->pendingList, kRecord, false};
  w.area.arguments = {sc->argumentList, kRecord, false};
  w.area.words = {sc->wordList, sc->wordListRecordSize, false};
  // Records held from earlier steps may be older than the datasets: read afresh.
  qsx_list_forget(w.area.operators);
  qsx_list_forget(w.area.pending);
  qsx_list_forget(w.area.arguments);

  const uint8_t *root = w.at('O', {0, QSXOprRecord::kRoot});
  const char rootKind = static_cast<char>(root[QSXOprRecord::kRootOperand - QSXOprRecord::kRoot]);
  if (rootKind != 'I' && rootKind != 'L') return 0;
  w.highestOp = i16(w.at('O', {0, QSXQueryListHeader::kHighest}));
  w.highestPend = i16(w.at('I', {0, QSXQueryListHeader::kHighest}));
  w.frames.push_back({0, {0, static_cast<int16_t>(QSXOprRecord::kRoot)}, 1, 0, false});

  while (!w.frames.empty()) {
    Frame &f = w.frames.back();
    if (f.index < f.count) {
      const int i = f.index++;
      uint8_t e[6];
      std::memcpy(e, w.node(f) + QSXOprRecord::kOperands + 6 * i, 6);
      if (e[0] == 'I') w.enter(f, e);
      else if (e[0] == 'L') w.expand(i, e);
      continue;
    }
    const Frame done = f;
    w.frames.pop_back();
    w.finish(done);
  }
  if (w.highestChanged) {
    uint8_t *h = w.at('O', {0, QSXQueryListHeader::kHighest}, "41.13");
    if (i16(h) < w.highestOp) {
      put16(h, w.highestOp);
      w.dirty('O');
    }
    h = w.at('I', {0, QSXQueryListHeader::kHighest}, "41.14");
    if (i16(h) < w.highestPend) {
      put16(h, w.highestPend);
      w.dirty('I');
    }
  }
  w.writeBackAll();
  return 0;
}
