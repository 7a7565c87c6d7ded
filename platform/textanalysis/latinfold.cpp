// The accent and umlaut table of the Latin letters: the rows are constant data (latinfoldtable.cpp,
// made from the Unicode decompositions and character names by gen/mktexttables.cpp).
#include "platform/textanalysis/latinfold.h"

extern const ZylClLatinFold zylLatinFoldTable;

const ZylClLatinFold::Row *ZylClLatinFold::extra(char16_t c) {
  static const Row oe{0, {u'o', u'e'}};
  return c == 0x008C || c == 0x009C ? &oe : nullptr;
}

const ZylClLatinFold &zylLatinFold() { return zylLatinFoldTable; }
