// Change stamps of directories through one inotify instance per process.
//
// Purpose: telling cheaply whether the files of a directory may have changed since a moment,
// for state kept from one use of the files to the next (a kernel session that holds table files
// open). Looking at each file costs a system call per file at every check; here a check costs
// one non-blocking read of the instance, whatever the number of files.
//
// Design: a process-wide watch table of at most `limit` directories (64 unless set), each entry
// {path, name filter, watch descriptor, live, serial, change count}. coDirChangeStamp makes the
// instance (inotify_init1, IN_NONBLOCK | IN_CLOEXEC) and the entry's watch (inotify_add_watch)
// on first use; every call drains the queued events (read until EAGAIN) and bumps the count of
// the entries they concern:
//   - an event naming an entry of the directory that the entry's filter accepts: the file was
//     written (IN_MODIFY), its attributes or link count changed (IN_ATTRIB), it was closed after
//     being opened for writing (IN_CLOSE_WRITE), made, removed or renamed to or from the name
//     (IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO);
//   - an event of the directory itself (no name): its attributes changed;
//   - the directory removed, moved or unmounted (IN_DELETE_SELF, IN_MOVE_SELF, IN_UNMOUNT,
//     IN_IGNORED): the count is bumped and the entry dies (a moved directory's watch is removed);
//     the next stamp of the path makes a new entry, with a new serial;
//   - IN_Q_OVERFLOW (events were lost): every live entry.
// A read error other than EAGAIN ends watching in the process: every entry dies, the instance
// is closed and every later stamp is refused.
//
// Invariants:
//   (1) A change that counts, made after coDirChangeStamp returned a stamp, makes every later
//       coDirUnchanged of the stamp false: the system queues the event before the changing
//       call returns, the next check drains the queue before it compares, and counts only grow.
//   (2) A stamp is valid only for the process and entry (index and serial) that made it; an
//       entry that died never becomes live again.
//   (3) A child process never reads its parent's instance (it would take the parent's events):
//       the first call in a new process closes its inherited copy of the descriptor and starts
//       an empty table.
//   (4) The table holds at most `limit` live entries; a dead entry's place is reused.
//   (5) Inside a thread's CoDirChecksOnce scope, (1) holds for the changes made before the scope
//       began: the scope's first check drains, later ones of the scope do not.
// Only file systems that report every change made on this machine are watched: local disk and
// memory file systems (statfs type). A network or user-space file system is changed by others
// without events, so its stamps are refused and callers look at the files themselves.
//
// Lock: one mutex guards the whole table, the descriptor and the process id; events are drained
// under it, so concurrent checks of one process never lose an event to each other.
//
// Linux calls used: inotify_init1, inotify_add_watch, inotify_rm_watch and statfs directly;
// read and close through the system-call table (a test can fail the read).
// Traps:
//   - a descriptor inherited through fork shares the parent's instance (invariant (3));
//   - inotify_add_watch on a second path of the same directory answers the same descriptor: every
//     live entry with the descriptor takes the event;
//   - records are variable length (header, then a NUL-padded name of `len` bytes): each is read
//     by copying its header and checking its length against the bytes read;
//   - the user's instance limit (max_user_instances, 128 by default) and watch limit can be
//     reached: the stamp is refused, never an error.
#include "common/fs/dirchanges.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <vector>

#include "common/base/syscalls.h"
#include "common/os/process.h"

