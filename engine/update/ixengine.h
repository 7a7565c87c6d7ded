// QSXIndexEngineInterface: the index-building face of the storage engine (update runs, the
// clear and clean-up scans, reorganisation) and qsx_getIndexFileServiceForIndex.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/kernel/updpath.h"
#include "engine/kernel/workarea.h"
#include "engine/search/engine.h"
#include "services/error/holders.h"

class QSXDocumentID;
class QSXLibDocStatusHandler;
class QSXLibrary;
class QSXQueueCtr;
class QSXSMEnvironment;
class QSXIndexFileService;
class QSXVarChar;
class QSXDIDSequence;
struct Wubrcpo;
struct Sdmibuff;

// The document library as the clean-up scan asks it: whether a document is still there.
class QSXDocumentProbe {
public:
  virtual ~QSXDocumentProbe() = default;
  // 1501 present (the handle is open), 1507 gone, other values failures the scan ignores.
  virtual unsigned short accessDoc(QSXDocumentID &id, QSXVarChar &answer, void **handle) = 0;
  virtual void closeDoc(void *handle) = 0;
};
// Where the clean-up scan's delete requests go.
class QSXDeleteScheduler {
public:
  virtual ~QSXDeleteScheduler() = default;
  // Schedules the list (not empty) as requests of `location`.
  virtual void schedule(const QSXLocation &location, const QSXDIDSequence &list) = 0;
};

// The abstract index engine an index object drives while it updates, clears, cleans up or
// reorganises one index. The steps of the native and n-gram engines are virtual operations in
// slot order; this class owns the work files of an update run, the document-key buffer and the
// run's allocation table. One thread; every member throws QSXException on failure.
class QSXIndexEngineInterface : public QSXEngine {
public:
  // Full form: the kernel session's control blocks and the 1026-byte document key buffer.
  QSXIndexEngineInterface();
  // Light form: no kernel session (engines that never call the kernel).
  explicit QSXIndexEngineInterface(NoKernelSession);
  // Slot 0: closes open work files, releases the key buffer, the allocation table's `A` blocks,
  // the table and the update context, then the QSXEngine part.
  ~QSXIndexEngineInterface() override;

