// QSXIndexEngineInterface: the index-building face of the storage engine.
//
// Purpose: an index object drives one engine object through an update run (startCollection,
// per document startDocument/endDocument or cancelDocument, then the end-of-collection steps),
// a clear or clean-up scan, or a reorganisation. The engine writes the run's three sequential
// work files and collects the keys of documents whose indexed versions are replaced.
//
// States of an update run: no run; started (startCollection: the run's allocation table with
// its CWA, the update context, the DSAGEXIN buffer, the three work files open); per document
// (startDocument .. endDocument / cancelDocument); files closed (closeFiles); the
// end-of-collection steps of the native update read the files afterwards.
//
// Invariants:
//   (1) The document key buffer holds at most 1024 key bytes: a longer key is refused before
//       any field or file changes.
//   (2) Work files are written through QSXWorkFile: a record is on disk once the file closed
//       without error; a failed flush or close is an error of the run (cancelUpdate, then the
//       file's number), and the other files are still closed.
//   (3) The update context and its allocation table belong to the engine from startCollection
//       to the next startCollection or the destructor; a table of a run that failed to start is
//       freed before the exception leaves.
//   (4) The document number grows by one per startDocument from the update copy's highest
//       number, so "kovexin" numbers ascend in file order.
//
// Byte layouts (the work files; little-endian unless stated):
//   "kovexin" header 22 bytes: "kovexin", 0, 14 blanks. Record: int32 number, int32 words,
//     uint16 key length + 2, key (key length + 10 bytes).
//   "kovdln1" header 16 bytes: "kovdln1", 0, 8 blanks. Record 16 bytes: int32 0, int32 number
//     big-endian, 'Y', four blanks, three zeros.
//   "kovdlo1" header 16 bytes: "kovdlo1", 0, 8 blanks. Record 16 bytes: int32 number big-endian,
//     int32 0, 'D', four blanks, three zeros.
//
// Crash or failure: the work files are registered temporaries of the session and are deleted at
// sign-off or by the next run; the index copies are untouched until the end-of-collection steps.
#include "engine/update/ixengine.h"

#include <cstdio>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/utilities.h"
#include "engine/server/administration.h"
#include "engine/server/indexfactory.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/records/documentid.h"
#include "services/trace/trace.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxcidxe";
constexpr uint32_t kKeyMax = 1024;
constexpr uint32_t kDsagexin = 2000;

