// qsxup50: the candidate and character-pair tables of the word-pattern search.
//
// Candidate records (CAN, 16370 bytes, little-endian): {u16 count; count entries {u16 L, u8 width
// flag, L characters}; zeros}. Every word of "kovunw" with at least two characters is one entry;
// a record is written when the next word's L + 3 bytes do not fit into its 16368 data bytes.
//
// Pair records (FIX, one per pair of character codes, code = byte & 0x3F): {c1, c2, 1, bit map}
// where candidate record r is bit 0x80 >> (r & 7) of byte 3 + (r >> 3). The bit maps of 64
// candidate records at a time are gathered in an in-memory n x n matrix of 8-byte slices and
// written as one slice per pair that occurs, so that each pair record is touched once per 64
// candidate records, never per word.
//
// Failures: the steps throw a QSXException (723 "UP502" to 728 "UP511", logged when built) that
// the end of the run catches; the error end copies the return code into the return block,
// issues the kernel message, closes "kovunw" and every table of the session. A "Reclen" refusal
// ends with 8, and a "kovunw" record cut off by the end of the file is a read error (724).
#include "engine/update/qsxup50.h"

#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/utilities.h"
#include "services/error/exception.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxup50";
const char kFunction[] = "g_bi_up50";
constexpr int32_t kCanLength = 16370;
constexpr int32_t kCanData = kCanLength - 2;  // bytes after the entry count
constexpr int32_t kFixLimit = 16371;          // pair record lengths from here are refused
constexpr uint32_t kUnwHeader = 8;
constexpr uint32_t kUnwHead = 8;              // record bytes before the characters
constexpr uint32_t kRecordBuffer = kUnwHead + 255;  // one record with the longest word

// Ends the run through the error end where the reason is set without a logged exception.
struct EndRun {};

// One pair of the in-memory matrix (16 bytes an entry).
struct PairSlice {
  uint8_t c1, c2;
  uint8_t slice[8];
  uint8_t unused[6];
};
static_assert(sizeof(PairSlice) == 16, "pair matrix entry");

void trace(Zebsyscb *cb, const char *id, int line) {
  if (qsx_tracing(cb)) g_trace_write(cb, id, nullptr, 0, kModule, line, 137);
}

class Run {
public:
  Run(Wubactx *ctx, Wubseqrb *rb) : ctx_(ctx), rb_(rb), cb_(ctx->service) {}
  ~Run() { closeUnw(); }
  int run();

private:
  QSXKBlockHeader *block(uint32_t dataBytes, const char *eye);
  [[noreturn]] void fail(unsigned long message, const char *reason, int line,
                         const char *insert1 = nullptr, const char *insert2 = nullptr);
  void closeTables(unsigned long message, const char *reason, const char *insert);
  void closeUnw();
  bool writeCandidate(bool final);
  bool writeSlices();
  void startCandidate();
  void addWord(const uint8_t *record);
  void body();
  int errorEnd();

  Wubactx *ctx_;
  Wubseqrb *rb_;
  Zebsyscb *cb_;
  QSXCWA *cwa_ = nullptr;
  int rc_ = 0;
  char reason_[5] = {' ', ' ', ' ', ' ', ' '};
  char canTag_[4] = {0, 'C', 'A', 'N'};
  char fixTag_[4] = {0, 'F', 'I', 'X'};
  int32_t n_ = 64;
  int32_t fixLength_ = 13;
  QSXKBlockHeader *fixBuffer_ = nullptr;  // "BUFFER FIX RECRD"
  QSXKBlockHeader *canBuffer_ = nullptr;  // "BUFFER CAN RECRD"
  uint8_t *can_ = nullptr;                // canBuffer_'s data
  PairSlice *matrix_ = nullptr;
  QSXWorkFile *unw_ = nullptr;
  int32_t canFree_ = kCanData;
  uint16_t canCount_ = 0;
  int32_t canFill_ = 2;
  int32_t sliceOffset_ = 1;  // from the end of the 2-byte key
  int32_t pairFree_ = 0;
  int bit_ = 0, byte_ = 0;
  char canPending_ = '0', pairPending_ = '0';
};

QSXKBlockHeader *Run::block(uint32_t dataBytes, const char *eye) {
  const uint32_t size = QSX_BLOCK_DATA + dataBytes;
  auto *b = static_cast<QSXKBlockHeader *>(qsx_alct_step_block(ctx_->alct, cb_, size));
  if (!b) return nullptr;
  std::memcpy(b->eye, eye, 16);
  b->size = size;
  b->fill = QSX_BLOCK_DATA;
  return b;
}

void Run::fail(unsigned long message, const char *reason, int line, const char *insert1,
               const char *insert2) {
  if (rc_ == 0) rc_ = 8;
  std::memcpy(reason_, reason, 5);
  ::qsxRaise(QSXException(message, insert1, insert2), kModule, kFunction, static_cast<unsigned long>(line));
}

void Run::closeTables(unsigned long message, const char *reason, const char *insert) {
  uint8_t r = 0;
  qsxdsa03_close_table(cb_, &r);
  if (r != 0) {
    rc_ = r;
    fail(message, reason, __LINE__, insert);
  }
}

