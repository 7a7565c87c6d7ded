// Tests of the shared trace buffer: sizing, on/off and the header, record placement, masks,
// filters, keep-first, freezing after system errors, checked reads and the abandoned mutex.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/base/syscalls.h"
#include "services/shm/namedobject.h"
#include "tests/services/trace/tracetest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

using namespace tracetest;

namespace {

// Every test process gets its own names for the trace's shared objects (the children inherit
// them), so concurrent test runs never share a trace buffer.
const bool kUniqueNames = [] {
  // Runs during static initialisation, before the tests start, so the names are set before a test
  // creates an object. The process id keeps test processes that run at the same time apart.
  std::string sfx = "T" + std::to_string(::getpid()) + "_" + std::to_string(std::rand() % 100000);
  ::setenv("KOV_TRACE_NAME_SUFFIX", sfx.c_str(), 1);
  return true;
}();

using TraceBuffer = TraceTest;

// Product 3, component 6 and function 30 are fixed, so with the default type the code word is
// 0x0323061E. The filter and mask tests vary only the type and subtype.
void writeData(uint32_t length, const void *data, unsigned type = TRC_FNC_DATA,
               unsigned subtype = 0x80) {
  trcWrite1(3, trcPointCode(type, 6, 30, subtype), length, data);
}

// Every record lies inside one 64 KB segment, and each filler ends at a segment boundary.
void expectNoStraddle(const std::vector<uint8_t> &area) {
  uint32_t offset = 0;
  TrcRecordView r;
  int n = 0;
  // The count ends the walk even if damaged lengths lead it round in circles.
  while (trcNextRecord(area, &offset, &r) == 1 && n++ < 100000) {
    // Compares the segments of the first and the last byte. The - 1 lets a record end exactly on a
    // boundary: 30000 bytes at offset 35536 end at byte 65535, still in segment 0.
    EXPECT_EQ(r.offset / TRC_SEGMENT_SIZE, (r.offset + r.length - 1) / TRC_SEGMENT_SIZE);
    // The 8-byte record at the start of the area is left out, because it ends at offset 8 and not
    // at a boundary.
    if (r.filler && r.length > 8) {
      EXPECT_EQ(0u, (r.offset + r.length) % TRC_SEGMENT_SIZE);
    }
    // Offset 0 means that the walk is back at the start and would only repeat itself.
    if (offset == 0) break;
  }
}

TEST_F(TraceBuffer, CreateSizesAndPermissions) {
  ASSERT_TRUE(kUniqueNames);
  // The header's 4096 bytes are added to the wanted size: 524288 becomes 528384. The mapping is at
  // least 3 MB, and both values stop at 12 MB. In 32 bits 0xFFFFFFFF + 4096 would wrap to 4095, so
  // the last case must end at the upper limit instead.
  struct Case {
    const char *name;
    uint32_t size, requested, mapping;
  } cases[] = {
      {"zero", 0, 4096, 3145728},
      {"half MB", 524288, 528384, 3145728},
      {"twenty MB", 20971520, 12582912, 12582912},
      {"largest value cannot wrap", 0xFFFFFFFFu, 12582912, 12582912},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, trcCreateSharedBuffer(c.size));
    TrcHeader *h = trcSharedHeader();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.requested, h->requestedSize);
    EXPECT_EQ(c.mapping, h->mappingSize);
    EXPECT_EQ(c.mapping, trcSharedMappingSize());
    struct stat sb;
    // The user's alone: what is traced names indexes and calls.
    ASSERT_EQ(0, ::stat(qsxSystemObjectPath(trcBufferName()).c_str(), &sb));
    EXPECT_EQ(0600u, sb.st_mode & 0777);
    // Each case needs a new mapping; one that is still held would keep its old size, as the next
    // test shows.
    trcCloseSharedBuffer();
  }
  ASSERT_EQ(0, trcCreateMutex());
  struct stat sb;
  ASSERT_EQ(0, ::stat(qsxSystemObjectPath(trcMutexName()).c_str(), &sb));
  EXPECT_EQ(0600u, sb.st_mode & 0777);
  trcCloseMutex();
}

TEST_F(TraceBuffer, ExistingMappingLowersStoredRequest) {
  // A second creation while the first mapping is held keeps the stored mapping size and lowers
  // the stored request to the smallest of the sizes.
  ASSERT_EQ(0, trcCreateSharedBuffer(20971520));
  EXPECT_EQ(0, trcCreateSharedBuffer(0));
  TrcHeader *h = trcSharedHeader();
  EXPECT_EQ(12582912u, h->mappingSize);
  EXPECT_EQ(4096u, h->requestedSize);
  trcCloseSharedBuffer();
}

