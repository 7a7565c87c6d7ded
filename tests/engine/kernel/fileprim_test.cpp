// File primitives, temporary names and the sort routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/sortruns.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

// Fixture giving each test its own temporary directory, with slot 1 of the resolver pointing at
// it, so the index argument 1 in the tests means this directory. Tests may swap entries of the
// system call table. The saved copy puts them back.
class FilePrimitives : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    resolver.add(1, dir.path(), dir.path() + "work/");
  }
  // Runs even when an ASSERT leaves the test early, so a replaced system call can't leak into the
  // next test. Tests that restore the table themselves simply restore it twice.
  void TearDown() override { saved.restore(); }
  // A file of the data directory with the given bytes, opened for reading.
  QSXFileHandle readable(const std::string &name, const std::string &bytes) {
    // EXPECT is needed here because the ASSERT macros work only in functions returning void. If
    // the open fails, the caller gets the handle as the open left it, and its own checks fail in
    // turn.
    EXPECT_TRUE(writeFileBytes(dir.file(name), bytes));
    QSXFileHandle h = -1;
    EXPECT_EQ(qsx_file_open_read(name.c_str(), 1, &h), 0);
    return h;
  }
  KovTempDir dir{"kovkfile"};
  TestResolver resolver;
  KovSysCallsGuard saved;  // the table as the test found it
};

TEST_F(FilePrimitives, PlainReads) {
  QSXFileHandle h = readable("a.dat", std::string(2048 + 100, 'x'));
  std::vector<char> buf(2048);
  struct Case {
    int32_t offset, length, rc, lengthAfter;
  } cases[] = {
      {0, 2048, 0, 2048},     {2048, 2048, 798, 100}, {-1, 2048, 799, 0},
      {2148, 10, 799, 0},     {100, 0, 0, 0},         {-5, 1, EINVAL, 1},
  };
  // The order of the rows matters, since offset -1 goes on from the current position. The row at
  // 2048 asks for 2048 bytes, finds 100 and leaves the position at 2148, the end of the file, so
  // the next row reads nothing and answers 799 with length 0. A refused offset such as -5 leaves
  // the length as it was.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.length));
    int32_t n = c.length;
    EXPECT_EQ(qsx_file_read(c.offset, &n, buf.data(), h), c.rc);
    EXPECT_EQ(n, c.lengthAfter);
  }
  EXPECT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(h, -1);
  // The first close set the handle to -1, and closing that again must still answer 0.
  EXPECT_EQ(qsx_file_close(&h), 0);
}

TEST_F(FilePrimitives, PositionedReadsAnswerAsPlainReadsAndKeepThePosition) {
  QSXFileHandle h = readable("a.dat", std::string(2048, 'x') + std::string(100, 'y'));
  std::vector<char> buf(2048);
  int32_t n = 10;
  ASSERT_EQ(qsx_file_read(5, &n, buf.data(), h), 0); // the position is now 15
  // Unlike the plain read, the positioned read has no meaning for offset -1 and refuses it with
  // EINVAL. The other rows give the same answers as qsx_file_read.
  struct Case {
    int32_t offset, length, rc, lengthAfter;
  } cases[] = {
      {0, 2048, 0, 2048}, {2048, 2048, 798, 100}, {2148, 10, 799, 0},
      {100, 0, 0, 0},     {-5, 1, EINVAL, 1},     {-1, 1, EINVAL, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.length));
    n = c.length;
    EXPECT_EQ(qsx_file_read_at(c.offset, &n, buf.data(), h), c.rc);
    EXPECT_EQ(n, c.lengthAfter);
  }
  // 2034 bytes from position 15 end with the byte at offset 2048, the first 'y', right after the
  // last 'x' at 2047. Had any positioned read moved the position, this boundary would not fall on
  // the last two bytes of the buffer.
  n = 2048 - 15 + 1;
  ASSERT_EQ(qsx_file_read(-1, &n, buf.data(), h), 0); // goes on from 15
  EXPECT_EQ(buf[n - 2], 'x');
  EXPECT_EQ(buf[n - 1], 'y');
  QSXFileHandle closed = -1;
  n = 1;
  EXPECT_EQ(qsx_file_read_at(0, &n, buf.data(), closed), EBADF);
  EXPECT_EQ(qsx_file_close(&h), 0);
}

