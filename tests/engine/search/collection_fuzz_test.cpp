// The weighted collection search under random and cut query texts: every input ends in one of
// its error codes, never in a crash or a read outside the text (run under the sanitizers with
// -DSANITIZE=ON). An input is the query text; its first byte also chooses the result limit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/search/collection.h"
#include "tests/support/fuzzreplay.h"

namespace {

class CollectionFuzz : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(c.documents.create(100, 16, 4));
    ASSERT_TRUE(c.terms.create(100, 16, 4));
    for (int d = 1; d <= 40; ++d) {
      char key[16];
      qsx_document_key(key, d);
      ASSERT_GE(c.documents.insert(key, d % 5, d, 0, 0), 0); // lengths 0 to 4
      c.totalLength += d % 5;
      ++c.documentCount;
    }
    for (int t = 1; t <= 8; ++t) {
      std::vector<uint8_t> occ;
      for (int d = t; d <= 40; d += t)
        for (int k = 0; k < 3; ++k) {
          uint8_t item[8];
          store_u32le(item, static_cast<uint32_t>(d));
          store_u32le(item + 4, static_cast<uint32_t>(k % 2) | 0x01010000u | (k == 2 ? 0x02000000u : 0));
          occ.insert(occ.end(), item, item + 8);
        }
      char key[16];
      qsx_term_key(key, t);
      ASSERT_GE(c.terms.insert(key, static_cast<int32_t>(occ.size() / 8), 0, 0, 0, &occ), 0);
    }
  }

  // The fuzz entry: answers 0 for every input it survived with a known code.
  int entry(const uint8_t *data, size_t size) {
    const int32_t n = size > 0 ? 1 + data[0] % 70 : 1;
    std::vector<QSXCollectionResult> results(static_cast<size_t>(n));
    int32_t first = 0, kept = 0, written = 0;
    const int rc = gu20_search_collections(n, reinterpret_cast<const char *>(data), size, 0.5, &c,
                                           &first, &kept, results.data(), &written);
    const bool known = rc == 0 || rc == 1 || rc == 2 || rc == 100 || (rc >= 200 && rc <= 206);
    if (!known || written > n || (rc >= 100 && written != 0)) return 1;
    return 0;
  }

  QSXCollection c;
};

TEST_F(CollectionFuzz, ReplaysTheCorpusWholeAndCut) {
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/collectiontext/";
  size_t files = kovReplayCorpus(
      dir, [this](const uint8_t *d, size_t n) { return entry(d, n); }, KovReplayCuts::Every);
  EXPECT_GE(files, 8u);
}

TEST_F(CollectionFuzz, RandomAndMutatedTexts) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  const std::string pieces[] = {" T001", " T002{", "T003", "}", "{", "(", ")", " a{}", "\"",
                                " NEAR ", " 12 ", ",", "/", " t004{t005 t006}", "\xff",
                                std::string(1, '\0'), "  ", "T00"};
  for (int i = 0; i < 500; ++i) {
    std::string text(1, static_cast<char>(gen()));
    const int n = 1 + static_cast<int>(gen() % 16);
    for (int k = 0; k < n; ++k) text += pieces[gen() % (sizeof pieces / sizeof pieces[0])];
    for (int flips = static_cast<int>(gen() % 3); flips > 0; --flips)
      text[gen() % text.size()] = static_cast<char>(gen());
    std::vector<uint8_t> copy(text.begin(), text.end());
    EXPECT_EQ(entry(copy.data(), copy.size()), 0) << text;
  }
}

} // namespace
