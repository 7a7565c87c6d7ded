// qsxup70: the document-list units (DLUs) of the copy an update collection writes.
//
// Purpose: a DLU is the unit image {u32 unit, u32 occurrence position (-1), 256-byte map} of one
// unit of 2048 document numbers whose set bits are numbers without a live document. The step
// marks the numbers the engine listed during the collection ("kovdlo1": replaced or removed
// documents, 'D'; "kovdln1": cancelled documents and the earlier numbers of documents named
// twice, 'Y'), merges them with the DLU chains of the previous copy (update mode), and marks the
// unused numbers of the last unit (the tail).
//
// Design: one write buffer holds the DLU being built; marks arrive in ascending number order,
// so a mark of a later unit writes the buffered DLU and every previous DLU below that unit
// first. "kovdlo1" is sorted into "kovsdlo" with the file sort; "kovdln1" holds two ascending
// runs (the collection's cancellations, then the update merge's earlier numbers, in key order),
// so its numbers go through a record sort list before they are marked.
//
// Chains of the written DOX (read with the DOX reader's stream numbers): keyword 12 starts
// chain 3 (units up to the boundary), 15 chain 1 (units above it), 13 the tail chain (4 in a
// primary table, 2 in an update table).
//
// Invariants:
//   (1) DLUs go to the writer in ascending unit order within each chain; the chain of keyword 12
//       is finished before the chain of keyword 15 begins, the tail chain comes last.
//   (2) The header record of each list file is read and never marked.
//   (3) Every exit other than an abend closes the list files and every table of the session.
// Crash behaviour: only the target copy is written; the run's failure keeps the old copies.
#include "engine/update/qsxup70.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/base/coding.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/updpath.h"
#include "engine/server/settings.h"
#include "engine/update/ixengine.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxup70";
const char kMessageModule[] = "QSXUP70";
constexpr uint32_t kRecord = 16;         // list file records and their header
constexpr uint32_t kUnitBits = 2048;
constexpr int32_t kNone = -1;
constexpr uint32_t kMinSortBuffer = 4096;

// Stream numbers of the DOX reader for the chains read.
constexpr int32_t kStreamDeletedPrimary = 3;  // keyword 12
constexpr int32_t kStreamDeletedUpdate = 1;   // keyword 15
constexpr int32_t kStreamPrimaryTail = 4;     // keyword 13 of a primary table

// Ends the run through the error end; the return code and the reason are set.
struct ErrorEnd {};

int compareRecords(const uint8_t *a, const uint8_t *b, QSXSortList *) {
  return std::memcmp(a, b, kRecord);
}

class Run {
public:
  Run(QSXIndexEngineInterface *engine, Wubactx *ctx, Wubseqrb *rb)
      : engine_(engine), ctx_(ctx), rb_(rb), cb_(ctx->service) {}
  ~Run() {
    closeList(sdlo_);
    closeList(dln_);
    qsx_list_file_free(sorted_);
  }
  int run();

private:
  // The DLU image at a buffer's data start.
  static uint8_t *image(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }
  static uint8_t *map(QSXKBlockHeader *b) { return image(b) + 8; }
  static uint32_t unitOf(QSXKBlockHeader *b) { return load_u32le(image(b)); }

  QSXKBlockHeader *block(const char *eye);
  [[noreturn]] void fail(int rc, const char *reason);
  [[noreturn]] void abend(const char *reason, int line);
  void tableResult(int rc);
  void closeList(std::unique_ptr<QSXWorkFile> &file);
  void openList(std::unique_ptr<QSXWorkFile> &file, const char *name, const char *header);
  const uint8_t *nextRecord(QSXWorkFile *file);
  void sortDeletions();
  void readControlValues();
  void startChain(int index);
  void readPrevious();
  void startUnit(uint32_t unit);
  int32_t writeUnit(char flag, const char *reason, int32_t *counter);
  void writeBuffered();
  void mark(uint32_t number);
  void finishPrevious();
  void markDeletions();
  void markCancellations();
  int32_t writeTail(char first, int32_t *counter);
  void tail();
  void writeChainStarts();
  void body();
  int errorEnd();

