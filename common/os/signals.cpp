// Signal services of the server processes.
//
// Linux calls: sigaction with SA_RESETHAND (one-shot, as the server's handlers expect: a routine
// does not install itself again) and a handler mask of all seven caught signals: a running
// routine is a critical section that no other caught signal interrupts (a signal that arrives
// meanwhile stays pending until the routine's thread leaves it). Leaving is either the process
// exit or a jump to a recovery point; siglongjmp restores the mask that sigsetjmp saved, so the
// caught signals are deliverable again at the point. SIG_DFL and SIG_IGN through sigaction too.
// The break request of the console maps to SIGQUIT.
// Lent actions (a library inside someone else's program): the program's actions are read once
// and the stand-in (SA_SIGINFO) installed for as long as the library serves; it keeps the
// interrupted thread's mask (uc_sigmask of its context) for a jump to a point that saved none; a
// signal it hands back between requests goes again to the calling thread with
// rt_tgsigqueueinfo, which keeps the sender's information (a process may queue any code to
// itself).
// Trap: a jump out of a signal routine skips every destructor between the point and the fault;
// what those frames held stays as it was (the process continues in a best-effort state).
#include "common/os/signals.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

// ---- CoLentActions ---------------------------------------------------------------------------
// State: not lent, lent, or being given back (by the stand-in in some thread, or by the owner).
// The saved actions are written only while not lent, before the state says lent, and read by
// the stand-in and giveBack only while it does; each flag is a lock-free atomic, read and written
// inside signals.
namespace {
constexpr int kLentCount = coCaughtSignalCount + 1;  // and SIGPIPE
int lentSignal(int i) { return i < coCaughtSignalCount ? coCaughtSignals[i] : SIGPIPE; }
int lentIndex(int signal) {
  for (int i = 0; i < kLentCount; ++i)
    if (lentSignal(i) == signal) return i;
  return -1;
}

enum : int { kNotLent = 0, kLent = 1, kGivingBack = 2 };
std::atomic<int> g_lentState{kNotLent};
std::atomic<bool> g_inRequest{false};
std::atomic<bool> g_caughtInRequest{false};
std::atomic<unsigned> g_delivered{0};  // one bit per lent signal taken by the one-shot stand-in
std::atomic<CoSignalRoutine> g_inRequestRoutine{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<unsigned>::is_always_lock_free &&
                  std::atomic<CoSignalRoutine>::is_always_lock_free,
              "the stand-in's flags must be lock-free");
struct sigaction g_saved[kLentCount];
bool g_savedValid[kLentCount];
// The mask of the thread that a caught signal interrupted during a request (the stand-in runs
// one caught signal at a time: the others are masked while it runs).
sigset_t g_requestMask;
std::atomic<bool> g_requestMaskSaved{false};

void standIn(int signal, siginfo_t *info, void *);

bool isStandIn(const struct sigaction &a) {
  return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == standIn;
}

// Puts back each saved action where the stand-in still holds the signal or took its one delivery
// (the action is the default since); async-signal-safe.
void restoreLent() {
  const unsigned delivered = g_delivered.load(std::memory_order_acquire);
  for (int i = 0; i < kLentCount; ++i) {
    struct sigaction now {};
    if (!g_savedValid[i] || sigaction(lentSignal(i), nullptr, &now) != 0) continue;
    const bool spent = (delivered & (1u << i)) != 0 && now.sa_handler == SIG_DFL;
    if (isStandIn(now) || spent) (void)sigaction(lentSignal(i), &g_saved[i], nullptr);
  }
}

// The stand-in (see the header). Between requests a fault raised by the processor (a positive
// code; SIGABRT never is one) is left to happen again once the program's action is back; any
// other signal is queued again to this thread with its own information (raised when that fails).
void standIn(int signal, siginfo_t *info, void *context) {
  const int i = lentIndex(signal);
  if (signal != SIGPIPE && i >= 0) g_delivered.fetch_or(1u << i, std::memory_order_acq_rel);
  if (g_inRequest.load(std::memory_order_acquire)) {
    if (signal == SIGPIPE) return;
    g_caughtInRequest.store(true, std::memory_order_release);
    if (context) {
      g_requestMask = static_cast<const ucontext_t *>(context)->uc_sigmask;
      g_requestMaskSaved.store(true, std::memory_order_release);
    }
    CoSignalRoutine routine = g_inRequestRoutine.load(std::memory_order_acquire);
    if (routine) routine(signal);
    return;
  }
  const int saved = errno;
  CoLentActions::giveBack();
  const bool processorFault =
      info && info->si_code > 0 && signal != SIGABRT && coIsFaultSignal(signal);
  if (!processorFault) {
    siginfo_t again = info ? *info : siginfo_t{};
    if (!info) again.si_signo = signal;
    if (::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)),
                  signal, &again) != 0)
      (void)raise(signal);
  }
  errno = saved;
}
}  // namespace

