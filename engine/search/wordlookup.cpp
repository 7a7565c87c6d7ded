// Dictionary word lookup: the walk over the query's operator tree (module qsxsr12).
//
// Purpose: after the parse has built the operator list "QUROPRTR", the pending list "QURYPNDL"
// and the argument list "QUARGUML", walk the operator tree depth first, look every argument up
// (wordargument.cpp), count the hits of every node and prune the operands and nodes that can no
// longer contribute hits, so that one missing word spares the dictionary reads of its siblings.
//
// Design. One loop over a stack of frames, one per open node: entering an inner operand ('I')
// pushes its frame (enter), an argument operand is looked up and combined into its node
// (combine), and a node whose operands are all visited, or whose state became 'Z', is finished
// (finish) and combined into its parent. The root frame is the pseudo-operator at record 0,
// offset 30 of the operator list, with one operand at offset 40. Section nodes 'P' and 'Q' put a
// narrower (intersection) or wider (union) section list in force below them.
//
// Invariants:
// (1) Outside QUEF, a node whose state becomes 'Z' gets no further operand looked up.
// (2) QUEF never prunes: every operand is looked up and no entry is dropped for zero hits.
// (3) A return code above 4 (6: too many words) stops the walk at once; the lists written so far
//     stay, and the end-of-walk steps are skipped.
// (4) A list record in hand is written back only when the positioning moves to another record
//     number, and once more at the end of the walk.
//
// Layouts (the parse owns them; offsets within a record):
//   operator record: 0 letter, 1 argument, 2/4 int16 pending record and offset, 6 int16 plain
//     argument operands with hits, 8 int16 operands (section ids for 'P'/'Q'), 10 operand
//     entries of 6 bytes {kind, unit level, int16 record, int16 offset}; 'P'/'Q' section ids
//     from 16.
//   pending entry (20): 0 char, 1 state, 2 unit level, 4 and 8 int32 hit counts, 12/14 int16
//     operator record position, 16 int16 list number.
//   argument entry (36): wordlookup.h and the argument lookup.
// Errors: positioning abends SR710 (operators), SR711 (pending), SR712 (the one argument);
// write-backs SR714 (pending), SR715 (operators), SR716 (arguments), SR717 (the one argument's
// list under the query's number), SR713 reading that list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/resultlist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/querylists.h"
#include "engine/search/searchsteps.h"
#include "engine/search/wordlookup.h"
#include "services/error/reqparms.h"
#include "services/config/docmodel.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr12";

// A list record in hand: its buffer and whether it changed since it was read.
struct InHand {
  uint8_t *buffer;
  bool dirty;
  const char *positionReason;
  const char *writeReason;
};

uint8_t *locate(Zebsyscb *cb, InHand &h, int16_t record, int16_t offset, const char *point) {
  if (h.dirty && static_cast<int16_t>(load_u16le(h.buffer + 18)) != record) {
    if (qsxsd03_put_record(cb, h.buffer) > 4) g_abend_func(cb, h.writeReason, point, kModule, __LINE__);
    h.dirty = false;
  }
  int rc = 0, reason = 0;
  uint8_t *p = qsxpoint_locate(cb, h.buffer, {record, offset}, QSX_LIST_RECORD, &rc, &reason);
  if (!p) g_abend_func(cb, h.positionReason, point, kModule, __LINE__);
  return p;
}

void writeBack(Zebsyscb *cb, InHand &h, const char *point) {
  if (!h.dirty) return;
  if (qsxsd03_put_record(cb, h.buffer) > 4) g_abend_func(cb, h.writeReason, point, kModule, __LINE__);
  h.dirty = false;
}

struct Frame {
  char letter;
  int16_t opRecord, opOffset;      // the node's operator record
  int16_t pendRecord, pendOffset;  // its pending entry (root: none)
  int visit;                       // operands to visit
  int index;                       // the operand being visited
  uint8_t unit;
  int32_t hits;
  char state;
  bool single;                     // left with one operand after compaction
  uint8_t singleEntry[6];
  size_t sectionsSaved;            // the section list's size before the node
};

struct Walk {
  Zebsyscb *cb;
  QSXLookupArea **area;
  QSXLookupQuery *q;
  InHand ops, args, pend;
  std::vector<Frame> frames;
  std::vector<int16_t> sections;   // the list in force
  std::vector<std::vector<int16_t>> savedSections;
  int16_t maxOpRecord = 0;
  bool stopped = false;
};

int16_t i16(const uint8_t *p) { return static_cast<int16_t>(load_u16le(p)); }
void put16(uint8_t *p, int v) { store_u16le(p, static_cast<uint16_t>(v)); }

