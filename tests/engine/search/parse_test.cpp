// The query parse: token errors, argument entries, node shapes (joins, nesting, negation,
// distribution) and the list records, read back from the lists during the word lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search/oprtable.h"
#include "tests/engine/search/searchtest.h"

namespace {

// What the word lookup saw of the query's lists.
struct Seen {
  // Copied in before the query runs, because the reader needs the query text to turn the lists
  // back into a tree.
  std::string expr;
  // Tells a query that ended before the word lookup from one that reached it.
  bool called = false;
  std::string tree;
  std::vector<uint8_t> args0, args1, oprs0;
  QSXParseResult result;
  int32_t wordSequence = 0;
};
// The lookup hook gets no fixture argument, so it reaches the running test's record through this
// pointer. It is set only between SetUp and TearDown.
Seen *gSeen = nullptr;

// Stands in for the word lookup step, so it runs once the parse has built the lists. It copies
// what the tests need into the fixture, since the checks run after the query has returned.
void seeLists(Zebsyscb *cb, QSXParseResult *r) {
  ListReader lr(cb, gSeen->expr);
  gSeen->called = true;
  gSeen->tree = lr.tree();
  gSeen->result = *r;
  gSeen->args0 = lr.record(lr.queryNumber(), "QUARGUML", 0);
  // Record 1 is read only if the 16-bit field at offset 28 of record 0 is above zero. Otherwise
  // args1 stays empty, which tests must check before using it.
  if (load_u16le(gSeen->args0.data() + 28) > 0) gSeen->args1 = lr.record(lr.queryNumber(), "QUARGUML", 1);
  gSeen->oprs0 = lr.record(-1, "QUROPRTR", 0);
  gSeen->wordSequence = cb->sessionCb->searchControl->wordSequence;
}

// Fixture whose queries run with the lookup step replaced by seeLists. A test calls shape() first
// and then checks the tree, the copied records and the session's return code and message.
class Parse : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    gSeen = &seen;
    qsx_search_steps().lookupWords = seeLists;
  }
  void TearDown() override {
    // Cleared here because the record it points to dies with the fixture.
    gSeen = nullptr;
    SearchSession::TearDown();
  }
  // Parses and answers the tree ("" when the lookup was not reached).
  std::string shape(const std::string &expr, bool xr = false) {
    // Without this reset, a query that fails in the parse would show the tree of the case before
    // it. Assigning in place keeps the address, so gSeen stays valid.
    seen = Seen();
    seen.expr = expr;
    (void)query(expr, "QUER", xr);
    return seen.called ? seen.tree : "";
  }
  // The argument entry at `offset` of record 0.
  const uint8_t *entry(uint32_t offset) const { return seen.args0.data() + offset; }
  // Pointers from entry() point into this record's args0, so they hold only until the next shape()
  // call.
  Seen seen;
};