  QSXIndexEngineInterface *engine_;
  Wubactx *ctx_;
  Wubseqrb *rb_;
  Zebsyscb *cb_;
  QSXCWA *cwa_ = nullptr;
  QSXDBAR *dbar_ = nullptr;
  int rc_ = 0;
  char reason_[5] = {' ', ' ', ' ', ' ', ' '};
  char newTag_[4] = {0, 'D', 'O', 'X'};
  char primaryTag_[4] = {0, 'D', 'O', 'X'};
  char previousTag_[4] = {0, 'D', 'O', 'X'};  // the table chains 12 and 15 are read from
  char mode_ = 'C';
  uint32_t highest_ = 0;   // H
  uint32_t boundary_ = 0;  // the last unit of the primary range
  uint32_t copyLimit_ = 0;

  QSXKBlockHeader *write_ = nullptr;  // "*DSAPSPAN BUFFER": the DLU being built
  QSXKBlockHeader *read_ = nullptr;   // "*DSAGSPAN BUFFER": the previous chain's current DLU
  bool buffered_ = false;             // write_ holds a DLU
  bool previous_ = false;             // read_ holds a previous DLU not yet taken

  // The previous chains: [0] keyword 12, [1] keyword 15.
  int32_t previousStart_[2] = {kNone, kNone};
  int32_t primaryTail_ = kNone;  // keyword 13 of the previous primary table
  int chain_ = 0;                // the chain read_ comes from
  bool chainLast_ = true;        // read_ is its chain's last DLU
  bool previousDone_ = true;     // no further previous DLU is read

  int32_t firstLow_ = kNone;   // keyword 12 of the new copy
  int32_t firstHigh_ = kNone;  // keyword 15
  int32_t firstTail_ = kNone;  // keyword 13

  std::unique_ptr<QSXWorkFile> sdlo_, dln_;
  QSXSortList *sorted_ = nullptr;
};

QSXKBlockHeader *Run::block(const char *eye) {
  const uint32_t size = QSX_BLOCK_DATA + QSX_DOX_ENTRY;
  auto *b = static_cast<QSXKBlockHeader *>(qsx_alct_step_block(ctx_->alct, cb_, size));
  if (!b) return nullptr;
  std::memcpy(b->eye, eye, 16);
  b->size = size;
  b->fill = QSX_DOX_ENTRY;
  b->count = 1;
  return b;
}

void Run::fail(int rc, const char *reason) {
  rc_ = rc;
  std::memcpy(reason_, reason, 5);
  throw ErrorEnd{};
}

void Run::abend(const char *reason, int line) { g_abend_func(cb_, reason, nullptr, kModule, line); }

// A table service's result: 0 goes on, any other value ends the run with "UP711" and that
// return code.
void Run::tableResult(int rc) {
  if (rc != 0) fail(rc, "UP711");
}

void Run::closeList(std::unique_ptr<QSXWorkFile> &file) {
  if (file && file->handle >= 0) (void)qsx_work_close(file.get());
  file.reset();
}

// Opens a list file and reads its header record (the list's own name and a zero byte).
void Run::openList(std::unique_ptr<QSXWorkFile> &file, const char *name, const char *header) {
  file.reset(new (std::nothrow) QSXWorkFile());
  if (!file) fail(16, "UP701");
  if (!qsx_work_open(file.get(), name, "rb", cb_)) {
    file.reset();
    qsx_issue_message(kModule, cb_, nullptr, "UP702", 12, 'S',
                      {qsxMsgC(name, static_cast<int16_t>(std::strlen(name)))});
    fail(12, "UP702");
  }
  int err = 0;
  const uint8_t *r = qsx_work_next(file.get(), kRecord, &err);
  if (!r && err != QSX_FILE_EOF && err != QSX_FILE_SHORT_READ) fail(12, "UP705");
  if (!r || std::memcmp(r, header, 8) != 0) abend("UP703", __LINE__);  // invariant (2)
}

