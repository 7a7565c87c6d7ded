// The update merge (qsxup44): the documents of an update run into the new update copy of the
// document id index (DEX) and of the document number index (DIX).
//
// Purpose: at the end of an update run the work file "kovexin" holds one record per finished
// document {int32 number, int32 words, uint16 key length + 2, key}. The merge writes the new DIX
// copy (the old update copy's entries, then one entry per record) and the new DEX copy (the old
// update copy's entries merged with the new keys; a new key replaces an old equal one).
//
// Design: one pass over "kovexin" writes the DIX entries in file order (ascending numbers) and
// collects {key, number} in a record sort list ordered by key, then by number; the sorted stream
// is grouped by key (the last record of a group wins; the numbers of the others go to "kovdln1"
// so the update deletes them) and merged with the old DEX copy read in batches. Buffers: three
// 65535-byte entry areas ("*DSAGEXIN BUFFER" old DEX input, "*DSAPEXIN BUFFER" new DEX output,
// "*DSAGINEX BUFFER" new DIX output), two 1034-byte record buffers, one start record and one read
// buffer, all type 'B' of the run's allocation table.
//
// Invariants:
//   (1) DEX entries are written in ascending key order of the comparison in use, each key once.
//   (2) DIX entries are written in ascending number order: the old copy's, then the file's.
//   (3) No record longer than its buffer is read: a key above 1024 bytes or a length word below
//       2 is a damaged record (UP407).
//   (4) Every exit closes "kovexin" (unless its open or close failed) and every table (unless the
//       close of the tables failed), and frees the sort list.
//
// Crash or failure: the new copies are only named by the run's target letter; a failed merge
// leaves them incomplete, and the run's failure keeps the old copies current.
#include "engine/kernel/qsxup44.h"

#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxup44";
constexpr uint32_t kArea = 65535;
constexpr uint32_t kKeyMax = 1024;
constexpr uint32_t kRecord = 1034;
constexpr uint32_t kReadBuffer = 65536;
constexpr int32_t kExinHeader = 22;

void trace(Zebsyscb *cb, const char *id, int line, unsigned short kind) {
  if (qsx_tracing(cb)) g_trace_write(cb, id, nullptr, 0, kModule, line, kind);
}

// Sequential reader of "kovexin" through one buffer.
struct ExinReader {
  QSXFileHandle handle = -1;
  uint8_t *buffer = nullptr;
  uint32_t pos = 0, left = 0;
  bool atEnd = false;

  // 0 with n bytes in out; 799 nothing left; 798 fewer than n left; other: the read's error.
  int get(uint8_t *out, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
      if (left == 0) {
        if (atEnd) return got == 0 ? 799 : 798;
        int32_t len = static_cast<int32_t>(kReadBuffer);
        int rc = qsx_file_read(-1, &len, buffer, handle);
        if (rc == 799 || (rc == 798 && len == 0)) {
          atEnd = true;
          continue;
        }
        if (rc == 798) atEnd = true;
        else if (rc != 0) return rc;
        pos = 0;
        left = static_cast<uint32_t>(len);
        continue;
      }
      uint32_t take = n - got < left ? n - got : left;
      std::memcpy(out + got, buffer + pos, take);
      got += take;
      pos += take;
      left -= take;
    }
    return 0;
  }
};

struct SortKeyContext {
  char separator;
};

// Sort-list records: {uint16 L, key (L - 2 bytes), uint32 number}.
int compareRecords(const uint8_t *a, const uint8_t *b, QSXSortList *list) {
  const SortKeyContext *c = static_cast<const SortKeyContext *>(qsx_list_file_caller_value(list));
  int n = qsx_compare_keys(a, b, c->separator);
  if (n != 0) return n;
  uint32_t na = load_u32le(a + load_u16le(a)), nb = load_u32le(b + load_u16le(b));
  return na < nb ? -1 : na > nb ? 1 : 0;
}

class Merge {
public:
  Merge(Wubactx *ctx, Wubseqrb *rb) : ctx_(ctx), rb_(rb), cb_(ctx->service) {}
  ~Merge() {
    qsx_list_file_free(list_);
    if (dln_) {
      (void)qsx_work_close(dln_);
      delete dln_;
    }
  }
  int run();

private:
  int exit(const char *reason, char kind, int code);
  void *buffer(uint32_t size);
  bool readRecord(uint8_t *rec, int *rc); // false at the end of the file or on failure
  bool addDix(const uint8_t *rec);
  bool addDex(const uint8_t *entry, uint32_t number);
  bool flushDex();
  bool fetchOld(bool first); // false on failure; oldDone_ set at the end
  bool nextNew();            // false on failure; newDone_ set at the end
  bool drop(uint32_t number);

