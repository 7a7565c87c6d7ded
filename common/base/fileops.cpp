// Opening, locking and positioning files for the storage kernel's file primitives.
//
// Linux calls used: open (through the system-call table, O_CLOEXEC), fcntl(F_OFD_SETLK),
// ftruncate and fchmod (through the table), lseek.
// Traps:
//  - record locks of the classic kind (F_SETLK) vanish when any descriptor of the file closes;
//    open-file-description locks belong to the one open and are released only when it closes;
//  - a conflicting F_OFD_SETLK answers EAGAIN or EACCES depending on the system: both are
//    reported as EACCES, the sharing violation callers test for;
//  - O_TRUNC at open would empty a file that another writer holds; the truncation waits until
//    the lock is ours;
//  - open of a FIFO for reading waits for a writer (for ever, when none comes): every open is
//    O_NONBLOCK, which changes nothing for a regular file, and the descriptor must then be a
//    regular file (fstat) before anything else is done with it. A directory answers EISDIR,
//    any other kind (FIFO, device, socket) EINVAL; a link loop keeps open's ELOOP.
#include "common/base/fileops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/syscalls.h"

namespace {

// Write lock on byte 0 of the open file description; 0 or the errno value.
int lockByteZero(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
  }
  return 0;
}

} // namespace

int coFileOpenLocked(const char *path, CoKernelOpenKind kind, int *err) {
  int flags = O_RDWR;
  switch (kind) {
  case CO_KOPEN_CREATE: flags = O_RDWR | O_CREAT; break;
  case CO_KOPEN_READ: flags = O_RDONLY; break;
  case CO_KOPEN_APPEND: flags = O_RDWR | O_APPEND | O_CREAT; break;
  case CO_KOPEN_UPDATE:
  case CO_KOPEN_EXCLUSIVE: flags = O_RDWR; break;
  case CO_KOPEN_CREATE_NEW:
    if (coSysCalls().unlink(path) != 0 && errno != ENOENT) {
      *err = errno;
      return -1;
    }
    flags = O_RDWR | O_CREAT | O_EXCL;
    break;
  }
  flags |= O_NONBLOCK; // a FIFO must not hold the open (see the head comment)
  // A creating open first tries to make the file, so that only a file of our own making gets
  // its mode set.
  bool made = false;
  int fd = -1;
  if (kind == CO_KOPEN_CREATE_NEW) {
    fd = coSysOpen(path, flags, 0660);
    made = fd >= 0;
  } else if (flags & O_CREAT) {
    fd = coSysOpen(path, flags | O_EXCL, 0660);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = coSysOpen(path, flags & ~O_CREAT, 0);
  } else {
    fd = coSysOpen(path, flags, 0);
  }
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  // Only a regular file is used (see the head comment).
  struct stat st = {};
  int kindError = 0;
  if (coSysCalls().fstat(fd, &st) != 0) kindError = errno ? errno : EIO;
  else if (S_ISDIR(st.st_mode)) kindError = EISDIR;
  else if (!S_ISREG(st.st_mode)) kindError = EINVAL;
  if (kindError != 0) {
    (void)coSysClose(fd);
    *err = kindError;
    return -1;
  }
  if (kind == CO_KOPEN_READ) return fd;
  int rc = lockByteZero(fd);
  if (rc == 0 && made && coSysCalls().fchmod(fd, 0660) != 0) rc = errno;
  if (rc == 0 && kind == CO_KOPEN_CREATE && !made && coSysCalls().ftruncate(fd, 0) != 0) rc = errno;
  if (rc != 0) {
    (void)coSysClose(fd);
    *err = rc;
    return -1;
  }
  return fd;
}

int64_t coFileSeek(int fd, int64_t offset, int whence) {
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

namespace {
void identityFromStat(const struct stat &st, CoFileIdentity *out) {
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  out->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}
} // namespace

bool coFileIdentityOf(const char *path, CoFileIdentity *out) {
  struct stat st;
  if (coSysCalls().stat(path, &st) != 0) return false;
  identityFromStat(st, out);
  return true;
}

bool coFileIdentityOfFd(int fd, CoFileIdentity *out) {
  struct stat st;
  if (coSysCalls().fstat(fd, &st) != 0) return false;
  identityFromStat(st, out);
  return true;
}
