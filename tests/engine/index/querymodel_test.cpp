// The query model: term checks per index type, masks and the sentence separator, criteria and
// arguments, analysis dispatch, section patterns and types.
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/index/argument.h"
#include "engine/index/querytoken.h"
#include "engine/index/searchterm.h"
#include "engine/index/sectionnames.h"
#include "services/config/docmodel.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// Message number and first two inserts of what f throws (0 and "" when nothing).
struct Raised {
  // Zero marks a normal return, so the tables below can use 0 for an accepted option and compare
  // both outcomes in the same way.
  unsigned long id = 0;
  std::string insert1, insert2;
};
// Runs f and turns a QSXException into plain values. The inserts are copied into strings because
// the exception object ends with its handler. An exception of another type is not caught here and
// fails the calling test.
template <class F> Raised raisedBy(F f) {
  Raised r;
  try {
    f();
  } catch (const QSXException &e) {
    r.id = e.errorId();
    // A null insert is mapped to an empty string first, because a std::string must not be built
    // from a null pointer.
    r.insert1 = e.insert(1) ? e.insert(1) : "";
    r.insert2 = e.insert(2) ? e.insert(2) : "";
  }
  return r;
}

// The order is part of the test data: position i here is column i of byType in the acceptance
// matrix. Reordering or inserting a type shifts the expectations of every row there.
const QSXIndexType kTypes[] = {QSX_LING, QSX_DUAL, QSX_PREC, QSX_NORM, QSX_VLT, QSX_VLTC};

// Returns the base type so that plain, synonym, thesaurus and sound-alike terms can be made and
// stored through one pointer type.
std::unique_ptr<QSXSearchTermBase> plainTerm(const char *text = "word") {
  return std::make_unique<QSXSearchTerm>(QSXString(text));
}

// A section list of one group of model `model` (none: default model) holding `names`.
QSXSecNamesLink sectionsOf(const char *model, std::initializer_list<const char *> names) {
  // The constructor already opens the first group, so no addGroup call is needed before names are
  // added. The link counts as one reference to the new object, which the reference counts in
  // CopiesShareSectionsAndCopyTermsDeeply rely on.
  QSXSecNamesLink link(model ? new QSXSectionNames(819, model, std::string(model).size())
                             : new QSXSectionNames(819));
  // Names are passed with an explicit byte length, without the terminating zero.
  for (const char *n : names) link->addSectionName(n, std::string(n).size());
  return link;
}

} // namespace

