// qsxsrsec: section lookup of section restrictions and attribute comparisons through the index's
// document model (system control block offset 412).
#include <cstring>
#include <vector>

#include "engine/search/searchsteps.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

unsigned short getSectionID(Zebsyscb *cb, const char *name, int length, unsigned short *ids,
                            unsigned short maximum) {
  if (!cb->docModel)
    QSX_THROW("qsxsrsec", "getSectionID(Zebsyscb*,const char*,int,unsigned short*,unsigned short)",
              446);
  if (length < 0) length = 0;
  // The name up to its first zero byte, zero-terminated.
  char local[32];
  std::vector<char> heap;
  char *buf = local;
  if (length >= 32) {
    heap.assign(static_cast<size_t>(length) + 1, '\0');
    buf = heap.data();
  } else {
    std::memset(local, 0, sizeof local);
  }
  size_t n = strnlen(name, static_cast<size_t>(length));
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  return cb->docModel->getSectionID(buf, ids, maximum);
}

int hasDocumentModel(Zebsyscb *cb, const char *name, unsigned short length) {
  if (!cb->docModel)
    QSX_THROW("qsxsrsec", "hasDocumentModel(Zebsyscb*,const char*,unsigned short)", 446);
  return cb->docModel->hasDocumentModel(name, length);
}
