// qsxebgpd: the launcher of the background program.
//
// Hand-over: the starter takes the hand-over mutex and resets the index's event (prepare),
// reserves a background slot, starts "kovsmbck", and waits on the event until the program has
// accessed the index as a background process (its process-table entry takes over the
// reservation) and started its function: the function's controller posts once the run
// indicator is taken and the record says running (ctrbase.cpp), or the program posts when the
// function ended or was refused before it started. The wait is bounded by the hand-over
// time-out and watches the program.
//
// A program that ends before it posts (killed while it starts) holds nothing of the function,
// and no later recover would see it: the starter itself starts one new program in its place,
// after the checks of prepare again (their recover repairs the record of a program that died
// between its start and its post). When those checks find the function running (1032), a
// program started by another process (the restart of a dead run, say) serves the request
// and the start returns. A second program that ends before it posts is the error (1062).
// Whatever fails before the hand-over, release gives back the event, the hand-over mutex and
// the reservation.
//
// A dead update run is restarted without a wait (restartDeadUpdate): the index creation that
// notices the death, whatever it serves (a search, a status call, a background program), only
// starts a program that asks for the update in its own process, so no read path waits for a
// hand-over and no background program waits while its own starter holds the hand-over mutex.
// An update request that notices the death itself (QSXUpdateRequestScope) starts nothing extra:
// its own start is the restart.
#include "engine/server/bgprocess.h"

#include <string>

#include "common/os/process.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/procsvc.h"
#include "engine/server/proxy.h"
#include "services/error/exception.h"

namespace {

bool childAlive(void *pid) {
  return OsClProcess(static_cast<uint32_t>(*static_cast<long *>(pid))).isAlive();
}

thread_local int t_updateRequests = 0;

} // namespace

QSXBackgroundProcess::~QSXBackgroundProcess() = default;

void QSXBackgroundProcess::prepare() {
  QSXIdxFunctionController *ctr = get_controller();
  ctr->check();
  proxy_->resetProcEvent();
  flags_ |= 1;
  ctr->check();
  proxy_->prepareBackgroundProxy();
  flags_ |= 2;
}

void QSXBackgroundProcess::start() {
  std::string id(proxy_->get_indexID().get_value(), proxy_->get_indexID().get_length());
  const int kPrograms = 2;  // the first and one in place of a program that ended before it posted
  for (int program = 1;; ++program) {
    long pid = QSXProcessServices::startAsyncProcess(get_exeName(), env_->get_instancePath().get_value(),
                                                     get_functionName(), id.c_str(), nullptr, nullptr);
    // The wait gives the hand-over mutex back on every path.
    flags_ &= static_cast<uint16_t>(~1u);
    try {
      proxy_->waitForProc(childAlive, &pid);
      break;
    } catch (const QSXException &) {
      // The program did not take the function over. Still running (time-out), or the last one
      // allowed: post the event for a late waiter and give back the reservation (release), then
      // report.
      if (program >= kPrograms || childAlive(&pid)) {
        flags_ |= 4;
        throw;
      }
    }
    if (!takeHandOverAgain()) return;
  }
  flags_ = 0;
}

bool QSXBackgroundProcess::takeHandOverAgain() {
  QSXIdxFunctionController *ctr = get_controller();
  try {
    ctr->check();
    proxy_->resetProcEvent();
    flags_ |= 1;
    ctr->check();
  } catch (const QSXException &e) {
    if (e.errorId() != 1032) throw;
    return false;  // release gives back the event, the hand-over mutex and the reservation
  }
  return true;
}

void QSXBackgroundProcess::release() {
  try {
    if (flags_ & 1) {
      proxy_->releaseProc();
      QSXAtElementHandler *h = proxy_->get_handler();
      if (h && h->hasSemHandler()) h->get_semHandler()->unlock(QSX_AT_HANDOVER);
    } else if (flags_ & 4) {
      proxy_->releaseProc();
    }
    flags_ &= static_cast<uint16_t>(~5u);
    if (flags_ & 2) {
      proxy_->releaseBackgroundProxy();
      flags_ &= static_cast<uint16_t>(~2u);
    }
  } catch (const QSXException &) {
    // Logged by the throw sequence; release runs in destructors and must not throw.
    flags_ = 0;
  }
}

QSXIdxFunctionController *QSXBackgroundUpdate::get_controller() { return proxyOf()->get_updateCtr(); }
QSXIdxFunctionController *QSXBackgroundReorg::get_controller() { return proxyOf()->get_reorgCtr(); }
QSXIdxFunctionController *QSXBackgroundCleanUp::get_controller() { return proxyOf()->get_cleanCtr(); }

void QSXBackgroundProcess::restartDeadUpdate(QSXSMEnvironment &env, const char *indexID) {
  try {
    (void)QSXProcessServices::startAsyncProcess("kovsmbck.exe", env.get_instancePath().get_value(),
                                                "RESTART", indexID, nullptr, nullptr);
  } catch (const QSXException &) {
    // Logged by the throw sequence; the next update request starts the update.
  }
}

QSXUpdateRequestScope::QSXUpdateRequestScope() { ++t_updateRequests; }
QSXUpdateRequestScope::~QSXUpdateRequestScope() { --t_updateRequests; }
bool QSXUpdateRequestScope::active() { return t_updateRequests > 0; }
