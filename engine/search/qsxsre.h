// The session request executor: the table of four-letter requests and the dispatcher.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// A request handler: runs the request whose block and data area the control block holds.
typedef int (*QSXSreHandler)(Zebsyscb *cb);

// One row of the session request table. Kind 1 is the sign-on row, 2 the sign-off row, 0 every
// other row; a minimum capacity of 0 means no minimum.
//   byte layout: 12-byte rows {code pointer, handler, int16 minimum, int16 kind}.
struct QSXSreRow {
  char code[5];
  QSXSreHandler handler;
  int16_t minCapacity;
  int16_t kind;
};

// The table in row order, ended by a row of four blanks and a null handler.
extern const QSXSreRow qsxsre_table[];
extern const int qsxsre_table_rows; // rows before the end row

// The row of a four-letter code (exact four-byte match, rows in order), or null.
[[nodiscard]] const QSXSreRow *qsxsre_find_request(const char *code4);
// Runs the request whose block and data area cb holds for the user node and name (16 bytes).
void qsxsre_execute_request(Zebsyscb *cb, const char *userNodeName);
// Phase 0: trace "SRE00" (request code and up to 40 bytes of the data area); else "SRE99"
// (request block bytes 0-7 and 20-35).
void qsxsre_trace_request(Zebsyscb *cb, int phase);

// The handler of rows whose request is not built yet: "SRE04", severity 20, like an unknown code.
int qsxsre_not_built(Zebsyscb *cb);
