// Query execution driver (module qsxsr40).
//
// Purpose: evaluate a set-up query for the slice window of one call. The rewrite (qsxsr41) turns
// expanded arguments into OR nodes and estimates every node; then the driver walks the operator
// tree depth first and executes it bottom-up: a node is executed when none of its inner operands
// is still open. For each ready node the restriction table (qsxsr42) builds execution lists of at
// most six steps and the operand evaluation executes them; the node the list computed is then
// marked resolved ('R') in its pending entry, so that its parent sees it as an available operand.
//
// Design. The result stack holds one frame per open node (the root pseudo-operator at depth 1).
// The loop looks, from the top frame's current operand on, for an inner operand that is neither
// resolved nor empty ('Z'): found, it records the node's restriction (for '+', 'K', 'L', '^' the
// operand that stands beside the child, for 'P' and 'Q' the section entry) and pushes the child;
// not found, the node is ready and its lists are built and executed until its frame is finished
// ('Y'); finished frames are popped (a section node the restriction table took into its child's
// list is finished with it). The root pseudo-operator is never executed: when it has no open
// operand left, the walk ends.
//
// Invariants:
// (1) Children without hits ('Z') are never descended into or read.
// (2) A resolved node is written back at once: its entry says 'R' before the next list is built.
// (3) A stop asked for in the request block (byte 4 other than 0 and 'f', or offset 12 non-zero)
//     ends the call between lists with SR406; resolved entries stay resolved.
// (4) The stack and the restriction list live in fixed chained blocks; they are blanked at every
//     execution and kept between calls.
// (5) Every list record the driver changed is written back before the operand evaluation runs,
//     and the records in hand are read afresh after it.
//
// Errors: messages SR401-SR406; abends SR800 at 40.01-40.09, 40.13, 40.14 (traces SR465-SR473).
#include "engine/search/driver.h"

#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/execution.h"
#include "engine/search/oprtable.h"
#include "engine/search/querylists.h"
#include "engine/search/ranking.h"
#include "engine/search/rewrite.h"
#include "engine/search/searchsteps.h"
#include "engine/search/wordlookup.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr40";

int16_t i16(const uint8_t *p) { return static_cast<int16_t>(load_u16le(p)); }
void put16(uint8_t *p, int v) { store_u16le(p, static_cast<uint16_t>(v)); }
QSXListPosition posAt(const uint8_t *p) { return {i16(p), i16(p + 2)}; }

void message(Zebsyscb *cb, const char *id, int16_t severity,
             std::initializer_list<QSXMsgInsert> inserts = {}) {
  (void)qsx_issue_message(kModule, cb, nullptr, id, severity, 'S', inserts);
}

[[noreturn]] void abend(Zebsyscb *cb, const char *trace, const char *point, const void *dump,
                        int line) {
  if (trace) {
    uint8_t d[24] = {};
    if (dump) std::memcpy(d, dump, sizeof d);
    g_trace_write(cb, trace, d, sizeof d, kModule, line, 137);
  }
  g_abend_func(cb, "SR800", point, kModule, line);
}

void trace(Zebsyscb *cb, const char *id, const QSXResultFrame *f) {
  uint8_t d[24] = {};
  std::memcpy(d, f, sizeof *f < sizeof d ? sizeof *f : sizeof d);
  g_trace_write(cb, id, d, sizeof d, kModule, __LINE__, 128);
}

QSXSearchControl *searchControlOf(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  return s ? s->searchControl : nullptr;
}

template <class T>
T *newBlock(Zebsyscb *cb, const char *eye, const char *point) {
  T *b = nullptr;
  if (qsx_get_block(cb, &b, static_cast<uint32_t>(sizeof(T)), eye, 'n', 1, "QSXSR40 ") != 0 || !b)
    abend(cb, nullptr, point, nullptr, __LINE__);
  return b;
}

