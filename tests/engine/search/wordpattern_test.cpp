// The word-pattern matcher: compiled patterns, the pair and candidate tables, batches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search/wordpattern.h"
#include "services/error/reason.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

// Compiles the pattern and tries it on one word directly, with no index involved. The vector has
// room for a pattern in which nothing merges, one entry per 2-byte unit, plus the end unit: "ab*"
// is 6 bytes long and gets 4 entries.
bool matches(const std::string &pattern, const std::string &word) {
  std::string p = WordIndex::units(pattern), w = WordIndex::units(word, false);
  std::vector<QSXPatternUnit> units(p.size() / 2 + 1);
  qsxpmr_compile(reinterpret_cast<const uint8_t *>(p.data()), static_cast<int32_t>(p.size()), units.data());
  return qsxpmr_matches(units.data(), reinterpret_cast<const uint8_t *>(w.data()), static_cast<int32_t>(w.size()));
}

// The rows fix the edges of the two mask characters. '*' may stand for nothing, so "a**b" takes
// "ab" and "*" takes the empty word, while '?' needs exactly one character, so "*?x" refuses "x".
// "*ab*ab" against "ab" shows that one stretch of the word cannot serve two literals.
TEST(PatternMatch, Table) {
  struct Case {
    const char *pattern, *word;
    bool match;
  } cases[] = {
      {"ab*", "ab", true},         {"ab*", "abc", true},       {"ab*", "xab", false},
      {"*ing", "ing", true},       {"*ing", "walking", true},  {"*ing", "ingx", false},
      {"???", "abc", true},        {"???", "ab", false},       {"???", "abcd", false},
      {"*?x", "x", false},         {"*?x", "ax", true},        {"*?x", "abcx", true},
      {"a**b", "ab", true},        {"a**b", "aXYb", true},     {"*a*", "banana", true},
      {"*a*", "xyz", false},       {"a?c*d", "abcd", true},    {"a?c*d", "abd", false},
      {"*ab*ab", "abab", true},    {"*ab*ab", "abxab", true},  {"*ab*ab", "ab", false},
      {"w", "w", true},            {"w", "ww", false},         {"*", "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.word);
    EXPECT_EQ(matches(c.pattern, c.word), c.match);
  }
  // Many any-sequence units against a long word that does not match stay cheap.
  EXPECT_FALSE(matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(120, 'a')));
}

// Seven pattern characters become six units: literal 'a', one wildcard run with its length 2 in
// b1, one any-sequence unit for "**", a single wildcard, literal 'b' and the end unit of kind 3.
// The returned count includes the end unit.
TEST(PatternMatch, CompileMergesRunsAndAnySequences) {
  std::string p = WordIndex::units("a??**?b");
  std::vector<QSXPatternUnit> u(p.size() / 2 + 1);
  int n = qsxpmr_compile(reinterpret_cast<const uint8_t *>(p.data()), static_cast<int32_t>(p.size()), u.data());
  ASSERT_EQ(n, 6);
  EXPECT_EQ(u[0].kind, 0);
  EXPECT_EQ(u[1].kind, 1);
  EXPECT_EQ(u[1].b1, 2);
  EXPECT_EQ(u[2].kind, 2);
  EXPECT_EQ(u[3].kind, 1);  // a wildcard after '*' stays a wildcard
  EXPECT_EQ(u[4].kind, 0);
  EXPECT_EQ(u[5].kind, 3);
}

class Matcher : public ::testing::Test {
protected:
  // Runs the batch protocol to its end; answers the words in delivery order and the batches.
  std::vector<std::string> run(const std::string &pattern, int *batches = nullptr) {
    // The request holds raw pointers into this string, so it has to live until the last batch.
    std::string p = WordIndex::units(pattern);
    QSXPatternRequest rq;
    rq.patternStart = reinterpret_cast<const uint8_t *>(p.data());
    rq.patternEnd = rq.patternStart + p.size();
    rq.request = 'I';
    std::vector<std::string> out;
    int n = 0;
    for (;;) {
      qsxpmr_match(&ix.cb, &rq);
      ++n;
      int at = 0;
      // Words lie back to back, each as one length byte and its text. The length counts bytes: a
      // 43-character word has 86, so the next word starts 87 bytes further on.
      for (int i = 0; i < rq.wordCount; ++i) {
        int len = rq.words[at];
        out.push_back(WordIndex::narrow(std::string(reinterpret_cast<char *>(rq.words) + at + 1, len)));
        at += 1 + len;
      }
      // Status 4 means that words are left. The same request object then goes back with 'C', so
      // what the matcher hung on its work pointer is still there; after the final batch that
      // pointer must be null.
      if (rq.status != 4) break;
      rq.request = 'C';
    }
    EXPECT_EQ(rq.work, nullptr);
    if (batches) *batches = n;
    return out;
  }
  static std::vector<FxWord> words(std::initializer_list<const char *> list) {
    std::vector<FxWord> w;
    for (const char *t : list) w.push_back({t, {{1, 1, 1}}, {}});
    return w;
  }
  WordIndex ix;
};

