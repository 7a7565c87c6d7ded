// qsxri42: the word phase of a reorganisation.
//
// Purpose: the new copy's dictionary (DIC), document occurrence units (DOX) and occurrence
// positions (COX), merged from the old primary copy and the update copy, with every document
// kept, dropped or renumbered as the document-list phase decided; and "kovunw", the list of the
// new dictionary's words that the candidate and character-pair rebuild reads.
//
// Design: one pass over both dictionaries in word order. A word's section items are merged in
// section order, each through the item merge the attribute phase shares (reorgmerge.h): one pass
// over the old units of either side and their position lists, taking the documents of both sides
// in ascending new number under the renumbering table built once at set-up.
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
#include "engine/update/reorgmerge.h"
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
constexpr uint32_t kCoxBlock = 1032;           // COX reads and writes
constexpr uint32_t kUnitBatch = 16;            // old DOX units read at once
constexpr int kLanguages = 255;
constexpr int32_t kCandidateData = 16368;
constexpr uint32_t kSecRecord = 32;
constexpr uint32_t kMaxWord = 254;

using Failure = QSXReorgFailure;
constexpr Failure kOk = kQSXReorgOk;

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
  Failure putSectionItem(uint16_t section, const QSXReorgItemResult &s);
  Failure putWord();
  Failure languages(DicSide &side);
  Failure listWord();

  Wubrcpo *ctl_;
  Zebsyscb *cb_;
  Zebsyscb *storage_;
  QSXDBAR *dbar_ = nullptr;
  bool update_ = false, cox_ = false;
  char pDic_[4], pDox_[4], pCox_[4], uDic_[4] = {'U', 'D', 'I', 'C'}, uDox_[4] = {'U', 'D', 'O', 'X'},
      uCox_[4] = {'U', 'C', 'O', 'X'}, nDic_[4], nDox_[4], nCox_[4];
  QSXReorgRenumbering renumbering_;
  std::unique_ptr<QSXReorgItemMerge> merge_;
  std::unique_ptr<QSXWorkFile> unw_;
  std::unique_ptr<Block> pArea_, uArea_, pUnits_, uUnits_, pOcc_, uOcc_, nOcc_, nUnit_;
  DicSide p_, u_;
  // The word being written.
  const DicSide *wordFrom_ = nullptr;
  uint32_t total_ = 0;
  uint32_t items_ = 0;
  uint8_t heldItem_[12] = {};
  uint16_t languages_[kLanguages] = {};
  int languageCount_ = 0;
  int32_t runningSize_ = 0;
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
  return qsx_reorg_build_renumbering(cb_, ctl_->sdmi, static_cast<uint32_t>(ctl_->emptied < 0 ? 0 : ctl_->emptied),
                                     static_cast<uint32_t>(ctl_->lastMoved < 0 ? 0 : ctl_->lastMoved), primaryHighest,
                                     static_cast<uint32_t>(updateHighest < 0 ? 0 : updateHighest), update_,
                                     &renumbering_);
}

// A written section item: the first stays in memory; from the second on all go to "WUBSECR ".
Failure Run::putSectionItem(uint16_t section, const QSXReorgItemResult &s) {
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
    QSXReorgItemResult s;
    uint16_t id;
    const bool takeP = pHave && (!uHave || pId <= uId), takeU = uHave && (!pHave || uId <= pId);
    if (takeP && takeU) {
      id = pId;
      if (Failure f = merge_->merge(pFirst, uFirst, kQSXReorgBoth, &s); f.reason) return f;
    } else if (takeP) {
      id = pId;
      if (Failure f = merge_->merge(pFirst, -1, kQSXReorgPrimaryOnly, &s); f.reason) return f;
    } else {
      id = uId;
      if (Failure f = merge_->merge(-1, uFirst, kQSXReorgUpdateOnly, &s); f.reason) return f;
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
  merge_.reset(new (std::nothrow) QSXReorgItemMerge(QSXReorgItemMerge::Setup{
      cb_, &renumbering_, pDox_, pCox_, update_ ? uDox_ : nullptr, update_ ? uCox_ : nullptr, nDox_, nCox_, cox_,
      pUnits_->b, uUnits_->b, pOcc_->b, uOcc_->b, nOcc_->b, nUnit_->b}));
  if (!merge_) return {"RI201", 16};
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