  Wubactx *ctx_;
  Wubseqrb *rb_;
  Zebsyscb *cb_;
  char sep_ = 0;
  SortKeyContext sortCtx_{0};
  QSXSortList *list_ = nullptr;
  QSXWorkFile *dln_ = nullptr;
  ExinReader exin_;
  bool exinOpen_ = false;
  QSXEntryArea oldDex_, newDex_, newDix_;
  uint8_t *cur_ = nullptr, *pending_ = nullptr, *start_ = nullptr;
  bool pendingValid_ = false, listDone_ = false, newDone_ = false, oldDone_ = false;
  uint32_t oldIndex_ = 0;
  uint8_t *oldPos_ = nullptr;
  char newDixTag_[4] = {}, newDexTag_[4] = {}, oldDixTag_[4] = {}, oldDexTag_[4] = {};
};

void *Merge::buffer(uint32_t size) { return qsx_alct_step_block(ctx_->alct, cb_, size); }

int Merge::exit(const char *reason, char kind, int code) {
  qsx_set_return(rb_, code, reason);
  if (kind == 1) trace(cb_, reason, __LINE__, 137);
  bool noExinClose = !std::strncmp(reason, "UP412", 5) || !std::strncmp(reason, "UP404", 5) ||
                     !std::strncmp(reason, "UP401", 5);
  if (!noExinClose && exinOpen_) { // invariant (4)
    exinOpen_ = false;
    if (qsx_file_close(&exin_.handle) != 0) trace(cb_, "UP412", __LINE__, 137);
  }
  if (std::strncmp(reason, "UP411", 5) != 0) {
    uint8_t r = 0;
    qsxdsa03_close_table(cb_, &r);
  }
  trace(cb_, "UP499", __LINE__, 255);
  return code;
}

bool Merge::readRecord(uint8_t *rec, int *rc) {
  *rc = exin_.get(rec, 10);
  if (*rc == 799) {
    *rc = 0;
    return false;
  }
  if (*rc != 0) return false;
  uint16_t l = load_u16le(rec + 8);
  if (l < 2 || l - 2u > kKeyMax) { // invariant (3)
    *rc = 798;
    return false;
  }
  *rc = exin_.get(rec + 10, l - 2u);
  if (*rc == 799) *rc = 798;
  return *rc == 0;
}

bool Merge::addDix(const uint8_t *rec) {
  uint16_t l = load_u16le(rec + 8);
  if (l + 8u >= newDix_.free() - 1 || newDix_.free() == 0) {
    uint8_t rc = 0;
    qsxdsa32_write_dix(cb_, newDixTag_, &rc, newDix_.block);
    if (rc != 0) return false;
    newDix_.empty();
  }
  std::memcpy(newDix_.write, rec + 8, l);
  std::memcpy(newDix_.write + l, rec + 4, 4); // the word count
  newDix_.write += l + 4u;
  store_u32le(newDix_.slot, load_u32le(rec));
  newDix_.slot -= 4;
  ++newDix_.block->count;
  newDix_.block->fill = static_cast<uint32_t>(newDix_.write - reinterpret_cast<uint8_t *>(newDix_.block));
  return true;
}

bool Merge::flushDex() {
  if (newDex_.block->count == 0) return true;
  uint8_t rc = 0;
  qsxdsa30_write_dex(cb_, newDexTag_, &rc, newDex_.block);
  if (rc != 0) return false;
  newDex_.empty();
  return true;
}

bool Merge::addDex(const uint8_t *entry, uint32_t number) {
  uint32_t l = load_u16le(entry);
  if (l + 4 > newDex_.free() - 1 || newDex_.free() == 0) {
    if (!flushDex()) return false;
  }
  newDex_.add(entry, l, number);
  return true;
}

bool Merge::fetchOld(bool first) {
  if (!first && oldIndex_ + 1 < oldDex_.block->count) {
    oldPos_ += load_u16le(oldPos_);
    ++oldIndex_;
    return true;
  }
  // Refill with the entries that follow the current one (from the beginning the first time).
  if (first) {
    store_u16le(start_, 0);
  } else {
    std::memcpy(start_, oldPos_, load_u16le(oldPos_));
  }
  oldDex_.empty();
  uint8_t rc = 0;
  qsxdsa31_read_dex(cb_, oldDexTag_, &rc, start_, oldDex_.block, 'Y');
  if (rc != 0) return false;
  if (oldDex_.block->count == 0) {
    oldDone_ = true;
    return true;
  }
  oldIndex_ = 0;
  oldPos_ = oldDex_.data;
  return true;
}

