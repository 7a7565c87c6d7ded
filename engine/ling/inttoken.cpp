// Internal query tokens: the structure tokens and their records in the token stream.
//
// Purpose: the native search hands an analysed query to the storage kernel as one line of bytes
// in the request text of QUER and QUEF. Each internal token appends its own records; this module
// holds the operator, subquery, section, free-text and search-argument tokens, the sentence
// separator that chooses the operator between the words of one term, and the append helpers.
//
// Invariants:
// (1) A record is appended only after ReqParms::ensure for its full length: a record that does
//     not fit raises 778 and writes nothing of itself; the records before it stay.
// (2) An operator token's value is below 256, so its record is at most 8 bytes (" A255 ").
//
// Records written here (all bytes; no separators beyond the blanks shown):
//   operator      " + " (types 2, 5), " S " (3), " U " (4), " | " (6), " A" decimal " " (10)
//   bracket       "(" (type 7), ")" (type 8)
//   section       "PN(" qualifier name [" " qualifier name]… ")" ["(" "^"]
//   search arg.   ["("] t1 [op t2 …] [")"]   (brackets only with more than one term)
//   free text     [section] term
#include "engine/ling/inttoken.h"

#include <cstdio>
#include <cstring>

#include "engine/index/searchterm.h"
#include "engine/ling/intsearchterm.h"
#include "services/buffer/buffer.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
const char kOperatorModule[] = "qsxsotkd";
const char kSeparatorModule[] = "qsxstssd";
}  // namespace

// Copies without checking room, so the caller must have passed ensure for these bytes. The early
// return keeps memcpy from being called with a possibly null pointer when there is nothing to
// copy. The length is kept in 16 bits, and the cast would silently drop any overflow if the
// precondition were broken.
void qsxReqAppend(ReqParms &area, const void *bytes, size_t n) {
  if (n == 0) return;
  std::memcpy(area.text + area.length, bytes, n);
  area.length = static_cast<uint16_t>(area.length + n);
}

void qsxReqWrite(ReqParms &area, const void *bytes, size_t n) {
  area.ensure(n);  // invariant (1)
  qsxReqAppend(area, bytes, n);
}

void qsxReqWrite(ReqParms &area, const char *text) { qsxReqWrite(area, text, std::strlen(text)); }

// Steps the counter past the numbers that cannot be read back: from 38 the next value is 39, which
// is skipped, so 40 is stored and returned. One extra step is enough, because skipped numbers lie
// 256 apart. The sum is held in a wider type and stored only after the limit check, so 6655 is the
// last number given out and the call after it throws with the counter still at 6655.
unsigned short qsxNextTokenNumber(unsigned short &tokenNumber) {
  unsigned next = tokenNumber + 1u;
  if (qsxIsSkippedTokenNumber(next)) ++next;
  if (next > QSX_INT_MAX_TOKEN_NUMBER)
    QSX_THROW("qsxizstd", "QSXIntZylSearchTerm::writeToken2DS(ReqParms&,char,UShort&,char*,size_t) const",
              425);
  tokenNumber = static_cast<unsigned short>(next);
  return tokenNumber;
}

// ---------------------------------------------------------------------------------------------
// Token interface defaults

QSXIntTokenBase::~QSXIntTokenBase() = default;
void QSXIntTokenBase::qualify(QSXDocumentModel &) {}
void QSXIntTokenBase::resetResolved(QSXDocumentModel &) {}

// These empty defaults let a structure token override just the probe passes it takes part in. A
// bracket, for example, has operation text but no operand or form records.
void QSXIntQueryToken::writeGlobalOperandProbes(QSXBuffer &, unsigned short &, char) {}
void QSXIntQueryToken::writeGlobalOperationProbes(QSXBuffer &, unsigned short &) {}
void QSXIntQueryToken::writeForms(QSXBuffer &, unsigned short &, char) {}
QSXQueryProbeFormsList *QSXIntQueryToken::nextProbeFormsList() { return nullptr; }
void QSXIntQueryToken::resetProbeWalk() {}

// ---------------------------------------------------------------------------------------------
// Operator token and sentence separator

