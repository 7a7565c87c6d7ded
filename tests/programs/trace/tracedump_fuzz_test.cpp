// Replays every file of tests/fixtures/fuzz/tracedump/ through the trace-file reader's fuzz
// entry (checks, information block, formatting and flow): any crash or hang fails the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/trace/trcformat.h"
#include "tests/programs/trace/trctestutil.h"
#include "tests/support/fuzzreplay.h"

namespace {

TEST(TraceDumpFuzz, ReplayCorpus) {
  EXPECT_GE(kovReplayCorpus(std::string(FUZZ_DIR) + "/", trcFuzzTraceFile), 3u);
}

// Every truncation and a sweep of single-byte damage of one valid image pass the entry.
TEST(TraceDumpFuzz, TruncationsAndFlips) {
  TestArea a(65536);
  for (int i = 0; i < 20; ++i) {
    a.record(testId(3, 30 + (i % 6), 10, 23), testData(5, 6, i % 3 ? 0x80 : 0, "@@!w x y"));
  }
  std::vector<uint8_t> img = a.image();
  for (size_t n = 0; n <= img.size(); n += (n < 3000 ? 1 : 997)) trcFuzzTraceFile(img.data(), n);
  for (size_t at = TRC_HEADER_SIZE; at < TRC_HEADER_SIZE + 800; ++at) {
    std::vector<uint8_t> bad = img;
    bad[at] ^= 0xA5;
    trcFuzzTraceFile(bad.data(), bad.size());
  }
}

}  // namespace