// One row per option: the message each index type answers (0 accepted), with the keyword and
// type-name inserts of 439.
TEST(SearchTermCompliance, AcceptanceMatrix) {
  // The keyword is compared only when the message is 439; for other messages the empty string is
  // just a filler.
  struct Expect {
    unsigned long id;
    const char *keyword;
  };
  struct Row {
    const char *name;
    // A factory rather than a finished term, because complies2 can change the dual flag of the
    // term it checks. Each index type therefore gets a new term.
    std::function<std::unique_ptr<QSXSearchTermBase>()> make;
    Expect byType[6]; // types 1, 2, 3, 7, 5, 6
  };
  // Turns a change to the qualifier into a factory for a plain term with that change. The setter
  // is captured by value because the returned lambda outlives this call's parameter.
  auto withQualifier = [](std::function<void(QSXSearchTermQualifier &)> set) {
    return [set] {
      auto t = plainTerm();
      set(t->get_qualifier());
      return t;
    };
  };
  const Expect ok{0, ""};
  const Row rows[] = {
      {"level 0 lemma", withQualifier([](auto &q) { q.set_processingLevel(0); }),
       {ok, ok, {432, ""}, ok, ok, ok}},
      {"level 1", withQualifier([](auto &q) { q.set_processingLevel(1); }),
       {ok, ok, ok, ok, {437, ""}, {437, ""}}},
      {"level 2 precise", withQualifier([](auto &q) { q.set_processingLevel(2); }),
       {{431, ""}, ok, ok, ok, ok, ok}},
      {"level 3", withQualifier([](auto &q) { q.set_processingLevel(3); }), {ok, ok, ok, ok, ok, ok}},
      {"level 4", withQualifier([](auto &q) { q.set_processingLevel(4); }),
       {ok, ok, ok, ok, {437, ""}, {437, ""}}},
      {"INFLECT", withQualifier([](auto &q) { q.set_processingLevel(6); }),
       {ok, ok, ok, ok, {439, "INFLECT"}, {439, "INFLECT"}}},
      {"precision S", withQualifier([](auto &q) { q.set_precision('S'); }),
       {ok, ok, ok, ok, {437, ""}, {437, ""}}},
      {"SUBT", withQualifier([](auto &q) { q.set_subt(1); }),
       {ok, ok, ok, ok, {439, "SUBT"}, {439, "SUBT"}}},
      {"matching level", withQualifier([](auto &q) { q.set_matchingLevel(3); }),
       {{436, ""}, {436, ""}, {436, ""}, {436, ""}, ok, ok}},
      {"boundary, language 6011", withQualifier([](auto &q) { q.set_boundary(1); }),
       {{444, ""}, {444, ""}, {444, ""}, {444, ""}, {444, ""}, {444, ""}}},
      {"boundary, language 11438",
       [] {
         // Same option as the row above with another language. The n-gram types now accept it,
         // while the four native types still answer 444, so on n-gram types the language decides.
         auto t = plainTerm();
         t->get_qualifier().set_boundary(1);
         t->set_language(11438);
         return t;
       },
       {{444, ""}, {444, ""}, {444, ""}, {444, ""}, ok, ok}},
      {"ESTEM", withQualifier([](auto &q) { q.set_estem(1); }),
       {{439, "ESTEM"}, {439, "ESTEM"}, {439, "ESTEM"}, {439, "ESTEM"}, ok, ok}},
      {"CSENS", withQualifier([](auto &q) { q.set_csens(1); }),
       {{439, "CSENS"}, {439, "CSENS"}, {439, "CSENS"}, {439, "CSENS"}, {439, "CSENS"}, ok}},
      {"sound-alike term", [] { return std::make_unique<QSXSoundexSearchTerm>(QSXString("w")); },
       {ok, ok, ok, ok, {439, "SOUND"}, {439, "SOUND"}}},
      {"masks alone",
       [] {
         // The star in the text only counts as a mask once it is registered as one; otherwise it
         // is an ordinary character.
         auto t = std::make_unique<QSXSearchTerm>(QSXString("w*"));
         t->get_masks().setMultipleCharMask('*');
         return std::unique_ptr<QSXSearchTermBase>(std::move(t));
       },
       {ok, ok, ok, ok, ok, ok}},
      {"matching level with a mask",
       [] {
         // A matching level alone and a mask alone both pass on the n-gram types; only the two
         // together give 438. The native types refuse the matching level itself, so they answer
         // 436 with or without the mask.
         auto t = std::make_unique<QSXSearchTerm>(QSXString("w?"));
         t->get_masks().setSingleCharMask('?');
         t->get_qualifier().set_matchingLevel(3);
         return std::unique_ptr<QSXSearchTermBase>(std::move(t));
       },
       {{436, ""}, {436, ""}, {436, ""}, {436, ""}, {438, ""}, {438, ""}}},
      {"language 8554",
       [] {
         auto t = plainTerm();
         t->set_language(8554);
         return t;
       },
       {{491, ""}, {491, ""}, {491, ""}, {491, ""}, ok, ok}},
      {"language without linguistic support",
       [] {
         // The language is refused only by QSX_LING, unlike 8554 in the row above, which the other
         // three native types refuse too.
         auto t = std::make_unique<QSXSynonymSearchTerm>(QSXString("w"));
         t->set_language(1);
         return std::unique_ptr<QSXSearchTermBase>(std::move(t));
       },
       {{491, ""}, ok, ok, ok, ok, ok}},
      // Several rejected options: the first check in order decides.
      {"SUBT and precision S", withQualifier([](auto &q) { q.set_subt(1); q.set_precision('S'); }),
       {ok, ok, ok, ok, {437, ""}, {437, ""}}},
      {"INFLECT and CSENS", withQualifier([](auto &q) { q.set_processingLevel(6); q.set_csens(1); }),
       {{439, "CSENS"}, {439, "CSENS"}, {439, "CSENS"}, {439, "CSENS"}, {439, "INFLECT"}, {439, "INFLECT"}}},
      {"matching level and CSENS", withQualifier([](auto &q) { q.set_matchingLevel(1); q.set_csens(1); }),
       {{436, ""}, {436, ""}, {436, ""}, {436, ""}, {439, "CSENS"}, ok}},
  };
  // Checks each row against the six index types. The last three rows fix the order of the checks:
  // precision comes before SUBT, INFLECT before CSENS, and matching level before CSENS. For
  // example, INFLECT with CSENS reports CSENS on QSX_LING, where INFLECT is allowed, but INFLECT
  // on QSX_VLT, where both are refused.
  for (const Row &row : rows) {
    for (int i = 0; i < 6; ++i) {
      QSXIndexType type = kTypes[i];
      // Names the row and type in a failure message, since the expectations below are shared by
      // the whole table.
      SCOPED_TRACE(std::string(row.name) + ", type " + std::to_string(type));
      auto term = row.make();
      Raised r = raisedBy([&] { term->complies2(type); });
      EXPECT_EQ(row.byType[i].id, r.id);
      if (r.id == 439) {
        EXPECT_EQ(row.byType[i].keyword, r.insert1);
        // The sound-alike check reports QSX_VLT even when the index is QSX_VLTC. The other
        // keywords report the name of the type that was checked, so SUBT on QSX_VLTC expects that
        // type's own name.
        const std::string expectedName = std::string(row.byType[i].keyword) == "SOUND"
                                             ? "QSX_VLT"
                                             : qsxIndexTypeName(type);
        EXPECT_EQ(expectedName, r.insert2);
      }
    }
  }
  // QSX_NORM has an empty name, so a 439 on that type, such as the one for ESTEM, carries an empty
  // second insert.
  EXPECT_STREQ("", qsxIndexTypeName(QSX_NORM));
}

