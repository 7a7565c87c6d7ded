// The index access verb (ACCS, LEAV) and the document id retrieval (GLAD) of the storage kernel.
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// The access work area (cb->acWork): a kernel storage block made on the first ACCS or LEAV and
// kept with the control block. Memory only; the comments give the fields' byte offsets.
struct QSXACWorkArea {
  QSXKBlockHeader header;
  char kind;                 // access kind 'I', 'R' or 'S'
  char indexId[8];           // blank-padded
  char firstDB;              // 'A', 'B', '0'
  char secondDB;             // '1', '2', '0'
  int32_t docIdLength;       // -1 variable
  char option;               // 'G', 'D', other: standard
  // List control: the start positions of the list reads (DOX control values).
  int32_t primary12, primary13;
  int32_t update12, update13, update15;
  // The result of the last dataset operation made through the area {return code, reason}.
  uint8_t lastRc, lastReason;
};

// Handler of the requests ACCS and LEAV (also called with the codes SIGN and SOFF, which do
// nothing). ACCS sets up cb->dbar and, for a search access, opens the index tables and builds the
// access lists "ACCSOCCL" and "ACCSDELS"; LEAV closes the tables, releases the session's query
// lists and the access lists and frees cb->dbar. Results: the request block's return code and
// message (module "qsxac00"). Any other request code ends the request with "AC250". Returns 0.
int qsxac00_access(Zebsyscb *cb);

// Handler of the request GLAD: translates a batch of result entries (document numbers) into
// output items {int16 L, id, u32 word[, u32 second word]} through the combined document number
// index, filtered by an optional id-pattern list. The parameter block is the last 40 bytes of the
// request text (little-endian):
//   0 u16 (the text's own length word position)   2 8 bytes kept   12 u32 entries handle
//   16 i32 entry count   20 i32 out: items   24 i32 out: entries processed   28 u32 pattern list
//   handle (0 none)   32 u32 pattern-state handle (0: first call of a series; GLAD stores it)
//   36 i32 pattern list length
// Handles are those of the session's handle table (handles.h). A handle that names no live block
// of its kind ends the request with "GLA01"; so does an index read failure ("GL001") and a
// number without document ("GL002"). Early ends are errors with severity 8 and the output and
// counts of what was delivered: "GL003" no storage for the patterns, "GL004" a pattern kind other
// than 'P' and 'Q', "GL005" a batch longer than the work buffer's number array, "GL006" items
// beyond the output area, "GL007" a parameter block shorter than 40 bytes or a bad pattern list.
// Returns 0.
int qsxgladn_add_to_doclist(Zebsyscb *cb);

// Size of GLAD's parameter block at the end of the request text.
constexpr int32_t QSX_GLAD_PARMS = 40;
// A caller's entry: {u32 document number, u32 second word, flag byte, 3 bytes}.
constexpr int32_t QSX_GLAD_ENTRY = 12;
