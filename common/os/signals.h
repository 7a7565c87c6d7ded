// Signal services of the server processes: one-shot signal routines, default and ignored
// actions, the seven signals the server catches, and recovery points for a jump out of a signal.
#pragma once
#include <setjmp.h>

#include <memory>

// A process signal routine; it receives the signal number.
using CoSignalRoutine = void (*)(int);

// The number of signals the server catches and their numbers in slot order: SIGFPE, SIGTERM,
// SIGINT, SIGSEGV, SIGILL, SIGABRT and the break request (SIGQUIT, which the console's break
// key sends on this system).
constexpr int coCaughtSignalCount = 7;
extern const int coCaughtSignals[coCaughtSignalCount];
// Their names, as the handlers keep them ("SIGBREAK" for the break request).
extern const char *const coCaughtSignalNames[coCaughtSignalCount];
// The number of the terminate, segmentation-fault and break signals (for callers and tests).
int coSignalTerminate();
int coSignalSegmentFault();
int coSignalBreak();
// Whether `signal` reports a fault of the running code (SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGBUS)
// rather than a request from outside.
bool coIsFaultSignal(int signal);
// Raises `signal` for the calling thread (async-signal-safe).
void coRaiseSignal(int signal);

// Installs `routine` for `signal` as a one-shot handler: the action returns to the default when
// the signal is delivered (the routine installs nothing again). The routine runs as a critical
// section: the seven caught signals stay blocked for its thread until it returns, the process
// exits, or it jumps to a recovery point (which restores the mask the point saved). Failures are
// not reported.
void coInstallOneShotRoutine(int signal, CoSignalRoutine routine);
// Restores the default action of `signal`.
void coRestoreDefaultAction(int signal);
// Restores the default action of `signal` only while `routine` is its action (a program that
// set an action of its own meanwhile keeps it).
void coRestoreDefaultActionOf(int signal, CoSignalRoutine routine);
// Ignores `signal` (a server process ignores a broken pipe: writes then fail with EPIPE).
void coIgnoreSignal(int signal);
void coIgnoreBrokenPipe();

// A recovery point: the saved context plus a flag of its own that says whether a context is
// saved (an all-zero context is no reliable test). Owned by the object that catches signals;
// the frame that saved it must still be active when a jump goes there.
struct CoRecoveryPoint {
  sigjmp_buf context;
  volatile int isSet = 0;
  void clear() { isSet = 0; }
};

// Saves the current context (signal mask included) into `point` and marks it set: 0 when saved,
// the jump's value when execution resumes here through coJumpToRecoveryPoint. Use it as the
// whole condition of an if or switch.
#define CO_SET_RECOVERY_POINT(point) ((point).isSet = 1, sigsetjmp((point).context, 1))

// Resumes at the saved point with `value` (REQUIRES: point.isSet and its frame still active).
[[noreturn]] void coJumpToRecoveryPoint(CoRecoveryPoint &point, int value);

// The actions of the seven caught signals and of the broken-pipe signal as they were when the
// object was made. A library that catches signals inside someone else's process saves them
// before it installs its own and puts them back when it returns to the program.
class CoSavedActions {
public:
  // What the program does with a signal.
  enum class Kind { Default, Ignore, Routine };

  CoSavedActions();  // saves
  ~CoSavedActions();
  CoSavedActions(const CoSavedActions &) = delete;
  CoSavedActions &operator=(const CoSavedActions &) = delete;

  // Puts every saved action back.
  void restore() const;
  // The saved action of `signal` (one of the eight); Default for any other signal.
  Kind kindOf(int signal) const;

private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};
