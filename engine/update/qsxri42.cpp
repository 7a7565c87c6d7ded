// qsxri42: the word phase of a reorganisation.
//
// Purpose: the new copy's dictionary (DIC), document occurrence units (DOX) and occurrence
// positions (COX), merged from the old primary copy and the update copy, with every document
// kept, dropped or renumbered as the document-list phase decided; and "kovunw", the list of the
// new dictionary's words that the candidate and character-pair rebuild reads.
//
// Design: one pass over both dictionaries in word order. A word's section items are merged in
// section order; each merged section is one pass over the old units of either side (DOX read in
// batches) and their position lists (COX read in 1032-byte blocks), taking the documents of both
// sides in ascending new number and writing each new unit after its positions. The renumbering is
// built once at set-up from the published unit records through QSXRenumber, the rule every phase
// of the reorganisation shares: the primary unit maps (one bit per number: a set bit drops the
// primary document), the new number of every update document moved into a primary hole, and per
// tail unit its map and shift.
//
// Invariants:
//   (1) Only the new copy is written; the old primary and update tables are only read.
//   (2) Both sides deliver documents in ascending new number (holes are filled in order, tail
//       numbers lie above the primary range), so the new units and their positions ascend.
//   (3) A unit is written only with a set bit; a section item only when a unit was written; a word
//       only when a section item was written. Number 0 is never a document.
//   (4) Every word put into the new DIC is listed in "kovunw".
//   (5) A merged language list holds at most 255 distinct non-zero languages ("RI224" for a
//       256th); a word without one gets the value 0 (the dictionary reader needs the list group).
//   (6) Everything read (dictionary entries, units, positions) is checked against its area before
//       use; a damaged entry fails the phase with the read's reason id.
//   (7) Every exit closes the session's tables and "kovunw" and frees the phase's blocks.
//
// "kovunw": header "WUBUNW  "; per word {width flag (1 single byte, 0 two-byte), 6 zero bytes,
// u8 L, L word bytes}. "WUBSECR " record (32 bytes): {u16 32, 2 zero bytes, 4 bytes of the
// dataset services, "WUBSECR ", u32 record number (from 1 within a word), the 12-byte section
// item {u16 section, 2 zero bytes, u32 documents, u32 first unit position}}.
#include "engine/update/qsxri42.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "engine/update/qsxridln.h"
#include "engine/update/renumber.h"
#include "engine/update/workfiles.h"
#include "services/buffer/qsxsvst.h"
#include "services/trace/trcplain.h"

int ri42CompareWords(const uint8_t *a, uint32_t aLength, bool aSingle, const uint8_t *b, uint32_t bLength,
                     bool bSingle) {
  if (aSingle == bSingle)
    return qsx_compare_bytes(a, static_cast<int32_t>(aLength), b, static_cast<int32_t>(bLength));
  uint8_t wide[2 * 127];
  const bool widenA = aSingle;
  const uint8_t *narrow = widenA ? a : b;
  uint32_t n = widenA ? aLength : bLength;
  if (n > 127) n = 127;
  for (uint32_t i = 0; i < n; ++i) {
    wide[2 * i] = 0;
    wide[2 * i + 1] = narrow[i];
  }
  if (widenA) return qsx_compare_bytes(wide, static_cast<int32_t>(2 * n), b, static_cast<int32_t>(bLength));
  return qsx_compare_bytes(a, static_cast<int32_t>(aLength), wide, static_cast<int32_t>(2 * n));
}