QSXIntOperatorToken::QSXIntOperatorToken(QSXTokenType type, unsigned short value)
    : type_(type), value_(value) {
  if (value >= 256)
    QSX_THROW(kOperatorModule, "QSXIntOperatorToken::QSXIntOperatorToken(QSXTokenType,UShort)", 423);
}

void QSXIntOperatorToken::setValue(QSXTokenType type, unsigned short value) {
  if (value >= 256)
    QSX_THROW(kOperatorModule, "QSXIntOperatorToken::setValue(QSXTokenType,UShort)", 423);
  type_ = type;
  value_ = value;
}

// Builds the operator's characters in the caller's buffer, which must hold 8 bytes, and returns
// their count without a terminator. A distance of 12 gives " A12 " (5 bytes) for the request text
// and "A12" (3 bytes) for the probes. The one-letter operators are not zero-terminated, so callers
// must go by the count.
size_t QSXIntOperatorToken::text(char *out, bool probe) const {
  char letter;
  // Switching on the byte value lets DISTANCE, which belongs to this class's own enum, serve as a
  // case label beside the type codes.
  switch (static_cast<uint8_t>(type_)) {
    case 2:
    case 5: letter = '+'; break;
    case 3: letter = 'S'; break;
    case 4: letter = 'U'; break;
    case 6: letter = '|'; break;
    case DISTANCE: {
      // Invariant (2): at most three digits.
      int n = std::snprintf(out, 8, probe ? "A%u" : " A%u ", static_cast<unsigned>(value_ & 0xFF));
      return static_cast<size_t>(n);
    }
    // A count of 0 tells both callers to write nothing; it is not an error.
    default: return 0;
  }
  if (probe) {
    out[0] = letter;
    return 1;
  }
  out[0] = ' ';
  out[1] = letter;
  out[2] = ' ';
  return 3;
}

void QSXIntOperatorToken::writeOperator(ReqParms &area) const {
  char record[8];
  const size_t n = text(record, false);
  if (n) qsxReqWrite(area, record, n);
}

// Leaves the token counter alone: an operator takes no number, so the operands on either side of
// it are numbered consecutively.
void QSXIntOperatorToken::write2DS(ReqParms &area, unsigned short &, char) { writeOperator(area); }

void QSXIntOperatorToken::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &) {
  char chars[8];
  const size_t n = text(chars, true);
  if (n) probes.Put(chars, static_cast<unsigned long>(n));
}

