// qsxra00 and qsxpoint: result list retrieval (GETL, PURQ) and record-chain positioning.
//
// Purpose: after a query has run, GETL copies a range of its document list "QURYDOCL" into the
// request block's output area, in as many calls as the area needs; PURQ purges the lists of one
// or more queries. qsxpoint_locate turns a (record, offset) position of a chained list into an
// address, reading the record when it is not the one in hand.
//
// GETL output (from request block offset 48): 0 length 52 + 12 n, 30 query number, 32 query id,
// 40 documents in the list, 44 entries written, 48 entries in this output, 52 the entries
// {number, ranking reference (a handle), flag} copied unchanged (9 of their 12 bytes).
//
// States: a GETL whose entries do not all fit leaves rc 4, byte 5 = 0x80, the session's
// continuation code "GETL" and the next entry in the search control block; a repeat with an empty
// data area goes on from there, any other request starts anew.
//
// Invariants:
//   (1) Nothing is written past the output area: the copy stops while fewer than 12 bytes of
//       capacity are left; the capacity counts at most what the 16-bit output length can give.
//   (2) An entry is read only through qsxpoint_locate, whose offset check keeps every read
//       inside its record.
//   (3) A PURQ that purges the newest query lowers the highest list number in use with the
//       session's last query number, so the next query numbers its lists from there.
#include "engine/kernel/resultlist.h"

#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "QSXRA00";
constexpr uint32_t kOut = Wubsreqb::kOutLength; // output offset 0 in the request block

struct Request {
  Zebsyscb *cb;
  Wubsreqb *rb;
  QSXSESCB *session;
  QSXSearchControl *sc;
  const char *text;
  int32_t length;
  int16_t limit;
};

void message(Request &r, const char *id, int16_t severity,
             std::initializer_list<QSXMsgInsert> inserts = {}) {
  (void)qsx_issue_message(kModule, r.cb, nullptr, id, severity, 'S', inserts);
}

// Scans the next token into the search control block; false when none is left.
bool scan(Request &r) {
  QSXSearchControl *sc = r.sc;
  int32_t pos = sc->scanNext;
  QSXScanToken t;
  qsx_scan_token(r.text, r.length, &pos, &t);
  sc->scanKind = t.kind;
  sc->scanStart = static_cast<uint16_t>(t.start);
  sc->scanEnd = static_cast<uint16_t>(t.end);
  sc->scanNext = static_cast<uint16_t>(t.next);
  sc->scanFirst = t.first;
  sc->scanSecond = t.second;
  return t.kind != ' ';
}
const char *tokenText(Request &r) { return r.text + r.sc->scanStart - 1; }
int16_t tokenLength(Request &r) { return static_cast<int16_t>(r.sc->scanEnd - r.sc->scanStart + 1); }
bool tokenIs(Request &r, const char *s) {
  size_t n = std::strlen(s);
  return r.sc->scanKind != ' ' && static_cast<size_t>(tokenLength(r)) == n &&
         std::memcmp(tokenText(r), s, n) == 0;
}

static_assert(sizeof(QSXSearchControl::listRecord) == QSX_DOCL_RECORD, "one list record");

// Ends the read in progress; the records kept stay for the next read of the same query.
void releaseBuffer(Request &r) { r.sc->listBuffer = nullptr; }

// Puts "no record in hand" into the kept list record of query qn.
void emptyRecord(QSXSearchControl *sc, int16_t qn) {
  qsx_list_header(sc->listRecord, qn, "QURYDOCL", -1, 0);
}

