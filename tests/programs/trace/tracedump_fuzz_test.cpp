// Replays every file of tests/fixtures/fuzz/tracedump/ through the trace-file reader's fuzz
// entry (checks, information block, formatting and flow): any crash or hang fails the run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs/trace/trcformat.h"
#include "tests/programs/trace/trctestutil.h"

namespace {

TEST(TraceDumpFuzz, ReplayCorpus) {
  std::string dir = FUZZ_DIR;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int files = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();
    SCOPED_TRACE(e->d_name);
    EXPECT_EQ(trcFuzzTraceFile(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    ++files;
  }
  closedir(d);
  EXPECT_GE(files, 3);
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
