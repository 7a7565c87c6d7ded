// The attribute phase of a reorganisation: the old primary copy's and the update copy's attribute
// index (ADX) folded into the new copy's ADX, section item by section item.
//
// Purpose: the new copy keeps the documents of every value and section as the document-list
// phase decided: live primary documents under their numbers, the live update documents up to
// the last moved number in the primary holes, the later ones shifted down; deleted documents
// are dropped, and items and values left without documents are not written.
//
// Design: values are merged in ascending order (as the update does); each section item is
// carried by ReorgWork::merge over the item's primary chain, its update chain or both. The
// primary pass walks the primary units in order with their "WUBPDLU " maps: kept bits are the
// chain's bits without the free numbers; while live update numbers up to the last moved number
// remain, each free number (number 0 excepted) takes the next of them through QSXRenumber (the
// same rule the document-list and key-index phases apply) and gets the bit the update chain has
// for it. The tail pass then maps the rest of the update chain through the renumbering's shift.
// Attribute units carry no occurrence data, so a unit is built whole in one 256-byte map.
//
// Invariants:
//   (1) Only the new copy is written; the old primary and the update copy are only read.
//   (2) A new chain's units ascend: primary-range units in order, then tail units, which lie
//       above the primary range.
//   (3) An item's document count is the number of bits its new units carry.
//   (4) Memory is fixed per run: one unit buffer, two read batches, one record buffer.
#include <cstring>
#include <new>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/qsxridln.h"
#include "engine/update/renumber.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"

namespace {

const char kModule[] = "qsxattrr";
constexpr uint32_t kBatch = 32;

uint8_t *dataOf(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

// The reason ids of the three kinds of merge: primary unit read, primary unit map get, update
// unit read, update unit map get, unit write.
struct Reasons {
  const char *primaryRead, *primaryMap, *updateRead, *updateMap, *write;
};
constexpr Reasons kPrimaryOnly{"RI501", "RI502", "RI501", "RI502", "RI505"};
constexpr Reasons kUpdateOnly{"RI401", "RI401", "RI402", "RI403", "RI406"};
constexpr Reasons kBoth{"RI301", "RI302", "RI303", "RI304", "RI307"};

} // namespace

// The result of one item's merge: the first unit written (-1 none), the documents written and
// whether a unit was written.
struct QSXReorgItemResult {
  int32_t position = -1;
  uint32_t count = 0;
  uint16_t written = 0;
};

class QSXAttributeProcessor::ReorgWork {
public:
  ReorgWork(Zebsyscb *cb, const Wubrcpo &ctl, const char *newDox, uint32_t primaryHighest)
      : cb_(cb), sdmi_(ctl.sdmi), newDox_(newDox),
        emptied_(static_cast<uint32_t>(ctl.emptied < 0 ? 0 : ctl.emptied)),
        lastMoved_(static_cast<uint32_t>(ctl.lastMoved < 0 ? 0 : ctl.lastMoved)),
        firstUpdateUnit_(primaryHighest / QSX_UNIT_DOCS + 1) {}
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

  // Carries one section item: the primary chain at `primary` in `primaryDox` and/or the update
  // chain at `update` in `updateDox` (null tag: no such side) into a new chain. nullptr, or the
  // reason id of the failure.
  const char *merge(const char *primaryDox, uint32_t primary, const char *updateDox, uint32_t update,
                    QSXReorgItemResult *result);

private:
  // A chain being read in batches: 0 with the next unit's number and map, 1 at its end, 8 on a
  // read failure.
  struct Chain {
    const char *tag = nullptr;
    uint32_t address = 0;
    QSXKBlockHeader *batch = nullptr;
    uint32_t index = 0;
    int last = -1; // the reader's result for the batch in hand (-1: none read yet)
  };
  int next(Chain &c, uint32_t *unit, const uint8_t **map);
  bool write(uint32_t unit, const uint8_t *map, QSXReorgItemResult *result);

