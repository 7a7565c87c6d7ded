// Replays the query-language fuzz inputs and random queries and order strings through parsing,
// folding, tree building and VLTconvertSearchCond (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ngram/query/vltcond.h"
#include "ngram/query/vltquery.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// Feeds recorded, random and generated inputs to the query code, mainly to provoke crashes and
// sanitizer reports. Every input passes through run, which expects vltQueryFuzzEntry to answer 0
// whether or not the query is valid. The generated queries are well formed, so they also go step
// by step through parsing, folding and tree building, where each step must succeed.
void run(const std::string &bytes) {
  // A copy of exactly the input's size lets AddressSanitizer notice a read one byte past the end,
  // which a string's terminator would hide.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  EXPECT_EQ(vltQueryFuzzEntry(copy.empty() ? nullptr : copy.data(), copy.size()), 0);
}

TEST(VltQueryFuzz, ReplaysTheFixtures) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/vltquery/", vltQueryFuzzEntry,
                            KovReplayCuts::Every),
            3u);
}

TEST(VltQueryFuzz, RandomQueriesAndOrders) {
  unsigned seed = std::random_device{}();
  // The seed appears in a failure message, so the run can be repeated with it.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  // Mostly the language's own characters, so that deep programs and options are reached.
  static const char kAlphabet[] = "ab12 ()+-*#!\"'%@_,<>$/SFCNT9";
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(1, static_cast<char>(gen() & 0x87));
    size_t len = gen() % 40;
    // Seven characters in eight come from the alphabet; sizeof minus 1 leaves out its terminator.
    for (size_t i = 0; i < len; ++i)
      bytes += gen() % 8 ? kAlphabet[gen() % (sizeof kAlphabet - 1)] : static_cast<char>(gen() % 256);
    run(bytes);
  }
}

// A random well-formed query: every one must parse, fold and build a tree.
std::string generate(std::mt19937 &gen, int depth) {
  static const char *kWords[] = {"a", "bc", "d*e", "\"f g\"", "\"h\"\"i\"", "'list.dat'"};
  static const char *kOptions[] = {"", "", "%80", "%STEM", "@3", "@2_1-4,9", "#C", "<xy>", "$7", "%_50@1#N<pq>$3"};
  static const char *kOps[] = {" + ", " * ", " - ", " # ", " *5 ", " *S ", " +F ", " *32F "};
  // Beyond depth 3 a plain word is forced, which ends the recursion.
  int pick = depth > 3 ? 0 : static_cast<int>(gen() % 4);
  if (pick == 0) {
    std::string w = kWords[gen() % 6];
    // List names accept the distance and weight options but refuse precision, case and masks.
    std::string o = w[0] == '\'' ? (gen() % 2 ? "@2" : "$9") : kOptions[gen() % 10];
    return w + o;
  }
  if (pick == 1) return "(" + generate(gen, depth + 1) + ")";
  if (pick == 2) return "! " + generate(gen, depth + 1);
  return generate(gen, depth + 1) + kOps[gen() % 8] + generate(gen, depth + 1);
}

TEST(VltQueryFuzz, GeneratedQueriesAlwaysBuildOneTree) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 500; ++round) {
    std::string q = generate(gen, 0);
    // The query text is traced too, since the compiler may run generate's two recursive calls in
    // either order.
    SCOPED_TRACE(q);
    VLT_STATUS s;
    vlt_StatusClear(&s);
    VLT_CONVOUT out;
    ASSERT_EQ(vlt_ConvQueryCond(vlt_MakeCpDesc(5), q.c_str(), &out, &s), 0) << s.retcode << "/" << s.errcode;
    ASSERT_EQ(vlt_FoldOperators(out.program, out.count, nullptr, &s), 0);
    int t = 0, p = 0;
    VLT_TERM *terms = nullptr;
    VLT_OPNODE *nodes = nullptr;
    ASSERT_EQ(vlt_BuildOperatorTree(out.program, out.count, 0, &t, &terms, &p, &nodes, &s), 0);
    std::free(nodes);
    vlt_FreeConverted(&out);
    run(std::string(1, '\0') + q);
  }
}

}  // namespace
