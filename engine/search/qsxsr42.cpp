// Restriction table and execution list (module qsxsr42).
//
// Purpose: for the node that the driver (qsxsr40) found ready, build the next execution list:
// the ordered steps (operands to read and combine) that the operand evaluation executes in one
// go. The list starts with the node's own operands (a node that needed a list before starts with
// its partial result 'X'), and takes the section nodes ('P', 'Q') directly above the node into
// the same list while they fit into six steps.
//
// Design. The list is built into the session's restriction table: headers (one per group) that
// point at steps. An operand list is the node's letter and state with up to six steps; a section
// list is 'P' or 'Q' with one step (the node below it) and the node's sorted section numbers.
// Frames are finished here ('Y') or left open with the operand at which the next list continues
// ('N'); the driver pops finished frames.
//
// Invariants:
// (1) At most six steps per list, the partial result and merged section nodes included; the
//     table's step slots (11), headers and candidates (43) are never written past.
// (2) Every operand of a node is evaluated: a node with more operands than fit is computed in
//     several lists, each further list starting with the partial result 'X'.
// (3) A node shared by several parents ('M') is never merged with its parent; operand parents
//     never join their child's list (they get lists of their own).
// (4) The list's target (the node whose result the list computes) is marked in progress ('I')
//     and written back before the list is handed to the evaluation.
// (5) Only the first 43 non-blank restriction-list entries become candidates.
// (6) A word set ('S' step) stands for the word operands of an OR node only where no position of
//     them is ever read: the node and its ancestors up to the first operator that combines whole
//     documents ('+', '^', 'X') or the root are '|', 'K' or 'L', the node is not shared and no
//     other operand of it reads a word (the set's words read on the streams the list's word slots
//     would use). Every document and section bitmap of the node is the same either way.
//
// Errors: abends SR870 at 42.01-42.19 (traces SR520-SR528) for missing or broken structures.
#include "engine/search/execution.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/sescb.h"
#include "engine/search/driver.h"
#include "engine/search/operandlists.h"
#include "engine/search/oprtable.h"
#include "engine/search/querylists.h"
#include "engine/search/wordlookup.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr42";

int16_t i16(const uint8_t *p) { return static_cast<int16_t>(load_u16le(p)); }
QSXListPosition posAt(const uint8_t *p) { return {i16(p), i16(p + 2)}; }
bool dropped(QSXListPosition p) { return p.record < 0 || (p.record == 0 && p.offset == 0); }

[[noreturn]] void abend(Zebsyscb *cb, const char *trace, const char *point, QSXListPosition pos,
                        int line) {
  if (trace) {
    uint8_t d[24] = {};
    store_u16le(d, static_cast<uint16_t>(pos.record));
    store_u16le(d + 2, static_cast<uint16_t>(pos.offset));
    g_trace_write(cb, trace, d, sizeof d, kModule, line, 137);
  }
  g_abend_func(cb, "SR870", point, kModule, line);
}

QSXSearchControl *searchControlOf(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  return s ? s->searchControl : nullptr;
}

// The operand evaluation of the list built last, on the session's operand common block.
void evaluate(Zebsyscb *cb) {
  QSXDriverArea *a = qsxsr40_area(cb);
  if (a) qsxsr43_evaluate_operands(cb, &a->operandCommon);
}
// The end of a call: the lists are closed; the common block with its readers and writer is kept
// for the session's next query (freed at sign-off), so that no query makes them anew.
void release(Zebsyscb *cb) {
  QSXDriverArea *a = qsxsr40_area(cb);
  if (a && a->operandCommon) qsxsr43_close_operand_lists(cb);
}
QSXExecutionSteps gSteps{evaluate, release};

// A block of kernel storage for a plain struct with member defaults.
template <class T>
T *newStruct(Zebsyscb *cb, const char *eye, const char *point) {
  void *p = nullptr;
  if (g_eye_get_stor(cb, &p, eye, 1, sizeof(T)) != 0 || !p) abend(cb, nullptr, point, {0, 0}, __LINE__);
  return new (p) T();
}

struct Builder {
  Zebsyscb *cb;
  QSXDriverArea *area;
  QSXRestTable *t;
  QSXExecList &list;

  uint8_t *at(QSXListInHand &l, QSXListPosition pos, uint32_t length, const char *trace,
              const char *point) {
    uint8_t *p = qsx_list_at(cb, l, pos, length);
    if (!p) abend(cb, trace, point, pos, __LINE__);
    return p;
  }
  uint8_t *operatorRecord(QSXListPosition pos, const char *point) {
    return at(area->operators, pos, 10, "SR523", point);
  }
  uint8_t *pendingEntry(QSXListPosition pos, const char *point) {
    return at(area->pending, pos, QSXPendEntry::kSize, "SR524", point);
  }

