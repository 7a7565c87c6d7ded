// The internal query token list.
//
// Purpose: hold the analysed native query as the ordered internal tokens that the query
// analysis appends, keep the sequence well formed while it grows, and write the token stream.
//
// Invariants:
// (1) The list never starts with an operator and never holds two operators in a row, nor an
//     operator right after "(" or after a free-text argument.
// (2) No "(" is directly followed by ")".
// (3) The list owns every token it holds; a token it does not keep is deleted in addToken.
// (4) numberedCount changes only through a complete write2DS and through clear.
// (5) No operator follows an attribute criterion's end delimiter: the attribute part stands
//     before the expression it restricts and is no operand, so the kernel's scan would take
//     such an operator for a missing operand.
#include "engine/ling/inttokenlist.h"

#include "engine/ling/intattribute.h"
#include "engine/ling/intsearchterm.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"

namespace {

bool isBracket(const QSXIntTokenBase &t, QSXTokenType type) {
  return t.kind() == QSX_INT_SUBQUERY && static_cast<const QSXIntSubqueryToken &>(t).get_type() == type;
}

bool isAttributeEnd(const QSXIntTokenBase &t) {
  const auto *d = dynamic_cast<const QSXIntAttributeDelimiter *>(&t);
  return d && d->get_type() == QSXIntAttributeDelimiter::END;
}

// Calls f(token) for every token outside attribute criteria: a token of kind 8 opens a group
// that ends with the next end delimiter; the whole group is passed over.
template <class F>
void outsideAttributes(const std::vector<std::unique_ptr<QSXIntTokenBase>> &tokens, F f) {
  bool inGroup = false;
  for (const auto &token : tokens) {
    if (inGroup) {
      if (token->kind() == QSX_INT_NUMERIC && isAttributeEnd(*token)) inGroup = false;
      continue;
    }
    if (token->kind() == QSX_INT_NUMERIC) {
      inGroup = !isAttributeEnd(*token);
      continue;
    }
    f(*token);
  }
}

}  // namespace

QSXIntQueryTokenList4SM::QSXIntQueryTokenList4SM() { tokens_.reserve(100); }

QSXIntQueryTokenList4SM::~QSXIntQueryTokenList4SM() = default;

void QSXIntQueryTokenList4SM::addToken(QSXIntTokenBase *token) {
  std::unique_ptr<QSXIntTokenBase> fresh(token);  // deleted on return unless kept
  if (!fresh) return;
  const uint8_t k = fresh->kind();
  if (tokens_.empty()) {
    if (k != QSX_INT_OPERATOR) tokens_.push_back(std::move(fresh));  // invariant (1)
    return;
  }
  const QSXIntTokenBase &last = *tokens_.back();
  const uint8_t b = last.kind();
  switch (k) {
    case QSX_INT_SUBQUERY:
      if (isBracket(*fresh, QSX_TOKEN_CLOSE) && isBracket(last, QSX_TOKEN_OPEN)) {
        tokens_.pop_back();  // invariant (2)
        if (!tokens_.empty() &&
            (tokens_.back()->kind() == QSX_INT_OPERATOR || tokens_.back()->kind() == QSX_INT_SECTION))
          tokens_.pop_back();
        return;
      }
      tokens_.push_back(std::move(fresh));
      return;
    case QSX_INT_SEARCH_ARGUMENT:
    case QSX_INT_FREE_TEXT:
    case QSX_INT_NUMERIC:
      tokens_.push_back(std::move(fresh));
      return;
    case QSX_INT_SECTION:
      if (b == QSX_INT_SECTION) tokens_.pop_back();
      tokens_.push_back(std::move(fresh));
      return;
    case QSX_INT_OPERATOR:
      if (isAttributeEnd(last)) return;  // invariant (5)
      if (b == QSX_INT_SECTION) {
        tokens_.pop_back();
        return;
      }
      if (isBracket(last, QSX_TOKEN_CLOSE) || b == QSX_INT_SEARCH_ARGUMENT || b == QSX_INT_NUMERIC)
        tokens_.push_back(std::move(fresh));
      return;  // invariant (1)
    default:
      return;  // kinds 1, 4, 5
  }
}

void QSXIntQueryTokenList4SM::write2DS(ReqParms &area) {
  unsigned short counter = 0;
  for (const auto &token : tokens_) token->write2DS(area, counter, probeMode_);
  if (tokens_.empty() || area.length == 0)
    QSX_THROW("qsxiqtld", "QSXIntQueryTokenList4SM::write2DS(ReqParms&)", 420);
  numberedCount_ = counter;  // invariant (4)
}

void QSXIntQueryTokenList4SM::qualifyTokens(QSXDocumentModel &model) {
  for (const auto &token : tokens_) token->qualify(model);
}

void QSXIntQueryTokenList4SM::resetResolvedTokens(QSXDocumentModel &model) {
  for (const auto &token : tokens_) token->resetResolved(model);
}

void QSXIntQueryTokenList4SM::clear() {
  if (tokens_.empty()) return;
  tokens_.clear();
  numberedCount_ = 0;
  probeCursor_ = 0;
}

void QSXIntQueryTokenList4SM::removeLast() {
  if (!tokens_.empty()) tokens_.pop_back();
  if (probeCursor_ > tokens_.size()) probeCursor_ = tokens_.size();
}

void QSXIntQueryTokenList4SM::writeQueryProbes(QSXBuffer &probes, char option) {
  unsigned short operand = 0;
  outsideAttributes(tokens_, [&](QSXIntTokenBase &t) { t.writeGlobalOperandProbes(probes, operand, option); });
  // Status: "S", the mode code and the option flag, each only up to the first zero byte.
  const char mode = probeMode_ == 'O' ? 0x0F : probeMode_ == 'A' ? 0x07 : 0x00;
  const char flag = option == 1 || option == 4 ? 0x40 : option == 3 ? static_cast<char>(0x80) : 0x00;
  const char status[3] = {'S', mode, flag};
  const unsigned short n = mode == 0 ? 1 : flag == 0 ? 2 : 3;
  probes.put(QSXDsCharItem(2062, QSX_DS_ATOMIC, status, n, 0));
  probes.openItem(QSXDsItemHdr(QSX_DS_HDR_SIZE, 2062, QSX_DS_ATOMIC));
  probes.Put("Q\x01", 2);
  unsigned short counter = 0;
  outsideAttributes(tokens_, [&](QSXIntTokenBase &t) { t.writeGlobalOperationProbes(probes, counter); });
  probes.closeItem();
}

void QSXIntQueryTokenList4SM::writeForms(QSXBuffer &probes, char option) {
  unsigned short form = 0;
  for (const auto &token : tokens_) token->writeForms(probes, form, option);
}

void QSXIntQueryTokenList4SM::resetProbeWalk() {
  for (const auto &token : tokens_)
    if (auto *t = dynamic_cast<QSXIntQueryToken *>(token.get())) t->resetProbeWalk();
  probeCursor_ = 0;
}

QSXQueryProbeFormsList *QSXIntQueryTokenList4SM::nextProbeFormsList() {
  for (; probeCursor_ < tokens_.size(); ++probeCursor_)
    if (auto *t = dynamic_cast<QSXIntQueryToken *>(tokens_[probeCursor_].get()))
      if (QSXQueryProbeFormsList *list = t->nextProbeFormsList()) return list;
  return nullptr;
}
