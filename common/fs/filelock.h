// CoFileLock: an open file that carries a non-blocking whole-file lock (shared or exclusive) of
// its own open file description, for lock files that processes use to exclude each other.
#pragma once
#include "common/base/syscalls.h"

class CoFileLock {
public:
  enum Kind {
    kShared,     // opened read-only; any number of shared holders coexist
    kExclusive,  // opened read-write; excludes every other holder, shared or exclusive
    // A directory (opened read-only, as a directory cannot be opened for writing), locked
    // exclusively; kShared locks a directory as it does a file. Anything but a directory: ENOTDIR.
    kExclusiveDirectory,
  };

  CoFileLock() = default;
  CoFileLock(CoFileLock &&) = default;
  CoFileLock &operator=(CoFileLock &&) = default;
  CoFileLock(const CoFileLock &) = delete;
  CoFileLock &operator=(const CoFileLock &) = delete;

  // Opens the existing file `path` and takes the lock without waiting. Answers 0, or the errno
  // value: EWOULDBLOCK when another open file holds a conflicting lock, ENOENT when the file is
  // missing, anything else as the system reported it. The lock is a flock of this object's own
  // descriptor: it is not shared with other descriptors of the file in this process, is not
  // inherited by spawned children (close-on-exec), and goes with close() or the destructor.
  // Not for two threads on one object at once.
  [[nodiscard]] int open(const char *path, Kind kind);
  bool isOpen() const { return fd_.valid(); }
  // True when `path` still names the locked file (same device and inode). A holder that locked
  // a file which was unlinked or replaced meanwhile holds nothing that others can see.
  bool isNamed(const char *path) const;
  // Releases the lock and closes: 0, or the errno value of close (0 when nothing was open).
  [[nodiscard]] int close();

private:
  CoUniqueFd fd_;
};
