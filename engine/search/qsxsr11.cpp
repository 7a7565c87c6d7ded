// qsxsr11: the query result stack and node building (the reductions of the query parse).
//
// Purpose: every reduction takes the operator on top of the operator stack with its operands,
// writes the node as an operator record into QUROPRTR with a pending entry in QURYPNDL and puts
// the node's reference back onto the operand stack. Identical neighbouring operators join into
// one n-ary node; the implicit operands of a negation and of the root become argument entries;
// a node finer than one of its operands is pushed down into that operand (distribution).
//
// Design: a reduction peeks the top entry, reserves the room of a two-operand node in the
// operator list, takes the joined entries and the operands, and determines the unit level. When
// the level is not below the highest level of its operands the node is written at once.
// Otherwise it is never written: the distribution builds copies of it below the operand instead,
// with an explicit frame stack (the result stack) so that deep nesting needs no deep recursion:
//   frame = {kept node, index i of the first finer operand, node C of that operand, C's operands,
//            the nodes built so far}
// For each operand c of C a copy of the kept node with c in place of operand i is built (and
// distributed in turn when one of its operands is finer); C then receives the copies as its
// operands and stands in the kept node's place.
//
// Invariants:
//   (1) A node that more than one node refers to is marked 'M' (pending entry byte 3); an
//       operand node that a copy will change is marked 'J' and copied before it is changed, so
//       no node another node still refers to is changed.
//   (2) The query's all-documents argument is created once per query and known by its position
//       in the parse result; every negation refers to it.
//   (3) One query writes at most QSX_MAX_QUERY_NODES operator records (distribution multiplies
//       nodes); more end the request with abend SR704.
//   (4) Positions read back from the lists go through QSXQueryList::at, which checks them
//       against the used length of their record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/search/oprtable.h"
#include "engine/search/parse.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "QSXSR11 ";
constexpr uint32_t kRecord = QSXQueryListHeader::kRecord;

// A node before it is written.
struct NodeSpec {
  char letter = 0;
  uint8_t arg = 0;
  bool isSection = false;
  std::vector<uint16_t> sections;
  std::vector<QSXOperand> operands;
};

uint32_t recordLength(const NodeSpec &n) {
  return n.isSection ? 16 + 2 * static_cast<uint32_t>(n.sections.size())
                     : 10 + 6 * static_cast<uint32_t>(n.operands.size());
}

uint8_t highestLevel(const NodeSpec &n) {
  uint8_t h = 0;
  for (const QSXOperand &o : n.operands) h = std::max(h, o.level);
  return h;
}

// The node's unit level; the root's letter becomes 'L' or '^'.
uint8_t unitLevel(QSXParse &p, NodeSpec &n) {
  int row = n.letter == 0 ? QSX_ROW_BOTTOM : qsx_operator_row_of(n.letter);
  const QSXOperatorRow *r = qsx_operator_row(row);
  if (!r) g_abend_func(p.cb, "SR700", "11.02", kModule, __LINE__);
  if (n.letter == 0) {
    uint8_t level = highestLevel(n);
    n.letter = level < 10 ? 'L' : '^';
    return level;
  }
  if (n.letter == '|') return highestLevel(n);
  if (n.isSection) return n.sections.empty() ? 0 : r->unitLevel;
  return r->unitLevel;
}

void countNode(QSXParse &p) {
  if (++p.result.nodes > QSX_MAX_QUERY_NODES) // invariant (3)
    g_abend_func(p.cb, "SR704", "11.01", kModule, __LINE__);
}

// A 20-byte pending entry {'I', 'I', level, ..., operator record position}.
QSXListPosition newPending(QSXParse &p, uint8_t level, QSXListPosition oprPos) {
  QSXListPosition pos = p.pend.reserve(QSXPendEntry::kSize, "11.01");
  uint8_t *e = p.pend.tail() + pos.offset;
  std::memset(e, 0, QSXPendEntry::kSize);
  e[QSXPendEntry::kState] = 'I';
  e[QSXPendEntry::kEval] = 'I';
  e[QSXPendEntry::kLevel] = level;
  store_u16le(e + QSXPendEntry::kOprRecord, static_cast<uint16_t>(oprPos.record));
  store_u16le(e + QSXPendEntry::kOprOffset, static_cast<uint16_t>(oprPos.offset));
  p.pend.commit(QSXPendEntry::kSize);
  return pos;
}

