// Replays every file of the trace-file fuzz corpus through the fuzz entry (run under the
// sanitizers to catch crashes, out-of-bounds reads and hangs).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fuzzreplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(TraceFileFuzz, ReplayCorpus) {
  EXPECT_GE(kovReplayCorpus(std::string(TRACE_FUZZ_DIR) + "/", LLVMFuzzerTestOneInput), 4u);
}