// Copies entries from sc->nextEntry up to sc->rangeLast (invariant 1).
void copyEntries(Request &r) {
  QSXSearchControl *sc = r.sc;
  uint8_t *out = r.rb->bytes + kOut;
  // The output length is a 16-bit field: an output area larger than it can describe is used
  // only as far as the length reaches, and the rest of the entries follow by continuation.
  uint32_t capacity = std::min<uint32_t>(r.rb->capacity(), 0x7FFF);
  int32_t copied = 0;
  while (sc->nextEntry <= sc->rangeLast &&
         static_cast<int64_t>(capacity) - 52 - 12 * static_cast<int64_t>(copied) >= 12) {
    const QSXListPosition pos = qsx_docl_position(sc->nextEntry);
    const uint8_t *held = sc->listBuffer;
    const uint16_t used = load_u16le(held);
    uint8_t *e = nullptr;
    if (used != 0 && static_cast<int16_t>(load_u16le(held + 18)) == pos.record && pos.offset >= 0 &&
        pos.offset < used && pos.offset < QSX_DOCL_RECORD) {
      e = sc->listBuffer + pos.offset; // in the record in hand: what qsxpoint_locate answers
    } else {
      int rc = 0, reason = 0;
      e = qsxpoint_locate(r.cb, sc->listBuffer, pos, QSX_DOCL_RECORD, &rc, &reason);
      if (!e) g_abend_func(r.cb, "RA099", "06.08", kModule, __LINE__);
    }
    // This entry and those after it in the same record, as far as the range, the room left and
    // the record's used length (what qsxpoint_locate checks of each entry) go.
    const int64_t room = (static_cast<int64_t>(capacity) - 52 - 12 * static_cast<int64_t>(copied)) / 12;
    const int32_t filled = load_u16le(sc->listBuffer); // the used length of the record now in hand
    int64_t run = QSX_DOCL_PER_RECORD - (pos.offset - 32) / 12;
    run = std::min<int64_t>(run, static_cast<int64_t>(sc->rangeLast) - sc->nextEntry + 1);
    run = std::min<int64_t>(run, room);
    run = std::min<int64_t>(run, (filled - 1 - pos.offset) / 12 + 1);
    if (run < 1) run = 1;
    for (int64_t k = 0; k < run; ++k) std::memcpy(out + 52 + 12 * (copied + k), e + 12 * k, 9);
    copied += static_cast<int32_t>(run);
    sc->nextEntry += static_cast<int32_t>(run);
  }
  r.rb->setOutLength(static_cast<int16_t>(52 + 12 * copied));
  store_u32le(out + 48, static_cast<uint32_t>(copied));
  if (sc->nextEntry <= sc->rangeLast) {
    r.rb->bytes[Wubsreqb::kContinue] = Wubsreqb::kContinues;
    if (r.rb->rc() < 4) r.rb->setRc(4);
    std::memcpy(r.session->contCode, "GETL", 4);
  } else {
    releaseBuffer(r);
  }
}

void getl(Request &r) {
  QSXSearchControl *sc = r.sc;
  uint8_t *out = r.rb->bytes + kOut;
  r.rb->setOutLength(52);
  int16_t qn = sc->queryNumber;
  // The records of the query read by an earlier slice are taken as they are while no record of
  // the session has changed since; otherwise they are read anew.
  const uint64_t stamp = qsxsd_change_stamp(r.cb);
  const bool kept = stamp != 0 && sc->listStamp == stamp && sc->listQuery == qn;
  if (!kept) sc->listStamp = 0;
  // The query result record.
  uint8_t key[12];
  uint8_t qr[56] = {};
  uint8_t *buf = qr;
  int rc = 0, reason = 0;
  if (kept) {
    std::memcpy(qr, sc->listResult, sizeof qr);
  } else {
    qsx_list_key(key, qn, "QURESULT", 0);
    rc = qsxsd02_get_record(r.cb, key, &buf, sizeof qr, 24);
    reason = qsxsd_reason(r.cb);
    if (rc == 4 && reason == 0) {
      int16_t seq = 0;
      message(r, "RA024", 8, {qsxMsgN(&seq, 2), qsxMsgN(&qn, 2)});
      return;
    }
    if (rc > 4) g_abend_func(r.cb, "RA099", "06.07", kModule, __LINE__);
  }
  store_u16le(out + 30, load_u16le(qr + 8));
  std::memcpy(out + 32, qr + 35, 8);
  std::memcpy(out + 40, qr + 52, 4);
  store_u32le(out + 44, 0);
  store_u32le(out + 48, 0);
  // The range.
  int32_t first = 1, last = 0x7FFFFFFF;
  bool more = sc->scanKind != ' ';
  if (more && tokenIs(r, "C")) {
    sc->evaluation = 'C';
    more = scan(r);
  }
  if (more) {
    if (sc->scanKind == 'N' || sc->scanKind == 'R') {
      if (sc->scanFirst < 1) {
        message(r, "RA025", 8, {qsxMsgC(tokenText(r), tokenLength(r))});
        return;
      }
      first = sc->scanFirst;
      if (sc->scanKind == 'R') {
        if (sc->scanSecond < 1) {
          message(r, "RA026", 8, {qsxMsgC(tokenText(r), tokenLength(r))});
          return;
        }
        last = sc->scanSecond;
      }
    } else {
      message(r, "RA025", 8, {qsxMsgC(tokenText(r), tokenLength(r))});
      return;
    }
  }
  if (last < first) {
    message(r, "RA027", 8);
    return;
  }
  // The document list's record 0.
  uint8_t r0[60] = {};
  if (kept) {
    std::memcpy(r0, sc->listHead, sizeof r0);
  } else {
    qsx_list_key(key, qn, "QURYDOCL", 0);
    buf = r0;
    rc = qsxsd02_get_record(r.cb, key, &buf, sizeof r0, 24);
    reason = qsxsd_reason(r.cb);
    if (rc > 4 || (rc == 4 && reason != 0)) g_abend_func(r.cb, "RA099", "06.07", kModule, __LINE__);
    if (rc != 0) g_abend_func(r.cb, "RA099", "06.90", kModule, __LINE__);
    std::memcpy(sc->listResult, qr, sizeof qr);
    std::memcpy(sc->listHead, r0, sizeof r0);
    sc->listQuery = qn;
    emptyRecord(sc, qn); // nothing in hand yet
    sc->listStamp = stamp;
  }
  g_trace_write(r.cb, "X061E", r0 + 30, 24, kModule, __LINE__, 128);
  std::memcpy(out + 40, r0 + 48, 4);
  std::memcpy(out + 44, r0 + 52, 4);
  int32_t written = static_cast<int32_t>(load_u32le(r0 + 52));
  if (written < 0) written = 0;
  if (last > written) last = written;
  sc->rangeFirst = first;
  sc->rangeLast = last;
  sc->nextEntry = first;
  sc->listBuffer = sc->listRecord;
  copyEntries(r);
}

