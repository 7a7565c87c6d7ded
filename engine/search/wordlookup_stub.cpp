// Stand-in for the dictionary word lookup until it is built: it finds no word, so QURESULT keeps
// its zero counts and a QUER query ends without evaluation.
#include "engine/search/searchsteps.h"

void qsxsr12_lookup_words(Zebsyscb *, QSXParseResult *) {}
