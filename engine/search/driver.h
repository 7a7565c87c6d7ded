// The query execution driver (qsxsr40): its result stack of open nodes and its restriction list,
// the typed work blocks that the driver and the restriction table (qsxsr42) share.
#pragma once
#include <cstdint>

#include "engine/kernel/resultlist.h"
#include "engine/kernel/utilities.h"
#include "engine/search/rewrite.h"
#include "services/buffer/zebsyscb.h"

struct QSXSearchControl;
struct QSXOperandCommon;

// One frame of the result stack: an open node of the operator tree.
struct QSXResultFrame {
  char letter;             // operator letter (0 for the root pseudo-operator)
  char state;              // state char of the node's pending entry
  int16_t operandCount;    // operands to visit (1 for 'P' and 'Q')
  int16_t current;         // operand being visited (from 1; 0 = none yet)
  QSXListPosition op;      // the node's operator record
  QSXListPosition pending; // the node's pending entry ((0, 0) for the root)
  char done;               // 'N' open, 'Y' finished by the restriction table
  int16_t nextOperand;     // operand at which the next execution list continues (0 = no list yet)
  char positionOwner;      // 'Y' when this frame switched the position flag on
  int16_t restriction;     // index of the node's restriction-list entry (0 = none)
};

// The result stack "*QURY RES.STACK*": chained kernel storage blocks of 54 frames; a new block is
// chained when one is full, and an emptied one is released. Memory only.
constexpr int QSX_STACK_FRAMES = 54;
struct QSXResultStackBlock {
  QSXKBlockHeader header;  // eye-catcher "*QURY RES.STACK*"; next/prev chain the blocks
  int16_t capacity;        // 54
  int16_t used;            // frames in use in this block
  int32_t depth;           // stack depth (all blocks), handed to the restriction table
  QSXResultFrame frames[QSX_STACK_FRAMES];
};

// One restriction-list entry (blank: letter 0 and index cleared).
struct QSXRestrictionEntry {
  char letter;             // operator letter of the node that owns the entry
  char state;              // state char of the node
  int32_t value;           // 0 as written by the driver; 65535 when dropped
  char firstKind;          // kind of the first operand ('A', 'I', 'W')
  QSXListPosition first;   // its position
  char secondKind;         // kind of the second operand (restricting entries only)
  QSXListPosition second;  // its position; for a section entry the node's operator record
};

// The restriction list "*QURY REST.LIST*": chained blocks of 49 entries, indexes from 1 over all
// blocks. Memory only.
constexpr int QSX_RESTRICTION_ENTRIES = 49;
struct QSXRestrictionBlock {
  QSXKBlockHeader header;  // eye-catcher "*QURY REST.LIST*"
  int16_t capacity;        // 49
  int16_t used;            // entries in use in this block
  QSXRestrictionEntry entries[QSX_RESTRICTION_ENTRIES];
};

// The driver's work area (kernel storage, one per session, hung on the search control block's
// result-stack field): the list records in hand, the stack, the restriction list, the position
// flag and the pending entry that the current execution list computes. Kept between calls; the
// stack and the restriction list are blanked at every execution. Memory only.
struct QSXDriverArea {
  QSXKBlockHeader header;            // "*QURY DRIVER.WA*"
  QSXListInHand operators;           // QUROPRTR
  QSXListInHand pending;             // QURYPNDL
  QSXListInHand arguments;           // QUARGUML
  QSXListInHand words;               // QURWORDL
  QSXResultStackBlock *stack;        // first block of the result stack
  QSXRestrictionBlock *restrictions; // first block of the restriction list
  void *restrictionTable;            // the restriction table of qsxsr42 (made on first use)
  QSXOperandCommon *operandCommon;   // the operand evaluation's common block (null: none yet)
  char positionFlag;                 // 'Y' while a node that needs word positions is open
  QSXListPosition target;            // pending entry of the node the execution list computes
};

// The driver area of the session (made on first use; its list buffers are the search control
// block's). Null without a search control block.
[[nodiscard]] QSXDriverArea *qsxsr40_area(Zebsyscb *cb);

// Executes the current query for the slice window of the control block (QUER). Results go into
// the lists of the operand evaluation, messages into the request block (SR401-SR406). Abends
// SR800 at 40.01-40.09, 40.13, 40.14 for broken lists.
void qsxsr40_execute(Zebsyscb *cb);

// The result stack of the session: made on first use. Frames are addressed from 1 (the root).
[[nodiscard]] QSXResultStackBlock *qsxsr40_stack(Zebsyscb *cb, QSXSearchControl *sc);
// The frame at depth d (1 = the root), or null outside the stack.
[[nodiscard]] QSXResultFrame *qsxsr40_frame(QSXResultStackBlock *stack, int32_t d);
// Pushes a blank frame (chaining a block when the last one is full); answers it.
QSXResultFrame *qsxsr40_push(Zebsyscb *cb, QSXResultStackBlock *stack);
// Lowers the depth by one (nothing at depth 0); chained blocks are kept for later pushes.
void qsxsr40_pop(Zebsyscb *cb, QSXResultStackBlock *stack);

// The restriction list of the session: made on first use.
[[nodiscard]] QSXRestrictionBlock *qsxsr40_restrictions(Zebsyscb *cb, QSXSearchControl *sc);
// The entry with index i (from 1), or null.
[[nodiscard]] QSXRestrictionEntry *qsxsr40_restriction(QSXRestrictionBlock *list, int i);
// Appends an entry (a new block when the last one is full); answers its index.
int qsxsr40_add_entry(Zebsyscb *cb, QSXRestrictionBlock *list, const QSXRestrictionEntry &e);
// Blanks entry i (value 65535); nothing for 0.
void qsxsr40_drop_entry(QSXRestrictionBlock *list, int i);