uint8_t *opRecord(Walk &w, const Frame &f, const char *point) {
  if (f.opRecord > w.maxOpRecord) w.maxOpRecord = f.opRecord;
  return locate(w.cb, w.ops, f.opRecord, f.opOffset, point);
}
uint8_t *pendEntry(Walk &w, const Frame &f, const char *point) {
  return locate(w.cb, w.pend, f.pendRecord, f.pendOffset, point);
}
bool hasPending(const Frame &f) { return f.letter != 0; }

void setState(Walk &w, Frame &f, char state) {
  f.state = state;
  if (hasPending(f)) {
    pendEntry(w, f, "12.02")[1] = static_cast<uint8_t>(state);
    w.pend.dirty = true;
  }
}

void setOperand(Walk &w, Frame &f, int i, char kind, int record, int offset) {
  uint8_t *e = opRecord(w, f, "11.02") + 10 + 6 * i;
  if (kind) e[0] = static_cast<uint8_t>(kind);
  put16(e + 2, record);
  put16(e + 4, offset);
  w.ops.dirty = true;
}

// Enters a node: its frame from the pending entry at (record, offset).
void enter(Walk &w, int16_t record, int16_t offset) {
  Frame f{};
  f.pendRecord = record;
  f.pendOffset = offset;
  uint8_t *pe = locate(w.cb, w.pend, record, offset, "12.02");
  if (w.q->listCounter < 0x7FFF) put16(pe + 16, ++w.q->listCounter);
  w.pend.dirty = true;
  f.opRecord = i16(pe + 12);
  f.opOffset = i16(pe + 14);
  f.unit = pe[2] ? pe[2] : 10;
  f.state = static_cast<char>(pe[1]);
  if (f.state == 'Z') f.state = 'I';
  uint8_t *op = opRecord(w, f, "11.02");
  f.letter = static_cast<char>(op[0]);
  if (f.letter == 0) f.letter = '+';  // a node always has an operator letter
  if (f.letter == '|' && !w.frames.empty()) f.unit = w.frames.back().unit;
  put16(op + 6, 0);
  w.ops.dirty = true;
  int16_t count = i16(op + 8);
  f.sectionsSaved = w.sections.size();
  if (f.letter == 'P' || f.letter == 'Q') {
    f.visit = 1;
    w.savedSections.push_back(w.sections);
    if (count > 0 && 16 + 2 * count <= QSX_LIST_RECORD - f.opOffset) {
      std::vector<int16_t> own(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) own[static_cast<size_t>(i)] = i16(op + 16 + 2 * i);
      std::sort(own.begin(), own.end());
      std::vector<int16_t> out;
      if (f.letter == 'P')
        std::set_intersection(w.sections.begin(), w.sections.end(), own.begin(), own.end(), std::back_inserter(out));
      else
        std::set_union(w.sections.begin(), w.sections.end(), own.begin(), own.end(), std::back_inserter(out));
      out.erase(std::unique(out.begin(), out.end()), out.end());
      w.sections = out;
    }
  } else {
    f.visit = count < 0 ? 0 : std::min<int>(count, (QSX_LIST_RECORD - f.opOffset - 10) / 6);
  }
  g_trace_write(w.cb, "X0430", &f, 18, kModule, __LINE__, 128);
  w.frames.push_back(f);
}

