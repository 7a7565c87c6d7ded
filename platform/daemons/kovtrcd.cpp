// kovtrcd: the trace daemon. The trace control tool starts it when it turns the trace on.
//
// Purpose: the shared trace buffer "RDXSHMTRACEM" and the mutex "kovSEMTRACEL" exist only while
// some process holds them open. The control tool ends right after the on command, so this
// daemon holds both open for as long as the trace is on, and tells the tool that it does by
// storing its process id in the header's daemon field (offset 2808), which the tool polls.
//
// Design and states:
//   start    attach to the trace (trcChange); none, or the trace is off: end with exit code 1.
//            Open (or create) the event "RDXSEMTRACE", the off command's signal.
//   running  store the own process id in the header under the trace mutex, then wait on the
//            event with a time-out of one second; after each wake-up look at the header under
//            the mutex.
//   ending   the stop flag is set (trace off), or the header names another daemon (the trace
//            was turned off and on again, and a new daemon took over): close the event, detach
//            (unmap, close the mutex) and end with exit code 0. The shared objects vanish with
//            their last holder.
// The one-second look also covers an off command that ran before the event existed.
//
// The daemon writes no records and takes no arguments; a help switch (-h, -H, -?, --help) as the
// one argument shows the usage and ends with exit code 0 before anything else. Its standard streams are detached from
// whatever the tool had (so that a pipe reading the tool's output is not held open).
//
// Crash behaviour: a daemon that dies leaves the trace alive as long as writers hold it; the
// next on finds the stop flag or starts a new daemon.
#include <cstdio>
#include <cstring>

#include "common/console/argv.h"
#include "common/os/process.h"
#include "services/shm/namedobject.h"
#include "services/trace/tracebuffer.h"
#include "services/trace/tracelock.h"

namespace {

constexpr int kLookMs = 1000;

// Owner of the event handle.
class EventHandle {
public:
  EventHandle() {
    if (qsxNamedOpen(QSXNamedKind::event, trcEventName(), QSXOpenMode::createOrOpen, 0,
                     &handle_) != 0) {
      handle_ = 0;
    }
  }
  ~EventHandle() {
    if (handle_) (void)qsxNamedClose(handle_);
  }
  EventHandle(const EventHandle &) = delete;
  EventHandle &operator=(const EventHandle &) = delete;
  // Waits up to `ms` milliseconds for the off command's signal.
  void wait(int ms) {
    if (handle_) (void)qsxEventWait(handle_, ms);
  }

private:
  QSXObjHandle handle_ = 0;
};

// True while the trace is on and this daemon is the one named in the header.
bool stillOurs(int32_t self) {
  TrcMutexGuard lock;
  if (!lock.locked()) return false;
  TrcHeader *h = trcSharedHeader();
  return h && h->stopFlag == 0 && h->daemonPid == self;
}

// Names this daemon in the header when the trace is on; true when it did.
bool takeOver(int32_t self) {
  TrcMutexGuard lock;
  if (!lock.locked()) return false;
  TrcHeader *h = trcSharedHeader();
  bool on = h && h->stopFlag == 0;
  if (on) h->daemonPid = self;
  return on;
}


}  // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovtrcd\n"
          "  The trace daemon: it keeps the shared trace alive while the trace is on.\n"
          "  kovtrace on starts it and kovtrace off ends it; it is not run by hand.\n"))
    return 0;
  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);

  if (!trcChange(0, 0, nullptr)) return 1;
  const int32_t self = static_cast<int32_t>(OsClProcessProperty().getId());
  EventHandle event;
  const bool on = takeOver(self);
  if (on) {
    while (stillOurs(self)) event.wait(kLookMs);
  }
  trcDetach();
  return on ? 0 : 1;
}
