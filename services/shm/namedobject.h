// Named shared objects (file mappings, mutexes, events) over POSIX shared memory: system names,
// lifetime across processes, the process's handle table, and the mutex and event primitives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Results of waits and mutex requests besides 0 (obtained / signalled) and errno values.
constexpr int QSX_WAIT_ABANDONED = 128;  // a mutex whose holder ended without releasing it
constexpr int QSX_WAIT_TIMEOUT = 258;    // the time ran out

// The longest system name component (NAME_MAX of the shared-memory file system).
constexpr size_t QSX_OBJECT_NAME_MAX = 255;

// The name secret of a key directory: a file beside the instance's files (owner and group
// only), made with a fresh random secret when the instance starts and read by every process that
// names the instance's objects. A directory without one keeps names without a secret part.
inline const char QSX_NAME_KEY_FILE[] = "kovshm.key";
const unsigned QSX_NAME_KEY_MODE = 0640;

// Makes sure the key directory `dir` (absolute, ending with '/') has its name secret: one that is
// there is kept (another process may make it at the same time: the first one made is the one
// every process reads), else a fresh one is made. This process uses it from now on. 0 or errno.
int qsxMakeNameKey(const std::string &dir);

// Gives the key directory `dir` a fresh name secret in place of the one there (or a first one):
// every object named from then on gets new secret parts, in this process and every other one
// (each notices the new file). For an instance none of whose objects a live process holds: the
// names its objects had can be read by anyone while they exist, and must not be the names of its
// next run. 0 or errno.
int qsxRenewNameKey(const std::string &dir);

// Notes the directory of a key built from the absolute path `path` (up to its last '/'): the
// system names of objects whose key begins with that directory get a secret part from the
// directory's name secret. Called for every key built from a path (QSXSharedKey::set_key), so
// every process that names an instance's objects knows the directories they come from.
void qsxNoteObjectKeyPath(const char *path);

// The system name of a named object: "/" + objectName, '/' (which cannot be part of a system
// name) written as 'j'. When the name's key begins with a noted key directory (the longest one)
// whose name secret this process can read, '.' and 24 hexadecimal digits of the HMAC-SHA256 of
// the name under that secret follow (none is added to a name that already ends with its own), so
// that the system names of an instance's objects cannot be foreseen by users who cannot read its
// files: nobody else can take a name before the instance uses it. A name longer than
// QSX_OBJECT_NAME_MAX is shortened the same way in every process: its first 223 characters
// followed by the 32 lower-case hex digits of the MD5 digest of the whole name.
std::string qsxSystemObjectName(const std::string &objectName);
// The file that holds the object: "/dev/shm" + qsxSystemObjectName(objectName).
std::string qsxSystemObjectPath(const std::string &objectName);

enum class QSXNamedKind : uint16_t { mapping = 1, mutex = 2, event = 3 };

enum class QSXOpenMode {
  create,        // a new object; fails with EEXIST while a live process holds one of that name
  open,          // an existing object held by a live process; ENOENT otherwise
  createOrOpen,  // the live object when there is one, else a new one
};

// A process-local handle of an open named object; 0 is no handle. Handle values carry a per-slot
// tag, so a closed or foreign value is refused (EBADF) rather than reaching another object.
using QSXObjHandle = uint32_t;

// Opens or creates the named object `objectName` (the full name, e.g. "SEM32<key>A") of `kind`.
// For a mapping `size` is the size of a new object (ignored when an existing one is opened; at
// least 1); mutexes and events ignore it. A new object is zero-filled, mode `access` (0660, or
// 0600 for an object of this user alone; any other value is EINVAL), all its pages backed with
// memory (ENOSPC when /dev/shm is full), and a new mutex or event is initialised before any
// other process can see it. An existing object that another user owns, or that gives any
// permission to others or more to the group than `access`, is refused with EACCES and left alone. An object that no live process
// holds (left by a crash) counts as absent: open fails with ENOENT and removes it, create
// re-creates it. Opening an event as a mutex (or the reverse), or an object whose contents are
// not a valid record, fails with EINVAL. Each successful call must be paired with
// qsxNamedClose(*handle). Sets *handle (and *created when given) on success.
// Returns 0 or an errno value. Thread-safe.
int qsxNamedOpen(QSXNamedKind kind, const std::string &objectName, QSXOpenMode mode, uint64_t size,
                 QSXObjHandle *handle, bool *created = nullptr, uint32_t access = 0660);
