// qsxsr10q: the query token scan, an operator-precedence parse of the query expression.
//
// Purpose: QUER and QUEF carry the query as text in the kernel's internal query form (words "W"
// with 'C' or 'L', masked words "M", ranges "R", empty operands "()", sub-expressions, negations
// "^", section restrictions "PN(...)", the attribute condition "FS ... FE", and the operators).
// Operands become argument entries in QUARGUML and operand-stack entries; operators go onto the
// operator stack; each reduction goes to the node building (qsxsr11).
//
// States: the scan alternates between the operand position (operand) and the operator position
// (operatorPosition). It ends at the end of the text after the final reductions, at the first
// message, or at an incomplete expression (a negation, section restriction or attribute
// condition with no operand behind it: the top operand stays empty and the driver says SR107).
//
// Invariants:
//   (1) The query text is outside input: every byte is read through the cursor, which is bounded
//       by the data area; term numbers are read from the two bytes after the operand letter (for
//       'W' after its 'C' or 'L'), and "(XR)" is found on the bytes at the token start.
//   (2) A term number's high byte is at most 25 wherever one is read.
//   (3) The one-byte fields of an argument entry (text length, starts and ends) are never
//       truncated: an operand whose offsets do not fit is refused with SR102.
//   (4) Every ")" has its "(": a ")" without one is SR101 naming it, an open "(" at the end
//       SR106; "(" at an operator position is no operator (SR104), so no operand is dropped.
//   (5) Only the operator rows "^" to ")" are operators at an operator position; the bottom
//       marker and end rows (bytes 0 and 0xFF) are not.
#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/oprtable.h"
#include "engine/search/parse.h"
#include "engine/search/searchsteps.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr10q";
const char kEndText[] = "* END OF QUERY *";

enum class Next { Operand, Operator, Stop, Incomplete };

void message(QSXParse &p, const char *id, std::initializer_list<QSXMsgInsert> inserts = {}) {
  (void)qsx_issue_message(kModule, p.cb, nullptr, id, 8, 'S', inserts);
}

int16_t insertLength(int32_t n) { return static_cast<int16_t>(std::min<int32_t>(n, 255)); }

// The message with the current token's text, or "* END OF QUERY *" past the end.
void tokenError(QSXParse &p, const char *id) {
  const Tokparm &t = *p.tok;
  if (t.atEnd()) message(p, id, {qsxMsgC(kEndText, 16)});
  else message(p, id, {qsxMsgC(t.pointer(), insertLength(t.length()))});
}

// The term number at one-based position pos: both bytes inside the text, high byte at most 25.
bool readTerm(const Tokparm &t, int32_t pos, uint16_t *term) {
  return t.read16(pos, term) && (*term >> 8) <= 25; // invariant (2)
}

void raiseWordSequence(QSXParse &p, uint16_t term, bool present) {
  if (!present) return;
  int32_t v = static_cast<int32_t>(term) + 32;
  if (p.sc->wordSequence < v) p.sc->wordSequence = v;
}

void pushOperator(QSXParse &p, char letter, uint8_t arg) {
  uint8_t e[2] = {static_cast<uint8_t>(letter), arg};
  p.ops.push(e, 2);
}

// Fills the operand fields of an entry; false (SR102 with the current token) when an offset or
// length does not fit its byte (invariant 3).
bool fits(QSXParse &p, std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v < 0 || v > 255) {
      tokenError(p, "SR102");
      return false;
    }
  return true;
}

void addOperand(QSXParse &p, uint8_t *e, const char *trace) {
  QSXListPosition pos = qsxsr10q_new_argument(p, e);
  g_trace_write(p.cb, trace, e, QSXArgEntry::kSize, kModule, __LINE__, 0);
  p.operands.push({'A', 0, pos});
}

// Where an operand's text begins (one-based position in the query text) and the term number
// in front of it, when the operand carries one.
struct OperandText {
  int32_t textPos = 0;
  uint16_t term = 0;
  bool termGiven = false;
};