// The flag starts as 'F' and is set by complies2. For QSX_DUAL, levels 2 and 3 give 'T' and levels
// 0, 1, 4 and 5 leave 'F'. The cases for other types all give 'T', even at levels where QSX_DUAL
// gives 'F', such as level 5 on QSX_LING.
TEST(SearchTermCompliance, DualFlagIsTheOnlyChangeBeforeAFailure) {
  struct Case {
    QSXIndexType type;
    unsigned char level;
    char dual;
  } cases[] = {{QSX_DUAL, 2, 'T'}, {QSX_DUAL, 3, 'T'}, {QSX_DUAL, 0, 'F'}, {QSX_DUAL, 1, 'F'},
               {QSX_DUAL, 4, 'F'}, {QSX_DUAL, 5, 'F'}, {QSX_LING, 5, 'T'}, {QSX_PREC, 2, 'T'},
               {QSX_NORM, 0, 'T'}, {QSX_VLT, 3, 'T'}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.level));
    QSXSearchTerm t{QSXString("w")};
    t.get_qualifier().set_processingLevel(c.level);
    EXPECT_EQ('F', t.get_qualifier().get_dualFlag());
    QSXIndexType type = c.type;
    // Called without catching anything, so a case added here must be a combination the type
    // accepts; a refusal would end the test with an exception.
    t.complies2(type);
    EXPECT_EQ(c.dual, t.get_qualifier().get_dualFlag());
  }
  // A failure after step 4 leaves the new dual flag; one before it leaves the old.
  QSXSearchTerm late{QSXString("w")};
  // Precision 'S' is refused by QSX_VLT with 437, but only after the dual flag has been set. The
  // flag is therefore 'T' after the failure, while the refused precision stays as it was.
  late.get_qualifier().set_precision('S');
  QSXIndexType ngram = QSX_VLT;
  EXPECT_EQ(437u, errorIdOf([&] { late.complies2(ngram); }));
  EXPECT_EQ('T', late.get_qualifier().get_dualFlag());
  EXPECT_EQ('S', late.get_qualifier().get_precision());
  QSXSearchTerm early{QSXString("w")};
  // Level 0 on QSX_PREC fails with 432 before the flag is touched, so the starting 'F' is still
  // there.
  early.get_qualifier().set_processingLevel(0);
  QSXIndexType prec = QSX_PREC;
  EXPECT_EQ(432u, errorIdOf([&] { early.complies2(prec); }));
  EXPECT_EQ('F', early.get_qualifier().get_dualFlag());
}

// Checks the separator's starting values for four term classes and that clone copies its state
// into an independent object.
TEST(SearchTerm, SeparatorStartsAtZeroAndOneAndTravelsWithCopies) {
  QSXString rel("broader");
  std::vector<std::unique_ptr<QSXSearchTermBase>> terms;
  // The push order matters: the loop compares the position with getTermType, so plain, synonym,
  // thesaurus and sound-alike must sit at 0, 1, 2 and 3. The cast to a thesaurus term further down
  // also relies on position 2.
  terms.push_back(plainTerm());
  terms.push_back(std::make_unique<QSXSynonymSearchTerm>(QSXString("w")));
  terms.push_back(std::make_unique<QSXThesaurusSearchTerm>(QSXString("w"), &rel));
  terms.push_back(std::make_unique<QSXSoundexSearchTerm>(QSXString("w")));
  for (size_t i = 0; i < terms.size(); ++i) {
    SCOPED_TRACE(i);
    QSXSearchTermBase &t = *terms[i];
    EXPECT_EQ(i, static_cast<size_t>(t.getTermType()));
    EXPECT_EQ(0, t.get_qualifier().get_separator().get_lastTokenNumber());
    EXPECT_EQ(1, t.get_qualifier().get_separator().get_expectedSentence());
    // A value other than the starting 0 is set before cloning, so a copy that merely started
    // afresh would be noticed.
    t.get_qualifier().get_separator().set_lastTokenNumber(7);
    // clone returns a raw pointer that the caller has to delete, hence the immediate wrapping.
    std::unique_ptr<QSXSearchTermBase> copy(t.clone());
    EXPECT_EQ(t.getTermType(), copy->getTermType());
    EXPECT_EQ(7, copy->get_qualifier().get_separator().get_lastTokenNumber());
    // The change is made on the copy and then looked for in the original, which shows that the two
    // do not share one separator.
    copy->get_qualifier().get_separator().set_queryType(QSX_QUERY_TYPE_FREETEXT);
    EXPECT_EQ(QSX_QUERY_TYPE_FREETEXT, copy->get_qualifier().get_separator().get_queryType());
    EXPECT_NE(QSX_QUERY_TYPE_FREETEXT, t.get_qualifier().get_separator().get_queryType());
  }
  // A thesaurus term copies its relation, or its lack of one.
  auto &withRelation = static_cast<QSXThesaurusSearchTerm &>(*terms[2]);
  std::unique_ptr<QSXSearchTermBase> c(withRelation.clone());
  ASSERT_NE(nullptr, static_cast<QSXThesaurusSearchTerm &>(*c).get_relation());
  EXPECT_EQ("broader", static_cast<QSXThesaurusSearchTerm &>(*c).get_relation()->text());
  QSXThesaurusSearchTerm none(QSXString("w"), nullptr);
  QSXThesaurusSearchTerm noneCopy(none);
  EXPECT_EQ(nullptr, noneCopy.get_relation());
  // Assigns over a term that has no relation, so assignment must create one and not only overwrite
  // an existing one.
  noneCopy = withRelation;
  ASSERT_NE(nullptr, noneCopy.get_relation());
}

