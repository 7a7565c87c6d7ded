#include "common/base/syscalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/testutil.h"

namespace {

class ReplaceFile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.file("data.ini");
    saved_ = coSysCalls();
  }
  void TearDown() override { coSysCalls() = saved_; }
  KovTempDir dir_{"kovrep"};
  std::string path_;
  CoSysCalls saved_{};
};

// The Nth call of the failing entry fails with the given errno; the others pass through.
int gFailAt = 0;
int gCalls = 0;
int failingFdatasync(int fd) {
  if (++gCalls == gFailAt) {
    errno = EIO;
    return -1;
  }
  return coRealSysCalls().fdatasync(fd);
}
int failingRename(const char *a, const char *b) {
  if (++gCalls == gFailAt) {
    errno = ENOSPC;
    return -1;
  }
  return coRealSysCalls().rename(a, b);
}
ptrdiff_t shortWrite(int fd, const void *buf, size_t n) {
  // Writes at most 3 bytes a call: the wrapper must loop.
  return coRealSysCalls().write(fd, buf, n > 3 ? 3 : n);
}

} // namespace

TEST_F(ReplaceFile, WritesNewContentsWithModeAndLeavesNoTemporary) {
  ASSERT_EQ(coReplaceFile(path_, "old", 3), 0);
  coSysCalls().write = shortWrite;
  ASSERT_EQ(coReplaceFile(path_, "new contents", 12, 0640), 0);
  EXPECT_EQ(readFileBytes(path_), "new contents");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir_.entryCount(), 1);
}

TEST_F(ReplaceFile, FailureAtEachStepKeepsOldFileAndRemovesTemporary) {
  ASSERT_EQ(coReplaceFile(path_, "old", 3), 0);
  struct Case {
    const char *name;
    void (*install)();
    int err;
  } cases[] = {
      {"fdatasync", [] { coSysCalls().fdatasync = failingFdatasync; }, EIO},
      {"rename", [] { coSysCalls().rename = failingRename; }, ENOSPC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    coSysCalls() = saved_;
    c.install();
    gCalls = 0;
    gFailAt = 1;
    EXPECT_EQ(coReplaceFile(path_, "new", 3), c.err);
    EXPECT_EQ(readFileBytes(path_), "old");
    EXPECT_EQ(dir_.entryCount(), 1);
  }
}

TEST_F(ReplaceFile, LeftoverTemporariesAreRemoved) {
  ASSERT_EQ(coReplaceFile(path_, "x", 1), 0);
  std::ofstream(coReplaceTempPrefix(path_) + "999.0") << "torn";
  std::ofstream(dir_.file("other.kovtmp.1.0")) << "not ours";
  coRemoveReplaceLeftovers(path_);
  EXPECT_EQ(dir_.entryCount(), 2);
  EXPECT_EQ(readFileBytes(path_), "x");
}

TEST(SysCalls, DescriptorsAreCloseOnExec) {
  CoUniqueFd fd(coSysOpen("/dev/null", O_RDONLY));
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
}
