// The n-gram query analysis: search orders, blank terms, code pages, masks, attribute items and
// the builder's empty-query check, over hand-made token lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstring>
#include <functional>

#include "engine/server/environment.h"
#include "services/config/docmodel.h"
#include "tests/engine/ngram/ngramquery.h"
#include "tests/support/qsxtest.h"

using namespace ngramquery;

namespace {

// Each test turns a hand-made token list into an n-gram query through DirBuilder and compares the
// order strings, word records, attribute items or raised error id with expected values. The
// fixture creates the environment that build() needs, and failure() takes the same path but
// reports the error id. The scope and dirs_ decide which index files the analysis finds, so a test
// sets both before it builds. NgramItems adds a document model for criteria that compare section
// values.
typedef std::vector<std::function<std::unique_ptr<QSXQueryToken>()>> Tokens;

class NgramQuery : public testing::Test {
protected:
  // The fixture does not create the directory named by empty_, so an index id without an entry in
  // dirs_ leads to a place with no index files. env_ must be set here because build() dereferences
  // it.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir_.path().c_str()), "kovsrv.ini");
    empty_ = dir_.path() + "none/";
  }
  void TearDown() override { QSXSMEnvironment::deleteInstance(); }

  // A scope of the given index ids (one "IDX" by default).
  QSXSearchScope &scope(std::initializer_list<const char *> ids = {"IDX"}) {
    // Replaces the fixture's scope, so a reference returned by an earlier call is no longer valid.
    scope_.reset(new QSXSearchScope);
    for (const char *id : ids) {
      QSXDocScope e(QSXIndexID(id, std::strlen(id)));
      scope_->add(&e);
    }
    return *scope_;
  }
  // Runs the builder over the tokens; the query is owned by the caller.
  std::unique_ptr<QSXVLTIntQuery> build(std::vector<std::unique_ptr<QSXQueryToken>> tokens,
                                        QSXThesaurusOptions *thesaurus = nullptr) {
    // A scope chosen earlier in the test stays in force for later builds; the default is used only
    // when there is none.
    if (!scope_) scope();
    QSXQueryTokenList list;
    // The list takes over the tokens and is destroyed when this function returns, so the query
    // must not point into them.
    for (auto &t : tokens) list.add(std::move(t));
    DirBuilder b(scope_.get(), thesaurus, dirs_, empty_);
    return std::unique_ptr<QSXVLTIntQuery>(static_cast<QSXVLTIntQuery *>(b.construct(*env_, list)));
  }
  std::unique_ptr<QSXVLTIntQuery> build(std::unique_ptr<QSXQueryToken> token) {
    std::vector<std::unique_ptr<QSXQueryToken>> v;
    v.push_back(std::move(token));
    return build(std::move(v));
  }
  // The error id the builder raises for the tokens (0 none).
  unsigned long failure(std::vector<std::unique_ptr<QSXQueryToken>> tokens) {
    return errorIdOf([&] { build(std::move(tokens)); });
  }

  KovTempDir dir_{"kovnq"};
  std::string empty_;
  QSXSMEnvironment *env_ = nullptr;
  std::unique_ptr<QSXSearchScope> scope_;
  IndexDirs dirs_;
};

// Takes the tokens as a parameter pack because unique_ptr cannot be copied out of an initializer
// list. They are pushed in argument order, which is the order of the query.
template <class... T> std::vector<std::unique_ptr<QSXQueryToken>> tokens(T &&...t) {
  std::vector<std::unique_ptr<QSXQueryToken>> v;
  (v.push_back(std::forward<T>(t)), ...);
  return v;
}

} // namespace

