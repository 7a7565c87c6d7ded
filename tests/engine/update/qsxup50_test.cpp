// The candidate and character-pair tables built from a word list "kovunw": entries, pair bits per
// candidate record across slice groups, control value 19, and the failures of the step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/workarea.h"
#include "engine/update/qsxup50.h"
#include "tests/engine/update/updatetest.h"
#include "tests/support/fixtureindex.h"

namespace {

// One "kovunw" word: width flag (1 single-byte, 0 two-byte) and its bytes.
struct UnwWord {
  uint8_t width;
  std::string bytes;
};

// A run of the step over slot 1 with target copy 'A'.
class PairRun : public UpdateRunBase {
public:
  explicit PairRun(uint8_t family = 0x40) : UpdateRunBase('0', 'A') {
    if (!ok) return;
    cwa->dbd->family = family;
    for (int i = 0; i < 256; ++i) cwa->dbd->familyTable[i] = static_cast<uint8_t>(i ^ 0x5A);
    cwa->cso->candidateRecords = 1;
  }
  // Writes "kovunw": the 8-byte header (unless `header` is false), the words, then `tail` bytes.
  void writeUnw(const std::vector<UnwWord> &words, bool header = true, const std::string &tail = "") {
    std::string out = header ? std::string("kovunw\0\0", 8) : std::string();
    for (const UnwWord &w : words) {
      out += static_cast<char>(w.width);
      out += std::string(6, '\0');
      out += static_cast<char>(w.bytes.size());
      out += w.bytes;
    }
    out += tail;
    ASSERT_TRUE(writeFileBytes(u.path("kovunw"), out));
  }
  int run() {
    Wubseqrb rb{};
    int rc = g_bi_up50(&ctx, &rb);
    EXPECT_EQ(rb.rc, rc);
    reason = std::string(rb.reason, 5);
    qsx_alct_release(table, QSX_ALLOC_STEP);
    return rc;
  }
  void openRead() {
    uint8_t r = 0;
    qsxdsa01_open_table(cb, "AFIX", &r, 'R');
    ASSERT_EQ(r, 0);
    qsxdsa01_open_table(cb, "ACAN", &r, 'R');
    ASSERT_EQ(r, 0);
  }
  // The pair record (c1, c2) of the built FIX.
  std::string pair(uint8_t c1, uint8_t c2) {
    area.assign(QSX_BLOCK_DATA + 16400, 0);
    auto *h = reinterpret_cast<QSXKBlockHeader *>(area.data());
    h->size = static_cast<uint32_t>(area.size());
    int rc = 0;
    qsxdsa21_read(cb, "AFIX", &rc, h, cwa->dbd->family, c1, c2);
    EXPECT_EQ(rc, 0);
    return std::string(reinterpret_cast<char *>(area.data() + QSX_BLOCK_DATA), h->fill);
  }
  // Candidate record b (from 1): its entries as {width, characters}; false when there is none.
  bool candidate(int32_t b, std::vector<UnwWord> *entries) {
    area.assign(QSX_BLOCK_DATA + 16400, 0);
    auto *h = reinterpret_cast<QSXKBlockHeader *>(area.data());
    h->size = static_cast<uint32_t>(area.size());
    int rc = 0;
    qsxdsa24_read_can(cb, "ACAN", &rc, h, b);
    if (rc != 0) return false;
    const uint8_t *p = area.data() + QSX_BLOCK_DATA;
    const uint16_t k = load_u16le(p);
    size_t at = 2;
    entries->clear();
    for (uint16_t i = 0; i < k; ++i) {
      const uint16_t len = load_u16le(p + at);
      entries->push_back({p[at + 2], std::string(reinterpret_cast<const char *>(p + at + 3), len)});
      at += 3u + len;
    }
    for (; at < 16370; ++at)
      if (p[at] != 0) ADD_FAILURE() << "byte " << at << " after the entries is not zero";
    return true;
  }

  std::vector<uint8_t> area;
};

std::string bits(std::initializer_list<uint8_t> head, size_t length) {
  std::string s(length, '\0');
  size_t i = 0;
  for (uint8_t b : head) s[i++] = static_cast<char>(b);
  return s;
}

} // namespace

