// The attribute phase of a reorganisation: the old primary copy's and the update copy's attribute
// index (ADX) folded into the new copy's ADX, section item by section item.
//
// Purpose: the new copy keeps the documents of every value and section as the document-list
// phase decided: live primary documents under their numbers, the live update documents up to
// the last moved number in the primary holes, the later ones shifted down; deleted documents
// are dropped, and items and values left without documents are not written.
//
// Design: values are merged in ascending order (as the update does); each section item is
// carried by the item merge the word phase uses (reorgmerge.h), over the item's primary chain,
// its update chain or both, without positions (attribute units carry none). The renumbering
// table is built once per run from the published unit records, the same rule the
// document-list, key-index and word phases apply.
//
// Invariants:
//   (1) Only the new copy is written; the old primary and the update copy are only read.
//   (2) A new chain's units ascend (the item merge's invariant (2)).
//   (3) An item's document count is the number of bits its new units carry.
//   (4) Memory: one unit buffer and two read batches per run, and the renumbering table.
#include <cstring>
#include <new>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/reorgmerge.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"

namespace {

const char kModule[] = "qsxattrr";
constexpr uint32_t kBatch = 32;

} // namespace

class QSXAttributeProcessor::ReorgWork {
public:
  ReorgWork(Zebsyscb *cb, const Wubrcpo &ctl, const char *newDox)
      : cb_(cb), sdmi_(ctl.sdmi), newDox_(newDox), emptied_(static_cast<uint32_t>(ctl.emptied < 0 ? 0 : ctl.emptied)),
        lastMoved_(static_cast<uint32_t>(ctl.lastMoved < 0 ? 0 : ctl.lastMoved)) {}
  ~ReorgWork() {
    for (QSXKBlockHeader *b : {unit_, batch_[0], batch_[1]})
      if (b) g_free(cb_, b);
  }
  ReorgWork(const ReorgWork &) = delete;
  ReorgWork &operator=(const ReorgWork &) = delete;

  bool allocDoxDluAndSec() {
    return qsx_get_block(cb_, &unit_, QSX_BLOCK_DATA + QSX_DOX_ENTRY, "*REORG ATTR UNIT", 'n', 1, "WUBSPAN ") == 0 &&
           unit_ && qsx_get_block(cb_, &batch_[0], QSX_BLOCK_DATA + kBatch * QSX_DOX_ENTRY, "*REORG ATTR PRIM", 'n', 1,
                                  "WUBSPAN ") == 0 &&
           batch_[0] && qsx_get_block(cb_, &batch_[1], QSX_BLOCK_DATA + kBatch * QSX_DOX_ENTRY, "*REORG ATTR UPDT", 'n',
                                      1, "WUBSPAN ") == 0 &&
           batch_[1];
  }

  // Builds the renumbering table (`update` false: no update copy). nullptr, or the reason id of
  // the failure; throws std::bad_alloc.
  const char *renumber(uint32_t primaryHighest, uint32_t updateHighest, bool update) {
    const QSXReorgFailure f = qsx_reorg_build_renumbering(cb_, sdmi_, emptied_, lastMoved_, primaryHighest,
                                                          updateHighest, update, &renumbering_);
    return f.reason;
  }

  // Carries one section item: the primary chain at `primary` in `primaryDox` and/or the update
  // chain at `update` in `updateDox` (null tag: no such side) into a new chain. nullptr, or the
  // reason id of the failure.
  const char *merge(const char *primaryDox, uint32_t primary, const char *updateDox, uint32_t update,
                    QSXReorgItemResult *result) {
    const QSXReorgReasons &why = !updateDox ? kQSXReorgPrimaryOnly : !primaryDox ? kQSXReorgUpdateOnly : kQSXReorgBoth;
    QSXReorgItemMerge item(QSXReorgItemMerge::Setup{cb_, &renumbering_, primaryDox, nullptr, updateDox, nullptr,
                                                    newDox_, nullptr, false, batch_[0], batch_[1], nullptr, nullptr,
                                                    nullptr, unit_});
    return item.merge(primaryDox ? static_cast<int32_t>(primary) : -1, updateDox ? static_cast<int32_t>(update) : -1,
                      why, result)
        .reason;
  }

private:
  Zebsyscb *cb_;
  Sdmibuff *sdmi_;
  const char *newDox_;
  uint32_t emptied_, lastMoved_;
  QSXKBlockHeader *unit_ = nullptr;
  QSXKBlockHeader *batch_[2] = {nullptr, nullptr};
  QSXReorgRenumbering renumbering_;
};

void QSXAttributeProcessor::freeWork(ReorgWork *work) { delete work; }

// ---- the processor's side ----

void QSXAttributeProcessor::reorgAttrSecOfDBset(QSXDBSet set, const uint8_t *item) {
  QSXReorgItemResult result;
  const Side &side = sides_[set];
  const uint32_t chain = load_u32le(item + 2);
  const char *failed = set == QSX_DBSET_PRIMARY ? work_->merge(side.dox, chain, nullptr, 0, &result)
                                                : work_->merge(nullptr, 0, side.dox, chain, &result);
  if (failed) ::qsxRaise(QSXException(reasexc::getExcID(failed), std::string(newAdx_, 4).c_str()), kModule,
                         "QSXAttributeProcessor::reorgAttrSecOfDBset(QSXDBSet,SecRefs*)", __LINE__);
  if (result.written) addItem(load_u16le(item), result.first, result.documents);
}

void QSXAttributeProcessor::reorgAttributeOfDBset(QSXDBSet set) {
  Side &side = sides_[set];
  items_ = 0;
  for (uint32_t i = 0; i < side.items; ++i) reorgAttrSecOfDBset(set, side.item(i));
  if (items_ > 0) writeEntry(side.value); // a value without documents disappears
  readNextIndexAttribute(side);
}

