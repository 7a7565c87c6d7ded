// qsxiindx: the index object's own operations: the background starts, the forced reorganisation
// and clean-up, clear, the request queue, the indexing messages and the support operations of
// the update run (updaterun.cpp).
//
// Invariants:
//   (1) Every function runs under its controller: started before the work, stopped after it,
//       stopped with a reason (clean-up) or cancelled (schedule, clear) when it fails, cancelled
//       when there was nothing to do.
//   (2) The document error table and the proxy's error count are read and changed only under
//       the indexing-messages mutex; the request queue only while the queue controller is started.
//   (3) clear empties the index also when the library module takes no status reports: only the
//       scan that reports the removed documents to the status file needs that entry.
//   (4) clear keeps the index suspended only while its files are read for the status reports:
//       the controller records the cleared administration (and its stop empties the files)
//       under the function mutex, which it can save only for an active index.
#include "engine/index/indexinterface.h"

#include <cstring>
#include <string>

#include "engine/server/bgprocess.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/proxy.h"
#include "engine/update/ixengine.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxiindx";
const unsigned short kComponent = 14;
const unsigned short kClass = 1;
const int kStatusEntry = 9; // "LIB_DOC_INDEX_STATUS" in the loader's table

// Holds the index's indexing-messages mutex.
class MsgsLock {
public:
  explicit MsgsLock(QSXIndexCatalogEntryProxy &p) : p_(p) { p_.lockIndexingMsgs(); }
  MsgsLock(const MsgsLock &) = delete;
  MsgsLock &operator=(const MsgsLock &) = delete;
  ~MsgsLock() { p_.unlockIndexingMsgs(); }

private:
  QSXIndexCatalogEntryProxy &p_;
};

// Starts the background program of one function; returns once the program has taken the index.
template <class Process>
void startBackground(QSXSMEnvironment &env, QSXIndexCatalogEntryProxy &proxy, const char *method,
                     const char *signature) {
  QSXFunctionTrace trace(kComponent, kClass, method);
  try {
    Process p(env, proxy);
    p.prepare();
    p.start();
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, signature);
  }
}

// The frame of a change of the request queue "koviq.dat": the queue controller started, `work`
// on the opened queue, then the queue's entry count stored and the controller stopped; cancelled
// when `work` answers false (nothing to do) or throws (passed on with the location `fn`).
template <class Work>
void underQueueCtr(QSXQueueCtr &queue, const QSXLocation &data, const QSXLocation &work,
                   const char *fn, QSXFunctionTrace &trace, Work &&body) {
  queue.start();
  try {
    QSXScheduledRequests requests(data, work);
    requests.init("koviq.dat", 1);
    if (!body(requests)) {
      if (queue.get_flags() & (QSX_CTR_STARTED | QSX_CTR_CONTINUES)) queue.cancel();
      return;
    }
    queue.set_queueCount(static_cast<long>(requests.get_queueEntry()));
    queue.stop();
  } catch (const QSXException &e) {
    try {
      queue.cancel();
    } catch (const QSXException &) {
      trace << "queue controller not cancelled";
    }
    QSX_PASS_ON(e, kModule, fn);
  }
}

} // namespace

QSXIndexInterface::QSXIndexInterface(QSXSMEnvironment &env, const QSXIndexID &id,
                                     QSXIndexEngineInterface *engine, QSX_PROCESS_TYPE type)
    : QSXSrchIndex(env, id, type), engine_(engine) {
  // Invariant (2) also for the error table's own write at its pending limit, which may come in
  // the middle of a run; the proxy's error count follows the file.
  errorTable_.set_spill([this] {
    MsgsLock lock(*get_pCEP());
    get_pCEP()->set_docErrorCount(errorTable_.append());
  });
}

QSXIndexInterface::~QSXIndexInterface() {
  docStatus_.reset();
  engine_.reset();
}

void QSXIndexInterface::update() {
  startBackground<QSXBackgroundUpdate>(*get_environment(), *get_pCEP(), "update", "QSXIndexInterface::update()");
}

void QSXIndexInterface::reorg() {
  startBackground<QSXBackgroundReorg>(*get_environment(), *get_pCEP(), "reorg", "QSXIndexInterface::reorg()");
}

void QSXIndexInterface::cleanUp() {
  startBackground<QSXBackgroundCleanUp>(*get_environment(), *get_pCEP(), "cleanUp", "QSXIndexInterface::cleanUp()");
}

void QSXIndexInterface::initEngine(QSXActiveDB first, QSXActiveDB second) {
  initEngine(first, second, get_indexType());
}

void QSXIndexInterface::initEngine(QSXActiveDB first, QSXActiveDB second, QSXIndexType type) {
  engine_->init(first, second, type, get_indexID(), static_cast<unsigned short>(get_slot()),
                get_documentModel(), static_cast<QSXMtIndexStatus>(get_indexStatus()));
}

