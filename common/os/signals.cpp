// Signal services of the server processes.
//
// Linux calls: sigaction with SA_RESETHAND (one-shot, as the server's handlers expect: a routine
// does not install itself again) and a handler mask of all seven caught signals: a running
// routine is a critical section that no other caught signal interrupts (a signal that arrives
// meanwhile stays pending until the routine's thread leaves it). Leaving is either the process
// exit or a jump to a recovery point; siglongjmp restores the mask that sigsetjmp saved, so the
// caught signals are deliverable again at the point. SIG_DFL and SIG_IGN through sigaction too.
// The break request of the console maps to SIGQUIT.
// Trap: a jump out of a signal routine skips every destructor between the point and the fault;
// what those frames held stays as it was (the process continues in a best-effort state).
#include "common/os/signals.h"

#include <signal.h>

const int coCaughtSignals[coCaughtSignalCount] = {SIGFPE, SIGTERM, SIGINT, SIGSEGV,
                                                  SIGILL, SIGABRT, SIGQUIT};
const char *const coCaughtSignalNames[coCaughtSignalCount] = {
    "SIGFPE", "SIGTERM", "SIGINT", "SIGSEGV", "SIGILL", "SIGABRT", "SIGBREAK"};

int coSignalTerminate() { return SIGTERM; }
int coSignalSegmentFault() { return SIGSEGV; }
int coSignalBreak() { return SIGQUIT; }

bool coIsFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGFPE || signal == SIGILL || signal == SIGABRT ||
         signal == SIGBUS;
}

void coRaiseSignal(int signal) { (void)raise(signal); }

namespace {
void setAction(int signal, void (*handler)(int), int flags, bool maskCaught = false) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  if (maskCaught)
    for (int s : coCaughtSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = flags;
  (void)sigaction(signal, &sa, nullptr);
}
}  // namespace

void coInstallOneShotRoutine(int signal, CoSignalRoutine routine) {
  setAction(signal, routine, SA_RESETHAND, true);
}

void coRestoreDefaultAction(int signal) { setAction(signal, SIG_DFL, 0); }

void coIgnoreSignal(int signal) { setAction(signal, SIG_IGN, 0); }

void coIgnoreBrokenPipe() { coIgnoreSignal(SIGPIPE); }

void coJumpToRecoveryPoint(CoRecoveryPoint &point, int value) {
  siglongjmp(point.context, value);
}
