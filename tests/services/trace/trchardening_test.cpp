// The trace writer against a hostile header or file system, and writers killed while they write:
// an area that is not whole segments, trace files that are links, missing or another user's, a
// trace file that changes with a new generation, and writers killed at random.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/base/syscalls.h"
#include "services/shm/namedobject.h"
#include "tests/services/trace/tracetest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

using namespace tracetest;

namespace {

using TraceHardening = TraceTest;

void writeData(uint32_t length, const void *data) {
  trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 0x80), length, data);
}

// Changes the live header under the trace mutex and raises the generation, as a control
// command does: every writer takes the new settings before its next record.
template <typename Change> void changeHeader(Change change) {
  ASSERT_EQ(0, trcOpenMutex());
  ASSERT_EQ(0, trcOpenSharedBuffer());
  ASSERT_EQ(0, trcLock());
  TrcHeader *h = trcSharedHeader();
  ASSERT_NE(nullptr, h);
  change(h);
  h->generation += 1;
  ASSERT_EQ(0, trcUnlock());
}

void setFileName(TrcHeader *h, const std::string &name) {
  std::memset(h->fileName, 0, sizeof h->fileName);
  std::memcpy(h->fileName, name.data(), std::min(name.size(), sizeof h->fileName - 1));
}

pid_t spawnChild(std::vector<std::string> args) {
  std::vector<char *> argv;
  std::string path = TRACE_CHILD_PATH;
  argv.push_back(&path[0]);
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool contains(const std::string &bytes, const std::string &what) {
  return bytes.find(what) != std::string::npos;
}

}  // namespace

TEST_F(TraceHardening, AreaOfPartSegmentsIsRefusedNotOverrun) {
  ASSERT_EQ(0, turnOn());
  writeData(6, "before");
  ASSERT_EQ(1, trcIsAttached());
  // A header that names the whole mapping behind the header as the area (not whole 64 KB
  // segments) and records almost a segment long: a record placed after a filler at the start of
  // the short last segment would run past the mapping.
  uint64_t mapping = trcSharedMappingSize();
  const uint32_t goodSize = trcSharedHeader()->areaSize;
  changeHeader([&](TrcHeader *h) {
    h->areaSize = uint32_t(mapping - TRC_HEADER_SIZE);
    h->maxRecordSize = 65500;
  });
  // A writer that attaches now refuses the trace ...
  EXPECT_EQ(3, runChild({"big", "200", "65000"}));
  // ... and one attached before drops it at its next record.
  writeData(5, "after");
  EXPECT_EQ(0, trcIsAttached());
  // Whole segments are taken again; nothing was written meanwhile.
  changeHeader([&](TrcHeader *hdr) { hdr->areaSize = goodSize; });
  std::vector<uint8_t> area;
  TrcHeader h;
  auto recs = readRecords(&area, &h);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ("before", userData(recs[0]));
  EXPECT_EQ(0, runChild({"big", "20", "65000"}));
  // A full /dev/shm is the "not enough resources" reason.
  EXPECT_EQ(-1, trcMapOsError(ENOSPC));
  EXPECT_EQ(TRC_REASON_RESOURCES, trcLastReason());
}

TEST_F(TraceHardening, WritersMoveToTheFileOfANewGeneration) {
  KovTempDir dir("kovtrcfile");
  ASSERT_FALSE(dir.path().empty());
  std::string first = dir.file("first.trc"), second = dir.file("second.trc");
  ASSERT_EQ(0, turnOnToFile(first));
  writeData(9, "to-first!");
  // The trace is turned on again with another file, which the control tool creates.
  ASSERT_TRUE(writeFileBytes(second, std::string(TRC_HEADER_SIZE + 12, '\0')));
  changeHeader([&](TrcHeader *h) {
    setFileName(h, second);
    h->writeOffset = 8;
  });
  writeData(10, "to-second!");
  ASSERT_EQ(0, trcOff());
  EXPECT_TRUE(contains(readFileBytes(first), "to-first!"));
  EXPECT_FALSE(contains(readFileBytes(first), "to-second!"));
  EXPECT_TRUE(contains(readFileBytes(second), "to-second!"));
}

