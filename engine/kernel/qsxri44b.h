// The reorganisation control record Wubrcpo and the document index rebuild of a reorganisation.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXSortList;

// The dataset-service result area of a reorganisation: the second byte receives the secondary
// result (reason) of every dataset open, close, get and put of the reorganisation.
struct Sdmibuff {
  uint8_t result = 0;
  uint8_t secondary = 0;
  uint8_t spare[6] = {};
};

// The reorganisation control record, built by the sequencer after the document-list phase and
// passed to the later phases. Memory only. The kernel's steps read the service control block
// and the key list; the update phases read the storage anchor, the result area and the
// document-list phase's two outputs.
struct Wubrcpo {
  Zebsyscb *service;            // the service control block (its CWA names the access record)
  QSXSortList *list;            // records {int32 number, uint16 key length + 2, key}, in DEX order
  Zebsyscb *storage = nullptr;  // the storage anchor the phases allocate from
  Sdmibuff *sdmi = nullptr;     // the dataset-service result area
  int32_t emptied = 0;          // update units whose documents all moved into primary holes
  int32_t lastMoved = 0;        // the highest update document number moved into a hole
};

// Writes the sorted document list of the control record into a new copy of the document id
// index: "BDEX" when the current primary copy is 'A', "ADEX" when it is 'B'. Returns 0; 8 with
// the reason RI706 (another primary copy, or the copy cannot be created), RI707 (its header),
// RI711 (reading the list, or a damaged record), RI712 (writing entries), RI713 (closing the
// tables); 16 with RI701 when the work buffer cannot be allocated. The tables are closed and the
// list is released on every path (ctl->list becomes null).
[[nodiscard]] int qsxri44b_reorg_dex(Wubrcpo *ctl, char *reason);
