// qsxsre: the session request executor.
//
// Purpose: every kernel request enters here. The executor looks its four-letter code up in the
// constant session request table, checks the session state and the output area, runs the
// handler and leaves the outcome in the request block (return code = highest message severity,
// that message's id and text start, the handler's output).
//
// States: no session (sessionCb null) until SIGN succeeds; SIGN is refused while signed on
// ("SRE11"), every other request while not ("SRE12").
//
// Invariants:
//   (1) The result fields are reset before anything runs: byte 4 stays 'f' only when it is 'f',
//       byte 5, return code, 22, 30 are 0, message id and text blank, output length 0 when the
//       capacity is at least 3.
//   (2) The continuation code of the session survives only a repeat of the same request with an
//       empty data area.
//   (3) The exit trace is written on every path that returns (an abend passes through as an
//       exception).
#include "engine/search/qsxsre.h"

#include <cstring>

#include "engine/kernel/access.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/resultlist.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/gdoc.h"
#include "engine/search/searchcontrol.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {
const char kModule[] = "qsxsre";
} // namespace

int qsxsre_not_built(Zebsyscb *cb) {
  const Wubsreqb *rb = cb->requestBlock;
  qsx_issue_message(kModule, cb, nullptr, "SRE04", 20, 'S', {qsxMsgC(rb->code(), 4)});
  return 0;
}

namespace {
// The sign-on and sign-off rows carry the session control entry; the dispatcher calls it with
// the user node and name itself.
int sessionRow(Zebsyscb *) { return 0; }
} // namespace

const QSXSreRow qsxsre_table[] = {
    {"SIGN", sessionRow, 0, 1},
    {"SOFF", sessionRow, 0, 2},
    {"ACCS", qsxac00_access, 0, 0},
    {"LEAV", qsxac00_access, 0, 0},
    {"GLAD", qsxgladn_add_to_doclist, 256, 0},
    {"GETL", qsxra00_get_list, 256, 0},
    {"GDOC", qsxgdocn_get_document, 0, 0},
    {"GETW", qsxsr00_search_control, 256, 0},
    {"GETX", qsxsr00_search_control, 256, 0},
    {"GETY", qsxsr00_search_control, 256, 0},
    {"QUER", qsxsr00_search_control, 46, 0},
    {"QUEF", qsxsr00_search_control, 46, 0},
    {"PURQ", qsxra00_get_list, 0, 0},
    {"    ", nullptr, 0, 0},
};
const int qsxsre_table_rows = 13;

const QSXSreRow *qsxsre_find_request(const char *code4) {
  for (const QSXSreRow *r = qsxsre_table; r->handler; ++r)
    if (std::memcmp(r->code, code4, 4) == 0) return r;
  return nullptr;
}

void qsxsre_trace_request(Zebsyscb *cb, int phase) {
  const Wubsreqb *rb = cb->requestBlock;
  if (!rb) return;
  uint8_t data[44];
  if (phase == 0) {
    std::memcpy(data, rb->bytes, 4);
    size_t n = 0;
    if (const ReqParms *dp = cb->dataArea) {
      const uint8_t *raw = reinterpret_cast<const uint8_t *>(dp);
      size_t have = 2 + static_cast<size_t>(dp->length);
      n = have < 40 ? have : 40;
      std::memcpy(data + 4, raw, n);
    }
    g_trace_write(cb, "SRE00", data, 4 + n, kModule, __LINE__, 0);
  } else {
    std::memcpy(data, rb->bytes, 8);
    std::memcpy(data + 8, rb->bytes + 20, 16);
    g_trace_write(cb, "SRE99", data, 24, kModule, __LINE__, 255);
  }
}

namespace {
void dispatch(Zebsyscb *cb, Wubsreqb *rb, const char *userNodeName);
} // namespace

void qsxsre_execute_request(Zebsyscb *cb, const char *userNodeName) {
  Wubsreqb *rb = cb->requestBlock;
  qsxsre_trace_request(cb, 0);
  // Invariant (1).
  if (rb->bytes[Wubsreqb::kFirstCall] != 'f') rb->bytes[Wubsreqb::kFirstCall] = 0;
  rb->bytes[Wubsreqb::kContinue] = 0;
  std::memset(rb->bytes + Wubsreqb::kMsgId, ' ', 5);
  rb->setRc(0);
  store_u16le(rb->bytes + Wubsreqb::kZero22, 0);
  store_u16le(rb->bytes + Wubsreqb::kZero30, 0);
  std::memset(rb->bytes + Wubsreqb::kMsgText, ' ', 16);
  if (rb->capacity() >= 3) rb->setOutLength(0);

  try {
    dispatch(cb, rb, userNodeName);
  } catch (...) {
    qsxsre_trace_request(cb, 1); // invariant (3): an abend passes on after the exit trace
    throw;
  }
  qsxsre_trace_request(cb, 1);
}

namespace {

void dispatch(Zebsyscb *cb, Wubsreqb *rb, const char *userNodeName) {
  cb->currentSession = cb->sessionCb;
  const QSXSreRow *row = qsxsre_find_request(rb->code());
  if (!row) {
    qsx_issue_message(kModule, cb, nullptr, "SRE04", 20, 'S', {qsxMsgC(rb->code(), 4)});
  } else if (rb->capacity() < static_cast<uint32_t>(static_cast<uint16_t>(row->minCapacity))) {
    uint32_t cap = rb->capacity();
    uint8_t capBytes[4], minBytes[2];
    store_u32le(capBytes, cap);
    store_u16le(minBytes, static_cast<uint16_t>(row->minCapacity));
    qsx_issue_message(kModule, cb, nullptr, "SRE05", 20, 'S',
                      {qsxMsgN(capBytes, 4), qsxMsgN(minBytes, 2)});
  } else if (row->kind == 1) {
    if (cb->currentSession) qsx_issue_message(kModule, cb, nullptr, "SRE11", 20, 'S', {});
    else qsxsc00_session(cb, userNodeName);
  } else if (!cb->currentSession) {
    qsx_issue_message(kModule, cb, nullptr, "SRE12", 20, 'S',
                      {qsxMsgC(userNodeName, 8), qsxMsgC(userNodeName + 8, 8),
                       qsxMsgC(rb->code(), 4)});
  } else {
    QSXSESCB *s = cb->currentSession;
    bool hasParms = cb->dataArea && cb->dataArea->length != 0;
    if (std::memcmp(s->contCode, "    ", 4) != 0 &&
        (std::memcmp(s->contCode, rb->code(), 4) != 0 || hasParms)) // invariant (2)
      std::memcpy(s->contCode, "    ", 4);
    if (row->kind == 2) qsxsc00_session(cb, nullptr);
    else row->handler(cb);
  }
}

} // namespace
