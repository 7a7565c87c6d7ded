// The per-item merge of a reorganisation, shared by the word phase (qsxri42: a word's section
// items) and the attribute phase (an attribute value's section items): the renumbering of the
// document-list phase as a table built once per phase, the reader of an old DOX chain with its
// COX positions, and the merge of one item's primary chain and update chain into a new chain.
//
// Design: the renumbering table is rebuilt once from the published unit records through
// QSXRenumber, the rule every phase shares: the primary unit maps (a set bit drops the primary
// document), the new number of every update document moved into a primary hole, and per tail
// unit its map and shift. An item merge is one pass over the old units of either side (DOX read
// in batches) and, when the index keeps positions, their position lists (COX read in 1032-byte
// blocks), taking the documents of both sides in ascending new number and writing each new unit
// after its positions. Attribute items carry no positions: the same merge runs with COX off.
//
// Invariants:
//   (1) Only the new copy is written; the old primary and update tables are only read.
//   (2) Both sides deliver documents in ascending new number (holes are filled in order, tail
//       numbers lie above the primary range), so the new units and their positions ascend.
//   (3) A unit is written only with a set bit; number 0 is never a document. An item's document
//       count is the number of bits its new units carry.
//   (4) Everything read (units, positions) is checked against its area before use; a damaged
//       unit fails the merge with the read's reason id.
//   (5) Memory: the table (256 bytes per primary and tail unit, 4 bytes per update number up to
//       the last moved one) and the caller's fixed blocks.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/sdataset.h"
#include "engine/update/qsxridln.h"
#include "engine/update/renumber.h"

// A failed step: the reason id (nullptr: none) and the result to hand back.
struct QSXReorgFailure {
  const char *reason;
  int result;
};
constexpr QSXReorgFailure kQSXReorgOk{nullptr, 0};
constexpr uint32_t kQSXReorgNone = QSX_DOX_NO_VALUE;

// The renumbering of the document-list phase, as a table.
struct QSXReorgRenumbering {
  std::vector<uint8_t> primaryMaps;  // 256 bytes per primary unit from 0; past the end: no free number
  uint32_t firstUpdate = 0;          // the first update number (unit after the primary's highest)
  uint64_t tailStart = 0;            // update numbers below it were handled by hole filling
  std::vector<uint32_t> moved;       // new number of update number firstUpdate + i (kQSXReorgNone: dropped)
  uint32_t tailUnit = 0;             // the first tail unit
  std::vector<uint8_t> tailMaps;     // 256 bytes per tail unit
  std::vector<uint32_t> tailShift;

  bool primaryKept(uint32_t n) const {
    if (n == 0) return false;
    const size_t u = n / QSX_UNIT_DOCS;
    if (u * QSX_UNIT_MAP >= primaryMaps.size()) return true;
    return !qsx_unit_bit(primaryMaps.data() + u * QSX_UNIT_MAP, n % QSX_UNIT_DOCS);
  }
  uint32_t updateNumber(uint32_t m) const {
    if (m < firstUpdate) return kQSXReorgNone;
    if (m < tailStart) return m - firstUpdate < moved.size() ? moved[m - firstUpdate] : kQSXReorgNone;
    const uint32_t u = m / QSX_UNIT_DOCS;
    if (u < tailUnit || u - tailUnit >= tailShift.size()) return kQSXReorgNone;
    const size_t i = u - tailUnit;
    if (qsx_unit_bit(tailMaps.data() + i * QSX_UNIT_MAP, m % QSX_UNIT_DOCS)) return kQSXReorgNone;
    return m - tailShift[i];
  }
};

