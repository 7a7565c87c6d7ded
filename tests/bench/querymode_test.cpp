// The benchmark's query translation: the common boolean syntax into the internal query form.
#include <gtest/gtest.h>

#include <string>

#include "bench/querymode.h"

namespace {

// The internal form with each operand's length byte shown as "<n>" and its 2-byte units as
// their characters (the mask unit 0x0002 as '*'); a malformed unit shows as '?'.
std::string readable(const std::string &form) {
  std::string out;
  size_t i = 0;
  while (i < form.size()) {
    const bool operand = form[i] == '\'' && i > 0 && (form[i - 1] == 'C' || form[i - 1] == 'M');
    out += form[i++];
    if (!operand || i >= form.size()) continue;
    const size_t n = static_cast<unsigned char>(form[i++]);
    out += "<" + std::to_string(n) + ">";
    for (size_t k = 0; k + 1 < n && i + k + 1 < form.size(); k += 2)
      out += form[i + k] != '\0' ? '?' : form[i + k + 1] == '\x02' ? '*' : form[i + k + 1];
    i += n;
  }
  return out;
}

TEST(QueryTranslation, OperatorsLeftToRight) {
  struct Case {
    const char *query;
    const char *form;
  } cases[] = {
      {"memory", "WC'<12>memory'"},
      {"sched*", "M'<12>sched*'"},
      {"a AND b", "(WC'<2>a' + WC'<2>b')"},
      {"a b", "(WC'<2>a' + WC'<2>b')"},
      {"a OR b OR c", "((WC'<2>a' | WC'<2>b') | WC'<2>c')"},
      {"a NOT b", "(WC'<2>a' ^ WC'<2>b')"},
      // Strictly left to right, without precedence.
      {"m* OR s* AND l NOT r", "(((M'<4>m*' | M'<4>s*') + WC'<2>l') ^ WC'<2>r')"},
      {"a AND b OR c", "((WC'<2>a' + WC'<2>b') | WC'<2>c')"},
      {"a OR (b AND c)", "(WC'<2>a' | (WC'<2>b' + WC'<2>c'))"},
      {"(a OR b) AND c", "((WC'<2>a' | WC'<2>b') + WC'<2>c')"},
      // Phrases are in-order chains with no word between, NEAR any-order chains of its distance.
      {"\"page cache\"", "(WC'<8>page' A0 WC'<10>cache')"},
      {"\"read copy update\"", "(WC'<8>read' A0 WC'<8>copy' A0 WC'<12>update')"},
      {"NEAR(dma buffer, 3) OR x", "((WC'<6>dma' N3 WC'<12>buffer') | WC'<2>x')"},
      {"x AND \"tree\"", "(WC'<2>x' + WC'<8>tree')"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::string why = "unset", inexact = "unset";
    EXPECT_EQ(readable(kov_internal_query(c.query, &why, &inexact)), c.form);
    EXPECT_EQ(why, "");
    EXPECT_EQ(inexact, "");
  }
}

// NEAR over three words asks for one window; the chain of pairs only comes near it and says so.
// Folding writes the words in lower case, operators untouched.
TEST(QueryTranslation, InexactFormsAndFolding) {
  std::string why, inexact;
  EXPECT_EQ(readable(kov_internal_query("NEAR(a b c, 10)", &why, &inexact)),
            "(WC'<2>a' N10 WC'<2>b' N10 WC'<2>c')");
  EXPECT_EQ(inexact, "NEAR over 3 words is a chain of word pairs here, not one window");
  EXPECT_EQ(readable(kov_internal_query("Page AND \"X86 Cpu\" OR Virt*", &why, &inexact, true)),
            "((WC'<8>page' + (WC'<6>x86' A0 WC'<6>cpu')) | M'<10>virt*')");
  EXPECT_EQ(inexact, "");
}

TEST(QueryTranslation, RefusedQueriesSayWhy) {
  struct Case {
    std::string query;
    const char *why;
  } cases[] = {
      {"\"\"", "an empty phrase"},
      {"NEAR(a b, 300)", "a NEAR distance outside 0-255"},
      {"a AND", "an operand missing at the end"},
      {"OR a", "an operand missing before \"OR\""},
      {"(a OR b", "missing \")\""},
      {"a)", "unexpected \")\""},
      {"", "an operand missing at the end"},
      {std::string(128, 'w'), "a word longer than 127 characters"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::string why;
    EXPECT_EQ(kov_internal_query(c.query, &why), "");
    EXPECT_EQ(why, c.why);
  }
}

} // namespace
