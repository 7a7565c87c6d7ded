// The one table through which the common library's file, directory and process wrappers call the
// system, so that a test can fail the Nth call or stop at a chosen step; and the retry wrappers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Entries have the signatures of the POSIX calls they stand for (sizes as ptrdiff_t/int64_t so the
// header needs no system header). The live table starts with the real calls.
struct stat;
struct flock;
struct CoSysCalls {
  int (*open)(const char *path, int flags, unsigned mode);
  int (*close)(int fd);
  ptrdiff_t (*read)(int fd, void *buf, size_t n);
  ptrdiff_t (*write)(int fd, const void *buf, size_t n);
  ptrdiff_t (*pread)(int fd, void *buf, size_t n, int64_t off);
  ptrdiff_t (*pwrite)(int fd, const void *buf, size_t n, int64_t off);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, int64_t len);
  int (*fchmod)(int fd, unsigned mode);
  int (*rename)(const char *from, const char *to);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, unsigned mode);
  int (*rmdir)(const char *path);
  int (*openat)(int dirfd, const char *path, int flags, unsigned mode);
  int (*unlinkat)(int dirfd, const char *path, int flags);
  int (*renameat2)(int fromdirfd, const char *from, int todirfd, const char *to, unsigned flags);
  // Named shared objects and the trace back end. fcntl takes only the lock commands
  // (F_OFD_SETLK, F_OFD_SETLKW, ...); posix_fallocate answers an error number as its POSIX twin;
  // futex is the raw system call (timeout is a const struct timespec *).
  int (*shm_open)(const char *name, int flags, unsigned mode);
  int (*flock)(int fd, int operation);
  int (*fcntl)(int fd, int cmd, struct flock *lock);
  int (*fstat)(int fd, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  int64_t (*lseek)(int fd, int64_t offset, int whence);
  int (*posix_fallocate)(int fd, int64_t offset, int64_t len);
  void *(*mmap)(void *addr, size_t len, int prot, int flags, int fd, int64_t offset);
  int (*munmap)(void *addr, size_t len);
  long (*futex)(uint32_t *word, int op, uint32_t value, const void *timeout, uint32_t *word2,
                uint32_t value3);
  int (*lstat)(const char *path, struct stat *st);
  // The system's random source (getrandom(2)): bytes written or -1 with errno.
  ptrdiff_t (*getrandom)(void *buf, size_t n, unsigned flags);
};

// The live table. Tests may replace entries and must restore the saved table afterwards.
CoSysCalls &coSysCalls();
// The table of the real system calls.
const CoSysCalls &coRealSysCalls();

// open with O_CLOEXEC always added; retried on EINTR. Returns the descriptor or -1 with errno.
[[nodiscard]] int coSysOpen(const char *path, int flags, unsigned mode = 0);
// Opens `path` for reading when it is a regular file (never waiting on a FIFO or a device) and
// gives its size in bytes. Returns the descriptor (close-on-exec) or -1 with errno: EINVAL for a
// name that is not a regular file, otherwise the failing call's errno.
[[nodiscard]] int coSysOpenRegular(const char *path, int64_t *size);
// openat relative to the directory descriptor `dirfd`, with O_CLOEXEC always added; retried on
// EINTR. Returns the descriptor or -1 with errno.
[[nodiscard]] int coSysOpenAt(int dirfd, const char *path, int flags, unsigned mode = 0);
// close once (never retried on EINTR, which would close a reused descriptor). 0 or -1 with errno.
[[nodiscard]] int coSysClose(int fd);
// Reads until n bytes, end of file or an error; EINTR retried. Returns the bytes read or -1.
[[nodiscard]] ptrdiff_t coSysReadAll(int fd, void *buf, size_t n);
// Writes all n bytes; EINTR and short writes retried. Returns true, or false with errno set.
[[nodiscard]] bool coSysWriteAll(int fd, const void *buf, size_t n);
// Positioned forms of the two.
[[nodiscard]] ptrdiff_t coSysPreadAll(int fd, void *buf, size_t n, int64_t off);
[[nodiscard]] bool coSysPwriteAll(int fd, const void *buf, size_t n, int64_t off);

// The last write of this process that the system refused through coSysWriteAll or
// coSysPwriteAll, or the last open for writing or creating through coSysOpen (not one that
// found the name there already or missing): its error number, the file's path (empty when it
// could not be told), whether it was an open, and a number that grows with every such failure
// (0: none yet). A step that meets a refused write deep below it can name the file and the
// system's reason (a full disk, a read-only folder) instead of only its own failure.
struct CoWriteFailure {
  int error = 0;
  bool opening = false;
  uint64_t serial = 0;
  char path[1024] = {};
};
CoWriteFailure coLastWriteFailure();