void releaseQuery(Request &r, int16_t q) {
  static const char *const kLists[] = {"QURYDOCL", "QURESULT", "QUARGUML", "QURYOCCL", "QURYTEXT"};
  for (const char *name : kLists) {
    uint8_t key[12];
    qsx_list_key(key, q, name, 0);
    (void)qsxsd04_release_records(r.cb, key, 10); // 4 when the list has no record
  }
}

void purq(Request &r) {
  QSXSearchControl *sc = r.sc;
  bool first = true;
  while (sc->scanKind != ' ') {
    int32_t n, m;
    if (first && sc->scanKind == 'N') {
      n = m = sc->queryNumber;
    } else if (sc->scanKind == 'R') {
      n = sc->scanFirst;
      m = sc->scanSecond;
      if (r.limit >= n && r.limit < m) {
        int16_t limit = r.limit;
        message(r, "RA031", 4, {qsxMsgN(&m, 4), qsxMsgN(&limit, 2)});
        m = r.limit;
      }
    } else if (sc->scanKind == 'N') {
      n = m = sc->scanFirst;
    } else if (tokenIs(r, "*")) {
      n = m = r.limit;
    } else {
      message(r, "RA032", 8, {qsxMsgC(tokenText(r), tokenLength(r))});
      return;
    }
    first = false;
    if (m < n || n == 0 || n > r.limit) {
      message(r, "RA033", 20, {qsxMsgC(tokenText(r), tokenLength(r))});
      return;
    }
    int32_t last = m;
    if (m == r.limit) {
      r.session->lastQuery = static_cast<int16_t>(n - 1);
      if (qsx_dataset_control(r.cb, 7, "QSXSDW01") == 0) {
        sc->phase = 0;
        sc->wordListState = 0;
      }
      // Invariant (3): list numbers start again behind the newest query kept; lists numbered
      // above the purged range (left by a query that did not end) go with it.
      last = std::max<int32_t>(m, sc->highestList);
      sc->highestList = static_cast<int16_t>(n - 1);
    }
    for (int32_t q = n; q <= last; ++q) releaseQuery(r, static_cast<int16_t>(q));
    (void)scan(r);
  }
  if (sc->resultOption == 'Y') (void)qsx_dataset_control(r.cb, 7, "QSXSDS01");
}

} // namespace