TEST_F(TraceBuffer, OnFillsHeaderAndOffEndsTrace) {
  ASSERT_EQ(0, turnOn());
  TrcHeader h;
  ASSERT_EQ(0, trcReadHeader(&h));
  EXPECT_STREQ("@TRACE@", h.eyeCatcher);
  EXPECT_EQ(2816, h.layout);
  EXPECT_STREQ("3.01", h.formatVersion);
  EXPECT_STREQ("NT", h.system);
  EXPECT_STREQ("80x86", h.platform);
  EXPECT_STREQ(".......", h.productVersion[0]);
  EXPECT_STREQ(".......", h.productVersion[255]);
  EXPECT_EQ(0, h.stopFlag);
  EXPECT_EQ(1, h.generation);
  EXPECT_EQ(-1, h.pidFilter);
  EXPECT_EQ(-1, h.daemonPid);
  EXPECT_EQ(1, h.maskDepth);
  EXPECT_EQ(524288u, h.areaSize);
  // The area opens with an 8-byte record that is just its leading and trailing length, both 8, so
  // the first real record goes to offset 8. The zero word there, checked below, marks the end of
  // the records.
  EXPECT_EQ(8u, h.writeOffset);
  EXPECT_EQ(0u, h.areaSize % TRC_SEGMENT_SIZE);
  std::vector<uint8_t> area;
  readRecords(&area);
  EXPECT_EQ(8u, load_u32le(area.data()));
  EXPECT_EQ(8u, load_u32le(area.data() + 4));
  EXPECT_EQ(0u, load_u32le(area.data() + 8));

  // A second on leaves the running trace alone.
  EXPECT_EQ(-1, turnOn());
  EXPECT_EQ(TRC_REASON_EXISTS, trcLastReason());

  EXPECT_EQ(0, trcOff());
  EXPECT_EQ(0, trcIsAttached());
  EXPECT_EQ(0u, trcQuickMask);
  EXPECT_EQ(-1, trcOff());
  EXPECT_EQ(TRC_REASON_NOTFOUND, trcLastReason());
  EXPECT_EQ(nullptr, trcChange(0, 0, nullptr));
}

