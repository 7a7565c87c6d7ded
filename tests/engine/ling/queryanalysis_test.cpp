// The native query analysis over the linguistic services: criteria, operators and brackets into
// internal tokens with the drop rules, proximity groups, sections, free text, the term kinds and
// the attribute criteria with their numeric ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "tests/engine/ling/analysisfixture.h"
#include "tests/support/qsxtest.h"

namespace {

using namespace analysistest;
using ListType = QSXClZylQueryItemListType;

// These tests push query tokens through QSXZylQueryAnalysis into a Target and compare the printed
// token list, so one string shows order, brackets and dropped operators together. Tokens come from
// a query text through queryOf, or from criteria built by hand where a case needs sections, a
// proximity kind or a special term. Failures are compared by error id, often along with the tokens
// appended before them. The attribute tests first resolve section names against a document model,
// since the section's type decides how a value is read. The closing test writes token records
// straight into a request area, without the analysis.
class QueryAnalysis : public AnalysisFixture {};

// Criteria joined by operators in subqueries: what yields nothing leaves no trace.
TEST_F(QueryAnalysis, CriteriaOperatorsAndBracketsWithTheDropRules) {
  // An operand that yields nothing takes an operator with it: in "cat & ? | dog" the mask and the
  // "&" before it go, and "|" then joins the two survivors. A bracket with one survivor stays,
  // while a bracket left empty goes together with its operator.
  struct Case {
    const char *query, *tokens;
  } cases[] = {
      {"cat & ( dog | fox )", "cat & ( dog | fox )"},
      {"cat & ( dog | - )", "cat & ( dog )"},
      {"cat & -", "cat"},
      {"- & cat", "cat"},
      {"cat & ( - | - )", "cat"},
      {"( - ) | cat", "cat"},
      {"cat & *", "cat"},  // a lone mask
      {"cat & ? | dog", "cat | dog"},
      {"cat & mou*", "cat & mou*"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.tokens, analysed(c.query)) << c.query;
}

TEST_F(QueryAnalysis, ProximityGroups) {
  // Builds one criterion with a search argument per text. An empty text or a lone mask gives an
  // argument that yields nothing, which is how the cases thin out a group; the sections belong to
  // the whole group, not to an argument.
  auto proximity = [](QSXTokenType kind, std::initializer_list<const char *> args, bool sections) {
    auto p = std::make_unique<QSXProximityQueryCriterion>(kind);
    for (const char *text : args) {
      QSXSearchArgument a;
      a.add(plainTerm(text));
      p->add(a);
    }
    if (sections) p->setSections(sectionsOf({"title"}));
    return p;
  };
  struct Case {
    const char *name;
    std::unique_ptr<QSXProximityQueryCriterion> criterion;
    const char *tokens;
  } cases[] = {
      {"two", proximity(QSX_TOKEN_PROXIMITY_3, {"cat", "dog"}, false), "cat & ( ( cat ) p3 ( dog ) )"},
      {"sections", proximity(QSX_TOKEN_PROXIMITY_4, {"cat", "", "dog"}, true), "cat & S ( ( cat ) p4 ( dog ) )"},
      {"one survivor", proximity(QSX_TOKEN_PROXIMITY_3, {"", "dog"}, false), "cat & ( ( dog ) )"},
      {"none", proximity(QSX_TOKEN_PROXIMITY_3, {"", "*"}, true), "cat"},  // mended: no trailing "&"
  };
  // The reference is not const because each criterion is moved into the token vector, so a case
  // can run only once.
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Target target;
    // The leading "cat &" puts an operator in front of the group, so the cases also show its fate:
    // it stays while one argument survives and goes when none does.
    auto tokens = queryOf("cat &");
    tokens.push_back(std::move(c.criterion));
    run(tokens, target);
    EXPECT_EQ(c.tokens, printed(target.main));
  }
}

// Mended: the negated criterion closes its bracket only after a section token that opened "(^".
TEST_F(QueryAnalysis, SectionsOfPlainAndNegatedCriteria) {
  // The class of the criterion and the caret on its names vary independently. Only the row with a
  // negated criterion, a caret and at least one name prints "S^" and the closing bracket; without
  // names the caret has no effect and a plain "S" remains.
  struct Case {
    const char *name;
    bool negated, caret;
    std::initializer_list<const char *> names;
    const char *tokens;
  } cases[] = {
      {"plain", false, false, {"title"}, "S cat"},
      {"negated with caret", true, true, {"title"}, "S^ cat )"},
      {"negated without caret", true, false, {"title"}, "S cat"},
      {"negated, caret, no names", true, true, {}, "S cat"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXSecNamesLink names = sectionsOf(c.names);
    // The caret is a property of the section names, not of the criterion, so it is set on the
    // names object here.
    if (c.caret) names->setNegated();
    std::vector<std::unique_ptr<QSXQueryToken>> tokens;
    if (c.negated) {
      auto n = criterionOf<QSXNegatedQueryCriterion>(plainTerm("cat"));
      n->setSections(names);
      tokens.push_back(std::move(n));
    } else {
      auto p = criterionOf<QSXQueryCriterion>(plainTerm("cat"));
      p->setSections(names);
      tokens.push_back(std::move(p));
    }
    Target target;
    run(tokens, target);
    EXPECT_EQ(c.tokens, printed(target.main));
  }
}

// Free text goes to the free-text list; a Boolean query has none (428, mended); a free-text
// term that yields nothing is 420, unlike a criterion.
TEST_F(QueryAnalysis, FreeTextArguments) {
  QSXFreeTextArgument text(plainTerm("fast mice"));
  text.setSections(sectionsOf({"body"}));
  QSXFreeTextArgument empty(plainTerm(""));
  {
    // The number given to Target selects the kind of query: with 1 free text is refused, with 3 it
    // goes to a list of its own beside the Boolean tokens, and with 2 it goes to the main list.
    Target boolean(1);
    QSXZylQueryAnalysis analysis(ling_, &boolean);
    EXPECT_EQ(428u, errorIdOf([&] { text.accept(analysis); }));
    EXPECT_TRUE(boolean.main.empty());
  }
  {
    // Attribute then free text: a working hybrid query.
    Target hybrid(3);
    run(queryOf("cat & dog"), hybrid);
    QSXZylQueryAnalysis analysis(ling_, &hybrid);
    text.accept(analysis);
    EXPECT_EQ("cat & dog", printed(hybrid.main));
    ASSERT_EQ("FT", printed(hybrid.freeText));
    // The query type is read back from the argument's own term, after the analysis has visited it.
    EXPECT_EQ(QSX_QUERY_TYPE_FREETEXT, text.get_term().get_qualifier().get_separator().get_queryType());
    // The failing argument must leave the free-text list as it was, hence the second look at the
    // same "FT" below.
    EXPECT_EQ(420u, errorIdOf([&] { empty.accept(analysis); }));
    EXPECT_EQ("FT", printed(hybrid.freeText));
  }
  {
    Target freeText(2);
    QSXZylQueryAnalysis analysis(ling_, &freeText);
    text.accept(analysis);
    EXPECT_EQ("FT", printed(freeText.main));
  }
}

// One task bit per kind, seen in the expansion lists the services answer.
TEST_F(QueryAnalysis, TermKindsAskForTheirExpansion) {
  // Joins the names of the expansion lists on the first term of the first output item, in
  // container order. Each name is followed by a blank, so the expected strings end in one too.
  auto kindsOf = [](const QSXIntZylSearchTerm &t) {
    std::string s;
    const QSXClZylQueryTerm &w = t.get_outputItems()->at(0).get_terms().at(0);
    for (size_t i = 0; i < w.get_expansions().size(); ++i)
      s += ListType::name(static_cast<ListType::EnType>(w.get_expansions().at(i).get_type())) + std::string(" ");
    return s;
  };
  // This term and the next differ only in processing level: inflect asks for lemmas and
  // inflections, precise for lemmas alone.
  QSXSearchTerm inflect = plainTerm("mice");
  inflect.get_qualifier().set_processingLevel(QSXSearchTermQualifier::levelInflect);
  QSXSearchTerm precise = plainTerm("mice");
  precise.get_qualifier().set_processingLevel(QSXSearchTermQualifier::levelPrecise);
  QSXSynonymSearchTerm synonym{QSXString("fast")};
  synonym.set_language(6011);
  QSXSoundexSearchTerm soundex{QSXString("mice")};
  soundex.set_language(6011);
  struct Case {
    const char *name;
    QSXSearchTermBase *term;
    const char *lists;
  } cases[] = {
      {"inflect", &inflect, "Lemma Inflection "},
      {"precise", &precise, "Lemma "},
      {"synonym", &synonym, "Synonym "},
      {"soundex", &soundex, "Lemma Soundex "},
  };
  Target target;
  QSXZylQueryAnalysis analysis(ling_, &target);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The term is converted directly, without a criterion around it, and the caller owns the token
    // that comes back.
    std::unique_ptr<QSXIntZylSearchTerm> token(analysis.convert2Int(c.term));
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(c.lists, kindsOf(*token));
  }
}

// 804 for a relation the services refuse, 428 for an unknown kind; what was appended before
// stays.
TEST_F(QueryAnalysis, TermErrorsKeepTheTokensBefore) {
  // A term whose type the analysis does not know. It overrides clone as well, so that a copy keeps
  // the foreign type instead of turning into a plain search term.
  struct Unknown : QSXSearchTerm {
    Unknown() : QSXSearchTerm(QSXString("a")) {}
    QSXSearchTermBase *clone() const override { return new Unknown(*this); }
    TermType getTermType() const override { return static_cast<TermType>(4); }
  };
  const QSXString relation("REFUSED");
  QSXThesaurusSearchTerm thesaurus(QSXString("car"), &relation);
  Target target;
  // The query ends in an operator on purpose: the thesaurus criterion fails before it supplies the
  // right operand, and "cat &" must still be there afterwards, operator included.
  run(queryOf("cat &"), target);
  QSXZylQueryAnalysis analysis(ling_, &target);
  EXPECT_EQ(804u, errorIdOf([&] { criterionOf<QSXQueryCriterion>(thesaurus)->accept(analysis); }));
  Unknown unknown;
  EXPECT_EQ(428u, errorIdOf([&] { analysis.convert2Int(&unknown); }));
  EXPECT_EQ("cat &", printed(target.main));
}

// ---------------------------------------------------------------- attribute criteria

class AttributeAnalysis : public AnalysisFixture {
protected:
  // Writes a model in which each section letter stands for one value type, except x, which has
  // none and so serves the 1804 case. If the file cannot be written, the assertion ends SetUp and
  // the test body does not run.
  void SetUp() override {
    AnalysisFixture::SetUp();
    ASSERT_TRUE(writeFileBytes(dir_ + "kovmodel.ini",
                               "[MODELS]\nmodelname = m, default\n[m]\n"
                               "d = d, date\nt = t, time\ni = i, integer\nf = f, float\nx = x\n"));
    model_ = std::make_unique<QSXDocumentModel>(OsClFilename((dir_ + "kovmodel.ini").c_str()));
  }
  struct Value {
    QSXComparison comparison;
    const char *text;
  };
  // One argument over section `section` (resolved against the model).
  QSXAttributeArgument argument(const char *section, std::initializer_list<Value> values, int open = 0,
                                int close = 0, int op = -1) {
    QSXAttributeArgument a;
    QSXSecNamesLink names = sectionsOf({section});
    // The array of models ends with a null pointer. The names are checked against it before the
    // argument gets them, since an argument whose section has no type is refused.
    QSXDocumentModel *models[] = {model_.get(), nullptr};
    names->groupAt(0).checkTypes(models);
    a.setSections(names);
    for (const Value &v : values) a.addValue(v.comparison, 850, QSXVarChar(v.text));
    a.set_openCount(static_cast<unsigned char>(open));
    a.set_closeCount(static_cast<unsigned char>(close));
    // The operator belongs to the argument before it, so the default of -1 leaves the last or only
    // argument without one.
    if (op >= 0) a.setFollowingOperator(static_cast<QSXTokenType>(op));
    return a;
  }
  // The tokens of a criterion, or "error N" with the tokens appended before it.
  std::string analysed(std::initializer_list<QSXAttributeArgument> arguments) {
    QSXAttributeCriterion criterion;
    for (const QSXAttributeArgument &a : arguments) criterion.add(a);
    Target target;
    QSXZylQueryAnalysis analysis(ling_, &target);
    // An id of 0 means that nothing was thrown, and the tokens are printed either way. A failure
    // before the first token therefore reads "error 1802: " with nothing after the blank.
    const unsigned long id = errorIdOf([&] { criterion.accept(analysis); });
    return (id ? "error " + std::to_string(id) + ": " : "") + printed(target.main);
  }
  std::unique_ptr<QSXDocumentModel> model_;
};

// Nine significant digits tell any two floats apart: the neighbour above 5 prints as 5.00000048,
// whereas a plain %g would show 5 for both and hide a missing step.
std::string range(float lower, float upper) {
  char text[80];
  std::snprintf(text, sizeof text, "FS( S [%.9g,%.9g] )FE", lower, upper);
  return text;
}

TEST_F(AttributeAnalysis, ComparisonsBecomeClosedRanges) {
  // A side without a bound is closed with the largest finite float, not with infinity.
  const float top = std::numeric_limits<float>::max();
  const QSXComparison EQ = QSX_COMPARE_EQUAL, LT = QSX_COMPARE_LESS, GT = QSX_COMPARE_GREATER,
                      LE = QSX_COMPARE_LESS_EQUAL, GE = QSX_COMPARE_GREATER_EQUAL;
  // Strict bounds move to the neighbouring float, so "> 10 < 10" gives a lower end above the upper
  // one and is refused, while ">= 10 <= 10" is the single point 10. Value and type errors come
  // before the section token, hence "FS(" alone; errors in the combination of bounds come after
  // it, hence "FS( S". The date equals 2024*512 + 3*32 + 15 and the time 7*4096 + 30*64.
  struct Case {
    const char *name;
    QSXAttributeArgument arg;
    std::string tokens;
  } cases[] = {
      {"> 5", argument("i", {{GT, "5"}}), range(std::nextafter(5.0f, 6.0f), top)},
      {"< 5", argument("i", {{LT, "5"}}), range(-top, std::nextafter(5.0f, 4.0f))},
      {"= 5", argument("i", {{EQ, "5"}}), range(5, 5)},
      {"> -5", argument("i", {{GT, "-5"}}), range(std::nextafter(-5.0f, 0.0f), top)},
      {"< -5", argument("i", {{LT, "-5"}}), range(-top, std::nextafter(-5.0f, -6.0f))},
      {">= 10 <= 10", argument("i", {{GE, "10"}, {LE, "10"}}), range(10, 10)},
      {"<= 20 >= 10", argument("f", {{LE, "20"}, {GE, "10"}}), range(10, 20)},
      {"> 10 < 10", argument("i", {{GT, "10"}, {LT, "10"}}), "error 1803: FS( S"},
      {"> and >=", argument("i", {{GT, "1"}, {GE, "2"}}), "error 1800: FS( S"},
      {"= first", argument("i", {{EQ, "1"}, {LE, "2"}}), "error 1800: FS( S"},
      {"date", argument("d", {{EQ, "2024-03-15"}}), range(1036399, 1036399)},
      {"two dates", argument("d", {{EQ, "2024-03-15 2024-03-16"}}), "error 1803: FS("},
      {"date and word", argument("d", {{EQ, "2024-03-15 soon"}}), "error 1803: FS("},
      {"time", argument("t", {{GE, "07:30"}}), range(30592, top)},
      {"no type", argument("x", {{EQ, "1"}}), "error 1804: FS("},
  };
  for (Case &c : cases) EXPECT_EQ(c.tokens, analysed({c.arg})) << c.name;
}

TEST_F(AttributeAnalysis, ArgumentsWithBracketsAndOperators) {
  const QSXComparison EQ = QSX_COMPARE_EQUAL;
  EXPECT_EQ("FS( ( S [1,1] ) | S [2,2] )FE",
            analysed({argument("i", {{EQ, "1"}}, 1, 1, QSX_TOKEN_OR), argument("i", {{EQ, "2"}})}));
  EXPECT_EQ("FS( S [1,1] & S [2,2] )FE",
            analysed({argument("i", {{EQ, "1"}}, 0, 0, QSX_TOKEN_AND), argument("i", {{EQ, "2"}})}));
  // A closing bracket is not accepted as a joining operator, and the error comes only after the
  // first argument has been written in full.
  EXPECT_EQ("error 1800: FS( S [1,1]",
            analysed({argument("i", {{EQ, "1"}}, 0, 0, QSX_TOKEN_CLOSE), argument("i", {{EQ, "2"}})}));
  // This argument has a value but no section, which fails after the opening delimiter; a criterion
  // without arguments fails before it.
  QSXAttributeArgument unnamed;
  unnamed.addValue(EQ, 850, QSXVarChar("1"));
  EXPECT_EQ("error 1801: FS(", analysed({unnamed}));
  EXPECT_EQ("error 1802: ", analysed({}));
}

// The attribute part stands before the expression it restricts; mended: an operator that the
// expression's empty first criterion leaves right after it is dropped, as at the start.
TEST_F(AttributeAnalysis, AttributePartBeforeTheExpression) {
  auto criterion = std::make_unique<QSXAttributeCriterion>();
  criterion->add(argument("i", {{QSX_COMPARE_EQUAL, "1"}}));
  std::vector<std::unique_ptr<QSXQueryToken>> tokens;
  tokens.push_back(std::move(criterion));
  // Both parts go through one run, so the "&" left over from the empty "-" would otherwise stand
  // directly behind ")FE".
  for (auto &t : queryOf("- & cat")) tokens.push_back(std::move(t));
  Target target;
  run(tokens, target);
  EXPECT_EQ("FS( S [1,1] )FE cat", printed(target.main));
}

// The range records: ">=" lower "<=" upper in host order, and the delimiters.
TEST(NumericToken, Records) {
  ReqParms *area = ReqParms::Create();
  // The same counter goes through all three writers and must still be 0 at the end.
  unsigned short counter = 0;
  QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::START).write2DS(*area, counter, 'N');
  QSXIntNumericToken(2.5f, QSX_COMPARE_GREATER_EQUAL, 4.0f, QSX_COMPARE_LESS_EQUAL).write2DS(*area, counter, 'N');
  QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::END).write2DS(*area, counter, 'N');
  const float lower = 2.5f, upper = 4.0f;
  std::string expected = "FS(>=";
  // The length is given because the bytes of 2.5f include zeros, which would end a C string early.
  // The whole comes to 3 + 12 + 4 = 19 bytes.
  expected.append(reinterpret_cast<const char *>(&lower), 4);
  expected += "<=";
  expected.append(reinterpret_cast<const char *>(&upper), 4);
  expected += ")FE ";
  EXPECT_EQ(expected, std::string(area->text, area->length));
  EXPECT_EQ(0, counter);
  // The area is released by hand, so the checks above are EXPECTs: a failing ASSERT would return
  // before this line.
  ReqParms::Delete(area);
}

}  // namespace