namespace {

const char kModule[] = "qsxri42";
constexpr uint32_t kNone = QSX_DOX_NO_VALUE;
constexpr uint32_t kCoxBlock = 1032;           // COX reads and writes
constexpr uint32_t kUnitBatch = 16;            // old DOX units read at once
constexpr int kLanguages = 255;
constexpr int32_t kCandidateData = 16368;
constexpr uint32_t kSecRecord = 32;
constexpr uint32_t kMaxWord = 254;

struct Failure {
  const char *reason;
  int result;
};
constexpr Failure kOk{nullptr, 0};

struct Block {
  Zebsyscb *cb;
  QSXKBlockHeader *b = nullptr;
  Block(Zebsyscb *c, uint32_t size, const char *eye) : cb(c) {
    if (qsx_get_block(cb, &b, size, eye, 'n', 1, "QSXRI42") != 0) b = nullptr;
  }
  ~Block() {
    if (b) g_free(cb, b);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  uint8_t *data() const { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }
};

// The update units from unit `first` on, from the "WUBUDLU " records (a unit without a record has
// no free numbers).
class UpdateUnits : public QSXUnitSource {
public:
  UpdateUnits(Zebsyscb *cb, Sdmibuff *sdmi, uint32_t first) : cb_(cb), sdmi_(sdmi), next_(first) {}
  int nextUnit(uint32_t *unit, uint8_t *map) override {
    uint8_t key[12];
    std::memcpy(key, "WUBUDLU ", 8);
    store_u32le(key + 8, next_);
    uint8_t *to = record_;
    int rc = qsxsd02_get_record(cb_, key, &to, QSX_DLU_RECORD, 20);
    if (sdmi_) sdmi_->secondary = static_cast<uint8_t>(qsxsd_reason(cb_));
    std::memset(map, 0, QSX_UNIT_MAP);
    if (rc != 0 && rc != 4) return rc == 1 ? 8 : rc;
    if (rc == 0 && std::memcmp(record_ + QSX_DLU_RECORD_NAME, "WUBUDLU ", 8) == 0 &&
        load_u32le(record_ + QSX_DLU_RECORD_UNIT) == next_)
      std::memcpy(map, record_ + QSX_DLU_RECORD_DLU + 8, QSX_UNIT_MAP);
    *unit = next_++;
    return 0;
  }

private:
  Zebsyscb *cb_;
  Sdmibuff *sdmi_;
  uint32_t next_;
  uint8_t record_[QSX_DLU_RECORD];
};

// The renumbering of the document-list phase, rebuilt once from the unit records.
struct Renumbering {
  std::vector<uint8_t> primaryMaps;  // 256 bytes per primary unit from 0; past the end: no free number
  uint32_t firstUpdate = 0;          // the first update number (unit after the primary's highest)
  uint64_t tailStart = 0;            // update numbers below it were handled by hole filling
  std::vector<uint32_t> moved;       // new number of update number firstUpdate + i (kNone: dropped)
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
    if (m < firstUpdate) return kNone;
    if (m < tailStart) return m - firstUpdate < moved.size() ? moved[m - firstUpdate] : kNone;
    const uint32_t u = m / QSX_UNIT_DOCS;
    if (u < tailUnit || u - tailUnit >= tailShift.size()) return kNone;
    const size_t i = u - tailUnit;
    if (qsx_unit_bit(tailMaps.data() + i * QSX_UNIT_MAP, m % QSX_UNIT_DOCS)) return kNone;
    return m - tailShift[i];
  }
};

// Builds the renumbering: primary maps from the "WUBPDLU " records; holes filled in ascending
// order with the live update numbers up to the last moved one; the tail units up to the update
// copy's highest number.
Failure buildRenumbering(Zebsyscb *cb, Sdmibuff *sdmi, const Wubrcpo *ctl, uint32_t primaryHighest,
                         uint32_t updateHighest, bool update, Renumbering *r) {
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
  if (!update) return kOk;
  r->firstUpdate = (primaryHighest / QSX_UNIT_DOCS + 1) * QSX_UNIT_DOCS;
  UpdateUnits source(cb, sdmi, primaryHighest / QSX_UNIT_DOCS + 1);
  QSXRenumber renumber(source, true);
  int rc = renumber.start();
  if (rc > 1) return {"RI401", rc};
  const uint32_t lastMoved = static_cast<uint32_t>(ctl->lastMoved < 0 ? 0 : ctl->lastMoved);
  const uint32_t units = static_cast<uint32_t>(r->primaryMaps.size() / QSX_UNIT_MAP);
  if (lastMoved >= r->firstUpdate) r->moved.assign(lastMoved - r->firstUpdate + 1, kNone);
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
  renumber.beginTail(static_cast<uint32_t>(ctl->emptied < 0 ? 0 : ctl->emptied));
  if (renumber.ended()) {
    r->tailStart = UINT64_MAX;
    return kOk;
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
  return kOk;
}

// One side of a section merge: the old units of one word and section (DOX) and the position
// entries of their documents (COX), delivered document by document.
class Side {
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
  Failure start(int32_t first) {
    more_ = false;
    count_ = 0;
    index_ = 0;
    ended_ = false;
    unit_ = nullptr;
    return readUnits('N', first);
  }
  // The next document of the chain: *number its old number; *have false at the chain's end.
  Failure next(uint32_t *number, bool *have) {
    *have = false;
    for (;;) {
      if (unit_) {
        const uint32_t p = qsx_unit_next_set(unit_ + 8, position_);
        if (p < QSX_UNIT_DOCS) {
          position_ = p + 1;
          *number = load_u32le(unit_) * QSX_UNIT_DOCS + p;
          document_ = p;
          *have = true;
          return kOk;
        }
        unit_ = nullptr;
      }
      if (index_ >= count_) {
        if (!more_) return kOk;
        if (Failure f = readUnits('Y', 0); f.reason) return f;
        if (index_ >= count_) return kOk;
      }
      unit_ = units_data() + QSX_DOX_ENTRY * index_++;
      if (load_u32le(unit_) > QSX_DOX_MAX_SLICE) return {unitReason_, 8}; // invariant (6)
      position_ = 0;
      occAt_ = 0;
      occCount_ = 0;
      occMore_ = false;
      const uint32_t address = load_u32le(unit_ + 4);
      if (useCox_ && address != kNone) {
        if (Failure f = readOcc('N', static_cast<int32_t>(address)); f.reason) return f;
      }
    }
  }
  // Hands the position entries of the current document to `out` (null: skipped).
  template <class Out> Failure entries(Out *out) {
    if (!useCox_) return kOk;
    for (;;) {
      while (occAt_ < occCount_) {
        const uint8_t *e = occ_data() + 8 * occAt_;
        const uint16_t d = load_u16le(e);
        if (d < document_) {
          ++occAt_;
          continue;
        }
        if (d > document_) return kOk;
        if (out)
          if (Failure f = (*out)(e); f.reason) return f;
        ++occAt_;
      }
      if (!occMore_) return kOk;
      if (Failure f = readOcc('Y', occAddress_); f.reason) return f;
    }
  }

private:
  uint8_t *units_data() const { return reinterpret_cast<uint8_t *>(units_) + QSX_BLOCK_DATA; }
  uint8_t *occ_data() const { return reinterpret_cast<uint8_t *>(occ_) + QSX_BLOCK_DATA; }
  Failure readUnits(char cont, int32_t first) {
    int rc = 0;
    units_->count = 0;
    units_->fill = QSX_BLOCK_DATA;
    qsxdsa15_read_dox(cb_, dox_, &rc, first, cont, units_, nullptr);
    if (rc != 0 && rc != 4) return {unitReason_, rc};
    more_ = rc == 4;
    count_ = units_->count;
    if (count_ > (units_->size - QSX_BLOCK_DATA) / QSX_DOX_ENTRY) return {unitReason_, 8};
    index_ = 0;
    return kOk;
  }
  Failure readOcc(char cont, int32_t address) {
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
    return kOk;
  }

  Zebsyscb *cb_ = nullptr;
  const char *dox_ = nullptr, *cox_ = nullptr;
  bool useCox_ = false;
  QSXKBlockHeader *units_ = nullptr, *occ_ = nullptr;
  const char *unitReason_ = nullptr, *coxReason_ = nullptr;
  bool more_ = false, ended_ = false;
  uint32_t count_ = 0, index_ = 0;
  const uint8_t *unit_ = nullptr;
  uint32_t position_ = 0, document_ = 0;
  uint32_t occAt_ = 0, occCount_ = 0;
  bool occMore_ = false;
  int32_t occAddress_ = 0;
};

// Per-section result.
struct SectionResult {
  uint32_t first = kNone;
  uint32_t documents = 0;
  uint16_t written = 0;
};

// One side of a word in the dictionary: its entry area and the cursor over its section items.
struct DicSide {
  const char *tag = nullptr;
  uint8_t *area = nullptr;
  uint32_t areaSize = 0;
  uint32_t chunk = 0;
  bool ended = true;
  bool more = false;
  uint32_t at = 0;
  const char *readReason = nullptr;

  Failure read(Zebsyscb *cb, bool first) {
    static const uint8_t key[1] = {0};
    store_u16le(area, static_cast<uint16_t>(areaSize));
    int end = 0;
    const int rc = qsxdsa04_open_cursor(cb, tag, 1, 'N', first ? 'F' : 'C', key, 'Y', area, &end);
    at = 0;
    if (rc == 4 && end == 1) {
      ended = true;
      return kOk;
    }
    if (rc != 0 && rc != 4) return {readReason, 8};
    ended = false;
    more = rc == 4;
    if (length() > kMaxWord || sections() > chunk) return {readReason, 8}; // invariant (6)
    return kOk;
  }
  Failure nextSection(Zebsyscb *cb, uint16_t *id, int32_t *firstUnit, bool *have) {
    *have = false;
    if (at >= sections()) {
      if (!more) return kOk;
      static const uint8_t key[1] = {0};
      store_u16le(area, static_cast<uint16_t>(areaSize));
      int end = 0;
      const int rc = qsxdsa04_open_cursor(cb, tag, 1, 'Y', 'C', key, 'Y', area, &end);
      if ((rc != 0 && rc != 4) || (rc == 4 && end == 1) || sections() == 0 || sections() > chunk)
        return {readReason, 8};
      more = rc == 4;
      at = 0;
    }
    const uint8_t *e = area + QSX_DIC_AREA_HEAD + 12 * at++;
    *id = load_u16le(e);
    *firstUnit = static_cast<int32_t>(load_u32le(e + 8));
    *have = true;
    return kOk;
  }
  uint32_t length() const { return load_u16le(area + 4); }
  const uint8_t *text() const { return area + 6; }
  bool single() const { return area[260] == 1; }
  uint32_t sections() const { return load_u16le(area + 265); }
};

class Run {
public:
  Run(Wubrcpo *ctl) : ctl_(ctl), cb_(ctl->service), storage_(ctl->storage ? ctl->storage : ctl->service) {}
  ~Run() {
    if (unw_ && unw_->handle >= 0) {
      unw_->reading = true;
      (void)qsx_work_close(unw_.get());
    }
  }
  Failure run();
  Failure finish(Failure f);

private:
  Failure openTables();
  Failure mergeWord(bool primary, bool update);
  Failure mergeSection(int32_t pFirst, int32_t uFirst, SectionResult *out, const char *pUnit, const char *uUnit,
                       const char *write);
  Failure putSectionItem(uint16_t section, const SectionResult &s);
  Failure putWord();
  Failure languages(DicSide &side);
  Failure listWord();
  Failure flushOcc();
  Failure writeUnit(SectionResult *out, const char *reason);

  Wubrcpo *ctl_;
  Zebsyscb *cb_;
  Zebsyscb *storage_;
  QSXDBAR *dbar_ = nullptr;
  bool update_ = false, cox_ = false;
  char pDic_[4], pDox_[4], pCox_[4], uDic_[4] = {'U', 'D', 'I', 'C'}, uDox_[4] = {'U', 'D', 'O', 'X'},
      uCox_[4] = {'U', 'C', 'O', 'X'}, nDic_[4], nDox_[4], nCox_[4];
  Renumbering renumbering_;
  std::unique_ptr<QSXWorkFile> unw_;
  std::unique_ptr<Block> pArea_, uArea_, pUnits_, uUnits_, pOcc_, uOcc_, nOcc_, nUnit_;
  DicSide p_, u_;
  Side pSide_, uSide_;
  // The word being written.
  const DicSide *wordFrom_ = nullptr;
  uint32_t total_ = 0;
  uint32_t items_ = 0;
  uint8_t heldItem_[12] = {};
  uint16_t languages_[kLanguages] = {};
  int languageCount_ = 0;
  int32_t runningSize_ = 0;
  bool coxStarted_ = false;
  bool chainStarted_ = false;
};

Failure Run::openTables() {
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, pDic_, &r, 'R');
  if (r != 0) return {"RI202", 8};
  qsxdsa01_open_table(cb_, pDox_, &r, 'R');
  if (r != 0) return {"RI203", 8};
  int rc = 0;
  uint16_t v16 = 0;
  int32_t v14 = 0;
  qsxdsa19_get_values(cb_, pDox_, &rc, {{16, &v16}, {14, &v14}, {99, nullptr}});
  if (rc != 0) return {"RI204", 8};
  const uint32_t primaryHighest = static_cast<uint32_t>(v14 < 0 ? 0 : v14);
  int32_t updateHighest = 0;
  if (update_) {
    qsxdsa01_open_table(cb_, uDic_, &r, 'R');
    if (r != 0) return {"RI205", 8};
    qsxdsa01_open_table(cb_, uDox_, &r, 'R');
    if (r != 0) return {"RI206", 8};
    qsxdsa19_get_values(cb_, uDox_, &rc, {{14, &updateHighest}, {99, nullptr}});
    if (rc != 0) return {"RI206", 8};
  }
  qsxdsa01_open_table(cb_, nDic_, &r, 'C');
  if (r != 0) return {"RI207", 8};
  qsxdsa02_write_header(cb_, nDic_, &r, 99, 0);
  if (r != 0) return {"RI208", 8};
  // The new DOX holds the document-list units the document-list phase wrote: appended to.
  qsxdsa01_open_table(cb_, nDox_, &r, 'W');
  if (r != 0) return {"RI209", 8};
  if (cox_) {
    qsxdsa01_open_table(cb_, pCox_, &r, 'R');
    if (r != 0) return {"RI210", 8};
    if (update_) {
      qsxdsa01_open_table(cb_, uCox_, &r, 'R');
      if (r != 0) return {"RI211", 8};
    }
    qsxdsa01_open_table(cb_, nCox_, &r, 'C');
    if (r != 0) return {"RI212", 8};
    qsxdsa02_write_header(cb_, nCox_, &r, 99, 0);
    if (r != 0) return {"RI213", 8};
  }
  return buildRenumbering(cb_, ctl_->sdmi, ctl_, primaryHighest,
                          static_cast<uint32_t>(updateHighest < 0 ? 0 : updateHighest), update_, &renumbering_);
}

Failure Run::flushOcc() {
  QSXKBlockHeader *b = nOcc_->b;
  if (b->count == 0) return kOk;
  b->fill = 8u * b->count;
  int rc = 0;
  int32_t address = 0;
  qsxdsa17_write_cox(cb_, nCox_, &rc, coxStarted_ ? 'N' : 'Y', 'N', b, &address);
  if (rc != 0) return {"RI306", 8};
  if (!coxStarted_) {
    store_u32le(nUnit_->data() + 4, static_cast<uint32_t>(address));
    coxStarted_ = true;
  }
  b->count = 0;
  return kOk;
}

Failure Run::writeUnit(SectionResult *out, const char *reason) {
  if (Failure f = flushOcc(); f.reason) return f;
  uint8_t *d = nUnit_->data();
  nUnit_->b->fill = QSX_DOX_ENTRY;
  int rc = 0;
  int32_t address = 0;
  qsxdsa16_write_dox(cb_, nDox_, &rc, chainStarted_ ? 'N' : 'Y', nUnit_->b, &address);
  if (rc != 0) return {reason, 8};
  if (!chainStarted_) {
    out->first = static_cast<uint32_t>(address);
    chainStarted_ = true;
  }
  out->documents += qsx_unit_count(d + 8);
  out->written = 1;
  return kOk;
}

// The documents of the word's section on both sides (first unit position -1: none on that side),
// in ascending new number, into new units with their positions (invariant (2)).
Failure Run::mergeSection(int32_t pFirst, int32_t uFirst, SectionResult *out, const char *pUnit, const char *uUnit,
                          const char *write) {
  *out = SectionResult{};
  chainStarted_ = false;
  pSide_.init(cb_, pDox_, pCox_, cox_, pUnits_->b, pOcc_->b, pUnit, "RI305");
  if (update_) uSide_.init(cb_, uDox_, uCox_, cox_, uUnits_->b, uOcc_->b, uUnit, "RI305");
  bool pHave = false, uHave = false;
  uint32_t pOld = 0, uOld = 0, pNew = kNone, uNew = kNone;
  if (pFirst != -1)
    if (Failure f = pSide_.start(pFirst); f.reason) return f;
  if (uFirst != -1)
    if (Failure f = uSide_.start(uFirst); f.reason) return f;
  // The next kept document of a side; dropped documents' entries are skipped on the way.
  auto advance = [&](Side &side, bool primary, bool active, bool *have, uint32_t *oldNumber,
                     uint32_t *newNumber) -> Failure {
    *have = false;
    while (active) {
      if (Failure f = side.next(oldNumber, have); f.reason) return f;
      if (!*have) return kOk;
      *newNumber = primary ? (renumbering_.primaryKept(*oldNumber) ? *oldNumber : kNone)
                           : renumbering_.updateNumber(*oldNumber);
      if (*newNumber != kNone && *newNumber != 0) return kOk;
      *have = false;
    }
    return kOk;
  };
  if (Failure f = advance(pSide_, true, pFirst != -1, &pHave, &pOld, &pNew); f.reason) return f;
  if (Failure f = advance(uSide_, false, uFirst != -1, &uHave, &uOld, &uNew); f.reason) return f;
  uint8_t *unit = nUnit_->data();
  bool open = false;
  QSXKBlockHeader *occ = nOcc_->b;
  const uint32_t capacity = (occ->size - QSX_BLOCK_DATA) / 8;
  occ->count = 0;
  while (pHave || uHave) {
    const bool fromP = pHave && (!uHave || pNew < uNew);
    const uint32_t n = fromP ? pNew : uNew;
    if (!open || load_u32le(unit) != n / QSX_UNIT_DOCS) {
      if (open)
        if (Failure f = writeUnit(out, write); f.reason) return f;
      store_u32le(unit, n / QSX_UNIT_DOCS);
      store_u32le(unit + 4, kNone);
      std::memset(unit + 8, 0, QSX_UNIT_MAP);
      coxStarted_ = false;
      open = true;
    }
    qsx_unit_set(unit + 8, n % QSX_UNIT_DOCS);
    const uint16_t low = static_cast<uint16_t>(n % QSX_UNIT_DOCS);
    auto copy = [&](const uint8_t *e) -> Failure {
      if (occ->count == capacity)
        if (Failure f = flushOcc(); f.reason) return f;
      // read form {doc, word, sentence, u16 paragraph, flag, 0} -> write form {doc, u16
      // paragraph, sentence, word, flag, 0}
      uint8_t *o = reinterpret_cast<uint8_t *>(occ) + QSX_BLOCK_DATA + 8u * occ->count++;
      store_u16le(o, low);
      store_u16le(o + 2, load_u16le(e + 4));
      o[4] = e[3];
      o[5] = e[2];
      o[6] = e[6];
      o[7] = 0;
      return kOk;
    };
    Side &side = fromP ? pSide_ : uSide_;
    if (Failure f = side.entries(&copy); f.reason) return f;
    if (fromP) {
      if (Failure f = advance(pSide_, true, true, &pHave, &pOld, &pNew); f.reason) return f;
    } else {
      if (Failure f = advance(uSide_, false, true, &uHave, &uOld, &uNew); f.reason) return f;
    }
  }
  if (open)
    if (Failure f = writeUnit(out, write); f.reason) return f;
  return kOk;
}

// A written section item: the first stays in memory; from the second on all go to "WUBSECR ".
Failure Run::putSectionItem(uint16_t section, const SectionResult &s) {
  uint8_t item[12] = {};
  store_u16le(item, section);
  store_u32le(item + 4, s.documents);
  store_u32le(item + 8, s.first);
  total_ += s.documents;
  auto put = [&](const uint8_t *it, uint32_t number) -> Failure {
    uint8_t rec[kSecRecord] = {};
    store_u16le(rec, kSecRecord);
    std::memcpy(rec + 8, "WUBSECR ", 8);
    store_u32le(rec + 16, number);
    std::memcpy(rec + 20, it, 12);
    const int rc = qsxsd03_put_record(cb_, rec);
    if (ctl_->sdmi) ctl_->sdmi->secondary = static_cast<uint8_t>(qsxsd_reason(cb_));
    return rc == 0 || rc == 4 ? kOk : Failure{"RI218", rc};
  };
  ++items_;
  if (items_ == 1) {
    std::memcpy(heldItem_, item, 12);
    return kOk;
  }
  if (items_ == 2)
    if (Failure f = put(heldItem_, 1); f.reason) return f;
  return put(item, items_);
}

Failure Run::languages(DicSide &side) {
  uint16_t values[6];
  for (;;) {
    const int n = qsxdsa04_read_list(cb_, side.tag, 6, values);
    if (n < 0 || n > 6) return {"RI225", 8};
    for (int i = 0; i < n; ++i) {
      const uint16_t l = values[i];
      if (l == 0) continue;
      bool known = false;
      for (int k = 0; k < languageCount_ && !known; ++k) known = languages_[k] == l;
      if (known) continue;
      if (languageCount_ == kLanguages) return {"RI224", 8}; // invariant (5)
      languages_[languageCount_++] = l;
    }
    if (n < 6) return kOk;
  }
}

Failure Run::listWord() {
  uint8_t record[8 + kMaxWord] = {};
  const uint32_t l = wordFrom_->length();
  record[0] = wordFrom_->single() ? 1 : 0;
  record[7] = static_cast<uint8_t>(l);
  std::memcpy(record + 8, wordFrom_->text(), l);
  if (qsx_work_write(unw_.get(), record, 8 + l) != 0) return {"RI215", 8};
  QSXCwaCso *cso = cb_->cwa ? cb_->cwa->cso : nullptr;
  if (cso) {
    ++cso->wordRecords;
    runningSize_ += static_cast<int32_t>(l) + 3;
    if (runningSize_ > kCandidateData) {
      ++cso->candidateRecords;
      runningSize_ = static_cast<int32_t>(l) + 3;
    }
  }
  return kOk;
}

Failure Run::putWord() {
  const QSXDicWord w{wordFrom_->text(), static_cast<uint16_t>(wordFrom_->length()),
                     static_cast<uint8_t>(wordFrom_->single() ? 1 : 0), total_};
  if (qsxdsa04_put_word(cb_, nDic_, w) != 0) return {"RI221", 8};
  if (items_ == 1) {
    if (qsxdsa04_put_section(cb_, nDic_, load_u16le(heldItem_), load_u32le(heldItem_ + 4), load_u32le(heldItem_ + 8)) != 0)
      return {"RI222", 8};
  } else {
    uint8_t key[12], rec[kSecRecord];
    std::memcpy(key, "WUBSECR ", 8);
    for (uint32_t i = 1; i <= items_; ++i) {
      store_u32le(key + 8, i);
      uint8_t *to = rec;
      const int rc = qsxsd02_get_record(cb_, key, &to, kSecRecord, 24);
      if (rc != 0 || load_u16le(rec) != kSecRecord || std::memcmp(rec + 8, "WUBSECR ", 8) != 0 ||
          load_u32le(rec + 16) != i)
        return {"RI219", rc != 0 ? rc : 8};
      if (qsxdsa04_put_section(cb_, nDic_, load_u16le(rec + 20), load_u32le(rec + 24), load_u32le(rec + 28)) != 0)
        return {"RI222", 8};
    }
    store_u32le(key + 8, 0);
    const int rc = qsxsd04_release_records(cb_, key, 8);
    if (rc != 0 && rc != 4) return {"RI220", rc};
  }
  const uint16_t none = 0;
  const int n = languageCount_ > 0 ? languageCount_ : 1;
  if (qsxdsa04_put_list(cb_, nDic_, n, languageCount_ > 0 ? languages_ : &none) != n) return {"RI226", 8};
  return listWord(); // invariant (4)
}

// The current word of the primary side, of the update side, or of both (equal words).
Failure Run::mergeWord(bool primary, bool update) {
  total_ = 0;
  items_ = 0;
  languageCount_ = 0;
  wordFrom_ = primary ? &p_ : &u_;
  uint16_t pId = 0, uId = 0;
  int32_t pFirst = -1, uFirst = -1;
  bool pHave = false, uHave = false;
  if (primary)
    if (Failure f = p_.nextSection(cb_, &pId, &pFirst, &pHave); f.reason) return f;
  if (update)
    if (Failure f = u_.nextSection(cb_, &uId, &uFirst, &uHave); f.reason) return f;
  while (pHave || uHave) {
    SectionResult s;
    uint16_t id;
    const bool takeP = pHave && (!uHave || pId <= uId), takeU = uHave && (!pHave || uId <= pId);
    if (takeP && takeU) {
      id = pId;
      if (Failure f = mergeSection(pFirst, uFirst, &s, "RI301", "RI303", "RI307"); f.reason) return f;
    } else if (takeP) {
      id = pId;
      if (Failure f = mergeSection(pFirst, -1, &s, "RI501", "RI501", "RI505"); f.reason) return f;
    } else {
      id = uId;
      if (Failure f = mergeSection(-1, uFirst, &s, "RI402", "RI402", "RI406"); f.reason) return f;
    }
    if (s.written)
      if (Failure f = putSectionItem(id, s); f.reason) return f;
    if (takeP)
      if (Failure f = p_.nextSection(cb_, &pId, &pFirst, &pHave); f.reason) return f;
    if (takeU)
      if (Failure f = u_.nextSection(cb_, &uId, &uFirst, &uHave); f.reason) return f;
  }
  if (items_ > 0) {
    if (primary)
      if (Failure f = languages(p_); f.reason) return f;
    if (update)
      if (Failure f = languages(u_); f.reason) return f;
    if (Failure f = putWord(); f.reason) return f;
  }
  if (primary)
    if (Failure f = p_.read(cb_, false); f.reason) return f;
  if (update)
    if (Failure f = u_.read(cb_, false); f.reason) return f;
  return kOk;
}

Failure Run::run() {
  if (!cb_) return {"RI201", 16};
  dbar_ = cb_->cwa && cb_->cwa->dbar ? cb_->cwa->dbar : cb_->dbar;
  if (!dbar_) return {"RI202", 8};
  const char oldLetter = dbar_->firstDB == 'B' ? 'B' : 'A', newLetter = oldLetter == 'A' ? 'B' : 'A';
  update_ = dbar_->secondDB == '1' || dbar_->secondDB == '2';
  cox_ = dbar_->coxUsed == 'Y';
  const char *kinds[3] = {"DIC", "DOX", "COX"};
  char *olds[3] = {pDic_, pDox_, pCox_}, *news[3] = {nDic_, nDox_, nCox_};
  for (int k = 0; k < 3; ++k) {
    olds[k][0] = oldLetter;
    news[k][0] = newLetter;
    std::memcpy(olds[k] + 1, kinds[k], 3);
    std::memcpy(news[k] + 1, kinds[k], 3);
  }
  // Set-up 1: the blocks.
  const uint32_t chunk = cb_->sectionIds > 0 ? static_cast<uint32_t>(cb_->sectionIds) : 1;
  const uint32_t areaSize = 12 * chunk + 300;
  pArea_.reset(new (std::nothrow) Block(storage_, QSX_BLOCK_DATA + areaSize, "*DSAGWORD BUFFER"));
  uArea_.reset(new (std::nothrow) Block(storage_, QSX_BLOCK_DATA + areaSize, "*DSAGWORD BUFFER"));
  pUnits_.reset(new (std::nothrow) Block(storage_, QSX_BLOCK_DATA + kUnitBatch * QSX_DOX_ENTRY, "*DSAGSPAN BUFFER"));
  uUnits_.reset(new (std::nothrow) Block(storage_, QSX_BLOCK_DATA + kUnitBatch * QSX_DOX_ENTRY, "*DSAGSPAN BUFFER"));
  pOcc_.reset(new (std::nothrow) Block(storage_, kCoxBlock, "*DSAGOCCI BUFFER"));
  uOcc_.reset(new (std::nothrow) Block(storage_, kCoxBlock, "*DSAGOCCI BUFFER"));
  nOcc_.reset(new (std::nothrow) Block(storage_, kCoxBlock, "*DSAPOCCI BUFFER"));
  nUnit_.reset(new (std::nothrow) Block(storage_, QSX_BLOCK_DATA + QSX_DOX_ENTRY + 32, "*DSAPSPAN BUFFER"));
  unw_.reset(new (std::nothrow) QSXWorkFile());
  for (const auto *b : {&pArea_, &uArea_, &pUnits_, &uUnits_, &pOcc_, &uOcc_, &nOcc_, &nUnit_})
    if (!*b || !(*b)->b) return {"RI201", 16};
  if (!unw_) return {"RI201", 16};
  if (cb_->cwa && cb_->cwa->cso) {
    cb_->cwa->cso->wordRecords = 0;
    cb_->cwa->cso->candidateRecords = 1;
  }
  // Set-up 2-3: the tables and the renumbering.
  if (Failure f = openTables(); f.reason) return f;
  // Set-up 4: "kovunw".
  if (!qsx_work_open(unw_.get(), "kovunw", QSX_WORK_WRITE_MODE, cb_)) return {"RI214", 8};
  if (qsx_work_write(unw_.get(), "WUBUNW  ", 8) != 0) return {"RI215", 8};
  // Set-up 5: the first words.
  p_ = DicSide{pDic_, pArea_->data(), areaSize, chunk, true, false, 0, "RI216"};
  u_ = DicSide{uDic_, uArea_->data(), areaSize, chunk, true, false, 0, "RI217"};
  if (Failure f = p_.read(cb_, true); f.reason) return f;
  if (update_)
    if (Failure f = u_.read(cb_, true); f.reason) return f;
  // The merge loop.
  while (!p_.ended || !u_.ended) {
    const int order = p_.ended ? 1 : u_.ended ? -1
                                              : ri42CompareWords(p_.text(), p_.length(), p_.single(), u_.text(),
                                                                 u_.length(), u_.single());
    if (Failure f = mergeWord(order <= 0, order >= 0); f.reason) return f;
  }
  return kOk;
}

// The end of every path (invariant (7)).
Failure Run::finish(Failure f) {
  if (unw_ && unw_->handle >= 0) {
    if (f.reason) unw_->reading = true;
    if (qsx_work_close(unw_.get()) != 0 && !f.reason) f = {"RI215", 8};
  }
  if (cb_) {
    uint8_t r = 0;
    qsxdsa03_close_table(cb_, &r);
    if (r != 0 && !f.reason) f = {"RI223", 8};
  }
  return f;
}

} // namespace

int qsxri42(Wubrcpo *ctl, char *reason) {
  Zebsyscb *cb = ctl ? ctl->service : nullptr;
  if (cb && qsx_tracing(cb)) g_trace_write(cb, "RI200", nullptr, 0, kModule, __LINE__, 0);
  Failure f{"RI201", 16};
  if (ctl) {
    std::unique_ptr<Run> run(new (std::nothrow) Run(ctl));
    if (run) {
      Failure result{"RI201", 16};
      try {
        result = run->run();
      } catch (const std::bad_alloc &) { // the renumbering tables
        result = {"RI201", 16};
      }
      f = run->finish(result);
    }
  }
  if (!f.reason) return 0;
  std::memcpy(reason, f.reason, 5);
  if (cb && qsx_tracing(cb)) g_trace_write(cb, f.reason, "reason", 6, kModule, __LINE__, 137);
  return f.result == 0 ? 8 : f.result;
}
