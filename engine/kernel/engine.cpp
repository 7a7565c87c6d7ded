// QSXEngine and qsx_engine_call: the bridge from class-based code into the storage kernel.
//
// Purpose: one engine object owns one kernel session's blocks and turns every non-zero return
// code of its own requests into a QSXException (995 SIGN, 994 ACCS, 992 LEAV, 993 SOFF,
// 996 when init finds no kernel blocks).
//
// Lifecycle: constructed (blocks allocated), init, signOnAndAccess, requests, signOffAndLeave,
// destroyed. The destructor frees all kernel storage of the control block at once.
//
// Invariants:
//   (1) The control block's storage chain is empty at construction and freed whole at
//       destruction; nothing the kernel allocated outlives the engine.
//   (2) The user node and name are taken from the user id text within its length; a shorter
//       text is blank-padded, never read past.
#include "engine/kernel/engine.h"

#include <cstring>
#include <new>

#include "engine/kernel/dsframe.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/qsxsre.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/tempfiles.h"
#include "services/buffer/qsxsvst.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxcengd";
const char kSystemId[3] = {'K', 'O', 'V'};

// Copies up to 8 characters of `from` that stop at any of `stops`, blank-padded.
const char *take8(const char *from, char *to, const char *stops) {
  std::memset(to, ' ', 8);
  int i = 0;
  while (from && *from && !std::strchr(stops, *from) && i < 8) to[i++] = *from++;
  while (from && *from && !std::strchr(stops, *from)) ++from;
  return from;
}

} // namespace

int qsx_engine_call(Zebsyscb *cb, const char *userId, Wubsreqb *requestBlock, ReqParms *dataArea) {
  if (cb->systemId[0] == 0) {
    std::memcpy(cb->systemId, kSystemId, 3);
    cb->systemIdWord = 0;
  }
  std::memset(cb->callScratch, 0, sizeof cb->callScratch);
  cb->dataArea = dataArea;
  cb->requestBlock = requestBlock;
  char nodeName[16];
  const char *p = userId ? userId : "";
  if (*p == '(') ++p;
  p = take8(p, nodeName, ",)"); // invariant (2)
  if (*p == ',') ++p;
  (void)take8(p, nodeName + 8, ")");
  qsxsre_execute_request(cb, nodeName);
  return requestBlock->rc();
}

namespace {
QSXEngineEntry gEntry = qsx_engine_call;
} // namespace

QSXEngineEntry &qsx_engine_entry() { return gEntry; }
void qsx_engine_entry_reset() { gEntry = qsx_engine_call; }

QSXEngine::QSXEngine() {
  std::memcpy(userId_, "(USERNODE,USERNAME)", 20);
  dataArea_ = ReqParms::Create();
  syscb_ = new (std::nothrow) Zebsyscb();
  requestBlock_ = qsx_new_request_block(Wubsreqb::kSize);
  if (!dataArea_ || !syscb_ || !requestBlock_) {
    ReqParms::Delete(dataArea_);
    delete syscb_;
    qsx_free_pointer(&requestBlock_);
    QSX_OUT_OF_STORAGE(kModule, "QSXEngine::QSXEngine()");
  }
  std::memcpy(syscb_->eye, "*SYSTEM CTL.BLK*", 16);
  std::memcpy(syscb_->systemText, "SYSTEM  ", 8);
  std::memcpy(syscb_->userText, "USER    ", 8);
  syscb_->area52 = syscb_;
  syscb_->storAnchor.next = syscb_->storAnchor.prev = &syscb_->storAnchor; // invariant (1)
  syscb_->indexFamily = 0;
}

QSXEngine::QSXEngine(NoKernelSession) {}