// Completes the argument entry of a word, masked word or range whose operand-specific bytes the
// caller has set: the kind, the text length and offset, the first token's start and end bytes,
// and the term number. A given term number raises the word sequence. Adds the operand and scans
// the token behind it.
// REQUIRES: every value passed for a one-byte field has passed fits().
void addArgument(QSXParse &p, uint8_t *e, char kind, const OperandText &o, int32_t textLength, int32_t start,
                 int32_t end, const char *trace) {
  e[QSXArgEntry::kKind] = static_cast<uint8_t>(kind);
  e[QSXArgEntry::kTextLength] = static_cast<uint8_t>(textLength);
  store_u16le(e + QSXArgEntry::kTextOffset, static_cast<uint16_t>(o.textPos - 1));
  e[QSXArgEntry::kStart] = static_cast<uint8_t>(start);
  e[QSXArgEntry::kEnd] = static_cast<uint8_t>(end);
  store_u16le(e + QSXArgEntry::kTerm, o.term);
  raiseWordSequence(p, o.term, o.termGiven);
  addOperand(p, e, trace);
  p.tok->next();
}

// Word: 'W', 'C' or 'L', with "(XR)" a term number, then the word token.
bool word(QSXParse &p) {
  Tokparm &t = *p.tok;
  t.next();
  if (t.atEnd() || t.kind() == 'Q' || (t.first() != 'C' && t.first() != 'L')) {
    tokenError(p, "SR142");
    return true;
  }
  char letter = t.first();
  OperandText o;
  o.textPos = t.tokenStart();
  o.termGiven = p.resultOption;
  if (o.termGiven) {
    if (!readTerm(t, t.tokenStart() + 1, &o.term)) {
      tokenError(p, "SR102");
      return true;
    }
    o.textPos = t.tokenStart() + 3;
    t.skip(3);
  } else {
    t.skip(1);
  }
  t.next();
  if (t.atEnd()) {
    message(p, "SR141");
    return true;
  }
  int32_t start = t.tokenStart() - o.textPos;
  int32_t end = start + t.length();
  int32_t textLength = t.tokenEnd() - o.textPos + 1;
  if (!fits(p, {start, end, textLength})) return true;
  uint8_t e[QSXArgEntry::kSize] = {};
  e[QSXArgEntry::kWordMark] = 'A';
  e[QSXArgEntry::kLetter] = static_cast<uint8_t>(letter);
  e[QSXArgEntry::kFlag] = '1';
  addArgument(p, e, 'W', o, textLength, start, end, "X0412");
  return false;
}

// The optional term number after an 'M' or 'R' (present when the byte after the letter is not a
// quote) and the text position behind it; then scans the operand's first token. False after
// SR102 for a bad term number.
bool optionalTerm(QSXParse &p, OperandText *o) {
  Tokparm &t = *p.tok;
  int32_t letterPos = t.tokenStart();
  int b = t.byteAt(letterPos + 1);
  o->term = 0;
  o->termGiven = b != '\'' && b != -1;
  if (o->termGiven) {
    if (!readTerm(t, letterPos + 1, &o->term)) {
      tokenError(p, "SR102");
      return false;
    }
    o->textPos = letterPos + 3;
    t.skip(3);
  } else {
    o->textPos = letterPos + 1;
    t.skip(1);
  }
  t.next();
  return true;
}

// Masked word: 'M', optional term number, a pattern of at least two characters.
bool masked(QSXParse &p) {
  Tokparm &t = *p.tok;
  OperandText o;
  if (!optionalTerm(p, &o)) return true;
  if (t.atEnd() || t.cls() != 'S' || t.length() < 2) {
    tokenError(p, "SR102");
    return true;
  }
  int32_t start = t.tokenStart() - o.textPos;
  int32_t textLength = t.tokenEnd() - o.textPos + 1;
  if (!fits(p, {start, t.length(), textLength})) return true;
  uint8_t e[QSXArgEntry::kSize] = {};
  e[QSXArgEntry::kFlag] = '1';
  addArgument(p, e, 'M', o, textLength, start, t.length(), "X0414");
  return false;
}

