// The registration work-file sorter: sorted and input-order delivery across memory and disk,
// flushes, bounded memory and damaged work files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/testutil.h"
#include "thesaurus/nuxtsort.h"

namespace {

// The relation code is left out, because add() passes {255, 0} with each record and drain() checks
// that the same code comes back.
struct Rec {
  uint32_t occ;
  std::string key;
  uint8_t strength;
  bool operator==(const Rec &o) const {
    return occ == o.occ && key == o.key && strength == o.strength;
  }
};

class NuxtSort : public ::testing::Test {
protected:
  // Names the work files th.$00 to th.$21: the first digit is the pair (0 to 2), the second the
  // file within it, 0 for headers and 1 for key bytes.
  void SetUp() override {
    std::string names[3][2];
    for (int p = 0; p < 3; ++p)
      for (int f = 0; f < 2; ++f) names[p][f] = dir.file("th.$" + std::to_string(p) + std::to_string(f));
    nuxt_SortSetNames(&s, names);
    nuxt_StatusClear(&st);
  }
  // Runs after every test, so a work file that nuxt_SortRemove leaves behind fails the test that
  // made it.
  void TearDown() override {
    EXPECT_EQ(nuxt_SortRemove(&s, &st), 0u);
    EXPECT_EQ(dir.entryCount(), 0);
  }
  // A failed ASSERT here leaves this helper but not the calling test, which then goes on with
  // whatever was added.
  void add(const std::vector<Rec> &recs) {
    ASSERT_EQ(nuxt_SortOpen(&s, 'W', &st), 0u);
    for (const Rec &r : recs)
      ASSERT_EQ(nuxt_SortAdd(&s, r.occ, reinterpret_cast<const uint8_t *>(r.key.data()),
                             static_cast<uint32_t>(r.key.size()), r.strength,
                             NUXT_RELCODE{255, 0}, &st),
                0u);
    ASSERT_EQ(nuxt_SortClose(&s, &st), 0u);
  }
  // The open mode and the read function go together: 'S' with nuxt_SortNext, 'R' with
  // nuxt_SortNextInput. On a failure the records read so far are returned and the reason stays in
  // st.
  std::vector<Rec> drain(bool sorted) {
    std::vector<Rec> out;
    if (nuxt_SortOpen(&s, sorted ? 'S' : 'R', &st) != 0) return out;
    for (;;) {
      uint32_t occ = 0, len = 0;
      uint8_t key[NUXT_MAX_KEY], strength = 0;
      NUXT_RELCODE code;
      const uint32_t rc = sorted ? nuxt_SortNext(&s, &occ, key, &len, &strength, &code, &st)
                                 : nuxt_SortNextInput(&s, &occ, key, &len, &strength, &code, &st);
      // A length of 0 with rc 0 marks the end of the delivery.
      if (rc != 0 || len == 0) break;
      EXPECT_EQ(code, (NUXT_RELCODE{255, 0}));
      out.push_back({occ, std::string(reinterpret_cast<char *>(key), len), strength});
    }
    (void)nuxt_SortClose(&s, &st);
    return out;
  }
  // The expected order: key bytes first, a prefix before the longer key, then occurrence, so that
  // equal keys keep their input order.
  static std::vector<Rec> sortedCopy(std::vector<Rec> v) {
    std::sort(v.begin(), v.end(), [](const Rec &a, const Rec &b) {
      return std::tie(a.key, a.occ) < std::tie(b.key, b.occ);
    });
    return v;
  }
  // Records with many equal keys, in an order that is not sorted.
  static std::vector<Rec> sample(uint32_t n) {
    std::vector<Rec> v;
    for (uint32_t i = 0; i < n; ++i) {
      // 7919 leaves 62 modulo 97, so k runs 0, 62, 27, ... and takes all 97 values before
      // repeating; 1000 records give each key 10 or 11 times. k = 62 becomes "k62xx".
      const uint32_t k = (i * 7919u) % 97u;
      v.push_back({i + 1, "k" + std::to_string(k) + std::string(k % 5, 'x'),
                   static_cast<uint8_t>(1 + i % 100)});
    }
    return v;
  }

