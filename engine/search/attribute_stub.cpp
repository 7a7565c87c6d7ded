// Stand-in for the attribute condition "FS" ... "FE" until the occurrence classes are built: the
// part is checked for its frame ("FS", "(", ..., "FE") and skipped; it yields no condition.
#include <string>

#include "engine/search/searchsteps.h"
#include "engine/search/tokparm.h"
#include "services/error/exception.h"

namespace {
void expect(Tokparm *tok, const char *text) {
  if (tok->is(text)) return;
  std::string found = tok->atEnd() ? std::string("* END OF QUERY *")
                                   : std::string(tok->pointer(), static_cast<size_t>(tok->length()));
  QSX_THROW("qsxsr10f", "expectTok(Tokparm*,char*)", 1810, found.c_str(), text);
}
} // namespace

QSXOccurrences *qsxsr10_parse_attribute_part(Zebsyscb *cb, Tokparm *tok) {
  tok->skip(0); // scan the current token again from its start
  tok->next();
  expect(tok, "FS");
  tok->next();
  expect(tok, "(");
  while (!tok->atEnd() && !tok->is("FE")) tok->next();
  expect(tok, "FE");
  tok->next();
  cb->attributeCondition = nullptr;
  return nullptr;
}

void qsxsr10_release_attribute_part(Zebsyscb *cb) { cb->attributeCondition = nullptr; }