TEST_F(NgramQuery, SearchOrders) {
  // The tokens come from a function because a build consumes them. In the orders, numbers are
  // one-based word numbers, "+" is or and "*" is and. A blank term gets no number, and a group
  // with no term left disappears together with the operator before it.
  struct Case {
    const char *name;
    std::function<std::vector<std::unique_ptr<QSXQueryToken>>()> tokens;
    const char *order;
    uint16_t words;
  } cases[] = {
      {"two terms", [] { return tokens(criterion({"a", "b"})); }, " ( 1 + 2 )", 2},
      {"one term", [] { return tokens(criterion({"a"})); }, " 1", 1},
      {"negated", [] { return tokens(negated({"a", "b"})); }, " ( ! 1 - 2 )", 2},
      {"and", [] { return tokens(criterion({"a"}), op(QSX_TOKEN_AND), criterion({"b"})); },
       " 1 * 2", 2},
      {"leading operator", [] { return tokens(op(QSX_TOKEN_AND), criterion({"a"})); }, " 1", 1},
      {"or of groups",
       [] { return tokens(criterion({"a", "b"}), op(QSX_TOKEN_OR), criterion({"c"})); },
       " ( 1 + 2 ) + 3", 3},
      {"proximity 3", [] { return tokens(proximity(QSX_TOKEN_PROXIMITY_3, {"a", "b"})); },
       " 1 *1 2", 2},
      {"proximity 4", [] { return tokens(proximity(QSX_TOKEN_PROXIMITY_4, {"a", "b"})); },
       " 1 *0 2", 2},
      {"blank first term", [] { return tokens(criterion({" ", "b"})); }, " ( 1 )", 1},
      {"all-blank group",
       [] { return tokens(criterion({"a"}), op(QSX_TOKEN_AND), criterion({" ", "  "})); }, " 1", 1},
      {"blank single term",
       [] { return tokens(criterion({"a"}), op(QSX_TOKEN_OR), criterion({"   "})); }, " 1", 1},
      {"empty subquery",
       [] {
         // Nothing stands between the parentheses, so they are dropped along with the AND and only
         // word 1 remains.
         return tokens(criterion({"a"}), op(QSX_TOKEN_AND), op(QSX_TOKEN_OPEN), op(QSX_TOKEN_CLOSE));
       },
       " 1", 1},
      {"subquery",
       [] {
         // Word numbers run on into the subquery: a is 1, b is 2 and c is 3.
         return tokens(criterion({"a"}), op(QSX_TOKEN_AND), op(QSX_TOKEN_OPEN), criterion({"b"}),
                       op(QSX_TOKEN_OR), criterion({"c"}), op(QSX_TOKEN_CLOSE));
       },
       " 1 * ( 2 + 3 )", 3},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QSXVLTIntQuery> q = build(c.tokens());
    EXPECT_EQ(c.order, searchOrder(*q));
    EXPECT_EQ(c.words, q->get_termArray().get_count());
    // searchOrder() copies just the counted characters, so the zero that ends the text is checked
    // separately.
    EXPECT_EQ(0, q->get_searchOrder().text[q->get_searchOrder().length]);
    EXPECT_EQ("", itemOrder(*q));
  }
  // The second term of a group whose first is blank is word 1 with its own text.
  std::unique_ptr<QSXVLTIntQuery> q = build(criterion({" ", "bee"}));
  // Word 1 of the order string is record 0 of the array.
  const VLT_STRUCTWORD &w = q->get_termArray().get_words()[0];
  EXPECT_EQ("bee", std::string(w.wordp, w.wordlen));
}

TEST_F(NgramQuery, EmptyQueriesAre420) {
  // Operators alone, blank groups, empty parentheses and an empty list have the same outcome: no
  // word and no item is left to search for.
  EXPECT_EQ(420u, failure(tokens(op(QSX_TOKEN_AND), op(QSX_TOKEN_OR))));
  EXPECT_EQ(420u, failure(tokens(criterion({" ", "  "}), op(QSX_TOKEN_AND), criterion({" "}))));
  EXPECT_EQ(420u, failure(tokens(op(QSX_TOKEN_OPEN), op(QSX_TOKEN_CLOSE))));
  EXPECT_EQ(420u, failure(tokens()));
}

