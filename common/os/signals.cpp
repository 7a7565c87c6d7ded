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

void coRestoreDefaultActionOf(int signal, CoSignalRoutine routine) {
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == routine) setAction(signal, SIG_DFL, 0);
}

namespace {
constexpr int kSavedCount = coCaughtSignalCount + 1;  // and SIGPIPE
int savedSignal(int i) { return i < coCaughtSignalCount ? coCaughtSignals[i] : SIGPIPE; }
}  // namespace

struct CoSavedActions::Saved {
  struct sigaction actions[kSavedCount];
  bool valid[kSavedCount];
};

CoSavedActions::CoSavedActions() : saved_(new Saved) {
  for (int i = 0; i < kSavedCount; ++i)
    saved_->valid[i] = sigaction(savedSignal(i), nullptr, &saved_->actions[i]) == 0;
}

CoSavedActions::~CoSavedActions() = default;

void CoSavedActions::restore() const {
  for (int i = 0; i < kSavedCount; ++i)
    if (saved_->valid[i]) (void)sigaction(savedSignal(i), &saved_->actions[i], nullptr);
}

CoSavedActions::Kind CoSavedActions::kindOf(int signal) const {
  for (int i = 0; i < kSavedCount; ++i) {
    if (savedSignal(i) != signal || !saved_->valid[i]) continue;
    const struct sigaction &a = saved_->actions[i];
    if (a.sa_flags & SA_SIGINFO) return Kind::Routine;
    if (a.sa_handler == SIG_IGN) return Kind::Ignore;
    return a.sa_handler == SIG_DFL ? Kind::Default : Kind::Routine;
  }
  return Kind::Default;
}

void coIgnoreSignal(int signal) { setAction(signal, SIG_IGN, 0); }

void coIgnoreBrokenPipe() { coIgnoreSignal(SIGPIPE); }

void coJumpToRecoveryPoint(CoRecoveryPoint &point, int value) {
  siglongjmp(point.context, value);
}
