// qsxup42_update_words: the word update kernel that merges the sorted word work files of an update
// collection with the dictionary of the update copy into the new copy's DIC, DOX and COX and
// writes the word list "kovunw".
#pragma once
#include <cstdint>

#include "engine/kernel/workarea.h"

class QSXWordHandler;

// What one run did (for traces and tests): words written, COX writes of new occurrence entries,
// DOX units written (new, copied and mixed).
struct QSXUp42Counts {
  uint32_t words = 0;
  uint32_t coxWrites = 0;
  uint32_t doxUnits = 0;
};

// Runs the word update of the engine whose update context is `ctx` (its service control block
// holds the session's tables, its storage control block the CWA of the run) over the word
// handler `words`, which sortWords has put into its read phase. Writes only the copy named by
// the CWA's target letter; the update copy named by the access record's update digit is only
// read. Returns the return code: 0, 8, 12, 16 or a failing table service's result, also in
// rb->rc with the reason id in rb->reason ("UP201" to "UP211"). Internal errors end through the
// kernel abend service (a QSXException of "UP208", "UP210", "UP221"-"UP228"); a read failure of
// the word files passes on their QSXException. Every exit closes "kovunw" and the session's
// tables. The buffers are entries 'B' of the run's allocation table: the caller releases them.
[[nodiscard]] int qsxup42_update_words(Wubactx *ctx, QSXWordHandler *words, Wubseqrb *rb,
                                       QSXUp42Counts *counts = nullptr);