// The bytes of a list entry for the driver (abend at `point` after trace `trace` when the entry
// cannot be positioned).
uint8_t *entryAt(Zebsyscb *cb, QSXListInHand &list, QSXListPosition pos, uint32_t length,
                 const char *trace, const char *point) {
  uint8_t *p = qsx_list_at(cb, list, pos, length);
  if (!p) {
    uint8_t d[24] = {};
    put16(d, pos.record);
    put16(d + 2, pos.offset);
    abend(cb, trace, point, d, __LINE__);
  }
  return p;
}

struct Driver {
  Zebsyscb *cb;
  QSXSearchControl *sc;
  QSXDriverArea *area;
  QSXResultStackBlock *stack;
  QSXRestrictionBlock *rl;

  uint8_t *operatorRecord(QSXListPosition pos, const char *trace, const char *point) {
    return entryAt(cb, area->operators, pos, 10, trace, point);
  }
  uint8_t *pendingEntry(QSXListPosition pos, const char *trace, const char *point) {
    return entryAt(cb, area->pending, pos, QSXPendEntry::kSize, trace, point);
  }
  static bool open(char state) { return state != 'R' && state != 'Z'; }
  static bool dropped(QSXListPosition p) { return p.record < 0 || (p.record == 0 && p.offset == 0); }

  // The operand entry k (from 1) of the node at `op`.
  void operand(QSXListPosition op, int k, uint8_t out[6]) {
    const uint8_t *e = entryAt(cb, area->operators, {op.record, static_cast<int16_t>(op.offset + 10 + 6 * (k - 1))},
                               6, "SR473", "40.14");
    std::memcpy(out, e, 6);
  }

  void setRestriction(QSXResultFrame *f, const QSXRestrictionEntry &e) {
    if (f->restriction) qsxsr40_drop_entry(rl, f->restriction);
    f->restriction = static_cast<int16_t>(qsxsr40_add_entry(cb, rl, e));
  }

  // Records the restriction of the node in frame f for its child operand i (5.b).
  void restrict(QSXResultFrame *f, int i, const uint8_t child[6]) {
    QSXRestrictionEntry e{};
    e.letter = f->letter;
    e.state = f->state;
    e.value = 0;
    e.firstKind = static_cast<char>(child[0]);
    e.first = posAt(child + 2);
    switch (f->letter) {
    case '+':
    case 'K':
      for (int j = 1; j <= f->operandCount; ++j) {
        if (j == i) continue;
        uint8_t o[6];
        operand(f->op, j, o);
        const QSXListPosition p = posAt(o + 2);
        if (dropped(p)) continue;
        bool usable = o[0] != 'I';
        if (!usable) usable = !open(static_cast<char>(pendingEntry(p, "SR468", "40.05")[QSXPendEntry::kEval]));
        if (usable) {
          e.secondKind = static_cast<char>(o[0]);
          e.second = p;
          setRestriction(f, e);
          return;
        }
      }
      return;
    case 'L':
    case '^': {
      if (i != 1 || f->operandCount < 2) return;
      uint8_t o[6];
      operand(f->op, 2, o);
      const QSXListPosition p = posAt(o + 2);
      if (o[0] != 'I' || dropped(p)) return;
      if (open(static_cast<char>(pendingEntry(p, "SR468", "40.05")[QSXPendEntry::kEval]))) return;
      e.secondKind = 'I';
      e.second = p;
      setRestriction(f, e);
      return;
    }
    case 'P':
    case 'Q':
      e.secondKind = 0;
      e.second = f->op;
      setRestriction(f, e);
      return;
    default:
      return;
    }
  }

  void positionOn(QSXResultFrame *f) {
    if (area->positionFlag != 'Y') {
      area->positionFlag = 'Y';
      f->positionOwner = 'Y';
    }
  }
  void positionOff(QSXResultFrame *f) {
    if (f->positionOwner == 'Y') {
      area->positionFlag = 0;
      f->positionOwner = 0;
    }
  }

