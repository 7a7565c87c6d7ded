// qsxsr00: search control, the kernel's entry for the search requests of a session.
//
// Purpose: QUER, QUEF, GETW, GETX and GETY come here from the session request table, SOFF from
// the session's sign-off. QUER and QUEF run the query set-up: the query text of the data area is
// parsed into the query's lists (qsxsr10), its words looked up, the query evaluated in passes over
// slices of 2048 document numbers and its result stored; GETW, GETX and GETY go to the word
// retrieval.
//
// States: the search control block ("*SEARCH CONTROL*", session block offset 116) lives from the
// first search request of a session to SOFF. Per query the phase (offset 46) goes
//   0 --query_setup (parsed, return code <= 4)--> 'Q' --evaluate_slices (each pass)--> 'Q'
//     --store_result--> 'M'; a failure leaves 0.
// The query number is the session's last completed query number + 1 until the result is stored
// (store_result raises the session's number); a failed query leaves that number free.
//
// Invariants:
//   (1) The query text is read only through the token cursor, bounded by the data area's length
//       (cut to the text area's size).
//   (2) When the time limit stops the passes, QURESULT keeps the counts of the passes done (the
//       documents in the result list), the time flag is set and warning SR001 (severity 4) makes
//       the return code 4.
//   (3) The elapsed time is measured with the clock that g_lim_start stores (g_lim_now).
//   (4) A failed query deletes only its own argument list; the lists of completed queries stay.
//   (5) Every way out of a query ends its lists: success (store_result, then release_lists),
//       an error (return code above 4) and an abend (AbendExit) alike, so the list numbers of
//       the next query start again at the session's last completed query + 1.
//
// Layouts owned here (little-endian): QURESULT and the 32-byte result record at request block
// offset 48 (engine/search/querylists.h).
#include "engine/search/searchcontrol.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "common/base/coding.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/driver.h"
#include "engine/search/operandlists.h"
#include "engine/search/searchsteps.h"
#include "engine/search/tokparm.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr00";

void message(Zebsyscb *cb, const char *id, int16_t severity,
             std::initializer_list<QSXMsgInsert> inserts = {}) {
  (void)qsx_issue_message(kModule, cb, nullptr, id, severity, 'S', inserts);
}

bool isCode(const Wubsreqb *rb, const char *code) { return rb->isCode(code); }

// The dataset id of the session directory that holds a list, or null.
const char *datasetOf(Zebsyscb *cb, const char *name8) {
  uint8_t key[12];
  qsx_list_key(key, 0, name8, 0);
  int i = qsxsd_dataset_of_key(cb, key);
  QSXSESCB *s = cb->sessionCb;
  if (i < 0 || !s || !s->sdDirectory) return nullptr;
  return s->sdDirectory->entries[i].id;
}

int datasetControl(Zebsyscb *cb, int function, const char *listName) {
  const char *id = datasetOf(cb, listName);
  if (!id) return 0;
  char name[9] = {};
  std::memcpy(name, id, 8);
  return qsx_dataset_control(cb, function, name);
}

void freeBuffer(Zebsyscb *cb, uint8_t **buffer) {
  if (*buffer) (void)rel_stor(cb, *buffer);
  *buffer = nullptr;
}

uint8_t *newBuffer(Zebsyscb *cb, uint32_t size, const char *abend2) {
  void *p = nullptr;
  if (g_eye_get_stor(cb, &p, "QSXSRBUF", 1, size) != 0 || !p)
    g_abend_func(cb, "SR600", abend2, kModule, __LINE__);
  return static_cast<uint8_t *>(p);
}

// The hooks that let SOFF reach the search control and the browse.
void searchRelease(Zebsyscb *cb) { (void)qsxsr00_search_control(cb); }
void browseRelease(Zebsyscb *cb) { (void)qsx_search_steps().releaseBrowse(cb, "SOFF", ' '); }

int32_t count(const uint8_t *qr, uint32_t offset) {
  return static_cast<int32_t>(load_u32le(qr + offset));
}