// The next data record, or null at the end of the file. A record cut off by the end of the
// file is a read error.
const uint8_t *Run::nextRecord(QSXWorkFile *file) {
  int err = 0;
  const uint8_t *r = qsx_work_next(file, kRecord, &err);
  if (!r && err != QSX_FILE_EOF) fail(12, "UP705");
  return r;
}

// Sorts "kovdlo1" into "kovsdlo" (whole-record order, the header kept first) and removes it.
void Run::sortDeletions() {
  char path[300] = {};
  uint32_t size = kMinSortBuffer;
  if (qsx_temp_file_path(path, "kovdlo1", cb_) == 0) {
    const unsigned long bytes = OsClFile(OsClFilename(path)).getFileSize();
    size = static_cast<uint32_t>(std::min<unsigned long>(std::max<unsigned long>(bytes, size),
                                                         QSXSettings::get_bufferSortSize()));
    size = std::max(size - size % kRecord, kRecord);
  }
  std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[size]);
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[size]);
  if (!a || !b) fail(16, "UP701");
  const int rc = qsxflsrt_sort_file("kovdlo1", "kovsdlo", kRecord, kRecord, static_cast<int32_t>(size),
                                    a.get(), b.get(), cb_,
                                    [](const void *x, const void *y) { return std::memcmp(x, y, kRecord); });
  if (rc != 0) {
    qsx_issue_message(kModule, cb_, nullptr, "UP702", static_cast<int16_t>(rc), 'S',
                      {qsxMsgC("kovsdlo", 7)});
    fail(rc, rc == 11 ? "UP103" : rc == 10 ? "UP102" : "UP101");
  }
  qsx_temp_file_remove("kovdlo1", cb_);
}

// Opens the previous copies for reading and reads their chain starts: keyword 13 of the primary,
// keywords 12 and 15 of the update copy when there is one, else of the primary.
void Run::readControlValues() {
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, primaryTag_, &r, 'R');
  tableResult(r);
  uint8_t id[8];
  uint32_t v12 = 0, v15 = 0, v13 = 0;
  int rc = 0;
  qsxdsa19_get_values(cb_, primaryTag_, &rc, {{10, id}, {12, &v12}, {15, &v15}, {13, &v13}, {99, nullptr}});
  tableResult(rc);
  std::memcpy(previousTag_, primaryTag_, 4);
  if (dbar_->secondDB == '1' || dbar_->secondDB == '2') {
    previousTag_[0] = dbar_->secondDB;
    qsxdsa01_open_table(cb_, previousTag_, &r, 'R');
    tableResult(r);
    qsxdsa19_get_values(cb_, previousTag_, &rc, {{10, id}, {12, &v12}, {15, &v15}, {99, nullptr}});
    tableResult(rc);
  }
  previousStart_[0] = static_cast<int32_t>(v12);
  previousStart_[1] = static_cast<int32_t>(v15);
  primaryTail_ = static_cast<int32_t>(v13);
}

// Reads the first DLU of previous chain `index` (or of the next chain when it is empty).
void Run::startChain(int index) {
  for (chain_ = index; chain_ < 2; ++chain_) {
    if (previousStart_[chain_] == kNone) continue;
    const QSXReadOption options[] = {{4, chain_ == 0 ? kStreamDeletedPrimary : kStreamDeletedUpdate}, {99, 0}};
    int rc = 0;
    qsxdsa15_read_dox(cb_, previousTag_, &rc, previousStart_[chain_], 'N', read_, options);
    if (rc == 8) abend("UP714", __LINE__);
    if (rc != 0 && rc != 4) fail(rc, "UP711");
    if (read_->count == 0) continue;
    chainLast_ = rc == 0;
    previous_ = true;
    return;
  }
  previous_ = false;
  previousDone_ = true;
}

// Steps to the next previous DLU: the next of the current chain, else the first of the next.
void Run::readPrevious() {
  previous_ = false;
  if (previousDone_) return;
  if (chainLast_) return startChain(chain_ + 1);
  const QSXReadOption options[] = {{4, chain_ == 0 ? kStreamDeletedPrimary : kStreamDeletedUpdate}, {99, 0}};
  int rc = 0;
  qsxdsa15_read_dox(cb_, previousTag_, &rc, previousStart_[chain_], 'Y', read_, options);
  if (rc == 8) abend("UP714", __LINE__);
  if (rc != 0 && rc != 4) fail(rc, "UP711");
  if (read_->count == 0) return startChain(chain_ + 1);
  chainLast_ = rc == 0;
  previous_ = true;
}

