// Replays the fuzz corpora of the dictionary reader and the definition-file parser.
#include <gtest/gtest.h>

#include "tests/support/fuzzreplay.h"
#include "thesaurus/nuxtfuzz.h"

TEST(NuxtFuzzReplay, DamagedDictionaries) {
  EXPECT_GT(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/nuxtdict/", nuxtDictFuzzEntry,
                            KovReplayCuts::Every),
            0u);
}

TEST(NuxtFuzzReplay, DefinitionFiles) {
  EXPECT_GT(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/nuxtdef/",
                            nuxtDefinitionFuzzEntry, KovReplayCuts::Every),
            0u);
}