  int stepsLeft() const { return QSX_EXEC_MAX_STEPS - list.stepCount; }

  QSXExecHeader &newHeader(char letter, char state) {
    if (list.headerCount >= QSX_EXEC_MAX_HEADERS) abend(cb, nullptr, "42.19", {0, 0}, __LINE__);  // (1)
    QSXExecHeader &h = list.headers[list.headerCount++];
    h = QSXExecHeader();
    h.letter = letter;
    h.state = state;
    t->listKind = h.isSectionList() ? 0 : 255;
    return h;
  }

  // Appends a step (kind, position, copy of its list entry) to header h: its next slot for an
  // operand list, its single slot for a section list.
  void addStep(QSXExecHeader &h, char kind, QSXListPosition pos, const uint8_t *copy, uint32_t length) {
    const bool section = h.isSectionList();
    if (list.stepCount >= QSX_EXEC_STEP_SLOTS || (section ? h.steps[0] != nullptr : h.count >= QSX_EXEC_MAX_STEPS))
      abend(cb, nullptr, "42.19", pos, __LINE__);  // (1)
    QSXExecStep &s = list.steps[list.stepCount++];
    s = QSXExecStep();
    s.kind = kind;
    s.pos = pos;
    std::memcpy(s.entry, copy, std::min<uint32_t>(length, sizeof s.entry));
    if (section) {
      h.steps[0] = &s;
    } else {
      h.steps[h.count++] = &s;
    }
    t->stepCount = list.stepCount;
  }

  void addOperand(QSXExecHeader &h, const uint8_t e[6]) {
    const char kind = static_cast<char>(e[0]);
    const QSXListPosition pos = posAt(e + 2);
    const uint8_t *entry = nullptr;
    uint32_t length = 0;
    switch (kind) {
    case 'A': entry = at(area->arguments, pos, QSXArgEntry::kSize, "SR526", "42.19"); length = QSXArgEntry::kSize; break;
    case 'I':
      entry = at(area->pending, pos, QSXPendEntry::kSize, "SR525", "42.19");
      length = QSXPendEntry::kSize;
      if (entry[QSXPendEntry::kShared] == 'M') t->shared = 255;
      break;
    case 'W': entry = at(area->words, pos, QSX_WORDL_ENTRY, "SR527", "42.19"); length = QSX_WORDL_ENTRY; break;
    default: abend(cb, "SR528", "42.19", pos, __LINE__);
    }
    addStep(h, kind, pos, entry, length);
  }

  // The operand entry k (from 1) of the node at `op`.
  void operand(QSXListPosition op, int k, uint8_t out[6]) {
    const uint8_t *e = at(area->operators, {op.record, static_cast<int16_t>(op.offset + 10 + 6 * (k - 1))}, 6,
                          "SR528", "42.19");
    std::memcpy(out, e, 6);
  }
  // An operand that contributes: not dropped by the lookup and, for an inner node, not empty.
  bool contributes(const uint8_t e[6]) {
    const QSXListPosition pos = posAt(e + 2);
    if (dropped(pos)) return false;
    if (e[0] != 'I') return true;
    return pendingEntry(pos, "42.19")[QSXPendEntry::kEval] != 'Z';
  }

  // The node's section numbers, sorted (those of the record, bounded by the record).
  void sections(QSXExecHeader &h, QSXListPosition op) {
    const uint8_t *r = operatorRecord(op, "42.14");
    int n = i16(r + QSXOprRecord::kCount);
    const int room = (QSXQueryListHeader::kRecord - op.offset - QSXOprRecord::kSections) / 2;
    n = std::max(0, std::min({n, room, QSX_EXEC_MAX_SECTIONS}));
    const uint8_t *ids = at(area->operators, {op.record, static_cast<int16_t>(op.offset + QSXOprRecord::kSections)},
                            static_cast<uint32_t>(2 * n), "SR525", "42.14");
    for (int k = 0; k < n; ++k) h.sections[k] = i16(ids + 2 * k);
    std::sort(h.sections, h.sections + n);
    h.count = static_cast<int16_t>(n);
  }