uint8_t *qsxpoint_locate(Zebsyscb *cb, uint8_t *inHand, QSXListPosition pos,
                         int32_t recordLength, int *rc, int *reason) {
  auto abort = [&] {
    uint8_t t[24] = {};
    std::memcpy(t, inHand + 8, 12);
    store_u16le(t + 12, static_cast<uint16_t>(pos.record));
    store_u16le(t + 14, static_cast<uint16_t>(pos.offset));
    store_u32le(t + 16, static_cast<uint32_t>(recordLength));
    g_trace_write(cb, "X0103", t, sizeof t, "QSXPOINT", __LINE__, 137);
    g_abend_func(cb, "PT001", nullptr, "QSXPOINT", __LINE__);
  };
  *rc = 0;
  *reason = 0;
  if (recordLength <= pos.offset || pos.offset < 0) abort(); // invariant (2)
  bool read = false;
  if (load_u16le(inHand) == 0 || static_cast<int16_t>(load_u16le(inHand + 18)) != pos.record) {
    uint8_t key[12];
    std::memcpy(key, inHand + 8, 10);
    store_u16le(key + 10, static_cast<uint16_t>(pos.record));
    uint8_t *buf = inHand;
    *rc = qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(recordLength), 24);
    *reason = qsxsd_reason(cb);
    if (!(*rc == 0 || (*rc == 4 && *reason != 0))) return nullptr;
    read = true;
  }
  if (read) *reason = 1;
  if (load_u16le(inHand) <= pos.offset) abort();
  return inHand + pos.offset;
}

int qsxra00_get_list(Zebsyscb *cb) {
  Request r;
  r.cb = cb;
  r.rb = cb->requestBlock;
  r.session = cb->currentSession;
  r.sc = qsx_search_control(cb);
  if (!r.sc) g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  if (!cb->raWork) {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "QSXRAWRK", 0, sizeof(QSXRAWorkArea)) != 0 || !p)
      g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
    cb->raWork = static_cast<QSXRAWorkArea *>(p);
  }
  const ReqParms *dp = cb->dataArea;
  r.text = dp ? dp->text : "";
  int32_t textLength = dp ? static_cast<int32_t>(dp->length) : 0;
  const int32_t maxText = static_cast<int32_t>(ReqParms::textSize);
  r.length = textLength > maxText ? maxText : textLength;
  QSXSearchControl *sc = r.sc;
  sc->field154 = 0;
  const char *code = r.rb->code();
  bool isGetl = std::memcmp(code, "GETL", 4) == 0, isPurq = std::memcmp(code, "PURQ", 4) == 0;
  if (!isGetl && !isPurq) {
    message(r, "RA000", 20);
  } else if (isGetl && std::memcmp(r.session->contCode, "GETL", 4) == 0) {
    std::memcpy(r.session->contCode, "    ", 4);
    if (sc->listBuffer) {
      // Records changed since the read began are read anew (the records kept are not used again).
      if (sc->listStamp == 0 || sc->listStamp != qsxsd_change_stamp(r.cb)) {
        sc->listStamp = 0;
        emptyRecord(sc, sc->listQuery);
      }
      r.rb->setOutLength(52);
      copyEntries(r);
    }
  } else {
    releaseBuffer(r);
    sc->scanNext = r.length > 0 ? 1 : 0;
    sc->scanKind = ' ';
    sc->evaluation = ' ';
    r.limit = static_cast<int16_t>(r.session->lastQuery + (sc->phase == 'Q' ? 1 : 0));
    cb->raWork->limit = r.limit;
    bool ok = true;
    if (!scan(r)) {
      message(r, "RA002", 8);
      ok = false;
    } else if (sc->scanKind == 'N') {
      int32_t n = sc->scanFirst;
      if (n == 0 || n > r.limit) {
        message(r, "RA004", 8, {qsxMsgN(&n, 4)});
        ok = false;
      } else {
        sc->queryNumber = static_cast<int16_t>(n);
      }
    } else {
      sc->queryNumber = r.limit;
      if (tokenIs(r, "*")) {
        if (r.limit == 0) {
          message(r, "RA001", 8);
          ok = false;
        }
      } else if (isGetl) {
        message(r, "RA003", 8, {qsxMsgC(tokenText(r), tokenLength(r))});
        ok = false;
      }
    }
    if (ok && isGetl) {
      (void)scan(r);
      getl(r);
    } else if (ok) {
      purq(r);
    }
  }
  std::memcpy(sc->lastCode, code, 4);
  sc->lastRc = r.rb->rc();
  return 0;
}