// Word range: 'R', optional term number, the lower and the upper bound.
bool range(QSXParse &p) {
  Tokparm &t = *p.tok;
  OperandText o;
  if (!optionalTerm(p, &o)) return true;
  if (t.atEnd()) {
    message(p, "SR146");
    return true;
  }
  const char *low = t.pointer();
  int32_t lowStart = t.tokenStart() - o.textPos, lowLen = t.length();
  t.next();
  if (t.atEnd()) {
    message(p, "SR146");
    return true;
  }
  const char *up = t.pointer();
  int32_t upStart = t.tokenStart() - o.textPos, upLen = t.length();
  int32_t n = std::min(lowLen, upLen);
  int cmp = n > 0 ? std::memcmp(low, up, static_cast<size_t>(n)) : 0;
  if (cmp > 0 || (cmp == 0 && upLen < lowLen)) {
    message(p, "SR147");
    return true;
  }
  int32_t textLength = t.tokenEnd() - o.textPos + 1;
  if (!fits(p, {lowStart, lowLen, upStart, upStart + upLen, textLength})) return true;
  uint8_t e[QSXArgEntry::kSize] = {};
  e[QSXArgEntry::kUpperStart] = static_cast<uint8_t>(upStart);
  e[QSXArgEntry::kUpperEnd] = static_cast<uint8_t>(upStart + upLen);
  addArgument(p, e, 'R', o, textLength, lowStart, lowLen, "X0413");
  return false;
}

// "(": the empty operand "()" or the start of a sub-expression.
Next parenthesis(QSXParse &p) {
  Tokparm &t = *p.tok;
  t.next();
  if (!t.atEnd() && t.kind() != 'Q' && t.is(")")) {
    uint8_t e[QSXArgEntry::kSize] = {};
    e[QSXArgEntry::kKind] = 'W';
    e[QSXArgEntry::kFlag] = '0';
    e[QSXArgEntry::kTextLength] = 1;
    store_u16le(e + QSXArgEntry::kTextOffset, static_cast<uint16_t>(t.tokenStart() - 1));
    addOperand(p, e, "X0412");
    t.next();
    return Next::Operator;
  }
  pushOperator(p, '(', 0);
  ++p.openParens;
  p.sc->lastOperator[0] = '(';
  p.sc->lastOperator[1] = 0;
  return Next::Operand;
}

// Section restriction: 'P' or 'Q', 'N', "(", section names, ")".
bool section(QSXParse &p) {
  Tokparm &t = *p.tok;
  char letter = t.first();
  const char *text = t.pointer();
  int16_t textLength = insertLength(static_cast<int32_t>(t.limit() - text));
  t.next();
  if (t.atEnd()) {
    message(p, "SR114", {qsxMsgC(text, textLength)});
    return true;
  }
  if (t.kind() == 'Q' || t.first() != 'N') {
    message(p, "SR111", {qsxMsgC(t.pointer(), static_cast<int16_t>(t.length() > 0 ? 1 : 0))});
    return true;
  }
  if (t.length() > 1) t.skip(1);
  t.next();
  if (t.atEnd() || t.kind() == 'Q' || !t.is("(")) {
    tokenError(p, "SR115");
    return true;
  }
  t.next();
  if (!t.atEnd() && t.kind() != 'Q' && t.is(")")) {
    message(p, "SR121");
    return true;
  }
  uint16_t ids[256];
  uint32_t count = 0;
  bool documents = p.cb->dbar && p.cb->dbar->cv17 > 0;
  while (!t.atEnd() && !(t.kind() != 'Q' && t.is(")"))) {
    if (t.kind() == 'D') { // a delimiter between names
      t.next();
      continue;
    }
    if (documents) {
      unsigned short found[255];
      unsigned short n = getSectionID(p.cb, t.pointer(), t.length(), found, 255);
      if (n > 255) n = 255;
      if (n == 0) {
        if (hasDocumentModel(p.cb, t.pointer(), static_cast<unsigned short>(t.length())))
          g_abend_func(p.cb, "SR651", "10.08", kModule, __LINE__);
        g_abend_func(p.cb, "QA448", "10.08", kModule, __LINE__);
      }
      for (unsigned short k = 0; k < n; ++k) {
        uint16_t *at = std::lower_bound(ids, ids + count, found[k]);
        if (at != ids + count && *at == found[k]) continue;
        if (count >= 254) {
          message(p, "SR120");
          return true;
        }
        std::memmove(at + 1, at, static_cast<size_t>(ids + count - at) * sizeof(uint16_t));
        *at = found[k];
        ++count;
      }
    }
    t.next();
  }
  if (t.atEnd()) {
    if (p.rc() != 0) message(p, "SR119");
    else message(p, "SR114", {qsxMsgC(text, textLength)});
    return true;
  }
  uint8_t entry[4 + 2 * 256];
  entry[0] = static_cast<uint8_t>(letter);
  entry[1] = 0;
  store_u16le(entry + 2, static_cast<uint16_t>(count));
  for (uint32_t k = 0; k < count; ++k) store_u16le(entry + 4 + 2 * k, ids[k]);
  p.ops.push(entry, 4 + 2 * count);
  t.next();
  return false;
}