// The zeroed data area that the evaluation sees, one per thread (sessions run on one thread
// each), made once: nothing writes into it, and it is zeroed again should anything have set its
// length.
struct EmptyDataArea {
  ReqParms *block = nullptr;
  ~EmptyDataArea() { ReqParms::Delete(block); }
};
ReqParms *emptyDataArea() {
  static thread_local EmptyDataArea area;
  if (!area.block) area.block = ReqParms::Create();
  else if (area.block->length != 0) std::memset(area.block, 0, sizeof(ReqParms));
  return area.block;
}

// An empty data area for the evaluation; restored by its owner.
struct DataAreaSwap {
  Zebsyscb *cb;
  ReqParms *saved;
  DataAreaSwap(Zebsyscb *c) : cb(c), saved(c->dataArea) {
    ReqParms *empty = emptyDataArea();
    if (!empty) g_abend_func(cb, "SR600", "SR609", kModule, __LINE__);
    cb->dataArea = empty;
  }
  ~DataAreaSwap() { cb->dataArea = saved; }
  DataAreaSwap(const DataAreaSwap &) = delete;
  DataAreaSwap &operator=(const DataAreaSwap &) = delete;
};

// The end of a failed query (invariant (4)): its argument list goes, the word list's state
// is what it was before the query and the lists are ended.
void endFailedQuery(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *s, int16_t queryNumber,
                    char wordListState) {
  uint8_t key[12];
  qsx_list_key(key, queryNumber, "QUARGUML", 0);
  (void)qsxsd04_release_records(cb, key, 10);
  sc->wordListState = wordListState;
  qsxsr00_release_lists(cb, sc, s, 3);
}

// Ends a query that an abend leaves (invariant (5)): on the way out of the set-up by an
// exception, the query is ended as a failed one, so that the next query starts from the same
// list numbers and buffers. A failure while ending it is traced and dropped: the abend that is
// under way is the one the caller sees.
struct AbendExit {
  Zebsyscb *cb;
  QSXSearchControl *sc;
  QSXSESCB *s;
  int16_t queryNumber;
  char wordListState;
  int pending = std::uncaught_exceptions();
  ~AbendExit() {
    if (std::uncaught_exceptions() <= pending) return;
    sc->phase = 0;
    try {
      if (s->lastQuery >= queryNumber) qsxsr00_release_lists(cb, sc, s, 3);  // stored already
      else endFailedQuery(cb, sc, s, queryNumber, wordListState);
    } catch (...) {
      g_trace_write(cb, "SR600", "ABENDEND", 8, kModule, __LINE__, 137);
    }
  }
};

} // namespace

uint32_t qsxsr00_slice_count(uint32_t highest) { return highest / 2048 + 1; }

uint32_t qsxsr00_pass_width(uint32_t n, bool limited, int16_t highestList, bool quef) {
  if (quef || !limited) return n;
  if (highestList < 10) return 25;
  if (highestList < 100) return std::min<uint32_t>(n / 2 + 1, 10);
  if (highestList < 1000) return std::min<uint32_t>(n / 4 + 1, 5);
  return 1;
}

