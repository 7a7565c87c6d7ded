// qsxsr10f: the attribute condition "FS" ( condition ) "FE" of a query and its numeric bounds.
//
// Purpose: a query may keep only the documents whose numeric attribute value in a section lies
// between two bounds. The condition stands at an operand position of the query text; its parse
// builds a tree of slice producers (attribute ranges joined by '&' and '|') and keeps its root in
// the control block, where the query-result access of every evaluation pass finds it.
//
// Grammar (each literal a whole token of the token cursor):
//   attribute part  "FS" "(" condition ")" "FE"
//   condition       term { "|" term }            left-nested '|'
//   term            factor { "+" factor }        left-nested '&' ("+" binds before "|")
//   factor          "(" condition ")" | comparison
//   comparison      "PN" "(" { section name } ")" bound bound
//   bound           6 bytes at a token's start: two comparison characters, then a little-endian
//                   IEEE single; the first bound is the lower end, the second the upper end
//
// Invariants:
//   (1) "<<" and ">>" are strict: the bound becomes the next representable single below ("<<")
//       or above (">>") the value, for any magnitude; every other pair is inclusive.
//   (2) A bound is read only when its 6 bytes lie inside the query text; otherwise, or for a
//       token shorter than 2 bytes, QSXException 1810.
//   (3) A comparison whose names give no section id matches no document: it becomes a producer
//       of empty slices, so the operations over it always have both operands.
//   (4) While a condition is parsed every object built so far has one owner; a failed parse
//       leaves nothing behind and no condition in the control block.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/search/occurrences.h"
#include "engine/search/searchsteps.h"
#include "engine/search/tokparm.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxsr10f";
using Occ = std::unique_ptr<QSXOccurrences>;

// A condition part that matches no document (invariant 3).
class QSXNoOccurrences : public QSXOccurrences {
public:
  int getNextSpan(QSXBitString &span) override {
    span.newEmpty();
    return 0;
  }
};

std::string tokenText(const Tokparm *tok) {
  if (tok->atEnd()) return "* END OF QUERY *";
  return std::string(tok->pointer(), static_cast<size_t>(tok->length() > 0 ? tok->length() : 0));
}

Occ join(char op, Occ left, Occ right) {
  Occ joined(new QSXOperationOccurrences(op, left.get(), right.get()));
  (void)left.release(); // the operation owns both operands now
  (void)right.release();
  return joined;
}

Occ parseCondition(Zebsyscb *cb, Tokparm *tok);

Occ parseComparison(Zebsyscb *cb, Tokparm *tok) {
  expectTok(tok, "PN");
  tok->next();
  expectTok(tok, "(");
  Occ object;
  const bool documents = cb->dbar && cb->dbar->cv17 > 0;
  for (;;) {
    tok->next();
    if (tok->atEnd() || qsxsr10_token_is(tok, ")")) break;
    if (!documents) continue;
    unsigned short ids[255];
    unsigned short n = getSectionID(cb, tok->pointer(), tok->length(), ids, 255);
    if (n > 255) n = 255;
    for (unsigned short k = 0; k < n; ++k) {
      Occ range(new QSXAttribRangeOccurrences(cb, ids[k]));
      object = object ? join('|', std::move(object), std::move(range)) : std::move(range);
    }
  }
  expectTok(tok, ")");
  tok->next();
  float lower = 0.0f, upper = 0.0f;
  parseFDcomparison(tok, &lower);
  parseFDcomparison(tok, &upper);
  if (!object) object.reset(new QSXNoOccurrences());
  object->setRange(lower, upper);
  return object;
}

Occ parseFactor(Zebsyscb *cb, Tokparm *tok) {
  if (!qsxsr10_token_is(tok, "(")) return parseComparison(cb, tok);
  tok->next();
  Occ inner = parseCondition(cb, tok);
  expectTok(tok, ")");
  tok->next();
  return inner;
}

Occ parseTerm(Zebsyscb *cb, Tokparm *tok) {
  Occ built = parseFactor(cb, tok);
  while (qsxsr10_token_is(tok, "+")) {
    tok->next();
    Occ next = parseFactor(cb, tok);
    built = join('&', std::move(built), std::move(next));
  }
  return built;
}

Occ parseCondition(Zebsyscb *cb, Tokparm *tok) {
  Occ built = parseTerm(cb, tok);
  while (qsxsr10_token_is(tok, "|")) {
    tok->next();
    Occ next = parseTerm(cb, tok);
    built = join('|', std::move(built), std::move(next));
  }
  return built;
}
} // namespace

int qsxsr10_token_is(Tokparm *tok, const char *text) {
  return tok->kind() != 'Q' && tok->is(text) ? 1 : 0;
}

void expectTok(Tokparm *tok, const char *text) {
  if (qsxsr10_token_is(tok, text)) return;
  QSX_THROW(kModule, "expectTok(Tokparm*,char*)", 1810, tokenText(tok).c_str(), text);
}

void parseFDcomparison(Tokparm *tok, float *value) {
  const int32_t start = tok->tokenStart();
  // Invariant (2): a bound token of 2 bytes at least whose 6 bytes lie in the text.
  if (tok->atEnd() || tok->length() < 2 || start < 1 || start + 5 > tok->textLength())
    QSX_THROW(kModule, "parseFDcomparison(Tokparm*,float*)", 1810, tokenText(tok).c_str());
  const char *p = tok->base() + start - 1;
  const uint32_t word = load_u32le(reinterpret_cast<const uint8_t *>(p + 2));
  float v;
  std::memcpy(&v, &word, sizeof v);
  if (p[0] == '<' && p[1] == '<')
    v = std::nextafter(v, -INFINITY); // invariant (1)
  else if (p[0] == '>' && p[1] == '>')
    v = std::nextafter(v, INFINITY);
  *value = v;
  tok->skip(6);
  tok->next();
}

QSXOccurrences *qsxsr10_parse_attribute_part(Zebsyscb *cb, Tokparm *tok) {
  tok->skip(0); // the operand loop has begun to consume the token: scan it again from its start
  tok->next();
  expectTok(tok, "FS");
  tok->next();
  expectTok(tok, "(");
  tok->next();
  Occ condition = parseCondition(cb, tok);
  expectTok(tok, ")");
  tok->next();
  expectTok(tok, "FE");
  tok->next();
  qsxsr10_release_attribute_part(cb); // a second part replaces the first
  cb->attributeCondition = condition.release();
  return cb->attributeCondition;
}

void qsxsr10_release_attribute_part(Zebsyscb *cb) {
  delete cb->attributeCondition;
  cb->attributeCondition = nullptr;
}
