// Background file work: blocks written in order at their offsets whatever the number in flight,
// the first failed write reported and nothing written after it, and closes handed over all done.
#include <fcntl.h>
#include <gtest/gtest.h>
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

// Views of a file of 1.3 MB whose byte i is a function of i, read in order (the reads ahead are
// used), across the end of the bytes held (held bytes go in front of those read ahead), jumping
// back and forward, longer than a step, up to the end and past it.
TEST(VltBackIoTest, ViewsHoldTheFileBytesWhateverTheOrder) {
  KovTempDir tmp("vltbackio");
  const size_t size = 1300000;
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::string name = tmp.file("r");
  {
    CoPlainFile f;
    ASSERT_EQ(f.open(name.c_str(), CoPlainFile::kCreate), 0);
    ASSERT_TRUE(f.writeAt(content.data(), size, 0));
    ASSERT_EQ(f.close(), 0);
  }
  const size_t step = VltReadAhead::kStep;
  struct View {
    int64_t offset;
    size_t length;
  };
  std::vector<View> views;
  for (int64_t at = 0; at + 4000 <= static_cast<int64_t>(size); at += 4000) views.push_back({at, 4000});
  for (const View &v : std::vector<View>{{static_cast<int64_t>(step) - 16, 32},  // across a step's end
                                          {16, 100},
                                          {static_cast<int64_t>(3 * step) + 5, 3 * step},  // past the end
                                          {static_cast<int64_t>(2 * step), step + 1000},
                                          {static_cast<int64_t>(size) - 16, 16},
                                          {0, 16},
                                          {static_cast<int64_t>(size) - 10, 20},  // past the end
                                          {-16, 16}})
    views.push_back(v);
  CoPlainFile f;
  ASSERT_EQ(f.open(name.c_str(), CoPlainFile::kRead), 0);
  {
    VltReadAhead r(&f, static_cast<int64_t>(size));
    for (const View &v : views) {
      SCOPED_TRACE(std::to_string(v.offset) + "+" + std::to_string(v.length));
      const uint8_t *p = r.view(v.offset, v.length);
      if (v.offset < 0 || v.offset + static_cast<int64_t>(v.length) > static_cast<int64_t>(size)) {
        EXPECT_EQ(p, nullptr);
        continue;
      }
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(std::memcmp(p, content.data() + v.offset, v.length), 0);
    }
  }
  ASSERT_EQ(f.close(), 0);
}

// A read that fails, or comes up short because the file is shorter than the reader was told, is
// a null view, whether the reader makes it or the worker made it ahead (a read ahead that failed
// is made again when its bytes are wanted).
TEST(VltBackIoTest, FailedOrShortReadsGiveNoView) {
  KovTempDir tmp("vltbackio");
  const std::string name = tmp.file("r");
  const std::string content(600000, 'x');
  {
    CoPlainFile f;
    ASSERT_EQ(f.open(name.c_str(), CoPlainFile::kCreate), 0);
    ASSERT_TRUE(f.writeAt(content.data(), content.size(), 0));
    ASSERT_EQ(f.close(), 0);
  }
  CoPlainFile f;
  ASSERT_EQ(f.open(name.c_str(), CoPlainFile::kRead), 0);
  {
    // Said to be longer than it is: the view past its real end comes up short.
    VltReadAhead r(&f, 900000);
    ASSERT_NE(r.view(0, 1000), nullptr);
    EXPECT_EQ(r.view(599000, 2000), nullptr);
  }
  static std::atomic<int> reads, failAt;
  for (int fail : {1, 2, 3}) {
    SCOPED_TRACE(fail);
    KovSysCallsGuard guard;
    reads = 0;
    failAt = fail;
    coSysCalls().pread = [](int fd, void *b, size_t n, int64_t o) -> ptrdiff_t {
      if (++reads >= failAt) return errno = EIO, -1;  // from the chosen read on
      return coRealSysCalls().pread(fd, b, n, o);
    };
    bool failed = false;
    {
      VltReadAhead r(&f, static_cast<int64_t>(content.size()));
      for (int64_t at = 0; at + 1000 <= static_cast<int64_t>(content.size()) && !failed; at += 1000)
        failed = r.view(at, 1000) == nullptr;
    }
    EXPECT_TRUE(failed);
  }
  ASSERT_EQ(f.close(), 0);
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

}  // namespace