TEST_F(NgramQuery, WordRecordsCarryTheTermOptions) {
  QSXSearchTerm t = term("w?rd*");
  t.get_qualifier().set_matchingLevel(3);
  t.get_qualifier().set_csens(1);
  t.get_qualifier().set_estem(1);
  t.get_masks().setSingleCharMask('?');
  t.get_masks().setMultipleCharMask('*');
  // Both mask characters have to be set before this call, which replaces '?' with byte 1 and '*'
  // with byte 2 in the term text.
  t.encodeMasks();
  QSXSecNamesLink sections(new QSXSectionNames(819));
  sections->addSectionName("title", 5);
  auto c = std::make_unique<QSXQueryCriterion>();
  // The second term has no options set, so its record shows the defaults next to the first one's
  // values.
  QSXSearchArgument a = group({t, term("plain")});
  c->add(a);
  c->setSections(sections);
  std::unique_ptr<QSXVLTIntQuery> q = build(std::move(c));
  QSXVLTIntSearchTermArray &words = q->get_termArray();
  ASSERT_EQ(2, words.get_count());
  const VLT_STRUCTWORD &w = words.get_words()[0];
  EXPECT_EQ("w\x01rd\x02", std::string(w.wordp, w.wordlen));
  EXPECT_EQ('W', w.type);
  EXPECT_EQ(70, w.precision);
  EXPECT_EQ('C', w.casesens);
  EXPECT_EQ(1, w.stemming);
  EXPECT_EQ(0, w.start_option);
  // Slot 0 holds the byte for the multiple-character mask and slot 1 the byte for the
  // single-character mask.
  EXPECT_EQ(2, w.mask[0]);
  EXPECT_EQ(1, w.mask[1]);
  EXPECT_EQ(1, w.carried[0]);
  // The default index has no files, so there is no code page to convert to and the term's own
  // CCSID is recorded.
  EXPECT_EQ(850, words.get_codepages()[0]);
  EXPECT_EQ(1, words.get_masksUsed());
  const VLT_STRUCTWORD &p = words.get_words()[1];
  EXPECT_EQ(100, p.precision);
  EXPECT_EQ('N', p.casesens);
  EXPECT_EQ(0, p.mask[0]);
  ASSERT_NE(nullptr, words.get_sectionLinks());
  // The sections were set once on the criterion, and both words link to that same object rather
  // than to copies.
  EXPECT_EQ(sections.get(), words.get_sectionLinks()[0].get());
  EXPECT_EQ(sections.get(), words.get_sectionLinks()[1].get());
  // Precision by matching level: 1-5 give 50-90, anything else 100.
  const int16_t expected[] = {100, 50, 60, 70, 80, 90, 100};
  // The level is also the index into expected; 0 and 6 are the values just outside the range 1 to
  // 5.
  for (unsigned char level = 0; level <= 6; ++level) {
    QSXSearchTerm m = term("x");
    m.get_qualifier().set_matchingLevel(level);
    std::unique_ptr<QSXVLTIntQuery> r = build(criterion(group({m})));
    EXPECT_EQ(expected[level], r->get_termArray().get_words()[0].precision) << int(level);
  }
}

// The word texts belong to the query: they stay valid after the token list is gone.
TEST_F(NgramQuery, WordTextsOutliveTheTokens) {
  std::unique_ptr<QSXVLTIntQuery> q = build(criterion({"alpha", "beta"}));
  const VLT_STRUCTWORD *w = q->get_termArray().get_words();
  EXPECT_EQ("alpha", std::string(w[0].wordp, w[0].wordlen));
  EXPECT_EQ("beta", std::string(w[1].wordp, w[1].wordlen));
}

