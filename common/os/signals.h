// Signal services of the server processes: one-shot signal routines, default and ignored
// actions, the seven signals the server catches, and recovery points for a jump out of a signal.
#pragma once
#include <setjmp.h>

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
// The same without saving the signal mask (no system call), for a library whose signals come
// through the stand-in of CoLentActions: after a jump back here the owner puts the mask of the
// interrupted request back with CoLentActions::restoreRequestMask.
#define CO_SET_RECOVERY_POINT_KEEPING_MASK(point) \
  ((point).isSet = 1, sigsetjmp((point).context, 0))

// Resumes at the saved point with `value` (REQUIRES: point.isSet and its frame still active).
[[noreturn]] void coJumpToRecoveryPoint(CoRecoveryPoint &point, int value);

// The program's actions of the seven caught signals and of the broken-pipe signal, lent to a
// library that runs requests inside the program (the local transport) for as long as it serves
// conversations, instead of being saved and put back around each request. lend saves them and
// installs the library's stand-in routine for the eight (for the seven caught signals one-shot,
// with the seven masked, as coInstallOneShotRoutine; for the broken-pipe signal a lasting routine
// that restarts interrupted calls); giveBack puts each saved action back where the stand-in still
// holds the signal or took its one delivery (an action the program set meanwhile stays). The
// stand-in looks whether the library runs a request (enterRequest ... leaveRequest):
//  - in a request it hands each caught signal to the library's routine, the one given to lend
//    (which records a termination request or leaves a fault through a recovery point), and drops
//    a broken pipe (the write fails with EPIPE);
//  - between requests it gives every action back and hands the signal to the program's action
//    at once: a fault of the running code meets it as the code faults again, any other signal is
//    queued again with its own information (it stays blocked until the stand-in returns). So a
//    signal between requests meets the program's action as if nothing had been lent.
// A caught signal delivered during a request leaves its action at the default (one-shot): the
// library gives the actions back after that request (leaveRequest tells it) and lends them anew
// with its next request.
// One thread, the library's, lends, enters, leaves and gives back; the stand-in may run in any
// thread of the process. giveBack is async-signal-safe. kindOf answers by the last lend.
class CoLentActions {
public:
  // What the program does with a signal.
  enum class Kind { Default, Ignore, Routine };

  // Saves the program's actions and installs the stand-in, which hands caught signals during a
  // request to `inRequest`; nothing (no system call) while they are lent.
  static void lend(CoSignalRoutine inRequest);
  // Puts the program's actions back; nothing while they are not lent.
  static void giveBack();
  // A request of the library begins (after its recovery point is set) and ends. leaveRequest
  // answers whether a caught signal reached the stand-in during the request.
  static void enterRequest();
  static bool leaveRequest();
  // Puts back the signal mask that the calling thread had when the stand-in last handed a signal
  // to the library's routine during a request (the routine left through a recovery point set
  // with CO_SET_RECOVERY_POINT_KEEPING_MASK, so the mask of the stand-in is still in force).
  static void restoreRequestMask();
  // The program's action of `signal` (one of the eight) as the last lend saved it; Default for
  // any other signal.
  static Kind kindOf(int signal);
};
