#include "common/base/syscalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

class ReplaceFile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.file("data.ini");
  }
  KovTempDir dir_{"kovrep"};
  std::string path_;
  KovSysCallsGuard guard_;
};

ptrdiff_t shortWrite(int fd, const void *buf, size_t n) {
  // Writes at most 3 bytes a call: the wrapper must loop.
  return coRealSysCalls().write(fd, buf, n > 3 ? 3 : n);
}

} // namespace

TEST_F(ReplaceFile, WritesNewContentsWithModeAndLeavesNoTemporary) {
  ASSERT_TRUE(coReplaceFile(path_, "old", 3).replaced);
  coSysCalls().write = shortWrite;
  CoReplaceResult r = coReplaceFile(path_, "new contents", 12, 0640);
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(readFileBytes(path_), "new contents");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir_.entryCount(), 1);
}

// Every system call of the rewrite fails in turn (open, fchmod, write with ENOSPC, fdatasync,
// close, rename, and the open and fsync of the directory sync). Each time the file is either
// the old one or the new one, the result says which, and no temporary is left behind. A failed
// directory sync comes after the rename: the change is reported as made, with the error.
TEST_F(ReplaceFile, EveryFailingCallLeavesOldOrNewAndSaysWhich) {
  const std::string oldText = "old contents", newText = std::string(100000, 'n');
  std::set<std::string> failedCalls, replacedDespite;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    guard_.restore();
    ASSERT_TRUE(coReplaceFile(path_, oldText.data(), oldText.size()).replaced);
    KovFailNthCall::install(n);
    CoReplaceResult r = coReplaceFile(path_, newText.data(), newText.size());
    guard_.restore();
    if (!KovFailNthCall::fired()) {
      EXPECT_TRUE(r.replaced);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(readFileBytes(path_), newText);
      break;
    }
    const std::string call = KovFailNthCall::failedCall();
    SCOPED_TRACE(call);
    failedCalls.insert(call);
    if (r.error == 0) {
      // Only closing a read-only descriptor after the rename (the lock, the directory) may
      // fail without consequence: the new contents are in place and synced by then.
      EXPECT_EQ(call, "close") << "a failed call must never be reported as full success";
      EXPECT_TRUE(r.replaced);
    }
    EXPECT_EQ(readFileBytes(path_), r.replaced ? newText : oldText);
    if (r.replaced) replacedDespite.insert(call);
    if (call == "write") {
      EXPECT_EQ(r.error, ENOSPC);
    }
    EXPECT_EQ(dir_.entryCount(), 1) << "a temporary was left behind";
    ASSERT_LT(n, 100);
  }
  EXPECT_EQ(failedCalls, (std::set<std::string>{"open", "fchmod", "write", "fdatasync", "close",
                                                "rename", "fsync"}));
  // Only the release of the lock and the directory sync (open, fsync, close) come after the
  // rename.
  EXPECT_EQ(replacedDespite, (std::set<std::string>{"open", "fsync", "close"}));
}

TEST_F(ReplaceFile, FailedDirectorySyncReportsTheChangeAsMade) {
  ASSERT_TRUE(coReplaceFile(path_, "old", 3).replaced);
  coSysCalls().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  CoReplaceResult r = coReplaceFile(path_, "new", 3);
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(readFileBytes(path_), "new");
}

TEST_F(ReplaceFile, LeftoversOfGoneWritersAreRemoved) {
  ASSERT_TRUE(coReplaceFile(path_, "x", 1).replaced);
  // Temporaries that no process holds: left by writers that died.
  ASSERT_TRUE(writeFileBytes(coReplaceTempPrefix(path_) + "999999.0", "torn"));
  ASSERT_TRUE(writeFileBytes(coReplaceTempPrefix(path_) + std::to_string(getpid()) + ".77", "t"));
  ASSERT_TRUE(writeFileBytes(dir_.file("other.kovtmp.1.0"), "not ours"));
  coRemoveReplaceLeftovers(path_);
  EXPECT_EQ(dirEntries(dir_.path()), (std::vector<std::string>{"data.ini", "other.kovtmp.1.0"}));
  EXPECT_EQ(readFileBytes(path_), "x");
}

