// The automatic-merge rule of index creation and its table "VLTAM".
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct VLT_CREATWRK;

// One row: total-size limit and new-part threshold in bytes; -1 means no limit.
struct VltAmRow {
  int64_t limit;
  int64_t threshold;
};
struct VltAmTable {
  bool off = false;
  std::vector<VltAmRow> rows;
};

// Reads a "VLTAM" text (lines cut at 255 characters; numbers of digits and '.' read without
// overflow; a product above 2147483647 means no limit) into `table`.
void vlt_ParseAutoMerge(const char *text, size_t length, VltAmTable *table);
// The table of the current directory's "VLTAM" (the default rows when it is missing).
void vlt_ReadAutoMerge(VltAmTable *table);
// 1 when the first row whose limit lies above `total` has a threshold at or below `newSize`.
int vlt_AutoMergeDecision(const VltAmTable &table, int64_t total, int64_t newSize);
// Sum of the two files' lengths of a part (0 when it cannot be opened).
int64_t vlt_IndexPartSize(const char *name, const char *dir, int part, int variant, const char *letters);
// The automatic-merge rule after a creation: 1 when a merge of the secondary part is due.
int vltNeedToMerge(const VLT_CREATWRK *cw);
// Fuzz entry: the bytes as a "VLTAM" text.
int vltAutoMergeFuzzEntry(const uint8_t *data, size_t size);