// Builds the renumbering: primary maps from the "WUBPDLU " records; without an update copy
// (`update` false) nothing more; else holes filled in ascending order with the live update
// numbers up to `lastMoved`, and the tail units up to the update copy's highest number with the
// document-list phase's emptied count. Failures: "RI502" (primary records), "RI401" (update
// records while filling holes), "RI403" (update records of the tail). Throws std::bad_alloc.
inline QSXReorgFailure qsx_reorg_build_renumbering(Zebsyscb *cb, Sdmibuff *sdmi, uint32_t emptied, uint32_t lastMoved,
                                                   uint32_t primaryHighest, uint32_t updateHighest, bool update,
                                                   QSXReorgRenumbering *r) {
  uint8_t key[12], record[QSX_DLU_RECORD];
  std::memcpy(key, "WUBPDLU ", 8);
  for (uint32_t unit = 0;;) {
    store_u32le(key + 8, unit);
    uint8_t *to = record;
    int rc = qsxsd02_get_record(cb, key, &to, QSX_DLU_RECORD, 20);
    if (sdmi) sdmi->secondary = static_cast<uint8_t>(qsxsd_reason(cb));
    if (rc == 4) break;
    if (rc != 0) return {"RI502", rc};
    if (load_u16le(record) != QSX_DLU_RECORD || std::memcmp(record + QSX_DLU_RECORD_NAME, "WUBPDLU ", 8) != 0) break;
    const uint32_t got = load_u32le(record + QSX_DLU_RECORD_UNIT);
    if (got < unit || got > QSX_DOX_MAX_SLICE) return {"RI502", 8};
    r->primaryMaps.resize(static_cast<size_t>(got + 1) * QSX_UNIT_MAP, 0);
    std::memcpy(r->primaryMaps.data() + static_cast<size_t>(got) * QSX_UNIT_MAP, record + QSX_DLU_RECORD_DLU + 8,
                QSX_UNIT_MAP);
    unit = got + 1;
  }
  if (!update) return kQSXReorgOk;
  r->firstUpdate = (primaryHighest / QSX_UNIT_DOCS + 1) * QSX_UNIT_DOCS;
  QSXRecordUnitSource source(cb, sdmi, record, primaryHighest / QSX_UNIT_DOCS + 1);
  QSXRenumber renumber(source, true);
  int rc = renumber.start();
  if (rc > 1) return {"RI401", rc};
  const uint32_t units = static_cast<uint32_t>(r->primaryMaps.size() / QSX_UNIT_MAP);
  if (lastMoved >= r->firstUpdate) r->moved.assign(lastMoved - r->firstUpdate + 1, kQSXReorgNone);
  bool filling = lastMoved >= r->firstUpdate;
  for (uint32_t unit = 0; filling && unit < units; ++unit) {
    const uint8_t *map = r->primaryMaps.data() + static_cast<size_t>(unit) * QSX_UNIT_MAP;
    for (uint32_t p = qsx_unit_next_set(map, unit == 0 ? 1 : 0); p < QSX_UNIT_DOCS; p = qsx_unit_next_set(map, p + 1)) {
      uint32_t m = 0;
      rc = renumber.fillHole(lastMoved, &m);
      if (rc == 1) {
        filling = false;
        break;
      }
      if (rc != 0) return {"RI401", rc};
      if (m >= r->firstUpdate && m - r->firstUpdate < r->moved.size())
        r->moved[m - r->firstUpdate] = unit * QSX_UNIT_DOCS + p;
    }
  }
  renumber.beginTail(emptied);
  if (renumber.ended()) {
    r->tailStart = UINT64_MAX;
    return kQSXReorgOk;
  }
  r->tailStart = renumber.next();
  r->tailUnit = renumber.unit();
  const uint32_t lastUnit = updateHighest / QSX_UNIT_DOCS;
  while (!renumber.ended() && renumber.unit() <= lastUnit) {
    const size_t at = r->tailMaps.size();
    r->tailMaps.resize(at + QSX_UNIT_MAP);
    std::memcpy(r->tailMaps.data() + at, renumber.map(), QSX_UNIT_MAP);
    r->tailShift.push_back(renumber.shift());
    if (renumber.unit() == lastUnit) break;
    rc = renumber.nextTailUnit();
    if (rc == 1) break;
    if (rc != 0) return {"RI403", rc};
  }
  return kQSXReorgOk;
}