bool Merge::drop(uint32_t number) {
  if (!dln_) {
    dln_ = new (std::nothrow) QSXWorkFile();
    if (!dln_ || !qsx_work_open(dln_, "kovdln1", "ab", cb_)) return false;
  }
  uint8_t rec[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'Y', ' ', ' ', ' ', ' ', 0, 0, 0};
  store_u32be(rec + 4, number);
  return qsx_work_write(dln_, rec, 16) == 0;
}

bool Merge::nextNew() {
  const uint8_t *r = nullptr;
  if (pendingValid_) {
    uint8_t *t = cur_;
    cur_ = pending_;
    pending_ = t;
    pendingValid_ = false;
  } else {
    if (listDone_) {
      newDone_ = true;
      return true;
    }
    int rc = qsx_list_file_read(list_, &r);
    if (rc == QSX_LIST_END) {
      listDone_ = newDone_ = true;
      return true;
    }
    if (rc != 0) return false;
    std::memcpy(cur_, r, load_u16le(r) + 4u);
  }
  // The last record of a run of equal keys wins; the others are deleted.
  while (!listDone_) {
    int rc = qsx_list_file_read(list_, &r);
    if (rc == QSX_LIST_END) {
      listDone_ = true;
      break;
    }
    if (rc != 0) return false;
    if (qsx_compare_keys(cur_, r, sep_) != 0) {
      std::memcpy(pending_, r, load_u16le(r) + 4u);
      pendingValid_ = true;
      break;
    }
    if (!drop(load_u32le(cur_ + load_u16le(cur_)))) return false;
    std::memcpy(cur_, r, load_u16le(r) + 4u);
  }
  return true;
}

