// Lock files held through flock(2) on a descriptor of our own.
//
// flock locks belong to the open file description, so they neither vanish when another
// descriptor of the same file closes (as fcntl record locks do) nor pass to spawned programs
// (every descriptor is close-on-exec). LOCK_NB makes a conflict fail at once with EWOULDBLOCK;
// EINTR is retried. A lock on a file that another process unlinks stays on the orphaned inode,
// so holders that must exclude each other through a name check isNamed() after locking.
// System calls: open, flock, fstat, stat, close, all through the table of common/base/syscalls.h.
#include "common/fs/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

int CoFileLock::open(const char *path, Kind kind) {
  fd_.reset();
  if (!path) return EINVAL;
  const int flags = kind == kExclusive ? O_RDWR : kind == kExclusiveDirectory ? O_RDONLY | O_DIRECTORY : O_RDONLY;
  const int fd = coSysOpen(path, flags, 0);
  if (fd < 0) return errno ? errno : EIO;
  CoUniqueFd owner(fd);
  const int op = (kind == kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int rc;
  while ((rc = coSysCalls().flock(owner.get(), op)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno == EAGAIN ? EWOULDBLOCK : (errno ? errno : EIO);
    return err;
  }
  fd_ = std::move(owner);
  return 0;
}

bool CoFileLock::isNamed(const char *path) const {
  if (!fd_.valid() || !path) return false;
  struct stat held = {};
  struct stat named = {};
  if (coSysCalls().fstat(fd_.get(), &held) != 0) return false;
  if (coSysCalls().stat(path, &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int CoFileLock::close() { return fd_.close(); }
