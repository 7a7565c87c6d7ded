// Process services: starting programs, process and thread ids, killing and probing processes.
//
// Purpose: start a program with arguments and wait for it (OsClNewSyncProcess) or not
// (OsClNewAsyncProcess); kill and probe processes by id.
// Linux calls and their traps:
//  - posix_spawn with an argument vector: arguments reach the child unchanged (no shell, no
//    quoting); the command-line text is built beside it only for messages and traces. The child
//    gets the caller's environment and current directory, every signal at its default action, an
//    empty signal mask and only descriptors 0-2 (every other descriptor is closed in the child, in
//    addition to O_CLOEXEC, so no lock or named object is kept alive by a worker). A program name
//    without a directory part was not found by the program search and is refused with ENOENT, so
//    the current directory is never searched.
//  - A synchronous start waits with waitpid (EINTR retried); its launch result is the exit code,
//    or 128 + signal number for a child ended by a signal. With a time limit it polls waitpid
//    (WNOHANG) against CLOCK_MONOTONIC every 10 ms and kills (SIGKILL) and reaps a child still
//    running at the limit.
//  - An asynchronous child starts in a session of its own (setsid: no terminal signals reach it,
//    so a Ctrl-C or hang-up of the starting terminal does not end it) and is reaped by a small detached
//    thread that waits for exactly that pid, so no zombie is left and no other waitpid of the
//    program is disturbed. When that thread cannot be created the pid is kept in a list that is
//    reaped without blocking at the next start, kill or probe.
//  - kill is SIGKILL; ESRCH (the process is gone) counts as killed. Pid 0 and ids above the pid
//    range are never signalled (kill(0, ...) would hit our own process group).
//  - A stored pid (killStoredPid) may belong to another program by now: the process is pinned
//    with pidfd_open first, then its /proc/PID/exe and user are checked, then the signal goes
//    through the pidfd (pidfd_send_signal), so a pid reused in between is never hit. Only a
//    process running a program from the directory of the running program (the system's own
//    programs; a program file replaced by an upgrade shows as "<path> (deleted)" and still
//    counts) as our real and effective user is killed; any other counts as gone.
//  - "Is alive" is kill(pid, 0) (EPERM: exists under another user), and a zombie ('Z' or 'X' in
//    /proc/PID/stat) does not count as alive.
//  - A watched process (OsClProcessWatch) is pinned with pidfd_open once; a look is then a poll
//    of the pidfd with no wait (readable once the process has exited).
// Invariant (1): argv_[0] is the program path and argv_.size() counts the arguments written.
// Locks: g_pendingMutex guards the list of children left to reap without a reaper thread.
#include "common/os/process.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/base/syscalls.h"
#include "common/fs/file.h"

extern char **environ;

namespace {
std::mutex g_pendingMutex;
std::vector<pid_t> g_pending;  // asynchronous children without a reaper thread

// Reaps, without blocking, the children of the pending list that have ended.
void reapPending() {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  for (size_t i = 0; i < g_pending.size();) {
    int status;
    pid_t r = waitpid(g_pending[i], &status, WNOHANG);
    if (r == g_pending[i] || (r < 0 && errno == ECHILD)) {
      g_pending[i] = g_pending.back();
      g_pending.pop_back();
    } else {
      ++i;
    }
  }
}

void *reaperThread(void *arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Starts a detached thread that reaps `pid`; when none can be started the pid is reaped later.
void startReaper(pid_t pid) {
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    started = pthread_create(&thread, &attr, reaperThread,
                             reinterpret_cast<void *>(static_cast<intptr_t>(pid))) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    g_pending.push_back(pid);
  }
}

bool validPid(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX); }

// The directories added with addOwnProgramDirectory (each ending in '/'), under their mutex.
std::vector<std::string> &ownDirectories() {
  static std::vector<std::string> directories;
  return directories;
}
std::mutex &ownDirectoriesMutex() {
  static std::mutex m;
  return m;
}

