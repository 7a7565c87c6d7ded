// System-call table and the wrappers that handle the system's traps once.
//
// Linux calls used: open, openat, close, read, write, pread, pwrite, fsync, fdatasync,
// ftruncate, fchmod, rename, renameat2, unlink, unlinkat, mkdir, rmdir (through the table);
// for the named shared objects and the trace back end also shm_open, flock, fcntl (locks),
// fstat, stat, lseek, posix_fallocate, mmap, munmap, futex and lstat (through the table);
// getrandom for the random bytes of secrets and salts (through the table);
// fcntl(F_DUPFD_CLOEXEC), fdopendir/readdir (directly); openat2/openat/fstat
// (opening a name below a root directory).
// Traps handled here:
//  - every descriptor is opened O_CLOEXEC, so no spawned program inherits one;
//  - EINTR is retried for open, read and write, never for close (the descriptor may already be
//    closed and its number reused by then);
//  - short reads and writes are looped;
//  - the errno of a failure is kept before any cleanup can change it.
//
// Whole-file rewrite (coReplaceFileWith), steps in order:
//  (1) create "<path>.kovtmp.<pid>.<n>" exclusively (open O_CREAT|O_EXCL);
//  (2) take an exclusive flock on it through a second descriptor of the same open file, and
//      check that the name still holds it (a cleaner may have removed it before the lock was
//      taken: then start again under a new name);
//  (3) fchmod to the requested mode (the umask does not apply);
//  (4) write everything; (5) fdatasync; (6) close the write descriptor and check the result;
//  (7) rename over <path>; (8) release the lock; (9) fsync the directory.
// A failure in (1)-(7) unlinks the temporary and keeps the old file: the result is "not
// replaced". A failure in (9) comes after the new contents are in place: the result is
// "replaced" with the error, so a caller reports the change as made.
// Crash behaviour: a crash before (7) leaves the old file and an unlocked temporary, which
// coRemoveReplaceLeftovers removes at the next open; after (7) the new file is complete.
// Invariant (1): a writer holds the lock of its temporary from step (2) until the temporary's
// name is gone (renamed or unlinked), so a temporary whose lock can be taken has no writer.
#include "common/base/syscalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int realOpen(const char *path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
int realClose(int fd) { return ::close(fd); }
ptrdiff_t realRead(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ptrdiff_t realWrite(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
ptrdiff_t realPread(int fd, void *buf, size_t n, int64_t off) { return ::pread(fd, buf, n, static_cast<off_t>(off)); }
ptrdiff_t realPwrite(int fd, const void *buf, size_t n, int64_t off) {
  return ::pwrite(fd, buf, n, static_cast<off_t>(off));
}
int realFsync(int fd) { return ::fsync(fd); }
int realFdatasync(int fd) { return ::fdatasync(fd); }
int realFtruncate(int fd, int64_t len) { return ::ftruncate(fd, static_cast<off_t>(len)); }
int realFchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int realRename(const char *a, const char *b) { return ::rename(a, b); }
int realUnlink(const char *p) { return ::unlink(p); }
int realMkdir(const char *p, unsigned mode) { return ::mkdir(p, static_cast<mode_t>(mode)); }
int realRmdir(const char *p) { return ::rmdir(p); }
int realOpenat(int dirfd, const char *p, int flags, unsigned mode) {
  return ::openat(dirfd, p, flags, static_cast<mode_t>(mode));
}
int realUnlinkat(int dirfd, const char *p, int flags) { return ::unlinkat(dirfd, p, flags); }
int realRenameat2(int fromdirfd, const char *from, int todirfd, const char *to, unsigned flags) {
  return ::renameat2(fromdirfd, from, todirfd, to, flags);
}
int realShmOpen(const char *name, int flags, unsigned mode) {
  return ::shm_open(name, flags, static_cast<mode_t>(mode));
}
int realFlock(int fd, int op) { return ::flock(fd, op); }
int realFcntl(int fd, int cmd, struct flock *lock) { return ::fcntl(fd, cmd, lock); }
int realFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int realStat(const char *path, struct stat *st) { return ::stat(path, st); }
int64_t realLseek(int fd, int64_t off, int whence) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(off), whence));
}
int realPosixFallocate(int fd, int64_t off, int64_t len) {
  return ::posix_fallocate(fd, static_cast<off_t>(off), static_cast<off_t>(len));
}
void *realMmap(void *addr, size_t len, int prot, int flags, int fd, int64_t off) {
  return ::mmap(addr, len, prot, flags, fd, static_cast<off_t>(off));
}
int realMunmap(void *addr, size_t len) { return ::munmap(addr, len); }
int realLstat(const char *path, struct stat *st) { return ::lstat(path, st); }
ptrdiff_t realGetrandom(void *buf, size_t n, unsigned flags) { return ::getrandom(buf, n, flags); }
long realFutex(uint32_t *word, int op, uint32_t value, const void *timeout, uint32_t *word2,
               uint32_t value3) {
  return ::syscall(SYS_futex, word, op, value, timeout, word2, value3);
}