int qsxsr00_search_control(Zebsyscb *cb) {
  // The sign-off releases are installed once, whichever threads start their searches at once.
  static std::once_flag hooked;
  std::call_once(hooked, [] { qsx_set_session_hooks(searchRelease, browseRelease); });
  Wubsreqb *rb = cb->requestBlock;
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  if (!rb || !s) return 0;
  bool soff = isCode(rb, "SOFF");
  if (soff && !s->searchControl) return 0; // a second SOFF finds nothing to release
  // (1) A request with text needs its data area.
  bool pending = std::memcmp(s->contCode, "    ", 4) != 0 &&
                 std::memcmp(s->contCode, "\0\0\0\0", 4) != 0;
  bool dataOk = true;
  if (!pending && !soff && !isCode(rb, "GETW") && !isCode(rb, "GETX")) {
    if (!cb->dataArea || cb->dataArea->length == 0) {
      message(cb, "SR011", 8, {qsxMsgC(rb->code(), 4)});
      dataOk = false;
    }
  }
  if (dataOk) {
    // (2) The block.
    QSXSearchControl *sc = s->searchControl;
    if (!sc) {
      sc = qsx_search_control(cb);
      if (!sc) g_abend_func(cb, "SR600", "SR611", kModule, __LINE__);
    }
    // (3) The parse stacks exist only while a parse runs: nothing is left to release here.
    // (4) Dispatch.
    if (isCode(rb, "QUER") || isCode(rb, "QUEF")) {
      qsxsr00_query_setup(cb, sc, s);
    } else if (isCode(rb, "GETW") || isCode(rb, "GETX") || isCode(rb, "GETY")) {
      (void)qsx_search_steps().getWords(cb);
    } else if (soff) {
      // The operand evaluation's common block, kept between the session's queries.
      if (auto *area = static_cast<QSXDriverArea *>(sc->resultStack); area && area->operandCommon)
        qsxsr43_release_operand_lists(cb, &area->operandCommon);
      qsxsr10_release_attribute_part(cb);
      qsxsr00_release_lists(cb, sc, s, 3);
      freeBuffer(cb, &sc->quresult);
      sc->rowMap = nullptr;
      sc->operatorTable = nullptr;
    } else {
      g_abend_func(cb, "SR600", "SR612", kModule, __LINE__);
    }
  }
  // (5) Release at SOFF, else the code and return code of the request.
  if (QSXSearchControl *sc = s->searchControl) {
    if (soff) {
      (void)rel_stor(cb, sc);
      s->searchControl = nullptr;
    } else {
      std::memcpy(sc->lastCode, rb->code(), 4);
      sc->lastRc = rb->rc();
    }
  }
  return 0;
}

