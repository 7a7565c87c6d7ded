// qsxirsqd: the reorganisation sequencer of the index engine and the base steps it calls
// (reorgDlu, reorgDocLadn, reorgLadnDoc).
//
// Purpose: a reorganisation folds the update copy of an index into a new primary copy, in fixed
// phases: the document-list units (which decide the renumbering), the words and attributes, the
// document key index and its inverse, then the candidate and pair tables of the new copy.
//
// Design: reorgSequencer makes the run's allocation table, the 140-byte dataset work block, the
// kernel control block and the reorganisation work area, opens the three session datasets the
// phases share, runs the phases and closes the datasets. The reorganisation control record lives
// on the sequencer's stack behind its eye-catcher.
//
// Invariants:
//   (1) Only the new copy (the letter other than the current primary's) is written; the old
//       primary and the update copy are only read, so a reorganisation that dies leaves the
//       current copies as they were and a repeated run starts over them.
//   (2) After every phase that allocates step blocks, the allocation table holds no 'B' entry.
//   (3) Any QSXException of the sequence closes the datasets the sequence opened (and only
//       those) and every table of the session before it leaves, with this module's location.
#include <cstdio>
#include <cstring>

#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "engine/update/ixengine.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxirsqd";
const char kSequencer[] = "QSXIndexEngineInterface::reorgSequencer(long*,long*)";

// The dataset work block of a reorganisation (140 bytes, zeroed, an 'A' entry of the run): the
// sequencer keeps it for the length of the run; the dataset services keep their own block.
struct QSXReorgDatasetBlock {
  uint8_t bytes[140];
};
static_assert(sizeof(QSXReorgDatasetBlock) == 140, "dataset work block");

// The control record with its eye-catcher in front, as it lies on the sequencer's stack.
struct QSXRcpoArea {
  char eye[8];
  Wubrcpo rcpo;
};

const char *const kDatasets[3] = {"QSXSDX01", "QSXSDY01", "QSXSDZ01"};

[[noreturn]] void raiseAt(unsigned long number, const char *method, int line) {
  char l[8];
  std::snprintf(l, sizeof l, "%5d", line);
  QSX_THROW(kModule, method, number, kModule, l);
}

[[noreturn]] void raiseReason(const char *reason, const char *method, int line) {
  char id[6] = {};
  std::memcpy(id, reason, 5);
  raiseAt(reasexc::getExcID(id), method, line);
}

} // namespace

void QSXIndexEngineInterface::reorgDlu(long *emptied, long *lastMoved, long *newCount,
                                       Sdmibuff *sdmi, char *reason, Wubalct *table) {
  QSXFunctionTrace trace(14, 2, "reorgDlu");
  if (reorgDox(emptied, lastMoved, newCount, sdmi, reason) != 0)
    raiseReason(reason, "QSXIndexEngineInterface::reorgDlu(long*,long*,long*,Sdmibuff*,char*,Wubalct*)",
                __LINE__);
  qsx_alct_release(table, QSX_ALLOC_STEP);
}

void QSXIndexEngineInterface::reorgDocLadn(Wubrcpo *ctl, char *reason, Wubalct *table) {
  QSXFunctionTrace trace(14, 2, "reorgDocLadn");
  if (reorgDixDex(ctl, reason) != 0)
    raiseReason(reason, "QSXIndexEngineInterface::reorgDocLadn(Wubrcpo*,char*,Wubalct*)", __LINE__);
  qsx_alct_release(table, QSX_ALLOC_STEP);
}

void QSXIndexEngineInterface::reorgLadnDoc(Wubrcpo *ctl, char *reason, Wubalct *table) {
  QSXFunctionTrace trace(14, 2, "reorgLadnDoc");
  if (qsxri44b_reorg_dex(ctl, reason) != 0)
    raiseReason(reason, "QSXIndexEngineInterface::reorgLadnDoc(Wubrcpo*,char*,Wubalct*)", __LINE__);
  qsx_alct_release(table, QSX_ALLOC_STEP);
}