void CoLentActions::lend(CoSignalRoutine inRequest) {
  if (g_lentState.load(std::memory_order_acquire) == kLent) return;
  while (g_lentState.load(std::memory_order_acquire) == kGivingBack) sched_yield();
  g_inRequestRoutine.store(inRequest, std::memory_order_release);
  for (int i = 0; i < kLentCount; ++i) {
    struct sigaction now {};
    const bool read = sigaction(lentSignal(i), nullptr, &now) == 0;
    // A stand-in left over (a put-back that failed) keeps the action saved before it.
    if (read && !isStandIn(now)) g_saved[i] = now;
    g_savedValid[i] = read && (!isStandIn(now) || g_savedValid[i]);
  }
  g_delivered.store(0, std::memory_order_release);
  g_lentState.store(kLent, std::memory_order_release);
  for (int i = 0; i < kLentCount; ++i) {
    if (!g_savedValid[i]) continue;
    struct sigaction sa {};
    sa.sa_sigaction = standIn;
    sigemptyset(&sa.sa_mask);
    // The program's restart and alternate-stack choices hold for its signal under the stand-in.
    sa.sa_flags = SA_SIGINFO | (g_saved[i].sa_flags & (SA_RESTART | SA_ONSTACK));
    if (i < coCaughtSignalCount) {
      for (int s : coCaughtSignals) sigaddset(&sa.sa_mask, s);
      sa.sa_flags |= SA_RESETHAND;
    } else {
      sa.sa_flags |= SA_RESTART;
    }
    (void)sigaction(lentSignal(i), &sa, nullptr);
  }
  // A stand-in that ran meanwhile (a signal between two installations) gave back what was
  // installed then; what was installed after it goes back now.
  if (g_lentState.load(std::memory_order_acquire) != kLent) {
    while (g_lentState.load(std::memory_order_acquire) == kGivingBack) sched_yield();
    restoreLent();
  }
}

void CoLentActions::giveBack() {
  int expected = kLent;
  if (!g_lentState.compare_exchange_strong(expected, kGivingBack, std::memory_order_acq_rel))
    return;
  restoreLent();
  g_delivered.store(0, std::memory_order_release);
  g_lentState.store(kNotLent, std::memory_order_release);
}

void CoLentActions::enterRequest() {
  g_caughtInRequest.store(false, std::memory_order_release);
  g_requestMaskSaved.store(false, std::memory_order_release);
  g_inRequest.store(true, std::memory_order_release);
}

bool CoLentActions::leaveRequest() {
  g_inRequest.store(false, std::memory_order_release);
  return g_caughtInRequest.exchange(false, std::memory_order_acq_rel);
}

void CoLentActions::restoreRequestMask() {
  if (g_requestMaskSaved.exchange(false, std::memory_order_acq_rel))
    (void)pthread_sigmask(SIG_SETMASK, &g_requestMask, nullptr);
}

CoLentActions::Kind CoLentActions::kindOf(int signal) {
  const int i = lentIndex(signal);
  if (i < 0 || !g_savedValid[i]) return Kind::Default;
  const struct sigaction &a = g_saved[i];
  if (a.sa_flags & SA_SIGINFO) return Kind::Routine;
  if (a.sa_handler == SIG_IGN) return Kind::Ignore;
  return a.sa_handler == SIG_DFL ? Kind::Default : Kind::Routine;
}

void coIgnoreSignal(int signal) { setAction(signal, SIG_IGN, 0); }

void coIgnoreBrokenPipe() { coIgnoreSignal(SIGPIPE); }

void coJumpToRecoveryPoint(CoRecoveryPoint &point, int value) {
  siglongjmp(point.context, value);
}