void qsxsr00_query_setup(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *s) {
  Wubsreqb *rb = cb->requestBlock;
  ReqParms *dp = cb->dataArea;
  bool quef = isCode(rb, "QUEF");
  if (!dp) { // a continued request without its data area
    message(cb, "SR011", 8, {qsxMsgC(rb->code(), 4)});
    return;
  }
  int32_t length = std::min<int32_t>(dp->length, ReqParms::textSize); // invariant (1)
  // (1) Trace.
  g_trace_write(cb, "SR010", dp->text, static_cast<unsigned long>(std::min<int32_t>(length, 24)),
                kModule, __LINE__, 0);
  // (2) The cursor on the text, the first token.
  sc->evaluationWanted = 0;
  sc->resultOption = 0;
  cb->rankingData = nullptr;
  sc->scanBase = dp->text;
  Tokparm tok(cb, sc);
  tok.start(dp->text, dp->text + length);
  sc->scanKind = static_cast<char>(0xFF);
  tok.next();
  // (3) No query identification.
  if (tok.atEnd()) {
    std::memset(sc->queryId, ' ', 8);
    message(cb, "SR012", 8, {qsxMsgC(rb->code(), 4)});
    message(cb, "SR024", 8);
    return;
  }
  // (4) The query identification.
  std::memset(sc->queryId, ' ', 8);
  std::memcpy(sc->queryId, tok.pointer(), static_cast<size_t>(std::min<int32_t>(tok.length(), 8)));
  // (5) An index without documents.
  if (!cb->dbar || cb->dbar->cv17 == 0) {
    message(cb, "SR014", 8, {qsxMsgC(sc->queryId, 8)});
    return;
  }
  // (6) QURESULT.
  if (sc->quresult && load_u16le(sc->quresult) != QSXQuResult::kSize) freeBuffer(cb, &sc->quresult);
  if (!sc->quresult) sc->quresult = newBuffer(cb, QSXQuResult::kSize, "SR609");
  int16_t queryNumber = static_cast<int16_t>(s->lastQuery + 1);
  uint8_t *qr = sc->quresult;
  std::memset(qr, 0, QSXQuResult::kSize);
  qsx_list_header(qr, queryNumber, "QURESULT", 0, QSXQuResult::kSize);
  std::memcpy(qr + QSXQuResult::kQueryId, sc->queryId, 8);
  store_u32le(qr + QSXQuResult::kDocuments, static_cast<uint32_t>(cb->dbar->cv17));
  AbendExit abendExit{cb, sc, s, queryNumber, sc->wordListState};
  // (7) The defaults of the two options.
  if (sc->evaluationWanted == 0) sc->evaluationWanted = 'Y';
  if (sc->resultOption == 0) sc->resultOption = 'N';
  // (8) "(XR)" behind the query identification.
  tok.next();
  if (tok.byteAt(tok.tokenStart()) == '(' && tok.byteAt(tok.tokenStart() + 1) == 'X' &&
      tok.byteAt(tok.tokenStart() + 2) == 'R' && !tok.atEnd() && tok.kind() != 'Q') {
    sc->resultOption = 'Y';
    tok.skip(4);
    tok.next();
  }
  // (9) No expression.
  if (tok.atEnd()) {
    message(cb, "SR017", 8);
    return;
  }
  // (10) The expression starts at this token (for a quoted token, at its quote).
  const char *expression = tok.pointer() - (tok.kind() == 'Q' ? 2 : 0);
  sc->scanBase = expression;
  // (11) The list buffers with their headers.
  if (!sc->argumentList) sc->argumentList = newBuffer(cb, QSXQueryListHeader::kRecord, "SR607");
  if (!sc->operatorList) sc->operatorList = newBuffer(cb, QSXQueryListHeader::kRecord, "SR606");
  if (!sc->pendingList) sc->pendingList = newBuffer(cb, QSXQueryListHeader::kRecord, "SR605");
  qsx_query_list_header(sc->argumentList, QSXArgEntry::kHeader, queryNumber, "QUARGUML", 0);
  qsx_query_list_header(sc->operatorList, QSXOprRecord::kHeader, -1, "QUROPRTR", 0);
  qsx_query_list_header(sc->pendingList, QSXPendEntry::kHeader, -1, "QURYPNDL", 0);
  // (12) The word list closed, the pending lists' dataset opened.
  char stateAtStart = datasetControl(cb, 7, "QURWORDL") == 2 ? 'X' : 0;
  sc->wordListState = stateAtStart;
  abendExit.wordListState = stateAtStart;
  (void)datasetControl(cb, 1, "QURYPNDL");
  // (13) Parse (with the word lookup).
  qsxsr10_release_attribute_part(cb);
  qsxsr10_parse_query(cb, &tok);
  // (14) The phase.
  sc->parseWork = 0;
  sc->field154 = 0;
  int16_t rc = rb->rc();
  sc->phase = rc <= 4 ? 'Q' : 0;
  if (sc->wordListState == 'W' && stateAtStart == 'X') sc->wordListState = 'Y';
  // (15) Too many words: the result as it stands.
  if (rc == 6) {
    sc->phase = 'M';
    qsxsr00_store_result(cb, sc, s);
  }
  // (16) Evaluation, unless the query cannot match.
  if (rc <= 4 && sc->evaluationWanted == 'Y') {
    if (count(sc->quresult, QSXQuResult::kSecond) == 0 && !quef) {
      sc->phase = 'M';
      qsxsr00_store_result(cb, sc, s);
      qsxsr00_release_lists(cb, sc, s, 2);
    } else {
      DataAreaSwap swap(cb);
      qsxsr00_merge_results(cb, sc, s, stateAtStart, swap.saved);
    }
  }
  // (17) A failed query: its argument list goes (invariant 4), the lists are ended.
  if (rb->rc() > 4) endFailedQuery(cb, sc, s, queryNumber, stateAtStart);
}

void qsxsr00_merge_results(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *s, char wordListState,
                           ReqParms *savedDataArea) {
  Wubsreqb *rb = cb->requestBlock;
  bool quer = isCode(rb, "QUER");
  // (1) Trace.
  uint8_t data[24];
  const ReqParms *dp = cb->dataArea;
  bool hasText = dp && dp->length > 0;
  if (hasText) {
    std::memset(data, ' ', 24);
    std::memcpy(data, dp->text, std::min<size_t>(dp->length, 24));
  } else {
    std::memcpy(data, sc->quresult + 30, 24);
  }
  g_trace_write(cb, "SR020", data, 24, kModule, __LINE__, 0);
  // (2) Evaluate.
  int32_t second = count(sc->quresult, QSXQuResult::kSecond);
  if (!(!hasText && sc->phase == 'Q' && (second < 0 || (second == 0 && quer))))
    qsxsr00_evaluate_slices(cb, sc);
  // (3), (4) The end.
  sc->phase = 0;
  if (rb->rc() <= 4) {
    if (savedDataArea) cb->dataArea = savedDataArea;
    qsxsr00_store_result(cb, sc, s);
    sc->phase = 'M';
    qsxsr00_release_lists(cb, sc, s, 1);
  } else {
    sc->wordListState = wordListState;
    qsxsr00_release_lists(cb, sc, s, 3);
  }
}

