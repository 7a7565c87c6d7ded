// Named shared objects over POSIX shared memory.
//
// Purpose. The engine's processes share tables in named file mappings and synchronise through
// named mutexes and events. Each such object is one POSIX shared-memory object (shm_open) whose
// name is "/" + the object's name, and whose life follows the rules of named kernel objects: it
// exists while any process holds it and vanishes with the last holder; a mutex whose holder ended
// without releasing it goes to the next requester as "abandoned".
//
// Design.
// - Holding. Every process that has an object open keeps one descriptor on it with a shared
//   flock (LOCK_SH). flock locks belong to the open file description and are dropped by the
//   kernel when the process ends, however it ends. So "a live process holds the object" is
//   exactly "someone holds a shared flock on it", and a try for an exclusive flock on a fresh
//   description succeeds exactly when nobody does. An object that nobody holds was left by a crash
//   (or is being created right now, see the gate): it is stale and counts as absent.
// - The gate. Creating, opening and the last close of an object are serialised by an
//   open-file-description record lock (F_OFD_SETLKW, byte 0) on the object's own file; these do
//   not interact with flock. Whoever holds the gate re-checks that the descriptor it holds still
//   names the object (fstat of the descriptor against stat of /dev/shm/NAME, device and inode):
//   a closer or a creator may have removed or replaced the name before the gate was obtained.
//   Transitions, all under the gate:
//     openProtocol:   name -> descriptor; no holder -> ENOENT (and remove the object when it
//                     is stale, i.e. sized); else take LOCK_SH, map, check the record.
//     createProtocol: O_CREAT|O_EXCL; on EEXIST open the existing one; a holder -> EEXIST (or
//                     use it, createOrOpen); no holder and not ours -> remove it and start again
//                     (an empty one, which a creator may be about to take over, only after
//                     waiting up to 50 ms); ours -> fchmod (0660, or the caller's 0600),
//                     size, initialise, LOCK_SH.
//   A creator sizes the object only inside the gate, so outside the gate an object that nobody
//   holds and that has a size is certainly stale.
//     closeProtocol:  unmap; try to turn the flock exclusive; success means we were the last
//                     holder -> remove the name if it still names our object; drop the flock
//                     and the gate; close.
//   Exclusive flocks are only ever tried under the gate, and only with LOCK_NB, so the
//   non-atomic flock conversions (exclusive to shared when a creator finishes) are never seen.
// - One process, one mapping. The process keeps one descriptor and one mapping per object, shared
//   by all handles it opens on it (a table of handles -> objects); a robust mutex must be locked
//   and unlocked at the same address, because the kernel's list of robust mutexes held by a thread
//   records addresses. A mutex that this process still holds when its last handle closes keeps
//   its mapping until the process ends, for the same reason.
// - References. qsxNamedRefOf gives a weak reference to a process's OpenObject, and
//   qsxNamedReopen adds a handle to it without building or looking up its name, but only while it
//   is live, i.e. in the table by name (invariant (8)). A process that reopens the same objects for
//   every request (the named semaphores of an index) keeps the references instead of the names.
// - Mutex record: a process-shared, robust, recursive pthread mutex. EOWNERDEAD is the abandoned
//   case: the mutex is made consistent and counts as obtained.
// - Event record: a process-shared robust mutex guarding a signalled flag, and a 32-bit wake
//   sequence that waiters sleep on with FUTEX_WAIT_BITSET (absolute CLOCK_MONOTONIC deadline).
//   A post sets the flag, raises the sequence and wakes every sleeper; one waiter takes the flag
//   (automatic reset), the others sleep again. A pthread condition variable is not used: with the
//   system's C library a waiter killed while it sleeps leaves the condition variable's group
//   counts raised, and every later broadcast then blocks for ever. A killed futex sleeper leaves
//   nothing behind.
//
// Invariants.
//   (1) A mutex or event record becomes visible (its holder takes LOCK_SH and leaves the gate)
//       only after it is fully initialised; every holder of an object holds LOCK_SH on it.
//   (2) An object name is removed only by a process holding the gate that saw no holder, and only
//       when the name still names the inode it checked.
//   (3) Per process: at most one OpenObject per system name; handles > 0 while in the table.
//   (4) An object that another user owns, or that gives any permission to others (mode & 0007)
//       or to the group beyond what the caller asked for, is refused with EACCES right after it
//       is opened: never gated, joined, used or removed.
//   (5) A new object's pages are all backed (posix_fallocate) before any of them is touched, so
//       a full /dev/shm fails the create with ENOSPC instead of a SIGBUS later.
//   (6) An event wait sleeps at most one second between two looks at the flag, so a poster
//       killed between setting the flag and waking the sleepers delays a wait by a second at
//       most.
//   (7) No lock of the layer outlives the call that took it, except the shared flock of a
//       holder: the gate and every exclusive flock are dropped explicitly (F_UNLCK, LOCK_UN)
//       before their descriptor closes, on every path, and a close drops the holder's flock
//       the same way. A child forked while a process held an object shares the open file
//       descriptions, and a plain close would leave their locks to the child until it ends.
//   (8) An OpenObject is live exactly while it is in the table by name; a reopen adds a handle
//       only to a live one, so it finds the object an open by name would find.
//
// Locks. The process-wide registry mutex guards the handle table and each OpenObject's counters;
// it is held across the open and close protocols (so they are serialised within the process) but
// never while waiting on a shared mutex or event. Shared memory holds only MutexRecord and
// EventRecord (below) or a mapping's own bytes.
//
// Byte layout (host order, checked by static_assert):
//   MutexRecord: 0 magic u32 "KVSM" | 4 version u16 (1) | 6 kind u16 (2) | 8 reserved 8 bytes |
//                16 pthread_mutex_t (40 bytes)                                     = 56 bytes
//   EventRecord: 0 magic u32 | 4 version u16 | 6 kind u16 (3) | 8 signalled u32 |
//                12 wake sequence u32 | 16 pthread_mutex_t (40 bytes)                 = 56 bytes
//
// Crash behaviour. A process killed at any step leaves at worst a stale object file in /dev/shm:
// holders' flocks vanish with them; the next create or open of that name removes or re-creates
// it. A crash inside the gate releases the gate. A crash while holding a mutex abandons it.
// A normally ending process that still has objects open gives them back at exit (without
// unmapping, since static destructors may still use them).
//
// Failures. Every step of create, open and close reports its errno; a failed create removes the
// name it made, a failed open leaves the object as it was, and a failed close still closes the
// descriptor (the object, if this was its last holder, is then stale and removed by the next
// create or open of its name).
//
// Linux calls used, all through the system-call table of common/base (so tests can fail each):
// shm_open (O_CLOEXEC always), flock, fcntl(F_OFD_SETLKW), fstat, stat, fchmod, ftruncate,
// posix_fallocate, mmap/munmap, unlink, futex; and pthread robust mutexes with
// pthread_mutex_clocklock (CLOCK_MONOTONIC). Traps: EINTR is retried for locks and waits, never
// for close; flock conversions are not atomic (see the gate).
#include "services/shm/namedobject.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/base/syscalls.h"
#include "common/os/process.h"
#include "common/util/md5.h"
#include "services/config/secret.h"

