// Change stamps of directories: what ends a stamp and what leaves it, a directory removed, the
// watch limit, a failed read of the events, and a forked child beside its parent.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/syscalls.h"
#include "common/fs/dirchanges.h"
#include "tests/common/fs/fstestutil.h"

namespace {

bool tableName(const char *name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".tab") == 0;
}
bool anyName(const char *) { return true; }

// The exit status of child `pid`, waited for at most ten seconds (the child is killed then: -1).
int waitChild(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  kill(pid, SIGKILL);
  (void)waitpid(pid, nullptr, 0);
  return -1;
}

class DirChangesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(fsWriteFile(dir / "a.tab", "table"));
    ASSERT_TRUE(fsWriteFile(dir / "notes.txt", "notes"));
  }
  void TearDown() override { coDirWatchSetLimit(64); }
  FsTempDir dir;
};

} // namespace

// Every kind of change to a file the filter accepts, and to the directory itself, ends a stamp
// taken before it; changes to other names leave it. A stamp taken after the change holds.
TEST_F(DirChangesTest, ChangesToAcceptedNamesEndAStampAndOthersLeaveIt) {
  const std::string a = dir / "a.tab";
  struct Case {
    const char *name;
    std::function<void()> change;
    bool ends;
  } cases[] = {
      {"nothing", [] {}, false},
      {"written in place",
       [&] {
         const int fd = open(a.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(1, pwrite(fd, "t", 1, 0)); // the same byte: only the write tells
         close(fd);
       },
       true},
      {"opened for writing and closed", [&] { close(open(a.c_str(), O_WRONLY | O_CLOEXEC)); }, true},
      {"truncated", [&] { ASSERT_EQ(0, truncate(a.c_str(), 2)); }, true},
      {"mode changed", [&] { ASSERT_EQ(0, chmod(a.c_str(), 0600)); }, true},
      {"replaced by rename",
       [&] {
         ASSERT_TRUE(fsWriteFile(dir / "copy.tmp", "table"));
         ASSERT_EQ(0, rename((dir / "copy.tmp").c_str(), a.c_str()));
       },
       true},
      {"another table made", [&] { ASSERT_TRUE(fsWriteFile(dir / "b.tab", "b")); }, true},
      {"another table removed", [&] { ASSERT_EQ(0, unlink((dir / "b.tab").c_str())); }, true},
      {"renamed away", [&] { ASSERT_EQ(0, rename(a.c_str(), (dir / "gone.tmp").c_str())); }, true},
      {"renamed back", [&] { ASSERT_EQ(0, rename((dir / "gone.tmp").c_str(), a.c_str())); }, true},
      {"the directory's mode changed", [&] { ASSERT_EQ(0, chmod(dir.path().c_str(), 0750)); }, true},
      {"another name written", [&] { ASSERT_TRUE(fsWriteFile(dir / "notes.txt", "more")); }, false},
      {"another name made and removed",
       [&] {
         ASSERT_TRUE(fsWriteFile(dir / "work.tmp", "w"));
         ASSERT_EQ(0, unlink((dir / "work.tmp").c_str()));
       },
       false},
      {"a table read", [&] { EXPECT_EQ("table", fsReadFile(a).substr(0, 5)); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CoDirStamp before;
    ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &before));
    c.change();
    EXPECT_EQ(c.ends, !coDirUnchanged(before));
    CoDirStamp after;
    ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &after));
    EXPECT_TRUE(coDirUnchanged(after));
    EXPECT_EQ(before.entry, after.entry) << "one watch per directory and filter";
  }
  // The same directory under another filter is an entry of its own.
  CoDirStamp tables, all;
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &tables));
  ASSERT_TRUE(coDirChangeStamp(dir.path(), anyName, &all));
  ASSERT_TRUE(fsWriteFile(dir / "notes.txt", "again"));
  EXPECT_TRUE(coDirUnchanged(tables));
  EXPECT_FALSE(coDirUnchanged(all));
}