void Run::closeUnw() {
  if (unw_ && unw_->handle >= 0) (void)qsx_work_close(unw_);
  delete unw_;
  unw_ = nullptr;
}

void Run::startCandidate() {
  std::memset(can_, 0, kCanLength);
  canCount_ = 0;
  canFill_ = 2;
  canFree_ = kCanData;
}

// Writes the candidate record; unless it is the final one, starts the next and moves to the next
// bit of the slices (writing the slices after the 64th record of a group).
bool Run::writeCandidate(bool final) {
  store_u16le(can_, canCount_);
  std::memset(can_ + canFill_, 0, static_cast<size_t>(kCanLength - canFill_));
  canBuffer_->fill = kCanLength;
  int rc = 0;
  qsxdsa25_write_can(cb_, canTag_, &rc, canBuffer_);
  if (rc != 0) {
    rc_ = rc;
    return false;
  }
  if (final) return true;
  startCandidate();
  if (++bit_ > 7) {
    bit_ = 0;
    if (++byte_ > 7) {
      byte_ = 0;
      if (!writeSlices()) return false;
    }
  }
  canPending_ = '0';
  return true;
}

// Writes every non-empty slice of the matrix at the slice offset of its pair record and clears it.
bool Run::writeSlices() {
  uint8_t *rec = reinterpret_cast<uint8_t *>(fixBuffer_) + QSX_BLOCK_DATA;
  const int32_t m = std::max(0, std::min(8, pairFree_));
  for (int32_t i = 0; i < n_ * n_; ++i) {
    PairSlice &p = matrix_[i];
    uint64_t any;
    std::memcpy(&any, p.slice, 8);
    if (any == 0) continue;
    rec[0] = p.c1;
    rec[1] = p.c2;
    rec[2] = 1;
    std::memcpy(rec + sliceOffset_ + 2, p.slice, 8);
    fixBuffer_->fill = static_cast<uint32_t>(fixLength_);
    int rc = 0;
    qsxdsa23_write(cb_, fixTag_, &rc, fixBuffer_, p.c1, p.c2, fixLength_, sliceOffset_, m, n_);
    if (rc != 0) {
      rc_ = rc;
      return false;
    }
    std::memset(p.slice, 0, 8);
  }
  sliceOffset_ += 8;
  pairFree_ -= 8;
  pairPending_ = '0';
  return true;
}

// Adds one "kovunw" record {width flag, 6 bytes, L, L characters} to the candidate record and
// its pairs to the current slices.
void Run::addWord(const uint8_t *record) {
  const int32_t length = record[7];
  const uint8_t *chars = record + kUnwHead;
  if (canFree_ < length + 3 && !writeCandidate(false)) {
    std::memcpy(reason_, "UP511", 5);
    if (rc_ == 0) rc_ = 8;
    throw EndRun{};  // the error end without a further exception
  }
  const bool single = record[0] == 1;
  const int32_t step = single ? 1 : 2;
  if (length <= step) return;  // one character: no pair
  canPending_ = pairPending_ = '1';
  uint8_t *entry = can_ + canFill_;
  int32_t stored = length;
  uint8_t width = 1;
  if (single) {
    std::memcpy(entry + 3, chars, static_cast<size_t>(length));
  } else {
    width = 0xFF;
    qsx_narrow_text(entry + 3, chars, &stored, &width);
  }
  store_u16le(entry, static_cast<uint16_t>(stored));
  entry[2] = width;
  canFill_ += stored + 3;
  canFree_ -= stored + 3;
  ++canCount_;
  const uint8_t mask = static_cast<uint8_t>(0x80u >> bit_);
  for (int32_t i = step - 1; i + step < length; i += step) {
    PairSlice &p = matrix_[(chars[i] & 0x3F) * n_ + (chars[i + step] & 0x3F)];
    p.slice[byte_] |= mask;
  }
}