TEST_F(TraceHardening, WritersNeverCreateOrFollowTheTraceFile) {
  KovTempDir dir("kovtrcfile");
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.file("trace.trc");
  ASSERT_EQ(0, turnOnToFile(file));
  std::string victim = dir.file("victim"), link = dir.file("link.trc"),
              missing = dir.file("missing.trc");
  const std::string victimText = "not a trace file\n";
  ASSERT_TRUE(writeFileBytes(victim, victimText));
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  std::string fifo = dir.file("fifo.trc");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    const char *name;
    std::string path;
  } cases[] = {{"missing", missing}, {"symbolic link", link}, {"fifo", fifo}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    changeHeader([&](TrcHeader *h) { setFileName(h, c.path); });
    // A new writer refuses to attach; none of them creates, follows or opens the name.
    EXPECT_EQ(3, runChild({"write", "refused"}));
    writeData(7, "refused");
    EXPECT_NE(0, access(missing.c_str(), F_OK));
    EXPECT_EQ(victimText, readFileBytes(victim));
    trcDetach();
  }
  if (geteuid() == 0) {
    // A regular file of another user is refused too.
    std::string foreign = dir.file("foreign.trc");
    ASSERT_TRUE(writeFileBytes(foreign, victimText));
    ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    changeHeader([&](TrcHeader *h) { setFileName(h, foreign); });
    EXPECT_EQ(3, runChild({"write", "refused"}));
    EXPECT_EQ(victimText, readFileBytes(foreign));
  }
}

TEST_F(TraceHardening, WritersKilledAtRandomLeaveAWalkableArea) {
  unsigned seed = static_cast<unsigned>(std::random_device()());
  if (const char *s = std::getenv("KOV_TEST_SEED")) seed = static_cast<unsigned>(std::atol(s));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with KOV_TEST_SEED)");
  std::mt19937 random(seed);
  OnArgs args;
  args.mask = allMask();
  args.bufferSize = 2 * TRC_SEGMENT_SIZE;  // wraps often
  ASSERT_EQ(0, turnOn(args));
  pid_t writers[3];
  for (pid_t &w : writers) {
    w = spawnChild({"loop"});
    ASSERT_GT(w, 0);
  }
  for (int round = 0; round < 15; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    pid_t &victim = writers[random() % 3];
    // Our own child, not reaped yet: its pid cannot have been reused.
    ASSERT_EQ(0, kill(victim, SIGKILL));
    ASSERT_EQ(victim, waitpid(victim, nullptr, 0));
    victim = spawnChild({"loop"});
    ASSERT_GT(victim, 0);
  }
  for (pid_t w : writers) {
    ASSERT_EQ(0, kill(w, SIGKILL));
    ASSERT_EQ(w, waitpid(w, nullptr, 0));
  }
  // The next writer obtains the (possibly abandoned) mutex and writes behind the last record.
  writeData(5, "after");
  std::vector<uint8_t> area;
  TrcHeader h;
  ASSERT_EQ(0, trcReadRecordArea(&h, &area));
  // From the start of the area every record passes its checks up to the end mark, and the
  // newest one is the last before it.
  uint32_t offset = 0;
  TrcRecordView rec, last;
  int rc = 1;
  for (size_t steps = 0; steps < area.size() && (rc = trcNextRecord(area, &offset, &rec)) == 1;
       ++steps) {
    if (!rec.filler) last = rec;
    ASSERT_NE(0u, offset) << "the walk wrapped without an end mark";
  }
  EXPECT_EQ(0, rc) << "a damaged record at " << offset;
  EXPECT_EQ(h.writeOffset, offset);
  EXPECT_EQ("after", userData(last));
}

namespace {

// Fault injection: the Nth call through the system-call table fails.
bool failNow() { return KovFailNthOwnCall::failNow(); }
const CoSysCalls &real() { return coRealSysCalls(); }

void installInjector() {
  CoSysCalls &t = coSysCalls();
  t.open = [](const char *p, int f, unsigned m) { return failNow() ? (errno = EIO, -1) : real().open(p, f, m); };
  t.close = [](int fd) {
    int rc = real().close(fd);  // a failed close has still released the descriptor
    return failNow() ? (errno = EIO, -1) : rc;
  };
  t.write = [](int fd, const void *b, size_t n) -> ptrdiff_t {
    return failNow() ? (errno = ENOSPC, -1) : real().write(fd, b, n);
  };
  t.pwrite = [](int fd, const void *b, size_t n, int64_t o) -> ptrdiff_t {
    return failNow() ? (errno = ENOSPC, -1) : real().pwrite(fd, b, n, o);
  };
  t.fdatasync = [](int fd) { return failNow() ? (errno = EIO, -1) : real().fdatasync(fd); };
  t.fchmod = [](int fd, unsigned m) { return failNow() ? (errno = EIO, -1) : real().fchmod(fd, m); };
  t.ftruncate = [](int fd, int64_t n) { return failNow() ? (errno = ENOSPC, -1) : real().ftruncate(fd, n); };
  t.unlink = [](const char *p) { return failNow() ? (errno = EIO, -1) : real().unlink(p); };
  t.shm_open = [](const char *n, int f, unsigned m) { return failNow() ? (errno = EMFILE, -1) : real().shm_open(n, f, m); };
  t.flock = [](int fd, int op) { return failNow() ? (errno = EIO, -1) : real().flock(fd, op); };
  t.fcntl = [](int fd, int c, struct flock *l) { return failNow() ? (errno = EIO, -1) : real().fcntl(fd, c, l); };
  t.fstat = [](int fd, struct stat *st) { return failNow() ? (errno = EIO, -1) : real().fstat(fd, st); };
  t.stat = [](const char *p, struct stat *st) { return failNow() ? (errno = EIO, -1) : real().stat(p, st); };
  t.lseek = [](int fd, int64_t o, int w) -> int64_t { return failNow() ? (errno = EIO, -1) : real().lseek(fd, o, w); };
  t.posix_fallocate = [](int fd, int64_t o, int64_t n) { return failNow() ? ENOSPC : real().posix_fallocate(fd, o, n); };
  t.mmap = [](void *a, size_t n, int p, int f, int fd, int64_t o) {
    return failNow() ? (errno = ENOMEM, MAP_FAILED) : real().mmap(a, n, p, f, fd, o);
  };
  t.munmap = [](void *a, size_t n) {
    int rc = real().munmap(a, n);
    return failNow() ? (errno = EINVAL, -1) : rc;
  };
}

template <typename Op> bool withFailure(int n, Op op) { return KovFailNthOwnCall::run(n, installInjector, op); }

// No object of the trace is left: a stale one (left by a failed close) goes with the next open.
void expectNothingLeft() {
  for (QSXNamedKind kind : {QSXNamedKind::mapping, QSXNamedKind::mutex}) {
    const std::string name = kind == QSXNamedKind::mapping ? trcBufferName() : trcMutexName();
    SCOPED_TRACE(name);
    QSXObjHandle h = 0;
    EXPECT_EQ(ENOENT, qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &h));
    EXPECT_NE(0, access(qsxSystemObjectPath(name).c_str(), F_OK));
  }
}

}  // namespace

