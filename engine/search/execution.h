// The restriction table (qsxsr42): the next execution list of the node the driver found ready,
// and the table through which the driver calls the operand evaluation.
#pragma once
#include <cstdint>

#include "engine/kernel/resultlist.h"
#include "engine/kernel/utilities.h"
#include "engine/search/execlist.h"
#include "services/buffer/zebsyscb.h"

// Builds the next execution list for the top frame of the result stack into the session's
// execution list block (search control block, executionList; made on first use) with the
// restriction table (QSXDriverArea::restrictionTable), and records the list's target in the driver
// area. May mark frames finished ('Y') or leave the node open for a further list ('N' with its
// next operand). Returns 0. Abends SR870 at 42.01-42.19 for missing or broken structures.
int qsxsr42_build_list(Zebsyscb *cb);
// The execution list block and the restriction table of the session (null before the first list).
[[nodiscard]] QSXExecList *qsxsr42_list(Zebsyscb *cb);
[[nodiscard]] QSXRestTable *qsxsr42_table(Zebsyscb *cb);

// The steps the driver calls around an execution list: the operand evaluation of the list just
// built, and the release of the per-call operand lists (on every way out of the driver).
struct QSXExecutionSteps {
  void (*evaluate)(Zebsyscb *);
  void (*release)(Zebsyscb *);
};
// Process wide; a test may replace an entry and must restore the table.
[[nodiscard]] QSXExecutionSteps &qsx_execution_steps();
void qsx_execution_steps_reset();
