// Tests of the process services, the small system services and the resource keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fs/file.h"
#include "common/os/process.h"
#include "common/os/resourcekey.h"
#include "common/os/system.h"

#ifndef OS_TEST_HELPER
#error "OS_TEST_HELPER must name the helper program"
#endif

namespace {
const char *kHelper = OS_TEST_HELPER;

// A unique scratch file name for one test; removed by the destructor.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const char *tag) {
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/kov_os_" + tag + "_" +
           std::to_string(getpid()) + "_" + std::to_string(osGetTimeStamp());
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

// Waits up to `seconds` for the process to be gone; true when it is.
bool waitGone(uint32_t pid, int seconds) {
  OsClProcess p(pid);
  for (uint32_t start = osGetTimeStamp(); osGetTimeStamp() - start < uint32_t(seconds) * 1000;) {
    if (!p.isAlive()) return true;
    osSleepMilliSeconds(20);
  }
  return !p.isAlive();
}
}  // namespace

TEST(OsClNewProcess, CommandLineText) {
  OsClNewSyncProcess p("/opt/Program Files/tool");
  p.addArgument("-in");
  p.addArgument(static_cast<const char *>(nullptr));
  p.addArgument("a b");
  p.addArgument("C:\\out dir\\");
  p.addArgument("say\"hi\"");
  p.addArgument(-5);
  p.addArgument(7ul);
  EXPECT_STREQ("\"/opt/Program Files/tool\" -in \"a b\" \"C:\\out dir\\\\\" say\"hi\" -5 7",
               p.getCommandLine());
  EXPECT_EQ(7u, p.getArgumentCount());
}

