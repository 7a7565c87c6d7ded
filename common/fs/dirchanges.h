// Change stamps of directories: whether a file of interest in a directory may have changed since
// a stamp was taken, told by one inotify instance per process instead of a look at every file.
#pragma once
#include <cstdint>
#include <string>

// Which entries of a directory count: true for a name whose changes count. Called with the lock
// of the watch table held; it must not call back into this module.
typedef bool (*CoDirNameFilter)(const char *name);

// A directory's change count at one moment, as coDirChangeStamp took it. A stamp is plain data
// and may be copied; it means something only to the process (and watch table entry) that took it.
struct CoDirStamp {
  uint32_t process = 0; // the process that took it; 0: no stamp
  int32_t entry = -1;   // the watch table entry of the directory
  uint64_t serial = 0;  // that entry's serial number (entries are reused)
  uint64_t count = 0;   // the entry's change count when the stamp was taken
};

// Takes the stamp of `directory` for the names `filter` accepts: watches the directory (the first
// time this process asks for it with this filter), reads the events already queued and answers
// the directory's change count in *out. Every change made to the directory, or to an entry the
// filter accepts, after this call returns is counted (the system queues an event before the
// changing call returns), so a stamp taken before files are opened tells whether they may have
// changed since.
// False (*out cleared) when the directory cannot be watched: no instance could be made (the
// user's instance limit), the system's or this process's watch limit is reached, the directory
// is missing or not a directory, or it lies on a file system whose changes made elsewhere are
// not reported (network and user-space file systems; only local disk and memory file systems are
// watched). The caller then looks at the files itself.
// What the path names is settled when the watch is made: moving the directory itself or removing
// it ends its stamps, but a parent directory moved or a link on the path changed is not seen.
// Any thread may call it; a child process never uses its parent's instance.
[[nodiscard]] bool coDirChangeStamp(const std::string &directory, CoDirNameFilter filter,
                                    CoDirStamp *out);

// True while nothing counted happened to the directory of `stamp` since the stamp was taken:
// reads the events queued first (one non-blocking read when there are none). False for an empty
// stamp or one of another process, when the directory is no longer watched (removed, moved,
// unmounted), after the event queue overflowed or when the events cannot be read (from then on
// this process watches nothing until it is forked). Any thread may call it.
[[nodiscard]] bool coDirUnchanged(const CoDirStamp &stamp);

// While one lives in a thread, that thread's checks (coDirUnchanged, coDirChangeStamp) read the
// queued events only the first time: every change made before the scope began is counted by that
// first check, later changes by the checks after the scope (or of the next scope). A request that
// only reads the watched files (a search) takes one around itself, so that each of its stamps
// costs no further system call; nothing that writes a watched file may run inside one. Scopes
// nest (the outermost one counts).
class CoDirChecksOnce {
public:
  CoDirChecksOnce();
  ~CoDirChecksOnce();
  CoDirChecksOnce(const CoDirChecksOnce &) = delete;
  CoDirChecksOnce &operator=(const CoDirChecksOnce &) = delete;
};

// The number of directories this process watches at most (64 unless set): a stamp of one more
// is refused. 0 turns watching off: every new stamp is refused (stamps taken before are still
// checked). For tests.
void coDirWatchSetLimit(int limit);