void QSXAttributeProcessor::reorgMixPrimAndUpdAttribute() {
  Side &prim = sides_[QSX_DBSET_PRIMARY], &upd = sides_[QSX_DBSET_UPDATE];
  items_ = 0;
  uint32_t i = 0, j = 0;
  while (i < prim.items || j < upd.items) {
    const uint16_t ps = i < prim.items ? load_u16le(prim.item(i)) : 0xFFFF;
    const uint16_t us = j < upd.items ? load_u16le(upd.item(j)) : 0xFFFF;
    if (j >= upd.items || (i < prim.items && ps < us)) {
      reorgAttrSecOfDBset(QSX_DBSET_PRIMARY, prim.item(i++));
    } else if (i >= prim.items || us < ps) {
      reorgAttrSecOfDBset(QSX_DBSET_UPDATE, upd.item(j++));
    } else {
      QSXReorgItemResult result;
      const char *failed =
          work_->merge(prim.dox, load_u32le(prim.item(i) + 2), upd.dox, load_u32le(upd.item(j) + 2), &result);
      if (failed) ::qsxRaise(QSXException(reasexc::getExcID(failed), std::string(newAdx_, 4).c_str()), kModule,
                             "QSXAttributeProcessor::reorgMixPrimAndUpdAttribute()", __LINE__);
      if (result.written) addItem(ps, result.first, result.documents);
      ++i;
      ++j;
    }
  }
  if (items_ > 0) writeEntry(upd.value);
  readNextIndexAttribute(prim);
  readNextIndexAttribute(upd);
}

void QSXAttributeProcessor::reorgAttributes(Wubrcpo *ctl) {
  QSXDBAR *dbar = cb_->cwa && cb_->cwa->dbar ? cb_->cwa->dbar : cb_->dbar;
  if (!dbar || !ctl) fail(151, newAdx_, __LINE__);
  const char primary = dbar->firstDB == 'B' ? 'B' : 'A';
  newAdx_[0] = newDox_[0] = primary == 'A' ? 'B' : 'A'; // invariant (1)
  Side &prim = sides_[QSX_DBSET_PRIMARY], &upd = sides_[QSX_DBSET_UPDATE];
  prim.adx[0] = prim.dox[0] = primary;
  (void)openSide(prim, true);
  int rc = 0;
  int32_t primaryHighest = 0;
  qsxdsa19_get_values(cb_, prim.dox, &rc, {{14, &primaryHighest}, {99, nullptr}});
  if (rc != 0) fail(154, prim.dox, __LINE__);
  upd.ended = true;
  const char digit = dbar->secondDB;
  if (digit == '1' || digit == '2') {
    upd.adx[0] = upd.dox[0] = digit;
    (void)openSide(upd, false);
  }
  uint8_t r = 0;
  if (prim.ended && upd.ended) { // nothing to carry: no new ADX
    qsxdsa03_close_table(cb_, &r);
    if (r != 0) fail(155, prim.dox, __LINE__);
    return;
  }

  createAndInitNewAdxIndex();
  getAdxMemory();
  allocUnits("QSXAttributeProcessor::reorgAttributes(Wubrcpo*)");
  work_ = new (std::nothrow) ReorgWork(cb_, *ctl, newDox_);
  if (!work_ || !work_->allocDoxDluAndSec()) QSX_OUT_OF_STORAGE(kModule, "wubcp42::allocDoxDluAndSec()");
  int32_t updateHighest = 0;
  if (!upd.ended) {
    qsxdsa19_get_values(cb_, upd.dox, &rc, {{14, &updateHighest}, {99, nullptr}});
    if (rc != 0) fail(154, upd.dox, __LINE__);
  }
  const char *failed = nullptr;
  try {
    failed = work_->renumber(static_cast<uint32_t>(primaryHighest < 0 ? 0 : primaryHighest),
                             static_cast<uint32_t>(updateHighest < 0 ? 0 : updateHighest), !upd.ended);
  } catch (const std::bad_alloc &) {
    QSX_OUT_OF_STORAGE(kModule, "wubcp42::allocDoxDluAndSec()");
  }
  if (failed) ::qsxRaise(QSXException(reasexc::getExcID(failed), std::string(newAdx_, 4).c_str()), kModule,
                         "QSXAttributeProcessor::reorgAttributes(Wubrcpo*)", __LINE__);
  qsxdsa01_open_table(cb_, newDox_, &r, 'W');
  if (r != 0) fail(152, newDox_, __LINE__);
  int32_t newHighest = 0;
  qsxdsa19_get_values(cb_, newDox_, &rc, {{14, &newHighest}, {99, nullptr}});
  if (rc != 0) fail(154, newDox_, __LINE__);
  cb_->docListUnits = static_cast<uint32_t>(newHighest < 0 ? 0 : newHighest) / QSX_UNIT_DOCS + 1;

  while (!prim.ended || !upd.ended) {
    const int order = upd.ended ? -1 : prim.ended ? 1 : compareAttributeValues(prim.value, upd.value);
    if (order < 0) reorgAttributeOfDBset(QSX_DBSET_PRIMARY);
    else if (order > 0) reorgAttributeOfDBset(QSX_DBSET_UPDATE);
    else reorgMixPrimAndUpdAttribute();
  }
  generateRangeSummaries();
  qsxdsa03_close_table(cb_, &r);
  if (r != 0) fail(155, newAdx_, __LINE__);
}

void reorgEngineAttributes(Zebsyscb *cb, QSXAttributeHandler *handler, Wubrcpo *ctl) {
  QSXAttributeProcessor processor(cb, handler, 2);
  processor.reorgAttributes(ctl);
}