TEST(OsClNewProcess, SynchronousLaunchGivesExitCode) {
  struct Case {
    const char *name;
    std::vector<const char *> args;
    unsigned long result;
  } cases[] = {
      {"exit 3", {"exit", "3"}, 3},
      {"exit 0", {"exit", "0"}, 0},
      {"ended by SIGKILL", {"selfkill"}, 128 + 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OsClNewSyncProcess p(kHelper);
    for (const char *a : c.args) p.addArgument(a);
    EXPECT_TRUE(p.launch());
    EXPECT_EQ(c.result, p.getLaunchResult());
    EXPECT_FALSE(p.getError().isError());
  }
}

TEST(OsClNewProcess, ProgramFoundThroughTheProgramFile) {
  OsClExeFile exe{OsClFilename(kHelper)};
  OsClNewSyncProcess p(exe);
  p.addArgument("exit");
  p.addArgument(3);
  EXPECT_TRUE(p.launch());
  EXPECT_EQ(3u, p.getLaunchResult());
}

TEST(OsClNewProcess, MissingProgramAnswersFalse) {
  const char *names[] = {"/nonexistent/dir/kovnoprog", "kovnoprog_not_anywhere"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    OsClNewSyncProcess sync(name);
    EXPECT_FALSE(sync.launch());
    EXPECT_EQ(static_cast<unsigned long>(ENOENT), sync.getLaunchResult());
    EXPECT_EQ(OS_PROCESS_COULD_NOT_LAUNCH, sync.getError().errorId);
    EXPECT_EQ(OS_ERRCLASS_UNKNOWN_PROCESS, sync.getError().errorClass);
    OsClNewAsyncProcess async(name);
    EXPECT_FALSE(async.launch());
    EXPECT_EQ(static_cast<unsigned long>(ENOENT), async.getLaunchResult());
  }
  OsClExeFile exe{OsClFilename("kovnoprog_not_anywhere")};
  OsClNewSyncProcess viaFile(exe);
  EXPECT_FALSE(viaFile.launch());
  EXPECT_EQ(static_cast<unsigned long>(ENOENT), viaFile.getLaunchResult());
}

TEST(OsClNewProcess, ArgumentsReachTheChildUnchanged) {
  ScratchFile out("args");
  OsClNewSyncProcess p(kHelper);
  p.addArgument("args");
  p.addArgument(out.path.c_str());
  const std::vector<std::string> args = {"plain", "with blank", "quote\"inside", "trail\\", "$HOME",
                                         "*"};
  for (const std::string &a : args) p.addArgument(a.c_str());
  ASSERT_TRUE(p.launch());
  ASSERT_EQ(0u, p.getLaunchResult());
  EXPECT_EQ(args, out.lines());
}

TEST(OsClNewProcess, ChildInheritsOnlyStandardDescriptors) {
  ScratchFile out("fds");
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  OsClNewSyncProcess p(kHelper);
  p.addArgument("fds");
  p.addArgument(out.path.c_str());
  bool launched = p.launch();
  ::close(leaked);
  ASSERT_TRUE(launched);
  ASSERT_EQ(0u, p.getLaunchResult());
  for (const std::string &fd : out.lines()) EXPECT_LE(std::atoi(fd.c_str()), 2) << "fd " << fd;
}

// A passed socket arrives at the fixed number, from any number here (3 included), and nothing
// else above 2 comes along.
TEST(OsClNewProcess, PassedDescriptorArrivesAtItsFixedNumber) {
  for (bool atThree : {false, true}) {
    SCOPED_TRACE(atThree ? "parent holds it at 3" : "parent holds it higher");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int passed = pair[0];
    int saved3 = -1;
    if (atThree && pair[0] != 3) {
      saved3 = ::fcntl(3, F_DUPFD_CLOEXEC, 10);  // keep whatever 3 was, then put the socket there
      ASSERT_EQ(::dup3(pair[0], 3, O_CLOEXEC), 3);
    }
    if (atThree) passed = 3;
    int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC: must not come along
    ScratchFile out("fds");
    OsClNewSyncProcess p(kHelper);
    p.addArgument("fds");
    p.addArgument(out.path.c_str());
    p.passDescriptor(passed);
    bool launched = p.launch();
    ::close(leaked);
    if (atThree && pair[0] != 3) {
      if (saved3 >= 0) {
        ::dup3(saved3, 3, O_CLOEXEC);
        ::close(saved3);
      } else {
        ::close(3);
      }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(launched);
    ASSERT_EQ(0u, p.getLaunchResult());
    std::vector<std::string> above;
    for (const std::string &fd : out.lines())
      if (std::atoi(fd.c_str()) > 2) above.push_back(fd);
    EXPECT_EQ(above, std::vector<std::string>{"3 socket"});
  }
}

TEST(OsClNewProcess, AsynchronousChildIsReapedAndKillable) {
  // A running child: alive, killed, then gone (reaped, so no zombie counts as alive).
  OsClNewAsyncProcess running(kHelper);
  running.addArgument("sleep");
  running.addArgument(30);
  ASSERT_TRUE(running.launch());
  uint32_t pid = static_cast<uint32_t>(running.getLaunchResult());
  ASSERT_GT(pid, 0u);
  OsClProcess proc(pid);
  EXPECT_TRUE(proc.isAlive());
  EXPECT_TRUE(proc.runsAsSameUser());
  EXPECT_TRUE(proc.kill());
  EXPECT_TRUE(waitGone(pid, 10));
  EXPECT_TRUE(proc.kill()) << "kill of a gone process answers true";
  EXPECT_FALSE(proc.getError().isError());

  // A child that finished by itself is reaped and killing it answers true.
  OsClNewAsyncProcess finished(kHelper);
  finished.addArgument("exit");
  finished.addArgument(0);
  ASSERT_TRUE(finished.launch());
  uint32_t pid2 = static_cast<uint32_t>(finished.getLaunchResult());
  EXPECT_TRUE(waitGone(pid2, 10));
  // Reaped: the pid leaves the process table (a zombie would keep /proc/PID).
  std::string entry = "/proc/" + std::to_string(pid2);
  bool reaped = false;
  for (uint32_t start = osGetTimeStamp(); !reaped && osGetTimeStamp() - start < 10000;) {
    reaped = ::access(entry.c_str(), F_OK) != 0;
    if (!reaped) osSleepMilliSeconds(20);
  }
  EXPECT_TRUE(reaped) << "the finished child was not reaped";
  OsClProcess gone(pid2);
  EXPECT_TRUE(gone.kill());
}

TEST(OsClProcess, IdsAndGuards) {
  EXPECT_EQ(static_cast<uint32_t>(getpid()), OsClProcessProperty().getId());
  // The kept process id follows forks, a child's child too.
  EXPECT_EQ(static_cast<uint32_t>(getpid()), osCurrentProcessId());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = osCurrentProcessId() == static_cast<uint32_t>(getpid());
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(osCurrentProcessId() == static_cast<uint32_t>(getpid()) ? 0 : 1);
    int st = 0;
    ok = ok && grandchild > 0 && waitpid(grandchild, &st, 0) == grandchild && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Children that no fork handler sees: _Fork and a raw clone.
  const struct {
    const char *name;
    pid_t (*make)();
  } bare[] = {{"_Fork", [] { return _Fork(); }},
              {"raw clone", [] { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }}};
  for (const auto &b : bare) {
    SCOPED_TRACE(b.name);
    const pid_t c = b.make();
    ASSERT_GE(c, 0);
    if (c == 0) _exit(osCurrentProcessId() == static_cast<uint32_t>(syscall(SYS_getpid)) ? 0 : 1);
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(static_cast<uint32_t>(getpid()), osCurrentProcessId());
  EXPECT_EQ(42u, OsClProcessProperty(42).getId());
  uint32_t mainTid = OsClThreadProperty().getId();
  EXPECT_EQ(static_cast<uint32_t>(syscall(SYS_gettid)), mainTid);
  uint32_t otherTid = 0;
  std::thread([&] { otherTid = OsClThreadProperty().getId(); }).join();
  EXPECT_NE(mainTid, otherTid);

  OsClProcess self;
  EXPECT_TRUE(self.isAlive());
  EXPECT_TRUE(self.runsAsSameUser());
  std::string exe;
  ASSERT_TRUE(self.getProgramPath(exe));
  EXPECT_NE(std::string::npos, exe.find("test_common_os"));

  // The start time names this process for good; init started first; no time for pid 0.
  uint64_t started = 0, again = 0, initStarted = 0;
  ASSERT_TRUE(self.getStartTime(started));
  ASSERT_TRUE(self.getStartTime(again));
  EXPECT_EQ(started, again);
  ASSERT_TRUE(OsClProcess(1).getStartTime(initStarted));
  EXPECT_LE(initStarted, started);

  // Pid 0 would address our own process group: it counts as gone and is never signalled.
  OsClProcess zero(0);
  EXPECT_TRUE(zero.kill());
  EXPECT_FALSE(zero.isAlive());
  EXPECT_FALSE(zero.getStartTime(again));
  if (geteuid() != 0) {
    OsClProcess init(1);
    EXPECT_FALSE(init.kill());
    EXPECT_EQ(OS_PROCESS_COULD_NOT_KILL, init.getError().errorId);
    EXPECT_EQ(OS_ERRCLASS_INVALID_DATA, init.getError().errorClass);
    EXPECT_TRUE(init.isAlive());
    EXPECT_FALSE(init.runsAsSameUser());
  }
}

// A watched process is pinned at the first look: it lives while it runs and has ended once it
// is a zombie (before it is reaped) and after; a start time that is not its own (another process
// that got the id) or no id counts as not live.
TEST(OsClProcessWatch, LivesUntilTheWatchedProcessEnds) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  uint64_t started = 0;
  ASSERT_TRUE(OsClProcess(static_cast<uint32_t>(child)).getStartTime(started));
  const uint32_t pid = static_cast<uint32_t>(child);
  OsClProcessWatch other;
  EXPECT_FALSE(other.isLive(pid, started + 1));
  EXPECT_FALSE(other.isLive(0, 0));
  EXPECT_TRUE(other.isLive(pid, 0));
  OsClProcessWatch watch;
  EXPECT_TRUE(watch.isLive(pid, started));
  EXPECT_TRUE(watch.isLive(pid, started));  // a look at the pin
  ::kill(child, SIGKILL);
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = !watch.isLive(pid, started);
    if (!ended) osSleepMilliSeconds(10);
  }
  EXPECT_TRUE(ended) << "the zombie still counts as live";
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_FALSE(watch.isLive(pid, started));
  EXPECT_FALSE(other.isLive(pid, 0));
}

TEST(OsSystem, ErrorNamesTimeAndPlatform) {
  struct Case {
    uint32_t code;
    const char *name;
  } cases[] = {{2, "ENOENT"}, {13, "EACCES"}, {28, "ENOSPC"}, {0, nullptr}, {99999, nullptr},
               {0xFFFFFFFFu, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const char *name = oswGetErrorAsString(c.code);
    if (c.name)
      EXPECT_STREQ(c.name, name);
    else
      EXPECT_EQ(nullptr, name);
  }
  uint32_t t0 = osGetTimeStamp();
  osSleepMilliSeconds(50);
  uint32_t t1 = osGetTimeStamp();
  EXPECT_GE(t1 - t0, 50u);
  EXPECT_LT(t1 - t0, 60000u);
  EXPECT_EQ(0u, osGetOperatingSystemId());
}

namespace {
int g_writable = 12345;
const char *const kRelocatedNames[] = {"alpha", "beta"};  // read-only once relocated

// The bounds of the mapping that holds `address`, from /proc/self/maps.
struct Mapping {
  uintptr_t start = 0, end = 0;
};
Mapping mappingAt(const void *address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && a >= start && a < end)
      return Mapping{start, end};
  }
  return Mapping{};
}

// How many pages of the mapping this process maps now, from /proc/self/pagemap, read with plain
// system calls into a buffer on the stack: counting touches none of the C++ library's code.
long mappedPages(const Mapping &m) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  long mapped = 0;
  uint64_t entries[512];
  for (uintptr_t at = m.start; at < m.end;) {
    const size_t count = std::min<uintptr_t>(512, (m.end - at) / page);
    const ssize_t got = ::pread(fd, entries, count * 8, static_cast<off_t>(at / page * 8));
    if (got <= 0) break;
    for (ssize_t i = 0; i < got / 8; ++i) mapped += (entries[i] >> 63) != 0;
    at += static_cast<uintptr_t>(got / 8) * page;
  }
  ::close(fd);
  return mapped;
}
}  // namespace

