// Tests of the assertion report and the string and number helpers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/util/assert.h"
#include "common/util/strings.h"

// Runs small tables of literal inputs through the string and number helpers and compares results,
// return values and untouched bytes exactly. The wildcard matcher is checked three ways: against
// hand-picked cases, against a simple reference matcher over an exhaustive set of short strings,
// and against a time limit in a forked child. The assertion report ends its process, so it runs as
// a death test whose error output is matched by a regular expression. That last test also sets and
// removes an environment variable, so the order of its steps matters.
TEST(CoStrCopyUntil, CopiesUpToStopAndStaysInsideTheBuffer) {
  struct Case {
    const char *name, *source;
    char stop;
    size_t size;
    const char *expected;
    int result;
  } cases[] = {
      {"stop found", "key=value", '=', 16, "key", 3},
      {"stop first", "=value", '=', 16, "", 0},
      {"no stop", "keyvalue", '=', 16, "keyvalue", 8},
      {"cut to the buffer", "abcdefgh=x", '=', 4, "abc", 3},
      {"exact fit", "abc=x", '=', 4, "abc", 3},
      {"one byte buffer", "abc", '=', 1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[32];
    // The filler makes stray writes visible. With size 4, "abc" and its terminator occupy buf[0]
    // to buf[3], so buf[4] onwards must still hold 'Z'.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(c.result, coStrCopyUntil(buf, c.source, c.stop, c.size));
    EXPECT_STREQ(c.expected, buf);
    for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ('Z', buf[i]) << "written past the buffer";
  }
  // Size 0 leaves no room even for a terminator, so the target must stay unwritten and the result
  // is 0.
  char untouched = 'Q';
  EXPECT_EQ(0, coStrCopyUntil(&untouched, "abc", '=', 0));
  EXPECT_EQ('Q', untouched);
}

TEST(CoStrCount, CountsWithoutTerminator) {
  EXPECT_EQ(2, coStrCount("a.b.c", '.'));
  EXPECT_EQ(0, coStrCount("", '.'));
  // Searching for the terminator itself gives 0: it ends the text and is not counted as part of
  // it.
  EXPECT_EQ(0, coStrCount("abc", '\0'));
}

TEST(CoStrFind, ExactAndCaseInsensitive) {
  struct Case {
    const char *text, *pattern;
    int ignoreCase;
    int position;  // -1: not found
  } cases[] = {
      {"aaB", "ab", 1, 1},  {"aaB", "ab", 0, -1}, {"aab", "AB", 1, 1},  {"abc", "", 1, 0},
      {"abc", "", 0, 0},    {"abc", "abcd", 1, -1}, {"xyzABC", "bc", 1, 4}, {"", "a", 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    char *r = coStrFind(c.text, c.pattern, c.ignoreCase);
    // A hit is a pointer into the searched text, not a copy: "bc" in "xyzABC" must give text + 4.
    // An empty pattern matches at position 0.
    if (c.position < 0)
      EXPECT_EQ(nullptr, r);
    else
      EXPECT_EQ(c.text + c.position, r);
  }
}

TEST(CoMatchesWildcardPattern, Table) {
  struct Case {
    const char *pattern, *text;
    int caseSensitive, expected;
  } cases[] = {
      {"*.INI", "setup.ini", 0, 1}, {"*.INI", "setup.ini", 1, 0}, {"a?c", "ac", 1, 0},
      {"a?c", "abc", 1, 1},         {"*", "", 1, 1},              {"", "", 1, 1},
      {"", "a", 1, 0},              {"?*", "", 1, 0},             {"?*", "x", 1, 1},
      {"a*b*c", "aXbYbZc", 1, 1},   {"a*b*c", "aXbYbZ", 1, 0},    {"*?", "", 1, 0},
      {"*??x", "abx", 1, 1},        {"*??x", "ax", 1, 0},         {"ab", "abc", 1, 0},
      {"abc", "ab", 1, 0},          {"*c", "abcc", 1, 1},         {"k*.dat", "kovsrv.dat", 1, 1},
      {"K*.DAT", "kovsrv.dat", 0, 1}, {"*.*", "noext", 1, 0},     {"a*", "a", 1, 1},
      // Back-tracking over several stars, '?' after a star, and runs of stars.
      {"*a*b", "aXbaYc", 1, 0},     {"*a*b", "aXbaYb", 1, 1},     {"a**?b", "aXb", 1, 1},
      {"*?*?*", "a", 1, 0},         {"*?*?*", "ab", 1, 1},        {"**", "anything", 1, 1},
      {"*ab*ab*", "abab", 1, 1},    {"*ab*ab*", "aabb", 1, 0},    {"*x?z", "xyzxaz", 1, 1},
      {"a*a*a", "aa", 1, 0},        {"a*a*a", "aaa", 1, 1},       {"*A?C*", "zabcz", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.pattern + "' vs '" + c.text + "'");
    EXPECT_EQ(c.expected, coMatchesWildcardPattern(c.pattern, c.text, c.caseSensitive));
  }
}

namespace {
// The whole-text wildcard match by dynamic programming over (pattern prefix, text prefix): the
// reference the matcher must agree with.
bool referenceMatch(const std::string &p, const std::string &t) {
  // m[i][j] tells whether the first i pattern characters match the first j text characters. The
  // extra row and column stand for the empty prefixes, and an empty pattern matches just the empty
  // text.
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[0][0] = 1;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= t.size(); ++j) {
      // A star either matches nothing (the cell above) or takes one more character (the cell to
      // the left). For "a*" and "ab", m[2][1] comes from m[1][1], then m[2][2] from m[2][1].
      // Column 0 matters here because stars alone can match an empty text.
      if (p[i - 1] == '*') m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0) m[i][j] = m[i - 1][j - 1] && (p[i - 1] == '?' || p[i - 1] == t[j - 1]);
    }
  }
  return m[p.size()][t.size()];
}
}  // namespace