TEST_F(FilePrimitives, CountedReads) {
  // A counted record is a two-byte length, low byte first, followed by that many bytes. The
  // strings carry explicit sizes because the length's zero byte would otherwise end them. In the
  // third row 2 + 3 = 5 bytes exceed the capacity of 4. An empty file answers 799 for end of file,
  // while a cut record answers 797.
  struct Case {
    std::string bytes;
    uint32_t capacity;
    int rc;
  } cases[] = {
      {std::string("\x03\0abc", 5), 16, 0},
      {std::string("\x0A\0abcd", 6), 16, 797},   // says 10, 4 follow
      {std::string("\x03\0abc", 5), 4, 797},     // does not fit the buffer
      {std::string("\x03", 1), 16, 797},         // length word cut
      {"", 16, 799},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hexOf(c.bytes) + " cap " + std::to_string(c.capacity));
    QSXFileHandle h = readable("c.dat", c.bytes);
    // Eight extra bytes of 0xEE lie behind the capacity, so an overrun changes a known value
    // inside the vector rather than foreign memory.
    std::vector<uint8_t> buf(c.capacity + 8, 0xEE);
    EXPECT_EQ(qsx_file_read_counted(0, 1, buf.data(), c.capacity, h), c.rc);
    EXPECT_EQ(buf[c.capacity], 0xEE); // never written past the buffer
    if (c.rc == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()) + 2, 3), "abc");
    }
    EXPECT_EQ(qsx_file_close(&h), 0);
  }
}

TEST_F(FilePrimitives, WritesAppendAndStayBelowTwoGigabytes) {
  QSXFileHandle h = -1;
  ASSERT_EQ(qsx_file_create("w.dat", 1, &h), 0);
  // Offset -1 lets the primitive pick the place and report it through the same variable: 0 for the
  // first record, then 5 behind "hello". An offset given by the caller comes back unchanged.
  int32_t at = -1;
  EXPECT_EQ(qsx_file_write(&at, 5, "hello", h), 0);
  EXPECT_EQ(at, 0);
  at = -1;
  EXPECT_EQ(qsx_file_write(&at, 3, "abc", h), 0);
  EXPECT_EQ(at, 5);
  at = 1;
  EXPECT_EQ(qsx_file_write(&at, 2, "EL", h), 0);
  EXPECT_EQ(at, 1);
  // An end at 2^31 fails before anything is written; just below it passes the check.
  at = 0x7FFFFFFF - 1;
  // 0x7FFFFFFE + 2 is 2^31, one more than a signed 32-bit offset can hold.
  EXPECT_EQ(qsx_file_write(&at, 2, "zz", h), EFBIG);
  EXPECT_EQ(at, 0x7FFFFFFF - 1);
  int32_t size = 0;
  EXPECT_EQ(qsx_file_size(&size, h), 0);
  // 5 + 3 bytes. Writing "EL" at offset 1 replaced bytes within "hello" and the refused write
  // added none.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(readFileBytes(dir.file("w.dat")), "hELloabc");
  // Append mode: offset -1 returns where the record went.
  ASSERT_EQ(qsx_file_open_append("w.dat", 1, &h), 0);
  at = -1;
  EXPECT_EQ(qsx_file_write(&at, 1, "!", h), 0);
  EXPECT_EQ(at, 8);
  EXPECT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(readFileBytes(dir.file("w.dat")), "hELloabc!");
}