// Dropping the start-up pages takes the code out of the resident set and loses nothing: the
// code runs again, and written or relocated data keep their values.
TEST(OsSystem, ReleasingStartupPagesKeepsCodeAndData) {
  // The C++ library's code, every page of it mapped first.
  const Mapping code = mappingAt(reinterpret_cast<const void *>(&std::terminate));
  ASSERT_GT(code.end, code.start);
  unsigned sum = 0;
  for (uintptr_t page = code.start; page < code.end; page += 4096)
    sum += *reinterpret_cast<const volatile unsigned char *>(page);
  (void)sum;
  const long before = mappedPages(code);
  ASSERT_EQ(long((code.end - code.start) / 4096), before);
  g_writable = 777;
  std::string heap(100000, 'x');

  const uint64_t released = osReleaseStartupPages();
  const long after = mappedPages(code);
  EXPECT_GE(released, code.end - code.start);
  EXPECT_LT(after, before / 4);

  EXPECT_EQ(777, g_writable);
  EXPECT_STREQ("beta", kRelocatedNames[1]);
  EXPECT_EQ(std::string(100000, 'x'), heap);
  std::ostringstream text;  // virtual calls through the C++ library's relocated tables
  text << "run " << 42;
  EXPECT_EQ("run 42", text.str());
  OsClNewSyncProcess p(kHelper);
  p.addArgument("exit");
  p.addArgument("3");
  EXPECT_TRUE(p.launch());
  EXPECT_EQ(3u, p.getLaunchResult());
  EXPECT_GT(osReleaseStartupPages(), 0u);  // again, with the pages just mapped back
  EXPECT_EQ(777, g_writable);
}