  // 5.a: the first open inner operand from the frame's current one; 0 when none.
  int openChild(QSXResultFrame *f, uint8_t child[6]) {
    for (int k = f->current < 1 ? 1 : f->current; k <= f->operandCount; ++k) {
      uint8_t o[6];
      operand(f->op, k, o);
      const QSXListPosition p = posAt(o + 2);
      if (o[0] != 'I' || dropped(p)) continue;
      const uint8_t *pe = pendingEntry(p, "SR468", "40.05");
      const char state = static_cast<char>(pe[QSXPendEntry::kEval]);
      if (!open(state)) continue;
      const uint8_t level = pe[QSXPendEntry::kLevel];
      if (level >= 1 && level <= 7 && pe[QSXPendEntry::kState] != 'R') positionOn(f);
      std::memcpy(child, o, 6);
      return k;
    }
    return 0;
  }

  void push(QSXResultFrame *parent, int i, const uint8_t child[6]) {
    const QSXListPosition pend = posAt(child + 2);
    const uint8_t *pe = pendingEntry(pend, "SR468", "40.05");
    const QSXListPosition op{i16(pe + QSXPendEntry::kOprRecord), i16(pe + QSXPendEntry::kOprOffset)};
    const uint8_t *r = operatorRecord(op, "SR470", "40.07");
    const char letter = static_cast<char>(r[0]);
    const int row = qsx_operator_row_of(letter);
    if (row == 0) abend(cb, "SR469", "40.06", r, __LINE__);
    // Everything the frame needs is taken from the child's record before the parent's
    // restriction is recorded: that reads the parent's operands into the same record buffer, and
    // a child in another record (a chained OR node) would be read back as the parent's node.
    const int16_t count = i16(r + QSXOprRecord::kCount);
    // The node's parameter byte travels as its state char into the restriction list and the
    // execution-list headers: the distance argument of 'A' and 'N' (limit less one) and the flag
    // mask of 'P' and 'Q', which the positional matcher reads there.
    const char state = static_cast<char>(r[QSXOprRecord::kArgument]);
    parent->current = static_cast<int16_t>(i);
    restrict(parent, i, child);
    const int room = (QSXQueryListHeader::kRecord - op.offset - 10) / 6;
    QSXResultFrame *f = qsxsr40_push(cb, stack);
    f->letter = letter;
    f->state = state;
    f->operandCount = static_cast<int16_t>((letter == 'P' || letter == 'Q') ? 1 : (count < 0 ? 0 : (count < room ? count : room)));
    f->current = 0;
    f->op = op;
    f->pending = pend;
    f->done = 'N';
    f->nextOperand = 0;
    f->positionOwner = 0;
    f->restriction = 0;
  }

  bool stopAsked() const {
    const Wubsreqb *rb = cb->requestBlock;
    const uint8_t b4 = rb->bytes[Wubsreqb::kFirstCall];
    return (b4 != 0 && b4 != 'f') || load_u32le(rb->bytes + Wubsreqb::kZero12) != 0;
  }

  void flushLists() {
    QSXListInHand *lists[] = {&area->operators, &area->pending, &area->arguments, &area->words};
    for (QSXListInHand *l : lists)
      if (qsx_list_write_back(cb, *l) > 4) abend(cb, "SR471", "40.08", l->buffer, __LINE__);
  }
  void forgetLists() {
    QSXListInHand *lists[] = {&area->operators, &area->pending, &area->arguments, &area->words};
    for (QSXListInHand *l : lists) qsx_list_forget(*l);
  }