// Writes the node at `oprPos` (reserved in the operator list's tail) and its pending entry.
QSXOperand writeNodeAt(QSXParse &p, const NodeSpec &n, uint8_t level, QSXListPosition oprPos) {
  countNode(p);
  uint32_t len = recordLength(n);
  QSXListPosition pendPos = newPending(p, level, oprPos);
  uint8_t *r = p.oprs.tail() + oprPos.offset;
  std::memset(r, 0, len);
  r[QSXOprRecord::kLetter] = static_cast<uint8_t>(n.letter);
  r[QSXOprRecord::kArgument] = n.arg;
  store_u16le(r + QSXOprRecord::kPendRecord, static_cast<uint16_t>(pendPos.record));
  store_u16le(r + QSXOprRecord::kPendOffset, static_cast<uint16_t>(pendPos.offset));
  if (n.isSection) {
    store_u16le(r + QSXOprRecord::kCount, static_cast<uint16_t>(n.sections.size()));
    n.operands.front().encode(r + QSXOprRecord::kOperands);
    for (size_t k = 0; k < n.sections.size(); ++k)
      store_u16le(r + QSXOprRecord::kSections + 2 * k, n.sections[k]);
  } else {
    store_u16le(r + QSXOprRecord::kCount, static_cast<uint16_t>(n.operands.size()));
    for (size_t k = 0; k < n.operands.size(); ++k)
      n.operands[k].encode(r + QSXOprRecord::kOperands + QSXOprRecord::kOperandSize * k);
  }
  p.oprs.commit(len);
  return {'I', level, pendPos};
}

QSXOperand writeNode(QSXParse &p, const NodeSpec &n, uint8_t level) {
  return writeNodeAt(p, n, level, p.oprs.reserve(recordLength(n), "11.01"));
}

// A node as read back from the lists.
struct StoredNode {
  QSXListPosition pendPos{0, 0};
  QSXListPosition oprPos{0, 0};
  uint8_t level = 0;
  std::vector<uint8_t> pending;  // the 20-byte entry
  std::vector<uint8_t> record;   // the operator record
  bool isSection = false;
  std::vector<QSXOperand> operands;
};

bool readNode(QSXParse &p, const QSXOperand &ref, StoredNode *out) {
  out->pendPos = ref.pos;
  const uint8_t *e = p.pend.at(ref.pos, QSXPendEntry::kSize, false);
  out->pending.assign(e, e + QSXPendEntry::kSize);
  out->level = out->pending[QSXPendEntry::kLevel];
  out->oprPos = {static_cast<int16_t>(load_u16le(out->pending.data() + QSXPendEntry::kOprRecord)),
                 static_cast<int16_t>(load_u16le(out->pending.data() + QSXPendEntry::kOprOffset))};
  const uint8_t *h = p.oprs.at(out->oprPos, QSXOprRecord::kOperands, false);
  char letter = static_cast<char>(h[QSXOprRecord::kLetter]);
  uint32_t count = load_u16le(h + QSXOprRecord::kCount);
  out->isSection = letter == 'P' || letter == 'Q';
  uint32_t len = out->isSection ? 16 + 2 * count : 10 + 6 * count;
  if (!out->isSection && count == 0) return false;
  const uint8_t *r = p.oprs.at(out->oprPos, len, false); // invariant (4)
  out->record.assign(r, r + len);
  out->operands.clear();
  uint32_t n = out->isSection ? 1 : count;
  for (uint32_t k = 0; k < n; ++k)
    out->operands.push_back(
        QSXOperand::decode(out->record.data() + QSXOprRecord::kOperands + 6 * k));
  return true;
}

// A copy of a node: a new operator record and pending entry with its contents.
QSXOperand copyNode(QSXParse &p, const StoredNode &c) {
  countNode(p);
  uint32_t len = static_cast<uint32_t>(c.record.size());
  QSXListPosition oprPos = p.oprs.reserve(len, "11.01");
  QSXListPosition pendPos = p.pend.reserve(QSXPendEntry::kSize, "11.01");
  uint8_t *e = p.pend.tail() + pendPos.offset;
  std::memcpy(e, c.pending.data(), QSXPendEntry::kSize);
  store_u16le(e + QSXPendEntry::kOprRecord, static_cast<uint16_t>(oprPos.record));
  store_u16le(e + QSXPendEntry::kOprOffset, static_cast<uint16_t>(oprPos.offset));
  p.pend.commit(QSXPendEntry::kSize);
  uint8_t *r = p.oprs.tail() + oprPos.offset;
  std::memcpy(r, c.record.data(), len);
  store_u16le(r + QSXOprRecord::kPendRecord, static_cast<uint16_t>(pendPos.record));
  store_u16le(r + QSXOprRecord::kPendOffset, static_cast<uint16_t>(pendPos.offset));
  p.oprs.commit(len);
  return {'I', c.level, pendPos};
}