void qsxsr00_evaluate_slices(Zebsyscb *cb, QSXSearchControl *sc) {
  QSXDBAR *dbar = cb->dbar;
  if (!dbar) g_abend_func(cb, "SR600", "SR618", kModule, __LINE__);
  Wubsreqb *rb = cb->requestBlock;
  bool quef = isCode(rb, "QUEF");
  QSXSearchSteps &steps = qsx_search_steps();
  // (2) The slices.
  uint32_t n = qsxsr00_slice_count(static_cast<uint32_t>(dbar->updateHighest));
  cb->limFlag1 = 0;
  cb->limFlag2 = 0;
  // (3) The pass width.
  bool limited = cb->limTime != 0.0 || cb->limSelection != 0 || cb->sliceFlag != 0;
  uint32_t w = qsxsr00_pass_width(n, limited, sc->highestList, quef);
  if (w == 0) w = 1;
  // (4) The previous result list is opened for replacement.
  if (!quef) (void)steps.releaseBrowse(cb, "CREL", 'O');
  // (5) The passes.
  uint8_t acc[QSXQuResult::kSize];
  bool accumulated = false;
  for (uint32_t first = 0; first < n; first += w) {
    if (first > 0) {
      bool timeUp = cb->limTime > 0.0 &&
                    static_cast<double>(g_lim_now() - cb->limStartTime) >= cb->limTime; // (3)
      if (timeUp) cb->limFlag1 = 1;
      if (cb->limSelection > 0 && count(acc, QSXQuResult::kFound) >= cb->limSelection)
        cb->limFlag2 = 1;
      if (cb->limFlag1 || cb->limFlag2) {
        g_trace_write(cb, "SR001", acc + 44, 12, kModule, __LINE__, 0);
        if (timeUp) message(cb, "SR001", 4); // invariant (2)
        break;
      }
    }
    cb->sliceFirst = static_cast<int32_t>(first);
    cb->sliceEnd = static_cast<int32_t>(std::min<uint64_t>(uint64_t(first) + w, n));
    if (quef) {
      steps.buildCollection(cb);
    } else {
      steps.execute(cb);
      (void)steps.accessQueryResult(cb);
    }
    if (rb->rc() > 4) break;
    if (!accumulated) {
      std::memcpy(acc, sc->quresult, QSXQuResult::kSize);
      accumulated = true;
    } else {
      for (uint32_t off : {uint32_t(QSXQuResult::kFound), uint32_t(QSXQuResult::kSecond)})
        store_u32le(acc + off, load_u32le(acc + off) + load_u32le(sc->quresult + off));
    }
    if (!quef && !cb->attributeCondition) (void)steps.releaseBrowse(cb, "CREL", 'P');
    qsxsr00_reset_pending(cb, sc->pendingList);
    sc->phase = 'Q';
  }
  // (6) The maximum passed in the last pass.
  if (accumulated && cb->limSelection > 0 && !cb->limFlag2 &&
      count(acc, QSXQuResult::kFound) > cb->limSelection) {
    cb->limFlag2 = 1;
    g_trace_write(cb, "SR001", acc + 44, 12, kModule, __LINE__, 0);
  }
  // (7) The result list is closed (with an attribute condition too: its passes appended to the
  // list opened before the first pass).
  if (!quef) (void)steps.releaseBrowse(cb, "CREL", 'C');
  // (8) The accumulated counts.
  if (accumulated) std::memcpy(sc->quresult, acc, QSXQuResult::kSize);
}

