// The automatic-merge rule and its table "VLTAM", with the fuzz replay of the table reader.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ngram/build/vltautomerge.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// Parses small texts into merge tables and checks both the rows and the 1 or 0 the decision draws
// from them and two sizes. The fuzz test replays stored fixtures, then sends random texts through
// the same entry, which must return 0 for each of them.
VltAmTable parse(const std::string &text) {
  VltAmTable t;
  vlt_ParseAutoMerge(text.data(), text.size(), &t);
  return t;
}

TEST(VltAutoMerge, TableAndDecision) {
  VltAmTable none = parse("");
  ASSERT_EQ(none.rows.size(), 10u);
  EXPECT_EQ(vlt_AutoMergeDecision(none, 0x4FFFFF, 0x100000), 1);
  EXPECT_EQ(vlt_AutoMergeDecision(none, 0x500000, 0x100000), 0);  // exactly 5 MiB: the second row
  EXPECT_EQ(vlt_AutoMergeDecision(none, 0x500000, 0x200000), 1);
  EXPECT_EQ(vlt_AutoMergeDecision(none, 0x7FFFFFFF, 0x2800000), 1);
  EXPECT_TRUE(parse("0\n1 1\n").off);
  EXPECT_EQ(vlt_AutoMergeDecision(parse("0\n"), 1, 0x7FFFFFFF), 0);
  // The multiplier scales both columns of the default rows: 2 times 0x500000 is 0xA00000 and 2
  // times 0x100000 is 0x200000, while a limit of -1 stays -1.
  VltAmTable doubled = parse("2\n");
  EXPECT_EQ(doubled.rows[0].limit, 0xA00000);
  EXPECT_EQ(doubled.rows[0].threshold, 0x200000);
  EXPECT_EQ(doubled.rows[6].limit, -1);
  VltAmTable own = parse("1.5\n1000 10\n-1 99999999999999999999999\nx 1\n");
  ASSERT_EQ(own.rows.size(), 2u);
  EXPECT_EQ(own.rows[0].limit, 1500);
  EXPECT_EQ(own.rows[0].threshold, 15);
  EXPECT_EQ(own.rows[1].limit, -1);
  EXPECT_EQ(own.rows[1].threshold, -1);  // a product above 2147483647: no limit
  EXPECT_EQ(parse("abc\n").rows.size(), 10u);  // not a number: multiplier 1
  EXPECT_EQ(parse("1\n0 5\n").rows.size(), 10u);  // a product of 0 ends the rows
}

TEST(VltAutoMergeFuzz, ReplaysTheFixturesAndRandomText) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/vltam/", vltAutoMergeFuzzEntry),
            3u);
  // The seed differs from run to run, so the trace has to carry it for a failing text to be
  // reproduced.
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  const char alphabet[] = "0123456789.. \n-1x";
  for (int round = 0; round < 2000; ++round) {
    std::string s(gen() % 400, ' ');
    // Subtracting 1 keeps the array's closing NUL out of the draw.
    for (char &c : s) c = alphabet[gen() % (sizeof alphabet - 1)];
    EXPECT_EQ(vltAutoMergeFuzzEntry(reinterpret_cast<const uint8_t *>(s.data()), s.size()), 0);
  }
}

}  // namespace