const CoSysCalls kReal = {realOpen,   realClose,    realRead,      realWrite,     realPread,
                          realPwrite, realFsync,    realFdatasync, realFtruncate, realFchmod,
                          realRename, realUnlink,   realMkdir,     realRmdir,     realOpenat,
                          realUnlinkat, realRenameat2,
                          realShmOpen, realFlock, realFcntl, realFstat, realStat, realLseek,
                          realPosixFallocate, realMmap, realMunmap, realFutex, realLstat,
                          realGetrandom};

CoSysCalls gLive = kReal;
std::atomic<unsigned> gTempCounter{0};

std::string parentOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

} // namespace

CoSysCalls &coSysCalls() { return gLive; }
const CoSysCalls &coRealSysCalls() { return kReal; }

namespace {
void noteFailure(int error, const char *path, bool opening);
}  // namespace

int coSysOpen(const char *path, int flags, unsigned mode) {
  int fd;
  do {
    fd = gLive.open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  // An open for writing that the system refused (a read-only folder or file, a full disk) is
  // kept like a refused write. A name that exists already or is missing is the caller's
  // question, not a refusal.
  if (fd < 0 && (flags & (O_WRONLY | O_RDWR | O_CREAT)) && errno != EEXIST && errno != ENOENT)
    noteFailure(errno, path, true);
  return fd;
}

int coSysOpenRegular(const char *path, int64_t *size) {
  const int fd = coSysOpen(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = gLive.fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = known ? EINVAL : errno;
    (void)coSysClose(fd);
    errno = error;
    return -1;
  }
  *size = static_cast<int64_t>(st.st_size);
  return fd;
}

int coSysOpenAt(int dirfd, const char *path, int flags, unsigned mode) {
  int fd;
  do {
    fd = gLive.openat(dirfd, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int coSysClose(int fd) { return gLive.close(fd); }

namespace {

// Reads with `op(offset, size)` until n bytes, end of file or an error; EINTR retried.
template <typename Op> ptrdiff_t readLoop(size_t n, Op op) {
  size_t done = 0;
  while (done < n) {
    ptrdiff_t r = op(done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ptrdiff_t>(done);
}

// Writes with `op(offset, size)` until all n bytes are out; EINTR and short writes retried, a
// write of nothing counts as EIO.
template <typename Op> bool writeLoop(size_t n, Op op) {
  size_t done = 0;
  while (done < n) {
    ptrdiff_t r = op(done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

std::mutex gWriteFailureLock;
CoWriteFailure gWriteFailure;

// Keeps a refused write or open for coLastWriteFailure; errno as it was.
void noteFailure(int error, const char *path, bool opening) {
  {
    std::lock_guard<std::mutex> g(gWriteFailureLock);
    gWriteFailure.error = error;
    gWriteFailure.opening = opening;
    ++gWriteFailure.serial;
    std::snprintf(gWriteFailure.path, sizeof gWriteFailure.path, "%s", path ? path : "");
  }
  errno = error;
}

// Keeps the refused write of `fd` for coLastWriteFailure; errno as it was.
void noteWriteFailure(int fd) {
  const int error = errno;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[sizeof gWriteFailure.path];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  noteFailure(error, path, false);
}

} // namespace

CoWriteFailure coLastWriteFailure() {
  std::lock_guard<std::mutex> g(gWriteFailureLock);
  return gWriteFailure;
}

ptrdiff_t coSysReadAll(int fd, void *buf, size_t n) {
  return readLoop(n, [&](size_t at, size_t len) {
    return gLive.read(fd, static_cast<char *>(buf) + at, len);
  });
}

bool coSysWriteAll(int fd, const void *buf, size_t n) {
  if (writeLoop(n, [&](size_t at, size_t len) {
        return gLive.write(fd, static_cast<const char *>(buf) + at, len);
      }))
    return true;
  noteWriteFailure(fd);
  return false;
}

ptrdiff_t coSysPreadAll(int fd, void *buf, size_t n, int64_t off) {
  return readLoop(n, [&](size_t at, size_t len) {
    return gLive.pread(fd, static_cast<char *>(buf) + at, len, off + static_cast<int64_t>(at));
  });
}

bool coSysPwriteAll(int fd, const void *buf, size_t n, int64_t off) {
  if (writeLoop(n, [&](size_t at, size_t len) {
        return gLive.pwrite(fd, static_cast<const char *>(buf) + at, len, off + static_cast<int64_t>(at));
      }))
    return true;
  noteWriteFailure(fd);
  return false;
}

int CoUniqueFd::close() {
  if (fd_ < 0) return 0;
  int rc = coSysClose(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

std::string coReplaceTempPrefix(const std::string &path) { return path + ".kovtmp."; }

int coSyncParentDirectory(const std::string &path) {
  int fd = coSysOpen(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  int rc = gLive.fsync(fd) == 0 ? 0 : errno;
  (void)coSysClose(fd);
  return rc;
}

namespace {

// Steps (1) and (2): a new temporary, created exclusively, and a locked second descriptor of it.
// Returns 0 or the errno value.
int createLockedTemporary(const std::string &path, unsigned mode, std::string &tmp,
                          CoUniqueFd &fd, CoUniqueFd &lock) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = coReplaceTempPrefix(path) + std::to_string(::getpid()) + "." +
          std::to_string(gTempCounter.fetch_add(1));
    fd = CoUniqueFd(coSysOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!fd.valid()) return errno;
    // The lock sits on a duplicate of the descriptor (the same open file), so that closing the
    // write descriptor in step (6) does not release it.
    lock = CoUniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    int err = 0;
    if (!lock.valid()) {
      err = errno;
    } else {
      int rc;
      while ((rc = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (rc != 0) err = errno;
    }
    if (err != 0) {
      fd.reset();
      lock.reset();
      (void)gLive.unlink(tmp.c_str());
      return err;
    }
    // A cleaner that found the temporary before the lock was taken may have removed it.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return 0;
    fd.reset();
    lock.reset();
  }
  return EAGAIN;
}

} // namespace

CoReplaceResult coReplaceFileWith(const std::string &path, unsigned mode,
                                  const CoReplaceWriter &writer) {
  CoReplaceResult result;
  std::string tmp;
  CoUniqueFd fd, lock;
  result.error = createLockedTemporary(path, mode, tmp, fd, lock);
  if (result.error != 0) return result;
  int err = 0;
  if (gLive.fchmod(fd.get(), mode) != 0) err = errno;
  if (err == 0) err = writer(fd.get());
  if (err == 0 && gLive.fdatasync(fd.get()) != 0) err = errno;
  if (err == 0) err = fd.close();
  if (err == 0 && gLive.rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    fd.reset();
    (void)gLive.unlink(tmp.c_str());
    result.error = err;
    return result;
  }
  lock.reset();
  result.replaced = true;
  result.error = coSyncParentDirectory(path);
  return result;
}

CoReplaceResult coReplaceFile(const std::string &path, const void *data, size_t size,
                              unsigned mode) {
  return coReplaceFileWith(path, mode, [&](int fd) {
    return coSysWriteAll(fd, data, size) ? 0 : errno;
  });
}

int coCommitFile(const std::string &from, const std::string &to) {
  CoUniqueFd fd(coSysOpen(from.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.valid()) return errno;
  if (gLive.fdatasync(fd.get()) != 0) return errno;
  int err = fd.close();
  if (err != 0) return err;
  if (gLive.rename(from.c_str(), to.c_str()) != 0) return errno;
  return coSyncParentDirectory(to);
}

void coRemoveReplaceLeftovers(const std::string &path) {
  std::string dir = parentOf(path);
  std::string prefix = coReplaceTempPrefix(path);
  size_t slash = prefix.rfind('/');
  std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  int dirfd = coSysOpen(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirfd < 0) return;
  DIR *d = ::fdopendir(dirfd);
  if (!d) {
    (void)coSysClose(dirfd);
    return;
  }
  while (struct dirent *e = ::readdir(d)) {
    if (std::strncmp(e->d_name, base.c_str(), base.size()) != 0) continue;
    // Invariant (1): a temporary whose lock can be taken has no writer. The lock is held while
    // the name is removed, so no writer can take the temporary over in between.
    CoUniqueFd tmp(coSysOpenAt(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!tmp.valid()) continue;
    int rc;
    while ((rc = ::flock(tmp.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) (void)gLive.unlinkat(dirfd, e->d_name, 0);
  }
  ::closedir(d);
}

// ---------------------------------------------------------------------------------------------
// Opening below a root directory

namespace {

// The walk used where the kernel has no openat2: each component opened with O_NOFOLLOW below the
// previous one, so no symbolic link is followed at all; ".." and "." components are refused.
int openBeneathByWalk(int rootFd, const std::string &name, int lastFlags, unsigned mode) {
  int dir = rootFd;
  size_t at = 0;
  for (;;) {
    size_t slash = name.find('/', at);
    std::string part = name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    bool last = slash == std::string::npos;
    if (part.empty() && !last) { // "a//b": an empty component names nothing
      at = slash + 1;
      continue;
    }
    if (part.empty() || part == "." || part == "..") {
      if (dir != rootFd) (void)coSysClose(dir);
      errno = EXDEV;
      return -1;
    }
    int fd;
    do {
      fd = last ? ::openat(dir, part.c_str(), lastFlags | O_NOFOLLOW | O_CLOEXEC, mode)
                : ::openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY);
    } while (fd < 0 && errno == EINTR);
    int err = errno;
    if (dir != rootFd) (void)coSysClose(dir);
    if (fd < 0) {
      errno = err;
      return -1;
    }
    if (last) return fd;
    dir = fd;
    at = slash + 1;
  }
}

} // namespace

namespace {

bool validBeneathName(const char *relative, size_t length) {
  return relative && length != 0 && !std::memchr(relative, 0, length) && relative[0] != '/';
}

// Opens below the open directory rootFd (which stays open) with `flags` (O_RDONLY, or O_WRONLY
// with O_CREAT and O_APPEND) and `resolve` restrictions; answers a regular file only. The open
// never blocks (O_NONBLOCK, harmless for the regular file answered).
int openBeneathAt(int rootFd, const char *relative, size_t length, int flags, unsigned mode,
                  uint64_t resolve) {
  if (rootFd < 0 || !validBeneathName(relative, length)) {
    errno = EINVAL;
    return -1;
  }
  std::string name(relative, length);
  // Non-blocking, so that a named pipe planted under the name cannot hold the open.
  const int openFlags = flags | O_NONBLOCK;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(openFlags | O_CLOEXEC);
  how.mode = (openFlags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) fd = openBeneathByWalk(rootFd, name, openFlags, mode);
  int err = errno;
  if (fd < 0) {
    errno = err;
    return -1;
  }
  struct stat st;
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
    err = errno;
    if (::fstat(static_cast<int>(fd), &st) == 0) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    (void)coSysClose(static_cast<int>(fd));
    errno = err;
    return -1;
  }
  // O_NONBLOCK changes nothing for a regular file's reads and writes: it stays set.
  return static_cast<int>(fd);
}

// The same below the directory named root.
int openBeneath(const char *root, const char *relative, size_t length, int flags, unsigned mode,
                uint64_t resolve) {
  if (!root || !validBeneathName(relative, length)) {
    errno = EINVAL;
    return -1;
  }
  int rootFd = coSysOpen(root, O_RDONLY | O_DIRECTORY);
  if (rootFd < 0) return -1;
  const int fd = openBeneathAt(rootFd, relative, length, flags, mode, resolve);
  const int err = errno;
  (void)coSysClose(rootFd);
  errno = err;
  return fd;
}

}  // namespace

int coSysOpenBeneath(const char *root, const char *relative, size_t length) {
  return openBeneath(root, relative, length, O_RDONLY, 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

int coSysOpenBeneathAt(int rootFd, const char *relative, size_t length) {
  return openBeneathAt(rootFd, relative, length, O_RDONLY, 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

int coSysCreateBeneath(const char *root, const char *relative, size_t length, bool append,
                       unsigned mode) {
  const int fd = openBeneath(root, relative, length, O_WRONLY | O_CREAT | (append ? O_APPEND : 0),
                             mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  // Emptied only once it is known to be a regular file of our own tree.
  if (fd >= 0 && !append && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    (void)coSysClose(fd);
    errno = err;
    return -1;
  }
  return fd;
}
