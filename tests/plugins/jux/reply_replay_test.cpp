// Replays the reply readers' fuzz corpus, each file whole and cut at every length.
#include <gtest/gtest.h>

#include "tests/plugins/jux/replyfuzz.h"
#include "tests/support/fuzzreplay.h"

TEST(JuxReplyFuzzReplay, ReplyAreasWholeAndCut) {
  EXPECT_GT(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/juxreply/", juxReplyFuzzEntry,
                            KovReplayCuts::Every),
            0u);
}