  Zebsyscb *cb_;
  Sdmibuff *sdmi_;
  const char *newDox_;
  uint32_t emptied_, lastMoved_, firstUpdateUnit_;
  QSXKBlockHeader *unit_ = nullptr;
  QSXKBlockHeader *batch_[2] = {nullptr, nullptr};
  uint8_t record_[QSX_DLU_RECORD] = {};
  uint8_t updateRecord_[QSX_DLU_RECORD] = {};
  uint8_t free_[QSX_UNIT_MAP] = {};
  uint8_t out_[QSX_UNIT_MAP] = {};
};

void QSXAttributeProcessor::freeWork(ReorgWork *work) { delete work; }

int QSXAttributeProcessor::ReorgWork::next(Chain &c, uint32_t *unit, const uint8_t **map) {
  while (c.last < 0 || c.index >= c.batch->count) {
    if (c.last == 0) return 1;
    int rc = 0;
    qsxdsa15_read_dox(cb_, c.tag, &rc, static_cast<int32_t>(c.address), c.last < 0 ? 'N' : 'Y', c.batch, nullptr);
    if (rc != 0 && rc != 4) return 8;
    c.last = rc;
    c.index = 0;
  }
  const uint8_t *e = dataOf(c.batch) + QSX_DOX_ENTRY * c.index++;
  *unit = load_u32le(e);
  *map = e + 8;
  return 0;
}

bool QSXAttributeProcessor::ReorgWork::write(uint32_t unit, const uint8_t *map, QSXReorgItemResult *result) {
  const uint32_t n = qsx_unit_count(map);
  if (n == 0) return true;
  uint8_t *d = dataOf(unit_);
  store_u32le(d, unit);
  store_u32le(d + 4, QSX_DOX_NO_VALUE);
  std::memcpy(d + 8, map, QSX_UNIT_MAP);
  unit_->fill = QSX_DOX_ENTRY;
  int rc = 0;
  int32_t address = 0;
  qsxdsa16_write_dox(cb_, newDox_, &rc, result->written ? 'N' : 'Y', unit_, &address);
  if (rc != 0) return false;
  if (!result->written) result->position = address;
  result->written = 1;
  result->count += n; // invariant (3)
  return true;
}

const char *QSXAttributeProcessor::ReorgWork::merge(const char *primaryDox, uint32_t primary, const char *updateDox,
                                                    uint32_t update, QSXReorgItemResult *result) {
  const Reasons &why = !updateDox ? kPrimaryOnly : !primaryDox ? kUpdateOnly : kBoth;
  Chain p, u;
  uint32_t pu = 0, uu = 0;
  const uint8_t *pmap = nullptr, *umap = nullptr;
  bool pHave = false, uHave = false;
  if (primaryDox) {
    p = Chain{primaryDox, primary, batch_[0], 0, -1};
    const int rc = next(p, &pu, &pmap);
    if (rc > 1) return why.primaryRead;
    pHave = rc == 0;
  }
  if (updateDox) {
    u = Chain{updateDox, update, batch_[1], 0, -1};
    const int rc = next(u, &uu, &umap);
    if (rc > 1) return why.updateRead;
    uHave = rc == 0;
  }
  QSXRecordUnitSource source(cb_, sdmi_, updateRecord_, firstUpdateUnit_);
  QSXRenumber renumber(source, true);
  bool filling = uHave;
  if (filling) {
    const int rc = renumber.start();
    if (rc != 0) return why.updateMap;
  }

  // Primary pass: units in order while holes can still take update documents, else only the
  // units of the primary chain.
  for (uint32_t unit = 0;;) {
    if (!filling) {
      if (!pHave) break;
      unit = pu;
    }
    bool more = false;
    if (qsx_reorg_unit_map(cb_, sdmi_, "WUBPDLU ", unit, record_, free_, &more) != 0) return why.primaryMap;
    if (filling && !more) { // no free number from here on
      filling = false;
      continue;
    }
    std::memset(out_, 0, sizeof out_);
    if (pHave && pu == unit) {
      for (uint32_t i = 0; i < QSX_UNIT_MAP; ++i) out_[i] = static_cast<uint8_t>(pmap[i] & ~free_[i]);
      const int rc = next(p, &pu, &pmap);
      if (rc > 1) return why.primaryRead;
      pHave = rc == 0;
    }
    if (unit == 0) qsx_unit_clear(out_, 0); // document number 0 is never used
    for (uint32_t hole = qsx_unit_next_set(free_, unit == 0 ? 1 : 0); filling && hole < QSX_UNIT_DOCS;
         hole = qsx_unit_next_set(free_, hole + 1)) {
      uint32_t m = 0;
      const int rc = renumber.fillHole(lastMoved_, &m);
      if (rc == 1) {
        filling = false;
        break;
      }
      if (rc != 0) return why.updateMap;
      while (uHave && uu < m / QSX_UNIT_DOCS) { // units whose live documents all moved already
        const int r = next(u, &uu, &umap);
        if (r > 1) return why.updateRead;
        uHave = r == 0;
      }
      if (!uHave) { // the item's update documents are all placed
        filling = false;
        break;
      }
      if (uu == m / QSX_UNIT_DOCS && qsx_unit_bit(umap, m % QSX_UNIT_DOCS)) qsx_unit_set(out_, hole);
    }
    if (!write(unit, out_, result)) return why.write;
    ++unit;
  }

  // Tail: the rest of the update chain, shifted down (invariant (2)).
  if (uHave) renumber.beginTail(emptied_);
  while (uHave) {
    while (renumber.unit() < uu) {
      const int rc = renumber.nextTailUnit();
      if (rc != 0) return why.updateMap;
    }
    if (renumber.unit() == uu) {
      const uint8_t *gone = renumber.map();
      for (uint32_t i = 0; i < QSX_UNIT_MAP; ++i) out_[i] = static_cast<uint8_t>(umap[i] & ~gone[i]);
      if (!write(renumber.newUnit(), out_, result)) return why.write;
    }
    const int rc = next(u, &uu, &umap);
    if (rc > 1) return why.updateRead;
    uHave = rc == 0;
  }
  return nullptr;
}

// ---- the processor's side ----

void QSXAttributeProcessor::reorgAttrSecOfDBset(QSXDBSet set, const uint8_t *item) {
  QSXReorgItemResult result;
  const Side &side = sides_[set];
  const uint32_t chain = load_u32le(item + 2);
  const char *failed = set == QSX_DBSET_PRIMARY ? work_->merge(side.dox, chain, nullptr, 0, &result)
                                                : work_->merge(nullptr, 0, side.dox, chain, &result);
  if (failed) ::qsxRaise(QSXException(reasexc::getExcID(failed), std::string(newAdx_, 4).c_str()), kModule,
                         "QSXAttributeProcessor::reorgAttrSecOfDBset(QSXDBSet,SecRefs*)", __LINE__);
  if (result.written) addItem(load_u16le(item), static_cast<uint32_t>(result.position), result.count);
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
      if (result.written) addItem(ps, static_cast<uint32_t>(result.position), result.count);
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
  work_ = new (std::nothrow)
      ReorgWork(cb_, *ctl, newDox_, static_cast<uint32_t>(primaryHighest < 0 ? 0 : primaryHighest));
  if (!work_ || !work_->allocDoxDluAndSec()) QSX_OUT_OF_STORAGE(kModule, "wubcp42::allocDoxDluAndSec()");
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
