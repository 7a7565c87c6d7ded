// The key-index phase of a reorganisation (qsxri44a): QSXIndexEngineInterface::reorgDixDex.
//
// Purpose: the new copy's document number index (DIX), merged from the old primary's and the
// update copy's, under the renumbering of the document-list phase, and the key list that the
// DEX rebuild (qsxri44b_reorg_dex) reads in key order.
//
// Design: three 8000-byte entry areas (old primary, update, new); the unit maps come from the
// "WUBPDLU " and "WUBUDLU " records the document-list phase published, looked up by unit (a unit
// without a record has no free numbers). The primary pass walks the primary numbers from 1 and
// keeps the entries of live numbers; each free number drops its entry and, while the update scan
// has not passed the last moved number, takes the next live update number through QSXRenumber
// (the rule the document-list phase decided with). The update pass then renumbers the remaining
// update entries with the same helper's tail shift.
//
// Invariants:
//   (1) New DIX numbers ascend: primary numbers and the hole numbers they share come first, in
//       number order; tail numbers lie above the primary range.
//   (2) Every entry written to the new DIX is written to the key list with the same number.
//   (3) Only the new copy is written; the tables are closed on every path, and every block of
//       the phase is freed before it returns; the key list stays only on success.
//   (4) An entry is checked against its area and the key list's record limit before use.
#include "engine/update/qsxri44a.h"

#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/qsxup44.h"
#include "engine/kernel/sdataset.h"
#include "engine/update/ixengine.h"
#include "engine/update/qsxridln.h"
#include "engine/update/renumber.h"
#include "services/buffer/qsxsvst.h"
#include "services/trace/trace.h"
#include "services/trace/trcplain.h"

int reorgKeyCompareSep(const uint8_t *a, const uint8_t *b, QSXSortList *list) {
  const char *separator = static_cast<const char *>(qsx_list_file_caller_value(list));
  return qsx_compare_keys(a + 4, b + 4, separator ? *separator : 0);
}

int reorgKeyCompare(const uint8_t *a, const uint8_t *b, QSXSortList *) {
  return qsx_compare_keys(a + 4, b + 4, 0);
}

namespace {

const char kModule[] = "qsxri44a";
constexpr uint32_t kArea = 8000;
constexpr uint32_t kWork = 1136;

struct Failure {
  const char *reason;
  int result;
};

// One DIX entry area: the entry area being filled (new DIX), or read by number (old copies).
class DixArea : public QSXEntryArea {
public:
  void init(QSXKBlockHeader *b) { QSXEntryArea::init(b, "*DSAGEXIN BUFFER", kArea); }
  QSXKBlockHeader *area() const { return block; }