// Move-only owner of a file descriptor; closes it in the destructor (a failure there is ignored:
// a caller for whom it matters calls close() and checks the result).
class CoUniqueFd {
public:
  CoUniqueFd() = default;
  explicit CoUniqueFd(int fd) : fd_(fd) {}
  CoUniqueFd(const CoUniqueFd &) = delete;
  CoUniqueFd &operator=(const CoUniqueFd &) = delete;
  CoUniqueFd(CoUniqueFd &&o) noexcept : fd_(o.release()) {}
  CoUniqueFd &operator=(CoUniqueFd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~CoUniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)coSysClose(fd_);
    fd_ = fd;
  }
  // Closes now and reports the outcome: 0, or the errno value.
  [[nodiscard]] int close();

private:
  int fd_ = -1;
};

// Opens the regular file named `relative` (`length` bytes, no terminator needed) below the
// directory `root` for reading, never leaving root: the name must be non-empty, relative and free
// of NUL bytes, and every component, symbolic links included, must resolve inside root (openat2
// with RESOLVE_BENEATH; where the kernel lacks openat2, a component walk that refuses every
// symbolic link). Returns the descriptor (close-on-exec) or -1 with errno: EXDEV, ELOOP or
// EINVAL for a name that would leave root, EISDIR for a directory, EINVAL for another
// non-regular file, otherwise the failing call's errno.
int coSysOpenBeneath(const char *root, const char *relative, size_t length);
// The same below the open directory `rootFd` (which stays open), for callers that open many
// files below one root.
int coSysOpenBeneathAt(int rootFd, const char *relative, size_t length);

// The create-and-write form: opens or creates (with `mode`) the regular file named `relative`
// below `root` for writing, appending when `append` is set, else emptying it. The name obeys the
// rules above, and no symbolic link is followed anywhere in it (RESOLVE_NO_SYMLINKS; the walk
// refuses every link). Returns the descriptor (close-on-exec) or -1 with errno as above (ELOOP
// for a link).
int coSysCreateBeneath(const char *root, const char *relative, size_t length, bool append,
                       unsigned mode);

// The outcome of a whole-file rewrite. Three cases, which callers must keep apart:
//  - replaced and error 0: the new contents are in place and the rename is on disk;
//  - replaced and error set: the new contents are in place (every reader sees them), but the
//    directory could not be synced, so a power loss might still bring the old file back. The
//    change is made and is reported as made;
//  - not replaced (error set): the old file is kept unchanged and no temporary is left.
struct CoReplaceResult {
  int error = 0;          // errno of the step that failed, 0 when every step succeeded
  bool replaced = false;  // the new contents are in place under the file's name
};

// Writes the new contents to the temporary's descriptor; returns 0 or the errno value.
using CoReplaceWriter = std::function<int(int fd)>;

// Rewrites a whole file so that a crash at any moment leaves either the old or the new contents:
// a temporary in the same directory (created exclusively and locked, mode set with fchmod), the
// data written, fdatasync, close, rename over the file, fsync of the directory. On a failure
// before the rename the temporary is removed and the old file is kept.
// Other threads and processes may rewrite other files at once; two writers of one file both
// succeed and the later rename wins.
[[nodiscard]] CoReplaceResult coReplaceFile(const std::string &path, const void *data,
                                            size_t size, unsigned mode = 0660);
// The same, with the contents produced by `writer` (a streaming copy, for example).
[[nodiscard]] CoReplaceResult coReplaceFileWith(const std::string &path, unsigned mode,
                                                const CoReplaceWriter &writer);
// The name pattern of the temporaries coReplaceFile makes for `path`: path + ".kovtmp." + suffix.
std::string coReplaceTempPrefix(const std::string &path);
// Removes the temporaries that an interrupted rewrite of `path` left behind: only those whose
// writer is gone (no process holds the temporary's lock). A live writer's temporary is kept.
void coRemoveReplaceLeftovers(const std::string &path);
// Makes a completely written file the new `to`: fdatasync of `from` (opened read-only, no link
// followed), rename over `to`, fsync of the directory. A crash at any step leaves `to` old or new.
// 0 or the errno value (`from` stays on a failure).
int coCommitFile(const std::string &from, const std::string &to);
// fsync of the directory that holds `path`. 0 or the errno value.
[[nodiscard]] int coSyncParentDirectory(const std::string &path);
