// CoPlainFile: a byte file over the system-call table.
//
// System calls: open (O_CLOEXEC always, through coSysOpen), pread/pwrite/write (looped by the
// common wrappers), fstat for the size, fsync, ftruncate, fchmod, rename, unlink, stat, access.
// Traps: a create-exclusive open sets its mode with fchmod so the umask does not decide it; an
// append write uses the current end from fstat, never O_APPEND, so positioned reads stay usable;
// rename replaces its target atomically and is never preceded by an unlink of the target.
#include "common/fs/plainfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int CoPlainFile::open(const char *path, Mode mode, unsigned perm) {
  err_ = 0;
  fd_.reset();
  append_ = mode == kAppend;
  int flags = O_RDWR;
  switch (mode) {
    case kRead: flags = O_RDONLY; break;
    case kUpdate: flags = O_RDWR; break;
    case kCreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case kCreateExclusive: flags = O_RDWR | O_CREAT | O_EXCL; break;
    case kAppend: flags = O_RDWR | O_CREAT; break;
  }
  int fd = coSysOpen(path, flags, perm);
  if (fd < 0) return err_ = errno;
  fd_.reset(fd);
  if (mode == kCreateExclusive && coSysCalls().fchmod(fd, perm) != 0) {
    err_ = errno;
    fd_.reset();
    (void)coSysCalls().unlink(path);
    return err_;
  }
  return 0;
}

ptrdiff_t CoPlainFile::readAt(void *buf, size_t n, int64_t offset) {
  if (!fd_.valid()) return err_ = EBADF, -1;
  ptrdiff_t r = coSysPreadAll(fd_.get(), buf, n, offset);
  if (r < 0) err_ = errno;
  return r;
}

bool CoPlainFile::writeAt(const void *buf, size_t n, int64_t offset) {
  if (!fd_.valid()) return err_ = EBADF, false;
  if (append_) {
    offset = size();
    if (offset < 0) return false;
  }
  if (!coSysPwriteAll(fd_.get(), buf, n, offset)) return err_ = errno, false;
  return true;
}

int64_t CoPlainFile::size() const {
  struct stat st;
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool CoPlainFile::identity(CoFileIdentity *out) const {
  return fd_.valid() && coFileIdentityOfFd(fd_.get(), out);
}

int CoPlainFile::sync() {
  if (!fd_.valid()) return err_ = EBADF;
  if (coSysCalls().fsync(fd_.get()) != 0) return err_ = errno;
  return 0;
}

int CoPlainFile::truncate(int64_t length) {
  if (!fd_.valid()) return err_ = EBADF;
  if (coSysCalls().ftruncate(fd_.get(), length) != 0) return err_ = errno;
  return 0;
}

int CoPlainFile::close() {
  if (!fd_.valid()) return 0;
  int rc = fd_.close();
  if (rc) err_ = rc;
  return rc;
}

bool CoPlainFile::exists(const char *path) {
  struct stat st;
  return path && ::stat(path, &st) == 0;
}

bool CoPlainFile::canRead(const char *path) {
  if (!path) return false;
  int fd = coSysOpen(path, O_RDONLY);
  if (fd < 0) return false;
  (void)coSysClose(fd);
  return true;
}

bool CoPlainFile::isDirectory(const char *path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int CoPlainFile::remove(const char *path) {
  return coSysCalls().unlink(path) == 0 ? 0 : errno;
}

int CoPlainFile::rename(const char *from, const char *to) {
  return coSysCalls().rename(from, to) == 0 ? 0 : errno;
}

int CoPlainFile::readWhole(const char *path, std::string &out, size_t max) {
  out.clear();
  CoPlainFile f;
  if (int rc = f.open(path, kRead)) return rc;
  int64_t sz = f.size();
  if (sz < 0) return errno ? errno : EIO;
  if (static_cast<uint64_t>(sz) > max) return EFBIG;
  out.resize(static_cast<size_t>(sz));
  ptrdiff_t r = f.readAt(&out[0], out.size(), 0);
  if (r < 0) return f.lastError();
  out.resize(static_cast<size_t>(r));
  return 0;
}

int CoPlainFile::syncDirectory(const char *dir) {
  int fd = coSysOpen(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  int rc = coSysCalls().fsync(fd) == 0 ? 0 : errno;
  (void)coSysClose(fd);
  return rc;
}
