// qsxjengd: QSXVLTEngine, the index engine of the n-gram index types 5 and 6, with the table of
// n-gram engine calls it makes and the deleted-document collection of a reorganisation.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/ngram/dbcssettings.h"
#include "engine/server/vltstatus.h"
#include "engine/update/ixengine.h"
#include "ngram/base/vltrecords.h"

class QSXArrayOfCharPointers;
class QSXAttribute;
class QSXDocument;
class QSXDocumentModel;
class QSXFunctionTrace;
class QSXIndexInterface;
class QSXReorgCtr;
class QSXUpdateCtr;

// The n-gram engine exports the index engine calls, as one table: the real exports unless a test
// installs its own (qsxSetVLTCalls). Process-wide; set it only while no engine works.
struct QSXVLTCalls {
  int32_t (*getIndexInfo)(const char *idxname, const char *idxdir, VLT_CPARM *cparm, int32_t *docnum,
                          const uint8_t *gip, VLT_STATUS *gsp);
  void (*createIndexInit)(void **cwpp, const char *idxname, const char *outdir, const char *wrkdir,
                          int operation, int batchonline, const VLT_CPARM *cparm,
                          const VLT_SYSPARM *sysp, int32_t *currmaxdoc, VLT_STATUS *gsp);
  void (*createIndexOneDoc)(void *cwp, const char *text, int32_t length, int32_t docno,
                            int32_t *startpos, const VLT_BOUNDARY *boundary, VLT_STATUS *gsp);
  void (*createItemIndexOneDoc)(void *cwp, int32_t docno, int32_t count, const VLT_ITEM *items,
                                VLT_STATUS *gsp);
  void (*createIndexLast)(void *cwp, VLT_STATUS *gsp);
  void (*createIndexTerm)(void *cwp, int proc, VLT_STATUS *gsp);
  void (*mergeIndex)(void **mwpp, const char *idxname, const char *idxdir, const char *wrkdir,
                     const VLT_SYSPARM *sysp, VLT_STATUS *gsp);
  void (*mergeIndexFinish)(void *mwp, int proc, VLT_STATUS *gsp);
  void (*deleteDoc)(void **dwpp, const char *idxname, const char *idxdir, const char *wrkdir,
                    const int32_t *numbers, int32_t count, const VLT_SYSPARM *sysp, VLT_STATUS *gsp);
  void (*deleteDocFinish)(void *dwp, int proc, VLT_STATUS *gsp);
  void (*deleteIndex)(int function, const char *idxname, const char *idxdir, VLT_STATUS *gsp);
};
const QSXVLTCalls &qsxVLTCalls();
// Installs `calls` (copied; null restores the real exports).
void qsxSetVLTCalls(const QSXVLTCalls *calls);
// The real exports.
const QSXVLTCalls &qsxVLTExports();

// The numbers of the deleted documents a reorganisation collects: room for 50 at the start, and
// for count + 50 whenever it is full.
class QSXVLTdelDocNums {
public:
  QSXVLTdelDocNums();
  QSXVLTdelDocNums(const QSXVLTdelDocNums &) = delete;
  QSXVLTdelDocNums &operator=(const QSXVLTdelDocNums &) = delete;
  ~QSXVLTdelDocNums();
  // Appends; throws the out-of-storage exception when the array cannot grow.
  void add(uint32_t number);
  // Sorts the numbers and drops repeated ones (a number marked in both lists counts once).
  void makeUnique();
  const uint32_t *get_numbers() const { return numbers_; }
  uint32_t get_count() const { return count_; }
  uint32_t get_capacity() const { return count_ + free_; }

private:
  uint32_t *numbers_ = nullptr;
  uint32_t *next_ = nullptr;
  uint32_t count_ = 0;
  uint32_t free_ = 0;
};

// The request record of the deleted-document collection: the kernel control block whose
// session datasets hold the two lists, the sequencer's work record (its second byte receives the
// dataset service's reason code; may be null) and the record reader (the dataset service's
// exclusive read by default). The reader gets the 12-byte key {8-byte list name, 32-bit block
// number} and the 284-byte area and answers the service's return code (0 read, 4 none, above 4
// failure).
struct QSXVLTReorgRequest {
  Zebsyscb *cb = nullptr;
  uint8_t *workRecord = nullptr;
  std::function<int(const uint8_t key[12], uint8_t *record)> read;
};

class QSXVLTEngine : public QSXIndexEngineInterface {
public:
  // A bare engine: the index object sets it up once its own paths are known (setUp).
  QSXVLTEngine();
  // An engine set up at once (see setUp).
  QSXVLTEngine(const QSXLocation &data, const QSXLocation &work, const QSXLocation &instance,
               const char *settingsFile, QSXCCSID indexCcsid);
  // Ends an open work area with 'C' (no creation, merge or removal stays open and no new copies
  // stay on disk), then frees the pending items and the blocks. Never throws.
  ~QSXVLTEngine() override;

  // The locations, the index CCSID, the default document CCSID of the index's document input
  // table (850 when it has no general default) and the NGRAM settings of the server's settings
  // file `settingsFile` in `instance`. Failures of the document input table pass on.
  void setUp(const QSXLocation &data, const QSXLocation &work, const QSXLocation &instance,
             const char *settingsFile, QSXCCSID indexCcsid);

  // Slots 17-19 and 11.
  void initUpdate() override;
  void finishUpdate() override;
  void cancelUpdate() override;
  void mergeMainAndSupplementaryIndex() override;
  // Slot 20: the deleted-document collection over this engine's kernel session; a non-zero result
  // raises the message of its reason id.
  int reorgDeleteDocument() override;