  // Reading: the entries above `last` (0: from the first); false on a read failure.
  bool read(Zebsyscb *cb, const char *tag) {
    if (cb->requestBlock) cb->requestBlock->bytes[Wubsreqb::kFirstCall] = 'f';
    empty();
    uint8_t rc = 0;
    qsxdsa33_read_dix(cb, tag, &rc, &last_, block);
    if (rc != 0) return false;
    count_ = block->count;
    index_ = 0;
    entry_ = data;
    exhausted_ = count_ == 0;
    return exhausted_ || take();
  }
  // The next entry; false on a read failure or a damaged area.
  bool next(Zebsyscb *cb, const char *tag) {
    if (exhausted_) return true;
    entry_ += load_u16le(entry_) + 4u;
    if (++index_ >= count_) return read(cb, tag);
    return take();
  }
  bool exhausted() const { return exhausted_; }
  uint32_t number() const { return number_; }
  const uint8_t *entry() const { return entry_; }

private:
  bool take() { // invariant (4)
    uint8_t *end = trailer + 4 - 4 * count_;
    if (entry_ + 2 > end) return false;
    uint32_t l = load_u16le(entry_);
    if (l < 2 || entry_ + l + 4 > end || l + 4 > QSX_KEY_RECORD_MAX) return false;
    number_ = load_u32le(trailer - 4 * index_);
    last_ = number_;
    return true;
  }
  const uint8_t *entry_ = nullptr;
  uint32_t count_ = 0, index_ = 0, number_ = 0, last_ = 0;
  bool exhausted_ = true;
};

struct Owned {
  Zebsyscb *cb;
  void *p;
  Owned(Zebsyscb *c, uint32_t size) : cb(c), p(g_eye_calloc(c, 1, size, "")) {}
  ~Owned() {
    if (p) g_free(cb, p);
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

} // namespace

int QSXIndexEngineInterface::reorgDixDex(Wubrcpo *ctl, char *reason) {
  QSXFunctionTrace trace(14, 2, "reorgDixDex");
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  Zebsyscb *storage = ctl->storage ? ctl->storage : cb;
  Sdmibuff *sdmi = ctl->sdmi;
  QSXDBAR *dbar = cb->cwa && cb->cwa->dbar ? cb->cwa->dbar : cb->dbar;
  const bool isNative = indexType_ != QSX_VLT && indexType_ != QSX_VLTC;
  int result = 0;
  QSXSortList *list = nullptr;

  Owned work(storage, kWork), areas(storage, 3 * kArea);
  auto run = [&]() -> Failure {
    if (!work.p || !areas.p) return {"RI601", 16};
    if (!dbar) return {"RI602", 8};
    uint8_t *recordP = static_cast<uint8_t *>(work.p), *recordU = recordP + QSX_DLU_RECORD;
    uint8_t *pmap = recordU + QSX_DLU_RECORD;
    DixArea primary, upd, out;
    primary.init(static_cast<QSXKBlockHeader *>(areas.p));
    upd.init(reinterpret_cast<QSXKBlockHeader *>(static_cast<uint8_t *>(areas.p) + kArea));
    out.init(reinterpret_cast<QSXKBlockHeader *>(static_cast<uint8_t *>(areas.p) + 2 * kArea));

    // Set-up: tables, first entries, unit records, separator and key list.
    const char oldLetter = dbar->firstDB == 'B' ? 'B' : 'A';
    const char oldTag[4] = {oldLetter, 'D', 'I', 'X'};
    const char newTag[4] = {oldLetter == 'A' ? 'B' : 'A', 'D', 'I', 'X'};
    const char updTag[4] = {'U', 'D', 'I', 'X'};
    const bool update = dbar->secondDB == '1' || dbar->secondDB == '2';
    uint8_t r = 0;
    qsxdsa01_open_table(cb, oldTag, &r, 'R');
    if (r != 0) return {"RI602", 8};
    if (!primary.read(cb, oldTag)) return {"RI603", 8};
    if (update) {
      qsxdsa01_open_table(cb, updTag, &r, 'R');
      if (r != 0) return {"RI604", 8};
      if (!upd.read(cb, updTag)) return {"RI605", 8};
    }
    qsxdsa01_open_table(cb, newTag, &r, 'C');
    if (r != 0) return {"RI606", 8};
    qsxdsa02_write_header(cb, newTag, &r, 99, 0);
    if (r != 0) return {"RI607", 8};
    bool primaryUnits = false;
    int rc = qsx_reorg_unit_map(cb, sdmi, "WUBPDLU ", 0, recordP, pmap, &primaryUnits);
    if (rc > 4) return {"RI608", rc};
    if (isNative && !primaryUnits) return {"RI608", 4}; // unit 0 always has a free number (0)
    const uint32_t firstUpdate = static_cast<uint32_t>(dbar->primaryHighest < 0 ? 0 : dbar->primaryHighest) / QSX_UNIT_DOCS + 1;
    QSXRecordUnitSource source(cb, sdmi, recordU, firstUpdate);
    QSXRenumber renumber(source, isNative);
    rc = renumber.start();
    if (rc != 0) return {"RI609", rc};
    qsxdsa01_open_table(cb, "PDEX", &r, 'R');
    if (r != 0) return {"RI614", 8};
    int vrc = 0;
    qsxdsa19_get_values(cb, "PDEX", &vrc, {{21, &cb->docIdSeparator}, {99, nullptr}});
    if (vrc != 0) return {"RI615", 8};
    list = qsx_list_file_open_read(&cb->docIdSeparator, false, cb->docIdSeparator != 0 ? reorgKeyCompareSep : reorgKeyCompare,
                                   cb->area61);
    if (!list) return {"RI610", 8};

    // reorgDixPut: the entry to the new DIX and to the key list (invariant (2)).
    uint8_t keyRecord[QSX_KEY_RECORD_MAX];
    auto put = [&](const uint8_t *entry, uint32_t number) -> const char * {
      const uint32_t l = load_u16le(entry), size = l + 4;
      if (size + 4 >= out.free() - 1 || out.free() == 0) {
        qsxdsa32_write_dix(cb, newTag, &r, out.area());
        if (r != 0) return "RI612";
        out.empty();
      }
      out.add(entry, size, number);
      store_u32le(keyRecord, number);
      std::memcpy(keyRecord + 4, entry, l);
      if (qsx_list_file_write(list, keyRecord, static_cast<uint16_t>(4 + l)) != 0) return "RI611";
      return nullptr;
    };

    // Primary pass: numbers from 1, while unit records or primary entries remain.
    const uint32_t lastMoved = static_cast<uint32_t>(ctl->lastMoved < 0 ? 0 : ctl->lastMoved);
    for (uint32_t unit = 0; primaryUnits || !primary.exhausted(); ++unit) {
      if (unit > 0) {
        rc = qsx_reorg_unit_map(cb, sdmi, "WUBPDLU ", unit, recordP, pmap, &primaryUnits);
        if (rc != 0) return {"RI609", rc};
      }
      for (uint32_t p = unit == 0 ? 1 : 0; p < QSX_UNIT_DOCS; ++p) {
        const uint32_t n = unit * QSX_UNIT_DOCS + p;
        const bool here = !primary.exhausted() && primary.number() == n;
        if (!qsx_unit_bit(pmap, p)) {
          if (here) {
            if (const char *f = put(primary.entry(), n)) return {f, 8};
            if (!primary.next(cb, oldTag)) return {"RI603", 8};
          }
          continue;
        }
        if (here && !primary.next(cb, oldTag)) return {"RI603", 8}; // a free number: dropped
        if (!isNative) continue;
        uint32_t m = 0;
        rc = renumber.fillHole(lastMoved, &m);
        if (rc == 1) continue;
        if (rc != 0) return {"RI609", rc};
        while (!upd.exhausted() && upd.number() < m) // free update numbers on the way: dropped
          if (!upd.next(cb, updTag)) return {"RI603", 8};
        if (!upd.exhausted() && upd.number() == m) {
          if (const char *f = put(upd.entry(), n)) return {f, 8};
          if (!upd.next(cb, updTag)) return {"RI603", 8};
        }
      }
      if (primary.exhausted() && !primaryUnits) break;
    }

    // Update pass: the tail shift of the renumbering.
    renumber.beginTail(static_cast<uint32_t>(ctl->emptied < 0 ? 0 : ctl->emptied));
    while (!upd.exhausted()) {
      const uint32_t m = upd.number();
      if (m >= renumber.next()) {
        while (m / QSX_UNIT_DOCS > renumber.unit()) {
          rc = renumber.nextTailUnit();
          if (rc != 0) return {"RI609", rc};
        }
        if (!qsx_unit_bit(renumber.map(), m % QSX_UNIT_DOCS)) {
          if (const char *f = put(upd.entry(), renumber.newNumber(m))) return {f, 8};
        }
      }
      if (!upd.next(cb, updTag)) return {"RI603", 8};
    }
    if (out.area()->count != 0) {
      qsxdsa32_write_dix(cb, newTag, &r, out.area());
      if (r != 0) return {"RI612", 8};
    }
    return {nullptr, 0};
  };
  Failure f = run();
  if (f.reason) {
    std::memcpy(reason, f.reason, 5);
    result = f.result;
    if (qsx_tracing(cb)) {
      char text[14];
      std::memcpy(text, "reason: ", 8);
      std::memcpy(text + 8, f.reason, 5);
      g_trace_write(cb, f.reason, text, 13, kModule, __LINE__, 137);
    }
  }
  uint8_t closed = 0;
  qsxdsa03_close_table(cb, &closed);
  if (closed != 0) {
    std::memcpy(reason, "RI613", 5);
    result = 8;
    if (qsx_tracing(cb)) g_trace_write(cb, "RI613", "DSACLOSE - reason: RI613", 24, kModule, __LINE__, 137);
  }
  if (result != 0) { // invariant (3)
    qsx_list_file_free(list);
    list = nullptr;
  }
  ctl->list = list;
  return result;
}