void QSXIndexInterface::forcedCleanUp() {
  static const char fn[] = "QSXIndexInterface::forcedCleanUp()";
  QSXFunctionTrace trace(kComponent, kClass, "forcedCleanUp");
  QSXCleanCtr *clean = get_pCEP()->get_cleanCtr();
  int more = 0;
  try {
    QSXQueueCtr *queue = get_pCEP()->get_queueCtr();
    clean->start();
    QSXActiveDB first, second;
    clean->get_currentDB(first, second);
    loadLibrary();
    initLibrary();
    initEngine(first, second);
    more = engine_->cleanUp(get_dataPath(), library_, *queue);
    clean->stop();
  } catch (const QSXException &e) {
    const char *id = reasexc::getReasonCode(e.errorId());
    try {
      clean->stop(QSXReason(id, std::strlen(id)));
    } catch (const QSXException &) {
      trace << "clean-up controller not stopped";
    }
    QSX_PASS_ON(e, kModule, fn);
  }
  if (more == 1) forcedUpdate();
}

void QSXIndexInterface::forcedReorg() {
  static const char fn[] = "QSXIndexInterface::forcedReorg()";
  QSXFunctionTrace trace(kComponent, kClass, "forcedReorg");
  QSXReorgCtr *ctr = get_pCEP()->get_reorgCtr();
  try {
    ctr->start();
    QSXActiveDB first, second;
    ctr->get_currentDB(first, second);
    initEngine(first, second);
    unsigned long primary = 0, update = 0;
    get_pCEP()->get_documentCounts(primary, update);
    if ((primary == 0 && update == 0) || second == QSX_ACTIVE_DB_NONE) {
      trace << "prim./upd.: #doc: 0 or no secondary DB";
      ctr->cancel();
      return;
    }
    prepareReorg(*ctr);
    long p = static_cast<long>(primary), u = static_cast<long>(update);
    engine_->reorg(&p, &u);
    ctr->set_docCounts(static_cast<unsigned long>(p), static_cast<unsigned long>(u));
    resetReorg();
    ctr->stop();
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::clear() {
  static const char fn[] = "QSXIndexInterface::clear()";
  QSXFunctionTrace trace(kComponent, kClass, "clear");
  QSXIndexCatalogEntryProxy *proxy = get_pCEP();
  const QSXIndexType type = get_indexType(); // not readable while suspended
  QSXClearCtr *ctr = proxy->get_clearCtr();
  bool suspended = false;
  auto resume = [&] {
    if (!suspended) return;
    suspended = false;
    proxy->resume();
  };
  try {
    loadLibrary();
    ctr->start();
    openDocStatus();
    // Invariant (4): suspended while the index files are read for the status reports only.
    proxy->suspend();
    suspended = true;
    int rc = 1;
    if (docStatus_) {
      char first = 0, second = 0;
      ctr->get_currentDB(first, second);
      initEngine(static_cast<QSXActiveDB>(first), static_cast<QSXActiveDB>(second), type);
      rc = engine_->clearIndex(get_dataPath(), *docStatus_);
    }
    resume();
    if (docStatus_) {
      ctr->continues();
      if (rc == 0) flushDocumentStatus();
      ctr->start();
    }
    // Invariant (3): the controller's stop empties the index files and the administration with
    // or without the status scan.
    ctr->stop();
  } catch (const QSXException &e) {
    try {
      resume();
    } catch (const QSXException &) {
      trace << "index not resumed";
    }
    try {
      ctr->cancel();
    } catch (const QSXException &) {
      trace << "clear controller not cancelled";
    }
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::schedule(const QSXDIDList &list) {
  QSXFunctionTrace trace(kComponent, kClass, "schedule");
  underQueueCtr(*get_pCEP()->get_queueCtr(), get_dataPath(), get_workPath(),
                "QSXIndexInterface::schedule(const QSXDIDList&)", trace,
                [&](QSXScheduledRequests &requests) {
                  requests.schedule(list);
                  requests.endSchedule();
                  return true;
                });
}

void QSXIndexInterface::clearScheduledDocuments() {
  QSXFunctionTrace trace(kComponent, kClass, "clearScheduledDocuments");
  underQueueCtr(*get_pCEP()->get_queueCtr(), get_dataPath(), get_workPath(),
                "QSXIndexInterface::clearScheduledDocuments()", trace,
                [&](QSXScheduledRequests &requests) {
                  if (requests.get_queueEntry() == 0) return false;
                  loadLibrary();
                  openDocStatus();
                  if (docStatus_) {
                    requests.read();
                    requests.sort();
                    QSXDIDListEntry entry;
                    bool any = false;
                    while (requests.getNextDIDListEntry(entry)) {
                      any = true;
                      if (entry.status() == QSX_SCHEDULE_DELETE)
                        setDocStatus(entry.get_DID(), QSX_DOCSTAT_DELETE_DROPPED, 0);
                      else if (entry.status() == QSX_SCHEDULE_ADD)
                        setDocStatus(entry.get_DID(), QSX_DOCSTAT_ADD_DROPPED, 0);
                    }
                    if (any) flushDocumentStatus();
                    else closeDocStatus();
                  }
                  requests.removeAll();
                  return true;
                });
}

void QSXIndexInterface::delIndexingMSGS() {
  QSXFunctionTrace trace(kComponent, kClass, "delIndexingMSGS");
  try {
    MsgsLock lock(*get_pCEP());
    errorTable_.init(*get_environment(), get_dataPath());
    errorTable_.deleteAll();
    get_pCEP()->set_docErrorCount(0);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, "QSXIndexInterface::delIndexingMSGS()");
  }
}

void QSXIndexInterface::setIndexingMSGS(const QSXDETDocEntryEqualityList &list) {
  QSXFunctionTrace trace(kComponent, kClass, "setIndexingMSGS");
  try {
    MsgsLock lock(*get_pCEP());
    errorTable_.init(*get_environment(), get_dataPath());
    unsigned long remaining = 0;
    errorTable_.deleteEntries(list, remaining);
    get_pCEP()->set_docErrorCount(remaining);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, "QSXIndexInterface::setIndexingMSGS(const QSXDETDocEntryEqualityList&)");
  }
}

void QSXIndexInterface::getIndexingMSGS(QSXDETDocEntryList &list) {
  QSXFunctionTrace trace(kComponent, kClass, "getIndexingMSGS");
  try {
    MsgsLock lock(*get_pCEP());
    errorTable_.init(*get_environment(), get_dataPath());
    errorTable_.read(list);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, "QSXIndexInterface::getIndexingMSGS(QSXDETDocEntryList&)");
  }
}

// The catalog holds the module name blank-padded in 8 characters: the bare name is passed.
OsClFilename QSXIndexInterface::moduleName() {
  const QSXLibraryService &ls = get_pCEP()->get_serverLS();
  unsigned long n = ls.get_length();
  const char *v = ls.get_value();
  while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\0')) --n;
  return OsClFilename(v, static_cast<unsigned>(n));
}

void QSXIndexInterface::loadLibrary() {
  QSXFunctionTrace trace(kComponent, kClass, "loadLibrary");
  if (library_.get_pFunctionPtrs()[0]) return; // loaded by an earlier step of this object
  library_.load(moduleName());
}

void QSXIndexInterface::initLibrary() {
  QSXFunctionTrace trace(kComponent, kClass, "initLibrary");
  if (library_.isInit()) return;
  library_.init(*get_environment(), moduleName(), *this, errorTable_);
}

void QSXIndexInterface::initParserFactory() {
  parserFactory_.init(get_environment()->get_settings().get_settingsFileName(), get_documentModel());
}

bool QSXIndexInterface::hasStatusEntry() const {
  return library_.get_pFunctionPtrs()[kStatusEntry] != nullptr;
}

void QSXIndexInterface::openDocStatus() {
  if (!hasStatusEntry()) return;
  initLibrary();
  docStatus_.reset(new QSXLibDocStatusHandler(get_dataPath()));
  docStatus_->setup();
  docStatus_->openStatusFileAppend();
}

void QSXIndexInterface::closeDocStatus() {
  if (!hasStatusEntry()) return;
  initLibrary();
  if (docStatus_) docStatus_->closeStatusFile();
}

void QSXIndexInterface::setDocStatus(const QSXDocumentID &id, unsigned short state, unsigned long reason) {
  if (!docStatus_) return;
  docStatus_->writeEntry(QSXDocStatEntry(&id, false, state, static_cast<int32_t>(reason)));
}

void QSXIndexInterface::stampDocumentStatus(const QSXTime &time) {
  if (!docStatus_) return;
  docStatus_->setTime(time);
  docStatus_->closeStatusFile();
}

void QSXIndexInterface::deliverDocumentStatus() {
  if (docStatus_) docStatus_->setDocumentStatus(library_, 1);
}

void QSXIndexInterface::flushDocumentStatus() {
  if (!docStatus_) return;
  QSXTime now;
  now.refresh();
  stampDocumentStatus(now);
  deliverDocumentStatus();
}

void QSXIndexInterface::commitDocumentStatus(QSXUpdateCtr &updateCtr, bool restartOnFailure) {
  static const char fn[] = "QSXIndexInterface::commitDocumentStatus(QSXUpdateCtr&,Boolean)";
  try {
    stampDocumentStatus(updateCtr.get_lastStopTime());
    deliverDocumentStatus();
  } catch (const QSXException &e) {
    if (restartOnFailure) {
      const char *id = reasexc::getReasonCode(e.errorId());
      try {
        updateCtr.start();
        updateCtr.stop(QSXReason(id, std::strlen(id)));
      } catch (const QSXException &) {
      }
    }
    QSX_PASS_ON(e, kModule, fn);
  }
}