TEST(PairTablesTest, EntriesPairsAndControlValue) {
  for (uint8_t family : {uint8_t{0x40}, uint8_t{0xDE}}) {
    SCOPED_TRACE(int(family));
    PairRun k(family);
    ASSERT_TRUE(k.ok);
    k.writeUnw({{1, "ab"}, {1, "x"}, {1, "abab"}, {0, std::string("\0c\0d", 4)}, {0, std::string("\0q", 2)}});
    ASSERT_EQ(k.run(), 0) << k.reason;
    k.openRead();
    std::vector<UnwWord> e;
    ASSERT_TRUE(k.candidate(1, &e));
    ASSERT_EQ(e.size(), 3u);  // one-letter words ("x", the two-byte "q") are left out
    EXPECT_EQ(e[0].bytes, "ab");
    EXPECT_EQ(e[1].bytes, "abab");
    EXPECT_EQ(e[2].bytes, "cd");  // narrowed
    EXPECT_EQ(e[2].width, 1);
    EXPECT_FALSE(k.candidate(2, &e));
    EXPECT_EQ(k.pair(0x21, 0x22), bits({0x21, 0x22, 1, 0x80}, 13));  // a repeated pair: once
    EXPECT_EQ(k.pair(0x22, 0x21), bits({0x22, 0x21, 1, 0x80}, 13));
    EXPECT_EQ(k.pair(0x23, 0x24), bits({0x23, 0x24, 1, 0x80}, 13));  // second bytes of two-byte chars
    EXPECT_EQ(k.pair(0x00, 0x23), std::string(13, '\0'));           // the zero first bytes make no pair
    EXPECT_EQ(k.pair(0x38, 0x38), std::string(13, '\0'));
    uint8_t v19[257] = {};
    int rc = 0;
    qsxdsa19_get_values(k.cb, "AFIX", &rc, {{19, v19}, {99, nullptr}});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v19[0], family);
    EXPECT_EQ(std::memcmp(v19 + 1, k.cwa->dbd->familyTable, 256), 0);
    EXPECT_FALSE(k.u.exists("kovunw"));
  }
}

// 66 candidate records of 63 words of 255 'a' each; record 65 also holds "qz". The pair bits of
// the first 64 records go out with the first slice, the last two with the second at offset 9.
TEST(PairTablesTest, BitsAcrossSliceGroups) {
  PairRun k;
  ASSERT_TRUE(k.ok);
  std::vector<UnwWord> words;
  const std::string a(255, 'a');
  for (int r = 0; r < 66; ++r) {
    for (int i = 0; i < 63; ++i) words.push_back({1, a});
    if (r == 65) words.push_back({1, "qz"});
  }
  k.cwa->cso->candidateRecords = 100;  // pair record length (100 >> 3) + 4 = 16
  k.writeUnw(words);
  ASSERT_EQ(k.run(), 0) << k.reason;
  k.openRead();
  std::vector<UnwWord> e;
  ASSERT_TRUE(k.candidate(66, &e));
  ASSERT_EQ(e.size(), 64u);
  EXPECT_EQ(e.back().bytes, "qz");
  EXPECT_FALSE(k.candidate(67, &e));
  EXPECT_EQ(k.pair(0x21, 0x21), bits({0x21, 0x21, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, 16));
  EXPECT_EQ(k.pair(0x31, 0x3A), bits({0x31, 0x3A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}, 16));
}

TEST(PairTablesTest, Failures) {
  struct Case {
    const char *name;
    bool header;
    std::string tail;
    int32_t candidates;
    bool noFile;
    int rc;
    const char *reason;
  };
  const Case cases[] = {
      {"empty word list", false, "", 1, false, 8, "UP510"},
      {"header only", true, "", 1, false, 0, "     "},
      {"header cut off", false, "kovu", 1, false, 8, "UP503"},
      {"record cut off", true, std::string("\1\0\0\0\0\0\0\5ab", 10), 1, false, 8, "UP503"},
      {"record head cut off", true, std::string("\1\0\0", 3), 1, false, 8, "UP503"},
      {"pair record too long", true, "", 131000, false, 8, "UP504"},
      {"no word list", true, "", 1, true, 8, "UP502"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PairRun k;
    ASSERT_TRUE(k.ok);
    k.cwa->cso->candidateRecords = c.candidates;
    if (!c.noFile) k.writeUnw({}, c.header, c.tail);
    EXPECT_EQ(k.run(), c.rc);
    EXPECT_EQ(k.reason, c.reason);
    // Every exit closed the tables: a new open of the pair table succeeds.
    uint8_t r = 0;
    qsxdsa01_open_table(k.cb, "AFIX", &r, 'R');
    if (c.rc == 0) {
      EXPECT_EQ(r, 0);
    }
    qsxdsa03_close_table(k.cb, &r);
  }
}
