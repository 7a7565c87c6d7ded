// The restriction table (qsxsr42): the next execution list of the node the driver found ready,
// as built (headers of steps), and the table through which the driver calls the operand
// evaluation.
#pragma once
#include <cstdint>

#include "engine/kernel/resultlist.h"
#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// Limits of one execution list.
constexpr int QSX_LIST_STEPS = 6;       // steps per execution list
constexpr int QSX_TABLE_STEPS = 11;     // step slots of the restriction table
constexpr int QSX_CANDIDATES = 43;      // restriction candidates
constexpr int QSX_LIST_HEADERS = 6;     // headers of one list (each takes at least one step)
constexpr int QSX_HEADER_SECTIONS = 500; // section numbers a section header carries at most

// One step: an operand to read, or 'X' the node's partial result of its previous list.
struct QSXBuiltStep {
  char kind;                // 'A' argument, 'I' inner node, 'W' dictionary word, 'X' partial result
  QSXListPosition position; // of the operand's list entry ((0, 0) for 'X')
  uint8_t entry[36];        // copy of the operand's list entry (the node's pending entry for 'X')
};

// One list header: an operand list (the node's letter and its steps) or a section list ('P' or
// 'Q' with one step and the node's sorted section numbers).
struct QSXBuiltHeader {
  char letter;
  char state;
  bool section;
  int16_t stepCount;
  int16_t firstStep;        // index of its first step in QSXBuiltList::steps
  int16_t sectionCount;
  int16_t sections[QSX_HEADER_SECTIONS];
};

// An execution list as the restriction table built it. Memory only.
struct QSXBuiltList {
  int16_t headerCount;
  QSXBuiltHeader headers[QSX_LIST_HEADERS];
  int16_t stepCount;
  QSXBuiltStep steps[QSX_TABLE_STEPS];
  QSXListPosition target;   // the pending entry of the node whose result the list computes
  uint8_t targetEntry[20];  // that pending entry
};

// One restriction candidate: a non-blank restriction-list entry.
struct QSXCandidate {
  int32_t value;
  int16_t index;            // restriction-list index (from 1)
  char letter;
  uint8_t usable;           // 0, or 255 when flagged
};

// The restriction table of a session (kernel storage, made on first use): the candidates and
// the list being built. Memory only.
struct QSXRestrictionTable {
  QSXKBlockHeader header;   // storage block header
  char eye[18];             // "*** RESTTABLE ***"
  int16_t candidateCount;
  QSXCandidate candidates[QSX_CANDIDATES];
  bool shared;              // the node's pending entry or an operand entry carries 'M'
  QSXBuiltList list;
};

// Builds the next execution list for the top frame of the result stack into the restriction
// table (QSXDriverArea::restrictionTable) and records its target in the driver area. May mark
// frames finished ('Y') or leave the node open for a further list ('N' with its next operand).
// Returns 0. Abends SR870 at 42.01-42.19 for missing or broken structures.
int qsxsr42_build_list(Zebsyscb *cb);
// The restriction table of the session (null before the first list).
[[nodiscard]] QSXRestrictionTable *qsxsr42_table(Zebsyscb *cb);

// The steps the driver calls around an execution list: the operand evaluation of the list just
// built, and the release of the per-call operand lists (on every way out of the driver).
struct QSXExecutionSteps {
  void (*evaluate)(Zebsyscb *);
  void (*release)(Zebsyscb *);
};
// Process wide; a test may replace an entry and must restore the table.
[[nodiscard]] QSXExecutionSteps &qsx_execution_steps();
void qsx_execution_steps_reset();
