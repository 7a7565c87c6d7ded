// Replays the code-page fuzz inputs and random bytes through every page's converters,
// back-converters, classifier and trimming (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ngram/text/vltchar.h"
#include "tests/support/testutil.h"

namespace {

void run(const std::string &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  EXPECT_EQ(vltTextFuzzEntry(copy.empty() ? nullptr : copy.data(), copy.size()), 0);
}

TEST(VltTextFuzz, ReplaysTheFixtures) {
  std::vector<std::string> files = corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/vlttext/");
  ASSERT_GE(files.size(), 3u);
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::string bytes = readFileBytes(f);
    run(bytes);
    for (size_t cut = 0; cut < bytes.size(); cut += 3) run(bytes.substr(0, cut));
  }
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
