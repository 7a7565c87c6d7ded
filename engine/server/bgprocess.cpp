// qsxebgpd: the launcher of the background program.
//
// Hand-over: the starter takes the hand-over mutex and resets the index's event (prepare),
// reserves a background slot, starts "kovsmbck", and waits on the event until the program has
// accessed the index as a background process (its process-table entry takes over the
// reservation) and posted. The wait is bounded by the hand-over time-out and watches the
// program: one that ends before it posts is an error at once. Whatever fails before the
// hand-over, release gives back the event, the hand-over mutex and the reservation.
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
  long pid = QSXProcessServices::startAsyncProcess(get_exeName(), env_->get_instancePath().get_value(),
                                                   get_functionName(), id.c_str(), nullptr, nullptr);
  // The wait gives the hand-over mutex back on every path.
  flags_ &= static_cast<uint16_t>(~1u);
  try {
    proxy_->waitForProc(childAlive, &pid);
  } catch (const QSXException &) {
    // The program did not take the slot over: post the event for a late waiter and give back
    // the reservation (release), then report.
    flags_ |= 4;
    throw;
  }
  flags_ = 0;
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