namespace {

constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

struct Entry {
  std::string path;
  CoDirNameFilter filter = nullptr;
  int wd = -1;
  bool live = false;
  uint64_t serial = 0;
  uint64_t count = 0;
};

struct Watcher {
  std::mutex mu;
  uint32_t process = 0;
  int fd = -1;
  bool broken = false; // no instance can be made, or its events could not be read
  int limit = 64;
  uint64_t serials = 0;
  std::vector<Entry> entries;
};

// Never destroyed: stamps may be checked by exit hooks.
Watcher &watcher() {
  static Watcher *w = new Watcher;
  return *w;
}

// REQUIRES: w.mu held. Invariant (3).
void ownProcess(Watcher &w) {
  const uint32_t process = osCurrentProcessId();
  if (w.process == process) return;
  if (w.fd >= 0) (void)coSysClose(w.fd); // this process's copy only; the parent keeps its own
  w.fd = -1;
  w.broken = false;
  w.entries.clear();
  w.process = process;
}

// REQUIRES: w.mu held. Every entry dies, the instance goes; nothing is watched from now on.
void giveUp(Watcher &w) {
  for (Entry &e : w.entries) {
    ++e.count;
    e.live = false;
  }
  if (w.fd >= 0) (void)coSysClose(w.fd);
  w.fd = -1;
  w.broken = true;
}

// REQUIRES: w.mu held. Applies one event to the entries it concerns.
void apply(Watcher &w, int wd, uint32_t mask, const char *name, bool named) {
  if (mask & IN_Q_OVERFLOW) {
    for (Entry &e : w.entries)
      if (e.live) ++e.count;
    return;
  }
  bool removeWatch = false;
  for (Entry &e : w.entries) {
    if (!e.live || e.wd != wd) continue;
    if (mask & kGoneMask) {
      ++e.count;
      e.live = false;
      removeWatch = removeWatch || (mask & IN_MOVE_SELF) != 0;
    } else if (!named || e.filter(name)) {
      ++e.count;
    }
  }
  // A moved directory would go on reporting under a path that no longer names it.
  if (removeWatch) (void)inotify_rm_watch(w.fd, wd);
}

// The calling thread's scope of one read (CoDirChecksOnce): its depth and whether its read was
// made.
thread_local int t_onceDepth = 0;
thread_local bool t_onceRead = false;

// REQUIRES: w.mu held. Reads every queued event (invariant (1); inside a thread's scope of one
// read, only the first time).
void drain(Watcher &w) {
  if (w.fd < 0) return;
  if (t_onceDepth > 0) {
    if (t_onceRead) return;
    t_onceRead = true;
  }
  alignas(struct inotify_event) char buf[8192];
  for (;;) {
    const ptrdiff_t n = coSysCalls().read(w.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      giveUp(w);
      return;
    }
    if (n == 0) return;
    size_t at = 0;
    const size_t size = static_cast<size_t>(n);
    while (size - at >= sizeof(struct inotify_event)) {
      struct inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const size_t next = at + sizeof ev + ev.len;
      if (next > size) break;
      const char *name = buf + at + sizeof ev;
      // The name is NUL-padded within len; an unterminated one is not trusted as a name.
      const bool named = ev.len > 0 && std::memchr(name, 0, ev.len) != nullptr;
      if (ev.len > 0 && !named) {
        apply(w, -1, IN_Q_OVERFLOW, nullptr, false); // unreadable: count it against everything
      } else {
        apply(w, ev.wd, ev.mask, name, named);
      }
      at = next;
    }
    if (at != size) {
      apply(w, -1, IN_Q_OVERFLOW, nullptr, false);
      return;
    }
    // A buffer not filled held everything queued.
    if (size + sizeof(struct inotify_event) + 256 < sizeof buf) return;
  }
}

// True for a file system on which every change made on this machine is reported.
bool reportsEveryChange(const std::string &directory) {
  struct statfs fs;
  if (statfs(directory.c_str(), &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
  case 0xEF53:     // ext2, ext3, ext4
  case 0x58465342: // xfs
  case 0x9123683E: // btrfs
  case 0xF2F52010: // f2fs
  case 0x01021994: // tmpfs
  case 0x858458F6: // ramfs
  case 0x794C7630: // overlay
  case 0x2FC12FC1: // zfs
    return true;
  default: return false;
  }
}

} // namespace

bool coDirChangeStamp(const std::string &directory, CoDirNameFilter filter, CoDirStamp *out) {
  *out = CoDirStamp();
  if (!filter || directory.empty()) return false;
  Watcher &w = watcher();
  std::lock_guard<std::mutex> guard(w.mu);
  ownProcess(w);
  if (w.broken || w.limit == 0) return false;
  drain(w);
  if (w.broken) return false;
  int free = -1;
  int live = 0;
  for (size_t i = 0; i < w.entries.size(); ++i) {
    const Entry &e = w.entries[i];
    if (!e.live) {
      if (free < 0) free = static_cast<int>(i);
      continue;
    }
    ++live;
    if (e.filter == filter && e.path == directory) {
      *out = CoDirStamp{w.process, static_cast<int32_t>(i), e.serial, e.count};
      return true;
    }
  }
  if (live >= w.limit) return false; // invariant (4)
  if (!reportsEveryChange(directory)) return false;
  if (w.fd < 0) {
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) {
      w.broken = true;
      return false;
    }
  }
  const int wd = inotify_add_watch(w.fd, directory.c_str(), kWatchMask);
  if (wd < 0) return false;
  if (free < 0) {
    free = static_cast<int>(w.entries.size());
    w.entries.emplace_back();
  }
  Entry &e = w.entries[static_cast<size_t>(free)];
  e.path = directory;
  e.filter = filter;
  e.wd = wd;
  e.live = true;
  e.serial = ++w.serials;
  e.count = 0;
  *out = CoDirStamp{w.process, free, e.serial, e.count};
  return true;
}

bool coDirUnchanged(const CoDirStamp &stamp) {
  if (stamp.process == 0 || stamp.entry < 0) return false;
  Watcher &w = watcher();
  std::lock_guard<std::mutex> guard(w.mu);
  ownProcess(w);
  if (stamp.process != w.process) return false; // invariant (2)
  drain(w);
  if (static_cast<size_t>(stamp.entry) >= w.entries.size()) return false;
  const Entry &e = w.entries[static_cast<size_t>(stamp.entry)];
  return e.live && e.serial == stamp.serial && e.count == stamp.count;
}

CoDirChecksOnce::CoDirChecksOnce() {
  if (t_onceDepth++ == 0) t_onceRead = false;
}

CoDirChecksOnce::~CoDirChecksOnce() { --t_onceDepth; }

void coDirWatchSetLimit(int limit) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> guard(w.mu);
  w.limit = limit < 0 ? 0 : limit;
}
