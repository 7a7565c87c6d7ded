// The query rewrite before execution (qsxsr41): expanded arguments become OR nodes, every node
// gets its hit estimate and order-free nodes their operands sorted; and the list record "in hand"
// through which the rewrite, the driver and the restriction table reach the query's lists.
#pragma once
#include <cstdint>

#include "engine/kernel/resultlist.h"
#include "services/buffer/zebsyscb.h"

struct QSXSearchControl;

// One record buffer of a query list (the search control block's buffer for the list). The buffer's
// header names the list (number and name at 8); a used length of 0 means no record is held.
// A changed record is written back before another record of the list is read into the buffer.
struct QSXListInHand {
  uint8_t *buffer = nullptr;
  int32_t size = 0;     // record size: 1,024, or the word list's record size
  bool dirty = false;
};

// The `length` bytes at `pos` of the list, reading the record into the buffer when it holds
// another one (a changed record is written back first). Null when the position is negative, the
// record cannot be read or written back, or the bytes do not lie within the record's used length.
[[nodiscard]] uint8_t *qsx_list_at(Zebsyscb *cb, QSXListInHand &list, QSXListPosition pos,
                                   uint32_t length);
// Writes the held record back when it changed; answers the dataset put's return code (0 when
// nothing was written; 4 replaced; above 4 failed).
[[nodiscard]] int qsx_list_write_back(Zebsyscb *cb, QSXListInHand &list);
// Forgets the held record (the next qsx_list_at reads again). REQUIRES: the record is unchanged.
void qsx_list_forget(QSXListInHand &list);

// The highest record numbers a query list may use.
constexpr int16_t QSX_MAX_LIST_RECORD = 32767;

// The rewrite's work area: the four lists it positions, the last positioning and the failure
// descriptor that a failed positioning fills.
struct QSXRewriteArea {
  Zebsyscb *cb = nullptr;
  QSXListInHand operators;  // 'O' QUROPRTR
  QSXListInHand pending;    // 'I' QURYPNDL
  QSXListInHand arguments;  // 'A' QUARGUML
  QSXListInHand words;      // 'L', 'W' QURWORDL
  char kind = 0;            // the list kind positioned last
  QSXListPosition position{0, 0};
  uint8_t *entry = nullptr; // the entry positioned last
  const char *reason = nullptr;  // failure: reason id ("SR510" ...)
  const char *point = nullptr;   // failure: trace point ("41.17" ...)
  const void *dump = nullptr;    // failure: the structure to dump (24 bytes)
};

// Positions the list of `kind` ('O' operators, 'I' pending, 'A' arguments, 'L' or 'W' the word
// list) at `pos` (area->entry then points at the entry). Returns 0; 24 after filling the failure
// descriptor (SR510 'O', SR511 'I', SR512 'A', SR513 'L'/'W'); 16 for another kind.
[[nodiscard]] int qsxsr41_locate(QSXListPosition pos, char kind, QSXRewriteArea *area);

// Runs the rewrite for the current query of the session: every operand 'L' becomes an OR node
// (a chain of them past one record), a single word 'W', or an empty node 'Z'; every node below the
// root gets its estimate as hit count; '+', 'K', 'S', 'U' and 'X' nodes get their operands sorted
// by count. Returns 0. Every failure writes a trace record and abends SR840 (the failure's point).
// REQUIRES: the query is set up (lists written to the session's query datasets).
int qsxsr41_rewrite(Zebsyscb *cb);

// The estimated hit count of a node with weight factor `factor` over its operands' counts in
// order: '|' and 'X' the sum; "+KSUNAQP" f x c1, then f x min(E, f x ci) per further operand;
// other letters f x c1. Saturates at INT32_MAX.
[[nodiscard]] int32_t qsxsr41_estimate(char letter, int32_t factor, const int32_t *counts, int n);
