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
#include "engine/ling/inttokenlist.h"

#include "engine/ling/intsearchterm.h"
#include "services/error/exception.h"

namespace {

bool isBracket(const QSXIntTokenBase &t, QSXTokenType type) {
  return t.kind() == QSX_INT_SUBQUERY && static_cast<const QSXIntSubqueryToken &>(t).get_type() == type;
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