const uint8_t kExinHeader[22] = {'k', 'o', 'v', 'e', 'x', 'i', 'n', 0,   ' ', ' ', ' ',
                                 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const uint8_t kDlnHeader[16] = {'k', 'o', 'v', 'd', 'l', 'n', '1', 0,
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const uint8_t kDloHeader[16] = {'k', 'o', 'v', 'd', 'l', 'o', '1', 0,
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

} // namespace

QSXIndexEngineInterface::QSXIndexEngineInterface()
    : QSXEngine(), keyBuffer_(new uint8_t[2 + kKeyMax]()) {
  std::memcpy(dloRecord_ + 8, "D    ", 5);
}

QSXIndexEngineInterface::QSXIndexEngineInterface(NoKernelSession n) : QSXEngine(n) {
  std::memcpy(dloRecord_ + 8, "D    ", 5);
}

QSXIndexEngineInterface::~QSXIndexEngineInterface() {
  for (auto *f : {dln_.get(), dlo_.get(), exin_.get()})
    if (f) (void)qsx_work_close(f); // a run abandoned with open files: they are removed anyway
  try {
    freeContext();
    qsx_alct_free(runTable_);
  } catch (...) {
    // A damaged block guard: the pool goes with the control block.
  }
  runTable_ = nullptr;
}

void QSXIndexEngineInterface::freeContext() {
  if (!context_) return;
  qsx_alct_free(context_->alct); // its `A` blocks, the entry array, the table
  delete context_;
  context_ = nullptr;
}

void QSXIndexEngineInterface::raise(unsigned long number, const char *method, int line) {
  char l[8];
  std::snprintf(l, sizeof l, "%5d", line);
  QSX_THROW(kModule, method, number, kModule, l);
}

void QSXIndexEngineInterface::failRun(Wubalct *table, unsigned long number, const char *method,
                                      int line) {
  qsx_alct_free(table); // invariant (3)
  if (table == runTable_) runTable_ = nullptr;
  raise(number, method, line);
}

void QSXIndexEngineInterface::init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type,
                                   const QSXIndexID &index, unsigned short slot,
                                   QSXDocumentModel *model, const QSXMtIndexStatus &status) {
  QSXFunctionTrace trace(14, 2, "init");
  QSXEngine::init(first, second, type, index, slot, model, status);
  serviceCb_ = syscb_;
}

Wubalct *QSXIndexEngineInterface::setAllocTable() {
  QSXFunctionTrace trace(14, 2, "setAllocTable");
  Wubalct *t = qsx_alct_create(serviceCb_ ? serviceCb_ : syscb_);
  if (!t) raise(624, "QSXIndexEngineInterface::setAllocTable()", __LINE__);
  return t;
}

void QSXIndexEngineInterface::openFiles(Wubalct *table) {
  QSXFunctionTrace trace(14, 2, "openFiles");
  const char *fn = "QSXIndexEngineInterface::openFiles(Wubalct*)";
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  void *p = g_eye_calloc(cb, 1, kDsagexin, "");
  if (!p) raise(624, fn, __LINE__);
  try {
    table->setValues(kDsagexin, QSX_ALLOC_STEP, p);
  } catch (...) {
    g_free(cb, p);
    raise(624, fn, __LINE__);
  }
  qsx_key_buffer_init(&keys_, static_cast<QSXKBlockHeader *>(p), kDsagexin);
  openWORFiles();
  for (auto *f : {&dlo_, &dln_, &exin_}) {
    if (!*f) f->reset(new QSXWorkFile());
    else (void)qsx_work_close(f->get()); // a file left open by an earlier run
  }
  if (!qsx_work_open(dlo_.get(), "kovdlo1", "wb", cb)) raise(662, fn, __LINE__);
  if (!qsx_work_open(dln_.get(), "kovdln1", "wb", cb)) raise(659, fn, __LINE__);
  if (!qsx_work_open(exin_.get(), "kovexin", "wb", cb)) raise(665, fn, __LINE__);
  if (qsx_work_write(exin_.get(), kExinHeader, sizeof kExinHeader) != 0) raise(667, fn, __LINE__);
  if (qsx_work_write(dln_.get(), kDlnHeader, sizeof kDlnHeader) != 0) raise(660, fn, __LINE__);
  if (qsx_work_write(dlo_.get(), kDloHeader, sizeof kDloHeader) != 0) raise(662, fn, __LINE__);
}

void QSXIndexEngineInterface::startCollection() {
  QSXFunctionTrace trace(14, 2, "startCollection");
  QSXAccessMode mode = {{'I', ' ', 'Y'}};
  signOnAndAccess(mode);
  beginCollection();
}

void QSXIndexEngineInterface::beginCollection() {
  const char *fn = "QSXIndexEngineInterface::startCollection()";
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  QSXDBAR *dbar = syscb_->dbar;
  if (!dbar) raise(1079, fn, __LINE__); // ACCS always leaves the access record
  Wubalct *table = setAllocTable();
  qsx_alct_free(runTable_);
  runTable_ = table;
  Wubseqrb rb = {0, {' ', ' ', ' ', ' ', ' '}};
  QSXCWA *cwa = nullptr;
  if (qsx_cwa_allocate_update(cb, syscb_, dbar, &cwa, table, &rb) != 0)
    failRun(table, reasexc::getExcID(rb.reason), fn, __LINE__);
  QSXCwaDbd *dbd = cwa->dbd;
  // The update flag: the copy a run writes is searched with its candidate and pair tables, so
  // every run rebuilds them (a search access opens them for every copy).
  dbar->canFixOpen = 'Y';
  dbd->family = syscb_->indexFamily == 1 ? 0xDE : 0x40;
  std::memset(dbd->familyTable, 0, 255);
  uint8_t now[8];
  qsx_make_timestamp(now); // UTC: copy stamps decide which copy is newer
  if (dbar->firstDB == '0') {
    dbd->mode = 'C';
    dbd->target = 'A';
    dbd->highest = 0;
    dbar->primaryHighest = 0;
    dbar->updateHighest = 0;
    std::memcpy(&dbar->cv16, "01", 2);
    std::memcpy(dbar->primaryStamp, now, 8);
  } else {
    dbd->mode = 'U';
    dbd->target = dbar->secondDB == '1' ? '2' : '1';
    qsx_refresh_dox_values(cb, now, &rb, cwa, dbar);
    if (rb.rc != 0) failRun(table, reasexc::getExcID(rb.reason), fn, __LINE__);
  }
  docNumber_ = dbar->updateHighest; // invariant (4)
  openFiles(table);
  if (dbd->mode == 'U') {
    uint8_t r = 0;
    qsxdsa01_open_table(cb, "PDEX", &r, 'R');
    if (r != 0) failRun(table, 671, fn, __LINE__);
    int rc = 0;
    char separator = 0;
    qsxdsa19_get_values(cb, "PDEX", &rc, {{21, &separator}, {99, nullptr}});
    if (rc != 0) failRun(table, 671, fn, __LINE__);
    syscb_->docIdSeparator = separator;
    if (dbar->secondDB != '0') {
      qsxdsa01_open_table(cb, "UDEX", &r, 'R');
      if (r != 0) failRun(table, 671, fn, __LINE__);
    }
  }
  freeContext();
  context_ = new Wubactx{syscb_, cb, table, 0};
  runTable_ = nullptr;
  initUpdate();
}

void QSXIndexEngineInterface::setKey(const QSXDocumentID &key, const char *method) {
  if (!keyBuffer_) raise(996, method, __LINE__);
  if (key.get_length() > kKeyMax) { // invariant (1)
    char l[16];
    std::snprintf(l, sizeof l, "%u", static_cast<unsigned>(key.get_length()));
    QSX_THROW(kModule, method, 2042, "document key", l, kModule);
  }
  store_u16le(keyBuffer_.get(), static_cast<uint16_t>(key.get_length() + 2));
  if (key.get_length()) std::memcpy(keyBuffer_.get() + 2, key.get_bytes(), key.get_length());
}

void QSXIndexEngineInterface::startDocument(const QSXDocumentID &key) {
  QSXFunctionTrace trace(14, 2, "startDocument");
  const char *fn = "QSXIndexEngineInterface::startDocument(const QSXDocumentID&)";
  if (key.get_length() > kKeyMax) setKey(key, fn); // refused before the number moves
  ++docNumber_;
  words_ = 0;
  removeDocument(key);
  std::memset(positions_, 0, sizeof positions_);
}

void QSXIndexEngineInterface::removeDocument(const QSXDocumentID &key) {
  QSXFunctionTrace trace(14, 2, "removeDocument");
  const char *fn = "QSXIndexEngineInterface::removeDocument(const QSXDocumentID&)";
  setKey(key, fn);
  QSXCWA *cwa = syscb_ ? syscb_->cwa : nullptr;
  if (!cwa || cwa->dbd->mode == 'C' || !keys_.block || !dlo_) return;
  Wubseqrb rb = {0, {' ', ' ', ' ', ' ', ' '}};
  Wubactx local = {syscb_, serviceCb_ ? serviceCb_ : syscb_, nullptr, 0};
  qsx_key_buffer_add(keyBuffer_.get(), dlo_.get(), dloRecord_, &keys_, &rb,
                     context_ ? context_ : &local);
  if (rb.rc != 0) {
    cancelUpdate();
    raise(reasexc::getExcID(rb.reason), fn, __LINE__);
  }
}

void QSXIndexEngineInterface::endDocument() {
  QSXFunctionTrace trace(14, 2, "endDocument");
  const char *fn = "QSXIndexEngineInterface::endDocument()";
  if (!exin_ || !keyBuffer_) raise(667, fn, __LINE__);
  uint8_t rec[10 + kKeyMax];
  uint16_t l = load_u16le(keyBuffer_.get());
  store_u32le(rec, static_cast<uint32_t>(docNumber_));
  store_u32le(rec + 4, static_cast<uint32_t>(words_));
  std::memcpy(rec + 8, keyBuffer_.get(), l);
  if (qsx_work_write(exin_.get(), rec, l + 8u) != 0) raise(667, fn, __LINE__);
}

void QSXIndexEngineInterface::cancelDocument() {
  QSXFunctionTrace trace(14, 2, "cancelDocument");
  const char *fn = "QSXIndexEngineInterface::cancelDocument()";
  if (!dln_) raise(660, fn, __LINE__);
  uint8_t rec[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'Y', ' ', ' ', ' ', ' ', 0, 0, 0};
  store_u32be(rec + 4, static_cast<uint32_t>(docNumber_));
  if (qsx_work_write(dln_.get(), rec, 16) != 0) raise(660, fn, __LINE__);
}

void QSXIndexEngineInterface::writeDLO(Wubseqrb *rb) {
  QSXFunctionTrace trace(14, 2, "writeDLO");
  const char *fn = "QSXIndexEngineInterface::writeDLO(Wubseqrb*)";
  if (!keys_.block || keys_.block->count == 0) return;
  qsx_key_buffer_resolve(&keys_, rb, serviceCb_ ? serviceCb_ : syscb_);
  if (rb->rc != 0) {
    cancelUpdate();
    raise(670, fn, __LINE__);
  }
  qsx_key_buffer_flush(&keys_, rb, dlo_.get(), dloRecord_);
  if (rb->rc != 0) {
    cancelUpdate();
    raise(reasexc::getExcID(rb->reason), fn, __LINE__);
  }
}

void QSXIndexEngineInterface::closeFiles() {
  QSXFunctionTrace trace(14, 2, "closeFiles");
  const char *fn = "QSXIndexEngineInterface::closeFiles()";
  if (syscb_) {
    uint8_t r = 0;
    qsxdsa03_close_table(syscb_, &r);
    if (r != 0) {
      cancelUpdate();
      raise(672, fn, __LINE__);
    }
  }
  closeWORFiles();
  struct {
    QSXWorkFile *file;
    const char *name;
    unsigned long number;
  } files[] = {{dln_.get(), "kovdln1", 660}, {dlo_.get(), "kovdlo1", 662}, {exin_.get(), "kovexin", 667}};
  unsigned long failed = 0;
  for (auto &f : files) {
    if (!f.file) continue;
    int rc = qsx_work_close(f.file); // invariant (2): every file is closed
    if (rc != 0) {
      if (syscb_ && qsx_tracing(syscb_)) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "close:%s rc:%d", f.name, rc);
        g_trace_write(syscb_, "BII62", line, n > 0 ? static_cast<unsigned long>(n) : 0, kModule,
                      __LINE__, 137);
      }
      if (!failed) failed = f.number;
    }
  }
  if (failed) {
    cancelUpdate();
    raise(failed, fn, __LINE__);
  }
}

