// The file sort and the record sort lists.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/tempfiles.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/testutil.h"

namespace {

// Records in the order a sort by their 4-byte key gives, records of equal keys in their order.
std::vector<std::string> sortedByKey(std::vector<std::string> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const std::string &a, const std::string &b) { return a.compare(0, 4, b, 0, 4) < 0; });
  return records;
}

int cmp4(const void *a, const void *b) {
  uint32_t x = load_u32le(static_cast<const uint8_t *>(a)), y = load_u32le(static_cast<const uint8_t *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

class FileSort : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    std::memset(&cb, 0, sizeof cb);
    ASSERT_EQ(qsx_temp_files_init(&cb, 1), 0);
  }
  void TearDown() override { qsx_temp_files_cleanup(&cb, 1); }
  std::string path(const char *logical) {
    char p[264];
    EXPECT_EQ(qsx_temp_file_path(p, logical, &cb), 0);
    return p;
  }
  // Input: header + records of 4-byte keys (+ extra trailing bytes); sorts with a buffer of
  // `perLoad` records; answers the result.
  int sort(const std::string &header, const std::vector<uint32_t> &keys, int32_t perLoad,
           const std::string &tail = "") {
    std::string in = header;
    for (uint32_t k : keys) put_u32le(in, k);
    in += tail;
    EXPECT_TRUE(writeFileBytes(path("kovwor1"), in));
    std::vector<uint8_t> buffer(static_cast<size_t>(perLoad) * 4), work(buffer.size());
    return qsxflsrt_sort_file("kovwor1", "kovwor2", 4, static_cast<int32_t>(header.size()),
                              perLoad * 4, buffer.data(), work.data(), &cb, cmp4, reason);
  }
  std::string input() { return readFileBytes(path("kovwor1")); }
  std::string output() { return readFileBytes(path("kovwor2")); }
  static std::string records(const std::vector<uint32_t> &keys) {
    std::string s;
    for (uint32_t k : keys) put_u32le(s, k);
    return s;
  }
  TestIndexDirs dirs;
  Zebsyscb cb;
  char reason[8] = {};
};

TEST_F(FileSort, HeaderOnlyAndSingleLoad) {
  EXPECT_EQ(sort("HEAD", {}, 4), 0);
  EXPECT_EQ(output(), "HEAD");
  // One load: sorted in memory, written once to the output, the input untouched.
  std::string before = "HD" + records({5, 3, 9, 1});
  EXPECT_EQ(sort("HD", {5, 3, 9, 1}, 4, "xy"), 0); // a trailing partial record is not counted
  EXPECT_EQ(input(), before + "xy");
  EXPECT_EQ(output(), "HD" + records({1, 3, 5, 9}));
}

TEST_F(FileSort, LoadsAreMergedUpTo512Runs) {
  std::mt19937 rng(3);
  std::vector<uint32_t> keys(512 * 512);
  for (uint32_t &k : keys) k = rng() % 100000;
  EXPECT_EQ(sort("", keys, 512), 0) << reason; // 512 loads: 512 runs merged
  std::vector<uint32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(output(), records(sorted));
  keys.resize(513 * 2);
  EXPECT_EQ(sort("H", keys, 2), 8); // a 513th load
  EXPECT_STREQ(reason, "UPS19");
}

template <size_t N> int cmpBytes(const void *a, const void *b) { return std::memcmp(a, b, N); }

