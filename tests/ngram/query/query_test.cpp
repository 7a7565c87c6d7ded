// The condition query language: tokenizing, parsing, term options, order strings, folding,
// ranking modes and the operator tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ngram/query/querytest.h"

using namespace vltq;

namespace {

// Checks the condition query language from text to operator tree. Most tests are tables: a query
// goes in, and the helpers parseQuery, options, parseOrder or tree flatten the result into one
// string, or into "return code/error code" when the query is refused. The stages build on each
// other: parsing yields a postfix program, folding joins equal operators in it, and the tree is
// built from the folded program. Later tests hand the stages malformed programs, very long queries
// and ranking requests.
struct Case {
  const char *text;
  const char *expected;
};

// A program prints in postfix order, each operator with its operand count and, after a colon, its
// mode: "a *S b +F c" gives "a b AND:S(2) c OR:F(2)". A lone term is wrapped in OR(1), so a
// program ends in an operator even then.
TEST(VltQueryParse, ProgramsAndErrors) {
  // The rows pin the precedence: '#' binds tighter than '*', and '*' tighter than '+'. Operators
  // of equal rank group from the left. Blanks decide what is an operator: "a -b" is refused, "-b"
  // is a word, and "!a" is a word while "! a" negates. A proximity distance ends at 32, so "*33"
  // is a word too.
  const Case cases[] = {
      {"a", "a OR(1)"},
      {"a + b + c", "a b OR(2) c OR(2)"},
      {"a - b - c", "a b NOT(2) c NOT(2)"},
      {"a * b + c", "a b AND(2) c OR(2)"},
      {"a + b * c", "a b c AND(2) OR(2)"},
      {"a * b # c", "a b c SNOT(2) AND(2)"},
      {"a # b # c", "a b SNOT(2) c SNOT(2)"},
      {"(a + b) * c", "a b OR(2) c AND(2)"},
      {"((a))", "a OR(1)"},
      {"  a   +b", "104/1130"},
      {"(a", "103/1133"},
      {"a)", "103/1129"},
      {"a b", "104/1130"},
      {"+ a", "104/1130"},
      {"a +", "104/1130"},
      {"!", "104/1130"},
      {"! a", "! a SNOT(2)"},
      {"!S a", "! a SNOT:S(2)"},
      {"a * !F b", "a ! b SNOT:F(2) AND(2)"},
      {"!a", "!a OR(1)"},
      {"\"\"", "105/1135"},
      {"\"ab", "105/1135"},
      {"\"a b\"\"c\" + d", "a b\"c d OR(2)"},
      {"*33", "*33 OR(1)"},
      {"a *32S b", "a b PROX32:S(2)"},
      {"a *0 b", "a b PROX0(2)"},
      {"a *S b +F c", "a b AND:S(2) c OR:F(2)"},
      {"a -b", "104/1130"},
      {"-b", "-b OR(1)"},
      {"a*b?", "a*b? OR(1)"},
      {"'x.dat' - a", "'x.dat' a NOT(2)"},
      {"''", "107/1136"},
      {"'abc", "107/1136"},
      {"()", "25/1064"},
      {"   ", "25/1063"},
      {"a + (%5)", "102/1139"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseQuery(5, c.text), c.expected);
  }
}

// Folding merges neighbours only if operator, mode and distance agree: "a *S b * c" keeps two
// ANDs, and distance 3 does not join distance 4. Parentheses do not prevent it, so "a * (b * c) *
// d" becomes AND(4). NOT and SNOT chains stay in pairs, because their operands are not
// interchangeable.
TEST(VltQueryParse, FoldingJoinsRunsOfOneOperator) {
  const Case cases[] = {
      {"a + b + c", "a b c OR(3)"},
      {"a - b - c", "a b NOT(2) c NOT(2)"},
      {"a * (b * c) * d", "a b c d AND(4)"},
      {"a *S b * c", "a b AND:S(2) c AND(2)"},
      {"a *3 b *3 c *4 d", "a b c PROX3(3) d PROX4(2)"},
      {"a # b # c", "a b SNOT(2) c SNOT(2)"},
      {"a + b * c + d", "a b c AND(2) d OR(3)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The third argument asks parseQuery to fold the program before dumping it.
    EXPECT_EQ(parseQuery(5, c.text, true), c.expected);
  }
}

// The expected strings list the first term's fields: p precision, c case rule, m the two masks, w
// weight, st start option, d distance and n the range count followed by the ranges. A distance
// without a list gives n-1, while no distance option gives n0. Options must come in a fixed order,
// so "a$5%80" is refused in the weight, where only digits may follow.
TEST(VltQueryParse, TermOptions) {
  // Numbers meet two limits. Eleven digits in a range are accepted and clamped to 2147483647, but
  // sixteen are refused with 27/1149. A single range value n stands for n-n, so "1-2,5" becomes
  // 1-2 and 5-5.
  const Case cases[] = {
      {"a", "W p100 s0 f0 cN m*? w0 st0 d0 n0"},
      {"a%STEM", "W p100 s1 f0 cN m*? w0 st0 d0 n0"},
      {"a%80", "W p80 s0 f0 cN m*? w0 st0 d0 n0"},
      {"a%_80", "W p80 s0 f1 cN m*? w0 st0 d0 n0"},
      {"a%0", "26/1143"},
      {"a%101", "26/1143"},
      {"a%", "26/1143"},
      {"a%8x", "26/1142"},
      {"a%1234567", "26/1141"},
      {"a@3", "W p100 s0 f0 cN m*? w0 st0 d3 n-1"},
      {"a@3_1-2,5", "W p100 s0 f0 cN m*? w0 st0 d3 n2 1-2 5-5"},
      {"a@0_99999999999", "W p100 s0 f0 cN m*? w0 st0 d0 n1 2147483647-2147483647"},
      {"a@3_1-", "27/1154"},
      {"a@3_1,", "27/1154"},
      {"a@33", "27/1147"},
      {"a@", "27/1146"},
      {"a@x", "27/1146"},
      {"a@3x", "27/1148"},
      {"a@3_", "27/1148"},
      {"a@1234567890123456", "27/1149"},
      {"a@3_1234567890123456", "27/1149"},
      {"a@3_,1", "27/1150"},
      {"a@3_1-,2", "27/1150"},
      {"a@3_1-2-3", "27/1152"},
      {"a@3_1x", "27/1153"},
      {"a@F12", "W p100 s0 f0 cN m*? w0 st0 d0 n0 fld12"},
      {"a@F65535", "W p100 s0 f0 cN m*? w0 st0 d0 n0 fld65535"},
      {"a@F0", "120/1146"},
      {"a@F65536", "120/1146"},
      {"a@F", "120/1146"},
      {"a@F1x", "120/1146"},
      {"a#C", "W p100 s0 f0 cC m*? w0 st0 d0 n0"},
      {"a#n", "W p100 s0 f0 cN m*? w0 st0 d0 n0"},
      {"a#X", "106/1157"},
      {"a#CC", "106/1156"},
      {"a#", "106/1156"},
      {"a<xy>", "W p100 s0 f0 cN mXY w0 st0 d0 n0"},
      {"a<xx>", "111/1161"},
      {"a<xy", "111/1159"},
      {"a<xyz", "111/1160"},
      {"a$40000", "112/1145"},
      {"a$32767", "W p100 s0 f0 cN m*? w32767 st0 d0 n0"},
      {"a$1234567", "112/1144"},
      {"a$1x", "112/1144"},
      {"a%80@3_2#C<xy>$5", "W p80 s0 f0 cC mXY w5 st0 d3 n1 2-2"},
      {"a$5%80", "112/1144"},
      {"\"a b\"%70", "W p70 s0 f0 cN m*? w0 st0 d0 n0"},
      {"'f'%80", "107/1140"},
      {"'f'#C", "107/1155"},
      {"'f'<xy>", "107/1158"},
      {"'f'@2$7", "B p100 s0 f0 cN m00 w7 st0 d2 n-1"},
      {"a/S", "W p100 s0 f0 cN m*? w0 st0 d0 n0"},
      {"!%5", "102/1139"},
      {"a +%5 b", "102/1139"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(options(5, c.text), c.expected);
  }
}

TEST(VltQueryParse, CodePageCharacters) {
  struct PageCase {
    int cp;
    // Where a literal is split before "b", the split is needed: a C++ hex escape takes in all hex
    // digits that follow, so \x40b would be read as one escape.
    std::string text;
    bool termOptions;  // compare the first term's options, else the program
    const char *expected;
  } cases[] = {
      // Shift-JIS: full-width digits count in option values; a full-width blank separates.
      {1, "a%\x82\x57\x82\x4F", true, "W p80 s0 f0 cN m*? w0 st0 d0 n0"},
      {1, "a\x81\x40+\x81\x40" "b", false, "a b OR(2)"},
      // Hangul pages know the start option; elsewhere '/' is a word character.
      {3, "a/S", true, "W p100 s0 f0 cN m*? w0 st83 d0 n0"},
      {3, "a/X", false, "32/1164"},
      {3, "a/SS", false, "32/1163"},
      {34, "a/S", true, "W p100 s0 f0 cN m*? w0 st83 d0 n0"},
      {5, "a/S", false, "a/S OR(1)"},
      // EBCDIC 500: the exclamation character is 0x4F; the other characters are the page's own
      // (an ASCII '@' would be the EBCDIC blank there).
      {15, "\x4F\x40\x81", false, "! a SNOT(2)"},
      {15, "\x81\x40\x4E\x40\x82", false, "a b OR(2)"},
      {15, "\x4D\x81\x40\x5C\x40\x82\x5D\x40\x60\x40\x7F\x83\x40\x84\x7F", false, "a b AND(2) c d NOT(2)"},
      {15, "\x81\x6C\xF8\xF0\x7C\xF3\x6D\xF1\x60\xF2", true, "W p80 s0 f0 cN m\\o w0 st0 d3 n1 1-2"},
      // Code page 10 reads the digits of its single-byte half; its weight character is 0xE0.
      {10, "\xC1\xE0\xF5", true, "W p100 s0 f0 cN m\\o w5 st0 d0 n0"},
      // Code page 28: the quote is 0xFC, range and weight are 0xAE and 0xAD. The default masks of
      // a host page are its own '*' and '?' (0x5C and 0x6F).
      {28, "\xFC\x81\x40\x82\xFC", false, "a b OR(1)"},
      {28, "\x81\xAE\xF3", true, "W p100 s0 f0 cN m\\o w0 st0 d3 n-1"},
      {28, "\x81\xAD\xF1\xF0", true, "W p100 s0 f0 cN m\\o w10 st0 d0 n0"},
      // Code page 33: the case character is 0x63.
      {33, "\x81\x63\xC3", true, "W p100 s0 f0 cC m\\o w0 st0 d0 n0"},
      {33, "\x81\x63\xE7", false, "106/1157"},
      // On code page 5 the byte 0xE0 (the weight character of code page 10) is a word character.
      {5, "a\xE0x", true, "W p100 s0 f0 cN m*? w0 st0 d0 n0"},
  };
  for (const PageCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + c.text);
    // The flag picks the helper. Rows about term options compare the first term's fields, while
    // rows about operators, quoting or refusals compare the whole program.
    EXPECT_EQ(c.termOptions ? options(c.cp, c.text) : parseQuery(c.cp, c.text), c.expected);
  }
}

// The name is taken from the query as passed in, although parsing works on a converted copy. The
// two leading blanks make sure its position is found correctly. A name may have 191 bytes; 192 are
// refused.
TEST(VltQueryParse, DocumentListNameComesFromTheCallersText) {
  // The name keeps the caller's bytes (here half-width katakana, which become double-byte inside).
  EXPECT_EQ(parseQuery(1, "  '\xB1\xB2.dat' + a"), "'\xB1\xB2.dat' a OR(2)");
  std::string longName = "'" + std::string(192, 'n') + "'";
  EXPECT_EQ(parseQuery(5, longName), "107/1138");
  EXPECT_EQ(parseQuery(5, "'" + std::string(191, 'n') + "'"), "'" + std::string(191, 'n') + "' OR(1)");
}

// The longest accepted word has 16383 characters, quoted or not. At two bytes a character that is
// 32766, just within a signed 16-bit length, while 16384 would need 32768.
TEST(VltQueryParse, WordsLongerThanTheirLengthFieldAreRefused) {
  EXPECT_EQ(parseQuery(5, std::string(16383, 'a')), std::string(16383, 'a') + " OR(1)");
  EXPECT_EQ(parseQuery(5, std::string(16384, 'a')), "101/1124");
  EXPECT_EQ(parseQuery(5, "\"" + std::string(16384, 'a') + "\""), "101/1124");
}

// Order strings follow looser rules than queries: operators need no blanks around them, and a
// distance of 40 is accepted. Word numbers print counted from 0, so "12" gives #11. A number too
// large for 32 bits is clamped to 2147483647 and prints as #2147483646. An empty order gives an
// empty program here; refusing it is left to the converters.
TEST(VltQueryParse, OrderStrings) {
  const Case cases[] = {
      {"1*2", "#0 #1 AND(2)"},
      {"1 * 2", "#0 #1 AND(2)"},
      {"1*x", "102/1165"},
      {"1 *5 2", "#0 #1 PROX5(2)"},
      {"1*5S 2", "#0 #1 PROX5:S(2)"},
      {"1 *40 (2)", "#0 #1 PROX40(2)"},
      {"1 +S 2 -F 3", "#0 #1 #2 NOT:F(2) OR:S(2)"},
      {"(1+2)*!3", "#0 #1 OR(2) ! #2 SNOT(2) AND(2)"},
      {"1", "#0 OR(1)"},
      {"  12  ", "#11 OR(1)"},
      {"1 2", "104/1130"},
      {"(1", "103/1133"},
      {"99999999999999999999", "#2147483646 OR(1)"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseOrder(c.text), c.expected);
  }
}

// Builds the tree of a folded query; answers "terms | nodes" with each term as its text and
// position, each node as number:op[operands].
std::string tree(const std::string &query, int32_t value = 0) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  std::string r;
  // Folding runs only after a successful parse, and both failures leave through the same free, so
  // out must be freeable even if parsing was refused.
  if (vlt_ConvQueryCond(vlt_MakeCpDesc(5), query.c_str(), &out, &s) != 0 ||
      vlt_FoldOperators(out.program, out.count, nullptr, &s) != 0) {
    vlt_FreeConverted(&out);
    return status(s);
  }
  int t = 0, p = 0;
  VLT_TERM *terms = nullptr;
  VLT_OPNODE *nodes = nullptr;
  if (vlt_BuildOperatorTree(out.program, out.count, value, &t, &terms, &p, &nodes, &s) != 0) {
    vlt_FreeConverted(&out);
    return status(s);
  }
  for (int i = 0; i < t; ++i)
    r += word(5, terms[i].wordp, terms[i].wordlen) + std::to_string(terms[i].termNumber) + " ";
  r += "|";
  for (int k = 0; k < p; ++k) {
    r += " " + std::to_string(nodes[k].number) + ":" + static_cast<char>(nodes[k].Operator.op) + "[";
    // Operand numbers share one numbering: values below t are positions in the term list, and
    // values from t on are node numbers.
    for (int j = 0; j < nodes[k].count; ++j) r += (j ? "," : "") + std::to_string(nodes[k].operandNo[j]);
    r += "]";
    // The caller's value has to reach every node, not just the root.
    EXPECT_EQ(nodes[k].Operator.discon_count, value);
  }
  // The nodes belong to the caller and are released with std::free, separately from the program.
  std::free(nodes);
  vlt_FreeConverted(&out);
  return r;
}

// Terms are listed in the order the operators consume them, and each keeps its place in the query
// as termNumber. In "a + b * c" the list is b1 c2 a0. The AND becomes node 3 over terms 0 and 1,
// and the OR becomes node 4 over term 2 and node 3. AND and OR operands are sorted, but NOT keeps
// its sides: "(a + b) - c" gives N[3,2], where sorting would subtract the wrong one.
TEST(VltQueryTree, NumbersTermsByFirstUseAndSortsOperands) {
  const Case cases[] = {
      {"a", "a0 | 1:O[0]"},
      {"a + b * c", "b1 c2 a0 | 3:A[0,1] 4:O[2,3]"},
      {"(a + b) - c", "a0 b1 c2 | 3:O[0,1] 4:N[3,2]"},
      {"(a + b) * c", "a0 b1 c2 | 3:O[0,1] 4:A[2,3]"},
      {"a + b + c + d", "a0 b1 c2 d3 | 4:O[0,1,2,3]"},
      {"c - (a * b) - d", "a1 b2 c0 d3 | 4:A[0,1] 5:N[2,4] 6:N[5,3]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tree(c.text, 77), c.expected);
  }
}

// The fold and the tree builder are given the same bad programs and judge them separately. Two
// bare terms pass the fold, which has no operator to look at, but the tree builder refuses them
// because they do not reduce to one result.
TEST(VltQueryTree, MalformedProgramsAreRefused) {
  auto term = [] {
    VLT_POSTFIX e;
    std::memset(&e, 0, sizeof e);
    e.kind = VLT_PF_TERM;
    e.itemNo = -1;
    // Type 'D' needs no word text, so a zeroed entry is enough for a term.
    e.winfoX.type = 'D';
    return e;
  };
  auto op = [](int16_t kind, int16_t n) {
    VLT_POSTFIX e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    e.Operator.op = 'O';
    e.operands = n;
    return e;
  };
  struct ProgCase {
    const char *name;
    std::vector<VLT_POSTFIX> prog;
    const char *fold;
    const char *tree;
  } cases[] = {
      {"operator without operands", {term(), op(VLT_PF_OR, 2), term()}, "102/1126", "17/1068"},
      {"two results left", {term(), term(), term(), op(VLT_PF_OR, 2)}, "102/1127", "17/1068"},
      {"terms only", {term(), term()}, "0/0", "17/1068"},
      {"a parenthesis in the program", {term(), op(VLT_PF_OPEN, 1), op(VLT_PF_OR, 1)}, "102/1126", "17/1068"},
      {"well formed", {term(), term(), op(VLT_PF_AND, 2)}, "0/0", "0/0"},
  };
  // The loop variable is not const because the fold writes into the program it is given.
  for (ProgCase &c : cases) {
    SCOPED_TRACE(c.name);
    VLT_STATUS s = cleared();
    (void)vlt_FoldOperators(c.prog.data(), static_cast<int>(c.prog.size()), nullptr, &s);
    EXPECT_EQ(status(s), c.fold);
    // Without this clearing, a code left by the fold could be mistaken for the tree builder's
    // answer.
    s = cleared();
    int t = 0, p = 0;
    VLT_TERM *terms = nullptr;
    VLT_OPNODE *nodes = nullptr;
    (void)vlt_BuildOperatorTree(c.prog.data(), static_cast<int>(c.prog.size()), 0, &t, &terms, &p, &nodes, &s);
    EXPECT_EQ(status(s), c.tree);
    // The pointer starts as null, so freeing it is harmless when the builder refuses a program
    // without allocating.
    std::free(nodes);
  }
}

TEST(VltQueryFold, WidestOperandCountAndTheCountLimit) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  ASSERT_EQ(vlt_ConvQueryCond(vlt_MakeCpDesc(5), "a + b + c * d * e * f", &out, &s), 0);
  int widest = 0;
  ASSERT_EQ(vlt_FoldOperators(out.program, out.count, &widest, &s), 0);
  // The query folds into an AND over c, d, e and f and an OR over a, b and that AND. The widest
  // count is therefore 4, not 3.
  EXPECT_EQ(widest, 4);
  vlt_FreeConverted(&out);

  // A run of 40000 ORs folds only as far as a 16-bit operand count allows and still builds one
  // consistent tree.
  std::string q = "a";
  // One starting word and 40000 repetitions give 40001 terms, more than one 16-bit operand count
  // can hold.
  for (int i = 0; i < 40000; ++i) q += " + a";
  s = cleared();
  ASSERT_EQ(vlt_ConvQueryCond(vlt_MakeCpDesc(5), q.c_str(), &out, &s), 0);
  ASSERT_EQ(vlt_FoldOperators(out.program, out.count, &widest, &s), 0);
  EXPECT_LE(widest, 32767);
  int t = 0, p = 0;
  VLT_TERM *terms = nullptr;
  VLT_OPNODE *nodes = nullptr;
  ASSERT_EQ(vlt_BuildOperatorTree(out.program, out.count, 0, &t, &terms, &p, &nodes, &s), 0);
  EXPECT_EQ(t, 40001);
  int64_t operands = 0;
  for (int k = 0; k < p; ++k) operands += nodes[k].count;
  // Every term and every node except the root must be an operand exactly once, which makes t + p -
  // 1 operands. A lost or doubled operand at the point where the fold splits the run would break
  // this sum.
  EXPECT_EQ(operands, t + p - 1);
  std::free(nodes);
  vlt_FreeConverted(&out);
}

TEST(VltQueryRank, ModesAndRankingRequests) {
  // The query holds an operator with its own mode, one without, and a '#', so a single dump shows
  // how each kind reacts to the ranking request.
  auto modes = [](const VLT_RANKINFO *r) {
    VLT_STATUS s = cleared();
    VLT_CONVOUT out;
    EXPECT_EQ(vlt_ConvQueryCond(vlt_MakeCpDesc(5), "a *S b + c # d", &out, &s), 0);
    vlt_ApplyRankMode(out.program, out.count, r);
    std::string d = dump(5, out.program, out.count);
    vlt_FreeConverted(&out);
    return d;
  };
  VLT_RANKINFO r;
  std::memset(&r, 0, sizeof r);
  r.howto_operate = 'F';
  // An explicit S on the AND stays, and the plain OR takes the requested F. The '#' gets S
  // whatever is requested, which the next case confirms with howto_operate 0.
  EXPECT_EQ(modes(&r), "a b AND:S(2) c d SNOT:S(2) OR:F(2)");
  r.howto_operate = 0;
  EXPECT_EQ(modes(&r), "a b AND:S(2) c d SNOT:S(2) OR(2)");
  // With no ranking information the modes are removed, including the S written in the query.
  EXPECT_EQ(modes(nullptr), "a b AND(2) c d SNOT(2) OR(2)");

  struct RankCase {
    // A count of 0 is valid only without a rankdoc buffer: it then means no limit and comes back
    // as 2147483647. With a buffer it is refused with 2/1713. A howto_operate of 0 becomes 'S'.
    // Weight options print in decimal, so 0x11 shows as 17 and 0x20 as 32.
    int32_t rankcount;
    bool rankdoc;
    uint8_t weight;
    uint8_t howto;
    const char *expected;
  } cases[] = {
      {-1, false, 0, 'S', "2/1104"},
      {5, true, 0x02, 'S', "2/1105"},
      {5, true, 0x31, 'X', "2/1106"},
      {0, true, 0, 'S', "2/1713"},
      {0, false, 0x11, 0, "0/0 2147483647 17 S"},
      {5, true, 0x20, 'F', "0/0 5 32 F"},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.expected);
    char buf[16];
    r.rankcount = c.rankcount;
    // The buffer serves only to make rankdoc non-null.
    r.rankdoc = c.rankdoc ? buf : nullptr;
    r.weight_option = c.weight;
    r.howto_operate = c.howto;
    VLT_RANKSET set;
    VLT_STATUS s = cleared();
    // On success the cleared status supplies the leading "0/0"; on a refusal the else branch
    // replaces the text with the codes.
    std::string got = status(s);
    if (vlt_TakeRankInfo(&r, &set, &s) == 0)
      got += " " + std::to_string(set.rankcount) + " " + std::to_string(set.weight_option) + " " +
             static_cast<char>(set.howto_operate);
    else
      got = status(s);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(VltQueryParse, ParserWritesOnlyIntoItsOwnCopy) {
  // The tokenizer rewrites '!' and compacts quoted words in the internal copy; the caller's
  // query is untouched and the text after a compacted word keeps its place.
  std::string q = "\"a\"\"b\" * ! 'n'";
  std::string before = q;
  EXPECT_EQ(parseQuery(5, q), "a\"b ! 'n' SNOT(2) AND(2)");
  EXPECT_EQ(q, before);
}

}  // namespace