// The words go in unsorted and are expected back in text order. "zebra?" must not find "zebra",
// because '?' asks for a sixth character.
TEST_F(Matcher, PatternsOverThePairAndCandidateTables) {
  ix.build(words({"abc", "abd", "walking", "ing", "bx", "x", "abcx", "zzz", "zebra", "bar",
                  "barn", "cab", "dab", "tab", "xyz", "ax"}));
  struct Case {
    const char *pattern;
    std::vector<std::string> words;
  } cases[] = {
      {"ab*", {"abc", "abcx", "abd"}},
      {"*ing", {"ing", "walking"}},
      {"???", {"abc", "abd", "bar", "cab", "dab", "ing", "tab", "xyz", "zzz"}},
      {"*?x", {"abcx", "ax", "bx"}},
      {"*ab", {"cab", "dab", "tab"}},
      {"q*", {}},
      // The literal head decides alone for most words: shorter words, words that part from it.
      {"abcx*", {"abcx"}},
      {"bar*", {"bar", "barn"}},
      {"ba?n", {"barn"}},
      {"abcx", {"abcx"}},
      {"zebra?", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(run(c.pattern), c.words);
  }
}

// "*1*" finds the 100 words w100 to w199 plus 19 from w200 to w299, which makes 119. For "w139"
// the pair "39" would narrow five blocks to one, so five reads show that narrowing stopped before
// it. w213 also contains "13", but its block is already gone after "w1".
TEST_F(Matcher, ReadsOnlyTheBlocksThePairsLeave) {
  std::vector<FxWord> w;
  for (int i = 0; i < 200; ++i) w.push_back({"w" + std::to_string(100 + i), {{1, 1, 1}}, {}});
  w.push_back({"qqa", {{1, 1, 1}}, {}});
  // "qqa" is in the index, yet "qq*" must find nothing, which proves that the emptied pair decides
  // before a block is read. 'q' (0x71) masked with 0x3F gives 0x31, the same as '1', so avoid
  // adding patterns with "11" here.
  ix.emptyPair('q' & 0x3F, 'q' & 0x3F);
  ix.build(w, nullptr, 4);  // 51 CAN blocks: "qqa" first, then w100 ... w299
  KovSysCallsGuard guard;
  FxReadCounter::install();
  struct Case {
    const char *pattern;
    int canReads;
    size_t words;
  } cases[] = {
      {"*1*", 51, 119},  // no two adjacent literals: every block
      {"qq*", 0, 0},     // the first pair's record is empty: no block
      // "w1" leaves 25 blocks, "13" then 5 (w113, w127-w142): 20 or fewer end the narrowing.
      {"w139", 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    FxReadCounter::counts().clear();
    EXPECT_EQ(run(c.pattern).size(), c.words);
    EXPECT_EQ(FxReadCounter::counts()["canp"], c.canReads);
  }
}

// Eleven entries take 957 bytes and a twelfth would need 1,044, so the 30 words arrive as 11, 11
// and 8. Comparing the full list shows that the word at a batch boundary is neither lost nor
// delivered twice.
TEST_F(Matcher, AFullWordAreaContinuesWithTheWordThatDidNotFit) {
  std::vector<FxWord> w;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    std::string t = "m" + std::string(40, 'a') + std::to_string(10 + i);  // 43 chars, 86 bytes
    w.push_back({t, {{1, 1, 1}}, {}});
    expected.push_back(t);
  }
  ix.build(w, nullptr, 3);
  int batches = 0;
  EXPECT_EQ(run("m*", &batches), expected);
  EXPECT_EQ(batches, 3);  // 11 words of 87 bytes fill the 1,002-byte area
}

// "pa0" sorts before "pa1" but is expected third: the two copies are not merged by text, so a
// caller that needs one order has to sort the words itself.
TEST_F(Matcher, UpdateCopyWordsComeAfterAllPrimaryWords) {
  std::vector<FxWord> primary = words({"pa1", "pa2", "zpa"});
  std::vector<FxWord> update = words({"pa0", "pa3"});
  ix.build(primary, &update);
  EXPECT_EQ(run("pa*"), (std::vector<std::string>{"pa1", "pa2", "pa0", "pa3"}));
}

TEST_F(Matcher, TablesNotOpenForReadingAbend) {
  ix.build(words({"abc"}));
  uint8_t r;
  // The index is complete at this point; closing its tables is what makes the match end with
  // PM001.
  qsxdsa03_close_table(&ix.cb, &r);
  std::string p = WordIndex::units("a*");
  QSXPatternRequest rq;
  rq.patternStart = reinterpret_cast<const uint8_t *>(p.data());
  rq.patternEnd = rq.patternStart + p.size();
  unsigned long id = errorIdOf([&] { qsxpmr_match(&ix.cb, &rq); });
  EXPECT_EQ(reasexc::getReasonCode(id), std::string("PM001"));
}

} // namespace