// Combines an operand's hit count into its node (the pruning rules). `e` is the operand entry as
// the combination sees it.
void combine(Walk &w, Frame &f, int i, int32_t h, const uint8_t e[6]) {
  const bool quef = w.q->quef;
  const char kind = static_cast<char>(e[0]);
  if (h == 0 && !quef) {
    switch (f.letter) {
    case '+': case 'K': case 'S': case 'U': case 'N': case 'A':
      f.hits = 0;
      setState(w, f, 'Z');
      setOperand(w, f, i, 'I', -1, -1);
      break;
    case 'P': case 'Q':
      f.hits = 0;
      setState(w, f, 'Z');
      break;
    case '|': case 'X':
      setOperand(w, f, i, 0, 0, 0);
      break;
    case '^': case 'L': case 'T': case 'V':
      if (i == 0) {
        f.hits = 0;
        setState(w, f, 'Z');
      } else {
        setOperand(w, f, i, 0, 0, 0);
      }
      break;
    default:
      break;
    }
    return;
  }
  char after = kind;
  const bool allDocs = w.frames.size() >= 3 && kind == 'A' &&
                       (w.q->allDocsRecord != 0 || w.q->allDocsOffset != 0) &&
                       i16(e + 2) == w.q->allDocsRecord && i16(e + 4) == w.q->allDocsOffset;
  if (allDocs) {
    switch (f.letter) {
    case '+': case 'A': case 'K': case 'N': case 'S': case 'U':
      f.hits = h;
      if (i != 0) {
        setOperand(w, f, i, 'I', 0, 0);
        after = 'I';
      }
      break;
    case '|': {
      uint8_t *op = opRecord(w, f, "11.02");
      std::memcpy(op + 10, e, 6);
      put16(op + 8, 1);
      w.ops.dirty = true;
      f.visit = i + 1;
      f.hits = h;
      break;
    }
    case '^': case 'L': case 'T': case 'V': {
      if (i != 0) {
        setState(w, f, 'Z');
        f.hits = 0;
        setOperand(w, f, i, 'I', -1, -1);
        after = 'I';
      }
      f.letter = '^';
      uint8_t *op = opRecord(w, f, "11.02");
      op[0] = '^';
      w.ops.dirty = true;
      f.unit = 10;
      if (hasPending(f)) {
        pendEntry(w, f, "12.02")[2] = 10;
        w.pend.dirty = true;
      }
      f.hits += h;
      break;
    }
    default:
      f.hits += h;
      break;
    }
  } else {
    f.hits += h;
  }
  if (h > 0 && after != 'L' && after != 'I' && f.letter != 0) {
    uint8_t *op = opRecord(w, f, "11.02");
    put16(op + 6, i16(op + 6) + 1);
    w.ops.dirty = true;
  }
}

// Looks the argument operand i of the top frame up and combines it.
void argument(Walk &w, int i, const uint8_t e[6]) {
  Frame &f = w.frames.back();
  uint8_t *entry = locate(w.cb, w.args, i16(e + 2), i16(e + 4), "12.01");
  char operandKind = 0;
  int status = 0;
  const bool root = w.frames.size() == 1;
  int32_t h = qsxsr12a_lookup_argument(w.cb, w.area, w.q, entry, f.unit, root, &operandKind, &status,
                                       w.sections.data(), static_cast<int32_t>(w.sections.size()));
  w.args.dirty = true;
  if (w.cb->requestBlock && w.cb->requestBlock->rc() > 4) {
    w.stopped = true;
    return;
  }
  uint8_t seen[6];
  std::memcpy(seen, e, 6);
  if (operandKind == 'L') {
    opRecord(w, f, "11.02")[10 + 6 * i] = 'L';
    w.ops.dirty = true;
    seen[0] = 'L';
  }
  if (h < 0) h = 0;
  combine(w, f, i, h, seen);
}

// Finishes the top frame and combines it into its parent.
void finish(Walk &w) {
  Frame f = w.frames.back();
  const bool quef = w.q->quef;
  if (hasPending(f)) {
    uint8_t *pe = pendEntry(w, f, "12.02");
    store_u32le(pe + 4, static_cast<uint32_t>(f.hits));
    store_u32le(pe + 8, static_cast<uint32_t>(f.hits));
    w.pend.dirty = true;
  }
  bool single = false;
  uint8_t singleEntry[6] = {};
  if (f.letter != 'P' && f.letter != 'Q' && f.letter != 0) {
    uint8_t *op = opRecord(w, f, "11.02");
    int16_t n = i16(op + 8);
    int16_t limit = static_cast<int16_t>((QSX_LIST_RECORD - f.opOffset - 10) / 6);
    if (n > limit) n = limit;
    if (f.hits > 0 || quef) {
      int kept = 0;
      for (int k = 0; k < n; ++k) {
        uint8_t *e = op + 10 + 6 * k;
        if (i16(e + 2) > 0 || i16(e + 4) > 0) {
          if (kept != k) std::memmove(op + 10 + 6 * kept, e, 6);
          ++kept;
        }
      }
      put16(op + 8, kept);
      n = static_cast<int16_t>(kept);
      if (kept == 1) {
        single = true;
        std::memcpy(singleEntry, op + 10, 6);
      }
    }
    for (int k = 0; k < n; ++k) {
      uint8_t *e = op + 10 + 6 * k;
      if (i16(e + 2) == -1 && i16(e + 4) == -1) {
        put16(e + 2, 0);
        put16(e + 4, 0);
      }
    }
    w.ops.dirty = true;
  }
  if (f.letter == 'P' || f.letter == 'Q') {
    w.sections = w.savedSections.back();
    w.savedSections.pop_back();
  }
  w.frames.pop_back();
  if (w.frames.empty()) return;
  Frame &p = w.frames.back();
  const int i = p.index;
  uint8_t *op = opRecord(w, p, "11.02");
  uint8_t seen[6];
  std::memcpy(seen, op + 10 + 6 * i, 6);
  if (f.hits == 0 && !quef) {
    put16(op + 10 + 6 * i + 2, 0);
    put16(op + 10 + 6 * i + 4, 0);
    w.ops.dirty = true;
  } else if (single && w.frames.size() >= 3) {
    std::memcpy(op + 10 + 6 * i, singleEntry, 6);
    std::memcpy(seen, singleEntry, 6);
    w.ops.dirty = true;
  }
  combine(w, p, i, f.hits, seen);
}