// One side of an item merge: the old units of one item (DOX) and the position entries of their
// documents (COX, when `useCox`), delivered document by document.
class QSXReorgChain {
public:
  void init(Zebsyscb *cb, const char *dox, const char *cox, bool useCox, QSXKBlockHeader *units,
            QSXKBlockHeader *occ, const char *unitReason, const char *coxReason) {
    cb_ = cb;
    dox_ = dox;
    cox_ = cox;
    useCox_ = useCox;
    units_ = units;
    occ_ = occ;
    unitReason_ = unitReason;
    coxReason_ = coxReason;
  }
  // Starts the chain at `first`.
  QSXReorgFailure start(int32_t first) {
    first_ = first;
    more_ = false;
    count_ = 0;
    index_ = 0;
    ended_ = false;
    unit_ = nullptr;
    return readUnits('N', first);
  }
  // The next document of the chain: *number its old number; *have false at the chain's end.
  QSXReorgFailure next(uint32_t *number, bool *have) {
    *have = false;
    for (;;) {
      if (unit_) {
        const uint32_t p = qsx_unit_next_set(unit_ + 8, position_);
        if (p < QSX_UNIT_DOCS) {
          position_ = p + 1;
          *number = load_u32le(unit_) * QSX_UNIT_DOCS + p;
          document_ = p;
          *have = true;
          return kQSXReorgOk;
        }
        unit_ = nullptr;
      }
      if (index_ >= count_) {
        if (!more_) return kQSXReorgOk;
        // a continuation names the chain the stream suspended in
        if (QSXReorgFailure f = readUnits('Y', first_); f.reason) return f;
        if (index_ >= count_) return kQSXReorgOk;
      }
      unit_ = units_data() + QSX_DOX_ENTRY * index_++;
      if (load_u32le(unit_) > QSX_DOX_MAX_SLICE) return {unitReason_, 8}; // invariant (6)
      position_ = 0;
      occAt_ = 0;
      occCount_ = 0;
      occMore_ = false;
      const uint32_t address = load_u32le(unit_ + 4);
      if (useCox_ && address != kQSXReorgNone) {
        if (QSXReorgFailure f = readOcc('N', static_cast<int32_t>(address)); f.reason) return f;
      }
    }
  }
  // Hands the position entries of the current document to `out` (null: skipped).
  template <class Out> QSXReorgFailure entries(Out *out) {
    if (!useCox_) return kQSXReorgOk;
    for (;;) {
      while (occAt_ < occCount_) {
        const uint8_t *e = occ_data() + 8 * occAt_;
        const uint16_t d = load_u16le(e);
        if (d < document_) {
          ++occAt_;
          continue;
        }
        if (d > document_) return kQSXReorgOk;
        if (out)
          if (QSXReorgFailure f = (*out)(e); f.reason) return f;
        ++occAt_;
      }
      if (!occMore_) return kQSXReorgOk;
      if (QSXReorgFailure f = readOcc('Y', occAddress_); f.reason) return f;
    }
  }

private:
  uint8_t *units_data() const { return reinterpret_cast<uint8_t *>(units_) + QSX_BLOCK_DATA; }
  uint8_t *occ_data() const { return reinterpret_cast<uint8_t *>(occ_) + QSX_BLOCK_DATA; }
  QSXReorgFailure readUnits(char cont, int32_t first) {
    int rc = 0;
    units_->count = 0;
    units_->fill = QSX_BLOCK_DATA;
    qsxdsa15_read_dox(cb_, dox_, &rc, first, cont, units_, nullptr);
    if (rc != 0 && rc != 4) return {unitReason_, rc};
    more_ = rc == 4;
    count_ = units_->count;
    if (count_ > (units_->size - QSX_BLOCK_DATA) / QSX_DOX_ENTRY) return {unitReason_, 8};
    index_ = 0;
    return kQSXReorgOk;
  }
  QSXReorgFailure readOcc(char cont, int32_t address) {
    const QSXReadOption options[2] = {{7, 0, unit_ + 8}, {99, 0}};
    occ_->zero = static_cast<uint16_t>((occ_->size - QSX_BLOCK_DATA) / 8);
    int rc = 0;
    qsxdsa18_read_cox(cb_, cox_, &rc, address, cont, occ_, options);
    if (rc != 0 && rc != 4) return {coxReason_, rc};
    occAddress_ = address;
    occMore_ = rc == 4;
    occCount_ = occ_->count;
    if (occCount_ > occ_->zero) return {coxReason_, 8};
    occAt_ = 0;
    return kQSXReorgOk;
  }

