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
// program started by another process (a status call that noticed a death) serves the request
// and the start returns. A second program that ends before it posts is the error (1062).
// Whatever fails before the hand-over, release gives back the event, the hand-over mutex and
// the reservation.
//
// A request that itself noticed a dead run (the index object's administration refresh restarts
// it, proxy.cpp) then finds the function running by the program it just started: the program
// is remembered per index and function (process-wide, under a mutex), and while it runs such a
// request is served by it instead of refused with 1032.
#include "engine/server/bgprocess.h"

#include <map>
#include <mutex>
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

// Programs this process started in place of a dead run: function and index ID -> pid.
std::mutex g_replacementsMutex;
std::map<std::string, long> g_replacements;

std::string replacementKey(const char *function, const QSXIndexID &id) {
  return std::string(function) + ' ' + std::string(id.get_value(), id.get_length());
}

} // namespace

QSXBackgroundProcess::~QSXBackgroundProcess() = default;

void QSXBackgroundProcess::prepare() {
  QSXIdxFunctionController *ctr = get_controller();
  try {
    ctr->check();
  } catch (const QSXException &e) {
    if (e.errorId() != 1032) throw;
    {
      std::lock_guard<std::mutex> lock(g_replacementsMutex);
      auto it = g_replacements.find(replacementKey(get_functionName(), proxy_->get_indexID()));
      if (it != g_replacements.end()) {
        long pid = it->second;
        served_ = childAlive(&pid);
        if (!served_) g_replacements.erase(it);
      }
    }
    if (!served_) throw;
    return;
  }
  proxy_->resetProcEvent();
  flags_ |= 1;
  ctr->check();
  proxy_->prepareBackgroundProxy();
  flags_ |= 2;
}

void QSXBackgroundProcess::start() {
  if (served_) return;
  std::string id(proxy_->get_indexID().get_value(), proxy_->get_indexID().get_length());
  const int kPrograms = 2;  // the first and one in place of a program that ended before it posted
  for (int program = 1;; ++program) {
    long pid = QSXProcessServices::startAsyncProcess(get_exeName(), env_->get_instancePath().get_value(),
                                                     get_functionName(), id.c_str(), nullptr, nullptr);
    // The wait gives the hand-over mutex back on every path.
    flags_ &= static_cast<uint16_t>(~1u);
    try {
      proxy_->waitForProc(childAlive, &pid);
      if (inPlaceOfDeadRun_) {
        std::lock_guard<std::mutex> lock(g_replacementsMutex);
        g_replacements[replacementKey(get_functionName(), proxy_->get_indexID())] = pid;
      }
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