void Run::startUnit(uint32_t unit) {
  uint8_t *e = image(write_);
  store_u32le(e, unit);
  store_u32le(e + 4, QSX_DOX_NO_VALUE);
  std::memset(e + 8, 0, 256);
  buffered_ = true;
}

// Writes the buffered DLU ('Y' starts a chain) and adds its set bits to *counter; a writer
// result of 8 is the abend `reason`. The position the writer gave.
int32_t Run::writeUnit(char flag, const char *reason, int32_t *counter) {
  int rc = 0;
  int32_t position = 0;
  write_->fill = QSX_DOX_ENTRY;
  qsxdsa16_write_dox(cb_, newTag_, &rc, flag, write_, &position);
  if (rc == 8) abend(reason, __LINE__);
  if (rc != 0) fail(rc, "UP711");
  qsx_count_bits256(map(write_), counter);
  buffered_ = false;
  return position;
}

// Writes the buffered DLU into the chain of its range: the first of a range starts its chain.
void Run::writeBuffered() {
  const bool low = unitOf(write_) <= boundary_;
  int32_t &first = low ? firstLow_ : firstHigh_;
  const char flag = first == kNone ? 'Y' : 'N';
  const int32_t position = writeUnit(flag, "UP713", low ? &cwa_->cso->docCount1 : &cwa_->cso->docCount3);
  if (flag == 'Y') first = position;
}