  // 5.c: builds and executes the lists of the ready node in frame f; false when the call ends.
  bool execute(QSXResultFrame *f) {
    if (!std::strchr("PQK+X^L|", f->letter) || f->letter == 0) positionOn(f);
    do {
      trace(cb, "X0461", f);
      if (stopAsked()) {
        message(cb, "SR406", 20);  // invariant (3)
        return false;
      }
      stack->depth = depth();
      const int rc = qsxsr42_build_list(cb);
      if (rc > 4 || cb->requestBlock->rc() > 4) return false;
      trace(cb, "X0462", f);
      positionOff(f);
      flushLists();  // invariant (5)
      qsx_execution_steps().evaluate(cb);
      forgetLists();
      if (cb->requestBlock->rc() > 4) return false;
      // The node is resolved, with the counts its list found.
      uint8_t *pe = pendingEntry(area->target, "SR471", "40.08");
      if (const QSXExecList *list = qsxsr42_list(cb))
        std::memcpy(pe + QSXPendEntry::kHits, list->target + QSXPendEntry::kHits, 8);
      pe[QSXPendEntry::kEval] = 'R';
      area->pending.dirty = true;
      if (qsx_list_write_back(cb, area->pending) != 4) abend(cb, "SR471", "40.08", pe, __LINE__);  // (2)
    } while (f->done != 'Y');
    return true;
  }

  int32_t depth() const { return stack->depth; }
  QSXResultFrame *top() { return qsxsr40_frame(stack, stack->depth); }

  // 5.d: pops the finished frames.
  void popFinished() {
    while (depth() >= 2) {
      QSXResultFrame *f = top();
      if (f->done != 'Y') break;
      if (f->restriction) qsxsr40_drop_entry(rl, f->restriction);
      positionOff(f);
      qsxsr40_pop(cb, stack);
    }
  }

  void run() {
    const uint8_t *root = entryAt(cb, area->operators, {0, static_cast<int16_t>(QSXOprRecord::kRoot)},
                                  QSXOprRecord::kHeader - QSXOprRecord::kRoot, "SR467", "40.04");
    if (root[QSXOprRecord::kRootOperand - QSXOprRecord::kRoot] != 'I') return;
    QSXResultFrame *r = qsxsr40_push(cb, stack);
    std::memset(r, 0, sizeof *r);
    r->operandCount = 1;
    r->op = {0, static_cast<int16_t>(QSXOprRecord::kRoot)};
    r->done = 'N';
    while (depth() >= 1) {
      QSXResultFrame *f = top();
      uint8_t child[6];
      const int i = openChild(f, child);
      if (i > 0) {
        push(f, i, child);
        continue;
      }
      if (depth() == 1) break;  // the root pseudo-operator is never executed
      if (!execute(f)) return;
      popFinished();
    }
    // A ranked query ("(XR)") collects the term frequencies of its result.
    if (sc->resultOption == 'Y') qsxsr43r_collect_ranking_data(cb);
    sc->phase = 'M';
  }
};

// The request data: empty, a stored query's number, or an error (false after the message).
bool requestData(Zebsyscb *cb, QSXSearchControl *sc) {
  const ReqParms *dp = cb->dataArea;
  if (!dp || dp->length == 0) return true;
  const int32_t length = std::min<int32_t>(dp->length, static_cast<int32_t>(ReqParms::textSize));
  int32_t position = 1;
  QSXScanToken t;
  qsx_scan_token(dp->text, length, &position, &t);
  if (t.kind == ' ') return true;
  const int16_t insertLength = static_cast<int16_t>(t.end >= t.start ? t.end - t.start + 1 : 0);
  const char *insert = dp->text + (t.start > 0 ? t.start - 1 : 0);
  if (t.kind != 'N') {
    message(cb, "SR402", 20, {qsxMsgC(insert, insertLength)});
    return false;
  }
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  const int32_t n = t.first;
  if (!s || n < 1 || n > s->lastQuery) {
    message(cb, "SR405", 8, {qsxMsgC(insert, insertLength)});
    return false;
  }
  uint8_t key[12];
  qsx_list_key(key, static_cast<int16_t>(n), "QURESULT", 0);
  uint8_t rec[QSXQueryListHeader::kRecord] = {};
  uint8_t *buf = rec;
  const int rc = qsxsd02_get_record(cb, key, &buf, sizeof rec, 24);
  const uint8_t n16[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  if (!(rc == 0 || (rc == 4 && qsxsd_reason(cb) != 0)) || buf != rec || load_u16le(rec) < QSXQuResult::kSize) {
    message(cb, "SR403", 8, {qsxMsgN(n16, 2)});
    return false;
  }
  std::memcpy(sc->queryId, rec + QSXQuResult::kQueryId, 8);
  // A stored query made of one argument would need a tree built over lists that now belong to
  // the session's newest query; such a request is refused like a query without one.
  message(cb, "SR404", 16, {qsxMsgN(n16, 2)});
  return false;
}

} // namespace