  KovTempDir dir;
  NUXT_SORTER s;
  NUXT_STATUS st;
};

TEST_F(NuxtSort, AllInMemoryNeverFlushes) {
  const std::vector<Rec> recs = {{1, "b", 10}, {2, "a", 20}, {3, "ab", 30}, {4, "a", 40}};
  add(recs);
  EXPECT_EQ(s.flushes, 0u);
  EXPECT_FALSE(fileExists(dir.file("th.$00")));
  EXPECT_EQ(drain(true), sortedCopy(recs));
  EXPECT_EQ(drain(false), recs);
  EXPECT_EQ(drain(true), sortedCopy(recs));  // the delivery can be repeated
}

TEST_F(NuxtSort, EqualKeysKeepOccurrenceOrderAcrossMemoryAndDisk) {
  // 1000 records are more than fifteen loads of 64 headers.
  s.maxHeaders = 64;  // small memory: many flushes
  const std::vector<Rec> recs = sample(1000);
  add(recs);
  EXPECT_GE(s.flushes, 10u);
  EXPECT_EQ(drain(true), sortedCopy(recs));
  EXPECT_EQ(drain(false), recs);
}

TEST_F(NuxtSort, KeyBufferThatCannotGrowFlushesEarly) {
  s.maxKeyBytes = 256;  // the key buffer stops at 256 bytes: 128-byte keys flush every 2
  std::vector<Rec> recs;
  // The keys run from 'z' down to 'r', so input order is the exact reverse of sorted order.
  for (uint32_t i = 0; i < 9; ++i) recs.push_back({i + 1, std::string(128, char('z' - i)), 1});
  add(recs);
  // Nine records at two per flush put eight on disk and leave the ninth in memory, so the delivery
  // below has to merge both.
  EXPECT_EQ(s.flushes, 4u);
  // Pair 0 holds every record flushed so far, sorted.
  EXPECT_EQ(readFileBytes(dir.file("th.$00")).size(), 8u * NUXT_SORTHDR_SIZE);
  EXPECT_EQ(drain(true), sortedCopy(recs));
}

// Work-file integers are little-endian, unlike those of the dictionary files: 0x01020304 is stored
// as 04 03 02 01. Strength 100 is the byte 64, and the code {3, 130} ends the header as 03 82.
TEST_F(NuxtSort, HeaderLayout) {
  NuxtSortHdr h;
  h.occurrence = 0x01020304;
  h.keyOffset = 5;
  h.keyLength = 6;
  h.strength = 100;
  h.code = {3, 130};
  uint8_t raw[NUXT_SORTHDR_SIZE];
  nuxt_EncodeSortHdr(h, raw);
  EXPECT_EQ(compactHex(raw, sizeof raw), "04030201050000000600000064000382");
}

TEST_F(NuxtSort, DamagedWorkFilesAreErrors) {
  add({{1, "abc", 1}, {2, "de", 2}});
  // The two headers take 16 bytes each. The second key starts at offset 3, right after "abc",
  // which is the value the first case overwrites with 9.
  const std::string hdr = readFileBytes(dir.file("th.$20"));
  struct Case {
    const char *name;
    size_t at;
    char value;
    size_t cut;
    uint32_t rc, ec;
  } cases[] = {
      {"key offset off", 16 + 4, 9, 0, 501, 301},
      {"key length 0", 8, 0, 0, 501, 301},
      {"key length 200", 8, char(200), 0, 501, 301},
      {"header cut", std::string::npos, 0, 20, 511, 354},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = hdr;
    // A cut to 20 bytes leaves one whole header and four bytes of the next.
    if (c.at == std::string::npos) bad.resize(c.cut);
    else bad[c.at] = c.value;
    ASSERT_TRUE(writeFileBytes(dir.file("th.$20"), bad));
    nuxt_StatusClear(&st);
    (void)drain(false);
    EXPECT_EQ(st.retcode, c.rc);
    EXPECT_EQ(st.errcode, c.ec);
  }
  // A key file shorter than its headers say.
  ASSERT_TRUE(writeFileBytes(dir.file("th.$20"), hdr));
  // Three bytes still serve the key "abc", so one record arrives before the read of "de" fails.
  ASSERT_TRUE(writeFileBytes(dir.file("th.$21"), "abc"));
  nuxt_StatusClear(&st);
  EXPECT_EQ(drain(false).size(), 1u);
  EXPECT_EQ(st.retcode, 511u);
  EXPECT_EQ(st.errcode, 355u);
  nuxt_StatusClear(&st);
}

}  // namespace