TEST_F(TraceBuffer, OnClampsRecordAreaToMapping) {
  // The area is a whole number of 64 KB segments: 70000 gives one, and the capped 12 MB gives 191
  // * 65536 = 12517376 after the header is taken off. 65535 rounds down to none, so the trace
  // cannot be turned on.
  struct Case {
    uint32_t size, area;
    int result;
  } cases[] = {
      {70000, 65536, 0},
      {20971520, 12517376, 0},  // 12 MB less the header, rounded down to 64 KB
      {65535, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    OnArgs a;
    a.bufferSize = c.size;
    ASSERT_EQ(c.result, turnOn(a));
    if (c.result != 0) {
      EXPECT_EQ(TRC_REASON_NOTPOSSIBLE, trcLastReason());
      // A refused turnOn leaves no trace behind, so there is no header to read and nothing to turn
      // off.
      continue;
    }
    TrcHeader h;
    ASSERT_EQ(0, trcReadHeader(&h));
    EXPECT_EQ(c.area, h.areaSize);
    EXPECT_LE(uint64_t(h.areaSize) + TRC_HEADER_SIZE, trcSharedMappingSize());
    ASSERT_EQ(0, trcOff());
  }
}

TEST_F(TraceBuffer, RecordsNeverStraddleSegmentsAndWrap) {
  OnArgs a;
  // Four segments with two records each hold eight, so the ninth record has to go back to the
  // first segment.
  a.bufferSize = 4 * TRC_SEGMENT_SIZE;
  ASSERT_EQ(0, turnOn(a));
  std::string big(30000, 'b');
  std::vector<uint8_t> area;
  // Ten records of 30000 bytes: two fit a segment, the third needs a filler; the area wraps.
  for (int i = 0; i < 10; ++i) {
    // The first byte numbers the records, so the check below can tell the newest from those that
    // were there before the wrap.
    big[0] = char('0' + i);
    writeData(uint32_t(big.size()), big.data());
    readRecords(&area);
    expectNoStraddle(area);
  }
  TrcHeader h;
  auto recs = readRecords(&area, &h);
  EXPECT_LT(h.writeOffset, h.areaSize);
  ASSERT_FALSE(recs.empty());
  // The newest record is the one that ends at the write offset, and the zero word follows it.
  bool newest = false;
  for (const auto &r : recs) {
    // After the wrap the newest record is not the last one in the area, so it is found by its end
    // and not by its position in the list.
    if (r.offset + r.length == h.writeOffset) {
      newest = true;
      EXPECT_EQ('9', userData(r)[0]);
      EXPECT_EQ(0u, load_u32le(area.data() + h.writeOffset));
    }
  }
  EXPECT_TRUE(newest);
}

TEST_F(TraceBuffer, MaxRecordSizeCutsData) {
  OnArgs a;
  // Of the 30 bytes the process and subtype blocks take 20, which leaves 10 for the text.
  a.maxRecordSize = 30;
  ASSERT_EQ(0, turnOn(a));
  std::string text(100, 'x');
  writeData(uint32_t(text.size()), text.data());
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(30u, recs[0].dataLength);  // process and subtype blocks count towards the size
  EXPECT_EQ(std::string(10, 'x'), userData(recs[0]));
}

TEST_F(TraceBuffer, KeepFirstStopsWhenFullUntilTurnedOnAgain) {
  OnArgs a;
  a.flags = TRC_FLAG_SHARED | TRC_FLAG_KEEPFIRST | TRC_FLAG_NOCHECK;
  // One segment of 65536 bytes takes three records of 20000 bytes but not a fourth. That one sets
  // the full flag, and the fifth finds it set.
  a.bufferSize = TRC_SEGMENT_SIZE;
  ASSERT_EQ(0, turnOn(a));
  std::string chunk(20000, 'k');
  for (int i = 0; i < 5; ++i) writeData(uint32_t(chunk.size()), chunk.data());
  TrcHeader h;
  std::vector<uint8_t> area;
  auto recs = readRecords(&area, &h);
  EXPECT_EQ(3u, recs.size());
  EXPECT_EQ(1, h.fullFlag);
  // Clearing keeps the full flag: nothing more is written.
  ASSERT_EQ(0, trcClear(0));
  // Four bytes would easily fit the cleared area, so only the flag can keep them out.
  writeData(4, "tiny");
  recs = readRecords(&area, &h);
  EXPECT_EQ(0u, recs.size());
  EXPECT_EQ(1, h.fullFlag);
  // Turning the trace on again resets it.
  ASSERT_EQ(0, trcOff());
  ASSERT_EQ(0, turnOn(a));
  writeData(4, "tiny");
  recs = readRecords(&area, &h);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ("tiny", userData(recs[0]));
}

TEST_F(TraceBuffer, MasksDecideWhatIsWritten) {
  struct Case {
    const char *name;
    Mask mask;
    unsigned type;
    bool written;
  } cases[] = {
      {"fnc_data outside 30,31", typesMask({30, 31}), TRC_FNC_DATA, false},
      {"fnc_entry inside 30,31", typesMask({30, 31}), TRC_FNC_ENTRY, true},
      {"depth 0 passes all", allMask(), TRC_DEBUG_DATA, true},
      {"product 3 outside 2", [] {
         Mask m = allMask();
         // The first 32 bytes of the mask are the product bits, one for each value of a byte. Only
         // product 2 is left, while the test writes as product 3.
         std::memset(m.data(), 0, 32);
         trcSetBit(m.data(), 2);
         return m;
       }(), TRC_FNC_DATA, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OnArgs a;
    a.mask = c.mask;
    ASSERT_EQ(0, turnOn(a));
    writeData(3, "abc", c.type);
    std::vector<uint8_t> area;
    EXPECT_EQ(c.written ? 1u : 0u, readRecords(&area).size());
    // A trace that is still running would make the next case's turnOn fail.
    ASSERT_EQ(0, trcOff());
  }
}

TEST_F(TraceBuffer, ProcessAndThreadFilters) {
  // A thread filter counts only together with a process filter: thread 1234 is ignored while the
  // process is -1, but thread 1 blocks the record once the own process is named.
  struct Case {
    const char *name;
    int32_t pid, tid;
    bool written;
  } cases[] = {
      {"all processes, thread filter ignored", -1, 1234, true},
      {"own process", int32_t(::getpid()), -1, true},
      {"other process", int32_t(::getpid()) + 100000, -1, false},
      {"own process, other thread", int32_t(::getpid()), 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OnArgs a;
    a.pid = c.pid;
    a.tid = c.tid;
    ASSERT_EQ(0, turnOn(a));
    writeData(3, "abc");
    std::vector<uint8_t> area;
    EXPECT_EQ(c.written ? 1u : 0u, readRecords(&area).size());
    ASSERT_EQ(0, trcOff());
  }
}

TEST_F(TraceBuffer, SystemErrorsFreezeTheMask) {
  OnArgs a;
  a.mask = allMask();
  // The second error reaches the limit and is itself still written; the narrower mask applies from
  // the next record on.
  a.maxSysErrors = 2;
  ASSERT_EQ(0, turnOn(a));
  auto w = [](const char *text, unsigned type) {
    writeData(uint32_t(std::strlen(text)), text, type, 1);
  };
  w("one", TRC_SYSTEM_ERROR);
  w("d1", TRC_FNC_DATA);  // still open
  w("two", TRC_SYSTEM_ERROR);
  w("d2", TRC_FNC_DATA);  // frozen: only 0, 1, 2 and 8 remain
  w("al", TRC_ALERT_ERROR);
  TrcHeader h;
  std::vector<uint8_t> area;
  auto recs = readRecords(&area, &h);
  std::vector<std::string> seen;
  for (const auto &r : recs) seen.push_back(userData(r));
  EXPECT_EQ((std::vector<std::string>{"one", "d1", "two", "al"}), seen);
  // The frozen mask is put on top as masks[1], so the depth goes from 1 to 2 and the mask given at
  // the start is not overwritten.
  EXPECT_EQ(2, h.maskDepth);
  EXPECT_EQ(7u, trcQuickMask);
  for (unsigned t = 0; t < 256; ++t) {
    EXPECT_EQ(t <= 2 || t == 8, trcBitIsSet(h.masks[1], t)) << t;
  }
  // A trap leaves only itself.
  w("trap", TRC_TRAP_ERROR);
  w("al2", TRC_ALERT_ERROR);
  // A second trap still gets through, whereas the alert just before it, allowed under the first
  // freeze, is now dropped.
  w("trap2", TRC_TRAP_ERROR);
  recs = readRecords(&area, &h);
  seen.clear();
  for (const auto &r : recs) seen.push_back(userData(r));
  EXPECT_EQ((std::vector<std::string>{"one", "d1", "two", "al", "trap", "trap2"}), seen);
}

TEST_F(TraceBuffer, ChangeMakesWritersReloadTheirCopies) {
  ASSERT_EQ(0, turnOn());
  // The quick mask is this process's packed copy of the type bits, which begin at byte 32 of the
  // mask behind the product bits.
  EXPECT_EQ(trcPackMask(allMask().data() + 32), trcQuickMask);
  Mask m = typesMask({TRC_FNC_ENTRY});
  ASSERT_EQ(0, trcApplyChange(m.data(), -1, -1, -1, 0, 1, 32768, 0, nullptr));
  writeData(1, "x", TRC_FNC_ENTRY, 0);  // the writer sees the new generation and re-attaches
  // Checked only after the write, because it is the write that reloads the copy. One traced type
  // leaves one bit.
  EXPECT_EQ(1u << 11, trcQuickMask);
  std::vector<uint8_t> area;
  EXPECT_EQ(1u, readRecords(&area).size());
}

TEST_F(TraceBuffer, UnreadableDataAndWatchedWordUseCheckedReads) {
  OnArgs a;
  a.flags = TRC_FLAG_SHARED | TRC_FLAG_KEEPLAST;  // pointer check on
  ASSERT_EQ(0, turnOn(a));
  // Nothing is mapped at address 0x10, so the data cannot be read. The record holds the
  // 9-character marker instead of the 16 bytes asked for.
  writeData(16, reinterpret_cast<const void *>(uintptr_t(0x10)));
  writeData(4, nullptr);
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ("?* PTR *?", userData(recs[0]));
  // The marker is cut to the length asked for: 4 bytes leave "?* P".
  EXPECT_EQ("?* P", userData(recs[1]));

  // The watched address is a 32-bit value: unmapped memory there is never dereferenced.
  TrcHeader *h = trcSharedHeader();
  // The watched address is shared with the writers, so it is changed under the trace mutex.
  ASSERT_EQ(0, trcLock());
  h->watchAddress = 0x10;
  ASSERT_EQ(0, trcUnlock());
  writeData(3, "abc");
  // Two earlier records and "abc" make three: a watched word that cannot be read adds none.
  recs = readRecords(&area);
  EXPECT_EQ(3u, recs.size());

  // A low mapping holds a watched value: its change is recorded first, with function 42.
  void *low = ::mmap(reinterpret_cast<void *>(uintptr_t(0x30000000)), 4096,
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                     -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint and may map
  // elsewhere, so the returned address is compared too. The watch field holds 32 bits, hence the
  // low address.
  if (low == MAP_FAILED || uintptr_t(low) != 0x30000000) GTEST_SKIP() << "no low mapping";
  *static_cast<uint32_t *>(low) = 0x12345678;
  ASSERT_EQ(0, trcLock());
  h->watchAddress = 0x30000000;
  ASSERT_EQ(0, trcUnlock());
  writeData(3, "def");
  ::munmap(low, 4096);
  recs = readRecords(&area);
  ASSERT_EQ(5u, recs.size());
  EXPECT_EQ(42u, recs[3].codeWord & 0xFF);
  // The watch record holds just the 4-byte value, without the process and subtype blocks, so it is
  // read from the start of the data.
  EXPECT_EQ(4u, recs[3].dataLength);
  EXPECT_EQ(0x12345678u, load_u32le(recs[3].data));
  EXPECT_EQ("def", userData(recs[4]));
}

TEST_F(TraceBuffer, AbandonedMutexDoesNotBlockOthers) {
  ASSERT_EQ(0, turnOn());
  // The child takes the trace mutex and ends without releasing it.
  ASSERT_EQ(7, runChild({"lock"}));
  // This write needs the mutex whose owner is dead: waiting for it would hang the test, and giving
  // up would leave the buffer empty.
  writeData(5, "after");
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ("after", userData(recs[0]));
}

TEST_F(TraceBuffer, ChildRecordsCarryItsProcessBlock) {
  ASSERT_EQ(0, turnOn());
  ASSERT_EQ(0, runChild({"write", "from child"}));
  TrcHeader h;
  std::vector<uint8_t> area;
  auto recs = readRecords(&area, &h);
  // A single record shows that the child's attaching and detaching write none of their own.
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ("from child", userData(recs[0]));
  EXPECT_NE(uint32_t(::getpid()), load_u32le(recs[0].data));
  EXPECT_EQ(0x80u, subtypeOf(recs[0]));
  EXPECT_EQ(0x0323061Eu, recs[0].codeWord);
  EXPECT_STREQ("1.0", h.productVersion[1]);  // the engine's slot, written at attach
}

TEST_F(TraceBuffer, CrashMaskEndsTheWriter) {
  Mask crash = allMask();
  // The crash mask is laid out differently from the trace mask: there is no product block, so
  // types start at byte 0, components at 32, functions at 64 and subtypes at 96. The four bits set
  // below match the child's records exactly.
  std::memset(crash.data(), 0, 128);
  trcSetBit(crash.data(), TRC_FNC_DATA);
  trcSetBit(crash.data() + 32, 6);
  trcSetBit(crash.data() + 64, 30);
  trcSetBit(crash.data() + 96, 1);
  Mask mask = defaultMask();
  ASSERT_EQ(0, trcOn(mask.data(), -1, -1, -1, 0, 1, 32768,
                     TRC_FLAG_SHARED | TRC_FLAG_NOCHECK | TRC_FLAG_CRASH, crash.data(), nullptr,
                     524288));
  EXPECT_EQ(100, runChild({"crash"}));
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  // The child tries three records. The first one matches and is still written, then the message
  // follows and the process ends with code 100, so the other two are missing.
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ("x", userData(recs[0]));
  EXPECT_EQ(std::string("Trace called exit to crash the program.", 40), userData(recs[1]));
}

TEST_F(TraceBuffer, FileDestinationWritesRecordsBehindTheHeader) {
  KovTempDir dir("kovtrcfile");
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.file("trace.trc");
  ASSERT_EQ(0, turnOnToFile(file));
  writeData(5, "filed");
  ASSERT_EQ(0, trcOff());
  std::string bytes = readFileBytes(file);
  // The 8-byte opening record is followed by one of 37 bytes: 5 of text, 20 of process and subtype
  // blocks, and three 4-byte words for the leading length, code word and trailing length.
  ASSERT_GE(bytes.size(), TRC_HEADER_SIZE + 8 + 37u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), "@TRACE@", 8));
  EXPECT_STREQ(file.c_str(), bytes.data() + offsetof(TrcHeader, fileName));
  std::vector<uint8_t> area(bytes.begin() + TRC_HEADER_SIZE, bytes.end());
  // Zeros fill the area up to a whole segment, so the walk finds a zero word behind the last
  // record and stops.
  area.resize(TRC_SEGMENT_SIZE, 0);
  auto recs = trcRecords(area);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(8u, recs[0].offset);
  EXPECT_EQ("filed", userData(recs[0]));
}

// A dump whose writes fail: a full disk (nothing written) gives reason 45, which the control
// tool reports as "disk full"; any other failure keeps its system error.
TEST_F(TraceBuffer, DumpReportsAFullDiskAsNothingWritten) {
  // Static, because the replacement for write is a lambda without captures and can reach only such
  // variables.
  static int failFd = -1;
  static int failAfter = 0;  // writes that succeed before the failing one
  static int failErrno = 0;  // 0: the failing write answers 0 bytes
  const struct {
    const char *name;
    int after;
    int error;
    int reason;
  } cases[] = {
      {"header on a full disk", 0, ENOSPC, TRC_REASON_NOTHING},
      {"records on a full disk", 3, ENOSPC, TRC_REASON_NOTHING},
      {"a write that answers 0", 1, 0, TRC_REASON_NOTHING},
      {"an I/O error", 2, EIO, -EIO},
  };
  ASSERT_EQ(0, turnOn());
  char tmpl[] = "/tmp/kovtrcdumpXXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  KovSysCallsGuard saved;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    failFd = fd;
    failAfter = c.after;
    failErrno = c.error;
    coSysCalls().write = [](int f, const void *buf, size_t n) -> ptrdiff_t {
      // The descriptor is tested first, so writes to other files neither fail nor use up the
      // count. With failAfter at 3, three writes pass and the fourth fails.
      if (f == failFd && failAfter-- <= 0) {
        errno = failErrno;
        return failErrno ? -1 : 0;
      }
      return coRealSysCalls().write(f, buf, n);
    };
    // Cleared so that a reason left by the case before cannot satisfy the check.
    trcSetLastReason(0);
    EXPECT_EQ(-1, trcDump(0, fd));
    saved.restore();
    EXPECT_EQ(c.reason, trcLastReason());
  }
  saved.restore();
  // The failed dumps left partial data and moved the file position, so both are reset before the
  // full dump is measured.
  EXPECT_EQ(0, ::ftruncate(fd, 0));
  EXPECT_EQ(0, ::lseek(fd, 0, SEEK_SET));
  EXPECT_EQ(0, trcDump(0, fd));
  EXPECT_EQ(off_t(TRC_HEADER_SIZE + 524288), ::lseek(fd, 0, SEEK_END));
  ::close(fd);
  ::unlink(tmpl);
}

TEST(TraceWalker, DamagedAreasEndTheWalk) {
  std::vector<uint8_t> area(TRC_SEGMENT_SIZE, 0);
  auto put = [&](uint32_t off, uint32_t v) { store_u32le(area.data() + off, v); };
  // The smallest picture of a record: its length 20 at offset 0, the code word at 4 and the length
  // again in its last word, at 20 - 4 = 16.
  put(0, 20);
  put(4, 0x03230600);
  put(16, 20);
  struct Case {
    const char *name;
    uint32_t lead, trail;
    int result;
  } cases[] = {
      {"good", 20, 20, 1},
      {"trailing length differs", 20, 21, -1},
      {"length past the area", 0xFFFFFFF0u, 20, -1},
      {"length below two words", 4, 20, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    put(0, c.lead);
    put(16, c.trail);
    // Set anew for each case, because the call moves the offset on.
    uint32_t off = 0;
    TrcRecordView r;
    EXPECT_EQ(c.result, trcNextRecord(area, &off, &r));
  }
  // A record that runs over a segment boundary is refused.
  std::vector<uint8_t> two(2 * TRC_SEGMENT_SIZE, 0);
  // The record covers 16 bytes from 65528 to 65543, with its trailing length at 65540. Both
  // lengths agree, so only the boundary rule can refuse it.
  store_u32le(two.data() + TRC_SEGMENT_SIZE - 8, 16);
  store_u32le(two.data() + TRC_SEGMENT_SIZE + 4, 16);
  uint32_t off = TRC_SEGMENT_SIZE - 8;
  TrcRecordView r;
  EXPECT_EQ(-1, trcNextRecord(two, &off, &r));
}

}  // namespace