TEST_F(Parse, TokenErrorsEndTheQueryWithTheirMessage) {
  struct Case {
    const char *name;
    std::string expr;
    bool xr;
    const char *id;
    std::string insert; // start of the message text ("" not checked)
  } cases[] = {
      {"term high byte 26", W("a", 0x1A05), true, "SR102", ""},
      {"masked term high byte 26", "M\x05\x1A" + quoted("ab*"), false, "SR102", ""},
      {"A256", W("a") + " A256 " + W("b"), false, "SR104", "A256"},
      {"A300", W("a") + " A300 " + W("b"), false, "SR104", "A300"},
      {"A00", W("a") + " A00 " + W("b"), false, "SR104", "A00"},
      {"two negations", "^ ^" + W("a"), false, "SR102", "^"},
      {"open parenthesis left", "( ( )", false, "SR106", ""},
      {"closing parenthesis without opening", "( ) )", false, "SR101", ")"},
      {"closing parenthesis after a word", W("a") + " )", false, "SR101", ")"},
      {"reversed range", "(R" + quoted("b") + " " + quoted("a") + ")", false, "SR147", ""},
      {"lower bound extends the upper", "(R" + quoted("ab") + " " + quoted("a") + ")", false,
       "SR147", ""},
      {"range without upper bound", "(R" + quoted("a"), false, "SR146", ""},
      {"trailing operator", W("a") + " +", false, "SR102", "* END OF QUERY *"},
      {"negation at the end", W("a") + " + ^", false, "SR107", ""},
      {"lone negation", "^", false, "SR107", ""},
      {"word without C or L", "WX" + quoted("a"), false, "SR142", ""},
      {"word without text", "WC", false, "SR141", ""},
      {"B operand", "B", false, "SR102", "B"},
      {"quoted operand", quoted("WC"), false, "SR102", ""},
      {"operand at operator position", W("a") + " " + W("b"), false, "SR104", "WC"},
      {"parenthesis at operator position", W("a") + " (" + W("b") + ")", false, "SR104", "("},
      {"bottom-marker byte as operator", W("a") + std::string(" \0 ", 3) + W("b"), false, "SR104", ""},
      {"section letter as operator", W("a") + " P " + W("b"), false, "SR104", "P"},
      {"masked word of one character", "M" + quoted("a"), false, "SR102", "a"},
      {"word too long for its entry", W(std::string(253, 'x')), false, "SR102", ""},
  };
  // All cases run in one session, so each also shows that the error before it left the session
  // usable.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.expr, c.xr), "");
    // A token error gives return code 8, while the tests of accepted queries allow codes up to 4.
    EXPECT_EQ(rc(), 8);
    EXPECT_EQ(msgId(), c.id);
    if (!c.insert.empty()) {
      EXPECT_EQ(msgText().substr(0, c.insert.size()), c.insert);
    }
    // The phase must be back at 0 after the error, before the next case starts a query.
    EXPECT_EQ(sc()->phase, 0);
  }
}

// The accepted side of limits that the error cases cross: term 0x1905 against 0x1A05, A255 against
// A256, and a word of 252 characters against 253. A0 is valid and shows as plain A in the tree,
// while A00 is an error.
TEST_F(Parse, AcceptedTokensAtTheirLimits) {
  struct Case {
    const char *name;
    std::string expr;
    bool xr;
    std::string tree;
  } cases[] = {
      {"term high byte 25", W("a", 0x1905), true, "L(a,D)"},
      {"A255", W("a") + " A255 " + W("b"), false, "L(A255(a,b),D)"},
      {"A0", W("a") + " A0 " + W("b"), false, "L(A(a,b),D)"},
      {"equal range bounds", "(R" + quoted("ab") + " " + quoted("ab") + ")", false, "L(R:ab-ab,D)"},
      {"empty operand", "( )", false, "L((),D)"},
      {"masked word with term", std::string("M\x07\x00", 3) + quoted("ab*"), false, "L(M:ab*,D)"},
      {"longest word its entry holds", W(std::string(252, 'y')), false,
       "L(" + std::string(252, 'y') + ",D)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.expr, c.xr), c.tree);
    EXPECT_LE(rc(), 4);
  }
}

TEST_F(Parse, WordEntryOffsetsWithAndWithoutTermNumbers) {
  std::string word(18, 'w');
  struct Case {
    bool xr;
    int textOffset, start, end, length, term;
  } cases[] = {{false, 1, 3, 21, 21, 0}, {true, 4, 2, 20, 20, 0x0102}};
  // End minus start gives the 18 characters of the word in both forms: 21 - 3 and 20 - 2. With a
  // term number the text starts three bytes later and is one byte shorter.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.xr ? "with (XR)" : "without");
    ASSERT_EQ(shape(W(word, c.xr ? c.term : -1), c.xr), "L(" + word + ",D)");
    const uint8_t *e = entry(QSXArgEntry::kHeader);
    EXPECT_EQ(e[QSXArgEntry::kKind], 'W');
    EXPECT_EQ(e[QSXArgEntry::kWordMark], 'A');
    EXPECT_EQ(e[QSXArgEntry::kLetter], 'C');
    EXPECT_EQ(e[QSXArgEntry::kFlag], '1');
    EXPECT_EQ(load_u16le(e + QSXArgEntry::kNumber), 1);
    EXPECT_EQ(load_u16le(e + QSXArgEntry::kTextOffset), c.textOffset);
    EXPECT_EQ(e[QSXArgEntry::kStart], c.start);
    EXPECT_EQ(e[QSXArgEntry::kEnd], c.end);
    EXPECT_EQ(e[QSXArgEntry::kTextLength], c.length);
    EXPECT_EQ(load_u16le(e + QSXArgEntry::kTerm), c.term);
    // With term numbers the sequence follows the term: 0x0102 is 258, so 290 is expected. Without
    // them it stays 0.
    EXPECT_EQ(seen.wordSequence, c.xr ? c.term + 32 : 0);
  }
}