// Every pattern of up to 5 characters over {a, b, *, ?} against every text of up to 5
// characters over {a, b}: the same answers as the reference.
TEST(CoMatchesWildcardPattern, AgreesWithReference) {
  // The list grows while it is walked, so each string shorter than the limit gets its one-letter
  // extensions appended. It goes by index because push_back may move the elements. Length 5 yields
  // 1365 patterns and 63 texts, 85995 pairs in all.
  auto all = [](const std::string &alphabet, size_t maxLength) {
    std::vector<std::string> out{""};
    for (size_t k = 0; k < out.size(); ++k)
      if (out[k].size() < maxLength)
        for (char c : alphabet) out.push_back(out[k] + c);
    return out;
  };
  const std::vector<std::string> patterns = all("ab*?", 5), texts = all("ab", 5);
  int mismatches = 0;
  for (const std::string &p : patterns) {
    for (const std::string &t : texts) {
      // The counter goes up only on a disagreement, thanks to the short circuit, and just the
      // first five are printed; the total is checked after the loops.
      if ((coMatchesWildcardPattern(p.c_str(), t.c_str(), 1) != 0) != referenceMatch(p, t) &&
          ++mismatches <= 5)
        ADD_FAILURE() << "'" << p << "' vs '" << t << "'";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Patterns come from outside (section names, file patterns): a pattern of many stars against a
// long text must not back-track exponentially. The matches run in a child process that an
// alarm ends after two seconds, so a matcher that hangs fails the test instead of blocking it.
TEST(CoMatchesWildcardPattern, ManyStarsStayFast) {
  const std::string sixty(60, 'a');
  const std::string long4k(4000, 'a');
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Nothing handles SIGALRM here, so its default action ends the child.
    alarm(2);
    int bad = 0;
    // The text holds no 'b', so the match must fail, and a naive matcher would try every way of
    // sharing the letters among the stars first.
    bad |= coMatchesWildcardPattern("*a*a*a*a*a*a*a*b", sixty.c_str(), 1) != 0;
    bad |= coMatchesWildcardPattern("*a*a*a*a*a*a*a*a", sixty.c_str(), 0) != 1;
    bad |= coMatchesWildcardPattern("*a*a*a*a*a*a*a*a*a*a*a*a*b", long4k.c_str(), 0) != 0;
    bad |= coMatchesWildcardPattern("*?*?*?*?*?*?*?*?*?*?*b", long4k.c_str(), 1) != 0;
    // The verdict travels in the exit status, since a test failure recorded in the child would not
    // reach the parent. _exit also skips the exit handlers and buffered output inherited from the
    // parent.
    _exit(bad ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The timeout is tested first to get its own message; death by another signal fails the next
  // check.
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "matching took seconds";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "wrong answer";
}

TEST(CoNumbers, DecimalTexts) {
  char buf[CO_NUMBER_BUFFER_SIZE];
  EXPECT_STREQ("-42", coLtoa(-42, buf));
  EXPECT_STREQ("0", coItoa(0, buf));
  EXPECT_STREQ("-2147483648", coItoa(INT_MIN, buf));
  EXPECT_STREQ("2147483647", coLtoa(2147483647L, buf));
  // The expected text is computed, as the width of long depends on the platform.
  EXPECT_STREQ(std::to_string(LONG_MIN).c_str(), coLtoa(LONG_MIN, buf));
  // Unlike the signed forms, this one returns the number of characters written: 10 digits here.
  EXPECT_EQ(10, coULtoa(4294967295ul, buf));
  EXPECT_STREQ("4294967295", buf);
  EXPECT_EQ(1, coULtoa(0, buf));
  EXPECT_STREQ("0", buf);
}

TEST(CoLibrary, Identification) {
  EXPECT_EQ(1, coLibraryIsShipCode());
  EXPECT_STREQ("QLBLibR3-30", coLibraryGetLevel());
  EXPECT_EQ(11u, std::strlen(coLibraryGetTod()));  // "Mmm dd yyyy"
}

TEST(CoAssertDeathTest, ReportsAndAborts) {
  ::setenv("QLB_NO_ASSERT_POPUP", "yes", 1);
  // The call runs in a child process that inherits the environment, so the variable has to be set
  // before this point.
  EXPECT_DEATH(co__assert_msg("x == 1", "mod.cpp", 42, "func", "the message"),
               "INTERNAL ERROR OCCURED.*\\*\\*\\* the message \\*\\*\\*.*FUNCTION: func.*"
               "ASSERTION FAILED: x == 1.*LINE: 42.*MODULE: mod.cpp.*PROCESS ID: [0-9]+");
  EXPECT_DEATH(co__assert("y", "m.cpp", 7), "ASSERTION FAILED: y");
  ::unsetenv("QLB_NO_ASSERT_POPUP");
  // With the variable removed, a further "Assertion failed!" must follow the report.
  EXPECT_DEATH(co__assert("z", "m.cpp", 8), "ASSERTION FAILED: z(.|\n)*Assertion failed!");
}
