// Replays the BACKREF fuzz inputs and random mutations of a valid BACKREF file through the BACKREF
// term search (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ngram/search/vltsearch.h"
#include "tests/support/fuzzreplay.h"

namespace {

TEST(VltBackrefFuzz, ReplaysTheCorpus) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/vltbackref/", vltBackrefFuzzEntry,
                            KovReplayCuts::Every),
            5u);
}

TEST(VltBackrefFuzz, MutatedFiles) {
  std::string v = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/vltbackref/sorted.bin");
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 200; ++round) {
    std::string m = v;
    int flips = 1 + static_cast<int>(gen() % 6);
    for (int i = 0; i < flips; ++i) m[gen() % m.size()] = static_cast<char>(gen());
    if (round % 7 == 0) m.resize(gen() % m.size());
    std::vector<uint8_t> copy(m.begin(), m.end());
    EXPECT_EQ(vltBackrefFuzzEntry(copy.data(), copy.size()), 0);
  }
}

}  // namespace