// A process-local reference to an object this process has open, to open it again without its
// name (an open by name builds and looks up the system name). The reference names the object only
// while this process keeps a handle on it: once the process's last handle on it is closed, or in
// a child process, it is dead and qsxNamedReopen answers ENOENT. So it never leads to another
// object of the same name created later. Copyable; empty by default.
class QSXNamedRef {
public:
  bool empty() const { return obj_.expired(); }

private:
  friend QSXNamedRef qsxNamedRefOf(QSXObjHandle handle);
  friend int qsxNamedReopen(const QSXNamedRef &ref, QSXNamedKind kind, QSXObjHandle *handle);
  std::weak_ptr<void> obj_;
};
// The reference of the object a handle names (empty for a bad handle). Thread-safe.
QSXNamedRef qsxNamedRefOf(QSXObjHandle handle);
// A new handle on the object `ref` names, exactly as qsxNamedOpen(kind, its name, open) would
// give while this process has it open: 0 with *handle set; ENOENT when the reference is dead
// (open by name instead); EINVAL for another kind; EMFILE when the handle table is full. Each
// success is paired with qsxNamedClose(*handle). Thread-safe.
int qsxNamedReopen(const QSXNamedRef &ref, QSXNamedKind kind, QSXObjHandle *handle);
// Closes a handle. When it was the last handle of the process on the object, the object's mapping
// is unmapped and, when no other live process holds the object, the object is removed. A mutex
// that this process still holds keeps its memory mapped until the process ends (the kernel needs
// it to hand the mutex on as abandoned). Returns 0, EBADF for an unknown handle, or the errno of
// a step that failed (the handle is closed all the same).
int qsxNamedClose(QSXObjHandle handle);

// The base address and size of an open mapping (null, size 0, for a bad handle or another kind).
// The view is borrowed: it stays valid until the last handle of the object in this process closes.
void *qsxNamedMappingBase(QSXObjHandle handle, uint64_t *size);
// Backs [offset, offset + size) of an open mapping with memory now, so that touching it later
// cannot fail. Returns 0, EINVAL for a range outside the mapping, EBADF, or the errno value.
int qsxNamedCommit(QSXObjHandle handle, uint64_t offset, uint64_t size);

// Requests a mutex: milliseconds 0 tries once, > 0 waits up to that long, < 0 waits without limit.
// The mutex is recursive per thread. Returns 0 when obtained (with *abandoned set when its former
// holder ended without releasing it; the mutex is then made consistent and is held normally),
// QSX_WAIT_TIMEOUT when the time ran out, or an errno value (EBADF for a bad handle).
int qsxMutexLock(QSXObjHandle handle, int milliseconds, bool *abandoned);
// Releases one request of the calling thread. 0, EPERM when the thread does not hold it, EBADF.
int qsxMutexUnlock(QSXObjHandle handle);

// Events reset automatically: a post signals the event; one wait that finds it signalled returns
// and clears the flag (several posts before a wait release one wait).
// Signals the event. 0 or an errno value.
int qsxEventPost(QSXObjHandle handle);
// Clears the signal. 0 or an errno value.
int qsxEventReset(QSXObjHandle handle);
// Waits until the event is signalled and clears it: 0; QSX_WAIT_TIMEOUT when the time ran out;
// an errno value on failure. milliseconds < 0 waits without limit, 0 tests once. The flag is
// looked at at least once a second, also when no wake-up comes.
int qsxEventWait(QSXObjHandle handle, int milliseconds);
// Tests without waiting and clears: *wasSignalled tells whether it was signalled. 0 or errno.
int qsxEventTestAndReset(QSXObjHandle handle, bool *wasSignalled);

// The number of named objects this process has open (a leak check for tests).
size_t qsxNamedOpenObjectCount();

// Move-only owner of a named mapping by its full object name (for mappings whose names are not
// built from a shared key). Closes the handle in its destructor.
class QSXNamedMapping {
public:
  QSXNamedMapping() = default;
  QSXNamedMapping(const QSXNamedMapping &) = delete;
  QSXNamedMapping &operator=(const QSXNamedMapping &) = delete;
  QSXNamedMapping(QSXNamedMapping &&o) noexcept;
  QSXNamedMapping &operator=(QSXNamedMapping &&o) noexcept;
  ~QSXNamedMapping() { close(); }

  // Opens or creates the mapping (see qsxNamedOpen); closes a mapping held before. 0 or errno.
  int open(const std::string &objectName, QSXOpenMode mode, uint64_t size, bool *created = nullptr,
           uint32_t access = 0660);
  // Closes the mapping when one is held. 0 or errno.
  int close();
  bool isOpen() const { return handle_ != 0; }
  void *base() const { return base_; }
  uint64_t size() const { return size_; }
  QSXObjHandle handle() const { return handle_; }

private:
  QSXObjHandle handle_ = 0;
  void *base_ = nullptr;
  uint64_t size_ = 0;
};