void Run::body() {
  QSXCwaDbd *dbd = cwa_->dbd;
  n_ = dbd->family;
  canTag_[0] = fixTag_[0] = dbd->target;
  fixLength_ = std::max<int32_t>(13, (cwa_->cso->candidateRecords >> 3) + 4);
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, fixTag_, &r, 'C');
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "Create");
  if (fixLength_ >= kFixLimit) fail(725, "UP504", __LINE__, "Reclen");
  qsxdsa02_write_header(cb_, fixTag_, &r, 1, static_cast<uint16_t>(fixLength_));
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "Write Ctrl");

  matrix_ = static_cast<PairSlice *>(
      qsx_alct_step_block(ctx_->alct, cb_, static_cast<uint32_t>(n_ * n_) * sizeof(PairSlice)));
  if (!matrix_) {
    rc_ = 16;
    std::memcpy(reason_, "UP501", 5);
    throw EndRun{};
  }
  int rc = 0;
  qsxdsa22_write(cb_, fixTag_, &rc, n_);
  if (rc != 0) rc_ = rc, fail(723, "UP502", __LINE__, "Write Data Record");
  closeTables(726, "UP506", "Close");

  for (int32_t c1 = 0; c1 < n_; ++c1)
    for (int32_t c2 = 0; c2 < n_; ++c2) {
      PairSlice &p = matrix_[c1 * n_ + c2];
      std::memset(&p, 0, sizeof p);
      p.c1 = static_cast<uint8_t>(c1);
      p.c2 = static_cast<uint8_t>(c2);
    }
  qsxdsa01_open_table(cb_, fixTag_, &r, 'U');
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "Writeopen");
  qsxdsa01_open_table(cb_, canTag_, &r, 'C');
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "Create");
  qsxdsa02_write_header(cb_, canTag_, &r, 99, 0);
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "Write ctrl Record");

  unw_ = new QSXWorkFile();
  if (!qsx_work_open(unw_, "kovunw", "rb", cb_)) fail(723, "UP502", __LINE__, "Readopen ");
  int err = 0;
  if (!qsx_work_next(unw_, kUnwHeader, &err)) {
    if (err == QSX_FILE_EOF) fail(727, "UP510", __LINE__, "EOF", "kovunw");
    fail(724, "UP503", __LINE__, "kovunw");
  }

  startCandidate();
  sliceOffset_ = 1;
  pairFree_ = fixLength_ - 3;
  bit_ = byte_ = 0;
  for (;;) {
    const uint8_t *head = qsx_work_next(unw_, kUnwHead, &err);
    if (!head) {
      if (err == QSX_FILE_EOF) break;
      fail(724, "UP503", __LINE__, "kovunw");
    }
    uint8_t record[kRecordBuffer];
    std::memcpy(record, head, kUnwHead);
    if (record[7] > 0) {
      const uint8_t *chars = qsx_work_next(unw_, record[7], &err);
      if (!chars) fail(724, "UP503", __LINE__, "kovunw");  // cut off by the end of the file
      std::memcpy(record + kUnwHead, chars, record[7]);
    }
    addWord(record);
  }
  const int closed = qsx_work_close(unw_);
  closeUnw();
  if (closed != 0) fail(726, "UP506", __LINE__);
  qsx_temp_file_remove("kovunw", cb_);

  if (canPending_ == '1') {
    if (!writeCandidate(true)) fail(728, "UP511", __LINE__, "PCAN");
    canPending_ = '2';
  }
  if (pairPending_ == '1' && !writeSlices()) fail(728, "UP511", __LINE__, "UFIX");

  closeTables(726, "UP506", "DSA");
  qsxdsa01_open_table(cb_, fixTag_, &r, 'U');
  if (r != 0) rc_ = r, fail(723, "UP502", __LINE__, "WriteOpen");
  uint8_t value19[257];
  qsxdsa19_get_values(cb_, fixTag_, &rc, {{19, value19}, {99, nullptr}});
  if (rc != 0) rc_ = rc, fail(724, "UP503", __LINE__, "Read ctrl");
  value19[0] = dbd->family;
  std::memcpy(value19 + 1, dbd->familyTable, 256);
  qsxdsa20_set_values(cb_, fixTag_, &rc, {{19, value19}, {99, nullptr}});
  if (rc != 0) rc_ = rc, fail(723, "UP502", __LINE__, "updctl");
  closeTables(726, "UP506", "DSA");
}

int Run::errorEnd() {
  qsx_set_return(rb_, rc_, reason_);
  qsx_issue_message(kModule, cb_, nullptr, reason_, static_cast<int16_t>(rc_), 'S', {});
  closeUnw();
  uint8_t r = 0;
  qsxdsa03_close_table(cb_, &r);
  trace(cb_, "UP599", __LINE__);
  return rc_;
}

int Run::run() {
  trace(cb_, "UP500", __LINE__);
  cwa_ = ctx_->storage ? ctx_->storage->cwa : nullptr;
  if (!cwa_ || !cwa_->dbd || !cwa_->cso) {
    trace(cb_, "UP501", __LINE__);
    rc_ = 16;
    std::memcpy(reason_, "UP501", 5);
    return errorEnd();
  }
  const int32_t fixLength = std::max<int32_t>(13, (cwa_->cso->candidateRecords >> 3) + 4);
  fixBuffer_ = block(static_cast<uint32_t>(std::min(fixLength, kFixLimit)) + 32, "BUFFER FIX RECRD");
  canBuffer_ = block(kCanLength + 32, "BUFFER CAN RECRD");
  if (!fixBuffer_ || !canBuffer_) {
    trace(cb_, "UP501", __LINE__);
    rc_ = 16;
    std::memcpy(reason_, "UP501", 5);
    return errorEnd();
  }
  can_ = reinterpret_cast<uint8_t *>(canBuffer_) + QSX_BLOCK_DATA;
  try {
    body();
  } catch (const QSXException &) {
    return errorEnd();
  } catch (const EndRun &) {
    return errorEnd();
  }
  qsx_set_return(rb_, 0, "     ");
  trace(cb_, "UP599", __LINE__);
  return 0;
}

} // namespace

int g_bi_up50(Wubactx *ctx, Wubseqrb *rb) {
  Run run(ctx, rb);
  return run.run();
}