// Marks number d: in the buffered DLU when it is of d's unit; otherwise after writing the
// buffered DLU and the previous DLUs below d's unit, in the previous DLU of that unit or a new
// one.
void Run::mark(uint32_t d) {
  const uint32_t unit = d >> 11;
  if (!buffered_ || unitOf(write_) != unit) {
    if (buffered_) writeBuffered();
    while (previous_ && unitOf(read_) < unit) {
      std::memcpy(image(write_), image(read_), QSX_DOX_ENTRY);
      buffered_ = true;
      writeBuffered();
      readPrevious();
    }
    if (previous_ && unitOf(read_) == unit) {
      std::memcpy(image(write_), image(read_), QSX_DOX_ENTRY);
      store_u32le(image(write_) + 4, QSX_DOX_NO_VALUE);
      buffered_ = true;
      readPrevious();
    } else {
      startUnit(unit);
    }
  }
  const uint32_t bit = d & (kUnitBits - 1);
  map(write_)[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
}

// After "kovsdlo": the DLUs below the copy limit are written, the first previous DLU at or above
// it goes into the write buffer (after a buffered DLU of a lower unit is written; one of the same
// unit takes its bits), and the previous chains are no longer read.
void Run::finishPrevious() {
  if (buffered_ && unitOf(write_) < copyLimit_) writeBuffered();
  while (previous_ && unitOf(read_) < copyLimit_) {
    std::memcpy(image(write_), image(read_), QSX_DOX_ENTRY);
    buffered_ = true;
    writeBuffered();
    readPrevious();
  }
  if (previous_) {
    if (buffered_ && unitOf(write_) == unitOf(read_)) {
      for (int i = 0; i < 256; ++i) map(write_)[i] |= map(read_)[i];
    } else {
      if (buffered_ && unitOf(write_) < unitOf(read_)) writeBuffered();
      if (!buffered_) {
        std::memcpy(image(write_), image(read_), QSX_DOX_ENTRY);
        store_u32le(image(write_) + 4, QSX_DOX_NO_VALUE);
        buffered_ = true;
      }
    }
  }
  previous_ = false;
  previousDone_ = true;
}

// Update mode: the sorted deletions, merged with the previous chains.
void Run::markDeletions() {
  sortDeletions();
  openList(sdlo_, "kovsdlo", "kovdlo1");
  readControlValues();
  previousDone_ = false;
  startChain(0);
  while (const uint8_t *r = nextRecord(sdlo_.get())) {
    if (r[8] != 'D') abend("UP718", __LINE__);
    mark(load_u32be(r));
  }
  finishPrevious();
  const int closed = qsx_work_close(sdlo_.get());
  sdlo_.reset();
  if (closed != 0) {
    qsx_issue_message(kModule, cb_, nullptr, "UP706", 12, 'S', {qsxMsgC("kovsdlo", 7)});
    fail(12, "UP706");
  }
}

// The cancelled numbers of "kovdln1", in ascending order through a record sort list.
void Run::markCancellations() {
  openList(dln_, "kovdln1", "kovdln1");
  sorted_ = qsx_list_file_open_read(nullptr, false, compareRecords, cb_->area61);
  if (!sorted_) fail(16, "UP701");
  while (const uint8_t *r = nextRecord(dln_.get())) {
    if (r[8] != 'Y') abend("UP717", __LINE__);
    const int rc = qsx_list_file_write(sorted_, r, kRecord);
    if (rc != 0) {
      qsx_issue_message(kModule, cb_, nullptr, "UP702", 12, 'S', {qsxMsgC("kovdln1", 7)});
      fail(12, rc == QSX_LIST_NO_MEMORY ? "UP102" : rc == QSX_LIST_WRITE ? "UP103" : "UP101");
    }
  }
  const int closed = qsx_work_close(dln_.get());
  dln_.reset();
  if (closed != 0) {
    qsx_issue_message(kModule, cb_, nullptr, "UP706", 12, 'S', {qsxMsgC("kovdln1", 7)});
    fail(12, "UP706");
  }
  qsx_temp_file_remove("kovdln1", cb_);
  for (;;) {
    const uint8_t *r = nullptr;
    const int rc = qsx_list_file_read(sorted_, &r);
    if (rc == QSX_LIST_END) break;
    if (rc != 0) fail(12, "UP705");
    mark(load_u32be(r + 4));
  }
  qsx_list_file_free(sorted_);
  sorted_ = nullptr;
  if (buffered_) writeBuffered();
}

// Sets the bits from H + 1 to the end of the buffered DLU's unit and writes it into the tail
// chain ('Y' starts it); its set bits go to `counter`. The position written.
int32_t Run::writeTail(char first, int32_t *counter) {
  uint8_t *m = map(write_);
  const uint32_t from = (highest_ + 1) & (kUnitBits - 1);
  m[from >> 3] |= static_cast<uint8_t>(0xFFu >> (from & 7));
  std::memset(m + (from >> 3) + 1, 0xFF, 255 - (from >> 3));
  return writeUnit(first, "UP716", counter);
}

void Run::tail() {
  QSXCwaCso *cso = cwa_->cso;
  const uint32_t tailUnit = static_cast<uint32_t>((static_cast<uint64_t>(highest_) + 1) >> 11);
  if (mode_ == 'U') {
    if ((highest_ & 0x7FF) != 0x7FF) {
      startUnit(tailUnit);
      firstTail_ = writeTail('Y', &cso->docCount4);
    }
    // The previous primary's tail chain is counted only.
    if (primaryTail_ == kNone) return;
    const QSXReadOption options[] = {{4, kStreamPrimaryTail}, {99, 0}};
    char cont = 'N';
    for (;;) {
      int rc = 0;
      qsxdsa15_read_dox(cb_, primaryTag_, &rc, primaryTail_, cont, read_, options);
      if (rc == 8) abend("UP715", __LINE__);
      if (rc != 0 && rc != 4) fail(rc, "UP711");
      if (read_->count > 0) qsx_count_bits256(map(read_), &cso->docCount2);
      if (rc == 0) return;
      cont = 'Y';
    }
  }
  // Create mode: unit 0 with document number 0, which is never used.
  startUnit(0);
  map(write_)[0] = 0x80;
  bool written = false;
  if (tailUnit != 0) {
    firstTail_ = writeUnit('Y', "UP716", &cso->docCount2);
    written = true;
    startUnit(tailUnit);
  }
  if ((highest_ & 0x7FF) != 0x7FF || !written) {
    const int32_t position = writeTail(written ? 'N' : 'Y', &cso->docCount2);
    if (!written) firstTail_ = position;
  }
  buffered_ = false;
}

// Closes the tables and writes the new copy's chain starts 12, 15 and 13.
void Run::writeChainStarts() {
  uint8_t r = 0;
  qsxdsa03_close_table(cb_, &r);
  tableResult(r);
  qsxdsa01_open_table(cb_, newTag_, &r, 'U');
  tableResult(r);
  int rc = 0;
  qsxdsa19_get_values(cb_, newTag_, &rc, {{99, nullptr}});
  tableResult(rc);
  uint32_t v12 = static_cast<uint32_t>(firstLow_), v15 = static_cast<uint32_t>(firstHigh_),
           v13 = static_cast<uint32_t>(firstTail_);
  qsxdsa20_set_values(cb_, newTag_, &rc, {{12, &v12}, {15, &v15}, {13, &v13}, {99, nullptr}});
  tableResult(rc);
  qsxdsa03_close_table(cb_, &r);
  tableResult(r);
}

void Run::body() {
  QSXCwaDbd *dbd = cwa_->dbd;
  mode_ = dbd->mode == 'U' ? 'U' : 'C';
  highest_ = static_cast<uint32_t>(dbd->highest);
  newTag_[0] = dbd->target;
  primaryTag_[0] = dbar_->firstDB;
  copyLimit_ = static_cast<uint32_t>(dbar_->updateHighest) >> 11;
  const int type = engine_ ? engine_->get_dataBaseFlag() : 0;
  uint8_t r = 0;
  if (type == 5 || type == 6) {
    qsxdsa01_open_table(cb_, newTag_, &r, 'C');
    if (r == 0) qsxdsa02_write_header(cb_, newTag_, &r, 99, 0);
    if (r != 0) fail(r, "UP211");
  } else {
    qsxdsa01_open_table(cb_, newTag_, &r, 'W');
    tableResult(r);
  }
  if (mode_ == 'U') {
    boundary_ = static_cast<uint32_t>(dbar_->primaryHighest) >> 11;
    markDeletions();
  } else {
    boundary_ = highest_ >> 11;
    (void)qsx_temp_file_activate("kovsdlo", cb_);
  }
  qsx_temp_file_remove("kovsdlo", cb_);
  markCancellations();
  tail();
  writeChainStarts();
}

// The error end: the return code and reason into the message area, the summary message, the
// list files and every table closed.
int Run::errorEnd() {
  QSXFunctionTrace trace(14, 2, "UP70ERR");
  qsx_set_return(rb_, rc_, reason_);
  qsx_issue_message(kMessageModule, cb_, nullptr, reason_, static_cast<int16_t>(rc_), 'S', {});
  closeList(sdlo_);
  closeList(dln_);
  uint8_t r = 0;
  qsxdsa03_close_table(cb_, &r);
  trace << "error: rc:" << rc_;
  return rc_;
}

int Run::run() {
  QSXFunctionTrace trace(14, 2, "biUp70");
  cwa_ = ctx_->storage ? ctx_->storage->cwa : nullptr;
  dbar_ = cb_ ? cb_->dbar : nullptr;
  if (!cwa_ || !cwa_->dbd || !cwa_->cso || !dbar_) {
    trace << "error: rc:" << "UP701";
    qsx_set_return(rb_, 16, "UP701");
    return 16;
  }
  write_ = block("*DSAPSPAN BUFFER");
  read_ = block("*DSAGSPAN BUFFER");
  try {
    if (!write_ || !read_) {
      qsx_issue_message(kModule, cb_, nullptr, "UP701", 16, 'S', {});
      fail(16, "UP701");
    }
    body();
  } catch (const ErrorEnd &) {
    return errorEnd();
  }
  qsx_set_return(rb_, 0, "     ");
  return 0;
}

} // namespace

int biUp70(QSXIndexEngineInterface *engine, Wubactx *ctx, Wubseqrb *rb) {
  Run run(engine, ctx, rb);
  return run.run();
}
