// QSXIndexInterface: the index object through which every change to one index goes: update,
// reorganisation, clean-up, clear, the request queue, the indexing messages and the update run.
// The concrete index (native or n-gram) gives the engine and implements the slots. The object
// lives for one request or one background run; one thread.
#pragma once
#include <memory>

#include "engine/server/srchindex.h"
#include "engine/update/docstatus.h"
#include "engine/update/library.h"
#include "engine/update/scheduledrequests.h"
#include "formats/docerrtable.h"
#include "formats/parserfactory.h"

class QSXDocument;
class QSXIndexEngineInterface;
class QSXIndexList;
class QSXReorgCtr;
class QSXUpdateCtr;

class QSXIndexInterface : public QSXSrchIndex {
public:
  // Takes ownership of `engine`.
  QSXIndexInterface(QSXSMEnvironment &env, const QSXIndexID &id, QSXIndexEngineInterface *engine,
                    QSX_PROCESS_TYPE type);
  // Deletes the status handler and the engine, then the parser factory, error table and library.
  ~QSXIndexInterface() override;

  // Slot 1: update runs (updateIndex) until one returns 0.
  virtual void forcedUpdate() = 0;
  // Slot 2: once per run, after the engine is initialised and before the queue is read.
  virtual void prepareUpdate(QSXUpdateCtr &) {}
  // Slot 3: after every added or replaced document with the run's running word-entry total;
  // 0 goes on, 1 or 2 ends the run (updateIndex returns it).
  virtual unsigned char continueUpdate(unsigned long /*wordEntries*/, bool /*flag*/) { return 0; }
  // Slot 4: the run's collection has ended (also when the run failed).
  virtual void resetUpdate() {}
  // Slot 5: last in a successful run, with the update count of endCollection.
  virtual void finishUpdate(unsigned long /*count*/) {}
  // Slots 6 and 7: around the engine's reorganisation.
  virtual void prepareReorg(QSXReorgCtr &) {}
  virtual void resetReorg() {}
  // Slot 8: indexes one accessed document; 1501 done, 1503 failed with the reason's message
  // number stored through `reason`.
  virtual unsigned short processDocument(QSXDocument &document, unsigned long *reason) = 0;

  // The physical index operations on the environment (physical.cpp). Create and register need
  // both paths (1021 before any file service is made) and pass the index type's file service to
  // the catalog; delete passes the registered index's file service.
  static void createPhysical(QSXSMEnvironment &env, const QSXIndexInfo &info,
                             const QSXLibraryInfo &library, unsigned short modelCount,
                             QSXCCSID ccsid, const char *const *modelNames);
  static void registerPhysical(QSXSMEnvironment &env, QSXIndexInfo &info,
                               const QSXLibraryInfo &library);
  static void deletePhysical(QSXSMEnvironment &env, const QSXIndexID &id);
  static void deregisterPhysical(QSXSMEnvironment &env, const QSXIndexID &id);
  static void listIndexes(QSXSMEnvironment &env, QSXIndexList &list);

  // Start the background program for the function and return once it has taken the index.
  void update();
  void reorg();
  void cleanUp();
  // The functions carried out in this process.
  void forcedReorg();
  void forcedCleanUp();
  void clear();
  // Appends requests to the request queue.
  void schedule(const QSXDIDList &list);
  // Empties the request queue, reporting every dropped request (1505 add, 1506 delete).
  void clearScheduledDocuments();
  // The indexing messages, each under the indexing-messages mutex.
  void delIndexingMSGS();
  void setIndexingMSGS(const QSXDETDocEntryEqualityList &list);
  void getIndexingMSGS(QSXDETDocEntryList &list);

  // One update run over the request queue: 0 when the queue is exhausted, the non-zero value of
  // continueUpdate that ended it, or 2 when the run took every request it found but newer ones
  // were scheduled meanwhile (the run has ended; the next call starts another). See
  // updaterun.cpp for the order of its steps.
  unsigned char updateIndex(QSXUpdateCtr &updateCtr);
  // True when the queue holds no request for a run that started at `updateCtr`'s start time
  // (under the queue controller; a queue that cannot be read is not empty).
  bool nothingScheduled(QSXQueueCtr &queueCtr, QSXUpdateCtr &updateCtr);
  // Fetches and processes one document; its outcome goes to the status file, the error table
  // and (1508) the retry list.
  void addOrReplace(const QSXDocumentID &id, QSXDIDList &retryList);

  // Support operations.
  void loadLibrary();
  void initLibrary();
  void initParserFactory();
  void openDocStatus();
  void closeDocStatus();
  void setDocStatus(const QSXDocumentID &id, unsigned short state, unsigned long reason);
  void flushDocumentStatus();
  void commitDocumentStatus(QSXUpdateCtr &updateCtr, bool restartOnFailure);

  QSXLibrary &get_library() { return library_; }
  QSXDocumentErrorTable &get_errorTable() { return errorTable_; }
  QSXParserFactory &get_parserFactory() { return parserFactory_; }
  QSXIndexEngineInterface *get_engine() const { return engine_.get(); }
  QSXLibDocStatusHandler *get_docStatus() const { return docStatus_.get(); }

protected:
  // Initialises the engine for the two active databases and this index.
  void initEngine(QSXActiveDB first, QSXActiveDB second);
  void initEngine(QSXActiveDB first, QSXActiveDB second, QSXIndexType type);
  // Whether the loaded module offers "LIB_DOC_INDEX_STATUS".
  bool hasStatusEntry() const;
  // The status file stamped with `time` and closed (the commit); the delivery is separate.
  void stampDocumentStatus(const QSXTime &time);
  // Hands the closed status file to the library.
  void deliverDocumentStatus();

private:
  OsClFilename moduleName();
  QSXLibrary library_;
  QSXDocumentErrorTable errorTable_;
  std::unique_ptr<QSXLibDocStatusHandler> docStatus_;
  QSXParserFactory parserFactory_;
  std::unique_ptr<QSXIndexEngineInterface> engine_;
  bool errorTableReady_ = false;
};
