// Replays the code-page fuzz inputs and random bytes through every page's converters,
// back-converters, classifier and trimming (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ngram/text/vltchar.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

void run(const std::string &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  EXPECT_EQ(vltTextFuzzEntry(copy.empty() ? nullptr : copy.data(), copy.size()), 0);
}

TEST(VltTextFuzz, ReplaysTheFixtures) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/vlttext/", vltTextFuzzEntry,
                            KovReplayCuts::Every),
            3u);
}

TEST(VltTextFuzz, RandomBytes) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(gen() % 48, '\0');
    for (char &c : bytes) c = static_cast<char>(gen() % 3 ? 0x80 + gen() % 0x80 : gen() % 0x50);
    run(bytes);
  }
}

}  // namespace
