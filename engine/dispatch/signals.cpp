// Signal handling of the server processes.
//
// Purpose. Server code that runs client requests must not leave the shared tables in a bad state
// when a signal arrives. A wrapper catches seven signals (SIGFPE, SIGTERM, SIGINT, SIGSEGV,
// SIGILL, SIGABRT and the break request, SIGQUIT here) for the thread that initialised it; on a
// signal the routine records it; a fault resumes at the owner's recovery point (or ends the
// process by its signal), and a termination request is carried out by the owner's ordinary code
// (endIfSignalled): the server-environment wrapper's exit handling (removing this process's
// process-table entries), the optional user function, then the exit.
//
// Design. Each wrapper owns seven handlers; building a handler installs the process routine
// dispatchSignal for its signal (one-shot: the action returns to the default on delivery) and
// registers it in the calling thread's record; destroying it deregisters it and restores the
// default action while the routine is still the signal's action. A second wrapper in the same
// thread takes over the slots. A termination signal that reaches a thread without a handler is
// recorded as well (the process-wide record), never lost.
//
// Invariants.
//   (1) A thread's record lives in that thread (thread-local) and its slots are atomic, so the
//       signal routine reads them without a lock and never waits on one inside a signal.
//   (2) The registry list exists from the first registration of the process to the last
//       deregistration; handlerCount() counts the registered handlers.
//   (3) A recovery point counts as set only through its own flag, never by its bytes.
//   (4) The signal routine does only async-signal-safe steps: an atomic store, a jump to the
//       recovery point after a fault, a raise. Tracing, allocation, locks and the exit
//       processing (whose static destructors take mutexes and join threads) run in endIfSignalled,
//       outside any signal.
//
// Locks. One process-wide mutex guards the list of records and the count; it is never taken by
// the signal routine. A running handler is a critical section of its thread: the seven caught
// signals stay blocked until it returns or jumps to the recovery point (whose saved mask unblocks
// them). Nothing here lives in shared memory.
//
// Crash behaviour. A jump out of a fault resumes in a best-effort state (see signals.h): the
// frames between the point and the fault are abandoned without their destructors.
#include "engine/dispatch/signals.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/os/process.h"
#include "engine/server/environment.h"

namespace {

std::mutex g_lock;
std::atomic<int> g_pending{0};  // the last signal recorded (invariant (4))
static_assert(std::atomic<int>::is_always_lock_free, "the signal record must be lock-free");
std::vector<QSXThreadSignalRecord *> *g_records = nullptr;
int g_count = 0;

QSXThreadSignalRecord &threadRecord() {
  thread_local QSXThreadSignalRecord record;
  if (record.threadID == 0) {  // first use in this thread (made by a registration)
    for (int i = 0; i < coCaughtSignalCount; ++i) record.signals[i] = coCaughtSignals[i];
    record.threadID = OsClThreadProperty().getId();
  }
  return record;
}

int slotOf(const QSXThreadSignalRecord &r, int signal) {
  for (int i = 0; i < coCaughtSignalCount; ++i)
    if (r.signals[i] == signal) return i;
  return -1;
}

}  // namespace

// ---- QSXSignalRegistry -------------------------------------------------------------------

void QSXSignalRegistry::registerHandler(QSXSignalHandler &h) {
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_count;
  QSXThreadSignalRecord &r = threadRecord();
  if (!g_records) {
    g_records = new std::vector<QSXThreadSignalRecord *>();
    g_records->reserve(100);
  }
  bool listed = false;
  for (QSXThreadSignalRecord *p : *g_records) listed = listed || p == &r;
  int slot = slotOf(r, h.get_signal());
  if (slot >= 0) r.handlers[slot].store(&h, std::memory_order_release);
  if (!listed) g_records->push_back(&r);
}

void QSXSignalRegistry::deregisterHandler(QSXSignalHandler &h) {
  std::lock_guard<std::mutex> guard(g_lock);
  QSXThreadSignalRecord &r = threadRecord();
  int slot = slotOf(r, h.get_signal());
  if (slot >= 0) r.handlers[slot].store(nullptr, std::memory_order_release);
  if (g_count > 0 && --g_count == 0) {
    delete g_records;
    g_records = nullptr;
  }
}

int QSXSignalRegistry::handlerCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_count;
}

bool QSXSignalRegistry::exists() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_records != nullptr;
}