TEST(OsClResourceKey, TextsAndNamePart) {
  OsClResourceKeySemaphore trace("TRACE");
  EXPECT_STREQ("SEM32:TRACE", trace.getKey());
  EXPECT_STREQ("TRACE", trace.getName());
  EXPECT_EQ(11u, trace.getLength());

  OsClResourceKeySemaphore withSuffix("KOV", "INST0");
  EXPECT_STREQ("SEM32:KOV:INST0", withSuffix.getKey());
  EXPECT_TRUE(withSuffix.matches("SEM32:KOV:INST0:more"));
  EXPECT_FALSE(withSuffix.matches("SEM32:KOV"));
  withSuffix.add("X");
  EXPECT_STREQ("SEM32:KOV:INST0:X", withSuffix.getKey());

  OsClResourceKeySemaphore copy(trace);
  copy = withSuffix;
  EXPECT_STREQ("KOV:INST0:X", copy.getName());
  EXPECT_TRUE(copy.getName() >= copy.getKey() && copy.getName() < copy.getKey() + 256)
      << "the name part points into the copy's own text";

  std::string longName(400, 'n');
  OsClResourceKeySemaphore cut(longName.c_str(), "suffix");
  EXPECT_EQ(OsClResourceKeyABase::kMaxKey, cut.getLength());
  EXPECT_EQ(OsClResourceKeyABase::kMaxKey, std::strlen(cut.getKey()));
  cut.add("more");
  EXPECT_EQ(OsClResourceKeyABase::kMaxKey, cut.getLength());
}