// The two masks of a term must differ, otherwise a character in the text could mean either. The
// second half checks that encoding rewrites both the text and the stored masks of one term only.
TEST(SearchTerm, MasksRefuseTheSameCharacterAndEncodeIntoTheOwnCopy) {
  QSXMaskedSrchTermQualifier m;
  m.setMultipleCharMask('*');
  Raised r = raisedBy([&] { m.setSingleCharMask('*'); });
  EXPECT_EQ(433u, r.id);
  EXPECT_EQ("*", r.insert1);
  // The refused character is not stored: the single-character mask is still unset after the
  // exception.
  EXPECT_EQ(0, m.isSingleCharMaskSet());
  QSXMaskedSrchTermQualifier mirror;
  // The same rule with the setters called in the other order. The refused call leaves the object
  // usable, so a different character is accepted afterwards.
  mirror.setSingleCharMask('?');
  EXPECT_EQ(433u, errorIdOf([&] { mirror.setMultipleCharMask('?'); }));
  EXPECT_EQ(0u, errorIdOf([&] { mirror.setMultipleCharMask('*'); }));

  QSXSearchTerm t{QSXString("ab?c*", QSX_CCSID_PC_LATIN1)};
  t.get_masks().setSingleCharMask('?');
  t.get_masks().setMultipleCharMask('*');
  // Copied before encoding, so the later checks can show that encodeMasks does not reach the text
  // or masks of another copy.
  QSXSearchTerm original(t);
  t.encodeMasks();
  // The single-character mask becomes byte 1 and the multiple-character mask byte 2, so "ab?c*"
  // turns into a, b, 1, c, 2. The literal is split because 'c' is a hexadecimal digit and would
  // otherwise be read as part of the \x01 escape.
  EXPECT_EQ(std::string("ab\x01" "c\x02"), t.get_text().text());
  EXPECT_EQ(QSX_CCSID_PC_LATIN1, t.get_text().get_CCSID());
  // The stored masks change along with the text; if they kept '?' and '*', they would no longer
  // match the encoded bytes.
  EXPECT_EQ(1, t.get_masks().get_singleCharMask());
  EXPECT_EQ(2, t.get_masks().get_multipleCharMask());
  EXPECT_EQ("ab?c*", original.get_text().text());
  EXPECT_EQ('?', original.get_masks().get_singleCharMask());
  // Without masks nothing changes.
  QSXSearchTerm plain{QSXString("a?b")};
  plain.encodeMasks();
  EXPECT_EQ("a?b", plain.get_text().text());
}

// Levels 1 and 4 switch the precision to 'S' and the others leave 'A'. This agrees with the matrix
// above, where levels 1 and 4 get the same 437 on the n-gram types as an explicit precision 'S'.
TEST(SearchTerm, ProcessingLevelSetterSetsPrecisionForOneAndFour) {
  for (unsigned char level = 0; level <= 6; ++level) {
    QSXSearchTermQualifier q;
    q.set_processingLevel(level);
    // The level is converted to int for the message, since an unsigned char would be printed as a
    // control character.
    EXPECT_EQ(level == 1 || level == 4 ? 'S' : 'A', q.get_precision()) << int(level);
  }
}

// ---------------------------------------------------------------------------------------------
// Criteria and arguments

namespace {

QSXSearchArgument argumentOf(std::initializer_list<const char *> words) {
  QSXSearchArgument a;
  for (const char *w : words) a.add(QSXSearchTerm(QSXString(w)));
  return a;
}

} // namespace

// Adding x and y to a negated criterion gives "not x AND not y". On native types complies2
// rewrites this as "x OR y" with the negation on the sections; on n-gram types it stays as added.
// Operator, term flags and section flag must change together, or the query's meaning changes.
TEST(Criteria, NegatedCriterionMovesNegationToSectionsOnNativeIndexes) {
  for (QSXIndexType type : std::vector<QSXIndexType>(std::begin(kTypes), std::end(kTypes))) {
    SCOPED_TRACE(int(type));
    QSXNegatedQueryCriterion c;
    c.setSections(sectionsOf("m", {"title"}));
    QSXSearchArgument a = argumentOf({"x", "y"});
    c.add(a);
    // Guards the starting point: add itself has negated the terms and chosen AND, so the changes
    // checked below come from complies2.
    ASSERT_EQ(QSX_TOKEN_AND, c.get_argument()->get_combination());
    ASSERT_EQ(1, c.get_argument()->termAt(1).get_qualifier().isNegated());
    // The second argument tells whether document models exist. With false, the sections set above
    // would raise 446 and nothing would be moved.
    c.complies2(type, true, nullptr);
    const bool moved = !qsxIsNgramType(type);
    EXPECT_EQ(moved ? QSX_TOKEN_OR : QSX_TOKEN_AND, c.get_argument()->get_combination());
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(moved ? 0 : 1, c.get_argument()->termAt(i).get_qualifier().isNegated());
    EXPECT_EQ(moved ? 1 : 0, c.get_sections()->isNegated());
  }
  // Without sections nothing moves; sections without document models raise 446 first.
  QSXNegatedQueryCriterion plain;
  // With no section list there is nowhere to put the negation, so the term keeps it even on a
  // native type.
  QSXSearchArgument a = argumentOf({"x"});
  plain.add(a);
  QSXIndexType ling = QSX_LING;
  plain.complies2(ling, true, nullptr);
  EXPECT_EQ(1, plain.get_argument()->termAt(0).get_qualifier().isNegated());
  QSXNegatedQueryCriterion sectioned;
  sectioned.setSections(sectionsOf(nullptr, {"t"}));
  sectioned.add(a);
  EXPECT_EQ(446u, errorIdOf([&] { sectioned.complies2(ling, false, nullptr); }));
  // The failed check happened before the move, so the term is still negated and the criterion is
  // not left half changed.
  EXPECT_EQ(1, sectioned.get_argument()->termAt(0).get_qualifier().isNegated());
}

