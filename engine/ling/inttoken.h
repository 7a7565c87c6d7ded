// The internal tokens of a native query: the token interface (QSXIntTokenBase, QSXIntQueryToken),
// the operator, subquery, section, free-text and search-argument tokens, and the appends that
// every token writer makes to the request text of QUER and QUEF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/querytoken.h"
#include "engine/index/sectionnames.h"
#include "services/error/reqparms.h"

class QSXBuffer;
class QSXDocumentModel;
class QSXQueryProbeFormsList;
class QSXIntZylSearchTerm;

// Kind codes that tokens answer (kind()). Never renumbered: the token list's clean-up rules and
// the probe writers switch on them.
enum QSXIntTokenKind : uint8_t {
  QSX_INT_SEARCH_ARGUMENT = 0,
  QSX_INT_SEARCH_TERM = 1,
  QSX_INT_OPERATOR = 2,
  QSX_INT_SUBQUERY = 3,
  QSX_INT_FREE_TEXT = 6,
  QSX_INT_SECTION = 7,
  QSX_INT_NUMERIC = 8  // numeric token and attribute delimiter
};

// The highest token number a record may carry: the kernel's scanner reads a number only while
// its high byte is at most 25.
enum : unsigned { QSX_INT_MAX_TOKEN_NUMBER = 25 * 256 + 255 };

// Token numbers that no record gets: those whose low byte is an apostrophe (39, 295, …). The
// scanner takes the number of a masked word or range as absent when the byte after the letter
// is an apostrophe, so such a number would not read back. Whoever walks the numbers 1 to a
// list's count (word retrieval) passes over these.
inline bool qsxIsSkippedTokenNumber(unsigned n) { return (n & 0xFF) == 0x27; }

// Steps the stream's counter to the next number a record may carry and answers it; throws
// QSXException 425 when that would pass QSX_INT_MAX_TOKEN_NUMBER (the counter is unchanged).
unsigned short qsxNextTokenNumber(unsigned short &tokenNumber);

// Appending to the request text. Every record is appended only after ReqParms::ensure for its
// full length (778 when it does not fit, nothing written).
// REQUIRES: ensure() passed for at least `n` more bytes.
void qsxReqAppend(ReqParms &area, const void *bytes, size_t n);
// ensure(n), then the n bytes.
void qsxReqWrite(ReqParms &area, const void *bytes, size_t n);
// ensure(strlen(text)), then the text.
void qsxReqWrite(ReqParms &area, const char *text);

// The root of all internal tokens. Tokens are created on the heap; whoever holds a token pointer
// in a list or a field owns it and deletes it through this base. One thread at a time.
class QSXIntTokenBase {
public:
  virtual ~QSXIntTokenBase();
  // The operand records of the query probes, with the operand counter.
  virtual void writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char option) = 0;
  // The token's characters of the probes' operation text.
  virtual void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) = 0;
  // The form records of the query probes, with the form counter.
  virtual void writeForms(QSXBuffer &probes, unsigned short &form, char option) = 0;
  // Qualifies the token's sections against the index's document model; default nothing.
  virtual void qualify(QSXDocumentModel &model);
  // Clears the resolved marks of the token's sections; default nothing.
  virtual void resetResolved(QSXDocumentModel &model);
  // Appends the token's records to the request text. `tokenNumber` is the stream's running
  // counter of word, masked-word and range records; `probeMode` 'N', 'A' or 'O'. Throws
  // QSXException 778 when a record does not fit (records before it stay), and the token's own
  // errors.
  virtual void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) = 0;
  virtual uint8_t kind() const = 0;
};

// The base of the structure tokens: adds the probe forms list walk (none by default).
class QSXIntQueryToken : public QSXIntTokenBase {
public:
  void writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char option) override;
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  void writeForms(QSXBuffer &probes, unsigned short &form, char option) override;
  // The next probe forms list of the token's walk, or null.
  virtual QSXQueryProbeFormsList *nextProbeFormsList();
  // Starts the token's probe forms list walk again; default nothing.
  virtual void resetProbeWalk();
};