void markShared(QSXParse &p, const QSXOperand &node) {
  uint8_t *e = p.pend.at(node.pos, QSXPendEntry::kSize, true);
  e[QSXPendEntry::kShared] = 'M';
}

void reportOperand(QSXParse &p, const QSXOperand &op, char letter) {
  uint8_t level[2];
  store_u16le(level, op.level);
  (void)qsx_issue_message(kModule, p.cb, nullptr, "SR200", 8, 'S',
                          {qsxMsgC(&letter, 1), qsxMsgN(level, 2)});
}

// One distribution frame.
struct Frame {
  NodeSpec kept;
  uint8_t keptLevel = 0;
  size_t i = 0;
  bool isCopy = false;
  StoredNode c;
  QSXOperand cRef;
  std::vector<QSXOperand> built;
};

// Opens the distribution of `kept` (level below one of its operands'). False after SR200: the
// operand is no node, and the caller writes the node as it stands.
bool openFrame(QSXParse &p, NodeSpec &&kept, uint8_t level, Frame *f) {
  f->kept = std::move(kept);
  f->keptLevel = level;
  uint8_t data[24] = {};
  data[0] = static_cast<uint8_t>(f->kept.letter);
  data[1] = f->kept.arg;
  g_trace_write(p.cb, "X0429", data, 24, kModule, __LINE__, 0);
  size_t i = 0;
  while (i < f->kept.operands.size() && f->kept.operands[i].level <= level) ++i;
  f->i = i;
  QSXOperand op = f->kept.operands[i];
  if (!op.isNode()) {
    reportOperand(p, op, f->kept.letter);
    return false;
  }
  if (!readNode(p, op, &f->c)) {
    reportOperand(p, op, f->kept.letter);
    return false;
  }
  if (op.kind == 'J') { // invariant (1): the node is shared; change a copy of it
    op = copyNode(p, f->c);
    (void)readNode(p, op, &f->c);
    f->isCopy = true;
  }
  f->cRef = {'I', f->c.level, op.pos};
  f->built.clear();
  return true;
}

// The copy j of the kept node with C's operand j in place of operand i.
NodeSpec childOf(QSXParse &p, const Frame &f, size_t j) {
  NodeSpec n;
  n.letter = f.kept.letter;
  n.arg = f.kept.arg;
  n.isSection = f.kept.isSection;
  n.sections = f.kept.sections;
  n.operands = f.kept.operands;
  n.operands[f.i] = f.c.operands[j];
  bool more = j + 1 < f.c.operands.size();
  for (size_t k = 0; k < n.operands.size(); ++k) {
    QSXOperand &o = n.operands[k];
    if (!o.isNode()) continue;
    if (o.level <= f.keptLevel) markShared(p, o);
    else if (f.isCopy || (k > f.i && more)) o.kind = 'J';
  }
  return n;
}

// C receives the built nodes as its operands and stands in the kept node's place.
QSXOperand closeFrame(QSXParse &p, const Frame &f) {
  uint8_t *r = p.oprs.at(f.c.oprPos, static_cast<uint32_t>(f.c.record.size()), true);
  for (size_t k = 0; k < f.built.size(); ++k)
    f.built[k].encode(r + QSXOprRecord::kOperands + QSXOprRecord::kOperandSize * k);
  return f.cRef;
}

