// The index list written as data-stream items (big-endian lengths and code points).
#include "engine/server/indexlist.h"

#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"

// Entries go out in the order they were added; an empty list adds nothing to the buffer.
void QSXIndexList::put(QSXBuffer &buffer) const {
  for (const auto &e : entries_) {
    // Pairs with allowSwapping below, so the bracket spans one entry's items from the 0xE2 header
    // to the 0xC5 header.
    buffer.denySwapping();
    (void)buffer.put(QSXDsItemHdr(5, 50, 0xE2));
    const QSXIndexID &id = e->get_indexID();
    (void)buffer.put(QSXDsCharItem(60, 0xC1, id.get_value(),
                                   static_cast<unsigned short>(id.get_length()), 1));
    const QSXLibID &lib = e->get_libID();
    // An entry gives four items with a library ID and three without.
    if (lib.get_length() != 0)
      (void)buffer.put(QSXDsCharItem(65, 0xC1, lib.get_value(),
                                     static_cast<unsigned short>(lib.get_length()), 1));
    (void)buffer.put(QSXDsItemHdr(5, 50, 0xC5));
    buffer.allowSwapping();
  }
}
