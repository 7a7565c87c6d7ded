// Stand-in for the positional matcher until it is built: no positional matching, so groups are
// evaluated on their bitmaps alone.
#include "engine/search/operandlists.h"

const QSXSlice *qsxsr43e_match_positions(Zebsyscb *, QSXOperandCommon *, int16_t, QSXGroupEntry *,
                                         QSXGroupTable *, int16_t *) {
  return nullptr;
}
