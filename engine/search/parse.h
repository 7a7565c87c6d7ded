// The work state of one query parse shared by the parse driver, the token scan and the
// reductions: the operator and operand stacks, the three lists and the parse state.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/search/querylists.h"
#include "engine/search/tokparm.h"

// The operator stack: entries of the operator's bytes (letter and argument; for a section
// restriction letter, 0, int16 count and the ids) followed by an int16 with the entry's total
// length, so that entries are taken off from the top. Grows without a fixed limit; storage that
// runs out ends the request with abend SR620/SR629.
class QSXOperatorStack {
public:
  QSXOperatorStack() { data_.reserve(64); } // a few operators without growing
  void push(const uint8_t *bytes, uint32_t length);
  bool empty() const { return data_.empty(); }
  // The top entry's bytes (without its length word) and their length; REQUIRES: not empty.
  const uint8_t *top(uint32_t *length) const;
  void pop();
  Zebsyscb *cb = nullptr;

private:
  std::vector<uint8_t> data_;
};

// The operand stack; storage that runs out ends the request with abend SR620/SR628.
class QSXOperandStack {
public:
  void push(const QSXOperand &o);
  bool empty() const { return data_.empty(); }
  const QSXOperand &top() const { return data_.back(); }
  void pop() { data_.pop_back(); }
  size_t size() const { return data_.size(); }
  Zebsyscb *cb = nullptr;

private:
  std::vector<QSXOperand> data_;
};

// One parse.
struct QSXParse {
  QSXParse(Zebsyscb *c, QSXSearchControl *s, Tokparm *t);

  Zebsyscb *cb;
  QSXSearchControl *sc;
  Tokparm *tok;
  QSXQueryList args;
  QSXQueryList oprs;
  QSXQueryList pend;
  QSXOperatorStack ops;
  QSXOperandStack operands;
  QSXParseResult result;
  // Parse state.
  bool resultOption = false;    // "(XR)": every word operand carries a term number
  uint16_t pendingDistance = 0; // the 'A'/'N' argument for the next argument entry
  uint8_t lastOperatorArg = 0;  // argument byte of the operator token read last
  int openParens = 0;           // "(" entries on the operator stack
  int16_t rc() const;
};

// Token scan: the operator-precedence parse of the expression (cursor on its first token).
void qsxsr10q_parse(QSXParse &p);
// One reduction of the operator on top of the operator stack; returns its letter ('(' for a
// parenthesis, 0 for the bottom marker).
char qsxsr11_reduce(QSXParse &p);
// Appends an argument entry (36 bytes, kind and operand fields filled by the caller) to QUARGUML
// and raises the argument counter. 'A' and 'D' entries get the index's document count as both
// hit counts and number 0; others the counter's low 8 bits, the pending distance (then cleared)
// and the last operator's argument byte. Returns the entry's position.
QSXListPosition qsxsr10q_new_argument(QSXParse &p, uint8_t *entry);
// The position of the query's all-documents argument entry, created on first use.
QSXListPosition qsxsr11_all_documents(QSXParse &p);
