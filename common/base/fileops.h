// Opening, locking and positioning files for the storage kernel's file primitives.
#pragma once
#include <cstdint>

// How the kernel opens a file. A number that selects sharing, never stored.
enum CoKernelOpenKind {
  CO_KOPEN_CREATE = 0,    // create or truncate, read and write; writer
  CO_KOPEN_READ = 1,      // read only; takes no lock
  CO_KOPEN_APPEND = 2,    // read and write, every write at the end; writer
  CO_KOPEN_UPDATE = 3,    // read and write an existing file; writer
  CO_KOPEN_EXCLUSIVE = 4, // read and write an existing file; writer
  CO_KOPEN_CREATE_NEW = 5 // remove what has the name, then create exclusively; writer
};

// Opens `path` (O_CLOEXEC, through the system-call table). Every writer kind takes an
// open-file-description write lock on byte 0 (F_OFD_SETLK, no wait) before the file is changed:
// a create truncates only once the lock is held, so a second writer never destroys the first
// one's data. CO_KOPEN_CREATE_NEW first removes whatever has the name (a leftover file or a planted
// link, which is never followed) and then creates the file with O_EXCL. New files get mode 0660
// (fchmod, so the umask does not narrow it).
// Only a regular file is opened: the open never waits (O_NONBLOCK, so a FIFO cannot hold it) and
// a directory is refused with EISDIR, any other kind that is not a regular file (FIFO, device,
// socket) with EINVAL, before any lock or truncation.
// Returns the descriptor, or -1 with *err set to the errno value: EACCES when another open
// description holds the lock (the descriptor is closed again).
// Any thread may call it; the lock belongs to the returned descriptor's open file description.
[[nodiscard]] int coFileOpenLocked(const char *path, CoKernelOpenKind kind, int *err);

// lseek: whence 0 from the start, 1 from the current position, 2 from the end. Returns the new
// position, or -1 with errno set.
[[nodiscard]] int64_t coFileSeek(int fd, int64_t offset, int whence);

// What tells one state of a file from another without reading it: device, inode, size, and the
// times of the last data change and status change in nanoseconds. A file replaced by rename gets
// another inode; one written in place another size or change time.
struct CoFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const CoFileIdentity &o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
           changedNs == o.changedNs;
  }
  bool operator!=(const CoFileIdentity &o) const { return !(*this == o); }
};
// stat through the system-call table: true with the identity, false (errno set) when the path
// names nothing that can be looked at.
[[nodiscard]] bool coFileIdentityOf(const char *path, CoFileIdentity *out);
// The same by fstat of an open descriptor: the file it opened, whatever its name names now.
[[nodiscard]] bool coFileIdentityOfFd(int fd, CoFileIdentity *out);