void QSXIndexEngineInterface::checkGCallRc(Wubseqrb *rb, const char *module, unsigned short line) {
  QSXFunctionTrace trace(14, 2, "checkGCallRc");
  if (rb->rc == 0) return;
  char l[8];
  std::snprintf(l, sizeof l, "%5d", static_cast<int>(line));
  try {
    signOffAndLeave();
  } catch (const QSXException &) {
    // The kernel failure is the one to report.
  }
  char id[6] = {};
  std::memcpy(id, rb->reason, 5);
  QSX_THROW(kModule, "QSXIndexEngineInterface::checkGCallRc(Wubseqrb*,char*,unsigned short)",
            reasexc::getExcID(id), module ? module : "", l);
}

void QSXIndexEngineInterface::reorg(long *a, long *b) {
  QSXFunctionTrace trace(14, 2, "reorg");
  QSXAccessMode mode = {{'R', ' ', 'Y'}};
  signOnAndAccess(mode);
  reorgSequencer(a, b);
  signOffAndLeave();
  mergeMainAndSupplementaryIndex();
}

QSXIndexFileService *qsx_getIndexFileServiceForIndex(QSXSMEnvironment &environment,
                                                     const QSXIndexID &index) {
  QSXAdministration administration(environment, index);
  administration.init();
  administration.refresh();
  return QSXIndexFactory::getIndexFileService(environment, administration.get_indexInfo()).release();
}
