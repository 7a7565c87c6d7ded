// The internal query builder and the query session against a started instance: index types
// settled over a scope, inaccessible indexes, the family registry, the token checks with
// document models, the query kind, thesaurus options and the single- and multi-index sessions.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/argument.h"
#include "engine/index/intquery.h"
#include "engine/index/query.h"
#include "engine/server/catalog.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testdsbuffer.h"
#include "tests/support/testutil.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// An internal query that only records that it was made.
class FakeQuery : public QSXIntQueryInterface {
public:
  FakeQuery(QSXSMEnvironment &env, QSXSearchScope *scope) : QSXIntQueryInterface(env, scope) {}
  void startSearchSession(QSXSMEnvironment &, const QSXProcessingConditions &, QSXSRLWrapper &) override {}
  int doTheSearch(QSXSRLWrapper &) override { return 0; }
  void getExternalIDs(QSXSRLWrapper &, unsigned long, unsigned long) override {}
  void rewindDictionaryIndex() override {}
  void endSearchSession() override {}
  void search(QSXSMEnvironment &, const QSXProcessingConditions &, QSXBuffer &) override {}
  void prepareSearch(QSXScopeEntryBase *, QSXSRLWrapper &) override {}
  // The index a session of scope entry i would search.
  QSXRefCountLink<QSXSrchIndex> open(QSXSMEnvironment &env, size_t i) { return openForSearch(env, i); }
};

// A family builder that makes a FakeQuery and counts its uses.
class FakeBuilder : public QSXIntQueryBuilder {
public:
  using QSXIntQueryBuilder::QSXIntQueryBuilder;
  QSXIntQueryInterface *construct(QSXSMEnvironment &env, QSXQueryTokenList &) override {
    ++constructed;
    return new FakeQuery(env, scope_);
  }
  static int constructed;
};
int FakeBuilder::constructed = 0;

class BuilderTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void TearDown() override {
    QSXIndexFactory::registerFamily(QSX_FAMILY_NATIVE, QSXIndexFamilyMakers());
    QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, QSXIndexFamilyMakers());
    StartedInstanceTest::TearDown();
  }
  // An index of the type; with a model, flag bit 0 is set and the models file is written first
  // (the catalog and the opened index read it from the instance's data path).
  void create(const std::string &id, unsigned type, bool model = false) {
    QSXIndexInfo i(idOf(id));
    i.set_dataPath(QSXLocation((dir() + id + "/data/").c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(static_cast<QSXIndexType>(type));
    if (model) {
      i.set_indexFlags(1);
      writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\nmodelname = m, default\n[m]\nd = d, date\n");
    }
    QSXLibraryInfo lib;
    lib.set_serverLS(QSXLibraryService("SERVER", 6));
    env_->get_catalog().createIndex(i, lib, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
  }
  void scopeOf(std::initializer_list<const char *> ids) {
    for (const char *id : ids) {
      QSXDocScope e(idOf(id));
      scope.add(&e);
    }
  }
  void registerNative() {
    QSXIndexFamilyMakers m;
    m.builder = [](QSXSearchScope *s, QSXQueryFlags *f, QSXThesaurusOptions *t, long mode) {
      return new FakeBuilder(s, f, t, mode);
    };
    QSXIndexFactory::registerFamily(QSX_FAMILY_NATIVE, m);
  }

  QSXSearchScope scope;
  QSXQueryFlags flags;
  QSXQueryTokenList tokens;
};

} // namespace

TEST(IntQueryBuilder, IndexTypesThatOneSearchServes) {
  struct Case {
    QSXIndexType first, later;
    unsigned long raised, line;
    QSXIndexType settled;
  } cases[] = {
      {QSX_LING, QSX_PREC, 427, 135, QSX_LING}, {QSX_PREC, QSX_LING, 427, 124, QSX_PREC},
      {QSX_LING, QSX_DUAL, 427, 149, QSX_LING}, {QSX_LING, QSX_NORM, 427, 159, QSX_LING},
      {QSX_LING, QSX_INDEX_TYPE_NONE, 427, 164, QSX_LING},
      {QSX_DUAL, QSX_PREC, 0, 0, QSX_PREC},     {QSX_PREC, QSX_DUAL, 0, 0, QSX_PREC},
      {QSX_NORM, QSX_VLT, 0, 0, QSX_NORM},      {QSX_LING, QSX_VLTC, 0, 0, QSX_LING},
      {QSX_VLT, QSX_LING, 427, 124, QSX_VLT},   {QSX_VLT, QSX_VLTC, 0, 0, QSX_VLT},
      {QSX_NORM, QSX_NORM, 0, 0, QSX_NORM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.later));
    QSXIndexType type = c.first;
    QSXException e = exceptionOf([&] { QSXIntQueryBuilder::mergeIndexType(type, c.later); });
    EXPECT_EQ(c.raised, e.errorId());
    if (c.raised) {
      ASSERT_GE(e.locationCount(), 1u);
      EXPECT_EQ(c.line, e.locationAtIndex(0)->lineNumber());
      EXPECT_STREQ("qsxqiqbd", e.locationAtIndex(0)->fileName());
    }
    EXPECT_EQ(c.settled, type);
  }
}