std::vector<int16_t> allSections(Zebsyscb *cb) {
  std::vector<int16_t> out;
  if (cb->docModel) {
    unsigned short n = cb->docModel->getNumSections();
    std::vector<unsigned short> ids(n ? n : 1);
    unsigned short got = cb->docModel->fillValidSectionIDs(ids.data(), static_cast<unsigned short>(ids.size()));
    for (unsigned short k = 0; k < got; ++k) out.push_back(static_cast<int16_t>(ids[k]));
    std::sort(out.begin(), out.end());
  }
  if (out.empty()) out.push_back(1);
  return out;
}

// The one-argument query: its occurrence list becomes the query's "QURYOCCL" list.
void oneArgument(Walk &w, const uint8_t rootOperand[6]) {
  uint8_t *entry = locate(w.cb, w.args, i16(rootOperand + 2), i16(rootOperand + 4), "12.01");
  const int16_t ql = w.q->queryList;
  if (entry[0] == 'A') {
    uint8_t rec[QSX_LIST_RECORD] = {};
    qsx_list_header(rec, ql, "QURYOCCL", 0, QSX_OCCL_HEADER0);
    rec[32] = 'A';
    rec[33] = 10;
    if (qsxsd03_put_record(w.cb, rec) > 4) g_abend_func(w.cb, "SR717", "12.01", kModule, __LINE__);
    return;
  }
  const int16_t list = i16(entry + 18);
  if (list <= 0) return;
  std::vector<uint8_t> rec(QSX_LIST_RECORD);
  int16_t highest = 0;
  for (int16_t seq = 0; seq <= highest; ++seq) {
    uint8_t key[12];
    qsx_list_key(key, list, "SQRYOCCL", seq);
    uint8_t *buf = rec.data();
    int rc = qsxsd02_get_record(w.cb, key, &buf, QSX_LIST_RECORD, 24);
    if (rc > 4 || (rc == 4 && qsxsd_reason(w.cb) != 0))
      g_abend_func(w.cb, "SR713", seq == 0 ? "12.01" : "12.02", kModule, __LINE__);
    if (seq == 0) highest = i16(rec.data() + 28);
    put16(rec.data() + 8, ql);
    std::memcpy(rec.data() + 10, "QURYOCCL", 8);
    if (qsxsd03_put_record(w.cb, rec.data()) > 4) g_abend_func(w.cb, "SR717", nullptr, kModule, __LINE__);
  }
  put16(entry + 18, ql);
  w.args.dirty = true;
}

} // namespace