// Builds the node (reserved at oprPos in the tail), distributing it when it is finer than one of
// its operands.
QSXOperand buildNode(QSXParse &p, NodeSpec &&n, QSXListPosition oprPos) {
  uint8_t level = unitLevel(p, n);
  if (level >= highestLevel(n)) return writeNodeAt(p, n, level, oprPos);

  std::vector<Frame> frames;
  frames.emplace_back();
  if (!openFrame(p, std::move(n), level, &frames.back())) {
    NodeSpec kept = std::move(frames.back().kept);
    return writeNode(p, kept, level);
  }
  QSXOperand result;
  while (!frames.empty()) {
    size_t top = frames.size() - 1;
    size_t j = frames[top].built.size();
    if (j == frames[top].c.operands.size()) {
      result = closeFrame(p, frames[top]);
      frames.pop_back();
      if (!frames.empty()) frames.back().built.push_back(result);
      continue;
    }
    NodeSpec child = childOf(p, frames[top], j);
    uint8_t childLevel = frames[top].keptLevel;
    if (childLevel >= highestLevel(child)) {
      frames[top].built.push_back(writeNode(p, child, childLevel));
      continue;
    }
    frames.emplace_back();
    if (!openFrame(p, std::move(child), childLevel, &frames.back())) {
      NodeSpec kept = std::move(frames.back().kept);
      frames.pop_back();
      frames[top].built.push_back(writeNode(p, kept, childLevel));
    }
  }
  return result;
}

// The operand from the stack as the node takes it: 'L' becomes the all-documents argument, 'D' a
// new deleted-documents argument.
QSXOperand takeOperand(QSXParse &p, bool bottom) {
  if (p.operands.empty()) {
    if (!bottom) g_abend_func(p.cb, "SR702", "11.02", kModule, __LINE__);
    return QSXOperand();
  }
  QSXOperand o = p.operands.top();
  p.operands.pop();
  if (o.kind == 'L') {
    o = {'A', 0, qsxsr11_all_documents(p)};
  } else if (o.kind == 'D') {
    uint8_t e[QSXArgEntry::kSize] = {};
    e[QSXArgEntry::kKind] = 'D';
    o = {'A', 0, qsxsr10q_new_argument(p, e)};
  }
  if (o.kind == 'A') p.result.lastArgument = o.pos;
  return o;
}

} // namespace

QSXListPosition qsxsr11_all_documents(QSXParse &p) {
  if (!p.result.hasAllDocuments) { // invariant (2)
    uint8_t e[QSXArgEntry::kSize] = {};
    e[QSXArgEntry::kKind] = 'A';
    p.result.allDocuments = qsxsr10q_new_argument(p, e);
    p.result.hasAllDocuments = true;
  }
  return p.result.allDocuments;
}

char qsxsr11_reduce(QSXParse &p) {
  if (p.ops.empty()) g_abend_func(p.cb, "SR701", "11.02", kModule, __LINE__);
  uint32_t len = 0;
  const uint8_t *entry = p.ops.top(&len);
  g_trace_write(p.cb, "X0428", entry, std::min<uint32_t>(len, 24), kModule, __LINE__, 0);
  NodeSpec n;
  n.letter = static_cast<char>(entry[0]);
  n.arg = entry[1];
  p.sc->lastOperator[0] = n.letter;
  p.sc->lastOperator[1] = static_cast<char>(n.arg);
  if (n.letter == '(') {
    p.ops.pop();
    --p.openParens;
    return '(';
  }
  bool bottom = n.letter == 0;
  n.isSection = n.letter == 'P' || n.letter == 'Q';
  QSXListPosition oprPos;
  size_t count;
  if (bottom) {
    p.operands.push({'D', 0, {0, 0}});
    oprPos = p.oprs.reserve(24, "11.01");
    p.ops.pop();
    count = 2;
  } else if (n.isSection) {
    uint32_t ids = len >= 4 ? load_u16le(entry + 2) : 0;
    if (4 + 2 * ids > len) g_abend_func(p.cb, "SR701", "11.02", kModule, __LINE__);
    for (uint32_t k = 0; k < ids; ++k) n.sections.push_back(load_u16le(entry + 4 + 2 * k));
    oprPos = p.oprs.reserve(16 + 2 * ids, "11.01");
    p.ops.pop();
    count = 1;
  } else {
    oprPos = p.oprs.reserve(22, "11.01");
    p.ops.pop();
    count = 2;
    while (!qsx_operator_is_binary(n.letter) && !p.ops.empty() &&
           oprPos.offset + 10 + 6 * (count + 1) <= kRecord) {
      uint32_t l = 0;
      const uint8_t *next = p.ops.top(&l);
      if (l < 2 || next[0] != static_cast<uint8_t>(n.letter) || next[1] != n.arg) break;
      p.ops.pop();
      ++count;
    }
  }
  n.operands.resize(count);
  for (size_t k = count; k-- > 0;) n.operands[k] = takeOperand(p, bottom);
  QSXOperand ref = buildNode(p, std::move(n), oprPos);
  p.operands.push(ref);
  return bottom ? 0 : p.sc->lastOperator[0];
}