  Zebsyscb *cb_ = nullptr;
  const char *dox_ = nullptr, *cox_ = nullptr;
  bool useCox_ = false;
  QSXKBlockHeader *units_ = nullptr, *occ_ = nullptr;
  const char *unitReason_ = nullptr, *coxReason_ = nullptr;
  int32_t first_ = 0;
  bool more_ = false, ended_ = false;
  uint32_t count_ = 0, index_ = 0;
  const uint8_t *unit_ = nullptr;
  uint32_t position_ = 0, document_ = 0;
  uint32_t occAt_ = 0, occCount_ = 0;
  bool occMore_ = false;
  int32_t occAddress_ = 0;
};


// The result of one item merge: the first new unit's position (kQSXReorgNone: none), the
// documents written and whether a unit was written.
struct QSXReorgItemResult {
  uint32_t first = kQSXReorgNone;
  uint32_t documents = 0;
  uint16_t written = 0;
};

// The reason ids of one kind of item merge (primary only, update only, both): a primary unit
// read, an update unit read, a new unit written. Position reads fail with "RI305", position
// writes with "RI306".
struct QSXReorgReasons {
  const char *primaryUnit, *updateUnit, *write;
};
constexpr QSXReorgReasons kQSXReorgBoth{"RI301", "RI303", "RI307"};
constexpr QSXReorgReasons kQSXReorgUpdateOnly{"RI402", "RI402", "RI406"};
constexpr QSXReorgReasons kQSXReorgPrimaryOnly{"RI501", "RI501", "RI505"};

// Merges an item's primary chain and update chain into a new chain under the renumbering.
// The tables must be open (the old ones for read, the new DOX and, with positions, the new COX
// for write); the blocks and the table are borrowed. One thread.
class QSXReorgItemMerge {
public:
  struct Setup {
    Zebsyscb *cb;
    const QSXReorgRenumbering *renumbering;
    const char *primaryDox, *primaryCox, *updateDox, *updateCox, *newDox, *newCox;
    bool cox;                                    // the index keeps positions
    QSXKBlockHeader *primaryUnits, *updateUnits; // DOX read batches
    QSXKBlockHeader *primaryOcc, *updateOcc, *newOcc; // COX blocks (only with positions)
    QSXKBlockHeader *newUnit;                    // the new unit (at least one DOX entry)
  };
  explicit QSXReorgItemMerge(const Setup &s) : s_(s) {}

  // The documents of the item on both sides (first unit position -1: none on that side), in
  // ascending new number, into new units with their positions (invariant (2)).
  QSXReorgFailure merge(int32_t pFirst, int32_t uFirst, const QSXReorgReasons &why, QSXReorgItemResult *out) {
    *out = QSXReorgItemResult{};
    chainStarted_ = false;
    pSide_.init(s_.cb, s_.primaryDox, s_.primaryCox, s_.cox, s_.primaryUnits, s_.primaryOcc, why.primaryUnit, "RI305");
    uSide_.init(s_.cb, s_.updateDox, s_.updateCox, s_.cox, s_.updateUnits, s_.updateOcc, why.updateUnit, "RI305");
    bool pHave = false, uHave = false;
    uint32_t pNew = kQSXReorgNone, uNew = kQSXReorgNone;
    if (pFirst != -1)
      if (QSXReorgFailure f = pSide_.start(pFirst); f.reason) return f;
    if (uFirst != -1)
      if (QSXReorgFailure f = uSide_.start(uFirst); f.reason) return f;
    if (QSXReorgFailure f = advance(pSide_, true, pFirst != -1, &pHave, &pNew); f.reason) return f;
    if (QSXReorgFailure f = advance(uSide_, false, uFirst != -1, &uHave, &uNew); f.reason) return f;
    uint8_t *unit = unitData();
    bool open = false;
    QSXKBlockHeader *occ = s_.cox ? s_.newOcc : nullptr;
    const uint32_t capacity = occ ? (occ->size - QSX_BLOCK_DATA) / 8 : 0;
    if (occ) occ->count = 0;
    while (pHave || uHave) {
      const bool fromP = pHave && (!uHave || pNew < uNew);
      const uint32_t n = fromP ? pNew : uNew;
      if (!open || load_u32le(unit) != n / QSX_UNIT_DOCS) {
        if (open)
          if (QSXReorgFailure f = writeUnit(out, why.write); f.reason) return f;
        store_u32le(unit, n / QSX_UNIT_DOCS);
        store_u32le(unit + 4, kQSXReorgNone);
        std::memset(unit + 8, 0, QSX_UNIT_MAP);
        coxStarted_ = false;
        open = true;
      }
      qsx_unit_set(unit + 8, n % QSX_UNIT_DOCS);
      if (occ) {
        const uint16_t low = static_cast<uint16_t>(n % QSX_UNIT_DOCS);
        auto copy = [&](const uint8_t *e) -> QSXReorgFailure {
          if (occ->count == capacity)
            if (QSXReorgFailure f = flushOcc(); f.reason) return f;
          // read form {doc, word, sentence, u16 paragraph, flag, 0} -> write form {doc, u16
          // paragraph, sentence, word, flag, 0}
          uint8_t *o = reinterpret_cast<uint8_t *>(occ) + QSX_BLOCK_DATA + 8u * occ->count++;
          store_u16le(o, low);
          store_u16le(o + 2, load_u16le(e + 4));
          o[4] = e[3];
          o[5] = e[2];
          o[6] = e[6];
          o[7] = 0;
          return kQSXReorgOk;
        };
        QSXReorgChain &side = fromP ? pSide_ : uSide_;
        if (QSXReorgFailure f = side.entries(&copy); f.reason) return f;
      }
      if (fromP) {
        if (QSXReorgFailure f = advance(pSide_, true, true, &pHave, &pNew); f.reason) return f;
      } else {
        if (QSXReorgFailure f = advance(uSide_, false, true, &uHave, &uNew); f.reason) return f;
      }
    }
    if (open)
      if (QSXReorgFailure f = writeUnit(out, why.write); f.reason) return f;
    return kQSXReorgOk;
  }

private:
  uint8_t *unitData() const { return reinterpret_cast<uint8_t *>(s_.newUnit) + QSX_BLOCK_DATA; }