  // Invariant (6): true when the word operands 1..n of the node in frame f (at depth d) may be
  // read as one word set.
  bool wordSetFits(const QSXResultFrame *f, int32_t d, int n) {
    if (f->letter != '|' || f->nextOperand != 0 || t->shared || !qsx_document_level()) return false;
    for (int32_t a = d - 1; a >= 2; --a) {
      const QSXResultFrame *p = qsxsr40_frame(area->stack, a);
      if (!p) return false;
      if (p->letter == '+' || p->letter == '^' || p->letter == 'X') break;
      if (p->letter != '|' && p->letter != 'K' && p->letter != 'L') return false;
    }
    int words = 0, others = 0;
    for (int k = 1; k <= n; ++k) {
      uint8_t e[6];
      operand(f->op, k, e);
      if (!contributes(e)) continue;
      if (e[0] == 'W') ++words;
      else if (e[0] == 'I') ++others;
      else return false;  // an argument may read a word on a stream of the set's
    }
    return words >= 2 && words <= QSX_EXEC_MAX_SET && others < stepsLeft();
  }
  // The word set step of the node's word operands 1..n, then its other operands.
  void addWordSet(QSXExecHeader &h, QSXListPosition op, int n) {
    const uint8_t none[1] = {0};
    addStep(h, 'S', {0, 0}, none, 0);
    for (int k = 1; k <= n; ++k) {
      uint8_t e[6];
      operand(op, k, e);
      if (!contributes(e)) continue;
      if (e[0] != 'W') {
        addOperand(h, e);
        continue;
      }
      const uint8_t *w = at(area->words, posAt(e + 2), QSX_WORDL_ENTRY, "SR527", "42.19");
      const int16_t number = i16(w + 14);
      // A word without an occurrence list adds no document (as its own slot would).
      if (w[0] == 'W' && w[12] == '1' && number > 0) list.wordSet[list.wordSetCount++] = number;
    }
  }

  void copyCandidates(const QSXResultFrame *f) {
    t->candidateCount = 0;
    QSXRestrictionBlock *b = area->restrictions;
    for (int k = 0; b && k < b->used && t->candidateCount < QSX_EXEC_CANDIDATES; ++k) {  // (5)
      const QSXRestrictionEntry &e = b->entries[k];
      if (e.letter == 0) continue;
      QSXExecCandidate &c = t->candidates[t->candidateCount++];
      c.value = e.value;
      c.index = static_cast<int16_t>(k + 1);
      c.letter = e.letter;
      c.usable = 0;
    }
    if (f->nextOperand == 0)
      std::stable_sort(t->candidates, t->candidates + t->candidateCount,
                       [](const QSXExecCandidate &a, const QSXExecCandidate &b) { return a.value < b.value; });
  }

  void dropCandidate(QSXResultFrame *f) {
    if (!f->restriction) return;
    for (int k = 0; k < t->candidateCount; ++k)
      if (t->candidates[k].index == f->restriction) t->candidates[k] = QSXExecCandidate();
    qsxsr40_drop_entry(area->restrictions, f->restriction);
    f->restriction = 0;
  }

  void setTarget(QSXListPosition pos, const char *point) {
    list.targetPos = pos;
    t->nodePendingPos = pos;
    std::memcpy(list.target, pendingEntry(pos, point), sizeof list.target);
  }

  // Walks up from the finished node in frame depth d, taking section parents into the list.
  void walkUp(int32_t d) {
    QSXResultStackBlock *stack = area->stack;
    for (;;) {
      QSXResultFrame *node = qsxsr40_frame(stack, d);
      QSXResultFrame *parent = qsxsr40_frame(stack, d - 1);
      if (t->shared || !parent || parent->letter == 0) return;  // (3); the root ends the walk
      if (parent->letter != 'P' && parent->letter != 'Q') return;  // (3) no operand parent joins
      if (stepsLeft() < 1) return;  // the parent gets a list of its own
      // The section parent takes its one operand, this node, into the list.
      dropCandidate(parent);
      uint8_t e[6];
      operand(parent->op, 1, e);
      const QSXListPosition childPending = posAt(e + 2);
      if (e[0] != 'I' || childPending.record != node->pending.record ||
          childPending.offset != node->pending.offset)
        return;
      const uint8_t *pp = pendingEntry(parent->pending, "42.13");
      if (pp[QSXPendEntry::kShared] == 'M') t->shared = 255;
      QSXExecHeader &h = newHeader(parent->letter, parent->state);
      addOperand(h, e);
      sections(h, parent->op);
      parent->done = 'Y';
      setTarget(parent->pending, "42.10");
      --d;
    }
  }
};

} // namespace

QSXExecutionSteps &qsx_execution_steps() { return gSteps; }
void qsx_execution_steps_reset() { gSteps = {evaluate, release}; }

QSXRestTable *qsxsr42_table(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  auto *a = sc ? static_cast<QSXDriverArea *>(sc->resultStack) : nullptr;
  return a ? static_cast<QSXRestTable *>(a->restrictionTable) : nullptr;
}