// Reads a small /proc file into `out`; false when it cannot be read.
bool readProcFile(uint32_t pid, const char *leaf, std::string &out) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + leaf;
  CoUniqueFd fd(coSysOpen(path.c_str(), O_RDONLY));
  if (!fd.valid()) return false;
  char buf[4096];
  ptrdiff_t n = coSysReadAll(fd.get(), buf, sizeof buf);
  if (n < 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}
}  // namespace

// --- starting programs ---

OsClNewProcessABase::OsClNewProcessABase(const OsClExeFile &program)
    : program_(program.getName() ? program.getName() : "") {
  writeArgument(program_);
}

OsClNewProcessABase::OsClNewProcessABase(const char *programPath)
    : program_(programPath ? programPath : "") {
  writeArgument(program_);
}

OsClNewProcessABase::~OsClNewProcessABase() = default;

void OsClNewProcessABase::writeArgument(const std::string &text) {
  if (!argv_.empty()) commandLine_ += ' ';
  if (text.find(' ') != std::string::npos) {
    commandLine_ += '"';
    commandLine_ += text;
    if (!text.empty() && text.back() == '\\') commandLine_ += '\\';
    commandLine_ += '"';
  } else {
    commandLine_ += text;
  }
  argv_.push_back(text);
}

void OsClNewProcessABase::addArgument(const char *text) {
  if (text) writeArgument(text);
}
void OsClNewProcessABase::addArgument(int value) { writeArgument(std::to_string(value)); }
void OsClNewProcessABase::addArgument(unsigned int value) { writeArgument(std::to_string(value)); }
void OsClNewProcessABase::addArgument(long value) { writeArgument(std::to_string(value)); }
void OsClNewProcessABase::addArgument(unsigned long value) { writeArgument(std::to_string(value)); }

void OsClNewProcessABase::prepareLaunch() {
  error_.set(OS_PROCESS_COULD_NOT_LAUNCH, OS_ERRCLASS_UNKNOWN_PROCESS);
}

long OsClNewProcessABase::spawnChild(bool newSession) {
  reapPending();
  if (program_.find('/') == std::string::npos) {
    launchResult_ = ENOENT;
    return -1;
  }
  std::vector<char *> argv;
  argv.reserve(argv_.size() + 1);
  for (std::string &a : argv_) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    launchResult_ = static_cast<unsigned long>(rc);
    return -1;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    launchResult_ = static_cast<unsigned long>(rc);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  // A passed descriptor goes through a close-on-exec copy above the fixed number, so the
  // child's dup2 always moves it (a dup2 onto itself would keep close-on-exec) and closefrom
  // removes the copy.
  int copy = -1;
  if (rc == 0 && passed_ >= 0) {
    copy = fcntl(passed_, F_DUPFD_CLOEXEC, OS_PASSED_DESCRIPTOR + 1);
    if (copy < 0) rc = errno;
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, copy, OS_PASSED_DESCRIPTOR);
  }
  const int firstClosed = passed_ >= 0 ? OS_PASSED_DESCRIPTOR + 1 : 3;
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program_.c_str(), &actions, &attr, argv.data(), environ);
  if (copy >= 0) ::close(copy);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    launchResult_ = static_cast<unsigned long>(rc);
    return -1;
  }
  return pid;
}