// Covers what add accepts and whose object it alters: a negated or ordinary criterion takes one
// argument, while a proximity criterion takes several.
TEST(Criteria, AddRules) {
  // A precise-only term cannot be negated: 452; the terms before it stay negated in the copy.
  QSXNegatedQueryCriterion neg;
  QSXSearchArgument a = argumentOf({"x"});
  QSXSearchTerm precise{QSXString("p")};
  // Level 4 also sets precision 'S', as the setter test above shows, and such a term cannot be
  // negated.
  precise.get_qualifier().set_processingLevel(4);
  a.add(precise);
  EXPECT_EQ(452u, errorIdOf([&] { neg.add(a); }));
  EXPECT_EQ(0, a.termAt(0).get_qualifier().isNegated()); // the caller's argument is untouched
  QSXNegatedQueryCriterion twice;
  QSXSearchArgument b = argumentOf({"x"});
  twice.add(b);
  // A second argument is refused with 452 here, whereas the ordinary criterion below answers 451.
  EXPECT_EQ(452u, errorIdOf([&] { twice.add(b); }));

  QSXQueryCriterion crit;
  QSXSearchArgument c = argumentOf({"x"});
  // AND is set on purpose so that the change to OR made by add can be seen.
  c.set_combination(QSX_TOKEN_AND);
  crit.add(c);
  EXPECT_EQ(QSX_TOKEN_OR, crit.get_argument()->get_combination());
  EXPECT_EQ(451u, errorIdOf([&] { crit.add(c); }));
  QSXQueryCriterion fresh;
  QSXSearchTerm negated{QSXString("n")};
  // An ordinary criterion refuses an argument with a negated term, and does so before storing it:
  // its argument is still null afterwards.
  negated.setNegated();
  QSXSearchArgument withNegated;
  withNegated.add(negated);
  EXPECT_EQ(1, withNegated.hasNegatedTerm());
  EXPECT_EQ(451u, errorIdOf([&] { fresh.add(withNegated); }));
  EXPECT_EQ(nullptr, fresh.get_argument());

  QSXProximityQueryCriterion prox(QSX_TOKEN_PROXIMITY_3);
  EXPECT_EQ(QSX_TOKEN_PROXIMITY_3, prox.getType());
  QSXSearchArgument d = argumentOf({"x"});
  d.set_combination(QSX_TOKEN_AND);
  prox.add(d);
  prox.add(d);
  EXPECT_EQ(QSX_TOKEN_OR, d.get_combination()); // set on the caller's argument
  EXPECT_EQ(2u, prox.numberOfArguments());
}

// Copies of criteria share one counted section list but own their terms. The local link and c make
// 2 references, copy makes 3 and assigned makes 4; when the inner block ends, the count must be
// back at 2.
TEST(Criteria, CopiesShareSectionsAndCopyTermsDeeply) {
  QSXSecNamesLink sections = sectionsOf("m", {"a"});
  QSXQueryCriterion c;
  c.setSections(sections);
  QSXSearchArgument a = argumentOf({"x"});
  c.add(a);
  EXPECT_EQ(2, sections->get_refCount());
  {
    QSXQueryCriterion copy(c);
    EXPECT_EQ(3, sections->get_refCount());
    // The language is changed in the copy only; the original must still report the starting value
    // 6011.
    copy.get_argument()->termAt(0).set_language(2511);
    EXPECT_EQ(6011, c.get_argument()->termAt(0).get_language());
    QSXQueryCriterion assigned;
    assigned = c;
    // Self-assignment must neither drop the argument nor change the reference count, which the
    // next two checks verify.
    assigned = assigned;
    EXPECT_EQ(4, sections->get_refCount());
    ASSERT_NE(nullptr, assigned.get_argument());
    QSXProximityQueryCriterion p(QSX_TOKEN_PROXIMITY_4);
    p.setSections(sections);
    p.add(a);
    QSXProximityQueryCriterion pc(QSX_TOKEN_PROXIMITY_2);
    pc = p;
    EXPECT_EQ(QSX_TOKEN_PROXIMITY_4, pc.getType());
    EXPECT_EQ(1u, pc.numberOfArguments());
  }
  EXPECT_EQ(2, sections->get_refCount());
}