TEST_F(TraceHardening, EveryFailingStepOfOnAndOffIsReported) {
  for (uint32_t flags : {TRC_FLAG_SHARED | TRC_FLAG_KEEPLAST, TRC_FLAG_FILE | TRC_FLAG_KEEPLAST}) {
    SCOPED_TRACE(flags);
    KovTempDir dir("kovtrcfault");
    ASSERT_FALSE(dir.path().empty());
    std::string file = dir.file("trace.trc");
    Mask mask = defaultMask();
    bool hit = true;
    int steps = 0;
    for (int n = 1; hit && n < 500; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      steps = n;
      int rc = 0;
      hit = withFailure(n, [&] {
        rc = trcOn(mask.data(), -1, -1, -1, 0, 1, 32768, flags | TRC_FLAG_NOCHECK, nullptr,
                   file.c_str(), 1048576);
      });
      if (rc != 0) {
        // A failed on is off: nothing attached, nothing held, nothing left.
        EXPECT_TRUE(hit);
        EXPECT_NE(0, trcLastReason());
        EXPECT_EQ(0, trcIsAttached());
        EXPECT_EQ(0u, qsxNamedOpenObjectCount());
        expectNothingLeft();
        continue;
      }
      // A successful on is a working trace.
      writeData(4, "rec!");
      TrcHeader h;
      ASSERT_EQ(0, trcReadHeader(&h));
      EXPECT_EQ(0, h.stopFlag);
      if (flags & TRC_FLAG_SHARED) {
        std::vector<uint8_t> area;
        auto recs = readRecords(&area);
        ASSERT_EQ(1u, recs.size());
        EXPECT_EQ("rec!", userData(recs[0]));
      } else {
        EXPECT_TRUE(contains(readFileBytes(file), "rec!"));
      }
      ASSERT_EQ(0, trcOff());
      EXPECT_EQ(0u, qsxNamedOpenObjectCount());
      expectNothingLeft();
    }
    EXPECT_FALSE(hit) << "on never got through";
    EXPECT_GT(steps, 20);  // the loop went through the calls of on

    // off: when it answers success the trace is off and gone; when it fails, the trace can
    // still be turned off.
    hit = true;
    for (int n = 1; hit && n < 500; ++n) {
      SCOPED_TRACE("off, failing call " + std::to_string(n));
      ASSERT_EQ(0, trcOn(mask.data(), -1, -1, -1, 0, 1, 32768, flags | TRC_FLAG_NOCHECK, nullptr,
                         file.c_str(), 1048576));
      int rc = 0;
      hit = withFailure(n, [&] { rc = trcOff(); });
      if (rc != 0) {
        EXPECT_TRUE(hit);
        (void)trcOff();
      }
      EXPECT_EQ(0, trcIsAttached());
      EXPECT_EQ(nullptr, trcChange(0, 0, nullptr));
      trcDetach();
      EXPECT_EQ(0u, qsxNamedOpenObjectCount());
      expectNothingLeft();
    }
    EXPECT_FALSE(hit) << "off never got through";
  }
}
