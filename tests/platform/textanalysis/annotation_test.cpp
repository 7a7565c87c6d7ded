// Annotations, their store and order, table entries, the fixed vector and the stop-word filters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/filters.h"
#include "services/config/zylconfig.h"
#include "tests/support/testutil.h"

namespace {

// A document "The quick brown foxes." with its type data and annotation store.
class ZylStore : public ::testing::Test {
protected:
  // The length 22 is the whole text with its full stop. The store's references point into this
  // document's buffer, so a failed addDoc must stop the test here.
  void SetUp() override {
    ASSERT_EQ(0u, doc_.addDoc("The quick brown foxes.", 22, ZylClLanguage("en-US"),
                              ZylClCCSID(819), nullptr));
  }
  const ZylClAnnotationType &at(uint32_t n) { return *types_.prv_getPredefinedAnnotationType(n); }
  // Takes a begin and a length, while getEnd answers the last position inside the stretch: begin
  // 10 and length 5 end at 14.
  ZylClDocReference ref(uint32_t begin, uint32_t length) {
    return ZylClDocReference(ZylClDocPosition(doc_.getDocBuffer(), begin), length);
  }
  ZylClDocData doc_;
  ZylClATTypeData types_;
  // Must stay below types_, since members are built in the order of declaration and the store is
  // constructed from it.
  ZylClATDocData store_{types_, 256, 256};
};

TEST_F(ZylStore, ListsKeepTheFrameworkOrder) {
  // Tokens made out of order, and two of the same begin: the longer comes first.
  const uint32_t spans[][2] = {{10, 5}, {0, 3}, {16, 5}, {4, 5}, {4, 2}, {16, 6}};
  for (const auto &s : spans) ASSERT_NE(nullptr, store_.createAnnotation(at(ZYL_AT_TOKEN), ref(s[0], s[1])));
  std::vector<std::pair<uint32_t, int64_t>> got;
  for (ZylClAnIteratorSpecificType it(store_, at(ZYL_AT_TOKEN)); it.isValid(); it.next())
    got.push_back({it.current().getBegin(), it.current().getEnd()});
  // The token of length 6 at 16 was made last but comes before the one of length 5, so its end 21
  // stands ahead of 20. The same rule puts {4, 8} before {4, 5}.
  const std::vector<std::pair<uint32_t, int64_t>> want = {{0, 2},   {4, 8},   {4, 5},
                                                          {10, 14}, {16, 21}, {16, 20}};
  EXPECT_EQ(want, got);

  // Over a set of types: same stretch, paragraph before sentence before term before token.
  store_.createAnnotation(at(ZYL_AT_TERM), ref(0, 3));
  store_.createAnnotation(at(ZYL_AT_SENTENCE), ref(0, 22));
  store_.createAnnotation(at(ZYL_AT_PARAGRAPH), ref(0, 22));
  store_.createAnnotation(at(ZYL_AT_COMPOUND_PART), ref(0, 3));
  // The set is filled in another order than the one expected below, so the result shows the rank
  // of the types and not the order of adding.
  ZylClTargetSetAT set;
  for (uint32_t n : {ZYL_AT_TOKEN, ZYL_AT_TERM, ZYL_AT_SENTENCE, ZYL_AT_PARAGRAPH, ZYL_AT_COMPOUND_PART})
    set.add(&at(n));
  std::vector<std::string> order;
  for (ZylClAnIteratorTypeSet it(store_, types_, set); it.isValid(); it.next())
    order.push_back(it.current().getType().getName().asUTF8() + "@" +
                    std::to_string(it.current().getBegin()));
  // The six tokens and the four annotations added later make ten. At begin 0 the stretches of 22
  // come first, then those of 3, and the type decides between equals.
  const std::vector<std::string> expect = {
      "ZYL_Paragraph@0", "ZYL_Sentence@0", "ZYL_Term@0", "ZYL_Token@0", "ZYL_CompoundPart@0",
      "ZYL_Token@4",     "ZYL_Token@4",    "ZYL_Token@10", "ZYL_Token@16", "ZYL_Token@16"};
  EXPECT_EQ(expect, order);
  EXPECT_EQ(10u, store_.getAnnotationCount());
  // No document annotation was made, so the iterator is invalid from the start. Asking it for the
  // current one throws, so callers must test isValid first.
  ZylClAnIteratorSpecificType none(store_, at(ZYL_AT_DOCUMENT));
  EXPECT_FALSE(none.isValid());
  EXPECT_THROW(none.current(), ZylClException);
}

TEST_F(ZylStore, SerialsPoolAndReset) {
  std::set<uint64_t> serials;
  uint64_t last = 0;
  for (int i = 0; i < 100; ++i) {
    // The begins repeat after 20, giving five annotations at each. Serials must still rise
    // strictly, since they follow creation and not position.
    ZylClAnnotation *a = store_.createAnnotation(at(ZYL_AT_TOKEN), ref(static_cast<uint32_t>(i % 20), 1));
    ASSERT_NE(nullptr, a);
    EXPECT_GT(a->getSerial(), last);
    last = a->getSerial();
    serials.insert(a->getSerial());
    a->getSynonymIds().push_back(static_cast<uint32_t>(i));  // memory the reset must free
  }
  EXPECT_EQ(100u, serials.size());
  // Taken before the reset, to be compared after the second hundred annotations are made.
  const size_t blocks = store_.getMemPool().getBlockCount();
  EXPECT_GT(blocks, 1u);  // 256-byte blocks: the pool grew
  store_.reset();
  EXPECT_EQ(0u, store_.getAnnotationCount());
  // The next document reuses the blocks, and its serials go on.
  for (int i = 0; i < 100; ++i) {
    ZylClAnnotation *a = store_.createAnnotation(at(ZYL_AT_TOKEN), ref(0, 1));
    ASSERT_NE(nullptr, a);
    // A serial from before the reset must not come back, or an old number could be taken for a new
    // annotation.
    EXPECT_EQ(0u, serials.count(a->getSerial()));
  }
  EXPECT_EQ(blocks, store_.getMemPool().getBlockCount());
}

TEST_F(ZylStore, LinksResultsAndTables) {
  ZylClAnnotation *root = store_.createAnnotation(at(ZYL_AT_COMPOUND_PART), ref(16, 5));
  ZylClAnnotation *part = store_.createAnnotation(at(ZYL_AT_COMPOUND_PART), ref(16, 3));
  // One call sets both directions: the part learns its parent and the root gains a child.
  ZylClAnnotation::linkAsParentChild(*root, *part);
  EXPECT_EQ(root, part->getParent());
  ASSERT_EQ(1u, root->getChildren().size());
  EXPECT_EQ(part, root->getChildren()[0]);

  ZylClTableEntryContainer &tables = store_.getTableEntryContainer();
  uint32_t one = tables.addLemma(ZylClUString("fox"), 1);
  // This form stores several strings under one id, with the part of speech as second argument.
  uint32_t two = tables.addLemma({ZylClUString("fox"), ZylClUString("foxes")}, 2);
  uint32_t syn = tables.addSynonym(ZylClUString("vixen"));
  EXPECT_EQ(2u, tables.getEntry(two)->getStrings().count());
  EXPECT_EQ(2u, tables.getEntry(two)->getPartOfSpeech());
  EXPECT_EQ(ZylClUString("vixen"), tables.getEntry(syn)->getStrings().at(0));
  // An id that was not given out answers null and does not throw.
  EXPECT_EQ(nullptr, tables.getEntry(99));
  // The synonym lives in the same container but is not counted among the lemmas.
  EXPECT_EQ(2u, tables.entriesOf(*types_.prv_getPredefinedTableEntryType(ZYL_TE_LEMMA)).size());
  // Nine strings are more than one entry takes, and adding them throws instead of cutting the
  // list.
  std::vector<ZylClUString> nine(9, ZylClUString("x"));
  EXPECT_THROW(tables.addLemma(nine, 0), ZylClExcAnFixedVectorSizeExeeded);

  ZylClAnnotation *token = store_.createAnnotation(at(ZYL_AT_TOKEN), ref(16, 5));
  token->setNumber(4);
  token->getLemmaIds().append(one);
  token->getSynonymIds().push_back(syn);
  token->getInflectedForms().push_back(ZylClUString("fox"));
  ZylClAnnotation *again = store_.createAnnotation(at(ZYL_AT_TOKEN), ref(0, 3));
  again->setNumber(1);
  // Lemma ids, synonym ids and inflected forms are taken over, but the number belongs to the token
  // itself: it stays 1 and does not become 4.
  again->copyResultsFrom(*token);
  EXPECT_EQ(1u, again->getNumber());
  EXPECT_EQ(one, again->getLemmaIds().at(0));
  EXPECT_EQ(1u, again->getSynonymIds().size());
  EXPECT_EQ(1u, again->getInflectedForms().size());
}

TEST_F(ZylStore, PropertyStructureByDefinition) {
  const ZylStTypeAttributeInfo_ pcode = {"ZYL_Token", 0, "KOV_Code", "", 0, 0, 1};
  const ZylStTypeAttributeInfo_ other = {"ZYL_Token", 0, "KOV_Other", "", 0, 0, 1};
  const ZylClDefinedAttribute *code = types_.prv_createDefinedAttribute(nullptr, pcode);
  const ZylClDefinedAttribute *second = types_.prv_createDefinedAttribute(nullptr, other);
  ZylClAnnotation *token = store_.createAnnotation(at(ZYL_AT_TOKEN), ref(0, 3));
  // Looking for properties does not create them. The structure first appears when getProperties is
  // called below, so a token without values answers null here.
  EXPECT_EQ(nullptr, token->findProperties());
  ZylClValue v(ZYL_VALUE_INTEGER);
  v.add(ZylClAtomicValue(int32_t(42)));
  token->getProperties().set(*code, v);
  ASSERT_NE(nullptr, token->findProperties());
  EXPECT_TRUE(token->findProperties()->hasValues());
  EXPECT_EQ(42, token->findProperties()->getValue(*code).at(0).getInteger());
  // The slot remembers which definition filled it, so that a lookup with another definition can be
  // refused.
  EXPECT_EQ(code, token->findProperties()->definitionAt(code->getIndex()));
  // Beyond the slots, and a slot of another definition, are the framework's errors.
  try {
    token->findProperties()->getValue(*second);
    FAIL() << "no exception";
  } catch (const ZylClException &e) {
    // The error depends on where the second attribute's index falls: at or past the slot count it
    // is 7007, within the slots it is 2101 because the slot is not its own.
    EXPECT_EQ(second->getIndex() >= token->findProperties()->count() ? 7007u : 2101u,
              e.getErrorCode());
  }
  // A predefined attribute of the same type, whose value was not set on this token, is refused in
  // the same way.
  const ZylClDefinedAttribute *tokenNumber = types_.findType("ZYL_Token")
      ->getAttributeDomain().findDefinedAttribute(ZylClUString("ZYL_TokenNumber"));
  EXPECT_THROW(token->findProperties()->getValue(*tokenNumber), ZylClException);
}

TEST(ZylFixedVector, OverflowExceptionsAreOutOfRange) {
  ZylClFixedVector<uint32_t, 8> ids;
  for (uint32_t i = 0; i < 8; ++i) ids.append(i);
  EXPECT_EQ(7u, ids.at(7));
  try {
    ids.append(8);
    FAIL() << "no exception";
  } catch (const std::out_of_range &e) {
    // Appending and reading fail with different texts, yet both can be caught as
    // std::out_of_range.
    EXPECT_STREQ("ZylClFixedVector: Out of range: appending element", e.what());
  }
  // The refused append leaves the vector as it was, with eight elements.
  EXPECT_EQ(8u, ids.count());
  // Index 8 is the first one past the end, since the eight elements are 0 to 7.
  EXPECT_THROW(ids.at(8), ZylClExcTeFixedVectorSizeExeeded);
  try {
    ids.at(9);
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ("ZylClFixedVector: Out of range: getting element", e.what());
  }
}

// The master file's two stop-word filters.
TEST(ZylFilters, StopWordsOfTheMasterFilters) {
  KovTempDir dir("zylflt");
  const std::string file = dir.path() + "kovzyl.tcf";
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename(file.c_str())));
  struct Case {
    const char *app, *word;
    bool filtered;
  } cases[] = {
      {"UPDATE:PREC", "It", true},  {"UPDATE:PREC", "is", true}, {"UPDATE:PREC", "a", true},
      {"UPDATE:PREC", "cat", false}, {"UPDATE:PREC", "IT", true}, {"UPDATE:PREC", "USA", false},
      {"UPDATE:NORM", "IT", false}, {"UPDATE:NORM", "A", false}, {"UPDATE:NORM", "a", true},
      {"UPDATE:NORM", "It", true},  {"UPDATE:NORM", "cat", false}, {"UPDATE:NORM", "U2", false},
      // Letters beyond ASCII: capitals only pass, a small letter or no letter with case does not.
      {"UPDATE:NORM", "\xc3\x89\xc3\x89", false}, {"UPDATE:NORM", "\xce\x94\xd0\x96", false},
      {"UPDATE:NORM", "\xc3\xa9\xc3\x89", true},  {"UPDATE:NORM", "\xce\x94x", true},
      {"UPDATE:NORM", "\xe4\xb8\xad", true},       {"UPDATE:PREC", "\xc3\x89\xc3\x89", true},
  };
  // Each case loads the configuration afresh, because the application name given to init chooses
  // the filter. "IT" shows the difference: UPDATE:PREC filters it as it does "It", while
  // UPDATE:NORM lets a word of capitals pass.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + c.word);
    ZylClConfigCtrl ctrl;
    ASSERT_EQ(0u, ctrl.init(file.c_str(), c.app));
    ZylClFilters filters;
    ASSERT_EQ(0u, filters.init(ctrl));
    EXPECT_EQ(1u, filters.count());
    EXPECT_EQ(c.filtered, filters.shouldBeFiltered(ZylClUString(c.word)));
  }
  // Filters that were not initialised hold back nothing, not even "a".
  ZylClFilters none;
  EXPECT_FALSE(none.shouldBeFiltered(ZylClUString("a")));

  ZylClConfigCtrl ctrl;
  // The application asks for StwNone, but the one filter section is called Other, so the first
  // init finds no such filter.
  const std::string bad = "[ZYL_Application:UPDATE]\nFilterSet\t= StwNone\n"
                          "[ZYL_Filter:Other]\nFilterType\t= ZYL_FILTER_X\n";
  ASSERT_EQ(0u, ctrl.initFromText(bad.data(), bad.size(), "UPDATE"));
  ZylClFilters filters;
  EXPECT_EQ(ZYL_ERR_CONFIG_UNKNOWN_FILTER, filters.init(ctrl));
  ZylClConfigAppl app(ctrl);
  ASSERT_EQ(0u, app.init());
  // The new value reaches the filters through the shared ctrl. "other" finds the section Other in
  // spite of the capital, so init gets one step further and stops at the unknown type.
  ASSERT_EQ(0u, app.assignValue("FilterSet", "other"));
  EXPECT_EQ(ZYL_ERR_FILTER_TYPE_UNKNOWN, filters.init(ctrl));
}

}  // namespace
