// The native internal query over the indexes of a started instance, with a scripted kernel in
// place of the storage kernel: the per-index sessions of a multi-index search, the controller
// bracket around every kernel session, the analysis (once or per index, its copy), the hybrid
// query's passes, and the native builder's registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/index/argument.h"
#include "engine/index/srlwrapper.h"
#include "engine/ling/intquery.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "tests/engine/ling/analysisfixture.h"
#include "tests/engine/ling/replyitems.h"
#include "tests/engine/ling/scriptedkernel.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testdsbuffer.h"

namespace {

using scripted::Kernel;

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// A query of class Q whose current index can be looked at.
template <class Q> struct Open : Q {
  using Q::Q;
  QSXSrchIndex *index() const { return this->index_.get(); }
  // Whether this query's index has its search controller started.
  bool searching() const {
    return index() && (index()->get_searchCtr()->get_flags() & QSX_CTR_STARTED) != 0;
  }
};

// An analysis that counts the criteria it analyses.
class CountingAnalysis : public QSXZylQueryAnalysis {
public:
  using QSXZylQueryAnalysis::QSXZylQueryAnalysis;
  void analyze(const QSXQueryCriterion &c) override {
    ++criteria;
    QSXZylQueryAnalysis::analyze(c);
  }
  using QSXZylQueryAnalysis::analyze;
  int criteria = 0;
};

// One index result of a search reply: name, return code, found count (the first 2051).
struct IndexResult {
  std::string name;
  int rc = -1;
  long found = -1;
};

// The 2053 structures of a reply, in order.
std::vector<IndexResult> resultsOf(const std::string &bytes) {
  std::vector<IndexResult> out;
  for (const replytest::Item &i : replytest::itemsOf(bytes)) {
    if (i.kind == QSX_DS_START && i.cp == 2053) out.emplace_back();
    if (i.kind != QSX_DS_ATOMIC || out.empty()) continue;
    if (i.cp == 60) out.back().name = i.data;
    if (i.cp == 2063) out.back().rc = static_cast<int>(i.number());
    if (i.cp == 2051 && out.back().found < 0) out.back().found = static_cast<long>(i.number());
  }
  return out;
}

QSXProcessingConditions given(int ranking = 0, int probes = 0) {
  QSXProcessingConditions c;
  c.conditionsGiven = 1;
  c.ranking = ranking;
  c.probes = probes;
  return c;
}

class IntQueryTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n" + analysis(); }
  virtual std::string analysis() const { return ""; }
  void SetUp() override {
    ASSERT_EQ(0, mkdir((dir() + "ling").c_str(), 0700));
    ASSERT_TRUE(writeFileBytes(dir() + "ling/us.dic", analysistest::kDictionary));
    StartedInstanceTest::SetUp();
  }
  void TearDown() override {
    kernel.reset();
    qsxRegisterNativeQueryBuilder();
    StartedInstanceTest::TearDown();
  }
  // A linguistic index that may be searched (primary database 1).
  void create(const std::string &id) {
    QSXIndexInfo i(idOf(id));
    i.set_dataPath(QSXLocation((dir() + id + "/data/").c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(QSX_LING);
    QSXLibraryInfo lib;
    lib.set_serverLS(QSXLibraryService("SERVER", 6));
    env_->get_catalog().createIndex(i, lib, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
    setPrimary(id, QSX_ACTIVE_DB_1);
  }
  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy(const std::string &id) {
    long rc = -1;
    return std::unique_ptr<QSXIndexCatalogEntryProxy>(
        env_->get_catalog().get_entry(idOf(id), rc, QSX_FOREGROUND));
  }
  void setPrimary(const std::string &id, QSXActiveDB db) {
    auto p = proxy(id);
    p->access();
    QSXAtElementHandler &h = *p->get_handler();
    QSXLockGuard g(h);
    h.copyElement();
    h.get_workInfo().set_primaryDB(db);
    h.save();
  }
  void scopeOf(std::initializer_list<const char *> ids) {
    for (const char *id : ids) {
      QSXDocScope e(idOf(id));
      scope.add(&e);
    }
  }
  void tokensOf(const std::string &notation) {
    for (auto &t : analysistest::queryOf(notation)) tokens.add(std::move(t));
  }
  template <class Q> QSXRefCountLink<Q> query() {
    QSXRefCountLink<Q> q(new Q(*env_, &scope));
    q->set_queryTokens(&tokens);
    return q;
  }
  std::vector<std::string> codes() const { return kernel->codes(); }
  // The criteria analysed by a search of "mouse & mice" over two indexes.
  int criteriaAnalysedOverTwoIndexes(int fixIndexTypes) {
    create("IXA");
    create("IXC");
    scopeOf({"IXA", "IXC"});
    tokensOf("mouse & mice");
    auto q = query<QSXIntQuery>();
    EXPECT_EQ(fixIndexTypes, q->get_fixIndexTypes());
    auto *counting = new CountingAnalysis(*env_, q.get());
    q->set_analysis(QSXRefCountLink<QSXZylQueryAnalysis>(counting));
    TestDsBuffer reply;
    q->search(*env_, given(), reply);
    EXPECT_EQ(2u, kernel->count("QUER"));
    if (kernel->count("QUER") == 2) {
      EXPECT_EQ(kernel->calls[2].text.substr(9), kernel->last("QUER")->text.substr(9));
    }
    return counting->criteria;
  }
  // A kernel with no calls yet (the old one gives the entry back first).
  void freshKernel() {
    kernel.reset();
    kernel.reset(new Kernel);
  }

  QSXSearchScope scope;
  QSXQueryTokenList tokens;
  std::unique_ptr<Kernel> kernel{new Kernel};
};

class UnfixedIndexTypes : public IntQueryTest {
protected:
  std::string analysis() const override { return "[Analysis]\nUseFixIndexTypes=0\n"; }
};

using Codes = std::vector<std::string>;

} // namespace

// Three indexes, the second suspended: three results, the second with its refusal; every
// searched index has its own kernel session, ended before the next signs on, also when its
// search failed; no controller stays started.
TEST_F(IntQueryTest, SearchOverThreeIndexesWithTheSecondSuspended) {
  for (const char *id : {"IXA", "IXB", "IXC"}) create(id);
  proxy("IXB")->suspend();
  scopeOf({"IXA", "IXB", "IXC"});
  tokensOf("mouse");
  struct Case {
    int firstRc;
    Codes first;
    int firstResult;
  } cases[] = {
      {0, {"SIGN", "ACCS", "QUER", "PURQ", "LEAV", "SOFF"}, 0},
      {8, {"SIGN", "ACCS", "QUER", "LEAV", "SOFF"}, 402},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firstRc);
    freshKernel();
    scripted::Reply first = scripted::query(7, 0);
    first.rc = c.firstRc;
    kernel->script("QUER", first);
    kernel->script("QUER", scripted::query(9, 0));
    auto q = query<Open<QSXIntQuery>>();
    TestDsBuffer reply;
    q->search(*env_, given(), reply);
    Codes want = c.first;
    for (const char *code : {"SIGN", "ACCS", "QUER", "PURQ", "LEAV", "SOFF"}) want.push_back(code);
    EXPECT_EQ(want, codes());
    const std::vector<IndexResult> results = resultsOf(writtenBytes(reply));
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ("IXA", results[0].name.substr(0, 3));
    EXPECT_EQ(c.firstResult == 0 ? 0 : QSXException(c.firstResult).getServerRC(), results[0].rc);
    EXPECT_EQ("IXB", results[1].name.substr(0, 3));
    EXPECT_EQ(113, results[1].rc);
    EXPECT_EQ(0, results[2].rc);
    EXPECT_EQ(0, results[2].found);
    EXPECT_EQ(0u, kernel->calls[2].text.find("IXA      "));
    EXPECT_EQ(0u, kernel->last("QUER")->text.find("IXC      "));
    EXPECT_FALSE(q->searching());
  }
}

// Fixed index types: one analysis serves every index; unfixed: each index analyses again, and
// the second index's stream is the same query, not the first one's tokens twice.
TEST_F(IntQueryTest, FixedIndexTypesAnalyseOnce) {
  EXPECT_EQ(2, criteriaAnalysedOverTwoIndexes(1));
}

TEST_F(UnfixedIndexTypes, EveryIndexAnalysesAgain) {
  EXPECT_EQ(4, criteriaAnalysedOverTwoIndexes(0));
}

// The single-index session: conditions and probe modes, the Boolean pass of a hybrid query that
// finds nothing (one QUER, no QUEF, count 0), and the controller bracket.
TEST_F(IntQueryTest, SingleIndexSessions) {
  create("IXA");
  scopeOf({"IXA"});
  tokensOf("mouse");
  QSXFreeTextArgument freeText(analysistest::plainTerm("fast mice"));
  tokens.add(std::make_unique<QSXFreeTextArgument>(freeText));
  // The hybrid query: the free-text list is in mode "A" without ranking.
  {
    auto q = query<Open<QSXIntHybridQuery>>();
    kernel->script("QUER", scripted::query(4, 0));
    QSXSRLWrapper result;
    q->startSearchSession(*env_, given(0, 1), result);
    EXPECT_TRUE(q->searching());
    EXPECT_EQ('A', q->freeTextTokens()->get_probeMode());
    EXPECT_EQ('O', q->tokenList().get_probeMode());
    EXPECT_EQ(0, q->doTheSearch(result));
    EXPECT_EQ(0u, result.get_counts().maxFound);
    q->endSearchSession();
    EXPECT_FALSE(q->searching());
    EXPECT_EQ((Codes{"SIGN", "ACCS", "QUER", "PURQ", "LEAV", "SOFF"}), codes());
    EXPECT_EQ(std::string::npos, kernel->last("QUER")->text.find("(XR) "));
  }
  // A Boolean query with ranking 1: "(XR) " and probe mode "A"; without conditions given the
  // probe mode stays.
  {
    freshKernel();
    QSXQueryTokenList boolean;
    for (auto &t : analysistest::queryOf("mouse")) boolean.add(std::move(t));
    QSXRefCountLink<QSXIntQuery> q(new QSXIntQuery(*env_, &scope));
    q->set_queryTokens(&boolean);
    QSXProcessingConditions notGiven = given(1, 1);
    notGiven.conditionsGiven = 0;
    q->setProcessingConditions(notGiven);
    EXPECT_EQ('N', q->tokenList().get_probeMode());
    EXPECT_EQ(1, q->get_conditions().conditionsGiven);
    kernel->script("QUER", scripted::query(4, 0));
    QSXSRLWrapper result;
    q->startSearchSession(*env_, given(1, 1), result);
    EXPECT_EQ('A', q->tokenList().get_probeMode());
    q->doTheSearch(result);
    EXPECT_EQ(9u, kernel->last("QUER")->text.find("(XR) "));
    q->endSearchSession();
  }
}

// A query whose analysis yields no internal token fails with 420 before any kernel request; the
// controller it started does not outlive the query.
TEST_F(IntQueryTest, NoInternalTokenFailsBeforeAnyRequest) {
  create("IXA");
  scopeOf({"IXA"});
  tokensOf("-");
  auto q = query<Open<QSXIntQuery>>();
  QSXSRLWrapper result;
  EXPECT_EQ(420u, errorIdOf([&] { q->startSearchSession(*env_, given(), result); }));
  EXPECT_TRUE(kernel->calls.empty());
  QSXRefCountLink<QSXSrchIndex> index(q->index());
  q = QSXRefCountLink<Open<QSXIntQuery>>();
  EXPECT_EQ(0u, index->get_searchCtr()->get_flags() & QSX_CTR_STARTED);
}

// endSearchSession ends the session and stops the controller also when the index was refused
// meanwhile (here: it lost its primary database).
TEST_F(IntQueryTest, EndOfSessionAfterTheIndexWasRefused) {
  create("IXA");
  scopeOf({"IXA"});
  tokensOf("mouse");
  auto q = query<Open<QSXIntQuery>>();
  kernel->script("QUER", scripted::query(5, 0));
  QSXSRLWrapper result;
  q->startSearchSession(*env_, given(), result);
  q->doTheSearch(result);
  setPrimary("IXA", QSX_ACTIVE_DB_NONE);
  long rc = 0;
  ASSERT_FALSE(q->index()->isSearchAllowed(rc));
  q->endSearchSession();
  EXPECT_EQ((Codes{"SIGN", "ACCS", "QUER", "PURQ", "LEAV", "SOFF"}), codes());
  EXPECT_FALSE(q->searching());
}

// A copy has its own analysis bound to itself and analyses again; it outlives the original.
TEST_F(IntQueryTest, CopyHasItsOwnAnalysis) {
  create("IXA");
  scopeOf({"IXA"});
  tokensOf("mouse");
  QSXIntSMQB builder(&scope, nullptr, nullptr, 0);
  QSXRefCountLink<QSXIntQueryInterface> original(builder.construct(*env_, tokens));
  auto *first = dynamic_cast<QSXIntQuery *>(original.get());
  ASSERT_NE(nullptr, first);
  first->setProcessingConditions(given(0, 1));
  QSXRefCountLink<QSXIntQuery> copy(new QSXIntQuery(*first));
  EXPECT_EQ(first, first->get_analysis()->get_intQuery());
  EXPECT_EQ(copy.get(), copy->get_analysis()->get_intQuery());
  EXPECT_EQ('O', copy->tokenList().get_probeMode());
  EXPECT_TRUE(copy->tokenList().empty());
  original = QSXRefCountLink<QSXIntQueryInterface>();
  kernel->script("QUER", scripted::query(5, 0));
  QSXSRLWrapper result;
  copy->startSearchSession(*env_, given(), result);
  EXPECT_EQ(0, copy->doTheSearch(result));
  copy->endSearchSession();
  EXPECT_EQ(1u, kernel->count("QUER"));
}

// The native builder: "not built" until it registers, then the class of the query kind.
TEST_F(IntQueryTest, NativeBuilderRegistration) {
  create("IXA");
  scopeOf({"IXA"});
  tokensOf("mouse");
  QSXIndexFactory::registerFamily(QSX_FAMILY_NATIVE, QSXIndexFamilyMakers());
  {
    QSXQueryFlags flags;
    flags.queryKind = 1;
    QSXIntQueryBuilder b(&scope, &flags, nullptr, 0);
    EXPECT_EQ(446u, errorIdOf([&] { delete b.construct(*env_, tokens); }));
  }
  qsxRegisterNativeQueryBuilder();
  struct Case {
    uint8_t kind;
    const char *made;
  } cases[] = {{1, "QSXIntQuery"}, {2, "QSXIntFreeTextQuery"}, {3, "QSXIntHybridQuery"}};
  for (const Case &c : cases) {
    QSXQueryFlags flags;
    flags.queryKind = c.kind;
    QSXIntQueryBuilder b(&scope, &flags, nullptr, 0);
    QSXRefCountLink<QSXIntQueryInterface> q(b.construct(*env_, tokens));
    QSXIntQueryInterface *made = q.get();
    std::string name = dynamic_cast<QSXIntHybridQuery *>(made)     ? "QSXIntHybridQuery"
                       : dynamic_cast<QSXIntFreeTextQuery *>(made) ? "QSXIntFreeTextQuery"
                       : dynamic_cast<QSXIntQuery *>(made)         ? "QSXIntQuery"
                                                                   : "other";
    EXPECT_EQ(c.made, name);
    EXPECT_EQ(QSX_LING, flags.indexType);
  }
}
