// The dataset access record and the session's search control block.
#include "engine/kernel/dbar.h"

#include <cstring>

#include "engine/kernel/sescb.h"
#include "services/buffer/qsxsvst.h"

namespace {
// Row order must match QSXTableKind, because the row index becomes the kind part of the slot
// number that qsx_dbar_slot computes.
const char kKinds[9][4] = {"DIC", "DOX", "COX", "CAN", "FIX", "DIX", "DEX", "ADX", "DIL"};
}

int qsx_dbar_create(Zebsyscb *cb, const char indexId8[8]) {
  QSXDBAR *d = nullptr;
  if (qsx_get_block(cb, &d, sizeof(QSXDBAR), "*DATASET ACCESS*", 'n', 1, "QSXDBAR ") != 0 || !d)
    return 12;
  // The length follows the byte layout, not sizeof: slots start at 132 and 36 slots of 100 bytes
  // end at 3732.
  d->length = 3732;
  d->listKey[0] = 'A';
  d->listKey[1] = 'C';
  std::memcpy(d->listKey + 2, indexId8, 8);
  std::memcpy(d->options, "4NYYYN", 6);
  d->docIdLength = -1;
  std::memcpy(d->none, "NONE    ", 8);
  for (int k = 0; k < 9; ++k)
    for (int c = 0; c < 4; ++c) {
      // For k = 4 and c = 2 this is slot 18, named "QSXFIX20".
      QSXDBARSlot &s = d->slots[k * 4 + c];
      std::memcpy(s.name, "QSX", 3);
      std::memcpy(s.name + 3, kKinds[k], 3);
      s.name[6] = static_cast<char>('0' + c);
      s.name[7] = '0';
      std::memset(s.openedName, ' ', 8);
      s.table = nullptr;
    }
  cb->dbar = d;
  return 0;
}

void qsx_dbar_free(Zebsyscb *cb) {
  if (!cb->dbar) return;
  (void)rel_stor(cb, cb->dbar);
  // Clearing the pointer makes a repeated call return at the null test instead of releasing the
  // block twice.
  cb->dbar = nullptr;
}

QSXSearchControl *qsx_search_control(Zebsyscb *cb) {
  QSXSESCB *s = cb->sessionCb;
  if (!s) return nullptr;
  // Only the first call allocates; later calls return the same block, so its fields last from one
  // request to the next.
  if (!s->searchControl) {
    QSXSearchControl *sc = nullptr;
    if (qsx_get_block(cb, &sc, sizeof(QSXSearchControl), "*SEARCH CONTROL*", 'n', 1,
                      "QSXSRCB ") != 0 || !sc)
      return nullptr;
    sc->scanKind = static_cast<char>(0xFF);
    std::memset(sc->lastCode, ' ', 4);
    // Stored only after set-up, so a failed allocation leaves the field null and the next call
    // tries again.
    s->searchControl = sc;
  }
  return s->searchControl;
}
