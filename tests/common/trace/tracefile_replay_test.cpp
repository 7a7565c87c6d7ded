// Replays every file of the trace-file fuzz corpus through the fuzz entry (run under the
// sanitizers to catch crashes, out-of-bounds reads and hangs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(TraceFileFuzz, ReplayCorpus) {
  namespace fs = std::filesystem;
  size_t files = 0;
  for (const fs::directory_entry &e : fs::directory_iterator(TRACE_FUZZ_DIR)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, 4u);
}
