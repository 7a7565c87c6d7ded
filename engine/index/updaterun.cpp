// qsxiupdr: one update run of an index over its request queue (updateIndex) and the fetching and
// processing of one document (addOrReplace).
//
// Order after the collection has ended (a kill at any point leaves the old or the new copy
// active and every request reflected in the active copy or still in the queue):
//   1. the counts to the update controller, resetUpdate, and the controller's `continues`: the
//      new copy becomes active, the run indicator stays;
//   2. the status file is committed (stamped with the controller's stop time and closed);
//   3. the run's indexing messages are appended to the error table;
//   4. the documents in use are queued again, then the performed requests leave the queue;
//   5. the committed status file is delivered to the library.
// A performed request is thus never removed before its copy is active, nor a document in use
// before its new request is queued; a kill between 1 and 4 repeats requests already reflected
// (harmless), and a committed status file not yet delivered is delivered by a later run (the
// status handler's recovery).
//
// Once per run: the parser factory, the library (module, document input table), the error
// table, the status file and the queue; per document only the document object.
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/base/syscalls.h"
#include "common/os/system.h"
#include "engine/index/indexinterface.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/proxy.h"
#include "engine/update/ixengine.h"
#include "formats/document.h"
#include "services/buffer/zebsyscb.h"
#include "services/error/exception.h"
#include "services/error/funcfault.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxiupdr";
const unsigned short kComponent = 14;
const unsigned short kClass = 1;

enum : unsigned short {
  kIndexed = 1501,
  kFailed = 1503,
  kNotSupported = 1504,
  kNotAvailable = 1507,
  kInUse = 1508,
};

QSXReason reasonOf(const QSXException &e) {
  const char *id = reasexc::getReasonCode(e.errorId());
  return QSXReason(id, std::strlen(id));
}

} // namespace

bool QSXIndexInterface::nothingScheduled(QSXQueueCtr &queueCtr, QSXUpdateCtr &updateCtr) {
  bool empty = false;
  queueCtr.start();
  try {
    QSXScheduledRequests queue(get_dataPath(), get_workPath());
    queue.init("koviq.dat", 1);
    queue.set_time(QSXTime16(updateCtr.get_sharedRecord()->_startTime));
    queue.read();
    queue.sort();
    QSXDIDListEntry entry;
    empty = !queue.getNextDIDListEntry(entry);
  } catch (const QSXException &) {
    empty = false;  // a queue that cannot be read is no empty one
  }
  queueCtr.stop();
  return empty;
}

