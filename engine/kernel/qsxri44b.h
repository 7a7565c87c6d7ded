// The reorganisation control record Wubrcpo and the document index rebuild of a reorganisation.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXSortList;

// The reorganisation control record, as far as the kernel's reorganisation steps read it. Memory
// only. The first field is the service control block; the list-file object holds the documents
// that stay in the index.
struct Wubrcpo {
  Zebsyscb *service;   // the service control block (its CWA names the access record)
  QSXSortList *list;   // records {int32 number, uint16 key length + 2, key}, in DEX order
};

// Writes the sorted document list of the control record into a new copy of the document id
// index: "BDEX" when the current primary copy is 'A', "ADEX" when it is 'B'. Returns 0; 8 with
// the reason RI706 (another primary copy, or the copy cannot be created), RI707 (its header),
// RI711 (reading the list, or a damaged record), RI712 (writing entries), RI713 (closing the
// tables); 16 with RI701 when the work buffer cannot be allocated. The tables are closed and the
// list is released on every path (ctl->list becomes null).
[[nodiscard]] int qsxri44b_reorg_dex(Wubrcpo *ctl, char *reason);