// Over opened indexes: the first available index sets the type, a conflict is found before any
// token is checked.
TEST_F(BuilderTest, ScopeOfSeveralIndexes) {
  create("LING", 1);
  create("PREC", 3);
  create("NGRAM", 5);
  QSXQueryTokenList failing;
  failing.add(std::make_unique<QSXAttributeCriterion>()); // raises 446 when checked
  struct Case {
    std::vector<const char *> ids;
    unsigned long raised;
    QSXIndexType settled;
  } cases[] = {
      {{"LING", "PREC"}, 427, QSX_LING},
      {{"LING", "NGRAM"}, 446, QSX_LING},
      {{"NGRAM", "LING"}, 427, QSX_VLT},
      {{"NOPE", "PREC"}, 446, QSX_PREC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ids[0] + std::string(" ") + c.ids[1]);
    QSXSearchScope s;
    for (const char *id : c.ids) {
      QSXDocScope e(idOf(id));
      s.add(&e);
    }
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXIndexType type = QSX_PREC;
    EXPECT_EQ(c.raised, errorIdOf([&] { b.complies2IndexType(*env_, failing, type); }));
    EXPECT_EQ(c.settled, type);
  }
}

TEST_F(BuilderTest, FamilyBuildersAndInaccessibleIndexes) {
  create("NATIVE", 1);
  create("NGRAM", 5);
  create("SUSP", 3);
  {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(env_->get_catalog().get_entry(idOf("SUSP"), rc, QSX_FOREGROUND));
    p->suspend();
  }
  // Nothing registered: "not built".
  QSXIndexFactory::registerFamily(QSX_FAMILY_NATIVE, QSXIndexFamilyMakers());
  {
    QSXSearchScope s;
    QSXDocScope e(idOf("NATIVE"));
    s.add(&e);
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXException x = exceptionOf([&] { b.construct(*env_, tokens); });
    EXPECT_EQ(446u, x.errorId());
    EXPECT_STREQ("native", x.insert(1));
  }
  registerNative();
  FakeBuilder::constructed = 0;
  {
    QSXSearchScope s;
    QSXDocScope e(idOf("NATIVE"));
    s.add(&e);
    QSXQueryFlags f;
    QSXIntQueryBuilder b(&s, &f, nullptr, 0);
    QSXRefCountLink<QSXIntQueryInterface> q(b.construct(*env_, tokens));
    EXPECT_FALSE(q.isNull());
    EXPECT_EQ(1, FakeBuilder::constructed);
    EXPECT_EQ(QSX_LING, f.indexType);
  }
  {
    // The environment registered the n-gram builder at its start: take it back for this case.
    QSXIndexFamilyMakers ngram = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
    ngram.builder = nullptr;
    QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, ngram);
    QSXSearchScope s;
    QSXDocScope e(idOf("NGRAM"));
    s.add(&e);
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXException x = exceptionOf([&] { b.construct(*env_, tokens); });
    EXPECT_EQ(446u, x.errorId());
    EXPECT_STREQ("n-gram", x.insert(1));
  }
  // One inaccessible index: no internal query, no token checked, the entry holds its status.
  {
    QSXSearchScope s;
    QSXDocScope e(idOf("SUSP"));
    s.add(&e);
    QSXQueryTokenList failing;
    failing.add(std::make_unique<QSXAttributeCriterion>()); // would raise 446 if checked
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXIntQueryInterface *q = b.construct(*env_, failing);
    EXPECT_EQ(nullptr, q);
    EXPECT_EQ(0, s.entryAt(0).isAccessible());
    EXPECT_EQ(113, s.entryAt(0).get_returnCode());
  }
  // An unknown index keeps its open failure; the available one settles the type.
  {
    QSXSearchScope s;
    QSXDocScope none(idOf("NOPE"));
    QSXDocScope native(idOf("NATIVE"));
    s.add(&none);
    s.add(&native);
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXIndexType type = QSX_PREC;
    b.complies2IndexType(*env_, tokens, type);
    EXPECT_EQ(QSX_LING, type);
    EXPECT_EQ(0, s.entryAt(0).isAccessible());
    EXPECT_NE(0, s.entryAt(0).get_returnCode());
    EXPECT_EQ(1, s.entryAt(1).isAccessible());
  }
}