// Chooses the operator to stand before the word with the given token number. Sentence and
// free-text queries get a fixed operator with value 0, and any type without a case leaves the
// operator as it was. Only the adjacent type looks at the word's position and changes the
// separator's own state, so its words must be passed in ascending order.
void QSXSentenceSeparator::setValue(QSXIntOperatorToken &op, unsigned short tokenNumber,
                                    unsigned short sentence) {
  static const char kFn[] = "QSXSentenceSeparator::setValue(QSXIntOperatorToken&,UShort,UShort)";
  switch (type_) {
    case QSX_QUERY_TYPE_SENTENCE: op.setValue(QSX_TOKEN_PROXIMITY_4, 0); break;
    case QSX_QUERY_TYPE_FREETEXT: op.setValue(QSX_TOKEN_OR, 0); break;
    case QSX_QUERY_TYPE_ADJACENT:
      if (sentence != expectedSentence_) QSX_THROW(kSeparatorModule, kFn, 430);
      // Demands strictly rising numbers, which keeps the subtraction below from going negative.
      if (lastToken_ >= tokenNumber) QSX_THROW(kSeparatorModule, kFn, 429);
      // The value is the number of positions lying between the two words: after token 3, token 4
      // gives 0 and token 6 gives 2. A gap of 256 or more makes op.setValue throw 423, and since
      // lastToken_ is updated only afterwards, it then keeps its old value.
      op.setValue(static_cast<QSXTokenType>(QSXIntOperatorToken::DISTANCE),
                  static_cast<unsigned short>(tokenNumber - lastToken_ - 1));
      lastToken_ = tokenNumber;
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Subquery brackets

void QSXIntSubqueryToken::write2DS(ReqParms &area, unsigned short &, char) {
  area.ensure(1);
  if (type_ == QSX_TOKEN_OPEN) qsxReqAppend(area, "(", 1);
  else if (type_ == QSX_TOKEN_CLOSE) qsxReqAppend(area, ")", 1);
}

void QSXIntSubqueryToken::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &) {
  if (type_ == QSX_TOKEN_OPEN) probes.Put("(", 1);
  else if (type_ == QSX_TOKEN_CLOSE) probes.Put(")", 1);
}

// ---------------------------------------------------------------------------------------------
// Section token

QSXIntSectionToken::QSXIntSectionToken(QSXSectionNames *names)
    : names_(names), caretFlag_(names ? names->isNegated() : 0) {}

QSXIntSectionToken::~QSXIntSectionToken() = default;

// Must give the same answer as the closing part of pieces: one name in any group is enough there
// for the record, and with it the caret bracket, to be written.
bool QSXIntSectionToken::opensCaretGroup() const {
  const QSXSectionNames *names = names_.get();
  if (caretFlag_ != 1 || !names) return false;
  for (size_t g = 0; g < names->numberOfGroups(); ++g)
    if (names->groupAt(g).numberOfNames()) return true;
  return false;
}

// Single source of the section record for both the request text and the probes, so the two cannot
// drift apart. A group with qualifier "a" and names "x" and "y", followed by a group "b" with name
// "z", yields "PN(ax ay bz)".
template <class Emit>
void QSXIntSectionToken::pieces(Emit emit) const {
  const QSXSectionNames *names = names_.get();
  if (!names) return;
  // Names are counted over all groups first, so that a list holding only empty groups produces no
  // "PN()" and no caret bracket.
  size_t count = 0;
  for (size_t g = 0; g < names->numberOfGroups(); ++g) count += names->groupAt(g).numberOfNames();
  if (count == 0) return;
  emit("PN(", 3);
  // The flag spans all groups, so the blank also separates the last name of one group from the
  // first of the next, and empty groups add no stray blanks.
  bool first = true;
  for (size_t g = 0; g < names->numberOfGroups(); ++g) {
    const QSXQualifiedSectionNames &group = names->groupAt(g);
    const QSXString &qualifier = group.get_qualifier();
    for (size_t i = 0; i < group.numberOfNames(); ++i) {
      if (!first) emit(" ", 1);
      first = false;
      emit(qualifier.getData(), qualifier.length());
      const QSXString &name = group.nameAt(i);
      emit(name.getData(), name.length());
    }
  }
  emit(")", 1);
  // The bracket opened here is not closed by this record.
  if (caretFlag_ == 1) {
    emit("(", 1);
    emit("^", 1);
  }
}

void QSXIntSectionToken::write2DS(ReqParms &area, unsigned short &, char) {
  pieces([&area](const char *bytes, size_t n) { qsxReqWrite(area, bytes, n); });
}

void QSXIntSectionToken::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &) {
  pieces([&probes](const char *bytes, size_t n) {
    // An empty qualifier or name arrives as a piece of length 0 and is left out here; on the
    // request side qsxReqAppend does the same.
    if (n) probes.Put(bytes, static_cast<unsigned long>(n));
  });
}

// Works on the name list itself, which is shared through the link, so other holders see the change
// too. The caret flag was copied at construction and is not read again.
void QSXIntSectionToken::qualify(QSXDocumentModel &model) {
  if (QSXSectionNames *names = names_.get()) names->qualifyAll(model);
}

void QSXIntSectionToken::resetResolved(QSXDocumentModel &) {
  if (QSXSectionNames *names = names_.get()) names->resetResolved();
}

// ---------------------------------------------------------------------------------------------
// Free-text argument

QSXIntFreeTextArgument::QSXIntFreeTextArgument(QSXIntTokenBase *term, QSXSectionNames *names)
    : term_(term), section_(names ? new QSXIntSectionToken(names) : nullptr) {}

QSXIntFreeTextArgument::~QSXIntFreeTextArgument() = default;

void QSXIntFreeTextArgument::write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) {
  QSXFunctionTrace trace(22, 2, "write2DS");
  // The section goes first because the restriction precedes the term it applies to. It leaves
  // tokenNumber unchanged, so the term numbers its records as if no section were there.
  if (section_) section_->write2DS(area, tokenNumber, probeMode);
  if (term_) term_->write2DS(area, tokenNumber, probeMode);
}