void QSXIndexEngineInterface::reorgSequencer(long *primaryCount, long *updateCount) {
  QSXFunctionTrace trace(14, 2, "reorgSequencer");
  Wubseqrb first = {0, {' ', ' ', ' ', ' ', ' '}};
  bool toClose[3] = {false, false, false};
  char reason[6] = {' ', ' ', ' ', ' ', ' ', 0};
  Sdmibuff sdmi;
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  QSXRcpoArea area = {{'Q', 'S', 'X', 'R', 'C', 'P', 'O', ' '}, Wubrcpo{cb, nullptr}};
  try {
    QSXDBAR *dbar = syscb_ ? syscb_->dbar : nullptr;
    if (!dbar) raiseAt(996, kSequencer, __LINE__); // the reorganisation access makes it
    Wubalct *table = setAllocTable();
    auto *block = static_cast<QSXReorgDatasetBlock *>(g_eye_calloc(cb, 1, sizeof(QSXReorgDatasetBlock), ""));
    if (!block) {
      qsx_alct_free(table);
      raiseAt(549, kSequencer, __LINE__);
    }
    try {
      table->setValues(sizeof(QSXReorgDatasetBlock), QSX_ALLOC_RUN, block);
    } catch (...) {
      g_free(cb, block);
      qsx_alct_free(table);
      throw;
    }
    freeContext(); // the kernel control block of this run takes the table
    context_ = new Wubactx{syscb_, cb, table, 0};
    QSXCWA *cwa = nullptr;
    if (qsx_cwa_allocate_reorg(cb, syscb_, dbar, &cwa, table, &first) != 0)
      raiseReason(first.reason, kSequencer, __LINE__);
    uint8_t now[8];
    qsx_make_timestamp(now); // UTC: copy stamps decide which copy is newer
    QSXCwaDbd *dbd = cwa->dbd;
    dbd->family = syscb_->indexFamily == 1 ? 0xDE : 0x40;
    std::memset(dbd->familyTable, 0, 255);
    dbd->mode = 'R';
    std::memcpy(dbar->primaryStamp, now, 8);
    dbd->target = dbar->firstDB == 'A' ? 'B' : 'A';
    datasetWork_ = block;

    for (int i = 0; i < 3; ++i) {
      const int r = qsxsd01_open_dataset(cb, kDatasets[i], 8, 'N');
      sdmi.secondary = static_cast<uint8_t>(qsxsd_reason(cb));
      if (r != 0) raiseAt(545, kSequencer, __LINE__);
      toClose[i] = true;
    }

    long emptied = 0, lastMoved = 0, newCount = 0;
    reorgDlu(&emptied, &lastMoved, &newCount, &sdmi, reason, table);
    Wubrcpo &ctl = area.rcpo;
    ctl.storage = cb;
    ctl.sdmi = &sdmi;
    ctl.emptied = static_cast<int32_t>(emptied);
    ctl.lastMoved = static_cast<int32_t>(lastMoved);
    reorgWords(&ctl, reason, table);
    if (reorgDeleteDocument() != 0) raiseReason(reason, kSequencer, __LINE__);
    qsx_alct_release(table, QSX_ALLOC_STEP);
    reorgDocLadn(&ctl, reason, table);
    reorgLadnDoc(&ctl, reason, table);
    updateDocumentControl(&ctl, reason, table);
    *primaryCount = newCount;
    *updateCount = 0;
    for (int i = 0; i < 3; ++i) {
      if (!toClose[i]) continue;
      toClose[i] = false;
      const int r = qsxsd07_close_dataset(cb, kDatasets[i], 8, 'N');
      sdmi.secondary = static_cast<uint8_t>(qsxsd_reason(cb));
      if (r != 0) raiseAt(545, kSequencer, __LINE__);
    }
  } catch (const QSXException &e) {
    for (int i = 0; i < 3; ++i) // invariant (3)
      if (toClose[i]) {
        try {
          (void)qsxsd07_close_dataset(cb, kDatasets[i], 8, 'N');
        } catch (const QSXException &) {
          // The failure that ended the run is the one to report.
        }
      }
    if (area.rcpo.list) {
      qsx_list_file_free(area.rcpo.list);
      area.rcpo.list = nullptr;
    }
    uint8_t r = 0;
    try {
      qsxdsa03_close_table(cb, &r);
    } catch (const QSXException &) {
    }
    QSX_PASS_ON(e, kModule, kSequencer);
  }
}