TEST_F(NgramQuery, CodePagesOfTheIndexes) {
  // locateIndex looks an index up by its id and passes the path on unchanged, hence the closing
  // slash.
  dirs_["UTF"] = dir_.path() + "utf/";
  dirs_["LAT"] = dir_.path() + "lat/";
  dirs_["PC"] = dir_.path() + "pc/";
  for (auto &d : dirs_) ASSERT_EQ(0, mkdir(d.second.c_str(), 0700));
  buildIndex(dirs_["UTF"], "UTF", static_cast<QSXCCSID>(1208));
  buildIndex(dirs_["LAT"], "LAT", static_cast<QSXCCSID>(819));
  buildIndex(dirs_["PC"], "PC", static_cast<QSXCCSID>(850));

  // CCSID 850 on a UTF-8 index: stored in UTF-8 with code page 34; the non-ASCII single mask
  // reaches the word as the first byte of its UTF-8 form.
  scope({"UTF"});
  QSXSearchTerm t = term("caf\x82");
  // encodeMasks is not called here, so the mask character stays in the text and is converted with
  // it. Byte 82 becomes the two bytes C3 A9, and the word grows from four bytes to five.
  t.get_masks().setSingleCharMask('\x82');
  std::unique_ptr<QSXVLTIntQuery> q = build(criterion(group({t})));
  const VLT_STRUCTWORD &w = q->get_termArray().get_words()[0];
  EXPECT_EQ("caf\xC3\xA9", std::string(w.wordp, w.wordlen));
  EXPECT_EQ(34, q->get_termArray().get_codepages()[0]);
  EXPECT_EQ(0xC3, w.mask[1]);

  // The index of the term's own code page keeps the text and the CCSID.
  scope({"PC"});
  q = build(criterion({"caf\x82"}));
  EXPECT_EQ("caf\x82", std::string(q->get_termArray().get_words()[0].wordp, 4));
  EXPECT_EQ(850, q->get_termArray().get_codepages()[0]);

  // Another code page: 441, also when only a later index of the scope differs.
  scope({"LAT"});
  // The term is in 850 and the index in 819. The code pages are compared, not the characters, so
  // even a plain "a" is refused.
  EXPECT_EQ(441u, failure(tokens(criterion({"a"}))));
  // UTF and PC both accept an 850 term, so the error can only come from the third index.
  scope({"UTF", "PC", "LAT"});
  EXPECT_EQ(441u, failure(tokens(criterion({"a"}))));
  // An index without files ends the check: nothing after it is compared.
  scope({"NOFILES", "LAT"});
  EXPECT_EQ(" 1", searchOrder(*build(criterion({"a"}))));
  // A CCSID outside the mapping table.
  scope({"PC"});
  // CCSID 37 also differs from the index's 850, yet the error is 1073 and not 441: the failed
  // mapping is what gets reported.
  EXPECT_EQ(1073u, failure(tokens(criterion(group({term("a", 37)})))));
}