unsigned char QSXIndexInterface::updateIndex(QSXUpdateCtr &updateCtr) {
  static const char fn[] = "QSXIndexInterface::updateIndex(QSXUpdateCtr&)";
  QSXFunctionTrace trace(kComponent, kClass, "updateIndex");
  QSXIndexCatalogEntryProxy *proxy = get_pCEP();
  QSXQueueCtr *queueCtr = nullptr;
  bool queueStarted = false; // the queue controller was started by this run
  bool queueRunning = false; // and is started now
  const uint64_t writeFailuresBefore = coLastWriteFailure().serial;
  try {
    initParserFactory();
    queueCtr = proxy->get_queueCtr();
    updateCtr.start();
    QSXActiveDB first, second;
    updateCtr.get_currentDB(first, second);
    if (!library_.isInit()) {
      try {
        loadLibrary();
        initLibrary();
      } catch (const QSXException &) {
        // A library that cannot be reached (its folder gone, say) fails the run only when there
        // is something to fetch: with nothing scheduled the run ends as an empty one, and the
        // function is not left in error.
        if (!nothingScheduled(*queueCtr, updateCtr)) throw;
        trace << "request list empty, library not reached";
        updateCtr.cancel();
        return 0;
      }
    }
    if (!errorTableReady_) {
      proxy->lockIndexingMsgs();
      try {
        errorTable_.init(*get_environment(), get_dataPath());
      } catch (const QSXException &) {
        proxy->unlockIndexingMsgs();
        throw;
      }
      proxy->unlockIndexingMsgs();
      errorTableReady_ = true;
    }
    openDocStatus();
    initEngine(first, second);
    prepareUpdate(updateCtr);

    queueCtr->start();
    queueStarted = queueRunning = true;
    QSXScheduledRequests queue(get_dataPath(), get_workPath());
    queue.init("koviq.dat", 1);
    queue.set_time(QSXTime16(updateCtr.get_sharedRecord()->_startTime));
    queue.read();
    // The record's count follows the file: a run killed between the queue's rewrite and its
    // controller's stop left the count of before, which no run that finds the queue empty
    // would correct otherwise.
    queueCtr->set_queueCount(static_cast<long>(queue.get_queueEntry()));
    queueCtr->stop();
    queueRunning = false;
    queue.sort();

    QSXDIDListEntry entry;
    if (!queue.getNextDIDListEntry(entry)) {
      trace << "request list empty";
      updateCtr.cancel();
      closeDocStatus();
      return 0;
    }

    QSXDIDList retry;
    unsigned long total = 0;
    unsigned char stopValue = 0;
    engine_->startCollection();
    for (;;) {
      if (entry.status() == QSX_SCHEDULE_DELETE) {
        engine_->removeDocument(entry.get_DID());
        setDocStatus(entry.get_DID(), QSX_DOCSTAT_DELETED, 0);
      } else if (entry.status() == QSX_SCHEDULE_ADD) {
        // The engine's word count belongs to the last document it started: a document that
        // never reached the engine (its access or extraction failed) adds nothing.
        const int32_t started = engine_->get_documentNumber();
        addOrReplace(entry.get_DID(), retry);
        if (engine_->get_documentNumber() != started)
          total += static_cast<unsigned long>(engine_->get_documentWords());
        stopValue = continueUpdate(total, first != QSX_ACTIVE_DB_NONE);
      }
      if (stopValue != 0 || !queue.getNextDIDListEntry(entry)) break;
    }

    long count1 = 0, count2 = 0;
    engine_->endCollection(&count1, &count2);
    updateCtr.set_counts(static_cast<unsigned long>(count1), static_cast<unsigned long>(count2));
    resetUpdate();
    updateCtr.continues(); // the new copy is active from here on
    stampDocumentStatus(updateCtr.get_lastStopTime());

    if (errorTable_.get_addedCount() != 0 || !errorTable_.get_pending().empty()) {
      proxy->lockIndexingMsgs();
      try {
        proxy->set_docErrorCount(errorTable_.append());
      } catch (const QSXException &) {
        proxy->unlockIndexingMsgs();
        throw;
      }
      proxy->unlockIndexingMsgs();
    }

    queueCtr->start();
    queueRunning = true;
    if (!retry.isEmpty()) {
      // Queued again before the rewrite drops the performed requests, as a batch of its own
      // (stamped now, behind the slice, so the rewrite keeps it): a kill in between leaves
      // both requests of such a document, never neither.
      QSXScheduledRequests again(get_dataPath(), get_workPath());
      again.init("koviq.dat", 1);
      again.schedule(retry);
      again.endSchedule();
    }
    queue.removePerformedRequests(entry, stopValue == 0);
    const unsigned long left = queue.get_queueEntry();
    queueCtr->set_queueCount(static_cast<long>(left));
    queueCtr->stop();
    queueRunning = false;

    try {
      deliverDocumentStatus();
    } catch (const QSXException &e) {
      updateCtr.start();
      updateCtr.stop(reasonOf(e));
      QSX_PASS_ON(e, kModule, fn);
    }
    finishUpdate(static_cast<unsigned long>(count2));
    if (stopValue == 0 && (updateCtr.get_flags() & QSX_CTR_CONTINUES)) updateCtr.cancel();
    // Requests scheduled while this run worked (their own update request was refused because
    // this run was going) are newer than the run and left behind the performed ones: the run
    // has ended, and the caller starts another for them, so the queue empties without waiting
    // for someone to ask again. The documents in use that were queued again are not counted,
    // or a document held open would keep the runs going.
    if (stopValue == 0 && left > retry.numberOfElements()) return 2;
    return stopValue;
  } catch (const QSXException &caught) {
    const std::unique_ptr<QSXException> written = qsxRefusedFileFailure(caught, writeFailuresBefore);
    if (written) trace << "failed after a refused write; engine error " << caught.errorId();
    const QSXException &e = written ? *written : caught;
    const QSXReason reason = reasonOf(e);
    // A refused file is kept as the index's cause before the functions are recorded stopped, so
    // a tool that sees them stopped finds the file and the system's reason with them.
    (void)qsxKeepFileFault(get_environment()->get_instancePath().get_value(),
                           get_indexID().get_value(), get_indexID().get_length(), caught,
                           writeFailuresBefore);
    try {
      resetUpdate();
      if (updateCtr.get_flags() & (QSX_CTR_STARTED | QSX_CTR_CONTINUES)) {
        if (!updateCtr.isStarted()) updateCtr.start();
        updateCtr.stop(reason);
      }
    } catch (const QSXException &) {
      trace << "update controller not stopped";
    }
    if (queueStarted) {
      try {
        if (!queueRunning) queueCtr->start();
        queueCtr->stop(reason);
      } catch (const QSXException &) {
        trace << "queue controller not stopped";
      }
    }
    try {
      closeDocStatus();
    } catch (const QSXException &) {
      trace << "status file not closed";
    }
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::addOrReplace(const QSXDocumentID &id, QSXDIDList &retryList) {
  QSXFunctionTrace trace(kComponent, kClass, "addOrReplace");
  trace.write(id.get_data(), static_cast<int>(id.get_length()));
  QSXDocument document(library_, id);
  unsigned short state = document.access();
  unsigned long reason = 0;
  switch (state) {
  case kIndexed: {
    if (engine_->get_documentWords() == 0) {
      // The byte that follows the requested identifier in the one the library gave back.
      const QSXDocumentID &got = document.get_documentID();
      engine_->get_syscb()->docIdSeparator =
          got.get_length() > id.get_length() ? got.get_data()[id.get_length()] : '\0';
    }
    state = processDocument(document, &reason);
    break;
  }
  case kFailed: reason = reasexc::getExcID("RD213"); break;
  case kNotSupported: reason = reasexc::getExcID("RDR07"); break;
  case kNotAvailable: reason = reasexc::getExcID("RD212"); break;
  case kInUse:
    retryList.add(QSXDIDListEntry(id, QSX_SCHEDULE_ADD));
    reason = reasexc::getExcID("RD220");
    break;
  default: break;
  }
  setDocStatus(id, state, reason);
}