// Runs one set of checks on three token classes. Sections together with missing document models
// give 446; the other three combinations pass.
TEST(Criteria, SectionChecks) {
  QSXIndexType ling = QSX_LING;
  struct Case {
    const char *name;
    std::function<std::unique_ptr<QSXQueryToken>(bool sections)> make;
  } cases[] = {
      {"criterion",
       [](bool s) {
         auto c = std::make_unique<QSXQueryCriterion>();
         if (s) c->setSections(sectionsOf(nullptr, {"t"}));
         QSXSearchArgument a = argumentOf({"x"});
         c->add(a);
         return std::unique_ptr<QSXQueryToken>(std::move(c));
       }},
      {"proximity",
       [](bool s) {
         auto c = std::make_unique<QSXProximityQueryCriterion>(QSX_TOKEN_PROXIMITY_2);
         if (s) c->setSections(sectionsOf(nullptr, {"t"}));
         return std::unique_ptr<QSXQueryToken>(std::move(c));
       }},
      {"free text",
       [](bool s) {
         // This case must stay third, because the n-gram loop below picks it by position.
         auto f = std::make_unique<QSXFreeTextArgument>(QSXSearchTerm(QSXString("x y")));
         if (s) f->setSections(sectionsOf(nullptr, {"t"}));
         return std::unique_ptr<QSXQueryToken>(std::move(f));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, errorIdOf([&] { c.make(false)->complies2(ling, false, nullptr); }));
    EXPECT_EQ(0u, errorIdOf([&] { c.make(false)->complies2(ling, true, nullptr); }));
    EXPECT_EQ(0u, errorIdOf([&] { c.make(true)->complies2(ling, true, nullptr); }));
    EXPECT_EQ(446u, errorIdOf([&] { c.make(true)->complies2(ling, false, nullptr); }));
  }
  // Free text is refused on both n-gram types, before the section check.
  for (QSXIndexType t : {QSX_VLT, QSX_VLTC}) {
    // The token has sections and is checked without models, so 446 would apply as well. Getting
    // 439 shows that the n-gram refusal comes first.
    auto f = cases[2].make(true);
    Raised r = raisedBy([&] { f->complies2(t, false, nullptr); });
    EXPECT_EQ(439u, r.id);
    EXPECT_EQ("FREETEXT", r.insert1);
    EXPECT_EQ("QSX_VLT", r.insert2);
  }
  // The term's own checks follow.
  QSXSearchTerm lemma{QSXString("x")};
  // Level 0 is refused by QSX_PREC with 432. The free text has no sections and models are present,
  // so only the check of the contained term can raise it.
  lemma.get_qualifier().set_processingLevel(0);
  QSXFreeTextArgument ft(lemma);
  QSXIndexType prec = QSX_PREC;
  EXPECT_EQ(432u, errorIdOf([&] { ft.complies2(prec, true, nullptr); }));
  // Attribute criteria and conditions always need document models.
  QSXAttributeCriterion ac;
  // Neither object has sections here, yet 446 is raised, unlike for the three classes above.
  EXPECT_EQ(446u, errorIdOf([&] { ac.complies2(ling, false, nullptr); }));
  QSXAttributeArgument arg;
  EXPECT_EQ(446u, errorIdOf([&] { arg.complies2(ling, false, nullptr); }));
  EXPECT_EQ(0u, errorIdOf([&] { ac.complies2(ling, true, nullptr); }));
}

// A condition holds at most two values, here the two ends of a range. Copying the criterion
// duplicates the value texts but shares the section list.
TEST(Criteria, AttributeConditionsKeepValuesAndParentheses) {
  QSXAttributeCriterion c;
  EXPECT_EQ(nullptr, c.lastCondition());
  QSXAttributeArgument a;
  a.setSections(sectionsOf("m", {"d"}));
  a.addValue(QSX_COMPARE_GREATER_EQUAL, 850, QSXVarChar("2020-01-01"));
  a.addValue(QSX_COMPARE_LESS, 850, QSXVarChar("2021"));
  // The third value is refused with 116 and the count stays at 2, as the check on the copy shows.
  EXPECT_EQ(116u, errorIdOf([&] { a.addValue(QSX_COMPARE_EQUAL, 850, QSXVarChar("x")); }));
  a.set_openCount(2);
  c.add(a);
  c.lastCondition()->setFollowingOperator(QSX_TOKEN_AND);
  c.lastCondition()->set_closeCount(1);
  QSXAttributeCriterion copy(c);
  const QSXAttributeArgument &k = copy.conditionAt(0);
  EXPECT_EQ(2, k.get_valueCount());
  EXPECT_EQ(QSX_COMPARE_LESS, k.valueAt(1).get_comparison());
  // The text is compared by its stored length, so the check does not depend on a terminating zero.
  EXPECT_EQ("2021", std::string(k.valueAt(1).get_text(), k.valueAt(1).get_length()));
  // Different addresses show that the copy has its own buffer, so releasing one condition cannot
  // leave the other with a dangling pointer.
  EXPECT_NE(a.valueAt(1).get_text(), k.valueAt(1).get_text());
  EXPECT_EQ(1, k.isFollowedByOperator());
  EXPECT_EQ(QSX_TOKEN_AND, k.get_followingOperator().getType());
  EXPECT_EQ(2, k.get_openCount());
  EXPECT_EQ(1, k.get_closeCount());
  EXPECT_EQ(k.get_sections().get(), a.get_sections().get());
  EXPECT_EQ(QSX_TOKEN_ATTRIBUTE, k.getType());
}

// ---------------------------------------------------------------------------------------------
// Analysis dispatch

namespace {

// Records which overload accept chose, using slot numbers local to this test. Derived criteria
// have their own overloads, so a class that inherited the wrong accept would show up as the wrong
// number.
class RecordingAnalysis : public QSXQueryAnalysis {
public:
  void analyze(const QSXSubqueryToken &) override { slots.push_back(1); }
  void analyze(const QSXOperatorToken &) override { slots.push_back(2); }
  void analyze(const QSXQueryCriterion &) override { slots.push_back(3); }
  void analyze(const QSXNegatedQueryCriterion &) override { slots.push_back(4); }
  void analyze(const QSXProximityQueryCriterion &) override { slots.push_back(5); }
  void analyze(const QSXAttributeCriterion &) override { slots.push_back(6); }
  // The only overload that returns a token. None of the tokens in the test below leads here, so
  // null is enough.
  QSXIntQueryToken *analyze(const QSXSearchArgument &) override {
    slots.push_back(7);
    return nullptr;
  }
  void analyze(const QSXFreeTextArgument &) override { slots.push_back(8); }
  std::vector<int> slots;
};

} // namespace

// Nine tokens give only eight calls: there is no overload for QSXAttributeArgument, and the two
// attribute tokens add a single 6 between them although both report type 12. Opening and closing
// parentheses share slot 1 and differ only in their types, 7 and 8.
TEST(QueryTokens, AcceptCallsTheSlotOfTheTokensClass) {
  std::vector<std::unique_ptr<QSXQueryToken>> tokens;
  tokens.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_OPEN));
  tokens.push_back(std::make_unique<QSXQueryCriterion>());
  tokens.push_back(std::make_unique<QSXOperatorToken>(QSX_TOKEN_AND));
  tokens.push_back(std::make_unique<QSXNegatedQueryCriterion>());
  tokens.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_CLOSE));
  tokens.push_back(std::make_unique<QSXProximityQueryCriterion>(QSX_TOKEN_PROXIMITY_2));
  tokens.push_back(std::make_unique<QSXAttributeCriterion>());
  tokens.push_back(std::make_unique<QSXAttributeArgument>());
  tokens.push_back(std::make_unique<QSXFreeTextArgument>(QSXSynonymSearchTerm(QSXString("x"))));
  RecordingAnalysis analysis;
  std::vector<int> types;
  for (const auto &t : tokens) {
    t->accept(analysis);
    types.push_back(t->getType());
  }
  EXPECT_EQ((std::vector<int>{1, 3, 2, 4, 1, 5, 6, 8}), analysis.slots);
  EXPECT_EQ((std::vector<int>{7, 0, 5, 1, 8, 2, 12, 12, 9}), types);
}