void qsxsr00_reset_pending(Zebsyscb *cb, uint8_t *) {
  uint8_t record[QSXQueryListHeader::kRecord];
  for (int16_t seq = 0;; ++seq) {
    uint8_t key[12];
    qsx_list_key(key, -1, "QURYPNDL", seq);
    uint8_t *buf = record;
    int rc = qsxsd02_get_record(cb, key, &buf, sizeof record, 24);
    if (rc == 4 && qsxsd_reason(cb) == 0) break;
    if (rc != 0) g_abend_func(cb, "SR600", "SR616", kModule, __LINE__);
    uint32_t used = load_u16le(record);
    if (used < QSXPendEntry::kHeader || used > sizeof record)
      g_abend_func(cb, "SR600", "SR616", kModule, __LINE__);
    uint32_t entries = (used - QSXPendEntry::kHeader) / QSXPendEntry::kSize;
    for (uint32_t k = 0; k < entries; ++k) {
      uint8_t *e = record + QSXPendEntry::kHeader + QSXPendEntry::kSize * k;
      if (e[QSXPendEntry::kEval] == 'R') e[QSXPendEntry::kEval] = 'I';
    }
    if (qsxsd03_put_record(cb, record) != 4 || qsxsd_reason(cb) != 0)
      g_abend_func(cb, "SR600", "SR617", kModule, __LINE__);
    if (seq == 32767) break;
  }
}

void qsxsr00_store_result(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *s) {
  Wubsreqb *rb = cb->requestBlock;
  const uint8_t *qr = sc->quresult;
  // (1) The result record.
  uint8_t *out = rb->bytes + Wubsreqb::kOutLength;
  std::memset(out, 0, QSXResultRecord::kSize);
  store_u16le(out + QSXResultRecord::kLength, QSXResultRecord::kSize);
  std::memcpy(out + QSXResultRecord::kQueryNumber, qr + QSXQuResult::kQueryNumber, 2);
  out[QSXResultRecord::kMark] = 'R';
  store_u16le(out + QSXResultRecord::kRootLevel, qr[QSXQuResult::kRootLevel]);
  std::memcpy(out + QSXResultRecord::kQueryId, qr + QSXQuResult::kQueryId, 8);
  std::memcpy(out + QSXResultRecord::kDocuments, qr + QSXQuResult::kDocuments, 4);
  std::memcpy(out + QSXResultRecord::kFound, qr + QSXQuResult::kFound, 4);
  std::memcpy(out + QSXResultRecord::kSecond, qr + QSXQuResult::kSecond, 4);
  // (2) QURESULT to the query dataset.
  if (qsxsd03_put_record(cb, qr) > 4) g_abend_func(cb, "SR600", "SR601", kModule, __LINE__);
  // (3) The message.
  (void)qsx_issue_message(kModule, cb, nullptr, "SRL26", 0, 'S',
                          {qsxMsgN(qr + QSXQuResult::kQueryNumber, 2),
                           qsxMsgN(qr + QSXQuResult::kFound, 4),
                           qsxMsgN(qr + QSXQuResult::kSecond, 4)});
  // (4) The session's last completed query.
  int16_t qn = static_cast<int16_t>(load_u16le(qr + QSXQuResult::kQueryNumber));
  if (s->lastQuery < qn) s->lastQuery = qn;
}

void qsxsr00_release_lists(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *s, int mode) {
  // (1) The datasets.
  if (mode >= 1) (void)datasetControl(cb, 7, "QURYPNDL");
  if (mode >= 2) (void)datasetControl(cb, 7, "SQRYOCCL");
  if (mode == 3) (void)datasetControl(cb, 7, "QURWORDL");
  // (2) The query's intermediate occurrence lists.
  for (int32_t number = s->lastQuery + 1; number <= sc->highestList; ++number) {
    uint8_t key[12];
    qsx_list_key(key, static_cast<int16_t>(number), "QURYOCCL", 0);
    if (qsxsd04_release_records(cb, key, 10) > 4) break;
  }
  sc->highestList = s->lastQuery;
  // (3) The record buffers.
  freeBuffer(cb, &sc->argumentList);
  freeBuffer(cb, &sc->wordList);
  freeBuffer(cb, &sc->operatorList);
  freeBuffer(cb, &sc->pendingList);
}
