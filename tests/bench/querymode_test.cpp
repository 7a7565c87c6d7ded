// The benchmark's query translation: the common boolean syntax into the internal query form.
#include <gtest/gtest.h>

#include <string>

#include "bench/querymode.h"

namespace {

// The internal form with each operand's length byte shown as "<n>".
std::string readable(const std::string &form) {
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    out += form[i];
    if (form[i] == '\'' && i + 1 < form.size() && (i == 0 || form[i - 1] == 'C' || form[i - 1] == 'M'))
      out += "<" + std::to_string(static_cast<unsigned char>(form[++i])) + ">";
  }
  return out;
}

TEST(QueryTranslation, OperatorsAndPrecedence) {
  struct Case {
    const char *query;
    const char *form;
  } cases[] = {
      {"memory", "WC'<6>memory'"},
      {"sched*", "M'<6>sched*'"},
      {"a AND b", "(WC'<1>a' + WC'<1>b')"},
      {"a b", "(WC'<1>a' + WC'<1>b')"},
      {"a OR b OR c", "((WC'<1>a' | WC'<1>b') | WC'<1>c')"},
      {"a NOT b", "(WC'<1>a' ^ WC'<1>b')"},
      // NOT binds tighter than AND, AND tighter than OR.
      {"m* OR s* AND l NOT r", "(M'<2>m*' | (M'<2>s*' + (WC'<1>l' ^ WC'<1>r')))"},
      {"(a OR b) AND c", "((WC'<1>a' | WC'<1>b') + WC'<1>c')"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::string why = "unset";
    EXPECT_EQ(readable(kov_internal_query(c.query, &why)), c.form);
    EXPECT_EQ(why, "");
  }
}

TEST(QueryTranslation, RefusedQueriesSayWhy) {
  struct Case {
    std::string query;
    const char *why;
  } cases[] = {
      {"\"page cache\"", "waits for positional matching"},
      {"NEAR(dma buffer, 3) OR x", "waits for positional matching"},
      {"x AND \"device tree\"", "waits for positional matching"},
      {"a AND", "an operand missing at the end"},
      {"OR a", "an operand missing before \"OR\""},
      {"(a OR b", "missing \")\""},
      {"a)", "unexpected \")\""},
      {"", "an operand missing at the end"},
      {std::string(255, 'w'), "a word longer than 254 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::string why;
    EXPECT_EQ(kov_internal_query(c.query, &why), "");
    EXPECT_EQ(why, c.why);
  }
}

} // namespace