// ---------------------------------------------------------------------------------------------
// Section restrictions

TEST(SectionNames, PatternsFromPathsAndMasks) {
  struct Case {
    const char *name;
    char single, multiple; // 0: not set
    const char *expected;
  } cases[] = {
      {"/", 0, 0, "*"},
      {"/doc//title", 0, 0, "doc/*/title"},
      {"//title", 0, 0, "m/*/title"},
      {"/a..b", 0, 0, "a?*b"},
      {"/a...//b", 0, 0, "a?*//b"},
      {"/a..", 0, 0, "a?*"},
      {"/a.b", 0, 0, "a.b"},
      {"rel/a..b", 0, 0, "rel/a..b"},
      {"/a%#", '%', '#', "a?*"},
      {"x%y#", '%', '#', "x?y*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXSectionNames s(819, "m", 1);
    s.addSectionName(c.name, std::string(c.name).size());
    QSXQualifiedSectionNames &g = s.lastGroup();
    if (c.single) g.setSingleCharMask(c.single);
    if (c.multiple) g.setMultipleCharMask(c.multiple);
    EXPECT_EQ("m/", g.get_qualifier().text());
    // The pattern replaces the name itself, so a repeated call would otherwise work on its own
    // output; the second call below must change nothing.
    g.makePattern();
    EXPECT_EQ(c.expected, g.nameAt(0).text());
    g.makePattern(); // once only
    EXPECT_EQ(c.expected, g.nameAt(0).text());
  }
  // Names of any length; masks reach the qualifier too.
  QSXSectionNames s(819, "m%", 2);
  // 4302 characters in all, to show that the pattern is not cut off at a fixed buffer size
  // although it grows by one.
  std::string longName = "/" + std::string(4000, 'x') + "//" + std::string(300, 'y');
  s.addSectionName(longName.data(), longName.size());
  s.lastGroup().setSingleCharMask('%');
  s.lastGroup().makePattern();
  EXPECT_EQ(std::string(4000, 'x') + "/*/" + std::string(300, 'y'), s.lastGroup().nameAt(0).text());
  EXPECT_EQ("m?/", s.lastGroup().get_qualifier().text());
}

// Conversion happens while names are added: the groups then hold converted text and report 819,
// not the 500 that was passed in.
TEST(SectionNames, NamesAndModelNamesGoToTheSystemCodePage) {
  // EBCDIC 500: 'm' 0x94, 't' 0xA3.
  QSXSectionNames s(500, "\x94", 1);
  EXPECT_EQ("m/", s.lastGroup().get_qualifier().text());
  EXPECT_EQ(819, s.lastGroup().get_CCSID());
  // Opens a second group without a model name; addSectionName then puts its name into this latest
  // group.
  s.addGroup(500);
  s.addSectionName("\xA3", 1);
  EXPECT_EQ("t", s.lastGroup().nameAt(0).text());
  EXPECT_EQ(819, s.lastGroup().get_CCSID());
  EXPECT_EQ(2u, s.numberOfGroups());
  EXPECT_EQ(0, s.get_value());
}

namespace {

class SectionTypes : public ::testing::Test {
protected:
  // A models file in its own directory; the catalogue reads it on first use.
  QSXDocumentModel *model(const std::string &text) {
    // The directory is kept as a member because the file is read later than this call; a local
    // object could remove it too early.
    dirs.push_back(std::make_unique<KovTempDir>());
    writeFileBytes(dirs.back()->file("kovmodel.ini"), text);
    // The fixture owns the model and the test gets a plain pointer. It stays valid when the vector
    // grows, because only the owning pointers are moved.
    models.push_back(std::make_unique<QSXDocumentModel>(OsClFilename(dirs.back()->file("kovmodel.ini").c_str())));
    return models.back().get();
  }
  // Declared before the models, so it is destroyed after them and the files outlast the catalogues
  // that refer to them.
  std::vector<std::unique_ptr<KovTempDir>> dirs;
  std::vector<std::unique_ptr<QSXDocumentModel>> models;
};

// One default model with two date sections, one integer section and one section without a type,
// enough for matching, conflicting and missing types.
const char kModel[] = "[MODELS]\nmodelname = m, default\n[m]\n"
                      "d = d, date\ne = e, date\ni = i, integer\nt = t\n";

} // namespace

// The names of a group must agree on one attribute type. "d" with "e" gives date, and "d" with "i"
// raises 1805 but keeps the date type of the first name. "x" is not in the model and raises 108.
TEST_F(SectionTypes, OneTypePerGroup) {
  QSXDocumentModel *m = model(kModel);
  struct Case {
    std::initializer_list<const char *> names;
    unsigned long raised;
    QSXAttrType type;
  } cases[] = {
      {{"d", "e"}, 0, QSX_ATTR_DATE},
      {{"d", "i"}, 1805, QSX_ATTR_DATE},
      {{"t", "d"}, 1805, QSX_ATTR_NONE},
      {{"/i"}, 0, QSX_ATTR_INTEGER},
      {{"x"}, 108, QSX_ATTR_NONE},
  };
  for (const Case &c : cases) {
    QSXAttributeArgument arg;
    arg.setSections(sectionsOf(nullptr, c.names));
    // The list of models ends with a null pointer, not with a count.
    QSXDocumentModel *list[] = {m, nullptr};
    QSXIndexType ling = QSX_LING;
    EXPECT_EQ(c.raised, errorIdOf([&] { arg.complies2(ling, true, list); })) << *c.names.begin();
    const QSXQualifiedSectionNames &g = arg.get_sections()->groupAt(0);
    EXPECT_EQ(c.type, g.get_attributeType());
    EXPECT_EQ("m/", g.get_qualifier().text());
    // The group now carries the qualifier "m/" but is not marked as qualified, even after a
    // successful check, so another model can still replace it.
    EXPECT_EQ(0, g.isQualified());
  }
}

// checkTypes goes through the list and gives an unqualified group the qualifier of each model in
// turn, so the last model examined remains visible afterwards.
TEST_F(SectionTypes, SeveralModelsQualifyInTurnButMakeThePatternOnce) {
  QSXDocumentModel *a = model("[MODELS]\nmodelname = a, default\n[a]\ns = s, date\nx = x\n");
  QSXDocumentModel *b = model("[MODELS]\nmodelname = b, default\n[b]\ns = s, integer\n");
  QSXDocumentModel *c = model("[MODELS]\nmodelname = c, default\n[c]\ns = s, date\n");
  QSXIndexType ling = QSX_LING;
  {
    QSXSecNamesLink link = sectionsOf(nullptr, {"s"});
    QSXDocumentModel *list[] = {a, b, nullptr};
    // Section s is a date in the first model and an integer in the second. The conflict appears
    // only at the second, whose qualifier is left in the group.
    EXPECT_EQ(1805u, errorIdOf([&] { link->groupAt(0).checkTypes(list); }));
    EXPECT_EQ("b/", link->groupAt(0).get_qualifier().text());
  }
  {
    QSXSecNamesLink link = sectionsOf(nullptr, {"s"});
    QSXDocumentModel *list[] = {a, c, nullptr};
    // Both models define s as a date, so the check passes and the qualifier ends as that of the
    // last model.
    link->groupAt(0).checkTypes(list);
    EXPECT_EQ("c/", link->groupAt(0).get_qualifier().text());
  }
  {
    // A "//" name takes the first model's qualifier into its pattern, which is made once and
    // not again for later models. The full name puts the qualifier before it once more
    // ("a/a/*/x"), which names no section (108).
    QSXSecNamesLink link = sectionsOf(nullptr, {"//x"});
    QSXDocumentModel *list[] = {a, c, nullptr};
    EXPECT_EQ(108u, errorIdOf([&] { link->groupAt(0).checkTypes(list); }));
    EXPECT_EQ("a/*/x", link->groupAt(0).nameAt(0).text());
    // The qualifier is still that of the first model: the exception ended the loop before the
    // second one was tried.
    EXPECT_EQ("a/", link->groupAt(0).get_qualifier().text());
  }
  (void)ling;
}

// qualifyAll fills in only groups without a model of their own and, unlike checkTypes, marks them
// as qualified. resetResolved removes that mark again but leaves the group that was created with a
// model name.
TEST_F(SectionTypes, QualifyAllAndResetResolved) {
  QSXDocumentModel *m = model(kModel);
  QSXSecNamesLink link = sectionsOf("own", {"d"});
  link->addGroup(819);
  link->addSectionName("e", 1);
  link->qualifyAll(*m);
  EXPECT_EQ("own/", link->groupAt(0).get_qualifier().text());
  EXPECT_EQ("m/", link->groupAt(1).get_qualifier().text());
  EXPECT_EQ(1, link->groupAt(1).isQualified());
  link->resetResolved();
  EXPECT_EQ(1, link->groupAt(0).isQualified());
  EXPECT_EQ(0, link->groupAt(1).isQualified());
}
