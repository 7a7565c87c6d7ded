// The status block of the n-gram engine: clearing and the first-failure rule.
//
// Every export of the engine takes a caller-owned VLT_STATUS last. The rules (numbered in
// vltstatus.h) are applied here and nowhere else: exports call vlt_StatusClear first, report
// through vlt_SetError and mark the index kinds they processed with vlt_MarkProcessed. The engine
// never keeps a pointer to the block after a call returns.
#include "ngram/base/vltstatus.h"

#include <cstring>

void vlt_StatusClear(VLT_STATUS *gsp) {
  if (gsp) std::memset(gsp, 0, sizeof *gsp);
}

namespace {

void copyName(char *dst, size_t size, const char *src) {
  if (!src) return;
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int vlt_SetError(VLT_STATUS *gsp, int rc, int ec, const char *fname1, const char *fname2) {
  if (!gsp) return rc;
  if (gsp->retcode != 0) return gsp->retcode;
  gsp->retcode = rc;
  gsp->errcode = ec;
  copyName(gsp->errfname1, sizeof gsp->errfname1, fname1);
  copyName(gsp->errfname2, sizeof gsp->errfname2, fname2);
  return rc;
}

void vlt_MarkProcessed(VLT_STATUS *gsp, uint8_t bits) {
  if (gsp) gsp->processed_index = static_cast<uint8_t>(gsp->processed_index | bits);
}
