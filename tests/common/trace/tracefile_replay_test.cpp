// Replays every file of the trace-file fuzz corpus through the fuzz entry (run under the
// sanitizers to catch crashes, out-of-bounds reads and hangs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(TraceFileFuzz, ReplayCorpus) {
  size_t files = 0;
  for (const std::string &file : corpusFiles(std::string(TRACE_FUZZ_DIR) + "/")) {
    SCOPED_TRACE(file);
    // A heap copy of exactly the file's size, so that the sanitizer sees any read behind it.
    std::string text = readFileBytes(file);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, 4u);
}