TEST_F(FilePrimitives, SecondWriterIsRefusedAndCreateDoesNotTruncateIt) {
  QSXFileHandle w = -1, r = -1, other = -1;
  ASSERT_EQ(qsx_file_create("s.dat", 1, &w), 0);
  int32_t at = 0;
  ASSERT_EQ(qsx_file_write(&at, 4, "data", w), 0);
  // The first handle still holds the file, so every way of opening it for writing is refused and
  // the caller's handle stays -1. Create has to get its lock before it empties the file, or "data"
  // would be lost although the call failed.
  EXPECT_EQ(qsx_file_create("s.dat", 1, &other), EACCES);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(qsx_file_open_update("s.dat", 1, &other), EACCES);
  EXPECT_EQ(qsx_file_open_append("s.dat", 1, &other), EACCES);
  EXPECT_EQ(qsx_file_open_exclusive("s.dat", 1, &other), EACCES);
  EXPECT_EQ(readFileBytes(dir.file("s.dat")), "data");
  EXPECT_EQ(qsx_file_open_read("s.dat", 1, &r), 0); // readers take no lock
  EXPECT_EQ(qsx_file_close(&r), 0);
  EXPECT_EQ(qsx_file_close(&w), 0);
  EXPECT_EQ(qsx_file_open_update("s.dat", 1, &other), 0);
  EXPECT_EQ(qsx_file_close(&other), 0);
  // Opening for update does not create a file. The close above had set the handle back to -1, so
  // the last check shows that failed opens leave it alone.
  EXPECT_EQ(qsx_file_open_update("missing.dat", 1, &other), ENOENT);
  EXPECT_EQ(qsx_file_open_read("missing.dat", 1, &other), ENOENT);
  EXPECT_EQ(other, -1);
}

// Counts the calls made through noSpaceOnSecond. Starting from 0 the second write fails, starting
// from 1 the very next one does, and later ones pass again. Set it before installing the function.
int gWriteCalls = 0;
ptrdiff_t noSpaceOnSecond(int fd, const void *buf, size_t n) {
  if (++gWriteCalls == 2) {
    errno = ENOSPC;
    return -1;
  }
  // Goes through the real table, because the entry in coSysCalls() is this function itself while
  // it is installed and would call itself forever.
  return coRealSysCalls().write(fd, buf, n);
}
// Accepts at most two bytes a call, so a record of 7 bytes takes four calls: 2, 2, 2 and 1.
ptrdiff_t shortWrites(int fd, const void *buf, size_t n) {
  return coRealSysCalls().write(fd, buf, n > 2 ? 2 : n);
}

TEST_F(FilePrimitives, FailedWritesAnswer796) {
  QSXFileHandle h = -1;
  ASSERT_EQ(qsx_file_create("f.dat", 1, &h), 0);
  coSysCalls().write = shortWrites; // short writes are completed
  int32_t at = -1;
  EXPECT_EQ(qsx_file_write(&at, 7, "1234567", h), 0);
  gWriteCalls = 0;
  coSysCalls().write = noSpaceOnSecond;
  at = -1;
  // Relies on a three-byte record taking one write call: "abc" is call 1 and succeeds, "def" is
  // call 2 and meets ENOSPC. The file then ends with "abc".
  EXPECT_EQ(qsx_file_write(&at, 3, "abc", h), 0);
  at = -1;
  EXPECT_EQ(qsx_file_write(&at, 3, "def", h), QSX_FILE_SHORT_WRITE);
  saved.restore();
  EXPECT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(readFileBytes(dir.file("f.dat")), "1234567abc");
}

TEST_F(FilePrimitives, PathsAreWholeOrRefused) {
  QSXFileHandle h = -1;
  // Directory and name together fill QSX_PATH_BUFFER exactly, leaving no room for the NUL. One
  // character less just fits. That shorter name must also be one the file system accepts, commonly
  // up to 255 bytes, so the test depends on the buffer size and the length of the temporary
  // directory.
  std::string longName(QSX_PATH_BUFFER - dir.path().size(), 'n'); // one too many with the NUL
  EXPECT_EQ(qsx_file_create(longName.c_str(), 1, &h), ENAMETOOLONG);
  longName.pop_back();
  EXPECT_EQ(qsx_file_create(longName.c_str(), 1, &h), 0);
  EXPECT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(qsx_file_create("x.dat", 2, &h), ENOENT); // a slot without an index
  EXPECT_EQ(qsx_file_rename(longName.c_str(), 1, "r.dat"), 0);
  EXPECT_TRUE(fileExists(dir.file("r.dat")));
  EXPECT_EQ(qsx_file_remove("r.dat", 1), 0);
  EXPECT_EQ(qsx_file_remove("r.dat", 1), ENOENT);
}

