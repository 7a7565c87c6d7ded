// kovsmbck: the background program of one index function, started by QSXBackgroundProcess with
// the instance path, the function ("UPDATE", "REORG" or "CLEANUP") and the index ID.
//
// It builds the server environment of the instance, makes the index object through the index
// factory (which accesses the index as a background process: its process-table entry takes over
// the starter's reservation) and carries out the function: the update runs, the reorganisation
// or the clean-up. The starter's wait ends with the index's hand-over event, which the
// function's controller posts when the function has started (run indicator taken, record
// running): a death from then on is repaired by the next recover, before it the starter sees
// the program end. A function that ends or is refused before it starts posts here.
// Exit codes: 0 done; 1 the function failed (its controller is stopped with the reason); 2 bad
// arguments or the index could not be accessed (nothing was posted; the starter notices the end).
// A help switch (-h, -H, -?, --help) as the one argument shows the usage and ends with exit code 0.
//
// With the function "RESTART" the program is no background program but the restart of an
// update whose program died (started without a wait by the index creation that noticed the
// death): it asks for the update of the index as an update request does, waits for the
// hand-over here, and ends (0 also when an update runs already; 1 when the start failed).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/syscalls.h"
#include "common/console/argv.h"
#include "engine/index/indexinterface.h"
#include "engine/server/bgprocess.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "services/error/exception.h"
#include "services/error/funcfault.h"
#include "services/error/reason.h"

namespace {

// A controller the failed function left started is stopped with the failure's reason.
void stopWithReason(QSXIdxFunctionController *ctr, const QSXException &e) {
  if (!ctr || (ctr->get_flags() & QSX_CTR_STARTED) == 0) return;
  const char *id = reasexc::getReasonCode(e.errorId());
  try {
    ctr->stop(QSXReason(id, std::strlen(id)));
  } catch (const QSXException &) {
  }
}

// The end of the program's use of the instance's environment.
void endEnvironment() {
  if (QSXSMEnvironment::current()) {
    QSXSMEnvironment::current()->doExitHandling();
    QSXSMEnvironment::deleteInstance();
  }
}

// The restart of a dead update run: an update request of this program's own.
int restartUpdate(const char *instance, const std::string &id) {
  int rc = 0;
  try {
    QSXSMEnvironment &env = QSXSMEnvironment::instance(QSXLocation(instance));
    env.init();
    QSXUpdateRequestScope updateRequest;  // a further death noticed here is this start's
    std::unique_ptr<QSXIndexInterface> index(
        QSXIndexFactory::createIndex(env, QSXIndexID(id.c_str(), id.size()), QSX_FOREGROUND));
    try {
      index->update();
    } catch (const QSXException &e) {
      if (e.errorId() != 1032) rc = 1;  // an update that runs already serves the requests
    }
  } catch (const QSXException &) {
    rc = 1;
  }
  endEnvironment();
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovsmbck <instance path> UPDATE|REORG|CLEANUP|RESTART <index id>\n"
          "  The background program of one index function (update, reorganisation or\n"
          "  clean-up). The search service starts it; it is not run by hand.\n"))
    return 0;
  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
  if (argc < 4) return 2;
  const char *function = argv[2];
  if (std::strcmp(function, "RESTART") == 0) {
    const std::string id = argv[3];
    return id.empty() || id.size() > 8 ? 2 : restartUpdate(argv[1], id);
  }
  const bool update = std::strcmp(function, "UPDATE") == 0;
  const bool reorg = std::strcmp(function, "REORG") == 0;
  const bool cleanUp = std::strcmp(function, "CLEANUP") == 0;
  if (!update && !reorg && !cleanUp) return 2;
  std::string id = argv[3];
  if (id.empty() || id.size() > 8) return 2;
  int rc = 0;
  std::unique_ptr<QSXIndexInterface> index;
  QSXIdxFunctionController *ctr = nullptr;
  uint64_t refusalsBefore = coLastWriteFailure().serial;
  try {
    QSXSMEnvironment &env = QSXSMEnvironment::instance(QSXLocation(argv[1]));
    env.init();
    index.reset(QSXIndexFactory::createIndex(env, QSXIndexID(id.c_str(), id.size()), QSX_BACKGROUND));
    QSXIndexCatalogEntryProxy *proxy = index->get_pCEP();
    if (update) ctr = proxy->get_updateCtr();
    else if (reorg) ctr = proxy->get_reorgCtr();
    else ctr = proxy->get_cleanCtr();
    ctr->handOverAtStart();
  } catch (const QSXException &caught) {
    rc = 2;
    // A function that could not start because the system refused a file (the administration
    // file of a read-only folder, say) leaves its cause for the tools as a stopped one does:
    // nothing else tells the waiting client why no run takes its requests.
    (void)qsxKeepFileFault(argv[1], id.data(), id.size(), caught, refusalsBefore);
  }
  if (ctr) {
    // A new run: the cause an earlier one left is not this run's.
    (void)qsxForgetFunctionFault(argv[1], id.data(), id.size());
    refusalsBefore = coLastWriteFailure().serial;
    try {
      if (update) index->forcedUpdate();
      else if (reorg) index->forcedReorg();
      else index->forcedCleanUp();
    } catch (const QSXException &caught) {
      rc = 1;
      // A failure that a refused open or write brought about is told as that refusal, with the
      // file and the system's reason (logged, and kept as the function's reason).
      std::unique_ptr<QSXException> refused = qsxRefusedFileFailure(caught, refusalsBefore);
      if (refused) {
        try {
          qsxRaise(*refused, "kovsmbck", "main(int,char**)", __LINE__);
        } catch (const QSXException &logged) {
          refused.reset(new QSXException(logged));
        }
      }
      const QSXException &e = refused ? *refused : caught;
      // The text with its inserts (the file, the reason) for the tools that show the stopped
      // function: the function's status keeps only the reason code. It is kept before the stop
      // is recorded, so a tool that sees the function stopped finds its cause.
      (void)qsxKeepFunctionFault(argv[1], id.data(), id.size(), qsxFaultText(e));
      QSXIndexCatalogEntryProxy *proxy = index->get_pCEP();
      try {
        stopWithReason(proxy->get_reorgCtr(), e);
        stopWithReason(proxy->get_updateCtr(), e);
        stopWithReason(proxy->get_cleanCtr(), e);
      } catch (const QSXException &) {
      }
    }
    if (ctr->handOverPending()) {
      try {
        index->get_pCEP()->releaseProc();
      } catch (const QSXException &) {
        // The starter notices the end of the program.
      }
    }
  }
  index.reset();
  endEnvironment();
  return rc;
}
