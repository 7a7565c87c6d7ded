// Replays the dictionary library's fuzz corpus: dictionary sources and element lists.
#include <gtest/gtest.h>

#include "tests/platform/dictionary/lxfuzz.h"
#include "tests/support/fuzzreplay.h"

TEST(LxFuzzReplay, DictionarySourcesAndElementLists) {
  EXPECT_GT(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/dictionary/", lxDictionaryFuzzEntry), 0u);
}
