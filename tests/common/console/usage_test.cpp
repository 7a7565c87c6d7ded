// Usage-text cursor and command-line argument cursors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console/argv.h"
#include "common/console/usage.h"

namespace {
const char kUsage[] = "(-source <file>)\n[(-target <directory>)]\n[(-comment <comment>)]\n![-noprompt]";

// The items of a usage text as "text@group:tagged" (the item's text up to a boundary).
std::vector<std::string> items(const char *usage) {
  std::vector<std::string> out;
  CoClUsageCursor u(usage);
  for (u.setToFirst(); u.isValid(); u.setToNext()) {
    const char *p = u.getPosition();
    size_t n = 1;
    while (p[n] && !coUsageIsBoundary(p[n]) && p[n] != '.') ++n;
    if (*p == '.') n = 1;
    if (*p == '<') while (p[n] && p[n] != '>') ++n;
    out.push_back(std::string(p, n) + "@" + std::to_string(u.getGroupDepth()) + ":" +
                  std::to_string(u.isTagged()));
  }
  return out;
}
}  // namespace

TEST(UsageCursor, WalksItemsWithDepthsAndTags) {
  EXPECT_EQ(items(kUsage),
            (std::vector<std::string>{"-source@1:0", "<file@1:0", "-target@1:0",
                                      "<directory@1:0", "-comment@1:0", "<comment@1:0",
                                      "-noprompt@0:1"}));
  // Plain words count only after a blank; quoted text is skipped; an ellipsis is one item.
  EXPECT_EQ(items("word (-f <file name> ..) x \"-skipped\" -y"),
            (std::vector<std::string>{"-f@1:0", "<file name@1:0", ".@1:0", "x@0:0", "-y@0:0"}));
  // An unterminated quote ends the search.
  EXPECT_EQ(items("-a \"-b -c"), (std::vector<std::string>{"-a@0:0"}));
  EXPECT_EQ(items(""), std::vector<std::string>{});
  EXPECT_EQ(items(nullptr), std::vector<std::string>{});
  // A '/' item and odd layout never stall the walk.
  EXPECT_EQ(items("/x -y"), (std::vector<std::string>{"/x@0:0", "-y@0:0"}));
}

TEST(UsageCursor, MatchesAndValues) {
  CoClUsageCursor u(kUsage);
  ASSERT_TRUE(u.setToFirst());
  EXPECT_TRUE(u.isSwitch());
  EXPECT_TRUE(u.matchesSwitch("source"));
  EXPECT_TRUE(u.matchesSwitch("-source"));
  EXPECT_TRUE(u.matches("-source"));
  EXPECT_FALSE(u.matchesSwitch("sour"));
  EXPECT_FALSE(u.matchesSwitch("sources"));
  EXPECT_TRUE(u.reqArg());           // -source takes <file>
  EXPECT_FALSE(u.reqArgEllipsis());

  CoClUsageCursor v("(-files <file> ..) -flag <x>");
  ASSERT_TRUE(v.setToFirst());
  EXPECT_TRUE(v.reqArg());
  EXPECT_TRUE(v.reqArgEllipsis());
  while (v.isValid() && !v.matchesSwitch("flag")) v.setToNext();
  ASSERT_TRUE(v.isValid());
  EXPECT_FALSE(v.reqArg());  // outside a group a switch takes no value

  // A switch written last on its line still matches.
  CoClUsageCursor w("-a\n-b");
  ASSERT_TRUE(w.setToFirst());
  EXPECT_TRUE(w.matchesSwitch("a"));
  EXPECT_EQ(CoClUsageCursor::isToBeDisplayed('('), 0);
  EXPECT_EQ(CoClUsageCursor::isToBeDisplayed('"'), 0);
  EXPECT_EQ(CoClUsageCursor::isToBeDisplayed('['), 1);
}

TEST(ArgvCursor, MovesAndMatches) {
  const char *argv[] = {"prog", "-x", "5", "y"};
  CoClArgvCursor c(4, argv);
  EXPECT_STREQ(c.getArgv0(), "prog");
  ASSERT_TRUE(c.setToFirst());
  EXPECT_STREQ(c.getAsCString(), "-x");
  EXPECT_TRUE(c.matches("x"));
  EXPECT_TRUE(c.matches("-x"));
  EXPECT_FALSE(c.matches("X"));
  EXPECT_FALSE(c.matches("xy"));
  EXPECT_TRUE(c.setToLast());
  EXPECT_STREQ(c.getAsCString(), "y");
  EXPECT_FALSE(c.setToNext());
  EXPECT_TRUE(c.setToPrevious());
  EXPECT_TRUE(c.positionTo("-x"));
  EXPECT_EQ(c.getPosition(), 1);
  EXPECT_FALSE(c.positionTo("-y"));

  const char *only[] = {"prog"};
  CoClArgvCursor e(1, only);
  EXPECT_FALSE(e.setToFirst());
  EXPECT_FALSE(e.positionTo("x"));
  EXPECT_FALSE(e.setToPrevious());
}

TEST(ArgvCheckCursor, ClassifiesArguments) {
  const char *usage = "(-x <n>) [-v] <rest>\n![-hidden]";
  const char *argv[] = {"prog", "-x", "5", "y", "-v", "-hidden", "-bad", "-5"};
  struct Case {
    int pos;
    int legal, bound, free, tagged, hasArg, reqArg;
  } cases[] = {
      {1, 1, 0, 0, 0, 1, 1},  // -x 5: takes a value and has one
      {2, 1, 1, 0, 0, 0, 0},  // 5 is bound to -x
      {3, 1, 0, 1, 0, 0, 0},  // y is free (the usage has <rest> outside groups)
      {4, 1, 0, 0, 0, 0, 0},  // -v
      {5, 1, 0, 0, 1, 0, 0},  // -hidden is on a tagged line
      {6, 0, 0, 0, 0, 0, 0},  // -bad is unknown
      {7, 0, 0, 0, 0, 0, 0},  // a value beginning with '-' is a switch, never bound
  };
  CoClArgvCheckCursor c(8, argv, usage);
  for (const Case &k : cases) {
    SCOPED_TRACE(argv[k.pos]);
    c.setPosition(k.pos);
    EXPECT_EQ(c.isLegal(), k.legal);
    EXPECT_EQ(c.isBound(), k.bound);
    EXPECT_EQ(c.isFree(), k.free);
    EXPECT_EQ(c.isTagged(), k.tagged);
    EXPECT_EQ(c.hasArg(), k.hasArg);
    EXPECT_EQ(c.reqArg(), k.reqArg);
  }
  // Without a free place in the usage, a free argument is not legal.
  const char *argv2[] = {"prog", "y"};
  CoClArgvCheckCursor d(2, argv2, "(-x <n>)");
  ASSERT_TRUE(d.setToFirst());
  EXPECT_FALSE(d.isLegal());
}

TEST(ArgvFreeCursor, VisitsOnlyFreeArguments) {
  const char *argv[] = {"prog", "a", "-x", "5", "b", "-v", "c"};
  CoClArgvFreeCursor f(7, argv, "(-x <n>) [-v] <files> ..");
  std::vector<std::string> seen;
  for (f.setToFirst(); f.isValid(); f.setToNext()) seen.push_back(f.getAsCString());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(f.setToLast());
  EXPECT_STREQ(f.getAsCString(), "c");
  ASSERT_TRUE(f.setToPrevious());
  EXPECT_STREQ(f.getAsCString(), "b");
  ASSERT_TRUE(f.setToPrevious());
  EXPECT_STREQ(f.getAsCString(), "a");
  EXPECT_FALSE(f.setToPrevious());
}
