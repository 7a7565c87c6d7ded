// QSXIntQueryTokenList4SM: the internal form of an analysed native query, an ordered list of
// owned internal tokens that the query analysis appends to and that writes the token stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ling/inttoken.h"

class QSXBuffer;

// The list cleans its sequence up while tokens are appended (no leading or doubled operators,
// no empty bracket pairs) and owns every token it keeps. One thread at a time.
class QSXIntQueryTokenList4SM {
public:
  QSXIntQueryTokenList4SM();
  QSXIntQueryTokenList4SM(const QSXIntQueryTokenList4SM &) = delete;
  QSXIntQueryTokenList4SM &operator=(const QSXIntQueryTokenList4SM &) = delete;
  ~QSXIntQueryTokenList4SM();

  // Appends `token` (taken over) unless the rules below drop it; a token the list does not keep
  // is deleted before the call returns, and so is a kept token that the new one cancels:
  //  - an operator after an attribute criterion's end delimiter is dropped;
  //  - an operator at the start, after an operator, after "(", after a free-text argument (or
  //    any token other than a search argument, numeric token, attribute delimiter or ")") is
  //    dropped; after a section token both go;
  //  - ")" right after "(" removes both, and an operator or section token before the "(";
  //  - a section token replaces a section token right before it;
  //  - tokens of kinds 1, 4 and 5 are dropped.
  // Never fails.
  void addToken(QSXIntTokenBase *token);

  // Writes the stream: every token's records in list order with one token counter from 0 and
  // the list's probe mode; then stores the counter. Throws QSXException 420 when the list holds
  // no token or the request text is still empty afterwards; the tokens' errors (778, 423, 425,
  // 429, 430, 434) pass through, and the stored count is then unchanged.
  void write2DS(ReqParms &area);

  // qualify or resetResolved of every token in order.
  void qualifyTokens(QSXDocumentModel &model);
  void resetResolvedTokens(QSXDocumentModel &model);

  // Deletes every token; the stored count becomes 0 and the probe cursor the first element.
  void clear();
  // Deletes the last token (nothing when the list is empty), without the rules of addToken.
  void removeLast();

  // The query probes into the reply (every record an item of code point 2062): the operand
  // records of all tokens, the status record of the probe mode and `option` (the index type),
  // and the operation record "Q" 0x01 with the operation text. Attribute criteria, from their
  // start to their end delimiter, write nothing. The separators' 429 and 430 pass through.
  void writeQueryProbes(QSXBuffer &probes, char option);
  // The form records of all tokens with one form counter from 0.
  void writeForms(QSXBuffer &probes, char option);

  // The probe forms list walk: resetProbeWalk starts it at the first token (every search
  // argument at its first term); nextProbeFormsList answers the next list of the tokens in list
  // order, null at the end.
  void resetProbeWalk();
  QSXQueryProbeFormsList *nextProbeFormsList();

  size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  QSXIntTokenBase &at(size_t i) const { return *tokens_[i]; }
  // The last token number of the stream written last: the number of its word, masked-word and
  // range records plus the numbers the counter stepped over (qsxIsSkippedTokenNumber).
  unsigned short get_numberedCount() const { return numberedCount_; }
  char get_probeMode() const { return probeMode_; }
  // 'N' (initial), 'A' or 'O'.
  void set_probeMode(char mode) { probeMode_ = mode; }

private:
  std::vector<std::unique_ptr<QSXIntTokenBase>> tokens_;
  uint16_t numberedCount_ = 0;
  char probeMode_ = 'N';
  size_t probeCursor_ = 0;
};