void QSXSignalRegistry::dispatchSignal(int signal) {
  // Invariant (1): no lock inside the signal routine.
  QSXThreadSignalRecord &r = threadRecord();
  int slot = slotOf(r, signal);
  QSXSignalHandler *h = slot < 0 ? nullptr : r.handlers[slot].load(std::memory_order_acquire);
  if (h) {
    h->handleSignal();
  } else if (!coIsFaultSignal(signal)) {
    // A termination request the kernel gave to a thread without a handler (another thread of
    // the process) is recorded all the same: the owner's thread sees it at its next check.
    g_pending.store(signal, std::memory_order_relaxed);
  }
}

// ---- handlers ----------------------------------------------------------------------------

QSXSignalHandler::QSXSignalHandler(int signal, bool install)
    : signal_(signal), installed_(install) {
  if (install) coInstallOneShotRoutine(signal, &QSXSignalRegistry::dispatchSignal);
  QSXSignalRegistry::registerHandler(*this);
}

QSXSignalHandler::~QSXSignalHandler() {
  QSXSignalRegistry::deregisterHandler(*this);
  if (installed_) coRestoreDefaultActionOf(signal_, &QSXSignalRegistry::dispatchSignal);
}

QSXWrapperSignalHandler::QSXWrapperSignalHandler(QSXIntHandlerWrapper &wrapper, int signal,
                                                 const char *name, bool install)
    : QSXSignalHandler(signal, install), wrapper_(&wrapper) {
  std::memset(name_, 0, sizeof name_);
  std::memcpy(name_, name, std::min(std::strlen(name), sizeof name_));
}

void QSXWrapperSignalHandler::handleSignal() { wrapper_->onSignal(get_signal()); }

// ---- wrappers ----------------------------------------------------------------------------

QSXIntHandlerWrapper::QSXIntHandlerWrapper() { jumpBuffer.clear(); }

QSXIntHandlerWrapper::~QSXIntHandlerWrapper() { disarm(); }

void QSXIntHandlerWrapper::disarm() {
  jumpBuffer.clear();
  for (QSXWrapperSignalHandler *&h : handlers_) {
    delete h;
    h = nullptr;
  }
}

void QSXIntHandlerWrapper::init() {
  jumpBuffer.clear();
  for (int i = 0; i < coCaughtSignalCount; ++i) {
    delete handlers_[i];
    handlers_[i] = nullptr;
    handlers_[i] = new QSXWrapperSignalHandler(*this, coCaughtSignals[i], coCaughtSignalNames[i]);
  }
  coIgnoreBrokenPipe();
}

void QSXIntHandlerWrapper::route() {
  QSXThreadSignalRecord &r = threadRecord();
  bool routed = true;
  for (int i = 0; i < coCaughtSignalCount && routed; ++i) {
    const int slot = slotOf(r, coCaughtSignals[i]);
    routed = handlers_[i] && slot >= 0 &&
             r.handlers[slot].load(std::memory_order_acquire) == handlers_[i];
  }
  if (routed) return;
  for (int i = 0; i < coCaughtSignalCount; ++i) {
    delete handlers_[i];
    handlers_[i] = nullptr;
    handlers_[i] =
        new QSXWrapperSignalHandler(*this, coCaughtSignals[i], coCaughtSignalNames[i], false);
  }
}

void QSXIntHandlerWrapper::onSignal(int signal) {
  // Invariant (4): only async-signal-safe steps here.
  if (!coIsFaultSignal(signal)) {
    g_pending.store(signal, std::memory_order_relaxed);
    return;
  }
  // Invariant (3): the point's own flag decides.
  if (jumpBuffer.isSet) coJumpToRecoveryPoint(jumpBuffer, -1);
  // No point: the action is the default again; the signal, raised once more, stays blocked
  // until the routine returns and then ends the process (a real fault would recur anyway).
  coRaiseSignal(signal);
}

int QSXIntHandlerWrapper::pendingSignal() { return g_pending.load(std::memory_order_relaxed); }

int QSXIntHandlerWrapper::takePendingSignal() {
  return g_pending.exchange(0, std::memory_order_relaxed);
}

void QSXIntHandlerWrapper::endIfSignalled() {
  const int signal = pendingSignal();
  if (signal == 0) return;
  beforeExit();
  if (userFunction_) userFunction_(signal);
  std::exit(128 + signal);
}

void QSXSMIntHandlerWrapper::beforeExit() {
  if (QSXSMEnvironment *env = environment_) exitHandling(*env);
}

void QSXSMIntHandlerWrapper::exitHandling(QSXSMEnvironment &env) { env.doExitHandling(); }