// Inside a scope of one read, the first check counts every change made before the scope began;
// a change made after that first check is counted by the checks after the scope, and a scope
// that begins then counts it at its own first check. Nested scopes are one.
TEST_F(DirChangesTest, AScopeOfOneReadCountsWhatCameBeforeItAndTheRestAfterIt) {
  const std::string a = dir / "a.tab";
  CoDirStamp stamp;
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &stamp));
  ASSERT_TRUE(fsWriteFile(a, "before the scope"));
  {
    CoDirChecksOnce once;
    EXPECT_FALSE(coDirUnchanged(stamp)) << "a change before the scope is counted";
    ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &stamp));
    ASSERT_TRUE(fsWriteFile(a, "inside the scope"));
    {
      CoDirChecksOnce inner;
      EXPECT_TRUE(coDirUnchanged(stamp)) << "the events are read once in the scope";
    }
    EXPECT_TRUE(coDirUnchanged(stamp));
  }
  {
    CoDirChecksOnce next;
    EXPECT_FALSE(coDirUnchanged(stamp)) << "the next scope's first check reads the change";
  }
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &stamp));
  {
    CoDirChecksOnce once;
    ASSERT_TRUE(coDirUnchanged(stamp));
    ASSERT_TRUE(fsWriteFile(a, "inside again"));
  }
  EXPECT_FALSE(coDirUnchanged(stamp)) << "a check after the scope reads the change";
}

// A removed directory ends its stamps for good; one made again under the name is watched anew.
// Stamps beyond the watch limit are refused, and a limit of 0 refuses every new stamp.
TEST_F(DirChangesTest, ARemovedDirectoryEndsItsStampsAndTheLimitRefusesMore) {
  const std::string sub = dir / "sub/";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  CoDirStamp old;
  ASSERT_TRUE(coDirChangeStamp(sub, tableName, &old));
  ASSERT_EQ(0, rmdir(sub.c_str()));
  EXPECT_FALSE(coDirUnchanged(old));
  CoDirStamp none;
  EXPECT_FALSE(coDirChangeStamp(sub, tableName, &none)) << "missing";
  EXPECT_EQ(0u, none.process);
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  CoDirStamp renewed;
  ASSERT_TRUE(coDirChangeStamp(sub, tableName, &renewed));
  EXPECT_FALSE(coDirUnchanged(old)) << "a dead entry stays dead";
  EXPECT_TRUE(coDirUnchanged(renewed));
  ASSERT_TRUE(fsWriteFile(sub + "x.tab", "x"));
  EXPECT_FALSE(coDirUnchanged(renewed));

  const std::string moved = dir / "moved/";
  CoDirStamp beforeMove;
  ASSERT_TRUE(coDirChangeStamp(sub, tableName, &beforeMove));
  ASSERT_EQ(0, rename(sub.c_str(), moved.c_str()));
  EXPECT_FALSE(coDirUnchanged(beforeMove)) << "moved away";

  EXPECT_FALSE(coDirChangeStamp(dir / "notes.txt", tableName, &none)) << "not a directory";
  coDirWatchSetLimit(0);
  EXPECT_FALSE(coDirChangeStamp(dir.path(), tableName, &none));
  coDirWatchSetLimit(1);
  CoDirStamp first;
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &first));
  EXPECT_FALSE(coDirChangeStamp(moved, tableName, &none)) << "over the limit";
  EXPECT_TRUE(coDirUnchanged(first));
}

// A forked child never reads its parent's events: the parent's stamp means nothing in the
// child, the child's own stamps work, and a change the child makes is seen by both. In the child,
// a failed read of the events ends every stamp and watching stops (the caller looks at the files).
TEST_F(DirChangesTest, AChildWatchesOnItsOwnAndAFailedReadEndsWatching) {
  CoDirStamp parent;
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &parent));
  const std::string a = dir / "a.tab";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failed = 0;
    if (coDirUnchanged(parent)) failed |= 1;
    CoDirStamp own;
    if (!coDirChangeStamp(dir.path(), tableName, &own) || !coDirUnchanged(own)) failed |= 2;
    if (!fsWriteFile(a, "child")) failed |= 4;
    if (coDirUnchanged(own)) failed |= 8;
    if (!coDirChangeStamp(dir.path(), tableName, &own)) failed |= 16;
    coSysCalls().read = [](int, void *, size_t) -> ptrdiff_t {
      errno = EIO;
      return -1;
    };
    if (coDirUnchanged(own)) failed |= 32;
    coSysCalls() = coRealSysCalls();
    CoDirStamp later;
    if (coDirChangeStamp(dir.path(), tableName, &later)) failed |= 64;
    _exit(failed);
  }
  EXPECT_EQ(0, waitChild(pid));
  EXPECT_FALSE(coDirUnchanged(parent)) << "the child's write, seen by the parent";
  CoDirStamp again;
  ASSERT_TRUE(coDirChangeStamp(dir.path(), tableName, &again));
  EXPECT_TRUE(coDirUnchanged(again));
}
