// QSXIndexCatalogEntryProxy: one process's handle on one catalogued index for one piece of work;
// QSXPrxSetInfoStrategy: a change applied to the working administration info under the lock.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/server/atentry.h"
#include "engine/server/ctrbase.h"
#include "engine/server/elemhandler.h"
#include "engine/server/indexinfo.h"
#include "engine/server/pidtable.h"

class QSXSMEnvironment;
class QSXIndexCatalog;
class QSXUpdateCtr;
class QSXReorgCtr;
class QSXSearchCtr;
class QSXCleanCtr;
class QSXQueueCtr;
class QSXPCleanCtr;
class QSXPReorgCtr;
class QSXPUpdateCtr;
class QSXPUpdateGIDCtr;
class QSXAutoCtr;

class QSXPrxSetInfoStrategy {
public:
  virtual ~QSXPrxSetInfoStrategy() = default;
  // Changes the working info; non-zero when it changed and must be saved.
  virtual int setInfo(QSXAtIndexInfo &working) = 0;
};

class QSXIndexCatalogEntryProxy {
public:
  // The proxy takes ownership of `handler`. The entry's user count already includes it.
  QSXIndexCatalogEntryProxy(QSXSMEnvironment *env, QSXIndexCatalog *catalog,
                            QSXAtElementHandler *handler, QSXShMtEntry *entry,
                            QSX_PID_PROCESS_TYPE type);
  QSXIndexCatalogEntryProxy(const QSXIndexCatalogEntryProxy &) = delete;
  QSXIndexCatalogEntryProxy &operator=(const QSXIndexCatalogEntryProxy &) = delete;
  // Deletes the controllers, closes the element's semaphores and, under the master-table lock,
  // gives back the user count, the process-table entry and outstanding reservations.
  ~QSXIndexCatalogEntryProxy();

  void set_slot(uint32_t slot) { slot_ = slot; }
  uint32_t get_slot() const { return slot_; }
  // Whether the index the proxy was made for still holds its slot: the slot is in use with the
  // same index ID and registration number. Once the index is deregistered or deleted (and its
  // slot perhaps taken by another index), every operation below that reads or changes the index
  // throws 1041 (index not registered), and the destructor gives back only the proxy's own
  // process-table entries, never the user count of the slot's new owner.
  bool isRegistered() const;
  // Attaches the element (first use) or tests the status.
  void access();

  const uint8_t &get_indexStatus() const;
  // 0 active, 1 suspended, 2 queries only; 1022 while stopping, 1037 for other statuses.
  int status() const;
  bool isSuspended() const { return entry().get_indexStatus() == QSXSUSPENDED; }
  const QSXIndexID &get_indexID() const { return entry().get_indexID(); }
  const QSXLibID &get_libID() const { return entry().get_libID(); }
  const QSXLocation &get_dataPath() const { return entry().get_dataPath(); }
  const QSXLocation &get_workPath() const { return entry().get_workPath(); }
  unsigned short get_ccsid();
  QSXIndexType get_indexType();
  unsigned short get_indexFlags();
  bool isIndexFlagSet(int bit);
  const QSXLibraryService &get_serverLS();
  const QSXLibraryService &get_clientLS();
  void get_libraryInfo(QSXLibraryInfo &info);
  void get_indexInfo(QSXIndexInfo &info);
  void get_atIndexInfo(QSXAtIndexInfo &info);
  void get_documentCounts(unsigned long &primary, unsigned long &secondary);
  // Under the element lock: copyElement, the strategy, save when it changed something.
  void set(QSXPrxSetInfoStrategy &strategy);
  void set_docErrorCount(unsigned long count);

  void suspendReadOnly();
  void suspend();
  void resume();
  // Suspends, resets the administration to an empty index, clears the files, resumes.
  void clear();

  void lockIndexingMsgs();
  void unlockIndexingMsgs();
  void lockUpdate();
  void unlockUpdate();
  void lockSearch();
  void unlockSearch();
  void resetProcEvent();
  void waitForProc();
  // The same wait, ending with 1062 as soon as `alive(user)` says the poster is gone.
  void waitForProc(bool (*alive)(void *), void *user);
  void releaseProc();
  void prepareBackgroundProxy();
  void releaseBackgroundProxy();

  QSXUpdateCtr *get_updateCtr();
  QSXReorgCtr *get_reorgCtr();
  QSXSearchCtr *get_searchCtr();
  QSXCleanCtr *get_cleanCtr();
  QSXQueueCtr *get_queueCtr();
  QSXPCleanCtr *get_pCleanCtr();
  QSXPReorgCtr *get_pReorgCtr();
  QSXPUpdateCtr *get_pUpdateCtr();
  QSXPUpdateGIDCtr *get_pUpdateGIDCtr();
  QSXAutoCtr *get_autoCtr();
  QSXClearCtr *get_clearCtr();
  // Creates every controller but the clear controller and recovers each.
  void refreshControllers();

  QSXAtElementHandler *get_handler() const { return handler_.get(); }
  // The master entry (1041 when the index is no longer registered, see isRegistered).
  QSXShMtEntry *get_entry() const { return &entry(); }
  QSX_PID_PROCESS_TYPE get_processType() const { return type_; }

private:
  // The master entry after the isRegistered check: 1041 when the index is gone.
  QSXShMtEntry &entry() const;

  QSXShMtEntry *entry_;
  uint32_t slot_ = 0;
  QSXIndexCatalog *catalog_;
  std::unique_ptr<QSXUpdateCtr> update_;
  std::unique_ptr<QSXReorgCtr> reorg_;
  std::unique_ptr<QSXAtElementHandler> handler_;
  std::unique_ptr<QSXSearchCtr> search_;
  std::unique_ptr<QSXCleanCtr> clean_;
  QSX_PID_PROCESS_TYPE type_;
  int reservations_ = 0;
  std::unique_ptr<QSXQueueCtr> queue_;
  std::unique_ptr<QSXPCleanCtr> pClean_;
  std::unique_ptr<QSXPReorgCtr> pReorg_;
  std::unique_ptr<QSXPUpdateCtr> pUpdate_;
  std::unique_ptr<QSXPUpdateGIDCtr> pUpdateGID_;
  std::unique_ptr<QSXAutoCtr> auto_;
  std::unique_ptr<QSXClearCtr> clear_;
  QSXSMEnvironment *env_;
  QSXIndexID indexID_;       // the index the proxy was made for
  uint32_t registration_;    // and its registration number in the slot
};
