// Kill loops: runs an operation in a forked child whose system-call table counts the calls that
// change files (write, pwrite, ftruncate, rename, unlink, fsync, fdatasync, close); at call N the
// child writes half of a write's bytes (a torn write) or nothing and exits at once with code 9,
// as a kill at that step would.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "common/base/syscalls.h"

namespace kovkill {

struct State {
  int killAt = 0;
  int calls = 0;
  CoSysCalls saved;
};
inline State &state() {
  static State s;
  return s;
}
inline bool tick() { return ++state().calls == state().killAt; }
inline ptrdiff_t write(int fd, const void *b, size_t n) {
  if (tick()) {
    (void)state().saved.write(fd, b, n / 2);
    _exit(9);
  }
  return state().saved.write(fd, b, n);
}
inline ptrdiff_t pwrite(int fd, const void *b, size_t n, int64_t off) {
  if (tick()) {
    (void)state().saved.pwrite(fd, b, n / 2, off);
    _exit(9);
  }
  return state().saved.pwrite(fd, b, n, off);
}
inline int ftruncate(int fd, int64_t len) { return tick() ? (_exit(9), -1) : state().saved.ftruncate(fd, len); }
inline int rename(const char *a, const char *b) { return tick() ? (_exit(9), -1) : state().saved.rename(a, b); }
inline int unlink(const char *p) { return tick() ? (_exit(9), -1) : state().saved.unlink(p); }
inline int fsync(int fd) { return tick() ? (_exit(9), -1) : state().saved.fsync(fd); }
inline int fdatasync(int fd) { return tick() ? (_exit(9), -1) : state().saved.fdatasync(fd); }
inline int close(int fd) { return tick() ? (_exit(9), -1) : state().saved.close(fd); }

} // namespace kovkill

// Counts this process's file-changing calls from now on and exits with code 9 at the Nth
// (1-based; 0 never exits). kovKillCalls() answers the count so far.
inline void kovArmKill(int n) {
  kovkill::State &s = kovkill::state();
  s.saved = coSysCalls();
  s.killAt = n;
  s.calls = 0;
  CoSysCalls &live = coSysCalls();
  live.write = kovkill::write, live.pwrite = kovkill::pwrite, live.ftruncate = kovkill::ftruncate;
  live.rename = kovkill::rename, live.unlink = kovkill::unlink, live.fsync = kovkill::fsync;
  live.fdatasync = kovkill::fdatasync, live.close = kovkill::close;
}
inline int kovKillCalls() { return kovkill::state().calls; }

// Runs `op` in a child killed at its Nth counted call (1-based). Answers 9 when the child was
// killed, 0 when the operation ran to its end, 2 when it threw, -1 when the child ended
// otherwise.
template <class Op> int kovRunKilledAt(int n, Op op) {
  pid_t pid = fork();
  if (pid == 0) {
    kovArmKill(n);
    try {
      op();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