TEST_F(BuilderTest, AllModelsOnlyWhenEveryAvailableIndexHasOne) {
  create("MOD1", 1, true);
  create("MOD2", 1, true);
  create("PLAIN", 1);
  struct Case {
    const char *name;
    std::vector<const char *> ids;
    unsigned long raised;
  } cases[] = {
      {"all with models", {"MOD1", "MOD2"}, 0},
      {"one without", {"MOD1", "PLAIN"}, 446},
      {"one unknown index does not count", {"NOPE", "MOD1"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXSearchScope s;
    for (const char *id : c.ids) {
      QSXDocScope e(idOf(id));
      s.add(&e);
    }
    QSXQueryTokenList list;
    auto ac = std::make_unique<QSXAttributeCriterion>();
    QSXAttributeArgument a;
    QSXSecNamesLink names(new QSXSectionNames(819));
    names->addSectionName("d", 1);
    a.setSections(names);
    ac->add(a);
    list.add(std::move(ac));
    QSXIntQueryBuilder b(&s, &flags, nullptr, 0);
    QSXIndexType type = QSX_PREC;
    EXPECT_EQ(c.raised, errorIdOf([&] { b.complies2IndexType(*env_, list, type); }));
    if (!c.raised) {
      EXPECT_EQ(QSX_ATTR_DATE, names->groupAt(0).get_attributeType());
    }
  }
}

TEST_F(BuilderTest, InternalQueryNeedsAScope) {
  QSXSearchScope empty;
  EXPECT_EQ(415u, errorIdOf([&] { FakeQuery q(*env_, &empty); }));
  EXPECT_EQ(415u, errorIdOf([&] { FakeQuery q(*env_, nullptr); }));
  QSXDocScope e(idOf("A"));
  empty.add(&e);
  FakeQuery q(*env_, &empty);
  QSXProcessingConditions c;
  c.maxDocuments = 7;
  c.ranking = 1;
  q.setProcessingConditions(c);
  EXPECT_EQ(1, q.get_conditions().conditionsGiven);
  EXPECT_EQ(7u, q.get_conditions().maxDocuments);
  FakeQuery copy(q);
  EXPECT_EQ(0, copy.get_refCount());
  EXPECT_EQ(&empty, copy.get_scope());
}

// ---------------------------------------------------------------------------------------------
// The query session

namespace {

QSXQueryCriterion criterion() {
  QSXQueryCriterion c;
  QSXSearchArgument a;
  a.add(QSXSearchTerm(QSXString("x")));
  c.add(a);
  return c;
}

} // namespace

TEST_F(BuilderTest, QueryKindFollowsTheTokens) {
  QSXFreeTextArgument ft(QSXSearchTerm(QSXString("free text")));
  QSXAttributeCriterion attr;
  struct Case {
    const char *name;
    std::function<void(QSXQuery &)> fill;
    unsigned kind;
  } cases[] = {
      {"free text then attribute", [&](QSXQuery &q) { q.add(ft); q.add(attr); }, 1},
      {"attribute then free text", [&](QSXQuery &q) { q.add(attr); q.add(ft); }, 3},
      {"free text then criterion", [&](QSXQuery &q) { q.add(ft); q.add(criterion()); }, 3},
      {"criterion then free text", [&](QSXQuery &q) { q.add(criterion()); q.add(ft); }, 3},
      {"free text only", [&](QSXQuery &q) { q.add(ft); q.add(ft); }, 2},
      {"criteria only",
       [&](QSXQuery &q) {
         q.add(criterion());
         q.add(QSXNegatedQueryCriterion());
         q.add(QSXProximityQueryCriterion(QSX_TOKEN_PROXIMITY_2));
       },
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXQuery q(*env_);
    EXPECT_EQ(0, q.get_flags().queryKind);
    EXPECT_EQ(1, q.get_flags().indexType);
    c.fill(q);
    EXPECT_EQ(c.kind, q.get_flags().queryKind);
  }
  // Operators only for 5 and 6; parentheses as subquery tokens.
  QSXQuery q(*env_);
  q.startSubquery();
  q.add(QSX_TOKEN_AND);
  q.add(QSX_TOKEN_OPEN);
  q.add(QSX_TOKEN_OR);
  q.endSubquery();
  std::vector<int> types;
  for (size_t i = 0; i < q.get_tokens()->numberOfElements(); ++i)
    types.push_back(q.get_tokens()->elementAt(i).getType());
  EXPECT_EQ((std::vector<int>{7, 5, 6, 8}), types);
}

TEST_F(BuilderTest, ThesaurusOptions) {
  QSXQuery depthFirst(*env_);
  EXPECT_EQ(nullptr, depthFirst.get_thesaurus());
  depthFirst.setThesaurusDepth(3);
  depthFirst.setThesaurusName(QSXString("thes.ctd"));
  const QSXThesaurusOptions *t = depthFirst.get_thesaurus();
  EXPECT_EQ('N', t->kind);
  EXPECT_EQ(1, t->depthGiven);
  EXPECT_EQ(3, t->depth);
  EXPECT_EQ(1, t->nameGiven);
  EXPECT_STREQ("thes", t->name.getAsCString());
  QSXQuery nameOnly(*env_);
  nameOnly.setThesaurusName(QSXString("plain"));
  EXPECT_EQ(0, nameOnly.get_thesaurus()->depthGiven);
  EXPECT_EQ(1, nameOnly.get_thesaurus()->depth);
}

TEST_F(BuilderTest, SessionsOverOneOrSeveralIndexes) {
  create("LING", 1);
  create("SUSP", 3);
  {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(env_->get_catalog().get_entry(idOf("SUSP"), rc, QSX_FOREGROUND));
    p->suspend();
  }
  registerNative();
  // Two entries: 454 at line 337, before any index is opened.
  {
    QSXQuery q(*env_);
    QSXDocScope a(idOf("LING")), b(idOf("SUSP"));
    q.add(&a);
    q.add(&b);
    QSXSRLWrapper w;
    QSXException e = exceptionOf([&] { q.startSearchSession(w); });
    EXPECT_EQ(454u, e.errorId());
    ASSERT_GE(e.locationCount(), 1u);
    EXPECT_EQ(337u, e.locationAtIndex(0)->lineNumber());
    EXPECT_EQ(0, q.get_scope()->entryAt(0).isAccessible());
  }
  // An available index: the internal query runs the session; the query keeps it by link.
  {
    QSXQuery q(*env_);
    QSXDocScope a(idOf("LING"));
    q.add(&a);
    q.add(criterion());
    QSXSRLWrapper w;
    q.startSearchSession(w);
    ASSERT_FALSE(q.get_intQuery().isNull());
    EXPECT_EQ(1, q.get_conditions().conditionsGiven);
    EXPECT_EQ(1, q.get_conditions().probes);
    EXPECT_EQ(QSX_LING, q.get_flags().indexType);
    EXPECT_EQ(0, q.doTheSearch(w));
    q.endSearchSession();
  }
  // The only index not available: no internal query; the wrapper carries its id and status.
  {
    QSXQuery q(*env_);
    QSXDocScope a(idOf("SUSP"));
    q.add(&a);
    QSXSRLWrapper w;
    q.startSearchSession(w);
    EXPECT_TRUE(q.get_intQuery().isNull());
    EXPECT_EQ(113, w.get_returnCode());
    EXPECT_EQ(std::string("SUSP"), std::string(w.get_value(), w.get_length()));
    // The search over the same scope answers with the index's name and status, totals 0.
    TestDsBuffer reply;
    q.search(reply, 1);
    EXPECT_EQ(hexOf(writtenBytes(reply)),
              "00 05 00 32 E2 00 05 08 05 E2 00 09 00 3C C1 53 55 53 50 00 07 08 0F C1 00 71 "
              "00 05 08 05 C5 00 05 00 32 C5 00 05 08 0D E2 00 09 08 04 C1 00 00 00 00 "
              "00 05 08 0D C5");
  }
}

// The builder's opened index serves the query's next session once, and only while nothing
// changed: another session, or a session after the index was suspended, opens it afresh.
TEST_F(BuilderTest, SessionTakesTheBuildersIndexOnceWhileCurrent) {
  create("LING", 1);
  registerNative();
  QSXDocScope a(idOf("LING"));
  scope.add(&a);
  auto build = [&] {
    QSXIntQueryBuilder b(&scope, &flags, nullptr, 0);
    return QSXRefCountLink<QSXIntQueryInterface>(b.construct(*env_, tokens));
  };
  {
    QSXRefCountLink<QSXIntQueryInterface> q = build();
    FakeQuery *fake = dynamic_cast<FakeQuery *>(q.get());
    ASSERT_NE(nullptr, fake);
    QSXRefCountLink<QSXSrchIndex> first = fake->open(*env_, 0);
    QSXRefCountLink<QSXSrchIndex> second = fake->open(*env_, 0);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->isCurrent());
    int status = 0;
    EXPECT_EQ(1, second->get_queryCount(status));
  }
  // Suspended between the query's construction and its session: the session sees it.
  QSXRefCountLink<QSXIntQueryInterface> q = build();
  FakeQuery *fake = dynamic_cast<FakeQuery *>(q.get());
  ASSERT_NE(nullptr, fake);
  {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(env_->get_catalog().get_entry(idOf("LING"), rc, QSX_FOREGROUND));
    ASSERT_TRUE(p);
    p->suspend();
  }
  QSXRefCountLink<QSXSrchIndex> index = fake->open(*env_, 0);
  ASSERT_FALSE(index.isNull());
  int status = 0;
  EXPECT_EQ(0, index->get_queryCount(status));
  EXPECT_EQ(113, status);
  long code = 0;
  EXPECT_FALSE(index->isSearchAllowed(code));
  EXPECT_EQ(113, code);
}

// What one search leaves for the next (the references to its index's named semaphores) never
// answers for an index that changed meanwhile: deleted, made anew with another type, or served
// by a restarted instance, the index is seen by the next search as a fresh process sees it.
TEST_F(BuilderTest, IndexDeletedMadeAnewOrRestartedIsSeenByTheNextSearch) {
  qsxSemTimeouts().stopPauseMs = 20;  // the restart below; TearDown puts the default back
  registerNative();
  // One search of the scope {id}: whether a query was made, the type settled and the entry's code.
  struct Outcome {
    bool made;
    int type;
    unsigned short rc;
  };
  auto search = [&](const char *id) {
    QSXSearchScope s;
    QSXDocScope e(idOf(id));
    s.add(&e);
    QSXQueryFlags f;
    f.indexType = 0;
    QSXIntQueryBuilder b(&s, &f, nullptr, 0);
    QSXRefCountLink<QSXIntQueryInterface> q(b.construct(*env_, tokens));
    return Outcome{!q.isNull(), f.indexType, s.entryAt(0).get_returnCode()};
  };
  const Outcome unknown = search("NOPE");
  EXPECT_FALSE(unknown.made);
  EXPECT_NE(0, unknown.rc);

  create("IDX", 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Outcome o = search("IDX");
    EXPECT_TRUE(o.made);
    EXPECT_EQ(QSX_LING, o.type);
  }
  env_->get_catalog().deleteIndex(idOf("IDX"), nullptr);
  Outcome gone = search("IDX");
  EXPECT_FALSE(gone.made);
  EXPECT_EQ(unknown.rc, gone.rc);

  create("IDX", 3);
  Outcome anew = search("IDX");
  EXPECT_TRUE(anew.made);
  EXPECT_EQ(QSX_PREC, anew.type);

  // The instance restarted: its named objects were removed and are made again by the new daemon.
  stopDaemon();
  EXPECT_EQ("", leftovers());
  settings_ = settings();
  QSXDaemon daemon(*settings_);
  int already = 0;
  daemon.start(already);
  env_ = &QSXSMEnvironment::instance(QSXLocation(dir().c_str()));
  env_->init();
  registerNative();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Outcome o = search("IDX");
    EXPECT_TRUE(o.made);
    EXPECT_EQ(QSX_PREC, o.type);
  }
}
