// Running a piece of a test where shared memory runs out: a child process with a private mount
// namespace whose /dev/shm is a small tmpfs.
#pragma once
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` (returning the child's exit code; it may also exec) in a child process whose
// /dev/shm is a new 1 MB tmpfs. Returns the child's wait status, or -1 when this machine does
// not allow the mount (or the child could not be started).
template <typename Body> int inSmallShm(Body body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (pid == 0) {
    close(ready[0]);
    bool ok = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m,mode=1777") == 0;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    close(ready[1]);
    if (!ok) _exit(0);
    _exit(body());
  }
  close(ready[1]);
  char c = 'n';
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return c == 'y' ? status : -1;
}
