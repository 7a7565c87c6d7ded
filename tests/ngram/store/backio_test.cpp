// Background file work: blocks written at their offsets whatever the number in flight, a failed
// write reported, and closes handed over all done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs/plainfile.h"
#include "ngram/store/vltbackio.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

std::vector<uint8_t> block(char fill, size_t n) { return std::vector<uint8_t>(n, static_cast<uint8_t>(fill)); }

// Blocks may be written by the worker or, when every buffer is in flight, by the caller, so not
// necessarily in turn; each lands whole at its offset. A failed write is reported by wait() (and
// perhaps by a later put()), no write starts once it is known, and the blocks not written leave
// their place empty.
TEST(VltBackIoTest, BlocksLandAtTheirOffsetsAndAFailureIsReported) {
  struct Case {
    int blocks;  // handed over, 1000 bytes each, filled 'a', 'b', ...
    int failAt;  // the write that fails (0: none)
  };
  static std::atomic<int> writes, failAt;
  for (const Case &k : {Case{1, 0}, Case{VltBlockWriter::kInFlight + 5, 0}, Case{6, 1}, Case{6, 4}, Case{6, 6}}) {
    SCOPED_TRACE(std::to_string(k.blocks) + "/" + std::to_string(k.failAt));
    KovTempDir tmp("vltbackio");
    CoPlainFile f;
    ASSERT_EQ(f.open(tmp.file("w").c_str(), CoPlainFile::kCreate), 0);
    KovSysCallsGuard guard;
    writes = 0;
    failAt = k.failAt;
    coSysCalls().pwrite = [](int fd, const void *b, size_t n, int64_t o) -> ptrdiff_t {
      if (++writes == failAt) return errno = EIO, -1;
      return coRealSysCalls().pwrite(fd, b, n, o);
    };
    {
      VltBlockWriter w(&f);
      for (int i = 0; i < k.blocks; ++i) {
        std::vector<uint8_t> b = block(static_cast<char>('a' + i), 1000);
        const int rc = w.put(&b, 1000 * i);
        EXPECT_TRUE(b.empty());
        EXPECT_TRUE(rc == 0 || rc == EIO);
      }
      EXPECT_EQ(w.wait(), k.failAt == 0 ? 0 : EIO);
      EXPECT_EQ(w.failed(), k.failAt == 0 ? 0 : EIO);
    }
    guard.restore();
    ASSERT_EQ(f.close(), 0);
    std::string bytes = readFileBytes(tmp.file("w"));
    if (k.failAt == 0) {
      EXPECT_EQ(writes.load(), k.blocks);
      std::string want;
      for (int i = 0; i < k.blocks; ++i) want += std::string(1000, static_cast<char>('a' + i));
      EXPECT_EQ(bytes, want);
      continue;
    }
    EXPECT_GE(writes.load(), k.failAt);
    bytes.resize(1000 * static_cast<size_t>(k.blocks));
    int whole = 0;
    for (int i = 0; i < k.blocks; ++i) {
      const std::string at = bytes.substr(1000 * static_cast<size_t>(i), 1000);
      if (at == std::string(1000, static_cast<char>('a' + i))) {
        ++whole;
      } else {
        EXPECT_EQ(at, std::string(1000, '\0')) << i;
      }
    }
    EXPECT_LT(whole, k.blocks);
  }
}

// More closes than the queue holds: each is done, in the background or in place.
TEST(VltBackIoTest, EveryDescriptorHandedOverIsClosed) {
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (int fd : fds) vlt_CloseLater(fd);
  vlt_CloseLater(-1);  // nothing
  vlt_BackgroundDrain();
  int open = 0;
  for (int fd : fds) open += ::fcntl(fd, F_GETFD) != -1;
  EXPECT_EQ(open, 0);
}

// A child made by fork has no worker thread (the thread is its parent's): its blocks and closes
// are done in place, and neither a wait nor a drain waits for a thread that is not there.
TEST(VltBackIoTest, AForkedChildDoesTheWorkInPlace) {
  KovTempDir tmp("vltbackio");
  {
    CoPlainFile f;
    ASSERT_EQ(f.open(tmp.file("parent").c_str(), CoPlainFile::kCreate), 0);
    VltBlockWriter w(&f);  // the worker runs from here on
    std::vector<uint8_t> b = block('p', 1000);
    ASSERT_EQ(w.put(&b, 0), 0);
    ASSERT_EQ(w.wait(), 0);
  }
  const std::string name = tmp.file("child");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a wait for the missing thread ends the child by the alarm
    CoPlainFile f;
    if (f.open(name.c_str(), CoPlainFile::kCreate) != 0) _exit(2);
    {
      VltBlockWriter w(&f);
      for (int i = 0; i < VltBlockWriter::kInFlight + 3; ++i) {
        std::vector<uint8_t> b = block(static_cast<char>('a' + i), 1000);
        if (w.put(&b, 1000 * i) != 0) _exit(3);
      }
      if (w.wait() != 0) _exit(4);
    }
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    vlt_CloseLater(fd);
    vlt_BackgroundDrain();
    _exit(fd >= 0 && ::fcntl(fd, F_GETFD) == -1 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string want;
  for (int i = 0; i < VltBlockWriter::kInFlight + 3; ++i) want += std::string(1000, static_cast<char>('a' + i));
  EXPECT_EQ(readFileBytes(name), want);
}

}  // namespace