int Merge::run() {
  trace(cb_, "UP400", __LINE__, 0);
  Zebsyscb *storage = ctx_->storage ? ctx_->storage : cb_;
  QSXCWA *cwa = storage->cwa;
  QSXDBAR *dbar = cwa && cwa->dbar ? cwa->dbar : storage->dbar;
  sep_ = storage->docIdSeparator;
  sortCtx_.separator = sep_;

  void *a = buffer(kArea), *b = buffer(kArea), *c = buffer(kArea), *rec = buffer(2 * kRecord),
       *st = buffer(kRecord), *rd = buffer(kReadBuffer);
  if (!a || !b || !c || !rec || !st || !rd || !cwa || !dbar) return exit("UP401", 1, 8);
  oldDex_.init(a, "*DSAGEXIN BUFFER", kArea);
  newDex_.init(b, "*DSAPEXIN BUFFER", kArea);
  newDix_.init(c, "*DSAGINEX BUFFER", kArea);
  store_u32le(newDix_.trailer, 0);
  cur_ = static_cast<uint8_t *>(rec);
  pending_ = cur_ + kRecord;
  start_ = static_cast<uint8_t *>(st);
  exin_.buffer = static_cast<uint8_t *>(rd);

  exin_.handle = QSXSVFO("kovexin", "rb", cb_);
  if (exin_.handle < 0) return exit("UP404", 1, 8);
  exinOpen_ = true;
  uint8_t header[kExinHeader];
  if (exin_.get(header, kExinHeader) != 0) return exit("UP407", 1, 8);

  const char target = cwa->dbd->target;
  std::memcpy(newDixTag_, "xDIX", 4);
  std::memcpy(newDexTag_, "xDEX", 4);
  newDixTag_[0] = newDexTag_[0] = target;
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, newDixTag_, &r, 'C');
  if (r != 0) return exit("UP403", 0, r);
  qsxdsa02_write_header(cb_, newDixTag_, &r, 99, 0);
  if (r != 0) return exit("UP409", 0, r);
  qsxdsa01_open_table(cb_, newDexTag_, &r, 'C');
  if (r != 0) return exit("UP402", 0, r);
  qsxdsa02_write_header(cb_, newDexTag_, &r, 99, 0);
  if (r != 0) return exit("UP408", 0, r);

  oldDone_ = dbar->secondDB == '0';
  if (!oldDone_) {
    std::memcpy(oldDixTag_, "xDIX", 4);
    std::memcpy(oldDexTag_, "xDEX", 4);
    oldDixTag_[0] = oldDexTag_[0] = dbar->secondDB;
    qsxdsa01_open_table(cb_, oldDixTag_, &r, 'R');
    if (r != 0) return exit("UP403", 0, r);
    qsxdsa01_open_table(cb_, oldDexTag_, &r, 'R');
    if (r != 0) return exit("UP402", 0, r);
    // The old DIX copy, batch by batch (invariant (2)).
    uint32_t last = 0;
    for (;;) {
      if (cb_->requestBlock) cb_->requestBlock->bytes[Wubsreqb::kFirstCall] = 'f';
      newDix_.empty();
      qsxdsa33_read_dix(cb_, oldDixTag_, &r, &last, newDix_.block);
      if (r != 0) return exit("UP406", 0, r);
      uint32_t n = newDix_.block->count;
      if (n == 0) break;
      qsxdsa32_write_dix(cb_, newDixTag_, &r, newDix_.block);
      if (r != 0) return exit("UP409", 0, r);
      last = load_u32le(newDix_.trailer - 4 * (n - 1));
    }
  }
  newDix_.empty();

  // The file's records: DIX entries in file order, keys into the sort list.
  list_ = qsx_list_file_open_read(&sortCtx_, false, compareRecords, cb_->area61);
  if (!list_) return exit("UP401", 1, 8);
  for (;;) {
    int rc = 0;
    if (!readRecord(cur_, &rc)) {
      if (rc != 0) return exit("UP407", 1, 8);
      break;
    }
    if (!addDix(cur_)) return exit("UP409", 0, 8);
    uint16_t l = load_u16le(cur_ + 8);
    // {L, key, number}: the key entry followed by the number.
    std::memcpy(pending_, cur_ + 8, l);
    std::memcpy(pending_ + l, cur_, 4);
    if (qsx_list_file_write(list_, pending_, static_cast<uint16_t>(l + 4u)) != 0)
      return exit("UP408", 1, 8);
  }
  if (newDix_.block->count != 0) {
    qsxdsa32_write_dix(cb_, newDixTag_, &r, newDix_.block);
    if (r != 0) return exit("UP409", 0, r);
    newDix_.empty();
  }

  // Merge with the old DEX copy (invariant (1)).
  if (!oldDone_ && !fetchOld(true)) return exit("UP405", 0, 8);
  if (!nextNew()) return exit("UP408", 1, 8);
  while (!oldDone_ || !newDone_) {
    int n = 0;
    if (!oldDone_ && !newDone_) n = qsx_compare_keys(oldPos_, cur_, sep_);
    if (oldDone_ || (!newDone_ && n > 0)) {
      if (!addDex(cur_, load_u32le(cur_ + load_u16le(cur_)))) return exit("UP408", 0, 8);
      if (!nextNew()) return exit("UP408", 1, 8);
    } else if (newDone_ || n < 0) {
      if (!addDex(oldPos_, load_u32le(oldDex_.trailer - 4 * oldIndex_))) return exit("UP408", 0, 8);
      if (!fetchOld(false)) return exit("UP405", 0, 8);
    } else {
      if (!addDex(cur_, load_u32le(cur_ + load_u16le(cur_)))) return exit("UP408", 0, 8);
      if (!nextNew()) return exit("UP408", 1, 8);
      if (!fetchOld(false)) return exit("UP405", 0, 8);
    }
  }

  exinOpen_ = false;
  if (qsx_file_close(&exin_.handle) != 0) return exit("UP412", 1, 8);
  qsx_temp_file_remove("kovexin", cb_);
  if (!flushDex()) return exit("UP408", 0, 8);
  if (dln_) {
    int rc = qsx_work_close(dln_);
    delete dln_;
    dln_ = nullptr;
    if (rc != 0) return exit("UP408", 1, 8);
  }
  qsxdsa03_close_table(cb_, &r);
  if (r != 0) return exit("UP411", 0, r);
  trace(cb_, "UP499", __LINE__, 255);
  rb_->rc = 0;
  return 0;
}

} // namespace

int qsx_compare_keys(const uint8_t *a, const uint8_t *b, char separator) {
  int32_t la = load_u16le(a) - 2, lb = load_u16le(b) - 2;
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  if (separator != 0) {
    if (const void *p = std::memchr(a + 2, static_cast<unsigned char>(separator), static_cast<size_t>(la)))
      la = static_cast<int32_t>(static_cast<const uint8_t *>(p) - (a + 2));
    if (const void *p = std::memchr(b + 2, static_cast<unsigned char>(separator), static_cast<size_t>(lb)))
      lb = static_cast<int32_t>(static_cast<const uint8_t *>(p) - (b + 2));
  }
  return qsx_compare_bytes(a + 2, la, b + 2, lb);
}

int qsxup44_update(Wubactx *ctx, Wubseqrb *rb) {
  Merge m(ctx, rb);
  return m.run();
}
