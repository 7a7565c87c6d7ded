// Replays the item reader's fuzz inputs and feeds it random and cut streams: errors, never a
// crash or a read outside the input (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services/buffer/dsitem.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

int runRaw(const uint8_t *data, size_t size) {
  return qsxDsItemFuzzEntry(size ? data : nullptr, size);
}

int run(const std::string &bytes) {
  // A heap copy of exactly the input's size, so that the sanitizer sees any read behind it.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  return runRaw(copy.data(), copy.size());
}

TEST(DsItemFuzz, ReplaysTheFixtures) {
  // A cut item is an error (not 0); only crashes matter for the cuts, so they run apart.
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/dsitem/", runRaw), 3u);
  for (const std::string &f : corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/dsitem/")) {
    SCOPED_TRACE(f);
    std::string bytes = readFileBytes(f);
    for (size_t cut = 0; cut < bytes.size(); ++cut) run(bytes.substr(0, cut));
  }
  std::string request = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/dsitem/request.bin");
  EXPECT_EQ(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(request.data()), request.size()), 0u);
  std::string deep = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/dsitem/deep.bin");
  EXPECT_NE(qsxDsCheckStream(reinterpret_cast<const uint8_t *>(deep.data()), deep.size()), 0u);
}

TEST(DsItemFuzz, RandomAndMutatedStreams) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::string request = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/fuzz/dsitem/request.bin");
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    if (round % 2 && !request.empty()) {
      bytes = request;
      int flips = 1 + gen() % 4;
      for (int i = 0; i < flips; ++i) bytes[gen() % bytes.size()] = static_cast<char>(gen());
      bytes.resize(gen() % (bytes.size() + 1));
    } else {
      bytes.resize(gen() % 64);
      for (char &c : bytes) c = static_cast<char>(gen() % 4 ? gen() % 16 : gen());
    }
    run(bytes);
  }
}

} // namespace
