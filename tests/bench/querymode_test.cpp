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

// Query items in a short notation: "N{" and "}" for groups, "N" for an item without data,
// "N:v" for a 2-byte number, "N'text'" for other data; a header that does not fit shows as "?".
std::string readableItems(const std::string &items) {
  std::string out;
  size_t at = 0;
  while (at + 5 <= items.size()) {
    const auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(items[at + k])); };
    const unsigned length = byte(0) << 8 | byte(1), cp = byte(2) << 8 | byte(3), kind = byte(4);
    if (!out.empty()) out += ' ';
    if (kind == 0xE2 || kind == 0xC5) {
      out += kind == 0xE2 ? std::to_string(cp) + "{" : "}";
      at += 5;
      continue;
    }
    if (kind != 0xC1 || length < 5 || at + length > items.size()) return out + "?";
    const std::string data = items.substr(at + 5, length - 5);
    out += std::to_string(cp);
    if (cp == 115 || cp == 116) out += ":" + std::to_string(byte(5) << 8 | byte(6));
    else if (!data.empty()) out += "'" + data + "'";
    at += length;
  }
  return at == items.size() ? out : out + " ?";
}

// The query items: operations as groups in the order of the common syntax, NOT as AND with the
// negated argument, a prefix with its mask, a phrase as one term, NEAR as the sentence (inexact).
TEST(QueryItems, CriteriaInTheOrderOfTheCommonSyntax) {
  const std::string h = "115:819 116:6011 ";
  struct Case {
    const char *query;
    std::string items;
    bool inexact;
  } cases[] = {
      {"memory", h + "200{ 211'memory' }", false},
      {"sched*", h + "200{ 350'*' 211'sched*' }", false},
      {"\"page cache\"", h + "200{ 211'page cache' }", false},
      {"a b", h + "120{ 200{ 211'a' } 130 200{ 211'b' } }", false},
      {"a OR b NOT c", h + "120{ 120{ 200{ 211'a' } 140 200{ 211'b' } } 130 151 200{ 211'c' } }", false},
      {"a AND (b OR \"c d\")", h + "120{ 200{ 211'a' } 130 120{ 200{ 211'b' } 140 200{ 211'c d' } } }", false},
      {"NEAR(dma buffer, 3) OR x", h + "120{ 190{ 200{ 211'dma' } 200{ 211'buffer' } } 140 200{ 211'x' } }", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::string why = "unset", inexact = "unset";
    EXPECT_EQ(readableItems(kov_query_items(c.query, &why, &inexact)), c.items);
    EXPECT_EQ(why, "");
    EXPECT_EQ(inexact.empty(), !c.inexact) << inexact;
  }
  std::string why;
  EXPECT_EQ(kov_query_items("a NOT NEAR(b c, 2)", &why), "");
  EXPECT_EQ(why, "NOT before a group or NEAR");
  EXPECT_EQ(kov_query_items("(a OR", &why), "");
  EXPECT_EQ(why, "an operand missing at the end");
}

} // namespace
