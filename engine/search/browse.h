// The result document list "QURYDOCL" of a query: opened, filled from the query occurrence list
// or appended to by the callers, and closed (the "CREL" steps of qsxbr00_release_browse).
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// Appends one document with its flag byte to the list being built in the session's browse work
// area (after "CREL" 'O'). Document number 0 writes the pending data record (flush). Returns 0,
// or 8 when the session has no open list.
[[nodiscard]] int qsxbr10_append(Zebsyscb *cb, uint32_t document, uint8_t flag);
