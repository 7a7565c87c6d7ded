// qsxsr43: the operand evaluation of an execution list.
#include "engine/search/operandlists.h"

void qsxsr43_evaluate_operands(Zebsyscb *, QSXOperandCommon **) {}

void qsxsr43_next_operand_data(Zebsyscb *, QSXOperandCommon *common, int16_t slot, int16_t,
                               int16_t, const QSXOccTuple *) {
  QSXOperandSlot &s = common->slots[slot];
  qsx_slice_clear(&s.read);
  s.current = &s.read;
  s.nextSection = QSX_NO_SECTION;
  s.tuple.document = QSX_NO_SECTION;
}

void qsxsr43b_write_result_item(Zebsyscb *, uint8_t *rc, QSXOperandCommon *, int16_t,
                                const QSXOccTuple *) {
  *rc = 0;
}

void qsxsr43_release_operand_lists(Zebsyscb *, QSXOperandCommon **common) { *common = nullptr; }

void qsx_slice_reset_steps(Zebsyscb *, QSXOperandCommon *, bool) {}

int16_t qsx_slice_combine(Zebsyscb *, QSXOperandCommon *, int16_t, int16_t) {
  return QSX_NO_SECTION;
}
