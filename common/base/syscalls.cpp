// System-call table and the wrappers that handle the system's traps once.
//
// Linux calls used: open, close, read, write, pread, pwrite, fsync, fdatasync, ftruncate, fchmod,
// rename, unlink, mkdir, rmdir, opendir/readdir (leftover temporaries); for the named shared
// objects and the trace back end also shm_open, flock, fcntl (locks), fstat, stat, lseek,
// posix_fallocate, mmap, munmap, futex and lstat.
// Traps handled here:
//  - every descriptor is opened O_CLOEXEC, so no spawned program inherits one;
//  - EINTR is retried for open, read and write, never for close (the descriptor may already be
//    closed and its number reused by then);
//  - short reads and writes are looped;
//  - the errno of a failure is kept before any cleanup can change it.
// Whole-file rewrite order (coReplaceFile): (1) create "<path>.kovtmp.<pid>.<n>" exclusively,
// (2) write everything, (3) fdatasync, (4) close and check, (5) rename over <path>, (6) fsync the
// directory. A crash before (5) leaves the old file and a temporary that the next open removes
// (coRemoveReplaceLeftovers); after (5) the new file is complete.
#include "common/base/syscalls.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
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
long realFutex(uint32_t *word, int op, uint32_t value, const void *timeout, uint32_t *word2,
               uint32_t value3) {
  return ::syscall(SYS_futex, word, op, value, timeout, word2, value3);
}

const CoSysCalls kReal = {realOpen,  realClose,     realRead,      realWrite,  realPread,
                          realPwrite, realFsync,    realFdatasync, realFtruncate, realFchmod,
                          realRename, realUnlink,   realMkdir,     realRmdir,
                          realShmOpen, realFlock, realFcntl, realFstat, realStat, realLseek,
                          realPosixFallocate, realMmap, realMunmap, realFutex, realLstat};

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

int coSysOpen(const char *path, int flags, unsigned mode) {
  int fd;
  do {
    fd = gLive.open(path, flags | O_CLOEXEC, mode);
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

} // namespace

ptrdiff_t coSysReadAll(int fd, void *buf, size_t n) {
  return readLoop(n, [&](size_t at, size_t len) {
    return gLive.read(fd, static_cast<char *>(buf) + at, len);
  });
}

bool coSysWriteAll(int fd, const void *buf, size_t n) {
  return writeLoop(n, [&](size_t at, size_t len) {
    return gLive.write(fd, static_cast<const char *>(buf) + at, len);
  });
}

ptrdiff_t coSysPreadAll(int fd, void *buf, size_t n, int64_t off) {
  return readLoop(n, [&](size_t at, size_t len) {
    return gLive.pread(fd, static_cast<char *>(buf) + at, len, off + static_cast<int64_t>(at));
  });
}

bool coSysPwriteAll(int fd, const void *buf, size_t n, int64_t off) {
  return writeLoop(n, [&](size_t at, size_t len) {
    return gLive.pwrite(fd, static_cast<const char *>(buf) + at, len, off + static_cast<int64_t>(at));
  });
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

int coReplaceFile(const std::string &path, const void *data, size_t size, unsigned mode) {
  std::string tmp = coReplaceTempPrefix(path) + std::to_string(::getpid()) + "." +
                    std::to_string(gTempCounter.fetch_add(1));
  CoUniqueFd fd(coSysOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
  if (!fd.valid()) return errno;
  int err = 0;
  if (gLive.fchmod(fd.get(), mode) != 0 || !coSysWriteAll(fd.get(), data, size) ||
      gLive.fdatasync(fd.get()) != 0) {
    err = errno;
  } else {
    err = fd.close();
  }
  if (err == 0 && gLive.rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    fd.reset();
    (void)gLive.unlink(tmp.c_str());
    return err;
  }
  return coSyncParentDirectory(path);
}

void coRemoveReplaceLeftovers(const std::string &path) {
  std::string dir = parentOf(path);
  std::string prefix = coReplaceTempPrefix(path);
  size_t slash = prefix.rfind('/');
  std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = ::readdir(d)) {
    if (std::strncmp(e->d_name, base.c_str(), base.size()) == 0)
      (void)gLive.unlink((dir + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}