QSXDriverArea *qsxsr40_area(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  if (!sc) return nullptr;
  auto *a = static_cast<QSXDriverArea *>(sc->resultStack);
  if (!a) {
    a = newBlock<QSXDriverArea>(cb, "*QURY DRIVER.WA*", "40.01");
    sc->resultStack = a;
  }
  if (!a->stack) {
    a->stack = newBlock<QSXResultStackBlock>(cb, "*QURY RES.STACK*", "40.01");
    a->stack->capacity = QSX_STACK_FRAMES;
  }
  if (!a->restrictions) {
    a->restrictions = newBlock<QSXRestrictionBlock>(cb, "*QURY REST.LIST*", "40.01");
    a->restrictions->capacity = QSX_RESTRICTION_ENTRIES;
    sc->restrictionList = a->restrictions;
  }
  a->operators = {sc->operatorList, QSXQueryListHeader::kRecord, false};
  a->pending = {sc->pendingList, QSXQueryListHeader::kRecord, false};
  a->arguments = {sc->argumentList, QSXQueryListHeader::kRecord, false};
  a->words = {sc->wordList, sc->wordListRecordSize, false};
  return a;
}

QSXResultStackBlock *qsxsr40_stack(Zebsyscb *cb, QSXSearchControl *) {
  QSXDriverArea *a = qsxsr40_area(cb);
  return a ? a->stack : nullptr;
}

QSXResultFrame *qsxsr40_frame(QSXResultStackBlock *stack, int32_t d) {
  if (!stack || d < 1 || d > stack->depth) return nullptr;
  QSXResultStackBlock *b = stack;
  int32_t k = d - 1;
  while (k >= QSX_STACK_FRAMES) {
    b = reinterpret_cast<QSXResultStackBlock *>(b->header.next);
    if (!b) return nullptr;
    k -= QSX_STACK_FRAMES;
  }
  return &b->frames[k];
}

QSXResultFrame *qsxsr40_push(Zebsyscb *cb, QSXResultStackBlock *stack) {
  const int32_t k = stack->depth;  // index of the new frame
  QSXResultStackBlock *b = stack;
  for (int32_t n = k; n >= QSX_STACK_FRAMES; n -= QSX_STACK_FRAMES) {
    auto *next = reinterpret_cast<QSXResultStackBlock *>(b->header.next);
    if (!next) {
      next = newBlock<QSXResultStackBlock>(cb, "*QURY RES.STACK*", "40.01");
      next->capacity = QSX_STACK_FRAMES;
      b->header.next = &next->header;
      next->header.prev = &b->header;
    }
    b = next;
  }
  ++stack->depth;
  QSXResultFrame *f = &b->frames[k % QSX_STACK_FRAMES];
  std::memset(f, 0, sizeof *f);
  b->used = static_cast<int16_t>(k % QSX_STACK_FRAMES + 1);
  return f;
}

void qsxsr40_pop(Zebsyscb *, QSXResultStackBlock *stack) {
  // Chained blocks stay for the next push (kernel storage goes with the engine's storage).
  if (stack->depth >= 1) --stack->depth;
}

