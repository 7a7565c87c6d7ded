// QSXIntHandlerWrapper, QSXSMIntHandlerWrapper and the per-thread signal registry behind them:
// what a server process does when a fault, termination or break signal arrives.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/os/signals.h"

class QSXSMEnvironment;
class QSXIntHandlerWrapper;

// A handler of one signal, registered for the thread that builds it.
class QSXSignalHandler {
public:
  // Installs the process signal routine for `signal` (one-shot), then registers this handler
  // for the calling thread. With `install` false it only registers: the owner has a routine of
  // its own installed that hands the signal to dispatchSignal.
  explicit QSXSignalHandler(int signal, bool install = true);
  // Deregisters the handler, then (when it installed the routine) restores the signal's default
  // action while the routine is still the signal's action.
  virtual ~QSXSignalHandler();
  QSXSignalHandler(const QSXSignalHandler &) = delete;
  QSXSignalHandler &operator=(const QSXSignalHandler &) = delete;

  virtual void handleSignal() = 0;
  int get_signal() const { return signal_; }

private:
  int signal_;
  bool installed_;
};

// The handler the wrapper builds per caught signal: keeps the signal's name (8 bytes, NUL-padded;
// an 8-character name has no terminator) and calls the wrapper's onSignal.
class QSXWrapperSignalHandler : public QSXSignalHandler {
public:
  QSXWrapperSignalHandler(QSXIntHandlerWrapper &wrapper, int signal, const char *name,
                          bool install = true);
  void handleSignal() override;
  // The 8 name bytes (not necessarily terminated).
  const char *get_name() const { return name_; }

private:
  char name_[8];
  QSXIntHandlerWrapper *wrapper_;
};

// One thread's record: its id and the handler of each of the seven caught signals.
struct QSXThreadSignalRecord {
  uint32_t threadID = 0;
  int signals[coCaughtSignalCount] = {};
  std::atomic<QSXSignalHandler *> handlers[coCaughtSignalCount] = {};
};

// The process-wide registry of the handlers. Registration and deregistration hold one lock; the
// signal routine finds the record of its thread without a lock (each thread's record is its own,
// thread-local, and its slots are atomic).
class QSXSignalRegistry {
public:
  static void registerHandler(QSXSignalHandler &h);
  static void deregisterHandler(QSXSignalHandler &h);
  // The number of registered handlers of the process, and whether the list exists.
  static int handlerCount();
  static bool exists();
  // The process signal routine. A termination signal in a thread without a handler of it is
  // recorded for the process (QSXIntHandlerWrapper::pendingSignal).
  static void dispatchSignal(int signal);
};

// Catches the seven signals for the thread that calls init. The signal routine only records the
// signal (a lock-free atomic store) and, for a fault (SIGSEGV, SIGFPE, SIGILL, SIGABRT), resumes
// at the recovery point when one is set; a fault without a point ends the process by its signal
// (the one-shot action is the default again). Nothing else runs inside the routine: no trace, no
// allocation, no lock, no exit processing, since the interrupted code may hold any of the locks
// these take (the n-gram background writer and the reaper are threads of the process).
// A termination request (SIGTERM, SIGINT, the break request) is carried out by the ordinary code
// path: endIfSignalled, called by the owner between requests and after each one, runs the user
// function and (the server-environment wrapper) the exit handling, then ends the process with
// status 128 + the signal number. A worker's socket waits end once a request is recorded, so it
// reaches that call within a fraction of a second also while a client stays connected. A library
// running inside someone else's process routes the signals to its wrapper without installing
// anything (route), borrows the program's actions for its own routine, which hands signals to
// dispatchSignal only while it runs a request (CoLentActions), and hands a recorded request to
// the program's own action afterwards (takePendingSignal).
//
// A jump out of a fault resumes in a best-effort state: destructors of the frames between the
// point and the fault do not run and whatever they held stays held; the owner decides what can
// still be trusted.
class QSXIntHandlerWrapper {
public:
  QSXIntHandlerWrapper();
  virtual ~QSXIntHandlerWrapper();
  QSXIntHandlerWrapper(const QSXIntHandlerWrapper &) = delete;
  QSXIntHandlerWrapper &operator=(const QSXIntHandlerWrapper &) = delete;

  // Clears the recovery point, builds the seven handlers (each installs its routine and
  // registers for the calling thread) and ignores broken pipes for the process.
  void init();
  void set_userFunction(void (*f)(int)) { userFunction_ = f; }
  // The signal routine's reaction (runs inside the signal; async-signal-safe only).
  void onSignal(int signal);
  // The termination signal recorded since the process started (the last one), 0 when none.
  // Any thread.
  static int pendingSignal();
  // The same, and the record is cleared (a library that handed the request to the program).
  static int takePendingSignal();
  // Clears the recovery point and drops the seven handlers (each deregisters from the calling
  // thread, which must be the one that called init); the wrapper catches nothing until init.
  void disarm();
  // Routes the seven signals of the calling thread to this wrapper without installing the process
  // routine (the owner's own routine hands them to dispatchSignal): builds the seven handlers
  // again only when the thread's record does not hold them (another wrapper took the slots, or
  // none were built). No system call; the recovery point is left as it is.
  void route();
  // Ordinary code: when a signal was recorded, runs the user function and beforeExit, then ends
  // the process with status 128 + signal. Returns when none was recorded.
  void endIfSignalled();
  // The handler of slot i (0..6), null before init.
  const QSXWrapperSignalHandler *handlerAt(int i) const { return handlers_[i]; }

  // Written by the owner with CO_SET_RECOVERY_POINT(wrapper.jumpBuffer) before each request.
  CoRecoveryPoint jumpBuffer;

protected:
  // Runs before the user function in endIfSignalled (nothing here).
  virtual void beforeExit() {}

private:
  QSXWrapperSignalHandler *handlers_[coCaughtSignalCount] = {};
  void (*userFunction_)(int) = nullptr;
};

// Adds the server environment's exit handling (the removal of this process's process-table
// entries) before the user function of endIfSignalled, while an environment is registered.
class QSXSMIntHandlerWrapper : public QSXIntHandlerWrapper {
public:
  QSXSMIntHandlerWrapper() = default;
  void reg(QSXSMEnvironment &env) { environment_ = &env; }
  void dereg() { environment_ = nullptr; }

protected:
  void beforeExit() override;
  // Runs the registered environment's doExitHandling.
  virtual void exitHandling(QSXSMEnvironment &env);

private:
  QSXSMEnvironment *volatile environment_ = nullptr;
};