// The operand position.
Next operand(QSXParse &p, bool *afterSection) {
  Tokparm &t = *p.tok;
  bool after = *afterSection;
  *afterSection = false;
  char c = t.first();
  if (t.atEnd() || t.kind() == 'Q' || c == 0 || !std::strchr("^PQWMRB(F", c)) {
    tokenError(p, "SR102");
    return Next::Stop;
  }
  int32_t len = t.length();
  if (after && (std::strchr("^PQF", c) || ((c == 'W' || c == 'R') && len > 1))) {
    tokenError(p, "SR102");
    return Next::Stop;
  }
  uint16_t term;
  if ((c == 'M' || c == 'R') && len > 1) {
    if (!readTerm(t, t.tokenStart() + 1, &term)) {
      tokenError(p, "SR102");
      return Next::Stop;
    }
    t.cut(1);
  } else if (c == 'W' && p.resultOption && len > 2) {
    if (!readTerm(t, t.tokenStart() + 2, &term)) {
      tokenError(p, "SR102");
      return Next::Stop;
    }
  }
  if (len > 1) t.skip(1); // a longer token is consumed one character at a time
  switch (c) {
  case '^':
    pushOperator(p, '^', 0);
    p.operands.push({'L', 0, {0, 0}});
    t.next();
    if (t.atEnd()) return Next::Incomplete;
    if (t.kind() != 'Q' && t.first() == '^') {
      tokenError(p, "SR102");
      return Next::Stop;
    }
    return Next::Operand;
  case 'F':
    (void)qsxsr10_parse_attribute_part(p.cb, &t);
    return t.atEnd() ? Next::Incomplete : Next::Operand;
  case 'P':
  case 'Q':
    if (section(p)) return Next::Stop;
    if (t.atEnd()) return Next::Incomplete;
    *afterSection = true;
    return Next::Operand;
  case '(':
    return parenthesis(p);
  case 'M':
    return masked(p) ? Next::Stop : Next::Operator;
  case 'R':
    return range(p) ? Next::Stop : Next::Operator;
  case 'W':
    return word(p) ? Next::Stop : Next::Operator;
  default:
    tokenError(p, "SR102");
    return Next::Stop;
  }
}

// Reductions at the end of the text, down to the bottom marker.
void finalReductions(QSXParse &p) {
  while (p.rc() < 8) {
    char taken = qsxsr11_reduce(p);
    if (taken == '(') {
      if (p.rc() < 8) message(p, "SR106");
      return;
    }
    if (taken == 0) break;
  }
  if (p.rc() < 8 && !p.operands.empty()) p.result.top = p.operands.top();
}