  // Slot 1: QSXEngine::init, then keeps the service control block.
  void init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type, const QSXIndexID &index,
            unsigned short slot, QSXDocumentModel *model, const QSXMtIndexStatus &status) override;
  // Slots 2-11: the engines' steps; empty here.
  virtual void closeWORFiles() {}
  virtual void openWORFiles() {}
  virtual void sortWORFiles(Wubseqrb *) {}
  virtual void updateWords(Wubseqrb *) {}
  virtual void updateControlRecords(Wubseqrb *) {}
  virtual void updateDocumentControl(Wubrcpo *, char *, Wubalct *) {}
  virtual void updateHook8() {}
  virtual void updateHook9() {}
  virtual void reorgWords(Wubrcpo *, char *, Wubalct *) {}
  virtual void mergeMainAndSupplementaryIndex() {}
  // Slots 12-16: the sequencers' steps (engine/update/qsxirsqd.cpp, qsxiusqd.cpp). reorgDlu,
  // reorgDocLadn and reorgLadnDoc run the document-list, key-index and inverse-index phases
  // (a non-zero result throws the message of the reason id) and release the step blocks;
  // updateUP44 and updateUP70 run the update merge and the document-list units with the run's
  // kernel control block and the first area, release the step blocks and check the second area
  // (996 without a run).
  virtual void reorgDlu(long *emptied, long *lastMoved, long *newCount, Sdmibuff *sdmi,
                        char *reason, Wubalct *table);
  virtual void reorgDocLadn(Wubrcpo *ctl, char *reason, Wubalct *table);
  virtual void reorgLadnDoc(Wubrcpo *ctl, char *reason, Wubalct *table);
  virtual void updateUP44(Wubseqrb *rb, Wubseqrb *check);
  virtual void updateUP70(Wubseqrb *rb, Wubseqrb *check);
  // Slots 17-20.
  virtual void initUpdate() {}
  virtual void finishUpdate() {}
  virtual void cancelUpdate() {}
  virtual int reorgDeleteDocument() { return 0; }
  // The end of an update run (after startCollection and the documents): the document list, the
  // work files closed, slots 4, 5, 14, 6 and 16, the occurrence statistics, then the primary
  // and update document counts (mode 'C': the document count and 0), slot 18 and the sign-off.
  // Kernel failures through checkGCallRc; 996 without a run.
  virtual void endCollection(long *primaryCount, long *updateCount);
  // The reorganisation inside the session reorg signed on: the new primary copy (the letter
  // other than the current primary's) from the current primary and update copies, phase by
  // phase; the new document count and 0 update documents. Failures: 549 (storage), 545 (a
  // session dataset), the message of a phase's reason id; the datasets it opened and every
  // table are closed before the exception leaves.
  virtual void reorgSequencer(long *primaryCount, long *updateCount);

  // A new, empty allocation table owned by the service control block (624 when storage is short).
  Wubalct *setAllocTable();
  // The DSAGEXIN buffer (624), slot 3, then "kovdlo1", "kovdln1", "kovexin" (662, 659, 665) and
  // their headers (667, 660, 662).
  void openFiles(Wubalct *table);
  // Begins an update run (create when the index has no primary copy, else into the other update
  // copy); ends with initUpdate. Failures: the reason's number, 624, 671.
  void startCollection();
  // Begins one document: a key over 1024 bytes is refused (2042) before anything changes.
  // The document calls are virtual so that a test engine can record or fail them.
  virtual void startDocument(const QSXDocumentID &key);
  // Buffers the key so that an indexed version is replaced (not in a create run). 2042 for a key
  // over 1024 bytes; a failed resolve or write: cancelUpdate, the reason's number.
  void removeDocument(const QSXDocumentID &key);
  // One "kovexin" record for the current document (667).
  virtual void endDocument();
  // One "kovdln1" record for the current document (660).
  virtual void cancelDocument();
  // Resolves the buffered keys and writes their "kovdlo1" records: cancelUpdate and 670 or the
  // reason's number on failure.
  void writeDLO(Wubseqrb *rb);
  // Closes the kernel tables (672), slot 2, then "kovdln1", "kovdlo1", "kovexin" (their buffers
  // flushed first). Every file is closed; a failed close or flush calls cancelUpdate and throws
  // 660, 662 or 667 for the first file that failed.
  void closeFiles();
  // Nothing when rb->rc is 0; else signs off and throws the reason's message number with the
  // inserts `module` and the line as "%5d".
  void checkGCallRc(Wubseqrb *rb, const char *module, unsigned short line);

  // The scans of the indexed documents (results 1: something to update, else 0; 280, 281).
  int clearIndex(const QSXLocation &location, QSXLibDocStatusHandler &handler);
  int cleanUp(const QSXLocation &location, const QSXLibrary &library, QSXQueueCtr &queue);
  int collectIndexedDocuments(const QSXLocation &location, char *fileName,
                              QSXLibDocStatusHandler &handler);
  int scheduleDeleted(const QSXLocation &location, const QSXLibrary &library, char *fileName,
                      QSXQueueCtr &queue);
  // The scans' workers over the probe and scheduler seams.
  int cleanUp(const QSXLocation &location, QSXDocumentProbe &probe, QSXDeleteScheduler &out);
  int scheduleDeleted(const QSXLocation &location, QSXDocumentProbe &probe, const char *fileName,
                      QSXDeleteScheduler &out);

  // The document-list phase of a reorganisation (engine/update/qsxridln.cpp): merges the old
  // primary's and the update copy's document-list chains into the new copy's DOX, moves live
  // update documents into primary holes and publishes the "WUBPDLU " and "WUBUDLU " records
  // (datasets QSXSDX01 and QSXSDY01, open). Outputs: the update units emptied into the primary,
  // the highest update number moved, the new document count. Returns 0; throws QSXException
  // 551-564 (the tables closed first) or out of storage.
  int reorgDox(long *emptied, long *lastMoved, long *newCount, Sdmibuff *sdmi, char *reason);
  // The key-index phase (engine/update/qsxri44a.cpp): the new copy's DIX under the renumbering
  // of the document-list phase, and the key list for the DEX rebuild in ctl->list. Returns 0, 8
  // or 16 (storage) with the reason id, or the dataset service's result when a unit record
  // cannot be got; never throws. The tables are closed on every path.
  int reorgDixDex(Wubrcpo *ctl, char *reason);
  // Signs on for a reorganisation, runs the sequencer, signs off, then slot 11.
  void reorg(long *a, long *b);

  // The engine's index type (5 and 6 are the n-gram types).
  int get_dataBaseFlag() const { return indexType_; }
  Wubactx *get_updateContext() const { return context_; }
  int32_t get_documentNumber() const { return docNumber_; }
  int32_t get_documentWords() const { return words_; }
  void set_documentWords(int32_t n) { words_ = n; }
  unsigned short *get_positionCounters() { return positions_; }
  const uint8_t *get_keyBuffer() const { return keyBuffer_.get(); }
  Zebsyscb *get_serviceCb() const { return serviceCb_; }
  const QSXKeyBuffer &get_dsagexin() const { return keys_; }

protected:
  // startCollection after the sign-on and update access: the run's table and work area, the
  // copies and numbers, the work files, the document id indexes, the update context, slot 17.
  void beginCollection();
  [[noreturn]] void raise(unsigned long number, const char *method, int line);
  // Releases the table's `A` blocks, frees it and throws the number.
  [[noreturn]] void failRun(Wubalct *table, unsigned long number, const char *method, int line);
  void setKey(const QSXDocumentID &key, const char *method);
  void freeContext();

  Zebsyscb *serviceCb_ = nullptr;
  Wubactx *context_ = nullptr;
  int32_t docNumber_ = 0;
  unsigned short positions_[5] = {};
  std::unique_ptr<uint8_t[]> keyBuffer_;
  int32_t words_ = 0;
  uint8_t dloRecord_[16] = {};
  QSXKeyBuffer keys_;
  std::unique_ptr<QSXWorkFile> exin_, dln_, dlo_;
  Wubalct *runTable_ = nullptr; // the table of the run being started (until the context takes it)
  void *datasetWork_ = nullptr; // a reorganisation's dataset work block (an 'A' block of its run)
};

// The document counts at the end of a collection: mode 'C' (the run created the index) gives
// the document count d and 0; otherwise the primary count is the numbers up to the end of the
// unit of the primary's highest number h less the two free-number counters f1 and f2 of the
// document-list step, and the update count d less that. Both within 32 bits.
void qsx_collection_counts(char mode, int32_t d, int32_t h, int32_t f1, int32_t f2, long *primary,
                           long *update);

// The file service of an index's type, for deleting its files (owned by the caller; null when
// the type has none).
QSXIndexFileService *qsx_getIndexFileServiceForIndex(QSXSMEnvironment &environment,
                                                     const QSXIndexID &index);