namespace {
std::string gCleanPath;
bool gCleaned = false;

// A second process (a forked child) cleans up the leftovers of the file, while the writer of
// this process is at a chosen step.
void cleanUpInAnotherProcess() {
  pid_t pid = fork();
  if (pid == 0) {
    coSysCalls() = coRealSysCalls();
    coRemoveReplaceLeftovers(gCleanPath);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  gCleaned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

// A second writer's clean-up runs while the first writer's rewrite is under way, at the step
// where the data is synced and at the step right before the rename (the write descriptor is
// closed by then): the live writer's temporary stays and its rewrite completes.
TEST_F(ReplaceFile, CleanUpLeavesALiveWritersTemporary) {
  gCleanPath = path_;
  struct Step {
    const char *name;
    void (*install)();
  } steps[] = {
      {"fdatasync",
       [] {
         coSysCalls().fdatasync = [](int fd) {
           cleanUpInAnotherProcess();
           return coRealSysCalls().fdatasync(fd);
         };
       }},
      {"rename",
       [] {
         coSysCalls().rename = [](const char *a, const char *b) {
           cleanUpInAnotherProcess();
           return coRealSysCalls().rename(a, b);
         };
       }},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    guard_.restore();
    ASSERT_TRUE(coReplaceFile(path_, "old", 3).replaced);
    s.install();
    gCleaned = false;
    CoReplaceResult r = coReplaceFile(path_, "new from the live writer", 24);
    EXPECT_TRUE(gCleaned);
    EXPECT_TRUE(r.replaced);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(readFileBytes(path_), "new from the live writer");
    EXPECT_EQ(dir_.entryCount(), 1);
  }
}

TEST(SysCalls, DescriptorsAreCloseOnExec) {
  CoUniqueFd fd(coSysOpen("/dev/null", O_RDONLY));
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  CoUniqueFd at(coSysOpenAt(AT_FDCWD, "/dev/null", O_RDONLY));
  ASSERT_TRUE(at.valid());
  EXPECT_TRUE(fcntl(at.get(), F_GETFD) & FD_CLOEXEC);
}

// The create-and-write form below a root: creates with the mode, appends or empties, and refuses
// names that leave the root, symbolic links anywhere in the name, and files that are not regular.
TEST(CreateBeneath, CreatesAppendsTruncatesAndStaysBelowTheRoot) {
  KovTempDir dir("beneath");
  ASSERT_FALSE(dir.path().empty());
  const std::string root = dir.path();
  ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
  auto write = [&](const char *name, bool append, const char *text) {
    const int fd = coSysCreateBeneath(root.c_str(), name, std::strlen(name), append, 0600);
    if (fd < 0) return errno;
    EXPECT_TRUE(coSysWriteAll(fd, text, std::strlen(text)));
    EXPECT_EQ(0, coSysClose(fd));
    return 0;
  };
  EXPECT_EQ(0, write("sub/a.txt", false, "one"));
  EXPECT_EQ(0, write("sub/a.txt", true, "two"));
  EXPECT_EQ("onetwo", readFileBytes(dir.file("sub/a.txt")));
  EXPECT_EQ(0, write("sub/a.txt", false, "3"));
  EXPECT_EQ("3", readFileBytes(dir.file("sub/a.txt")));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.file("sub/a.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  ASSERT_EQ(0, ::symlink(dir.file("sub/a.txt").c_str(), dir.file("link").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("sub").c_str(), dir.file("dirlink").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
  EXPECT_EQ(ELOOP, write("link", false, "x"));
  EXPECT_EQ(ELOOP, write("dirlink/b.txt", false, "x"));
  EXPECT_NE(0, write("../escape.txt", false, "x"));
  EXPECT_EQ(EINVAL, write("/tmp/abs.txt", false, "x"));
  EXPECT_EQ(EISDIR, write("sub", false, "x"));
  EXPECT_NE(0, write("fifo", false, "x"));  // refused without waiting for a reader
  EXPECT_EQ("3", readFileBytes(dir.file("sub/a.txt")));
  EXPECT_FALSE(fileExists(dir.file("sub/b.txt")));
}