bool OsClNewSyncProcess::launch() {
  prepareLaunch();
  long pid = spawnChild(getNewConsole());
  if (pid < 0) return false;
  int status = 0;
  pid_t r;
  timedOut_ = false;
  if (timeLimitMs_) {
    // Bounded wait: poll every 10 ms on the monotonic clock; at the limit kill and reap.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline =
        now.tv_sec * 1000LL + now.tv_nsec / 1000000 + static_cast<long long>(timeLimitMs_);
    for (;;) {
      r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      if (r != 0 && !(r < 0 && errno == EINTR)) break;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        while ((r = waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
        }
        timedOut_ = true;
        break;
      }
      struct timespec step = {0, 10 * 1000 * 1000};
      nanosleep(&step, nullptr);
    }
  } else {
    while ((r = waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (r < 0) {  // the exit status is lost (SIGCHLD ignored by the program)
    launchResult_ = static_cast<unsigned long>(errno);
    return false;
  }
  if (WIFEXITED(status))
    launchResult_ = static_cast<unsigned long>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    launchResult_ = 128ul + static_cast<unsigned long>(WTERMSIG(status));
  error_.clear();
  return true;
}

bool OsClNewAsyncProcess::launch() {
  prepareLaunch();
  long pid = spawnChild(true);
  if (pid < 0) return false;
  startReaper(static_cast<pid_t>(pid));
  launchResult_ = static_cast<unsigned long>(pid);
  error_.clear();
  return true;
}

// --- process and thread ids ---

OsClProcessProperty::OsClProcessProperty() : pid_(osCurrentProcessId()) {}

namespace {

// The kept id lives in a page of its own that the kernel wipes in every child process
// (MADV_WIPEONFORK): a child made by fork, _Fork or a raw clone without CLONE_VM reads 0 and
// asks the system again, with no fork handler involved. Where the page cannot be set up (a
// kernel without the advice), the id is asked at every call.
struct ProcessIdPage {
  std::atomic<uint32_t> pid;  // 0: not known in this process yet
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the kept id must be lock-free");

ProcessIdPage *processIdPage() {
  static ProcessIdPage *const page = []() -> ProcessIdPage * {
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0 || static_cast<size_t>(size) < sizeof(ProcessIdPage)) return nullptr;
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (madvise(p, static_cast<size_t>(size), MADV_WIPEONFORK) != 0) {
      (void)munmap(p, static_cast<size_t>(size));
      return nullptr;
    }
    return new (p) ProcessIdPage{};  // a fresh anonymous page is all zero: "not known"
  }();
  return page;
}

}  // namespace

uint32_t osCurrentProcessId() {
  ProcessIdPage *const page = processIdPage();
  if (!page) return static_cast<uint32_t>(getpid());
  uint32_t pid = page->pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<uint32_t>(getpid());
    page->pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint32_t osCurrentThreadId() {
  // Kept per thread with the process it was taken in: a forked child's thread asks again.
  thread_local uint32_t process = 0, thread = 0;
  const uint32_t now = osCurrentProcessId();
  if (process != now) {
    thread = static_cast<uint32_t>(gettid());
    process = now;
  }
  return thread;
}

OsClThreadProperty::OsClThreadProperty() : tid_(osCurrentThreadId()) {}

bool OsClProcess::kill() {
  error_.set(OS_PROCESS_COULD_NOT_KILL, OS_ERRCLASS_INVALID_DATA);
  reapPending();
  if (validPid(pid_) && ::kill(static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH)
    return false;
  error_.clear();
  return true;
}

bool OsClProcess::isOwnProgram() const {
  std::string path;
  if (!getProgramPath(path) || !runsAsSameUser()) return false;
  static const char kDeleted[] = " (deleted)";
  const size_t deletedLength = sizeof kDeleted - 1;
  if (path.size() > deletedLength &&
      path.compare(path.size() - deletedLength, deletedLength, kDeleted) == 0)
    path.resize(path.size() - deletedLength);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string directory = path.substr(0, slash + 1);
  std::string ownDirectory = osGetProgramDirectory();
  if (!ownDirectory.empty() && directory == ownDirectory) return true;
  std::lock_guard<std::mutex> lock(ownDirectoriesMutex());
  for (const std::string &d : ownDirectories())
    if (directory == d) return true;
  return false;
}

void OsClProcess::addOwnProgramDirectory(const std::string &directory) {
  if (directory.empty()) return;
  std::string d = directory;
  if (d.back() != '/') d += '/';
  std::lock_guard<std::mutex> lock(ownDirectoriesMutex());
  ownDirectories().push_back(d);
}

bool OsClProcess::killStoredPid() {
  error_.set(OS_PROCESS_COULD_NOT_KILL, OS_ERRCLASS_INVALID_DATA);
  reapPending();
  if (!validPid(pid_)) {
    error_.clear();
    return true;
  }
  // Pin the process: from here on the descriptor names this process, whatever its pid becomes.
  int raw = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0u));
  if (raw < 0) {
    if (errno == ESRCH) {
      error_.clear();
      return true;
    }
    return false;
  }
  CoUniqueFd pidfd(raw);  // pidfd_open makes it close-on-exec
  if (!isOwnProgram()) {
    error_.clear();  // not ours (or already gone): counts as gone, left alone
    return true;
  }
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0u) != 0 && errno != ESRCH)
    return false;
  error_.clear();
  return true;
}

bool OsClProcess::isAlive() const {
  reapPending();
  if (!validPid(pid_)) return false;
  if (::kill(static_cast<pid_t>(pid_), 0) != 0 && errno != EPERM) return false;
  std::string stat;
  if (!readProcFile(pid_, "stat", stat)) return true;
  // "pid (comm) S ...": the state follows the last ')' (comm may hold blanks and parentheses).
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

OsClProcessWatch::~OsClProcessWatch() { unpin(); }

void OsClProcessWatch::unpin() {
  if (pin_ >= 0) (void)::close(pin_);
  pin_ = -1;
}

bool OsClProcessWatch::isLive(uint32_t pid, uint64_t startTime) {
  if (pin_ >= 0 && pid == pid_ && startTime == startTime_) {
    struct pollfd p {};
    p.fd = pin_;
    p.events = POLLIN;
    int n;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n == 0) return true;
    if (n > 0) return false;  // readable (or hung up): the process has ended
  }
  unpin();
  if (!validPid(pid)) return false;
  // Pinned before it is checked: a process that passes the check is the one the pin names.
  const int raw = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
  OsClProcess p(pid);
  uint64_t started = 0;
  const bool live =
      p.isAlive() && (startTime == 0 || !p.getStartTime(started) || started == startTime);
  if (live && raw >= 0) {
    pin_ = raw;  // pidfd_open makes it close-on-exec
    pid_ = pid;
    startTime_ = startTime;
  } else if (raw >= 0) {
    (void)::close(raw);
  }
  return live;
}

bool OsClProcess::getStartTime(uint64_t &ticks) const {
  if (!validPid(pid_)) return false;
  // A process's start time never changes: the calling process's own is read once per thread
  // (and again in a forked child, whose id differs).
  thread_local uint32_t ownPid = 0;
  thread_local uint64_t ownTicks = 0;
  const bool own = pid_ == osCurrentProcessId();
  if (own && ownPid == pid_) {
    ticks = ownTicks;
    return true;
  }
  std::string stat;
  if (!readProcFile(pid_, "stat", stat)) return false;
  // Fields follow the last ')': state is field 3, the start time field 22.
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return false;
  const char *p = stat.c_str() + at + 1;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    if (field == 22) {
      char *end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(p, &end, 10);
      if (end == p || errno != 0) return false;
      ticks = v;
      if (own) {
        ownPid = pid_;
        ownTicks = v;
      }
      return true;
    }
    while (*p != ' ' && *p != '\0') ++p;
  }
  return false;
}

bool OsClProcess::runsAsSameUser() const {
  if (!validPid(pid_)) return false;
  std::string status;
  if (!readProcFile(pid_, "status", status)) return false;
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  const char *p = status.c_str() + at + 5;
  char *end = nullptr;
  unsigned long real = std::strtoul(p, &end, 10);
  if (end == p) return false;
  p = end;
  unsigned long effective = std::strtoul(p, &end, 10);
  if (end == p) return false;
  return real == getuid() && effective == geteuid();
}

bool OsClProcess::getProgramPath(std::string &path) const {
  if (!validPid(pid_)) return false;
  std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  path.assign(buf, static_cast<size_t>(n));
  return true;
}