TEST_F(FilePrimitives, TemporaryNamesAreLowerCaseWithFiveProcessDigits) {
  QSXTempNames names;
  char *tc = qsx_temp_file_names(&names, 1);
  // The result points into the caller's structure, so it is valid only as long as names is.
  ASSERT_EQ(tc, names.threadCode);
  char pid[6] = {};
  qsx_lower_base37(pid, static_cast<uint32_t>(getpid()), 5);
  // The first name lies in the work directory and ends in the process id, the second lies in the
  // data directory with a fixed ending.
  EXPECT_EQ(std::string(names.first), dir.path() + "work/$$$fn$$$." + pid);
  EXPECT_EQ(std::string(names.second), dir.path() + "$$$fn$$$.dat");
  EXPECT_EQ(std::strlen(names.threadCode), 2u);
  for (const char *p = names.threadCode; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z');
  char digits[6] = {};
  // In base 37 the digits of 4194304 are 2, 8, 29, 28 and 21. Letters follow the ten figures, with
  // a for 10, which gives t, s and l for the last three. Five digits reach 37^5 - 1 = 69343956.
  qsx_lower_base37(digits, 4194304, 5); // the largest Linux process id fits
  EXPECT_STREQ(digits, "28tsl");
  EXPECT_EQ(qsx_temp_file_names(&names, 9), nullptr);
  resolver.add(3, std::string(300, 'd') + "/", "/w/");
  EXPECT_EQ(qsx_temp_file_names(&names, 3), nullptr); // never cut
}

// Orders records by their first four bytes, read as a little-endian number. Comparing instead of
// subtracting matters: 0 - 0xFFFFFFFF wraps to 1 and would call the smaller key the greater. Bytes
// behind the key are ignored, so records of different runs with one key count as equal.
int cmpKey(const void *a, const void *b) {
  uint32_t x = load_u32le(static_cast<const uint8_t *>(a)),
           y = load_u32le(static_cast<const uint8_t *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(SortRoutines, PointerSortOrdersAnyInput) {
  std::mt19937 rng(7);
  for (int32_t count : {0, 1, 2, 3, 17, 1000, 5000}) {
    for (int mod : {3, 1000000}) { // many equal records, then mostly distinct ones
      SCOPED_TRACE(std::to_string(count) + " mod " + std::to_string(mod));
      // Sized in full before any pointer is taken, since growing the vector later would leave the
      // pointers dangling. For count 0 both vectors are empty and the sort may be handed a null
      // pointer.
      std::vector<uint8_t> recs(static_cast<size_t>(count) * 4);
      std::vector<uint8_t *> ptrs;
      for (int32_t i = 0; i < count; ++i) {
        store_u32le(&recs[static_cast<size_t>(i) * 4], rng() % static_cast<unsigned>(mod));
        ptrs.push_back(&recs[static_cast<size_t>(i) * 4]);
      }
      qsx_sort_pointers(ptrs.data(), count, 4, cmpKey);
      for (int32_t i = 1; i < count; ++i) ASSERT_LE(cmpKey(ptrs[i - 1], ptrs[i]), 0);
    }
  }
  // Already sorted and reversed inputs (the worst cases of a naive pivot).
  std::vector<uint8_t> recs(4 * 20000);
  std::vector<uint8_t *> ptrs;
  for (uint32_t i = 0; i < 20000; ++i) {
    store_u32le(&recs[i * 4], 20000 - i);
    ptrs.push_back(&recs[i * 4]);
  }
  qsx_sort_pointers(ptrs.data(), 20000, 4, cmpKey);
  for (size_t i = 1; i < ptrs.size(); ++i) ASSERT_LE(cmpKey(ptrs[i - 1], ptrs[i]), 0);
}

// Fixture for merging sorted runs of one file into another. A test calls writeRuns, then merge,
// then output. Since merge closes both files, writeRuns can be called again in the same test; an
// output file still open would refuse the new create.
class MergeRuns : public FilePrimitives {
protected:
  // Records {key, run}: 8 bytes each, run r keys given.
  void writeRuns(const std::vector<std::vector<uint32_t>> &runs) {
    std::string bytes;
    starts.clear();
    counts.clear();
    for (size_t r = 0; r < runs.size(); ++r) {
      // Starts are byte offsets, counts are numbers of records. For the runs {}, {1, 3, 5, 5, 9}
      // and {3, 5} the starts are 0, 0 and 40 and the counts 0, 5 and 2. An empty run shares its
      // start with the next one.
      starts.push_back(static_cast<int32_t>(bytes.size()));
      counts.push_back(static_cast<int32_t>(runs[r].size()));
      for (uint32_t k : runs[r]) {
        put_u32le(bytes, k);
        put_u32le(bytes, static_cast<uint32_t>(r));
      }
    }
    in = readable("runs.dat", bytes);
    ASSERT_EQ(qsx_file_create("out.dat", 1, &out), 0);
  }
  // The buffer size is for all runs together and is divided among them. The area and the output
  // buffer are allocated at exactly this size, which lets memory checkers notice a step beyond it.
  int merge(int32_t bufferSize, bool bytewise = false) {
    std::vector<uint8_t> area(static_cast<size_t>(bufferSize)), obuf(static_cast<size_t>(bufferSize));
    int rc = qsx_merge_runs(out, in, static_cast<int32_t>(starts.size()), 8, starts.data(),
                            counts.data(), bufferSize, area.data(), obuf.data(), cmpKey, reason, bytewise);
    EXPECT_EQ(qsx_file_close(&in), 0);
    EXPECT_EQ(qsx_file_close(&out), 0);
    return rc;
  }
  // "key/run" of each output record.
  std::string output() {
    std::string bytes = readFileBytes(dir.file("out.dat")), s;
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data() + i);
      s += (s.empty() ? "" : " ") + std::to_string(load_u32le(p)) + "/" +
           std::to_string(load_u32le(p + 4));
    }
    return s;
  }
  QSXFileHandle in = -1, out = -1;
  std::vector<int32_t> starts, counts;
  // Receives the code of the failing step, which the tests compare as a string.
  char reason[8] = {};
};

TEST_F(MergeRuns, RunsMergeInOrderWithTiesByRun) {
  writeRuns({{}, {1, 3, 5, 5, 9}, {3, 5}});
  // 48 bytes: 16 a run, two records a slice, so every run is refilled along the way.
  EXPECT_EQ(merge(48), 0);
  // Run 1 is read as 2, 2 and 1 records. Where keys 3 and 5 occur in both runs, those of run 1
  // come first.
  EXPECT_EQ(output(), "1/1 3/1 3/2 5/1 5/1 5/2 9/1");
}

// Random runs with many equal keys, merged by the key (ties in run order) and as whole records'
// bytes, through slices small enough that every run is refilled: the output is the stable sort of
// the runs one after the other.
TEST_F(MergeRuns, ManyRunsMergeAsTheStableSortOfTheirRecords) {
  std::mt19937 random(812);
  // Short runs of many keys through slices of three records; long runs of a few keys (long
  // stretches of one run, equal keys in several runs) through slices of 64.
  struct Shape {
    uint32_t records, keys, slice;
  };
  for (const Shape shape : {Shape{40, 300, 3}, Shape{400, 5, 64}})
  for (const int runCount : {1, 2, 3, 7, 16, 33}) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::to_string(runCount) + (bytewise ? " bytewise" : " by key") + " keys " + std::to_string(shape.keys));
      std::vector<std::vector<uint32_t>> runs(static_cast<size_t>(runCount));
      for (auto &r : runs) {
        // The remainder may be 0, so empty runs occur among the others. The fixed seed repeats the
        // same runs each time.
        r.resize(random() % shape.records);
        // For instance 256 is stored as 00 01 00 00 and sorts before 1, stored as 01 00 00 00,
        // when whole records are compared as bytes. Only the shape with 300 keys reaches such
        // values.
        for (uint32_t &k : r) k = random() % shape.keys; // the byte order of these keys is not their order
      }
      // The records {key, run} and the order the runs must be in.
      auto record = [](uint32_t key, size_t run) {
        std::string b;
        put_u32le(b, key);
        put_u32le(b, static_cast<uint32_t>(run));
        return b;
      };
      auto less = [&](const std::string &a, const std::string &b) {
        return bytewise ? a < b : cmpKey(a.data(), b.data()) < 0;
      };
      std::vector<std::string> all;
      for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<std::string> recs;
        for (uint32_t k : runs[r]) recs.push_back(record(k, r));
        std::stable_sort(recs.begin(), recs.end(), less);
        // A merge needs each run sorted by the order it merges with. The sorted keys go back into
        // the run because writeRuns builds the records again from keys and run number.
        for (size_t i = 0; i < recs.size(); ++i) runs[r][i] = load_u32le(reinterpret_cast<const uint8_t *>(recs[i].data()));
        // Appending run by run is what makes the stable sort below leave equal keys in run order.
        all.insert(all.end(), recs.begin(), recs.end());
      }
      std::stable_sort(all.begin(), all.end(), less);
      std::string want;
      for (const std::string &b : all)
        want += (want.empty() ? "" : " ") + std::to_string(load_u32le(reinterpret_cast<const uint8_t *>(b.data()))) +
                "/" + std::to_string(load_u32le(reinterpret_cast<const uint8_t *>(b.data()) + 4));
      writeRuns(runs);
      // Gives each run exactly slice records: with slices of 3 and 33 runs, 8 * 3 * 33 = 792
      // bytes.
      ASSERT_EQ(merge(static_cast<int32_t>(8 * shape.slice) * runCount, bytewise), 0) << reason;
      EXPECT_EQ(output(), want);
    }
  }
}