// A bytewise keyed sort gives the order of the plain sort: records that tie on every key byte (and
// whole duplicates), over several loads and in loads large enough to be bucketed, records shorter
// and longer than the keys, output written in several pieces; with the arrival hint, records in
// arrival order but where a counter wrapped, and records that are not in order at all.
TEST_F(FileSort, BytewiseKeyedLoadsGiveTheByteOrder) {
  struct Case {
    int32_t length;
    QSXRecordCompare compare;
    int records, perLoad;
    int32_t groupLength;
    bool arriving; // records arrive in the order of a counter behind the group bytes, a few of them late
  };
  // Keys beside the work area (short records, or too many for it) and inside it (24 bytes).
  const Case cases[] = {{12, cmpBytes<12>, 5000, 700, 0, false},      {19, cmpBytes<19>, 135000, 67000, 0, false},
                        {24, cmpBytes<24>, 70000, 70000, 0, false},   {9, cmpBytes<9>, 66000, 100000, 0, false},
                        {19, cmpBytes<19>, 90000, 90000, 5, true},    {24, cmpBytes<24>, 70000, 70000, 5, false},
                        // Groups of two pieces that repeat; groups longer than the keys, each record
                        // its own, more in a bucket than its table takes.
                        {27, cmpBytes<27>, 70000, 70000, 12, true},   {40, cmpBytes<40>, 80000, 80000, 30, true}};
  std::mt19937 rng(5);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.groupLength);
    std::string in = std::string(6, 'H');
    std::vector<std::string> all;
    uint32_t counter = 0;
    for (int i = 0; i < c.records; ++i) {
      std::string r(static_cast<size_t>(c.length), '\0');
      // Few values in the first bytes: many records tie on the keys and differ only behind them.
      for (int b = 0; b < c.length; ++b)
        r[static_cast<size_t>(b)] = static_cast<char>(b < c.length - 2 ? rng() % 2 : rng() % 256);
      if (c.arriving) {
        counter += 4;
        const uint32_t value = i % 97 == 0 ? counter - 200 : counter; // behind some of its group
        for (int b = 0; b < 4; ++b)
          r[static_cast<size_t>(c.groupLength + b)] = static_cast<char>(value >> (24 - 8 * b));
      } else if (i % 50 == 0 && !all.empty()) {
        r = all[rng() % all.size()];
      }
      all.push_back(r);
      in += r;
    }
    std::sort(all.begin(), all.end());
    std::string want = std::string(6, 'H');
    for (const std::string &r : all) want += r;
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "keyed" : "plain");
      ASSERT_TRUE(writeFileBytes(path("kovwor1"), in));
      std::vector<uint8_t> buffer(static_cast<size_t>(c.length * c.perLoad)), work(buffer.size());
      EXPECT_EQ(qsxflsrt_sort_file("kovwor1", "kovwor2", c.length, 6, static_cast<int32_t>(buffer.size()),
                                   buffer.data(), work.data(), &cb, c.compare, reason, bytewise, c.groupLength),
                0);
      EXPECT_TRUE(output() == want);
    }
  }
}

TEST_F(FileSort, MissingInputIsAnOpenFailure) {
  std::vector<uint8_t> buffer(16), work(16);
  EXPECT_EQ(qsxflsrt_sort_file("kovwor5", "kovwor2", 4, 0, 16, buffer.data(), work.data(), &cb, cmp4,
                               reason),
            11);
  EXPECT_STREQ(reason, "UPS13");
}

// Record sort lists: records are {key, index} texts; the comparison looks at the key only.
int cmpKey(const uint8_t *a, const uint8_t *b, QSXSortList *) {
  return std::memcmp(a, b, 4);
}

class SortLists : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dirs.dir.path().empty()); }
  // Reads every record as text.
  std::vector<std::string> readAll(QSXSortList *l, int *rc) {
    std::vector<std::string> out;
    const uint8_t *r = nullptr;
    while ((*rc = qsx_list_file_read(l, &r)) == 0)
      out.emplace_back(reinterpret_cast<const char *>(r), load_u16le(r - 2) - 2);
    return out;
  }
  TestIndexDirs dirs;
};

TEST_F(SortLists, EmptyAndInMemoryListsNeedNoScratchFile) {
  QSXSortList *l = qsx_list_file_open_read(nullptr, false, cmpKey, 1);
  ASSERT_NE(l, nullptr);
  const uint8_t *r;
  EXPECT_EQ(qsx_list_file_read(l, &r), QSX_LIST_END);
  qsx_list_file_free(l);
  int tag = 0;
  l = qsx_list_file_open_write(&tag, false, cmpKey, dirs.work().c_str());
  EXPECT_EQ(qsx_list_file_caller_value(l), &tag);
  for (const char *s : {"bbbb1", "aaaa2", "cccc3", "aaaa4"}) ASSERT_EQ(qsx_list_file_write(l, s, 5), 0);
  int rc = 0;
  EXPECT_EQ(readAll(l, &rc), (std::vector<std::string>{"aaaa2", "aaaa4", "bbbb1", "cccc3"}));
  EXPECT_EQ(rc, QSX_LIST_END);
  EXPECT_FALSE(qsx_list_file_spilled(l));
  qsx_list_file_free(l);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
}