TEST_F(Parse, DistanceArgumentGoesToTheOperatorAndTheNextArgument) {
  ASSERT_EQ(shape(W("a") + " A5 " + W("b")), "L(A5(a,b),D)");
  const uint8_t *a = entry(QSXArgEntry::kHeader);
  // Entries are 36 bytes long, so the second argument starts one entry after the first.
  const uint8_t *b = entry(QSXArgEntry::kHeader + 36);
  EXPECT_EQ(load_u16le(a + QSXArgEntry::kDistance), 0);
  EXPECT_EQ(load_u16le(b + QSXArgEntry::kDistance), 5);
  EXPECT_EQ(load_u16le(a + QSXArgEntry::kOperatorArg), 0);
  EXPECT_EQ(load_u16le(b + QSXArgEntry::kOperatorArg), 5);
  EXPECT_EQ(load_u16le(b + QSXArgEntry::kNumber), 2);
}

// Distribution copies the operator for each operand of a K node: (a K b) A5 c becomes
// K(A5(a,c),A5(b,c)), and K nodes on both sides give four A5 nodes. An N3 node on the right is not
// split but used by both copies, which the tree marks with an asterisk.
TEST_F(Parse, NodeShapes) {
  std::string a = W("a"), b = W("b"), c = W("c"), d = W("d");
  struct Case {
    const char *name;
    std::string expr;
    // Operator first, then its operands in parentheses, with D joined at the root. In these cases
    // the root is ^ when the query holds a + or ^, and L otherwise.
    std::string tree;
  } cases[] = {
      {"one word", a, "L(a,D)"},
      {"K joins into one node", a + " K " + b + " K " + c, "L(K(a,b,c),D)"},
      {"L nests", a + " L " + b + " L " + c, "L(L(L(a,b),c),D)"},
      {"precedence", a + " | " + b + " + " + c, "^(|(a,+(b,c)),D)"},
      {"parentheses", "(" + a + " | " + b + ") + " + c, "^(+(|(a,b),c),D)"},
      {"distribution", "(" + a + " K " + b + ") A5 " + c, "L(K(A5(a,c),A5(b,c)),D)"},
      {"no distribution into an or of words", "(" + a + " | " + b + ") A5 " + c,
       "L(A5(|(a,b),c),D)"},
      {"shared operand copied before it changes", "(" + a + " K " + b + ") A5 (" + c + " K " + d + ")",
       "L(K(K(A5(a,c),A5(a,d)),K(A5(b,c),A5(b,d))),D)"},
      {"shared finer operand marked", "(" + a + " K " + b + ") A5 (" + c + " N3 " + d + ")",
       "L(K(A5(a,N3(c,d)*),A5(b,N3(c,d)*)),D)"},
      {"negation", "^" + a, "^(^(A,a),D)"},
      {"binary negation", a + " ^ " + b, "^(^(a,b),D)"},
      {"negation of a negation operand", a + " ^ ^" + b, "^(^(a,^(A,b)),D)"},
      {"empty operand", a + " | ( )", "L(|(a,()),D)"},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(shape(cs.expr), cs.tree);
    EXPECT_LE(rc(), 4);
  }
}

TEST_F(Parse, NegationsShareOneAllDocumentsArgument) {
  ASSERT_EQ(shape("^" + W("a") + " + ^" + W("b")), "^(+(^(A,a),^(A,b)),D)");
  // a, A, b, D: the second negation made no argument of its own.
  EXPECT_EQ(load_u16le(seen.args0.data() + QSXArgEntry::kCountAll), 4);
  EXPECT_TRUE(seen.result.hasAllDocuments);
  // The all-documents argument is made when the first negation is parsed, right after word a, so
  // it takes the second entry.
  EXPECT_EQ(seen.result.allDocuments.offset, QSXArgEntry::kHeader + 36);
  const uint8_t *all = entry(seen.result.allDocuments.offset);
  EXPECT_EQ(all[0], 'A');
  // The hit count is already set when the word lookup starts, and the argument has number 0,
  // whereas words count from 1.
  EXPECT_EQ(load_u32le(all + QSXArgEntry::kHits), 100u);
  EXPECT_EQ(load_u16le(all + QSXArgEntry::kNumber), 0);
}

