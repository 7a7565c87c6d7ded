// qsxsr10: the parse driver of a query, the operator and operand stacks.
//
// Purpose: for the query set-up, prepares the operator table and both parse stacks, runs the
// token scan (qsxsr10q, which reduces through qsxsr11), completes and writes back the query's
// three lists (QUARGUML, QUROPRTR, QURYPNDL) and starts the word lookup.
//
// Design: the stacks live only while a parse runs (the search control block points to them
// meanwhile), so no request leaves a stack behind. The lists are written record by record as they
// fill; at the end record 0 of each list receives the highest sequence number, QUARGUML's record 0
// the number of argument entries and QUROPRTR's record 0 the root reference.
//
// Invariants:
//   (1) Text left after the expression is SR101; an expression without a top operand SR107.
//   (2) The word lookup runs only for a complete parse with a return code below 8.
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/oprtable.h"
#include "engine/search/parse.h"
#include "engine/search/searchcontrol.h"
#include "engine/search/searchsteps.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {
const char kModule[] = "qsxsr10";
} // namespace

void QSXOperatorStack::push(const uint8_t *bytes, uint32_t length) {
  try {
    data_.insert(data_.end(), bytes, bytes + length);
    uint8_t total[2];
    store_u16le(total, static_cast<uint16_t>(length + 2));
    data_.insert(data_.end(), total, total + 2);
  } catch (const std::bad_alloc &) {
    g_abend_func(cb, "SR620", "SR629", kModule, __LINE__);
  }
}

const uint8_t *QSXOperatorStack::top(uint32_t *length) const {
  uint32_t total = load_u16le(data_.data() + data_.size() - 2);
  *length = total - 2;
  return data_.data() + data_.size() - total;
}

void QSXOperatorStack::pop() {
  uint32_t total = load_u16le(data_.data() + data_.size() - 2);
  data_.resize(data_.size() - total);
}

void QSXOperandStack::push(const QSXOperand &o) {
  try {
    data_.push_back(o);
  } catch (const std::bad_alloc &) {
    g_abend_func(cb, "SR620", "SR628", kModule, __LINE__);
  }
}

QSXParse::QSXParse(Zebsyscb *c, QSXSearchControl *s, Tokparm *t)
    : cb(c), sc(s), tok(t), args(c, s->argumentList, QSXArgEntry::kHeader, "SR621", "SR707"),
      oprs(c, s->operatorList, QSXOprRecord::kHeader, "SR704", "SR706"),
      pend(c, s->pendingList, QSXPendEntry::kHeader, "SR703", "SR705") {
  ops.cb = c;
  operands.cb = c;
  resultOption = s->resultOption == 'Y';
}

int16_t QSXParse::rc() const { return cb->requestBlock->rc(); }

void qsxsr10_parse_query(Zebsyscb *cb, Tokparm *tok) {
  QSXSearchControl *sc = tok->sc();
  // (1) The three list buffers and QURESULT.
  if (!sc->argumentList) g_abend_func(cb, "SR620", "SR634", kModule, __LINE__);
  if (!sc->quresult) g_abend_func(cb, "SR620", "SR633", kModule, __LINE__);
  if (!sc->operatorList) g_abend_func(cb, "SR620", "SR632", kModule, __LINE__);
  if (!sc->pendingList) g_abend_func(cb, "SR620", "SR631", kModule, __LINE__);
  // (2) The operator table and its row map.
  if (!sc->operatorTable) {
    sc->operatorTable = qsx_operator_table();
    sc->rowMap = qsx_operator_row_map();
  }
  // (3) The stacks with the bottom marker.
  QSXParse p(cb, sc, tok);
  struct StackScope {
    QSXSearchControl *sc;
    ~StackScope() {
      sc->operatorStack = nullptr;
      sc->operandStack = nullptr;
    }
  } scope{sc};
  sc->operatorStack = &p.ops;
  sc->operandStack = &p.operands;
  const uint8_t bottom[2] = {0, 0};
  p.ops.push(bottom, 2);
  sc->lastOperator[0] = sc->lastOperator[1] = 0;
  // (4) The cursor on the expression.
  tok->start(sc->scanBase, tok->limit());
  tok->next();
  g_trace_write(cb, "X0410", sc->scanBase,
                static_cast<unsigned long>(std::min<int32_t>(tok->textLength(), 24)), kModule,
                __LINE__, 0);
  // (5) The token scan.
  qsxsr10q_parse(p);
  if (p.rc() > 4) return;
  // (6) Text after the expression (invariant 1).
  if (!tok->atEnd() && p.result.top.kind != 0) {
    (void)qsx_issue_message(kModule, cb, nullptr, "SR101", 8, 'S',
                            {qsxMsgC(tok->pointer(), static_cast<int16_t>(
                                                         std::min<int32_t>(tok->length(), 255)))});
    return;
  }
  // (7) The argument list.
  p.args.finish("SR621", "SR622", [&](uint8_t *r0) {
    store_u16le(r0 + QSXArgEntry::kCountAll, static_cast<uint16_t>(p.result.argumentCounter));
  });
  // (8) The operator list with the root reference.
  p.oprs.finish("SR623", "SR624", [&](uint8_t *r0) {
    store_u16le(r0 + QSXOprRecord::kRootCount, 1);
    p.result.top.encode(r0 + QSXOprRecord::kRootOperand);
  });
  // (9) An empty expression, else the pending list and the word lookup (invariant 2).
  if (p.result.top.kind == 0) {
    (void)qsx_issue_message(kModule, cb, nullptr, "SR107", 8, 'S', {});
    return;
  }
  p.pend.finish("SR625", "SR626", [](uint8_t *) {});
  if (p.rc() < 8) qsx_search_steps().lookupWords(cb, &p.result);
}
