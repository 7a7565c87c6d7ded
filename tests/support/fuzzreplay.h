// The replay loop of the fuzz corpora: every file of a corpus folder through a parser's fuzz
// entry, each as a heap copy of exactly its size (so that the sanitizers see any read behind it).
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

// A parser's fuzz entry: answers 0 for every input it survived.
using KovFuzzEntry = std::function<int(const uint8_t *data, size_t size)>;

enum class KovReplayCuts {
  None,   // each file whole
  Every,  // each file whole and cut at every shorter length
};

// Runs every file of the corpus folder `dir` (ending with '/') through `entry`, expecting 0 for
// each run, and answers the number of files replayed. A failure names the file and the length.
inline size_t kovReplayCorpus(const std::string &dir, const KovFuzzEntry &entry,
                              KovReplayCuts cuts = KovReplayCuts::None) {
  EXPECT_TRUE(fileExists(dir)) << dir;
  size_t files = 0;
  for (const std::string &file : corpusFiles(dir)) {
    SCOPED_TRACE(file);
    const std::string bytes = readFileBytes(file);
    const size_t first = cuts == KovReplayCuts::Every ? 0 : bytes.size();
    for (size_t length = first; length <= bytes.size(); ++length) {
      SCOPED_TRACE("length " + std::to_string(length));
      std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
      EXPECT_EQ(entry(copy.data(), copy.size()), 0);
    }
    ++files;
  }
  return files;
}