namespace {

constexpr uint32_t kMagic = 0x4d53564b;  // "KVSM" read as little-endian bytes
constexpr uint16_t kVersion = 1;
constexpr int kProtocolAttempts = 64;
constexpr int kEmptyWaits = 50;  // 1 ms each
constexpr int kWaitSliceMs = 1000;  // the longest sleep of an event wait between two looks
constexpr size_t kShortPrefix = QSX_OBJECT_NAME_MAX - 32;

struct MutexRecord {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t reserved[2];
  pthread_mutex_t mutex;
};
static_assert(std::is_trivially_copyable<MutexRecord>::value, "shared record");
static_assert(sizeof(pthread_mutex_t) == 40, "x86_64 glibc mutex size");
static_assert(offsetof(MutexRecord, kind) == 6 && offsetof(MutexRecord, mutex) == 16, "layout");
static_assert(sizeof(MutexRecord) == 56, "layout");

struct EventRecord {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t signalled;  // guarded by mutex
  uint32_t wakeSeq;    // futex word; raised by every post, under mutex
  pthread_mutex_t mutex;
};
static_assert(std::is_trivially_copyable<EventRecord>::value, "shared record");
static_assert(offsetof(EventRecord, signalled) == 8 && offsetof(EventRecord, wakeSeq) == 12 &&
                  offsetof(EventRecord, mutex) == 16,
              "layout");
static_assert(sizeof(EventRecord) == 56, "layout");

size_t recordSize(QSXNamedKind kind) {
  return kind == QSXNamedKind::mutex ? sizeof(MutexRecord) : sizeof(EventRecord);
}

// ---- time -------------------------------------------------------------------------------------

timespec monotonicDeadline(int milliseconds) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += milliseconds / 1000;
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// ---- lifetime protocol helpers ----------------------------------------------------------------

CoSysCalls &sys() { return coSysCalls(); }

// Takes (lock) or drops the gate of an object. 0 or errno.
int gate(int fd, bool lock) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (sys().fcntl(fd, lock ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// flock with EINTR retried. 0 or errno.
int flockRetry(int fd, int op) {
  while (sys().flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}


// The descriptor of one step of the protocol (an open, a create or a close), which owns the locks
// the step takes on it (invariant (7)). Closing a descriptor does not release the gate or a flock
// while a child forked meanwhile still shares its open file description: the child would hold
// them until it ends, and every other process's open and close of the object would wait for it.
// So the gate and every flock the step took are dropped explicitly before the descriptor closes,
// on every path. release() hands the descriptor on with its shared flock (the process's hold on
// the object, the one lock meant to outlive the step); the gate must have been left by then.
class StepFd {
public:
  // `holdsFlock`: the descriptor comes with the process's shared flock, which this step gives back.
  explicit StepFd(int fd = -1, bool holdsFlock = false) : fd_(fd), flocked_(holdsFlock) {}
  StepFd(const StepFd &) = delete;
  StepFd &operator=(const StepFd &) = delete;
  ~StepFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Takes the gate (waiting for it). 0 or errno.
  int enterGate() {
    int rc = gate(fd_, true);
    gated_ = rc == 0;
    return rc;
  }
  // Leaves the gate. 0 or errno (the gate then counts as left: it goes at reset at the latest).
  int leaveGate() {
    if (!gated_) return 0;
    int rc = gate(fd_, false);
    if (rc == 0) gated_ = false;
    return rc;
  }
  // flock with EINTR retried; the lock is dropped at reset unless released. 0 or errno.
  int lock(int op) {
    flocked_ = true;
    return flockRetry(fd_, op);
  }
  // Hands the descriptor on with its flock. REQUIRES: the gate was left.
  int release() {
    int fd = fd_;
    fd_ = -1;
    gated_ = flocked_ = false;
    return fd;
  }
  // Drops the step's flock and gate, then closes (errors of the unlocks are of no use here: the
  // close that follows ends this descriptor's part in any case).
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      if (flocked_) (void)flockRetry(fd_, LOCK_UN);
      if (gated_) (void)gate(fd_, false);
      (void)coSysClose(fd_);
    }
    fd_ = fd;
    gated_ = flocked_ = false;
  }

private:
  int fd_;
  bool gated_ = false;
  bool flocked_;
};

// Whether the object has not been sized yet (a creation before the gate, or its crash):
// 0 with *empty set, or errno.
int isEmpty(int fd, bool *empty) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return errno;
  *empty = st.st_size == 0;
  return 0;
}

// Whether `fd` still is the object that `path` names: 0 and *same set, or errno. A name that
// no longer exists is "not the same".
int sameObject(int fd, const std::string &path, bool *same) {
  struct stat a, b;
  *same = false;
  if (sys().fstat(fd, &a) != 0) return errno;
  if (sys().stat(path.c_str(), &b) != 0) return errno == ENOENT ? 0 : errno;
  *same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return 0;
}

// An object that another user owns, or that gives any permission to others or more to the group
// than `access` does, is never joined, used or removed (invariant (4)): EACCES. 0 for an object
// of ours, or the errno of fstat.
int checkOwner(int fd, uint32_t access) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return errno;
  if (st.st_uid != geteuid() || (st.st_mode & 0007) != 0 || (st.st_mode & 0070 & ~access) != 0 ||
      !S_ISREG(st.st_mode))
    return EACCES;
  return 0;
}