QSXExecList *qsxsr42_list(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  return sc ? static_cast<QSXExecList *>(sc->executionList) : nullptr;
}

int qsxsr42_build_list(Zebsyscb *cb) {
  QSXSearchControl *sc = searchControlOf(cb);
  auto *area = sc ? static_cast<QSXDriverArea *>(sc->resultStack) : nullptr;
  if (!area || !area->stack) abend(cb, nullptr, "42.01", {0, 0}, __LINE__);
  if (!area->restrictions) abend(cb, "SR520", "42.02", {0, 0}, __LINE__);
  if (!sc->operatorTable) abend(cb, nullptr, "42.03", {0, 0}, __LINE__);
  if (!sc->operatorList) abend(cb, "SR521", "42.04", {0, 0}, __LINE__);
  if (!sc->pendingList) abend(cb, "SR522", "42.05", {0, 0}, __LINE__);
  auto *t = static_cast<QSXRestTable *>(area->restrictionTable);
  if (!t) {
    t = newStruct<QSXRestTable>(cb, "QSXRESTT", "42.01");
    area->restrictionTable = t;
  }
  auto *exec = static_cast<QSXExecList *>(sc->executionList);
  if (!exec) {
    exec = newStruct<QSXExecList>(cb, "QSXEXECL", "42.01");
    sc->executionList = exec;
  }
  std::memcpy(t->eye, "*** RESTTABLE ***", 17);
  t->shared = 0;
  t->stepCount = 0;
  QSXExecList &list = *exec;
  list.headerCount = 0;
  list.stepCount = 0;
  list.wordSetCount = 0;
  Builder b{cb, area, t, list};

  const int32_t depth = area->stack->depth;
  QSXResultFrame *f = qsxsr40_frame(area->stack, depth);
  if (!f || depth < 2) abend(cb, nullptr, "42.01", {0, 0}, __LINE__);
  f->done = 'Y';
  b.copyCandidates(f);
  const uint8_t *r = b.operatorRecord(f->op, "42.06");
  const int16_t count = i16(r + QSXOprRecord::kCount);
  const uint8_t *pe = b.pendingEntry(f->pending, "42.07");
  if (pe[QSXPendEntry::kShared] == 'M') t->shared = true;
  b.setTarget(f->pending, "42.07");

  if (f->letter == 'P' || f->letter == 'Q') {
    QSXExecHeader &h = b.newHeader(f->letter, f->state);
    uint8_t e[6];
    b.operand(f->op, 1, e);
    if (b.contributes(e)) b.addOperand(h, e);
    b.sections(h, f->op);
    b.dropCandidate(f);
    b.walkUp(depth);
  } else {
    QSXExecHeader &h = b.newHeader(f->letter, f->state);
    const bool continued = f->nextOperand != 0;
    if (continued) b.addStep(h, 'X', {0, 0}, list.target, sizeof list.target);
    const int room = (QSXQueryListHeader::kRecord - f->op.offset - 10) / 6;
    const int n = std::max<int>(0, std::min<int>(count, room));
    int k = continued ? f->nextOperand : 1;
    if (b.wordSetFits(f, depth, n)) {
      b.addWordSet(h, f->op, n);
      k = n + 1;
    }
    for (; k <= n && b.stepsLeft() > 0; ++k) {
      uint8_t e[6];
      b.operand(f->op, k, e);
      if (b.contributes(e)) b.addOperand(h, e);
    }
    b.dropCandidate(f);
    if (k <= n) {
      // Invariant (2): the node continues in its next list.
      f->nextOperand = static_cast<int16_t>(k);
      f->done = 'N';
    } else if (!continued) {
      b.walkUp(depth);
    }
  }
  // Invariant (4). The target's counts are those the evaluation of this list finds.
  uint8_t *target = b.pendingEntry(list.targetPos, "42.15");
  target[QSXPendEntry::kEval] = 'I';
  area->pending.dirty = true;
  std::memcpy(list.target, target, sizeof list.target);
  store_u32le(list.target + QSXPendEntry::kHits, 0);
  store_u32le(list.target + QSXPendEntry::kHits2, 0);
  // The query's top node leaves the query's result list, which every reader (the result browse,
  // GETL, later queries) finds under the query's number.
  if (list.target[QSXPendEntry::kState] == 'R' && sc->quresult)
    std::memcpy(list.target + QSXPendEntry::kListNumber, sc->quresult + QSXQuResult::kQueryNumber, 2);
  area->target = list.targetPos;
  return 0;
}