QSXRestrictionBlock *qsxsr40_restrictions(Zebsyscb *cb, QSXSearchControl *) {
  QSXDriverArea *a = qsxsr40_area(cb);
  return a ? a->restrictions : nullptr;
}

QSXRestrictionEntry *qsxsr40_restriction(QSXRestrictionBlock *list, int i) {
  if (!list || i < 1) return nullptr;
  QSXRestrictionBlock *b = list;
  int k = i - 1;
  while (k >= QSX_RESTRICTION_ENTRIES) {
    b = reinterpret_cast<QSXRestrictionBlock *>(b->header.next);
    if (!b) return nullptr;
    k -= QSX_RESTRICTION_ENTRIES;
  }
  return k < b->used ? &b->entries[k] : nullptr;
}

int qsxsr40_add_entry(Zebsyscb *cb, QSXRestrictionBlock *list, const QSXRestrictionEntry &e) {
  QSXRestrictionBlock *b = list;
  int index = 0;
  while (b->used >= QSX_RESTRICTION_ENTRIES) {
    index += QSX_RESTRICTION_ENTRIES;
    auto *next = reinterpret_cast<QSXRestrictionBlock *>(b->header.next);
    if (!next) {
      next = newBlock<QSXRestrictionBlock>(cb, "*QURY REST.LIST*", "40.01");
      next->capacity = QSX_RESTRICTION_ENTRIES;
      b->header.next = &next->header;
      next->header.prev = &b->header;
    }
    b = next;
  }
  b->entries[b->used] = e;
  ++b->used;
  return index + b->used;
}

void qsxsr40_drop_entry(QSXRestrictionBlock *list, int i) {
  QSXRestrictionEntry *e = qsxsr40_restriction(list, i);
  if (!e) return;
  std::memset(e, 0, sizeof *e);
  e->value = 65535;
}

void qsxsr40_execute(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  Wubsreqb *rb = cb->requestBlock;
  if (!sc || !rb) g_abend_func(cb, "SR800", "40.01", kModule, __LINE__);
  // The per-call operand lists go on every way out, an abend included; a failure while they are
  // released during an abend must not end the process, so it is traced and dropped here.
  struct Release {
    Zebsyscb *cb;
    ~Release() {
      try {
        qsx_execution_steps().release(cb);
      } catch (...) {
        g_trace_write(cb, "SR800", "RELEASE ", 8, kModule, __LINE__, 137);
      }
    }
  } release{cb};
  if (!requestData(cb, sc)) return;
  if (sc->phase != 'Q') {
    message(cb, "SR401", 16);
    return;
  }
  if (rb->rc() > 4) return;
  if (!sc->operatorTable) g_abend_func(cb, "SR800", "40.01", kModule, __LINE__);
  (void)qsxsr41_rewrite(cb);
  if (rb->rc() > 4) return;
  if (!sc->operatorList) abend(cb, "SR465", "40.02", sc, __LINE__);
  if (!sc->pendingList) abend(cb, "SR466", "40.03", sc, __LINE__);
  Driver d{};
  d.cb = cb;
  d.sc = sc;
  d.area = qsxsr40_area(cb);
  d.stack = d.area->stack;
  d.rl = d.area->restrictions;
  // Invariant (4): blank the stack and the restriction list; release chained blocks.
  while (d.stack->depth > 0) qsxsr40_pop(cb, d.stack);
  std::memset(d.stack->frames, 0, sizeof d.stack->frames);
  for (QSXRestrictionBlock *b = d.rl; b; b = reinterpret_cast<QSXRestrictionBlock *>(b->header.next)) {
    std::memset(b->entries, 0, sizeof b->entries);
    b->used = 0;
  }
  d.area->positionFlag = 0;
  d.area->target = {0, 0};
  qsx_list_forget(d.area->operators);
  qsx_list_forget(d.area->pending);
  qsx_list_forget(d.area->arguments);
  qsx_list_forget(d.area->words);
  d.run();
  d.flushLists();
}