QSXEngine::~QSXEngine() {
  if (syscb_) {
    try {
      uint8_t closed = 0;
      qsxdsa03_close_table(syscb_, &closed); // tables left open are closed, their files kept
      qsxsd_free_all(syscb_); // an engine dropped while signed on: its datasets go too
      qsx_temp_files_cleanup(syscb_, slot_);
      g_free_all(syscb_); // invariant (1)
    } catch (...) {
      // A damaged block guard: the rest of the chain is left; the engine goes anyway.
    }
    qsx_free_handle_table(syscb_);
    delete syscb_;
  }
  ReqParms::Delete(dataArea_);
  qsx_free_pointer(&requestBlock_);
}

void QSXEngine::init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type,
                     const QSXIndexID &index, unsigned short slot, QSXDocumentModel *model,
                     const QSXMtIndexStatus &status) {
  indexId_ = index;
  firstDB_ = first;
  secondDB_ = second;
  indexType_ = type;
  slot_ = slot;
  if (!syscb_ || !requestBlock_)
    QSX_THROW(kModule,
              "QSXEngine::init(QSXActiveDB,QSXActiveDB,QSXIndexType,const QSXIndexID&,UShort,"
              "QSXDocumentModel*,const QSXMtIndexStatus&)",
              996);
  std::memset(syscb_->indexIdValue, 0, sizeof syscb_->indexIdValue);
  std::memcpy(syscb_->indexIdValue, index.get_value(), 8);
  syscb_->area60 = syscb_->indexIdValue;
  syscb_->area61 = slot;
  syscb_->docModel = model;
  uint8_t s = static_cast<uint8_t>(status);
  syscb_->indexFamily = s == QSXFAMILYZQN ? 1 : s == QSXFAMILYZQK ? 2 : 0;
  int16_t sections = model ? static_cast<int16_t>(model->getNumSections()) : 1;
  syscb_->sectionIds = sections;
  syscb_->sixTimesSectionIds = static_cast<int16_t>(6 * sections);
}

int QSXEngine::request(const char code4[4]) {
  requestBlock_->setCode(code4);
  return gEntry(syscb_, userId_, requestBlock_, dataArea_);
}

void QSXEngine::clearDataArea() {
  size_t n = dataArea_->length;
  if (n > sizeof dataArea_->text) n = sizeof dataArea_->text;
  std::memset(dataArea_->text, 0, n);
  dataArea_->length = 0;
}

void QSXEngine::signOnAndAccess(QSXAccessMode &mode) {
  // SIGN opens the session datasets, whose work files are named by the registry: it is built
  // before SIGN when it is missing.
  if (!syscb_->area51) {
    int rc = qsx_temp_files_init(syscb_, slot_);
    if (rc == QSX_TEMP_NO_THREAD_CODE)
      QSX_THROW(kModule, "QSXEngine::signOnAndAccess(QSXAccessMode&)", 995,
                "no free work-file thread code: 1369 sessions signed on in this process");
    if (rc != 0) QSX_THROW(kModule, "QSXEngine::signOnAndAccess(QSXAccessMode&)", 995);
  }
  if (request("SIGN") != 0) QSX_THROW(kModule, "QSXEngine::signOnAndAccess(QSXAccessMode&)", 995);
  clearDataArea();
  (void)dataArea_->init4DataBaseAccess(mode, indexId_, firstDB_, secondDB_);
  if (request("ACCS") != 0) QSX_THROW(kModule, "QSXEngine::signOnAndAccess(QSXAccessMode&)", 994);
}

void QSXEngine::signOffAndLeave() {
  clearDataArea();
  std::memcpy(dataArea_->text, indexId_.get_value(), indexId_.size());
  dataArea_->length = static_cast<uint16_t>(indexId_.size());
  if (request("LEAV") != 0) QSX_THROW(kModule, "QSXEngine::signOffAndLeave()", 992);
  clearDataArea();
  if (request("SOFF") != 0) QSX_THROW(kModule, "QSXEngine::signOffAndLeave()", 993);
  qsx_temp_files_cleanup(syscb_, slot_);
}