TEST_F(SortLists, SpilledRunsMergeWithTiesInRunOrder) {
  // A small buffer: every run holds a few records, so the list spills many runs.
  QSXSortList *l = qsx_list_file_open_write(nullptr, false, cmpKey, dirs.work().c_str(), 300);
  std::mt19937 rng(5);
  std::vector<std::string> written;
  for (int i = 0; i < 500; ++i) {
    char rec[16];
    std::snprintf(rec, sizeof rec, "%04u%06d", static_cast<unsigned>(rng() % 50), i);
    written.push_back(rec);
    ASSERT_EQ(qsx_list_file_write(l, rec, 10), 0);
  }
  EXPECT_TRUE(qsx_list_file_spilled(l));
  int rc = 0;
  std::vector<std::string> got = readAll(l, &rc);
  EXPECT_EQ(rc, QSX_LIST_END);
  std::vector<std::string> expect = sortedByKey(written);
  EXPECT_EQ(got, expect); // equal keys keep writing order: runs are written in order
  qsx_list_file_free(l);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
}

TEST_F(SortLists, RunsLargerThanTheSpillStageGoOutInPieces) {
  // Runs of about 300,000 bytes leave through a smaller staging area: records of up to 4,000
  // bytes fall across its ends. Every record comes back whole, in key order.
  QSXSortList *l = qsx_list_file_open_write(nullptr, false, cmpKey, dirs.work().c_str(), 300000);
  std::mt19937 rng(11);
  std::vector<std::string> written;
  size_t total = 0;
  for (int i = 0; total < 2000000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>(rng() % 3000));
    std::string rec = key + std::string(rng() % 4000, static_cast<char>('a' + i % 26));
    total += rec.size();
    written.push_back(rec);
    ASSERT_EQ(qsx_list_file_write(l, rec.data(), static_cast<uint16_t>(rec.size())), 0);
  }
  EXPECT_TRUE(qsx_list_file_spilled(l));
  int rc = 0;
  EXPECT_EQ(readAll(l, &rc), sortedByKey(written));
  EXPECT_EQ(rc, QSX_LIST_END);
  qsx_list_file_free(l);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
}

TEST_F(SortLists, OrderFlagKeepsWritingOrderAcrossSpills) {
  QSXSortList *l = qsx_list_file_open_write(nullptr, true, cmpKey, dirs.work().c_str(), 200);
  std::vector<std::string> written;
  for (int i = 0; i < 100; ++i) {
    std::string rec = std::to_string(1000 - i) + std::string(static_cast<size_t>(i % 13), 'x');
    written.push_back(rec);
    ASSERT_EQ(qsx_list_file_write(l, rec.data(), static_cast<uint16_t>(rec.size())), 0);
  }
  EXPECT_TRUE(qsx_list_file_spilled(l));
  int rc = 0;
  EXPECT_EQ(readAll(l, &rc), written);
  EXPECT_EQ(rc, QSX_LIST_END);
  qsx_list_file_free(l);
}

TEST_F(SortLists, LongRecordsAmongManyRuns) {
  // The buffer is 1,000 bytes; runs of short records get a small share of it on reading, while
  // one run holds a record of 900 bytes: its stream still completes it.
  QSXSortList *l = qsx_list_file_open_write(nullptr, false, cmpKey, dirs.work().c_str(), 1000);
  std::vector<std::string> written;
  for (int i = 0; i < 400; ++i) {
    std::string rec = i == 200 ? "0500" + std::string(896, 'L') : std::to_string(1000 + i % 97) + "s";
    written.push_back(rec);
    ASSERT_EQ(qsx_list_file_write(l, rec.data(), static_cast<uint16_t>(rec.size())), 0);
  }
  int rc = 0;
  std::vector<std::string> got = readAll(l, &rc);
  EXPECT_EQ(rc, QSX_LIST_END);
  std::vector<std::string> expect = sortedByKey(written);
  EXPECT_EQ(got, expect);
  qsx_list_file_free(l);
  // A record longer than the buffer.
  l = qsx_list_file_open_write(nullptr, false, cmpKey, dirs.work().c_str(), 1000);
  std::string huge(1000, 'h');
  EXPECT_EQ(qsx_list_file_write(l, huge.data(), 1000), QSX_LIST_TOO_LONG);
  qsx_list_file_free(l);
  // No scratch file can be made.
  l = qsx_list_file_open_write(nullptr, false, cmpKey, "/nonexistent/", 200);
  int last = 0;
  for (int i = 0; i < 100 && last == 0; ++i) last = qsx_list_file_write(l, "abcdefgh", 8);
  EXPECT_EQ(last, QSX_LIST_NO_SCRATCH);
  qsx_list_file_free(l);
}

} // namespace
