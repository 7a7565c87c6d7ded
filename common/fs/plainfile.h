// CoPlainFile: a move-only byte file opened by mode (read, update, create, create exclusively,
// append), with positioned reads and writes, size, sync and close, and the path operations the
// procedural engines need (exists, readable, remove, rename, read a whole small file, sync a
// directory, make a directory). Everything goes through the system-call table of
// common/base/syscalls.h, so tests can fail any step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/fileops.h"
#include "common/base/syscalls.h"

class CoPlainFile {
public:
  enum Mode {
    kRead,             // existing file, read only
    kUpdate,           // existing file, read and write
    kCreate,           // created or truncated, read and write
    kCreateExclusive,  // created new (fails when the name exists), read and write
    kAppend            // created when missing, writes go to the end
  };

  CoPlainFile() = default;
  CoPlainFile(CoPlainFile &&) = default;
  CoPlainFile &operator=(CoPlainFile &&) = default;
  CoPlainFile(const CoPlainFile &) = delete;
  CoPlainFile &operator=(const CoPlainFile &) = delete;

  // Opens `path`; answers 0 or the errno value. `perm` applies to a created file (set with
  // fchmod for kCreateExclusive, so the umask cannot widen or narrow it).
  [[nodiscard]] int open(const char *path, Mode mode, unsigned perm = 0600);
  bool isOpen() const { return fd_.valid(); }
  // Reads up to n bytes at `offset`; answers the bytes read (fewer only at the end) or -1.
  [[nodiscard]] ptrdiff_t readAt(void *buf, size_t n, int64_t offset);
  // Writes all n bytes at `offset` (at the end for kAppend); false with errno on failure.
  [[nodiscard]] bool writeAt(const void *buf, size_t n, int64_t offset);
  // The file's size in bytes, or -1.
  [[nodiscard]] int64_t size() const;
  // The identity of the file open here (fstat), whatever its name names now; false when nothing
  // is open or it cannot be taken.
  [[nodiscard]] bool identity(CoFileIdentity *out) const;
  // fsync; 0 or the errno value.
  [[nodiscard]] int sync();
  // Truncates to `length`; 0 or the errno value.
  [[nodiscard]] int truncate(int64_t length);
  // Closes and reports: 0 or the errno value (0 when nothing was open).
  [[nodiscard]] int close();
  // The errno value of the last failed call on this object.
  int lastError() const { return err_; }

  static bool exists(const char *path);
  // True when `path` can be opened for reading now.
  static bool canRead(const char *path);
  // 0, or the errno value (ENOENT included).
  [[nodiscard]] static int remove(const char *path);
  // rename(2): replaces an existing target atomically. 0 or the errno value.
  [[nodiscard]] static int rename(const char *from, const char *to);
  // Reads a whole file of at most `max` bytes into `out`: 0, the errno value, or EFBIG when larger.
  [[nodiscard]] static int readWhole(const char *path, std::string &out, size_t max);
  // fsync of a directory. 0 or the errno value.
  [[nodiscard]] static int syncDirectory(const char *dir);
  // True when `path` names a directory.
  static bool isDirectory(const char *path);

private:
  CoUniqueFd fd_;
  bool append_ = false;
  int err_ = 0;
};