namespace {
// Starts `program` with "sleep 30"; answers its pid (0 when it could not start).
uint32_t startSleeper(const std::string &program) {
  OsClNewAsyncProcess p(program.c_str());
  if (program == kHelper || program.find("kovoshelper") != std::string::npos) p.addArgument("sleep");
  p.addArgument(30);
  return p.launch() ? static_cast<uint32_t>(p.getLaunchResult()) : 0;
}
}  // namespace

// A pid from a shared table is killed only when it runs one of our own programs as our user:
// a program from the directory of the running program is killed, also after an upgrade
// replaced its file ("(deleted)"); a foreign program keeps running and counts as gone.
TEST(OsClProcess, KillStoredPidKillsOnlyOurOwnPrograms) {
  uint32_t own = startSleeper(kHelper);
  ASSERT_NE(own, 0u);
  OsClProcess ownProc(own);
  EXPECT_TRUE(ownProc.isOwnProgram());
  EXPECT_TRUE(ownProc.killStoredPid());
  EXPECT_TRUE(waitGone(own, 10));
  EXPECT_TRUE(ownProc.killStoredPid()) << "a gone process counts as killed";
  EXPECT_FALSE(ownProc.getError().isError());

  // An upgrade replaced the program file while it ran.
  std::string dir(kHelper);
  dir.resize(dir.rfind('/') + 1);
  const std::string copy = dir + "kovoshelper-" + std::to_string(getpid());
  {
    std::ifstream in(kHelper, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  uint32_t upgraded = startSleeper(copy);
  ::unlink(copy.c_str());
  ASSERT_NE(upgraded, 0u);
  OsClProcess upgradedProc(upgraded);
  std::string exe;
  ASSERT_TRUE(upgradedProc.getProgramPath(exe));
  EXPECT_NE(exe.find(" (deleted)"), std::string::npos) << exe;
  EXPECT_TRUE(upgradedProc.isOwnProgram());
  EXPECT_TRUE(upgradedProc.killStoredPid());
  EXPECT_TRUE(waitGone(upgraded, 10));

  // A program from elsewhere under the same pid (a reused pid): left running, counts as gone.
  uint32_t foreign = startSleeper("/bin/sleep");
  ASSERT_NE(foreign, 0u);
  OsClProcess foreignProc(foreign);
  EXPECT_FALSE(foreignProc.isOwnProgram());
  EXPECT_TRUE(foreignProc.killStoredPid());
  EXPECT_FALSE(foreignProc.getError().isError());
  osSleepMilliSeconds(50);
  EXPECT_TRUE(foreignProc.isAlive());
  EXPECT_TRUE(foreignProc.kill());  // the test's own child: cleaned up directly
  EXPECT_TRUE(waitGone(foreign, 10));

  // Pid 0 and another user's process are never signalled.
  EXPECT_TRUE(OsClProcess(0).killStoredPid());
  if (geteuid() != 0) {
    OsClProcess init(1);
    EXPECT_FALSE(init.isOwnProgram());
    EXPECT_TRUE(init.killStoredPid());
    EXPECT_TRUE(init.isAlive());
  }
}