void qsxsr12_walk(Zebsyscb *cb, QSXLookupArea **area, QSXLookupQuery *q,
                          uint8_t *operators, uint8_t *arguments, uint8_t *pending) {
  Walk w;
  w.frames.reserve(8); // a query's nesting rarely goes deeper: one allocation
  w.cb = cb;
  w.area = area;
  w.q = q;
  w.ops = {operators, false, "SR710", "SR715"};
  w.args = {arguments, false, "SR721", "SR716"};
  w.pend = {pending, false, "SR711", "SR714"};
  w.sections = allSections(cb);
  // The root frame: the pseudo-operator at record 0, offset 30, with one operand.
  Frame root{};
  root.letter = 0;
  root.opRecord = 0;
  root.opOffset = 30;
  root.visit = 1;
  root.unit = 10;
  root.state = 'I';
  (void)locate(cb, w.ops, 0, 30, "12.01");
  w.frames.push_back(root);
  while (!w.frames.empty() && !w.stopped) {
    Frame &f = w.frames.back();
    if (f.index < f.visit && (f.state != 'Z' || q->quef)) {
      uint8_t e[6];
      std::memcpy(e, opRecord(w, f, "11.02") + 10 + 6 * f.index, 6);
      const char kind = static_cast<char>(e[0]);
      if (kind == 'I' || kind == 'J') {
        if (i16(e + 2) < 0 || (i16(e + 2) == 0 && i16(e + 4) == 0)) {
          ++f.index;
          continue;
        }
        enter(w, i16(e + 2), i16(e + 4));
        continue;
      }
      if (kind == 'A' || kind == 'L') {
        argument(w, f.index, e);
        if (w.stopped) break;
        ++w.frames.back().index;
        continue;
      }
      ++f.index;  // an entry dropped already
      continue;
    }
    if (w.frames.size() == 1) {
      // The root is finished: the query header takes its count and operand.
      Frame &r = w.frames.back();
      uint8_t *op = opRecord(w, r, "12.01");
      std::memcpy(q->rootOperand, op + 10, 6);
      q->rootHits = r.hits;
      w.frames.pop_back();
      break;
    }
    finish(w);
    if (!w.frames.empty()) ++w.frames.back().index;
  }
  const bool ok = !w.stopped && !(cb->requestBlock && cb->requestBlock->rc() > 4);
  if (ok) {
    const uint8_t *ro = q->rootOperand;
    if (ro[0] == 'I' && (i16(ro + 2) > 0 || i16(ro + 4) > 0)) {
      uint8_t *pe = locate(cb, w.pend, i16(ro + 2), i16(ro + 4), "12.03");
      pe[0] = 'R';
      w.pend.dirty = true;
    }
    if (ro[0] == 'A' || ro[0] == 'L') oneArgument(w, ro);
    // The operator list's first record carries the highest record number seen.
    (void)locate(cb, w.ops, 0, 30, "12.03");
    if (w.maxOpRecord > i16(operators + 28)) {
      put16(operators + 28, w.maxOpRecord);
      w.ops.dirty = true;
    }
    writeBack(cb, w.ops, "12.03");
    writeBack(cb, w.pend, "12.01");
    writeBack(cb, w.args, "12.02");
  } else {
    writeBack(cb, w.ops, "12.03");
    writeBack(cb, w.pend, "12.01");
    writeBack(cb, w.args, "12.02");
  }
  qsxsr12a_finish(cb, area ? *area : nullptr, q);
}

// The word lookup of the current query as the parse calls it: the inputs come from the search
// control block, the parse result and the data area; the counters, the query header and the
// word-list state go back to them.
void qsxsr12_lookup_words(Zebsyscb *cb, QSXParseResult *result) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  QSXSearchControl *sc = s ? s->searchControl : nullptr;
  if (!sc || !sc->operatorList || !sc->argumentList || !sc->pendingList || !sc->quresult)
    g_abend_func(cb, "SR710", "12.01", kModule, __LINE__);
  QSXLookupQuery q;
  const ReqParms *dp = cb->dataArea;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(sc->scanBase);
  if (dp && base) {
    const uint8_t *begin = reinterpret_cast<const uint8_t *>(dp->text);
    const int32_t length = std::min<int32_t>(dp->length, ReqParms::textSize);
    if (base >= begin && base <= begin + length) {
      q.text = base;
      q.textLength = static_cast<int32_t>(begin + length - base);
    }
  }
  std::memcpy(q.queryId, sc->queryId, 8);
  q.queryList = static_cast<int16_t>(load_u16le(sc->quresult + QSXQuResult::kQueryNumber));
  q.quef = cb->requestBlock && cb->requestBlock->isCode("QUEF");
  q.expandListWords = sc->resultOption == 'Y';
  q.listCounter = std::max(sc->highestList, q.queryList);
  q.wordSequence = sc->wordSequence;
  if (result && result->hasAllDocuments) {
    q.allDocsRecord = result->allDocuments.record;
    q.allDocsOffset = result->allDocuments.offset;
  }
  if (sc->wordListRecordSize < QSX_WORDL_MIN_RECORD) sc->wordListRecordSize = QSX_WORDL_MIN_RECORD;
  qsxsr12_walk(cb, &cb->lookupArea, &q, sc->operatorList, sc->argumentList, sc->pendingList);
  sc->highestList = q.listCounter;
  sc->wordSequence = q.wordSequence;
  if (q.wordListWritten) sc->wordListState = 'W';
  if (cb->requestBlock && cb->requestBlock->rc() > 4) return;
  uint8_t *qr = sc->quresult;
  store_u32le(qr + QSXQuResult::kFound, static_cast<uint32_t>(q.rootHits));
  store_u32le(qr + QSXQuResult::kSecond, static_cast<uint32_t>(q.rootHits));
  qr[QSXQuResult::kRootLevel] = q.rootOperand[1];
  if (q.rootOperand[0] == 'A' || q.rootOperand[0] == 'L') {
    std::memcpy(qr + QSXQuResult::kRootRecord, q.rootOperand + 2, 2);
    std::memcpy(qr + QSXQuResult::kRootOffset, q.rootOperand + 4, 2);
  }
}