  // Opens the item-index creation when none is open.
  void initItemIndex();
  // Indexes the text of a started document, part by part (index: its document model decides
  // the attribute sections; null: none). Warnings 441 (a part in an incompatible code page) and
  // 1073 (a CCSID without an engine code page) fail the document; engine failures raise
  // QSXException through the status block.
  void addDocument(QSXDocument *document, QSXIndexInterface *index);
  // One part of the current document: its paragraph end positions, text, CCSID and section;
  // `startpos` carries the document's running position. Every paragraph position must lie in the
  // part and none below the one before (else warning 1079, before anything reaches the engine).
  void addPart(const QSXArrayOfCharPointers &paragraphs, const unsigned char *text,
               unsigned long length, QSXCCSID ccsid, unsigned short section,
               QSXDocumentModel *model, int32_t &startpos);
  // Removes the documents from the n-gram indexes (count 0: no engine call); returns 0.
  int deleteDocumentsFromIndex(const uint32_t *numbers, uint32_t count);
  // The deleted-document collection: reads the main and update deleted-document lists and
  // removes their documents. 0, or the failure's return code with the reason id in `reason`.
  int reorgDeleteDocument(QSXVLTReorgRequest &request, char reason[5]);
  // Reads the NGRAM section of the settings file into the thresholds and the blocks.
  void getSettings(const QSXLocation &instance, const char *settingsFile);
  // Whether text in `ccsid` can go into this index; warning 1073 for an unmapped CCSID.
  bool isCompatibleCodepage(QSXCCSID ccsid);
  // documents >= the merge threshold.
  bool needsMerge(uint32_t documents) const;
  // Hands the pending items of the item document to the engine.
  void flushItems();
  // Collects the values of an attribute section of the current document as numeric items.
  void addAttributeItems(const QSXAttribute &attribute, unsigned short section);
  // The CCSID of the general default entry of the document input table in `data`.
  void readDocumentCcsid(const QSXLocation &data);

  // The controllers that reserve the index's databases before a run's last step.
  void set_updateCtr(QSXUpdateCtr *ctr) { updateCtr_ = ctr; }
  void set_reorgCtr(QSXReorgCtr *ctr) { reorgCtr_ = ctr; }
  // Ends an open work area with 'C' (statuses ignored); the run that held it failed.
  void endOpenWorkAreas();

  int32_t get_updateThreshold() const { return updateThreshold_; }
  int32_t get_mergeThreshold() const { return mergeThreshold_; }
  QSXCCSID get_defaultDocumentCcsid() const { return defaultCcsid_; }
  const QSXVLTCreateParam &get_textParam() const { return textParam_; }
  const QSXVLTCreateParam &get_itemParam() const { return itemParam_; }
  const QSXVLTSysParam &get_sysParam() const { return sysParam_; }
  bool hasTextWorkArea() const { return textArea_ != nullptr; }
  bool hasItemWorkArea() const { return itemArea_ != nullptr; }
  uint32_t get_itemCount() const { return itemCount_; }
  // Test seam: the document number the next parts and items belong to.
  void set_documentNumber(int32_t n) { docNumber_ = n; }

private:
  // What a work area holds.
  enum Kind : uint8_t { NONE, CREATION, MERGE, REMOVAL };
  // The zero-terminated index name: the index id's text.
  const char *name();
  void reserveForUpdate();
  void reserveForReorg();
  // Ends one work area: the finishing call of its kind with `proc`; the area is 0 afterwards.
  void finishArea(void *&area, Kind &kind, int proc, VLT_STATUS *status);
  // VLT_createIndexLast, the update's reservation, then the termination with `proc`.
  void closeCreation(void *&area, Kind &kind, int proc);
  // A merge or removal: `start` opens it on the text index (and on the item index while an item
  // work area is open), the reorganisation's reservation, then both finish with 'G'.
  void runOnIndexes(Kind kind, const std::function<void(void **, VLT_STATUS *)> &start);
  // VLTcreateIndexInit of one index kind into `area`; documents above runHighest_ in the n-gram
  // indexes are removed first (dropDocumentsAbove) and the start repeated once; still there,
  // they raise the engine's return code 15 (1161).
  void openCreation(QSXFunctionTrace &trace, void *&area, Kind &kind, QSXVLTCreateParam &param);
  // Removes the documents highest + 1 .. last from both n-gram indexes in one transition, or the
  // whole n-gram index when `highest` is 0.
  void dropDocumentsAbove(int32_t highest, int32_t last);

  void *textArea_ = nullptr;
  void *itemArea_ = nullptr;
  std::unique_ptr<VLT_ITEM[]> items_;
  uint32_t itemCapacity_ = 0;
  uint32_t itemCount_ = 0;
  uint32_t itemDocument_ = 0;
  QSXLocation data_;
  QSXLocation work_;
  QSXUpdateCtr *updateCtr_ = nullptr;
  QSXReorgCtr *reorgCtr_ = nullptr;
  QSXCCSID defaultCcsid_ = static_cast<QSXCCSID>(850);
  QSXCCSID indexCcsid_ = static_cast<QSXCCSID>(850);
  QSXVLTSysParam sysParam_;
  QSXVLTCreateParam textParam_;
  QSXVLTCreateParam itemParam_;
  int32_t updateThreshold_ = 0;
  int32_t mergeThreshold_ = 0;
  Kind textKind_ = NONE;
  Kind itemKind_ = NONE;
  // The number the current run starts from (the kernel's highest in the copies in use), set by
  // initUpdate; before that no document of the n-gram indexes counts as above it.
  int32_t runHighest_ = INT32_MAX;
  char name_[9] = {};
};