  // The next kept document of a side; dropped documents' entries are skipped on the way.
  QSXReorgFailure advance(QSXReorgChain &side, bool primary, bool active, bool *have, uint32_t *newNumber) {
    *have = false;
    uint32_t old = 0;
    while (active) {
      if (QSXReorgFailure f = side.next(&old, have); f.reason) return f;
      if (!*have) return kQSXReorgOk;
      *newNumber = primary ? (s_.renumbering->primaryKept(old) ? old : kQSXReorgNone)
                           : s_.renumbering->updateNumber(old);
      if (*newNumber != kQSXReorgNone && *newNumber != 0) return kQSXReorgOk;
      *have = false;
    }
    return kQSXReorgOk;
  }

  QSXReorgFailure flushOcc() {
    QSXKBlockHeader *b = s_.newOcc;
    if (!s_.cox || b->count == 0) return kQSXReorgOk;
    b->fill = 8u * b->count;
    int rc = 0;
    int32_t address = 0;
    qsxdsa17_write_cox(s_.cb, s_.newCox, &rc, coxStarted_ ? 'N' : 'Y', 'N', b, &address);
    if (rc != 0) return {"RI306", 8};
    if (!coxStarted_) {
      store_u32le(unitData() + 4, static_cast<uint32_t>(address));
      coxStarted_ = true;
    }
    b->count = 0;
    return kQSXReorgOk;
  }

  QSXReorgFailure writeUnit(QSXReorgItemResult *out, const char *reason) {
    if (QSXReorgFailure f = flushOcc(); f.reason) return f;
    s_.newUnit->fill = QSX_DOX_ENTRY;
    int rc = 0;
    int32_t address = 0;
    qsxdsa16_write_dox(s_.cb, s_.newDox, &rc, chainStarted_ ? 'N' : 'Y', s_.newUnit, &address);
    if (rc != 0) return {reason, 8};
    if (!chainStarted_) {
      out->first = static_cast<uint32_t>(address);
      chainStarted_ = true;
    }
    out->documents += qsx_unit_count(unitData() + 8); // invariant (3)
    out->written = 1;
    return kQSXReorgOk;
  }

  Setup s_;
  QSXReorgChain pSide_, uSide_;
  bool coxStarted_ = false;
  bool chainStarted_ = false;
};