int shmOpenRetry(const std::string &sysName, int flags, mode_t mode) {
  for (;;) {
    int fd = sys().shm_open(sysName.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Removes the name of an object. REQUIRES: the gate, and `fd` checked to be what `path` names.
void removeName(const std::string &path) { (void)sys().unlink(path.c_str()); }

// A mapping that is unmapped unless released.
struct ScopedMap {
  void *base = nullptr;
  size_t len = 0;
  ~ScopedMap() {
    if (base) (void)sys().munmap(base, len);
  }
  void *release() {
    void *b = base;
    base = nullptr;
    return b;
  }
};

// Maps an opened object and checks what it holds. 0 or errno.
int mapAndCheck(int fd, QSXNamedKind kind, ScopedMap *map, uint64_t *size) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return errno;
  if (st.st_size <= 0) return EINVAL;
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  size_t len;
  if (kind == QSXNamedKind::mapping) {
    len = static_cast<size_t>(fileSize);
  } else {
    len = recordSize(kind);
    if (fileSize < len) return EINVAL;
  }
  void *p = sys().mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return errno;
  map->base = p;
  map->len = len;
  if (kind != QSXNamedKind::mapping) {
    // Both records start with magic, version and kind at the same offsets.
    const MutexRecord *head = static_cast<const MutexRecord *>(p);
    if (head->magic != kMagic || head->version != kVersion ||
        head->kind != static_cast<uint16_t>(kind))
      return EINVAL;
  }
  *size = kind == QSXNamedKind::mapping ? fileSize : len;
  return 0;
}

int initMutexAttr(pthread_mutexattr_t *a, int type) {
  int rc = pthread_mutexattr_init(a);
  if (rc == 0) rc = pthread_mutexattr_setpshared(a, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(a, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutexattr_settype(a, type);
  return rc;
}

// Initialises the record of a new mutex or event in zero-filled memory. 0 or errno.
int initRecord(void *base, QSXNamedKind kind) {
  pthread_mutexattr_t a;
  int rc;
  if (kind == QSXNamedKind::mutex) {
    MutexRecord *r = static_cast<MutexRecord *>(base);
    rc = initMutexAttr(&a, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&r->mutex, &a);
    pthread_mutexattr_destroy(&a);
    if (rc != 0) return rc;
    r->version = kVersion;
    r->kind = static_cast<uint16_t>(kind);
    r->magic = kMagic;
  } else {
    EventRecord *r = static_cast<EventRecord *>(base);
    rc = initMutexAttr(&a, PTHREAD_MUTEX_NORMAL);
    if (rc == 0) rc = pthread_mutex_init(&r->mutex, &a);
    pthread_mutexattr_destroy(&a);
    if (rc != 0) return rc;
    r->signalled = 0;
    r->wakeSeq = 0;
    r->version = kVersion;
    r->kind = static_cast<uint16_t>(kind);
    r->magic = kMagic;
  }
  return 0;
}

struct Opened {
  int fd = -1;
  void *base = nullptr;
  size_t mapLen = 0;
  uint64_t size = 0;
  bool created = false;
};

// Joins an object a live process holds. REQUIRES: fd is the object's, we hold its gate, and its
// exclusive flock is refused. Takes a shared flock, maps and checks the object, leaves the gate
// and hands descriptor and mapping to `out`. 0 or errno (then the mapping is undone and fd stays
// the caller's).
int joinLive(StepFd &fd, QSXNamedKind kind, Opened *out) {
  if (int rc = fd.lock(LOCK_SH | LOCK_NB)) return rc;
  ScopedMap map;
  if (int rc = mapAndCheck(fd.get(), kind, &map, &out->size)) return rc;
  if (int rc = fd.leaveGate()) return rc;
  out->mapLen = map.len;
  out->base = map.release();
  out->fd = fd.release();
  out->created = false;
  return 0;
}

// Opens an existing object held by a live process. 0 or errno (ENOENT: absent or stale;
// EACCES: not ours).
int openProtocol(const std::string &sysName, const std::string &path, QSXNamedKind kind,
                 uint32_t access, Opened *out) {
  for (int attempt = 0; attempt < kProtocolAttempts; ++attempt) {
    StepFd fd(shmOpenRetry(sysName, O_RDWR, 0));
    if (!fd.valid()) return errno;
    if (int rc = checkOwner(fd.get(), access)) return rc;
    if (int rc = fd.enterGate()) return rc;
    bool same = false;
    if (int rc = sameObject(fd.get(), path, &same)) return rc;
    if (!same) continue;  // removed or replaced meanwhile
    int ex = fd.lock(LOCK_EX | LOCK_NB);
    if (ex == 0) {
      // Nobody holds it. Empty: a creator has not reached the gate yet (or died before it sized
      // the object); the creation is not finished, so the object does not exist yet, and its
      // removal is left to creators. Sized: left by a crash; remove it (invariant (2)).
      bool empty = false;
      if (int rc = isEmpty(fd.get(), &empty)) return rc;
      if (!empty) removeName(path);
      return ENOENT;
    }
    if (ex != EWOULDBLOCK) return ex;
    return joinLive(fd, kind, out);
  }
  return EAGAIN;
}

// Sizes, reserves, maps and initialises a new object. REQUIRES: we created it and hold its
// gate and its exclusive flock. 0 or errno; on success `map` holds the view.
int buildObject(int fd, QSXNamedKind kind, uint64_t fileSize, uint32_t access, ScopedMap *map) {
  if (sys().fchmod(fd, access) != 0) return errno;
  if (sys().ftruncate(fd, static_cast<int64_t>(fileSize)) != 0) return errno;
  // Every page is backed before it is first touched (invariant (5)): a full /dev/shm is ENOSPC
  // here, never a SIGBUS when a page is written later.
  int rc;
  do {
    rc = sys().posix_fallocate(fd, 0, static_cast<int64_t>(fileSize));
  } while (rc == EINTR);
  if (rc != 0) return rc;
  void *p = sys().mmap(nullptr, static_cast<size_t>(fileSize), PROT_READ | PROT_WRITE, MAP_SHARED,
                       fd, 0);
  if (p == MAP_FAILED) return errno;
  map->base = p;
  map->len = static_cast<size_t>(fileSize);
  return kind == QSXNamedKind::mapping ? 0 : initRecord(p, kind);
}

// Creates a new object, or (createOrOpen) opens the live one. 0 or errno (EEXIST: live;
// EACCES: an object of that name is not ours).
int createProtocol(const std::string &sysName, const std::string &path, QSXNamedKind kind,
                   QSXOpenMode mode, uint64_t size, uint32_t access, Opened *out) {
  int emptyWaits = 0;
  for (int attempt = 0; attempt < kProtocolAttempts; ++attempt) {
    bool fresh = true;
    StepFd fd(shmOpenRetry(sysName, O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!fd.valid()) {
      if (errno != EEXIST) return errno;
      fd.reset(shmOpenRetry(sysName, O_RDWR, 0));
      if (!fd.valid()) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return errno;
      }
      fresh = false;
      if (int rc = checkOwner(fd.get(), access)) return rc;
    }
    // From here until the object is published, a failure removes a name we created ourselves.
    bool ours = fresh;
    auto failed = [&](int rc) {
      if (ours) removeName(path);
      return rc;
    };
    if (int rc = fd.enterGate()) return failed(rc);
    bool same = false;
    if (int rc = sameObject(fd.get(), path, &same)) return failed(rc);
    if (!same) continue;  // removed as stale or replaced meanwhile
    int ex = fd.lock(LOCK_EX | LOCK_NB);
    if (ex != 0) {
      if (ex != EWOULDBLOCK) return failed(ex);
      if (mode == QSXOpenMode::create) return EEXIST;  // a live process holds it
      return joinLive(fd, kind, out);
    }
    if (!fresh) {
      // Nobody holds it. An empty object is most likely being created by a process that has not
      // reached the gate yet: give it a moment (removing it would make concurrent creators undo
      // each other's work) before it counts as left by a crash. A sized one is stale at once.
      bool empty = false;
      if (int rc = isEmpty(fd.get(), &empty)) return rc;
      if (empty && emptyWaits < kEmptyWaits) {
        ++emptyWaits;
        --attempt;
        fd.reset();
        usleep(1000);
        continue;
      }
      // Stale: remove it and create a new one (invariant (2)).
      removeName(path);
      continue;
    }
    // Ours and new; we hold the gate and the exclusive flock. Build it, then publish it by
    // turning the flock shared (invariant (1)).
    uint64_t fileSize = kind == QSXNamedKind::mapping ? size : recordSize(kind);
    ScopedMap map;
    int rc = buildObject(fd.get(), kind, fileSize, access, &map);
    if (rc == 0) rc = fd.lock(LOCK_SH);
    if (rc == 0) rc = fd.leaveGate();
    if (rc != 0) return failed(rc);
    out->mapLen = map.len;
    out->size = fileSize;
    out->base = map.release();
    out->fd = fd.release();
    out->created = true;
    return 0;
  }
  return EAGAIN;
}

// Gives the process's hold on an object back: removes the object when this was the last holder.
// The descriptor is closed in every case. 0, or the errno of a step that failed: the object may
// then be left without a holder, where the next create or open of its name removes it.
int closeProtocol(int descriptor, const std::string &path) {
  StepFd fd(descriptor, true);
  int rc = fd.enterGate();
  if (rc == 0) {
    // Turning our own shared flock exclusive succeeds only when nobody else holds the object.
    // On failure the kernel has already dropped our shared lock; we close next in any case.
    int ex = fd.lock(LOCK_EX | LOCK_NB);
    if (ex == 0) {
      bool same = false;
      rc = sameObject(fd.get(), path, &same);
      if (rc == 0 && same && sys().unlink(path.c_str()) != 0 && errno != ENOENT) rc = errno;
    } else if (ex != EWOULDBLOCK) {
      rc = ex;
    }
  }
  return rc;  // the reset of fd drops the flock and the gate, then closes
}

// ---- the process's table of objects and handles ------------------------------------------------

struct OpenObject {
  QSXNamedKind kind;
  std::string sysName;
  std::string path;
  int fd = -1;
  void *base = nullptr;
  size_t mapLen = 0;
  uint64_t size = 0;
  int handles = 0;    // guarded by the registry mutex
  int lockDepth = 0;  // mutex requests of this process not yet released; registry mutex
  bool keepMapped = false;  // a held mutex, or given back at exit: never unmapped
  bool live = false;  // in the table by name (this process holds it); registry mutex
  ~OpenObject() {
    if (base && !keepMapped) (void)sys().munmap(base, mapLen);
  }
};

struct Slot {
  uint16_t tag = 0;
  std::shared_ptr<OpenObject> obj;
};

class Registry {
public:
  std::mutex mu;
  std::vector<Slot> slots;
  size_t firstFree = 0;  // no free slot lies below it
  std::map<std::string, std::shared_ptr<OpenObject>> byName;
  pid_t pid = 0;
  uint16_t salt = 0;
  bool exitHookSet = false;

  // REQUIRES mu. Forgets what a parent process had open (after fork the descriptors and the
  // flocks are the parent's; closing our copies of the descriptors does not drop the flocks).
  void checkProcess() {
    pid_t now = static_cast<pid_t>(osCurrentProcessId());
    if (pid == now) return;
    for (auto &e : byName) {
      if (e.second->fd >= 0) (void)coSysClose(e.second->fd);
      e.second->fd = -1;
      e.second->keepMapped = true;  // a copy of the parent's view may still be in use here
      e.second->live = false;
    }
    byName.clear();
    slots.clear();
    firstFree = 0;
    pid = now;
    salt = static_cast<uint16_t>((static_cast<uint32_t>(now) * 2654435761u) >> 16);
  }

  // REQUIRES mu. A new handle on `obj`, or 0 when the table is full.
  QSXObjHandle addHandle(const std::shared_ptr<OpenObject> &obj) {
    size_t i = firstFree;
    while (i < slots.size() && slots[i].obj) ++i;
    if (i == slots.size()) {
      if (slots.size() >= 0xFFFF) return 0;
      Slot s;
      s.tag = static_cast<uint16_t>(salt + i * 40503u);
      slots.push_back(s);
    }
    Slot &s = slots[i];
    if (++s.tag == 0) s.tag = 1;
    s.obj = obj;
    firstFree = i + 1;
    ++obj->handles;
    return (static_cast<uint32_t>(s.tag) << 16) | static_cast<uint32_t>(i + 1);
  }

  // REQUIRES mu. The slot of a valid handle, or null.
  Slot *slotOf(QSXObjHandle h) {
    size_t i = (h & 0xFFFFu);
    if (i == 0 || i > slots.size()) return nullptr;
    Slot &s = slots[i - 1];
    if (!s.obj || s.tag != (h >> 16)) return nullptr;
    return &s;
  }

  std::shared_ptr<OpenObject> lookup(QSXObjHandle h, QSXNamedKind kind) {
    std::lock_guard<std::mutex> g(mu);
    checkProcess();
    Slot *s = slotOf(h);
    if (!s || s->obj->kind != kind) return nullptr;
    return s->obj;
  }
};

void giveBackAtExit();

Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: handles may be closed during exit
  return *r;
}

// At normal exit, objects still open are given back so that the last holder removes them.
// Mappings stay: objects destroyed after this hook may still read them.
void giveBackAtExit() {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.pid != static_cast<pid_t>(osCurrentProcessId())) return;
  for (auto &e : r.byName) {
    OpenObject &o = *e.second;
    o.keepMapped = true;
    o.live = false;
    if (o.fd >= 0) (void)closeProtocol(o.fd, o.path);
    o.fd = -1;
  }
  r.byName.clear();
  for (Slot &s : r.slots) s.obj.reset();
  r.firstFree = 0;
}

// Locks a robust mutex: milliseconds < 0 without limit, 0 once, else until the deadline.
// EOWNERDEAD is turned into success with *abandoned set. 0, EBUSY/ETIMEDOUT, or errno.
int robustLock(pthread_mutex_t *m, int milliseconds, bool *abandoned) {
  int rc;
  if (milliseconds < 0) {
    rc = pthread_mutex_lock(m);
  } else if (milliseconds == 0) {
    rc = pthread_mutex_trylock(m);
  } else {
    timespec deadline = monotonicDeadline(milliseconds);
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  }
  if (rc == EOWNERDEAD) {
    if (abandoned) *abandoned = true;
    rc = pthread_mutex_consistent(m);
  }
  return rc;
}

// The internal mutex of an event, without limit.
int lockEvent(EventRecord *r) {
  bool abandoned = false;
  return robustLock(&r->mutex, -1, &abandoned);
}

long futexWake(uint32_t *word) {
  return sys().futex(word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word == expected, until woken or the absolute monotonic deadline (null: none).
// 0 (woken, value changed or interrupted) or ETIMEDOUT or errno.
int futexWait(uint32_t *word, uint32_t expected, const timespec *deadline) {
  long rc = sys().futex(word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                        FUTEX_BITSET_MATCH_ANY);
  if (rc == 0) return 0;
  if (errno == EAGAIN || errno == EINTR) return 0;
  return errno;
}

// ---- secret parts of object names -----------------------------------------------------------

// The directories that keys of this process were built from (translated text -> real path), and
// the name secrets read from them. A secret that could not be had is tried again after a second
// at the earliest (the directory may not exist yet when the first key is built).
struct NameSecrets {
  struct Known {
    std::string secret;
    bool ok = false;
    // The file the secret was read from: a file made anew (an instance set up again at the same
    // place) is read again.
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    std::chrono::steady_clock::time_point triedAt{};
    bool tried = false;
  };
  std::mutex mu;
  std::map<std::string, std::string> dirs;
  std::map<std::string, Known> secrets;
};

NameSecrets &nameSecrets() {
  static NameSecrets *n = new NameSecrets;  // never destroyed: used by exit handlers
  return *n;
}

constexpr size_t kTagLength = 1 + 2 * QSX_NAME_TAG_BYTES;  // '.' and the hexadecimal digits

// Reads the name secret of `dir` into the table. 0 or errno. REQUIRES: n.mu.
int readNameKey(NameSecrets &n, const std::string &dir) {
  std::string value;
  struct stat st;
  if (sys().stat((dir + QSX_NAME_KEY_FILE).c_str(), &st) != 0) return errno;
  const int rc = qsxReadKeyFile(dir + QSX_NAME_KEY_FILE, value);
  if (rc != 0) return rc;
  NameSecrets::Known &k = n.secrets[dir];
  k.secret.swap(value);
  k.ok = true;
  k.dev = st.st_dev;
  k.ino = st.st_ino;
  k.mtime = st.st_mtim;
  if (!value.empty()) qsxWipe(&value[0], value.size());
  return 0;
}

// The secret of the key directory `dir`; false when it cannot be had. REQUIRES: n.mu.
bool secretOf(NameSecrets &n, const std::string &dir, std::string *secret) {
  NameSecrets::Known &k = n.secrets[dir];
  if (k.ok) {
    struct stat st;
    const bool same = sys().stat((dir + QSX_NAME_KEY_FILE).c_str(), &st) == 0 &&
                      st.st_dev == k.dev && st.st_ino == k.ino &&
                      st.st_mtim.tv_sec == k.mtime.tv_sec && st.st_mtim.tv_nsec == k.mtime.tv_nsec;
    if (same) {
      *secret = k.secret;
      return true;
    }
    k.ok = false;
    k.tried = false;
    qsxWipe(&k.secret[0], k.secret.size());
    k.secret.clear();
  }
  const auto now = std::chrono::steady_clock::now();
  if (k.tried && now - k.triedAt < std::chrono::seconds(1)) return false;
  k.tried = true;
  k.triedAt = now;
  if (readNameKey(n, dir) != 0) return false;
  *secret = n.secrets[dir].secret;
  return true;
}

// The name's secret part: '.' and hexadecimal digits of the HMAC of the name under the secret of
// the longest noted key directory that the name's key begins with (the key begins at the first
// 'j', the translated '/' of its path); "" when no noted directory fits or its secret cannot be
// had. A name that already ends with its own secret part gets none added.
std::string secretPartOf(const std::string &name) {
  const size_t keyStart = name.find('j');
  if (keyStart == std::string::npos) return "";
  NameSecrets &n = nameSecrets();
  std::string secret;
  {
    std::lock_guard<std::mutex> g(n.mu);
    const std::string *best = nullptr;
    size_t bestLength = 0;
    for (const auto &d : n.dirs) {
      if (d.first.size() > bestLength && name.compare(keyStart, d.first.size(), d.first) == 0) {
        best = &d.second;
        bestLength = d.first.size();
      }
    }
    if (!best || !secretOf(n, *best, &secret)) return "";
  }
  auto tagOf = [&](const std::string &text) { return qsxNameTag(secret, text); };
  if (name.size() > kTagLength + keyStart) {
    const std::string base = name.substr(0, name.size() - kTagLength);
    if (name.compare(base.size(), kTagLength, tagOf(base)) == 0) return "";
  }
  return tagOf(name);
}

}  // namespace

int qsxMakeNameKey(const std::string &dir) {
  if (dir.empty() || dir[0] != '/' || dir.back() != '/') return EINVAL;
  NameSecrets &n = nameSecrets();
  std::lock_guard<std::mutex> g(n.mu);
  int rc = readNameKey(n, dir);
  if (rc == ENOENT) {
    rc = qsxEnsureKeyFile(dir + QSX_NAME_KEY_FILE, QSX_NAME_KEY_MODE);
    if (rc == 0) rc = readNameKey(n, dir);
  }
  return rc;
}

int qsxRenewNameKey(const std::string &dir) {
  if (dir.empty() || dir[0] != '/' || dir.back() != '/') return EINVAL;
  std::string secret(QSX_SECRET_SIZE, '\0');
  if (!qsxRandomBytes(&secret[0], secret.size())) return EIO;
  NameSecrets &n = nameSecrets();
  std::lock_guard<std::mutex> g(n.mu);
  int rc = qsxWriteKeyFile(dir + QSX_NAME_KEY_FILE, secret, QSX_NAME_KEY_MODE);
  qsxWipe(secret);
  if (rc == 0) rc = readNameKey(n, dir);
  return rc;
}

void qsxNoteObjectKeyPath(const char *path) {
  if (!path || path[0] != '/') return;
  const char *last = std::strrchr(path, '/');
  std::string dir(path, static_cast<size_t>(last - path) + 1);
  std::string text = dir;
  for (char &c : text)
    if (c == '/' || c == '\\') c = 'j';
  NameSecrets &n = nameSecrets();
  std::lock_guard<std::mutex> g(n.mu);
  n.dirs.emplace(text, dir);
}

std::string qsxSystemObjectName(const std::string &objectName) {
  std::string name = objectName;
  for (char &c : name)
    if (c == '/') c = 'j';
  const std::string secretPart = secretPartOf(name);
  name += secretPart;
  if (name.size() > QSX_OBJECT_NAME_MAX) {
    const std::string whole = objectName + secretPart;
    unsigned char digest[16];
    coMD5(whole.data(), whole.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string shortName = name.substr(0, kShortPrefix);
    for (unsigned char b : digest) {
      shortName += hex[b >> 4];
      shortName += hex[b & 15];
    }
    name.swap(shortName);
  }
  return "/" + name;
}

std::string qsxSystemObjectPath(const std::string &objectName) {
  return "/dev/shm" + qsxSystemObjectName(objectName);
}

int qsxNamedOpen(QSXNamedKind kind, const std::string &objectName, QSXOpenMode mode,
                 uint64_t size, QSXObjHandle *handle, bool *created, uint32_t access) {
  if (!handle || objectName.empty() || objectName.find('\0') != std::string::npos) return EINVAL;
  if (access != 0660 && access != 0600) return EINVAL;
  if (kind == QSXNamedKind::mapping && mode != QSXOpenMode::open &&
      (size == 0 || size > static_cast<uint64_t>(PTRDIFF_MAX)))
    return EINVAL;
  std::string sysName = qsxSystemObjectName(objectName);
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.checkProcess();
  if (!r.exitHookSet) {
    r.exitHookSet = std::atexit(giveBackAtExit) == 0;
  }
  auto it = r.byName.find(sysName);
  if (it != r.byName.end()) {
    // Already open in this process, hence held by a live process.
    if (it->second->kind != kind) return EINVAL;
    if (mode == QSXOpenMode::create) return EEXIST;
    QSXObjHandle h = r.addHandle(it->second);
    if (h == 0) return EMFILE;
    *handle = h;
    if (created) *created = false;
    return 0;
  }
  std::string path = "/dev/shm" + sysName;
  Opened o;
  int rc = mode == QSXOpenMode::open ? openProtocol(sysName, path, kind, access, &o)
                                     : createProtocol(sysName, path, kind, mode, size, access, &o);
  if (rc != 0) return rc;
  auto obj = std::make_shared<OpenObject>();
  obj->kind = kind;
  obj->sysName = sysName;
  obj->path = path;
  obj->fd = o.fd;
  obj->base = o.base;
  obj->mapLen = o.mapLen;
  obj->size = o.size;
  QSXObjHandle h = r.addHandle(obj);
  if (h == 0) {
    (void)sys().munmap(obj->base, obj->mapLen);
    obj->base = nullptr;
    (void)closeProtocol(obj->fd, path);
    obj->fd = -1;
    return EMFILE;
  }
  r.byName[sysName] = obj;
  obj->live = true;
  *handle = h;
  if (created) *created = o.created;
  return 0;
}

int qsxNamedClose(QSXObjHandle handle) {
  Registry &r = registry();
  std::shared_ptr<OpenObject> obj;
  {
    std::lock_guard<std::mutex> g(r.mu);
    r.checkProcess();
    Slot *s = r.slotOf(handle);
    if (!s) return EBADF;
    obj = std::move(s->obj);
    s->obj.reset();
    r.firstFree = std::min(r.firstFree, static_cast<size_t>((handle & 0xFFFFu) - 1));
    if (--obj->handles > 0) return 0;
    r.byName.erase(obj->sysName);
    obj->live = false;
    if (obj->lockDepth > 0) obj->keepMapped = true;
    int rc = 0;
    if (obj->fd >= 0) {
      // Unmap first (unless other threads still use the view: then the last of them unmaps).
      if (obj.use_count() == 1 && obj->base && !obj->keepMapped) {
        if (sys().munmap(obj->base, obj->mapLen) != 0) rc = errno;
        obj->base = nullptr;
      }
      int closed = closeProtocol(obj->fd, obj->path);
      if (rc == 0) rc = closed;
      obj->fd = -1;
    }
    return rc;
  }
}

QSXNamedRef qsxNamedRefOf(QSXObjHandle handle) {
  QSXNamedRef ref;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.checkProcess();
  if (Slot *s = r.slotOf(handle)) ref.obj_ = s->obj;
  return ref;
}

int qsxNamedReopen(const QSXNamedRef &ref, QSXNamedKind kind, QSXObjHandle *handle) {
  if (!handle) return EINVAL;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.checkProcess();
  // Live means in the table by name with handles of this process: the object the name names
  // now (nobody removes a name that a live process holds), as an open by name would find it.
  std::shared_ptr<OpenObject> obj = std::static_pointer_cast<OpenObject>(ref.obj_.lock());
  if (!obj || !obj->live) return ENOENT;
  if (obj->kind != kind) return EINVAL;
  QSXObjHandle h = r.addHandle(obj);
  if (h == 0) return EMFILE;
  *handle = h;
  return 0;
}

void *qsxNamedMappingBase(QSXObjHandle handle, uint64_t *size) {
  auto obj = registry().lookup(handle, QSXNamedKind::mapping);
  if (size) *size = obj ? obj->size : 0;
  return obj ? obj->base : nullptr;
}

int qsxNamedCommit(QSXObjHandle handle, uint64_t offset, uint64_t size) {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.checkProcess();
  Slot *s = r.slotOf(handle);
  if (!s || s->obj->kind != QSXNamedKind::mapping) return EBADF;
  OpenObject &o = *s->obj;
  if (offset > o.size || size > o.size - offset) return EINVAL;
  if (size == 0) return 0;
  int rc;
  do {
    rc = sys().posix_fallocate(o.fd, static_cast<int64_t>(offset), static_cast<int64_t>(size));
  } while (rc == EINTR);
  return rc;
}

int qsxMutexLock(QSXObjHandle handle, int milliseconds, bool *abandoned) {
  if (abandoned) *abandoned = false;
  auto obj = registry().lookup(handle, QSXNamedKind::mutex);
  if (!obj) return EBADF;
  MutexRecord *rec = static_cast<MutexRecord *>(obj->base);
  int rc = robustLock(&rec->mutex, milliseconds, abandoned);
  if (rc == EBUSY || rc == ETIMEDOUT) return QSX_WAIT_TIMEOUT;
  if (rc == 0) {
    std::lock_guard<std::mutex> g(registry().mu);
    ++obj->lockDepth;
  }
  return rc;
}

int qsxMutexUnlock(QSXObjHandle handle) {
  auto obj = registry().lookup(handle, QSXNamedKind::mutex);
  if (!obj) return EBADF;
  MutexRecord *rec = static_cast<MutexRecord *>(obj->base);
  int rc = pthread_mutex_unlock(&rec->mutex);
  if (rc == 0) {
    std::lock_guard<std::mutex> g(registry().mu);
    if (obj->lockDepth > 0) --obj->lockDepth;
  }
  return rc;
}

int qsxEventPost(QSXObjHandle handle) {
  auto obj = registry().lookup(handle, QSXNamedKind::event);
  if (!obj) return EBADF;
  EventRecord *rec = static_cast<EventRecord *>(obj->base);
  if (int rc = lockEvent(rec)) return rc;
  rec->signalled = 1;
  __atomic_add_fetch(&rec->wakeSeq, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&rec->mutex);
  futexWake(&rec->wakeSeq);  // every sleeper re-checks; one takes the signal
  return 0;
}

int qsxEventReset(QSXObjHandle handle) {
  auto obj = registry().lookup(handle, QSXNamedKind::event);
  if (!obj) return EBADF;
  EventRecord *rec = static_cast<EventRecord *>(obj->base);
  if (int rc = lockEvent(rec)) return rc;
  rec->signalled = 0;
  pthread_mutex_unlock(&rec->mutex);
  return 0;
}

int qsxEventTestAndReset(QSXObjHandle handle, bool *wasSignalled) {
  *wasSignalled = false;
  auto obj = registry().lookup(handle, QSXNamedKind::event);
  if (!obj) return EBADF;
  EventRecord *rec = static_cast<EventRecord *>(obj->base);
  if (int rc = lockEvent(rec)) return rc;
  *wasSignalled = rec->signalled != 0;
  rec->signalled = 0;
  pthread_mutex_unlock(&rec->mutex);
  return 0;
}

int qsxEventWait(QSXObjHandle handle, int milliseconds) {
  auto obj = registry().lookup(handle, QSXNamedKind::event);
  if (!obj) return EBADF;
  EventRecord *rec = static_cast<EventRecord *>(obj->base);
  timespec deadline = monotonicDeadline(milliseconds > 0 ? milliseconds : 0);
  bool timedOut = false;
  for (;;) {
    if (int rc = lockEvent(rec)) return rc;
    if (rec->signalled != 0) {
      rec->signalled = 0;  // automatic reset: this wait takes the signal
      pthread_mutex_unlock(&rec->mutex);
      return 0;
    }
    uint32_t seq = __atomic_load_n(&rec->wakeSeq, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&rec->mutex);
    if (milliseconds == 0 || timedOut) return QSX_WAIT_TIMEOUT;
    // Sleep at most one slice (invariant (6)): a poster killed after it set the flag but before
    // it woke the sleepers cannot leave this wait asleep; the flag is looked at again.
    timespec slice = monotonicDeadline(kWaitSliceMs);
    bool lastSlice = milliseconds >= 0 && !(slice.tv_sec < deadline.tv_sec ||
                                            (slice.tv_sec == deadline.tv_sec &&
                                             slice.tv_nsec < deadline.tv_nsec));
    int rc = futexWait(&rec->wakeSeq, seq, lastSlice ? &deadline : &slice);
    if (rc == ETIMEDOUT) {
      if (lastSlice) timedOut = true;  // look once more: a post may have come with the deadline
    } else if (rc != 0) {
      return rc;
    }
  }
}

size_t qsxNamedOpenObjectCount() {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.checkProcess();
  return r.byName.size();
}

QSXNamedMapping::QSXNamedMapping(QSXNamedMapping &&o) noexcept
    : handle_(o.handle_), base_(o.base_), size_(o.size_) {
  o.handle_ = 0;
  o.base_ = nullptr;
  o.size_ = 0;
}

QSXNamedMapping &QSXNamedMapping::operator=(QSXNamedMapping &&o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    base_ = o.base_;
    size_ = o.size_;
    o.handle_ = 0;
    o.base_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

int QSXNamedMapping::open(const std::string &objectName, QSXOpenMode mode, uint64_t size,
                          bool *created, uint32_t access) {
  close();
  QSXObjHandle h = 0;
  int rc = qsxNamedOpen(QSXNamedKind::mapping, objectName, mode, size, &h, created, access);
  if (rc != 0) return rc;
  handle_ = h;
  base_ = qsxNamedMappingBase(h, &size_);
  return 0;
}

int QSXNamedMapping::close() {
  if (handle_ == 0) return 0;
  int rc = qsxNamedClose(handle_);
  handle_ = 0;
  base_ = nullptr;
  size_ = 0;
  return rc;
}