void QSXIntFreeTextArgument::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) {
  QSXFunctionTrace trace(22, 2, "writeGlobalOperationProbes");
  if (section_) section_->writeGlobalOperationProbes(probes, operand);
  if (term_) term_->writeGlobalOperationProbes(probes, operand);
}

void QSXIntFreeTextArgument::writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand,
                                                      char option) {
  QSXFunctionTrace trace(22, 2, "writeGlobalOperandProbes");
  // The section is not asked, since it has no operand records; its characters appear only in the
  // operation text.
  if (term_) term_->writeGlobalOperandProbes(probes, operand, option);
}

void QSXIntFreeTextArgument::writeForms(QSXBuffer &probes, unsigned short &form, char option) {
  QSXFunctionTrace trace(22, 2, "writeForms");
  if (term_) term_->writeForms(probes, form, option);
}

// ---------------------------------------------------------------------------------------------
// Search argument

QSXIntSearchArgument::QSXIntSearchArgument(QSXTokenType operatorType) : operator_(operatorType, 0) {}

QSXIntSearchArgument::~QSXIntSearchArgument() = default;

// Terms are written, probed and walked in the order they are added. The loops below dereference
// each entry unchecked, so a null term must not be added.
void QSXIntSearchArgument::addTerm(QSXIntZylSearchTerm *term) { terms_.emplace_back(term); }

// One counter runs through all terms, so the second term's numbers continue where the first one's
// ended. With a single term neither brackets nor operator appear, and with no terms nothing is
// written, which leads to error 420 in the token list if no other token writes anything either.
void QSXIntSearchArgument::write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) {
  const bool bracketed = terms_.size() > 1;
  if (bracketed) QSXIntSubqueryToken(QSX_TOKEN_OPEN).write2DS(area, tokenNumber, probeMode);
  for (size_t i = 0; i < terms_.size(); ++i) {
    terms_[i]->write2DS(area, tokenNumber, probeMode);
    if (i + 1 < terms_.size()) operator_.writeOperator(area);
  }
  if (bracketed) QSXIntSubqueryToken(QSX_TOKEN_CLOSE).write2DS(area, tokenNumber, probeMode);
}

void QSXIntSearchArgument::writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand,
                                                    char option) {
  for (auto &term : terms_) term->writeGlobalOperandProbes(probes, operand, option);
}

// Mirrors write2DS for the probes, with operators free of blanks. The token list passes a counter
// started again at 0 for this pass, not the one left over from the operand pass.
void QSXIntSearchArgument::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) {
  const bool bracketed = terms_.size() > 1;
  if (bracketed) probes.Put("(", 1);
  for (size_t i = 0; i < terms_.size(); ++i) {
    terms_[i]->writeGlobalOperationProbes(probes, operand);
    if (i + 1 < terms_.size()) operator_.writeGlobalOperationProbes(probes, operand);
  }
  if (bracketed) probes.Put(")", 1);
}

void QSXIntSearchArgument::writeForms(QSXBuffer &probes, unsigned short &form, char option) {
  for (auto &term : terms_) term->writeForms(probes, form, option);
}

// Stays on one term until it has no more lists, then moves on. With two lists in the first term
// and one in the second, calls one to three return those lists and the fourth returns null. The
// cursor then equals the number of terms, so further calls keep returning null until
// resetProbeWalk.
QSXQueryProbeFormsList *QSXIntSearchArgument::nextProbeFormsList() {
  while (termCursor_ < terms_.size()) {
    if (QSXQueryProbeFormsList *list = terms_[termCursor_]->nextProbeFormsList()) return list;
    // Leaving the loop here keeps the reset below from indexing past the last term.
    if (++termCursor_ == terms_.size()) break;
    // The next term's cursors are rewound before its first list is requested, so that its walk
    // starts at the beginning.
    terms_[termCursor_]->resetProbeCursors();
  }
  return nullptr;
}

void QSXIntSearchArgument::resetProbeWalk() {
  for (auto &term : terms_) term->resetProbeCursors();
  termCursor_ = 0;
}