// The operator position: classifies the token and pushes the operator after the reductions its
// precedence asks for.
Next operatorPosition(QSXParse &p) {
  Tokparm &t = *p.tok;
  for (;;) {
    if (t.atEnd()) {
      finalReductions(p);
      return Next::Stop;
    }
    const char *text = t.pointer();
    int32_t len = t.length();
    char letter = t.first();
    uint8_t arg = 0;
    uint16_t distance = 0;
    int row = 0;
    if (t.kind() != 'Q' && len >= 1) {
      bool candidate = len == 1;
      if ((letter == 'A' || letter == 'N') && len > 1) {
        // The rest of the token is the distance: a number of at most 256.
        int32_t v = -1;
        bool digits = true;
        for (int32_t k = 1; k < len; ++k)
          if (text[k] < '0' || text[k] > '9') digits = false;
        if (digits) v = qsx_parse_digits(text + 1, len - 1);
        if (v >= 0 && v <= 256) {
          arg = static_cast<uint8_t>(v & 0xFF);
          distance = static_cast<uint16_t>(v);
          candidate = len == 2 || arg != 0;
        }
      }
      if (candidate) row = qsx_operator_row_of(letter);
    }
    bool isOperator = row >= 3 && row <= QSX_ROW_CLOSE; // invariant (5)
    if (!isOperator) {
      message(p, "SR104", {qsxMsgC(text, insertLength(len))});
      return Next::Stop;
    }
    p.lastOperatorArg = arg;
    if (letter == ')') {
      if (p.openParens == 0) { // invariant (4)
        message(p, "SR101", {qsxMsgC(text, 1)});
        return Next::Stop;
      }
      while (p.rc() < 8 && qsxsr11_reduce(p) != '(') {
      }
      if (p.rc() >= 8) return Next::Stop;
      t.next();
      continue;
    }
    p.pendingDistance = distance;
    const QSXOperatorRow *op = qsx_operator_row(row);
    while (!p.ops.empty() && p.rc() < 8) {
      uint32_t l = 0;
      const uint8_t *top = p.ops.top(&l);
      char topLetter = static_cast<char>(top[0]);
      const QSXOperatorRow *tr =
          qsx_operator_row(topLetter == 0 ? QSX_ROW_BOTTOM : qsx_operator_row_of(topLetter));
      if (!tr || tr->precedence < op->precedence) break;
      if (topLetter == letter && top[1] == arg && !qsx_operator_is_binary(letter)) break;
      (void)qsxsr11_reduce(p);
    }
    if (p.rc() >= 8) return Next::Stop;
    pushOperator(p, letter, arg);
    uint8_t traced[4] = {static_cast<uint8_t>(letter), arg, 4, 0};
    g_trace_write(p.cb, "X0415", traced, 4, kModule, __LINE__, 0);
    t.next();
    return Next::Operand;
  }
}

} // namespace

QSXListPosition qsxsr10q_new_argument(QSXParse &p, uint8_t *e) {
  QSXListPosition pos = p.args.reserve(QSXArgEntry::kSize, "10.05");
  char kind = static_cast<char>(e[QSXArgEntry::kKind]);
  ++p.result.argumentCounter;
  if (kind == 'A' || kind == 'D') {
    uint32_t docs = p.cb->dbar ? static_cast<uint32_t>(p.cb->dbar->cv17) : 0;
    store_u32le(e + QSXArgEntry::kHits, docs);
    store_u32le(e + QSXArgEntry::kHits2, docs);
  } else {
    store_u16le(e + QSXArgEntry::kNumber, static_cast<uint16_t>(p.result.argumentCounter & 0xFF));
    store_u16le(e + QSXArgEntry::kDistance, p.pendingDistance);
    p.pendingDistance = 0;
    if (kind == 'W' && e[QSXArgEntry::kFlag] == '1')
      store_u16le(e + QSXArgEntry::kOperatorArg, p.lastOperatorArg);
  }
  uint8_t *tail = p.args.tail();
  std::memcpy(tail + pos.offset, e, QSXArgEntry::kSize);
  store_u16le(tail + QSXArgEntry::kCountHere,
              static_cast<uint16_t>(load_u16le(tail + QSXArgEntry::kCountHere) + 1));
  p.args.commit(QSXArgEntry::kSize);
  return pos;
}

void qsxsr10q_parse(QSXParse &p) {
  bool afterSection = false;
  for (;;) {
    Next n = operand(p, &afterSection);
    if (n == Next::Stop) return;
    if (n == Next::Incomplete) { // the driver ends it with SR107
      p.result.top = QSXOperand();
      return;
    }
    if (n == Next::Operand) continue;
    if (operatorPosition(p) == Next::Stop) return;
  }
}
