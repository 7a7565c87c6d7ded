// qsxiusqd: the end of an update collection of the index engine, and the base update steps it
// calls (updateUP44, updateUP70).
//
// Purpose: after the last document of a collection the work files are closed and merged into the
// copy the collection writes (the first primary copy in mode 'C', the other update copy in mode
// 'U'): words, document key indexes, candidate and pair tables, document lists and the
// document-occurrence statistics; then the new primary and update document counts are computed.
//
// Invariants:
//   (1) Only the target copy (the CWA's target letter) and the run's work files are written;
//       the current copies are only read, so a collection that dies leaves them readable, and a
//       repeated collection writes the target copy anew over the leftovers.
//   (2) Every step's 'B' blocks are released before its result is checked.
//   (3) The counts are computed in 64 bits and handed out within 32 bits.
#include <cstring>

#include "engine/kernel/dbar.h"
#include "engine/kernel/qsxup44.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/workarea.h"
#include "engine/update/ixengine.h"
#include "engine/update/qsxup70.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxiusqd";

} // namespace

void qsx_collection_counts(char mode, int32_t d, int32_t h, int32_t f1, int32_t f2, long *primary,
                           long *update) {
  // Invariant (3).
  int64_t p = d;
  if (mode != 'C') p = (static_cast<int64_t>(static_cast<uint32_t>(h)) & ~int64_t{0x7FF}) + 2048 - f1 - f2;
  *primary = static_cast<long>(static_cast<int32_t>(p));
  *update = static_cast<long>(static_cast<int32_t>(int64_t{d} - p));
}

void QSXIndexEngineInterface::updateUP44(Wubseqrb *rb, Wubseqrb *check) {
  QSXFunctionTrace trace(14, 2, "updateUP44");
  if (!context_ || !context_->alct) raise(996, "QSXIndexEngineInterface::updateUP44(Wubseqrb*,Wubseqrb*)", __LINE__);
  (void)qsxup44_update(context_, rb);
  qsx_alct_release(context_->alct, QSX_ALLOC_STEP); // invariant (2)
  checkGCallRc(check, kModule, __LINE__);
}

void QSXIndexEngineInterface::updateUP70(Wubseqrb *rb, Wubseqrb *check) {
  QSXFunctionTrace trace(14, 2, "updateUP70");
  if (!context_ || !context_->alct) raise(996, "QSXIndexEngineInterface::updateUP70(Wubseqrb*,Wubseqrb*)", __LINE__);
  (void)biUp70(this, context_, rb);
  qsx_alct_release(context_->alct, QSX_ALLOC_STEP);
  checkGCallRc(check, kModule, __LINE__);
}

void QSXIndexEngineInterface::endCollection(long *primaryCount, long *updateCount) {
  QSXFunctionTrace trace(14, 2, "endCollection");
  const char *fn = "QSXIndexEngineInterface::endCollection(long*,long*)";
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  QSXCWA *cwa = syscb_ ? syscb_->cwa : nullptr;
  QSXDBAR *dbar = syscb_ ? syscb_->dbar : nullptr;
  if (!cwa || !dbar || !context_ || !context_->alct) raise(996, fn, __LINE__); // no run started
  Wubseqrb rb = {0, {' ', ' ', ' ', ' ', ' '}};
  if (cwa->dbd->mode != 'C') writeDLO(&rb);
  cwa->dbd->highest = docNumber_;
  closeFiles();
  qsx_alct_release(context_->alct, QSX_ALLOC_STEP);
  sortWORFiles(&rb);
  updateWords(&rb);
  updateUP44(&rb, &rb);
  updateControlRecords(&rb);
  updateUP70(&rb, &rb);
  qsx_update_dox_stats(cb, &rb, cwa, dbar);
  if (rb.rc != 0) checkGCallRc(&rb, kModule, __LINE__);
  qsx_collection_counts(cwa->dbd->mode, dbar->cv17, dbar->primaryHighest, cwa->cso->docCount1,
                        cwa->cso->docCount2, primaryCount, updateCount);
  finishUpdate();
  signOffAndLeave();
}
