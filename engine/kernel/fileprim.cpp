// File primitives of the storage kernel.
//
// Purpose: the lowest layer of the kernel's file access. Every call goes through the common
// library's system-call table (a test can fail the Nth call) and returns 0 or a numeric code;
// nothing raises.
//
// Invariants:
//   (1) Offsets are 32-bit: a write whose end would reach 2^31 bytes fails with EFBIG before any
//       byte is written, so offsets never wrap.
//   (2) Writers (create, append, update, exclusive, text create) hold an open-file-description
//       write lock on byte 0 from open to close, so a second writer of the same file gets
//       EACCES; readers take no lock. A create truncates only once the lock is held.
//   (3) A path is built whole or not at all: one that does not fit the 276-byte buffer fails
//       with ENAMETOOLONG.
//   (4) A handle is the descriptor when it fits 16 bits; a larger descriptor is closed again and
//       the open fails with EMFILE.
// Handles belong to one thread; the resolver is process wide and set before sessions start.
#include "engine/kernel/fileprim.h"

#include <cerrno>
#include <cstring>

#include "common/base/syscalls.h"
#include "common/fs/file.h"
#include "common/os/process.h"
#include "services/error/messagetext.h"

namespace {

QSXDirectoryResolver *gResolver = nullptr;

int openIn(const char *fileName, uint32_t slot, CoKernelOpenKind kind, QSXFileHandle *handle) {
  *handle = -1;
  std::string path;
  int err = 0;
  if (!qsx_index_file_path(fileName, slot, &path, &err)) return err;
  return qsx_file_open_path(path.c_str(), kind, handle);
}

} // namespace

QSXDirectoryResolver::~QSXDirectoryResolver() = default;

void qsx_set_directory_resolver(QSXDirectoryResolver *resolver) { gResolver = resolver; }
QSXDirectoryResolver *qsx_directory_resolver() { return gResolver; }

bool qsx_index_file_path(const char *fileName, uint32_t slot, std::string *path, int *err) {
  std::string data, work;
  if (!gResolver || !gResolver->directories(slot, &data, &work)) {
    *err = ENOENT;
    return false;
  }
  *path = data + fileName;
  if (path->size() + 1 > static_cast<size_t>(QSX_PATH_BUFFER)) { // invariant (3)
    *err = ENAMETOOLONG;
    return false;
  }
  return true;
}

int qsx_file_open_path(const char *path, CoKernelOpenKind kind, QSXFileHandle *handle) {
  *handle = -1;
  int err = 0;
  int fd = coFileOpenLocked(path, kind, &err);
  if (fd < 0) return err ? err : -1;
  if (fd > 0x7FFF) { // invariant (4)
    (void)coSysClose(fd);
    return EMFILE;
  }
  *handle = static_cast<QSXFileHandle>(fd);
  return 0;
}

int qsx_file_create(const char *n, uint32_t s, QSXFileHandle *h) { return openIn(n, s, CO_KOPEN_CREATE, h); }
int qsx_file_open_read(const char *n, uint32_t s, QSXFileHandle *h) { return openIn(n, s, CO_KOPEN_READ, h); }
int qsx_file_open_append(const char *n, uint32_t s, QSXFileHandle *h) { return openIn(n, s, CO_KOPEN_APPEND, h); }
int qsx_file_open_update(const char *n, uint32_t s, QSXFileHandle *h) { return openIn(n, s, CO_KOPEN_UPDATE, h); }
int qsx_file_open_exclusive(const char *n, uint32_t s, QSXFileHandle *h) {
  return openIn(n, s, CO_KOPEN_EXCLUSIVE, h);
}
int qsx_file_create_text(const char *n, uint32_t s, QSXFileHandle *h) { return openIn(n, s, CO_KOPEN_CREATE, h); }

namespace {

// A read's outcome: the bytes read become the length; none is the end of the file, fewer than
// asked a short read.
int readResult(ptrdiff_t r, int32_t *length) {
  if (r < 0) return errno ? errno : -1;
  if (r == 0) {
    *length = 0;
    return QSX_FILE_EOF;
  }
  if (r < *length) {
    *length = static_cast<int32_t>(r);
    return QSX_FILE_SHORT_READ;
  }
  return 0;
}

} // namespace

int qsx_file_read(int32_t offset, int32_t *length, void *buffer, QSXFileHandle h) {
  if (h < 0 || *length < 0) return EBADF;
  if (offset != -1) {
    if (offset < 0) return EINVAL;
    if (coFileSeek(h, offset, 0) < 0) return errno ? errno : -1;
  }
  if (*length == 0) return 0;
  return readResult(coSysReadAll(h, buffer, static_cast<size_t>(*length)), length);
}

int qsx_file_read_at(int32_t offset, int32_t *length, void *buffer, QSXFileHandle h) {
  if (h < 0 || *length < 0) return EBADF;
  if (offset < 0) return EINVAL;
  if (*length == 0) return 0;
  return readResult(coSysPreadAll(h, buffer, static_cast<size_t>(*length), offset), length);
}

int qsx_file_read_counted(int32_t offset, int seekFlag, void *buffer, uint32_t capacity,
                          QSXFileHandle h) {
  if (h < 0) return EBADF;
  if (capacity < 2) return QSX_FILE_SHORT_COUNTED;
  if (seekFlag == 1) {
    if (offset < 0) return EINVAL;
    if (coFileSeek(h, offset, 0) < 0) return errno ? errno : -1;
  }
  uint8_t *b = static_cast<uint8_t *>(buffer);
  ptrdiff_t r = coSysReadAll(h, b, 2);
  if (r < 0) return errno ? errno : -1;
  if (r == 0) return QSX_FILE_EOF;
  if (r < 2) return QSX_FILE_SHORT_COUNTED;
  uint32_t n = static_cast<uint32_t>(b[0] | b[1] << 8);
  if (n > capacity - 2) return QSX_FILE_SHORT_COUNTED;
  r = coSysReadAll(h, b + 2, n);
  if (r < 0) return errno ? errno : -1;
  return static_cast<uint32_t>(r) < n ? QSX_FILE_SHORT_COUNTED : 0;
}

