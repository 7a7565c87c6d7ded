// The query rewrite on a built index: expanded arguments become OR nodes (a chain past one
// record), a single word becomes a plain word operand, nodes get their estimates and the
// order-free ones their operands sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/search/rewrite.h"
#include "tests/engine/search/executetest.h"

namespace {

Renderer *gRenderer = nullptr;
std::vector<std::string> gTrees;

// Runs the rewrite twice, as two passes of a query do: the second must change nothing.
void rewriteAndRender(Zebsyscb *cb) {
  EXPECT_EQ(qsxsr41_rewrite(cb), 0);
  gTrees.push_back(gRenderer->tree());
  EXPECT_EQ(qsxsr41_rewrite(cb), 0);
  EXPECT_EQ(gRenderer->tree(), gTrees.back());
}

class Rewrite : public ExecIndex {
protected:
  void SetUp() override {
    ExecIndex::SetUp();
    qsx_search_steps().execute = rewriteAndRender;
    gRenderer = &renderer;
  }
  void TearDown() override {
    gRenderer = nullptr;
    ExecIndex::TearDown();
  }
  // The tree after the rewrite of the query's first pass.
  std::string rewritten(const std::string &expr) {
    renderer.expr = expr;
    gTrees.clear();
    EXPECT_LE(query(expr), 4) << msgId();
    return gTrees.empty() ? "" : gTrees.front();
  }
};

TEST_F(Rewrite, ExpansionsBecomeOrNodesAndNodesTheirEstimates) {
  struct Case {
    const char *name;
    std::string expr;
    std::string tree;
  } cases[] = {
      // The top node (the query less its deleted documents D) keeps the lookup's count.
      // '+' (factor 9) sorted by count: pear 2, the OR node of three words 1 + 3 + 1 = 5;
      // estimate 9 x min(9 x 2, 9 x 5) = 162.
      {"mask under '+'", mask("ap*") + " + " + word("pear"),
       "^{12}(+{162}(pear,|{5}(w:apex,w:apple,w:apply)),D)"},
      // One matching word: a plain word operand, no node.
      {"mask of one word", word("apple") + " + " + mask("pe*"), "^{10}(+{162}(w:pear,apple),D)"},
      // '|' adds its operands up; '+' over plum 2 and the OR 4: 9 x min(18, 36).
      {"or inside and", "(" + word("apex") + " | " + word("apple") + ") + " + word("plum"),
       "^{11}(+{162}(plum,|{4}(apex,apple)),D)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten(c.expr), c.tree);
  }
}

TEST_F(Rewrite, AnArgumentUsedTwiceIsRewrittenOnceAndShared) {
  // Distribution copies the expanded argument into both distance nodes: one OR node serves both
  // and is marked shared. 'A' (factor 2) estimates 2 x min(2 x 2, 2 x 5) beside plum and
  // 2 x min(2 x 3, 2 x 5) beside apple; 'K' (factor 6) puts the smaller first: 6 x min(48, 72).
  EXPECT_EQ(rewritten("(" + word("apple") + " K " + word("plum") + ") A5 " + mask("ap*")),
            "L{20}(K{288}(A{8}(plum,|{5}(w:apex,w:apple,w:apply)*),"
            "A{12}(apple,|{5}(w:apex,w:apple,w:apply)*)),D)");
}

TEST_F(Rewrite, NegationKeepsItsOrder) {
  // '^' (factor 5) keeps the implicit all-documents operand first; only it counts: 5 x 5.
  std::string t = rewritten(word("plum") + " + ^ " + word("pear"));
  EXPECT_NE(t.find("^{25}(A,pear)"), std::string::npos) << t;
}

TEST_F(Rewrite, AnExpansionPastOneRecordBecomesAChainOfOrNodes) {
  std::string t = rewritten(mask("zq*") + " + " + word("apple"));
  // 170 words: 160 in the first node, whose 161st operand is the node with the other ten; the
  // first node's count covers the whole chain.
  size_t at = t.find("|{170}(");
  ASSERT_NE(at, std::string::npos) << t;
  size_t inner = t.find("|{10}(", at + 1);
  ASSERT_NE(inner, std::string::npos) << t;
  std::string first = t.substr(at, inner - at);
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 160);
  EXPECT_NE(first.find("w:zq1000,"), std::string::npos);
  EXPECT_NE(first.find("w:zq1159,"), std::string::npos);
  EXPECT_NE(t.find("|{10}(w:zq1160,"), std::string::npos);
  EXPECT_NE(t.find("w:zq1169)"), std::string::npos);
}

TEST(RewriteEstimate, RulesPerLetter) {
  struct Case {
    char letter;
    int32_t factor;
    std::vector<int32_t> counts;
    int32_t expected;
  } cases[] = {
      {'|', 10, {3, 4, 5}, 12},
      {'X', 10, {3, 0}, 3},
      {'+', 9, {2, 5}, 162},
      {'K', 6, {4, 1}, 36},
      {'^', 5, {7, 100}, 35},
      {'L', 6, {0, 9}, 0},
      {'+', 9, {INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MAX},  // saturates, never wraps
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_EQ(qsxsr41_estimate(c.letter, c.factor, c.counts.data(), static_cast<int>(c.counts.size())),
              c.expected);
  }
}

} // namespace
