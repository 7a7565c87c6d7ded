// Damaged B-tree index files: every search ends in a result or in the read failure of its step,
// never in a crash, a read outside a page or an endless descent (run under the sanitizers with
// -DSANITIZE=ON). The corpus holds valid and damaged index files of a dictionary table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/testutil.h"

namespace {

struct FuzzState {
  TestIndexDirs dirs;
  Zebsyscb cb;
  FuzzState() {
    std::memset(&cb, 0, sizeof cb);
    cb.area61 = 1;
    if (qsx_dbar_create(&cb, "IDX1    ") == 0) cb.dbar->accessState = 'Q';
    std::string data;
    for (char c : std::string("abcd")) data += std::string(16384, c);
    writeFileBytes(dirs.dir.file("kovdicp1.dat"), data);
  }
  ~FuzzState() { g_free_all(&cb); }
};

// Outcome of one input: "" when every search ended normally, else the reason id that ended it.
std::string btreeFuzzEntry(FuzzState &s, const uint8_t *data, size_t size) {
  writeFileBytes(s.dirs.dir.file("kovdicp1.idx"), std::string(reinterpret_cast<const char *>(data), size));
  std::string reason;
  try {
    uint8_t r = 0;
    qsxdsa01_open_table(&s.cb, "ADIC", &r, 'R');
    if (r == 0) {
      QSXTableControl *t = qsxdsa_table(&s.cb, "ADIC");
      std::vector<uint8_t> buf(16384);
      for (const char *k : {"", "aaa", "bbb", "bz", "ccc", "zzz"}) {
        uint8_t key[18] = {};
        std::memcpy(key, k, std::strlen(k));
        int32_t rc = qsxdsa_request(&s.cb, t, QSX_BT_READ_KEY, key, nullptr, buf.data());
        for (int i = 0; rc == 0 && i < 8; ++i)
          rc = qsxdsa_request(&s.cb, t, QSX_BT_READ_NEXT, nullptr, nullptr, buf.data());
      }
    }
  } catch (const QSXException &e) {
    reason = reasexc::getReasonCode(e.errorId());
  }
  uint8_t r = 0;
  qsxdsa03_close_table(&s.cb, &r);
  return reason;
}

std::string run(FuzzState &s, const std::string &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  return btreeFuzzEntry(s, copy.data(), copy.size());
}

TEST(BtreeFuzz, ReplaysTheCorpus) {
  FuzzState s;
  std::vector<std::string> files = corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/btree/");
  ASSERT_GE(files.size(), 9u);
  struct Expect {
    const char *name;
    const char *reason;
  } expect[] = {{"empty.idx", ""},           {"three.idx", ""},          {"twolevel.idx", ""},
                {"cycle.idx", "BTRRE"},      {"childcycle.idx", "BTRRE"}, {"overcount.idx", "BTRSR"},
                {"badroot.idx", "BTRSR"},    {"short.idx", "BTRSR"},      {"badchild.idx", "BTRRE"}};
  for (const Expect &e : expect) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(run(s, readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/btree/" + e.name)), e.reason);
  }
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::string bytes = readFileBytes(f);
    for (size_t cut = 0; cut < bytes.size(); cut += 97) (void)run(s, bytes.substr(0, cut));
  }
}

TEST(BtreeFuzz, MutatedPages) {
  FuzzState s;
  unsigned seed = fuzzSeed("BtreeFuzz.MutatedPages");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::string base = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/btree/twolevel.idx");
  ASSERT_FALSE(base.empty());
  for (int round = 0; round < 300; ++round) {
    std::string bytes = base;
    int flips = 1 + gen() % 6;
    for (int i = 0; i < flips; ++i) {
      size_t at = gen() % 2 ? gen() % 24 + 2048 * (gen() % 3) : gen() % bytes.size();
      bytes[at] = static_cast<char>(gen() % 3 ? gen() % 8 : gen());
    }
    (void)run(s, bytes);
  }
}

} // namespace