// The 28 equal words each get an entry. Record 0 takes 27 of the 29 arguments and is 34 + 27 * 36
// = 1006 bytes long, which leaves the last word and D for record 1.
TEST_F(Parse, TwentyEightWordsContinueInRecordOne) {
  std::string expr = W("w");
  for (int i = 1; i < 28; ++i) expr += " | " + W("w");
  ASSERT_NE(shape(expr), "");
  EXPECT_EQ(load_u16le(seen.args0.data() + QSXQueryListHeader::kHighest), 1);
  EXPECT_EQ(load_u16le(seen.args0.data() + QSXArgEntry::kCountAll), 29); // 28 words and D
  EXPECT_EQ(load_u16le(seen.args0.data() + QSXArgEntry::kCountHere), 27);
  EXPECT_EQ(load_u16le(seen.args0.data()), 34 + 27 * 36);
  // Stops the test here, since the loads below would read from an empty vector.
  ASSERT_FALSE(seen.args1.empty());
  EXPECT_EQ(load_u16le(seen.args1.data() + QSXQueryListHeader::kSequence), 1);
  EXPECT_EQ(load_u16le(seen.args1.data() + QSXArgEntry::kCountHere), 2);
}

TEST_F(Parse, AnOperatorBeyondOneRecordSplitsIntoTwoNodes) {
  std::string expr = W("w");
  for (int i = 1; i < 200; ++i) expr += " | " + W("w");
  std::string tree = shape(expr);
  ASSERT_NE(tree, "");
  size_t words = 0, ors = 0;
  // Counting the words as well shows that the split neither lost nor doubled an operand.
  for (size_t at = tree.find("w"); at != std::string::npos; at = tree.find("w", at + 1)) ++words;
  for (size_t at = tree.find("|("); at != std::string::npos; at = tree.find("|(", at + 1)) ++ors;
  EXPECT_EQ(words, 200u);
  EXPECT_EQ(ors, 2u);
}

TEST_F(Parse, DistributionThatMultipliesNodesPastTheLimitAbends) {
  // A5 over 16 K nodes of two words: 2^16 copies of A5.
  std::string expr;
  for (int i = 0; i < 16; ++i) expr += (i ? " A5 (" : "(") + W("a") + " K " + W("b") + ")";
  // An abend leaves the query as an exception and not as a return code, so a normal return is the
  // failure here.
  try {
    (void)shape(expr);
    ADD_FAILURE() << "no abend";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), reasexc::getExcID("SR704"));
  }
  // The session goes on.
  EXPECT_EQ(shape("(" + W("a") + " K " + W("b") + ") A5 " + W("c")), "L(K(A5(a,c),A5(b,c)),D)");
}

TEST_F(Parse, RootReferenceAndOperatorTable) {
  ASSERT_EQ(shape(W("a")), "L(a,D)");
  EXPECT_EQ(load_u16le(seen.oprs0.data() + QSXOprRecord::kRootCount), 1);
  EXPECT_EQ(seen.oprs0[QSXOprRecord::kRootOperand], 'I');
  EXPECT_EQ(seen.result.top.kind, 'I');
  EXPECT_EQ(qsx_operator_row_of('|'), 13);
  // Rows count from 1, which leaves 0 for a letter that is no operator.
  EXPECT_EQ(qsx_operator_row_of('W'), 0);
  const uint8_t *t = qsx_operator_table();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), 16), "*QURY OPR.TABLE*");
  // The length covers a 44-byte header and 18 rows of 8 bytes: 44 + 144 = 188.
  EXPECT_EQ(load_u16le(t + 28), 188);
  EXPECT_EQ(load_u16le(t + 34), 18);
  const uint8_t row4[8] = {'A', 112, 2, 2, 'K', 6, 8, 0};
  // Row 4 lies three rows past the header, at offset 44 + 24 = 68.
  EXPECT_EQ(std::memcmp(t + 44 + 3 * 8, row4, 8), 0);
  EXPECT_EQ(sc()->rowMap, qsx_operator_row_map());
}

} // namespace
