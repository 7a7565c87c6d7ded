// Replays the storage fuzz inputs (damaged parts) and random mutations of a valid part through
// header reading, lookups, cursors with skip tables and verification (run under the sanitizers
// with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/ngram/store/storeutil.h"
#include "tests/support/testutil.h"

namespace {

void run(const std::string &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  EXPECT_EQ(vltStoreFuzzEntry(copy.empty() ? nullptr : copy.data(), copy.size()), 0);
}

// A valid part as one fuzz input: 2-byte key-file length, key file, posting file.
std::string validInput() {
  KovTempDir tmp("vltfz");
  std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  VltPartSpec spec = vltSmallPart(dir, {0, 1, 2, 5, 17, 33, 34, 60});
  VLT_STATUS s;
  EXPECT_EQ(vltWritePart(spec, &s), 0);
  std::string key = readFileBytes(tmp.file("abc.KEY")), post = readFileBytes(tmp.file("abc.POS"));
  std::string in;
  in.push_back(static_cast<char>(key.size() >> 8));
  in.push_back(static_cast<char>(key.size() & 0xFF));
  return in + key + post;
}

TEST(VltStoreFuzz, ReplaysTheFixtures) {
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/vltstore/";
  if (const char *w = std::getenv("KOV_WRITE_STORE_FIXTURES")) {
    (void)w;
    std::string v = validInput();
    writeFileBytes(dir + "valid.bin", v);
    std::string cut = v.substr(0, v.size() - 7);
    writeFileBytes(dir + "cutpost.bin", cut);
    std::string badCount = v;
    badCount[2 + 52] = 0x7F;  // fixed slots far beyond the file
    writeFileBytes(dir + "slotcount.bin", badCount);
    std::string badList = v;
    badList[2 + 968 + 8] = 0x70;  // first entry's posting position outside the file
    writeFileBytes(dir + "listpos.bin", badList);
  }
  std::vector<std::string> files = corpusFiles(dir);
  ASSERT_GE(files.size(), 3u);
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    run(readFileBytes(f));
  }
}

TEST(VltStoreFuzz, MutatedParts) {
  std::string v = validInput();
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 150; ++round) {
    std::string m = v;
    int flips = 1 + static_cast<int>(gen() % 6);
    for (int i = 0; i < flips; ++i) {
      size_t at = 2 + gen() % (m.size() - 2);
      m[at] = static_cast<char>(gen() % 3 ? gen() : 0xFF);
    }
    if (round % 5 == 0) m.resize(2 + gen() % (m.size() - 2));
    run(m);
  }
}

}  // namespace