TEST_F(MergeRuns, SliceTooSmallIsUps19) {
  writeRuns({{1}, {2}, {3}});
  // 23 / 3 leaves 7 bytes a run, less than one record.
  EXPECT_EQ(merge(23), 8); // 3 runs x 8 bytes need 24
  EXPECT_STREQ(reason, "UPS19");
}

int gReadCalls = 0;
int gFailRead = 0;
// Fails only the read whose number is gFailRead and passes the others on. The count must be reset
// before each use.
ptrdiff_t failingRead(int fd, void *buf, size_t n) {
  if (++gReadCalls == gFailRead) {
    errno = EIO;
    return -1;
  }
  return coRealSysCalls().read(fd, buf, n);
}

TEST_F(MergeRuns, ReadAndWriteFailuresNameTheirStep) {
  writeRuns({{1, 2, 3, 4}, {5, 6, 7, 8}});
  gReadCalls = 0;
  // 32 bytes give each of the two runs 16, or two records. Reads 1 and 2 fill them, and read 3
  // comes when keys 1 and 2 are used up. The function is installed after writeRuns so that only
  // reads of the merge are counted.
  gFailRead = 3; // the first refill after the initial fills
  coSysCalls().read = failingRead;
  EXPECT_EQ(merge(32), 8);
  // Restored before the next writeRuns, which needs working file calls to set up its input.
  saved.restore();
  EXPECT_STREQ(reason, "UPS17");
  writeRuns({{1, 2}, {3}});
  gWriteCalls = 1; // the next write fails
  coSysCalls().write = noSpaceOnSecond;
  EXPECT_EQ(merge(16), 8);
  saved.restore();
  EXPECT_STREQ(reason, "UPS18");
}

} // namespace
