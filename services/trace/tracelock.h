// TrcMutexGuard: the scoped guard of the trace mutex "kovSEMTRACEL".
#pragma once
#include "services/trace/tracebuffer.h"

// Holds the trace mutex for a scope: takes it at construction (trcLock; an abandoned mutex
// counts as obtained) and releases it on every path out of the scope, so no early return or
// exception can leave it held. Not copyable; one guard per lock.
// REQUIRES: the process created or opened the mutex (trcCreateMutex / trcOpenMutex).
class TrcMutexGuard {
public:
  TrcMutexGuard() : locked_(trcLock() == 0) {}
  ~TrcMutexGuard() { (void)unlock(); }
  TrcMutexGuard(const TrcMutexGuard &) = delete;
  TrcMutexGuard &operator=(const TrcMutexGuard &) = delete;

  // True when the mutex is held; false when taking it failed (then nothing is released).
  bool locked() const { return locked_; }
  // Releases the mutex before the end of the scope. 0, or -1 with the reason of trcUnlock;
  // 0 when it is not held.
  [[nodiscard]] int unlock() {
    if (!locked_) return 0;
    locked_ = false;
    return trcUnlock();
  }

private:
  bool locked_;
};
