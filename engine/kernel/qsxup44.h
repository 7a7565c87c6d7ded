// The update merge of an update run: the run's documents from "kovexin" into the new update copy
// of the document id index (DEX) and of the document number index (DIX).
#pragma once
#include <cstdint>

#include "engine/kernel/workarea.h"

// Merges the records of "kovexin" with the current update copy's DEX and DIX into the DBD area's
// target copy. The records are sorted by key first (the separator comparison when the control
// block's key separator is set, else the plain comparison; equal keys by document number), so
// their order in the file does not matter; of a document named twice the last record wins and
// the earlier numbers are appended to "kovdln1" for deletion. Allocates its buffers as type `B`
// in the context's table (the caller releases them). Returns 0, or the return code it also puts
// into rb with the reason: UP401 storage, UP402/UP403 opening a DEX/DIX copy, UP404 opening
// "kovexin", UP405/UP406 reading the old DEX/DIX, UP407 reading "kovexin" (a short or oversized
// record), UP408/UP409 writing the new DEX/DIX (and recording dropped documents), UP411 closing
// the tables, UP412 closing "kovexin". The tables are closed on every path.
[[nodiscard]] int qsxup44_update(Wubactx *ctx, Wubseqrb *rb);

// Key comparisons of the merge: keys are {uint16 length counting itself, bytes}. The plain
// comparison orders by unsigned bytes, a shorter key first on an equal prefix; the separator
// comparison ignores each key's bytes from its first `separator` byte on.
[[nodiscard]] int qsx_compare_keys(const uint8_t *a, const uint8_t *b, char separator);