TEST_F(NgramQuery, BoundaryFlagAndBlankTerms) {
  // The boundary flag is accepted for a term in 949 and refused with 444 for the same text in 850.
  QSXSearchTerm korean = term("a", 949);
  korean.get_qualifier().set_boundary(1);
  EXPECT_EQ(" 1", searchOrder(*build(criterion(group({korean})))));
  QSXSearchTerm latin = term("a", 850);
  latin.get_qualifier().set_boundary(1);
  EXPECT_EQ(444u, failure(tokens(criterion(group({latin})))));

  QSXSearchScope &s = scope();
  // The analysis is called directly here, over an empty query. It works on a reference to that
  // query, so the query is declared first and destroyed last.
  std::unique_ptr<QSXVLTIntQuery> q(new QSXVLTIntQuery(*env_, &s));
  DirAnalysis a(*q, dirs_, empty_);
  // In 932 the pair 81 40 is the double-byte blank and may be mixed with single blanks. Byte 81
  // followed by anything else, or by nothing, is not blank. In 850 the same pair is two ordinary
  // characters. An empty text counts as blank.
  struct Case {
    unsigned short ccsid;
    std::string text;
    bool blank;
  } cases[] = {
      {932, "\x81\x40 \x81\x40", true}, {932, " \x81\x40", true}, {932, "\x81\x41", false},
      {932, "\x81 ", false},            {932, "\x81", false},     {850, "   ", true},
      {850, "", true},                  {850, "\x81\x40", false}, {850, " a ", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.blank, a.checkForBlankSearchTerm(static_cast<QSXCCSID>(c.ccsid), c.text.data(),
                                                 static_cast<uint16_t>(c.text.size())))
        << c.ccsid << " [" << c.text << "]";
}

TEST_F(NgramQuery, OrderStringLimit) {
  std::vector<std::string> many(3000, "w");
  std::vector<QSXSearchTerm> terms;
  for (auto &s : many) terms.push_back(term(s));
  // 3000 words fit; the 32768-byte limit stops a query that would pass it.
  EXPECT_EQ(3000, build(criterion(group(terms)))->get_termArray().get_count());
  terms.insert(terms.end(), terms.begin(), terms.end());
  terms.insert(terms.end(), terms.begin(), terms.end());
  // Each further word costs a plus sign, two blanks and its number. 3000 words take about 19,900
  // characters, while the 12,000 terms here would need about 84,900.
  EXPECT_EQ(778u, failure(tokens(criterion(group(terms)))));
}

// More converted texts than the 1000 a fixed table would hold: every word keeps its own text.
TEST_F(NgramQuery, OwnedBuffersHaveNoFixedLimit) {
  std::vector<QSXSearchTerm> terms;
  for (int i = 0; i < 1500; ++i) terms.push_back(term("t" + std::to_string(i)));
  std::unique_ptr<QSXVLTIntQuery> q = build(criterion(group(terms)));
  QSXVLTIntSearchTermArray &words = q->get_termArray();
  ASSERT_EQ(1500, words.get_count());
  // There is one owned buffer for each word, although this scope has no index files that would
  // call for another code page.
  EXPECT_EQ(1500u, words.get_ownedBufferCount());
  EXPECT_EQ("t1499", std::string(words.get_words()[1499].wordp, words.get_words()[1499].wordlen));
  // The first word is checked after the last to show that growing the tables left the early texts
  // in place.
  EXPECT_EQ("t0", std::string(words.get_words()[0].wordp, words.get_words()[0].wordlen));
}

// ---------------------------------------------------------------------------------------------
// Attribute criteria

namespace {

// x has no type and so is a text section, which cannot be compared with a number.
const char kModels[] = "[MODELS]\nmodelname = m, default\n[m]\n"
                       "i = i, integer\nf = f, float\nd = d, date\nx = x\n";

// One condition: a section, its comparisons, the number of parentheses opened before and closed
// after it, and the operator that joins it to the next condition.
struct Cond {
  const char *section;
  std::vector<std::pair<QSXComparison, const char *>> values;
  unsigned char open = 0, close = 0;
  QSXTokenType follow = QSX_TOKEN_CRITERION;  // none
};

} // namespace

class NgramItems : public NgramQuery {
protected:
  void SetUp() override {
    NgramQuery::SetUp();
    // The file has to exist before the model is constructed from its name.
    ASSERT_TRUE(writeFileBytes(dir_.file("kovmodel.ini"), kModels));
    model_.reset(new QSXDocumentModel(OsClFilename(dir_.file("kovmodel.ini").c_str())));
  }
  std::unique_ptr<QSXQueryToken> criterionOf(const std::vector<Cond> &conds) {
    auto c = std::make_unique<QSXAttributeCriterion>();
    for (const Cond &d : conds) {
      QSXAttributeArgument arg;
      QSXSecNamesLink s(new QSXSectionNames(819));
      s->addSectionName(d.section, std::strlen(d.section));
      arg.setSections(s);
      for (auto &v : d.values) arg.addValue(v.first, 850, QSXVarChar(v.second));
      arg.set_openCount(d.open);
      arg.set_closeCount(d.close);
      if (d.follow != QSX_TOKEN_CRITERION) arg.setFollowingOperator(d.follow);
      QSXDocumentModel *models[] = {model_.get(), nullptr};
      QSXIndexType type = QSX_VLT;
      // The argument is checked against the null-terminated model list once its sections, values
      // and operator are set, and before it is added to the criterion.
      arg.complies2(type, true, models);
      c->add(arg);
    }
    return c;
  }
  std::unique_ptr<QSXDocumentModel> model_;
};

TEST_F(NgramItems, ItemOrders) {
  // The whole criterion gets one outer pair of parentheses. In the last case the second condition
  // opens one more and the third closes it, giving 2 + 3 inside.
  struct Case {
    const char *name;
    std::vector<Cond> conds;
    const char *order;
  } cases[] = {
      {"one", {{"i", {{QSX_COMPARE_GREATER_EQUAL, "5"}}}}, "( 1 )"},
      {"or with parenthesis",
       {{"i", {{QSX_COMPARE_EQUAL, "1"}}, 0, 0, QSX_TOKEN_OR}, {"f", {{QSX_COMPARE_LESS, "2.5"}}, 1, 1}},
       "( 1 + ( 2 ) )"},
      {"and of or",
       {{"i", {{QSX_COMPARE_EQUAL, "1"}}, 0, 0, QSX_TOKEN_AND},
        {"i", {{QSX_COMPARE_EQUAL, "2"}}, 1, 0, QSX_TOKEN_OR},
        {"i", {{QSX_COMPARE_EQUAL, "3"}}, 0, 1}},
       "( 1 * ( 2 + 3 ) )"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QSXVLTIntQuery> q = build(criterionOf(c.conds));
    EXPECT_EQ(c.order, itemOrder(*q));
    // Items alone make a valid query: the search order stays empty and no 420 is raised.
    EXPECT_EQ("", searchOrder(*q));
    EXPECT_EQ(c.conds.size(), q->get_itemArray().get_count());
  }
  // Bounds: > 1 and <= 9; >= 5 alone.
  std::unique_ptr<QSXVLTIntQuery> q = build(criterionOf(
      {{"i", {{QSX_COMPARE_GREATER, "1"}, {QSX_COMPARE_LESS_EQUAL, "9"}}, 0, 0, QSX_TOKEN_AND},
       {"i", {{QSX_COMPARE_GREATER_EQUAL, "5"}}}}));
  const VLT_CONDITEM *it = q->get_itemArray().get_items();
  EXPECT_EQ('N', it[0].item_type);
  EXPECT_EQ(1.0, it[0].num_min_value);
  // 'X' excludes the bound itself and 'I' includes it.
  EXPECT_EQ('X', it[0].num_min_equal);
  EXPECT_EQ(9.0, it[0].num_max_value);
  EXPECT_EQ('I', it[0].num_max_equal);
  EXPECT_EQ(5.0, it[1].num_min_value);
  EXPECT_EQ('I', it[1].num_min_equal);
  // A side without a comparison holds the largest float value, marked as included.
  EXPECT_EQ(3.4028234663852886e38, it[1].num_max_value);
  EXPECT_EQ('I', it[1].num_max_equal);
  EXPECT_EQ(0, it[1].item_number);
  EXPECT_NE(nullptr, q->get_itemArray().get_sectionLinks()[1].get());
}

TEST_F(NgramItems, Failures) {
  // A value must be a single number (1803) in a section with a numeric type (1804). Two values
  // must bound opposite sides, so two maxima, or an equal with a second value, give 1800.
  struct Case {
    const char *name;
    std::vector<Cond> conds;
    unsigned long error;
  } cases[] = {
      {"two values in one text", {{"i", {{QSX_COMPARE_EQUAL, "5 6"}}}}, 1803},
      {"invalid value", {{"i", {{QSX_COMPARE_EQUAL, "five"}}}}, 1803},
      {"text section", {{"x", {{QSX_COMPARE_EQUAL, "5"}}}}, 1804},
      {"two maxima", {{"i", {{QSX_COMPARE_LESS, "10"}, {QSX_COMPARE_LESS_EQUAL, "2"}}}}, 1800},
      {"two values with equal", {{"i", {{QSX_COMPARE_EQUAL, "10"}, {QSX_COMPARE_LESS, "2"}}}}, 1800},
      {"no conditions", {}, 1802},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // criterionOf runs before failure() starts to catch errors, so these ids come from the builder
    // and not from complies2.
    EXPECT_EQ(c.error, failure(tokens(criterionOf(c.conds))));
  }
}

// A text criterion and an attribute criterion fill both orders.
TEST_F(NgramItems, TextAndItems) {
  std::unique_ptr<QSXVLTIntQuery> q = build(tokens(
      criterion({"a"}), criterionOf({{"i", {{QSX_COMPARE_LESS, "3"}}}})));
  // Words and items are numbered separately, so both orders start at 1.
  EXPECT_EQ(" 1", searchOrder(*q));
  EXPECT_EQ("( 1 )", itemOrder(*q));
}