int qsx_file_write(int32_t *offset, uint16_t length, const void *data, QSXFileHandle h) {
  if (h < 0) return EBADF;
  int64_t at;
  if (*offset == -1) {
    at = coFileSeek(h, 0, 2);
    if (at < 0) return errno ? errno : -1;
  } else {
    if (*offset < 0) return EINVAL;
    at = *offset;
  }
  if (at + length > 0x7FFFFFFF) return EFBIG; // invariant (1)
  if (*offset != -1 && coFileSeek(h, at, 0) < 0) return errno ? errno : -1;
  if (!coSysWriteAll(h, data, length)) return QSX_FILE_SHORT_WRITE;
  *offset = static_cast<int32_t>(at);
  return 0;
}

int qsx_file_size(int32_t *size, QSXFileHandle h) {
  if (h < 0) return EBADF;
  int64_t end = coFileSeek(h, 0, 2);
  if (end < 0) return errno ? errno : -1;
  if (end > 0x7FFFFFFF) return EFBIG;
  *size = static_cast<int32_t>(end);
  return 0;
}

int qsx_file_tell(int32_t *position, QSXFileHandle h) {
  if (h < 0) return EBADF;
  int64_t at = coFileSeek(h, 0, 1);
  if (at < 0) return errno ? errno : -1;
  if (at > 0x7FFFFFFF) return EFBIG;
  *position = static_cast<int32_t>(at);
  return 0;
}

int qsx_file_truncate(int32_t size, QSXFileHandle h) {
  if (h < 0) return EBADF;
  if (size < 0) return EINVAL;
  return coSysCalls().ftruncate(h, size) == 0 ? 0 : (errno ? errno : -1);
}

int qsx_file_close(QSXFileHandle *h) {
  if (*h < 0) return 0;
  int rc = coSysClose(*h);
  *h = -1;
  return rc == 0 ? 0 : (errno ? errno : -1);
}

int qsx_file_remove(const char *fileName, uint32_t slot) {
  std::string path;
  int err = 0;
  if (!qsx_index_file_path(fileName, slot, &path, &err)) return err;
  return coSysCalls().unlink(path.c_str()) == 0 ? 0 : (errno ? errno : -1);
}

int qsx_file_rename(const char *oldName, uint32_t slot, const char *newName) {
  std::string from, to;
  int err = 0;
  if (!qsx_index_file_path(oldName, slot, &from, &err)) return err;
  if (!qsx_index_file_path(newName, slot, &to, &err)) return err;
  return coSysCalls().rename(from.c_str(), to.c_str()) == 0 ? 0 : (errno ? errno : -1);
}

void qsx_temp_file_names_release(QSXTempNames *names) {
  if (!names || !names->privateFolder) return;
  names->privateFolder = false;
  std::string folder = names->first;
  folder.resize(folder.rfind('/') + 1);
  (void)coSysCalls().rmdir(folder.c_str());
}

void qsx_lower_base37(char *out, uint32_t value, int digits) {
  base41(out, static_cast<int>(value & 0x7FFFFFFF), digits);
  for (int i = 0; i < digits; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

namespace {

// Below this many free bytes a file system counts as full for a session's work files.
constexpr uint64_t kWorkRoom = 1 << 20;

// The folder of a session's work files: the index's work folder, or a private folder of the
// session when the work folder may not be written (a read-only index, a file system mounted
// read-only) or, for a search, its file system is full and the private folder's is not, so that
// an index whose files can be read is searched. A missing work folder stays the index's (its
// start or reset makes it again).
std::string workFolderOf(const std::string &work, bool search, bool *own) {
  *own = false;
  const bool writable = osFolderIsWritable(work);
  if (writable ? !search || !osFolderLacksRoom(work, kWorkRoom) : errno != EACCES && errno != EROFS)
    return work;
  const std::string folder = osMakePrivateFolder("kovwork.");
  if (folder.empty()) return work;
  if (writable && osFolderLacksRoom(folder, kWorkRoom)) { // as full: no better than the index's
    (void)coSysCalls().rmdir(folder.c_str());
    return work;
  }
  *own = true;
  return folder;
}

}  // namespace

char *qsx_temp_file_names(QSXTempNames *names, uint32_t slot, bool search) {
  std::memset(names, 0, sizeof *names);
  std::string data, work;
  if (!gResolver || !gResolver->directories(slot, &data, &work)) return nullptr;
  bool own = false;
  work = workFolderOf(work, search, &own);
  char pid[5], tid[2];
  qsx_lower_base37(pid, OsClProcessProperty().getId(), 5);
  qsx_lower_base37(tid, OsClThreadProperty().getId(), 2);
  std::string first = work + "$$$fn$$$." + std::string(pid, 5);
  std::string second = data + "$$$fn$$$.dat";
  if (first.size() + 1 > sizeof names->first || second.size() + 1 > sizeof names->second) {
    if (own) (void)coSysCalls().rmdir(work.c_str());
    return nullptr;
  }
  names->privateFolder = own;
  std::memcpy(names->first, first.c_str(), first.size() + 1);
  std::memcpy(names->second, second.c_str(), second.size() + 1);
  std::memcpy(names->threadCode, tid, 2);
  names->threadCode[2] = 0;
  return names->threadCode;
}