// An operator between operands. Types with records: 2 and 5 " + ", 3 " S ", 4 " U ", 6 " | ",
// 10 " A<value> " (the distance operator of the sentence separator); any other type writes
// nothing. The value is below 256.
class QSXIntOperatorToken : public QSXIntQueryToken {
public:
  enum : uint8_t { DISTANCE = 10 };
  // Stores both; a value of 256 or more then throws QSXException 423.
  QSXIntOperatorToken(QSXTokenType type, unsigned short value);
  // A value of 256 or more throws 423 and changes nothing; otherwise stores both.
  void setValue(QSXTokenType type, unsigned short value);

  QSXTokenType get_type() const { return type_; }
  unsigned short get_value() const { return value_; }

  // Appends the operator's record after room for the whole record.
  virtual void writeOperator(ReqParms &area) const;
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  // The operator's characters without blanks ("+", "S", "U", "|", "A<value>").
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  uint8_t kind() const override { return QSX_INT_OPERATOR; }

private:
  // The record's bytes (without blanks when `probe`); answers their count, 0 for no record.
  size_t text(char *out, bool probe) const;
  QSXTokenType type_;
  uint16_t value_;
};

// The opening (7) or closing (8) bracket of a subquery; any other type writes nothing.
class QSXIntSubqueryToken : public QSXIntQueryToken {
public:
  explicit QSXIntSubqueryToken(QSXTokenType type) : type_(type) {}
  QSXTokenType get_type() const { return type_; }
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  uint8_t kind() const override { return QSX_INT_SUBQUERY; }

private:
  QSXTokenType type_;
};

// A section restriction over the query model's section names, shared through a counted link.
// Record: "PN(", for every group and every name of the group (a blank between two) the group's
// qualifier followed by the name, ")", and "(" "^" when the caret flag is 1 (the list's negated
// flag, copied at construction). A list without names writes nothing.
class QSXIntSectionToken : public QSXIntQueryToken {
public:
  explicit QSXIntSectionToken(QSXSectionNames *names);
  ~QSXIntSectionToken() override;
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  // The same characters in the same order, into the probe buffer.
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  void qualify(QSXDocumentModel &model) override;
  void resetResolved(QSXDocumentModel &model) override;
  uint8_t kind() const override { return QSX_INT_SECTION; }
  int32_t get_caretFlag() const { return caretFlag_; }
  // True when the record ends with "(" "^": the caret flag is 1 and the list names a section.
  bool opensCaretGroup() const;

private:
  // Calls emit(bytes, n) for each piece of the record, in order.
  template <class Emit>
  void pieces(Emit emit) const;
  QSXSecNamesLink names_;
  int32_t caretFlag_;
};

// The token of a free-text query term with its optional section restriction: writes the
// section's records, then the term's.
class QSXIntFreeTextArgument : public QSXIntQueryToken {
public:
  // Takes `term` over; creates a section token when `names` is not null.
  QSXIntFreeTextArgument(QSXIntTokenBase *term, QSXSectionNames *names);
  ~QSXIntFreeTextArgument() override;
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  void writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char option) override;
  void writeForms(QSXBuffer &probes, unsigned short &form, char option) override;
  uint8_t kind() const override { return QSX_INT_FREE_TEXT; }

private:
  std::unique_ptr<QSXIntTokenBase> term_;
  std::unique_ptr<QSXIntSectionToken> section_;
};

// The terms of one search argument of the query model joined by one operator. With more than
// one term the records are bracketed: "(" t1 op t2 op … tn ")".
class QSXIntSearchArgument : public QSXIntQueryToken {
public:
  explicit QSXIntSearchArgument(QSXTokenType operatorType);
  ~QSXIntSearchArgument() override;
  // Takes the term over.
  void addTerm(QSXIntZylSearchTerm *term);
  size_t numberOfTerms() const { return terms_.size(); }
  QSXIntZylSearchTerm &termAt(size_t i) const { return *terms_[i]; }
  const QSXIntOperatorToken &get_operator() const { return operator_; }

  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  void writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char option) override;
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  void writeForms(QSXBuffer &probes, unsigned short &form, char option) override;
  // The terms' probe forms lists in term order, passing over terms that have none.
  QSXQueryProbeFormsList *nextProbeFormsList() override;
  // Every term's probe cursors to 0, the term cursor to the first term.
  void resetProbeWalk() override;
  uint8_t kind() const override { return QSX_INT_SEARCH_ARGUMENT; }

private:
  QSXIntOperatorToken operator_;
  std::vector<std::unique_ptr<QSXIntZylSearchTerm>> terms_;
  size_t termCursor_ = 0;
};
