// The n-gram search engine, its document lists and results, and the query's probes, against a
// stand-in n-gram engine and a kernel whose requests ACCS, LEAV and GLAD are answered here (SIGN
// and SOFF go to the real kernel): the conditions of the item and term searches, the document
// limit, the ranked hit counts, slices of 60, the internal document list with deleted documents
// left out, the frequency file and its name, and the probe items.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/os/process.h"
#include "engine/dispatch/dsbuffer.h"
#include "engine/index/searchscope.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/tempfiles.h"
#include "engine/ngram/internalqb.h"
#include "engine/ngram/intquery.h"
#include "engine/ngram/vltsearchengine.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/indexfactory.h"
#include "engine/server/lockable.h"
#include "engine/server/proxy.h"
#include "services/error/fstream.h"
#include "tests/engine/dispatch/requestitems.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/engine/ngram/ngramquery.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

// ---------------------------------------------------------------------------------------------
// The stand-ins: what the engine asked, and what the searches answer.

struct Recorded {
  int32_t deleted = 0;              // deleted documents the access reports
  std::vector<int32_t> founds;      // documents (one hit each) of the searches, in turn
  std::vector<VLT_COND> conds;      // the conditions of the searches
  std::vector<std::string> frq;     // their frequency files ("" none)
  std::vector<std::vector<int32_t>> glad;  // the documents of each GLAD
  std::vector<std::string> codes;   // the kernel requests
  int32_t failRead = 0;             // return code of the hit read
  int released = 0;                 // result handles released
  int32_t hits = 0;                 // hits the handle of the last search holds
};
Recorded g;
QSXEngineEntry gRealEntry = nullptr;

int kernelEntry(Zebsyscb *cb, const char *user, Wubsreqb *rb, ReqParms *dp) {
  const std::string code(rb->code(), 4);
  g.codes.push_back(code);
  if (code == "ACCS") {
    if (qsx_dbar_create(cb, "NG      ") != 0) return 8;
    cb->documentCounter = g.deleted;
    cb->limSelection += g.deleted;
    rb->setRc(0);
    return 0;
  }
  if (code == "LEAV") {
    qsx_dbar_free(cb);
    rb->setRc(0);
    return 0;
  }
  if (code == "GLAD") {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(dp->text) + dp->length - 40;
    const uint32_t count = load_u32le(p + 16);
    const uint8_t *e = static_cast<const uint8_t *>(
        qsx_block_of(cb, load_u32le(p + 12), QSX_BLOCK_GLAD_ENTRIES, count * 12));
    if (!e) return 12;
    std::vector<int32_t> docs;
    uint8_t *out = rb->bytes + Wubsreqb::kOutput;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t d = static_cast<int32_t>(load_u32le(e + 12 * i));
      docs.push_back(d);
      const std::string id = "d" + std::to_string(d);
      store_u16le(out + bytes, static_cast<uint16_t>(id.size() + 2));
      std::memcpy(out + bytes + 2, id.data(), id.size());
      std::memcpy(out + bytes + 2 + id.size(), e + 12 * i + 4, 4);
      bytes += static_cast<uint32_t>(id.size()) + 6;
    }
    g.glad.push_back(docs);
    rb->setOutLength(static_cast<int16_t>(bytes));  // GLAD counts the items' bytes
    rb->setRc(0);
    return 0;
  }
  return gRealEntry(cb, user, rb, dp);
}

const QSXVLTSearchCalls kStandIn = {
    [](const char *, const char *, VLT_CPARM *c, int32_t *docs, const uint8_t *, VLT_STATUS *) -> int32_t {
      c->codepage = 5;
      docs[0] = 10;
      docs[1] = 2;
      return 0;
    },
    [](const char *, const char *, const char *, VLT_COND cond, VLT_RESULT *resp, VLT_STATUS *) {
      g.conds.push_back(cond);
      g.frq.push_back(cond.frqfn ? cond.frqfn : "");
      if (cond.frqfn)
        for (int32_t i = 0; i < cond.struct_num; ++i) cond.struct_word[i].hitcount = 10 + i;
      const int32_t n = g.founds.empty() ? 0 : g.founds.front();
      if (!g.founds.empty()) g.founds.erase(g.founds.begin());
      resp->result_docnum = n;
      resp->result_occnum = n;
      resp->res_handle = n ? &g : nullptr;
      g.hits = n;
    },
    [](void *, void *, VLT_STATUS *) {},
    [](void *, int32_t, int32_t n, VLT_OCC *occ, void *, void *, VLT_STATUS *s) -> int32_t {
      if (g.failRead) {
        s->retcode = g.failRead;
        return -1;
      }
      for (int32_t i = 0; i < n; ++i) occ[i] = VLT_OCC{static_cast<uint32_t>(i + 1), 0, 1, 0, 0, 0};
      s->retcode = 123;
      return n;
    },
    [](void *, void *, VLT_STATUS *) {},
    [](void *, VLT_STATUS *) { ++g.released; }};

// A query's words and search order set by hand.
void words(QSXVLTIntQuery &q, const std::vector<std::string> &texts, const std::string &order) {
  for (const std::string &t : texts) {
    q.get_termArray().addWord();
    char *copy = new char[t.size()];
    std::memcpy(copy, t.data(), t.size());
    q.get_termArray().addOwnedBuffer(copy);
    q.get_termArray().setWord(copy, static_cast<uint16_t>(t.size()));
    q.get_termArray().setCodepage(850);
  }
  ReqParms &o = q.get_searchOrder();
  std::memcpy(o.text, order.data(), order.size());
  o.length = static_cast<uint16_t>(order.size());
}

std::string replyOf(QSXDsBuffer &out) {
  const unsigned long n = out.curLength();
  std::string bytes(n, '\0');
  out.setEndToPosition();
  out.resetPosition();
  if (n) out.getBytes(reinterpret_cast<unsigned char *>(&bytes[0]), n);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// The engine over a started instance and an n-gram index of it.

class VltEngineFlowTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    StartedInstanceTest::SetUp();
    g = Recorded();
    gRealEntry = qsx_engine_entry();
    qsx_engine_entry() = kernelEntry;
    qsxSetVLTSearchCalls(&kStandIn);
    // The instance's document model, which an index with models reads.
    ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\nmodelname = m\n\n[m]\ntitle = title\n"));
    QSXIndexInfo i;
    QSXLibraryInfo l;
    ngramquery::ngramIndexInfo(dir(), "NG", dir() + "docs/", i, l, 1);  // with document models
    env_->get_catalog().createIndex(i, l, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
    index.reset(new QSXSrchIndex(*env_, idOf("NG"), QSX_FOREGROUND));
    scope.add(&entry);
  }
  void TearDown() override {
    index.reset();
    qsxSetVLTSearchCalls(nullptr);
    // Sessions kept by the searches sign off through the stand-in kernel that signed them on.
    QSXEngine::endKeptSessions();
    qsx_engine_entry_reset();
    StartedInstanceTest::TearDown();
  }
  // Conditions with a maximum and a ranking.
  static QSXProcessingConditions conditions(uint32_t maximum, int32_t ranking) {
    QSXProcessingConditions c;
    c.maxDocuments = maximum;
    c.ranking = ranking;
    c.conditionsGiven = 1;
    return c;
  }
  // One search session of the engine over the index; the wrapper gets the result.
  void searchOnce(QSXVLTSearchEngine &engine, QSXVLTIntQuery &q, const QSXProcessingConditions &c,
                  QSXSRLWrapper &w) {
    engine.setScopeEntry(&entry);
    engine.setMaxDocuments(c);
    engine.setRanking(c);
    engine.startSearchSession(*env_, w, *index);
    engine.doTheSearch(q.get_termArray(), q.get_searchOrder().text, q.get_itemArray(),
                       q.get_itemOrder().text, w, *index);
  }
  // Gives the index a main database, so that its search function can start.
  void giveMainDatabase() {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(env_->get_catalog().get_entry(idOf("NG"), rc, QSX_FOREGROUND));
    ASSERT_TRUE(p);
    p->access();
    QSXLockGuard guard(*p->get_handler());
    p->get_handler()->copyElement();
    p->get_handler()->get_workInfo().set_primaryDB(QSX_ACTIVE_DB_1);
    p->get_handler()->save();
  }

  QSXDocScope entry{idOf("NG")};
  QSXSearchScope scope;
  std::unique_ptr<QSXSrchIndex> index;
};

// ---------------------------------------------------------------------------------------------
// Document lists and results without a session.

class VltListsTest : public ::testing::Test {
protected:
  // A result whose found-document entries hold these documents, in this order.
  static void foundDocuments(QSXVLTNgramResult &r, const std::vector<uint32_t> &docs) {
    for (size_t i = 0; i < docs.size(); ++i) r.hits.push_back({docs[i], 1, static_cast<uint32_t>(i)});
    r.set_counts(static_cast<int32_t>(docs.size()), static_cast<int32_t>(docs.size()));
  }
  static std::vector<int32_t> listed(const QSXVLTSearchEngine &e) {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < e.get_listCount(); ++i) out.push_back(e.get_list()[i].document);
    return out;
  }
};

// An engine signed on to a kernel session of its own (slot 1, no index access), for the
// deleted-documents list of the session.
class SessionEngine : public QSXVLTSearchEngine {
public:
  bool signOnBare() {
    init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_VLT, QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
    if (qsx_temp_files_init(syscb_, 1) != 0 || request("SIGN") != 0) return false;
    signedOn = true;
    return qsx_dbar_create(syscb_, "IDX1    ") == 0;
  }
  ~SessionEngine() override {
    if (signedOn) (void)request("SOFF");
  }
  Zebsyscb *cb() const { return syscb_; }
  bool signedOn = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The searches

TEST_F(VltEngineFlowTest, DocumentLimitLeavesRoomForTheDeletedDocuments) {
  struct Case {
    uint32_t maximum;
    int32_t deleted;
    int32_t discon;
  } cases[] = {{20, 5, -25}, {20, 0, -20}, {0, 5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maximum);
    // The stand-in's count of deleted documents changes without a file of the index changing:
    // each case accesses the index afresh.
    QSXEngine::endKeptSessions();
    g.conds.clear();
    g.deleted = c.deleted;
    g.founds = {3};
    QSXVLTSearchEngine engine;
    QSXVLTIntQuery q(*env_, &scope);
    words(q, {"ab"}, "1");
    QSXSRLWrapper w;
    searchOnce(engine, q, conditions(c.maximum, 0), w);
    ASSERT_EQ(g.conds.size(), 1u);
    EXPECT_EQ(g.conds[0].discon_count, c.discon);
    EXPECT_EQ(g.conds[0].cond_type, 3);
    EXPECT_EQ(g.conds[0].aux_count, 50000);
    EXPECT_EQ(g.conds[0].codepage, 5);
    EXPECT_EQ(g.conds[0].scope, nullptr);
    EXPECT_EQ(w.get_counts().maxFound, 3u);
    EXPECT_EQ(w.get_foundList().get_engineCount(), 12u) << "main and supplementary part";
    EXPECT_EQ(engine.resultAt(0)->hits.size(), 3u);
    EXPECT_EQ(g.released, 1) << "the hits were read and the handle released";
    g.released = 0;
    engine.endSearchSession(*index);
    EXPECT_FALSE(engine.isSignedOn());
  }
}

TEST_F(VltEngineFlowTest, ItemsAreSearchedFirstAndScopeTheTermSearch) {
  QSXVLTIntQuery q(*env_, &scope);
  q.get_itemArray().addItem(new QSXSectionNames(850), 1, 5.0f, QSX_COMPARE_EQUAL);
  {
    // Items only: one search of type 4, whose result gives the documents and hits.
    g.founds = {4};
    QSXVLTSearchEngine engine;
    QSXSRLWrapper w;
    searchOnce(engine, q, conditions(0, 0), w);
    ASSERT_EQ(g.conds.size(), 1u);
    EXPECT_EQ(g.conds[0].cond_type, 4);
    EXPECT_EQ(g.conds[0].item_num, 1);
    EXPECT_EQ(g.conds[0].aux_count, 0);
    EXPECT_EQ(w.get_counts().maxFound, 4u);
    EXPECT_EQ(engine.resultAt(0)->occurrences.size(), 4u);
    engine.endSearchSession(*index);
  }
  {
    // Items and words: the term search is scoped by the item result and gives the counts.
    g = Recorded();
    g.founds = {4, 2};
    words(q, {"ab"}, "1");
    QSXVLTSearchEngine engine;
    QSXSRLWrapper w;
    searchOnce(engine, q, conditions(0, 0), w);
    ASSERT_EQ(g.conds.size(), 2u);
    EXPECT_EQ(g.conds[0].cond_type, 4);
    EXPECT_EQ(g.conds[1].cond_type, 3);
    EXPECT_NE(g.conds[1].scope, nullptr);
    EXPECT_EQ(w.get_counts().maxFound, 2u);
    EXPECT_EQ(g.released, 2) << "the item result's handle too";
    engine.endSearchSession(*index);
  }
}

TEST_F(VltEngineFlowTest, RankingNamesAFrequencyFileAndOneCopiesTheHitCounts) {
  for (const int32_t ranking : {1, 2, 0}) {
    SCOPED_TRACE(ranking);
    g = Recorded();
    g.founds = {2};
    QSXVLTIntQuery q(*env_, &scope);
    words(q, {"ab", "cd"}, "1 * 2");
    QSXVLTSearchEngine engine;
    QSXSRLWrapper w;
    searchOnce(engine, q, conditions(0, ranking), w);
    ASSERT_EQ(g.frq.size(), 1u);
    EXPECT_EQ(g.frq[0].empty(), ranking == 0);
    EXPECT_EQ(engine.resultAt(0)->rankFile, g.frq[0]);
    const QSXDocFrequencyList expected =
        ranking == 1 ? QSXDocFrequencyList{{1, 10}, {2, 11}} : QSXDocFrequencyList{};
    EXPECT_EQ(w.get_docList(), expected);
    engine.endSearchSession(*index);
  }
}

TEST_F(VltEngineFlowTest, WholeSearchDeliversTheDocumentsInSlicesOf60) {
  giveMainDatabase();
  g.founds = {125};
  QSXVLTIntQuery q(*env_, &scope);
  words(q, {"ab"}, "1");
  QSXVLTSearchEngine engine;
  engine.setScopeEntry(&entry);
  QSXSRLWrapper w;
  QSXDsBuffer out(nullptr);
  w.get_foundList().set_reply(&out);
  engine.search(q.get_termArray(), q.get_searchOrder().text, q.get_itemArray(), q.get_itemOrder().text, w, *index);
  ASSERT_EQ(g.glad.size(), 3u);
  EXPECT_EQ(g.glad[0].size(), 60u);
  EXPECT_EQ(g.glad[0].front(), 1);
  EXPECT_EQ(g.glad[1].front(), 61);
  EXPECT_EQ(g.glad[2], (std::vector<int32_t>{121, 122, 123, 124, 125}));
  EXPECT_EQ(w.get_foundList().get_written(), 125u);
  EXPECT_FALSE(engine.isSignedOn());
  // The session of a search that ended cleanly is kept for the next search of the index; it
  // signs off when the kept sessions end.
  QSXEngine::endKeptSessions();
  EXPECT_EQ(g.codes.back(), "SOFF");
}

TEST_F(VltEngineFlowTest, FailedSearchSignsOffAndPassesTheFailureOn) {
  struct Case {
    const char *what;
    int32_t failRead;
    unsigned long error;
  } cases[] = {{"hits cannot be read", 4, 1002}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g = Recorded();
    g.founds = {3};
    g.failRead = c.failRead;
    QSXVLTIntQuery q(*env_, &scope);
    words(q, {"ab"}, "1");
    QSXVLTSearchEngine engine;
    QSXSRLWrapper w;
    EXPECT_EQ(errorIdOf([&] { searchOnce(engine, q, conditions(0, 0), w); }), c.error);
    EXPECT_FALSE(engine.isSignedOn());
    EXPECT_EQ(g.codes.back(), "SOFF");
    EXPECT_EQ(g.released, 1);
    EXPECT_EQ(engine.get_resultCount(), 0u) << "a failed search keeps no result";
  }
}

TEST_F(VltEngineFlowTest, BuilderIsTheNgramFamilysOnceRegistered) {
  QSXQueryTokenList tokens;
  tokens.add(ngramquery::criterion({"abc"}));
  QSXQueryFlags flags;
  const QSXIndexFamilyMakers saved = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  QSXIndexFamilyMakers none = saved;
  none.builder = nullptr;
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, none);
  {
    QSXIntQueryBuilder b(&scope, &flags, nullptr, 0);
    const QSXException x = exceptionOf([&] { b.construct(*env_, tokens); });
    EXPECT_EQ(x.errorId(), 446u);
    EXPECT_STREQ(x.insert(1), "n-gram");
  }
  qsxRegisterVLTQueryBuilder();
  {
    QSXIntQueryBuilder b(&scope, &flags, nullptr, 0);
    QSXRefCountLink<QSXIntQueryInterface> q(b.construct(*env_, tokens));
    EXPECT_NE(dynamic_cast<QSXVLTIntQuery *>(q.get()), nullptr);
  }
  EXPECT_TRUE(static_cast<bool>(QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM).index)) << "the index maker stays";
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, saved);
}

// ---------------------------------------------------------------------------------------------
// Document lists

TEST_F(VltListsTest, SliceIsSortedByDocumentNumberAndNamesItsEntries) {
  QSXVLTSearchEngine e;
  QSXVLTNgramResult r;
  foundDocuments(r, {5, 3, 9});
  e.produceIntDocList(r, 1, 0);
  EXPECT_EQ(listed(e), (std::vector<int32_t>{3, 5, 9}));
  EXPECT_EQ(e.get_list()[0].entry, 1u);
  EXPECT_EQ(e.get_list()[1].entry, 0u);
  EXPECT_EQ(e.get_list()[2].entry, 2u);
  // 125 documents in descending numbers: slices take the result's order, then sort.
  QSXVLTNgramResult many;
  std::vector<uint32_t> docs;
  for (uint32_t i = 0; i < 125; ++i) docs.push_back(1000 - i);
  foundDocuments(many, docs);
  e.produceIntDocList(many, 61, 120);
  ASSERT_EQ(e.get_listCount(), 60u);
  EXPECT_EQ(e.get_list()[0].document, 881);
  EXPECT_EQ(e.get_list()[59].document, 940);
  e.produceIntDocList(many, 121, 0);
  EXPECT_EQ(listed(e), (std::vector<int32_t>{876, 877, 878, 879, 880}));
  // Nothing found (or a slice behind the end): no list, and addToDocList sends nothing.
  QSXVLTNgramResult nothing;
  e.produceIntDocList(nothing, 1, 0);
  EXPECT_EQ(e.get_listCount(), 0u);
  e.produceIntDocList(many, 126, 0);
  EXPECT_EQ(e.get_listCount(), 0u);
  QSXProcessingConditions c;
  c.ranking = 1;
  c.maxDocuments = 7;
  c.conditionsGiven = 1;
  e.setRanking(c);
  e.setMaxDocuments(c);
  QSXSRLWrapper w;
  e.addToDocList(w, nothing);
  EXPECT_EQ(w.get_foundList().get_limit(), 7u);
  EXPECT_EQ(w.get_foundList().get_resultType(), 'B') << "no frequency file to rank by";
  KovTempDir dir("kovjrd");
  QSXVLTNgramResult ranked(idOf("NG"), QSXLocation(dir.path().c_str()), 0);
  ranked.makeFrequencyFileName();
  e.addToDocList(w, ranked);
  EXPECT_EQ(w.get_foundList().get_resultType(), 'R');
}

TEST_F(VltListsTest, DeletedDocumentsAreLeftOut) {
  TestIndexDirs dirs;
  SessionEngine e;
  ASSERT_TRUE(e.signOnBare());
  Zebsyscb *cb = e.cb();
  // Page 0 none deleted, page 2 documents 4096 and 4097, page 3 all, page 34 document 70000.
  QSXPageListWriter list(cb->dbar->accessListNumber, "ACCSDELS", "IDX1    ");
  uint8_t map[QSX_PAGE_BYTES] = {};
  ASSERT_TRUE(list.addState(0, '0'));
  map[0] = 0xC0;
  ASSERT_TRUE(list.addPage(2, map));
  ASSERT_TRUE(list.addState(3, '1'));
  map[0] = 0;
  map[(70000 % 2048) / 8] = 0x80;
  ASSERT_TRUE(list.addPage(34, map));
  ASSERT_EQ(list.write(cb), 0);
  cb->documentCounter = 3;
  QSXVLTNgramResult r;
  foundDocuments(r, {70001, 10, 4095, 4096, 4097, 4098, 6200, 70000, 8200});
  e.produceIntDocList(r, 1, 0);
  EXPECT_EQ(listed(e), (std::vector<int32_t>{10, 4095, 4098, 8200, 70001}));
  EXPECT_EQ(e.get_list()[4].entry, 0u) << "70001 is the first found document";
  // Without deleted documents reported the list is not read.
  cb->documentCounter = 0;
  e.produceIntDocList(r, 1, 0);
  EXPECT_EQ(e.get_listCount(), 9u);
  // Numbers above the highest of the copies in use (an update put its n-gram files in place and
  // ended before its copy became active) stay out, with or without deleted documents.
  const char firstDB = cb->dbar->firstDB;
  const int32_t highest = cb->dbar->updateHighest;
  cb->dbar->firstDB = 'A';
  cb->dbar->updateHighest = 8200;
  e.produceIntDocList(r, 1, 0);
  EXPECT_EQ(listed(e), (std::vector<int32_t>{10, 4095, 4096, 4097, 4098, 6200, 8200}));
  cb->documentCounter = 3;
  e.produceIntDocList(r, 1, 0);
  EXPECT_EQ(listed(e), (std::vector<int32_t>{10, 4095, 4098, 8200}));
  cb->dbar->updateHighest = 5;
  e.produceIntDocList(r, 7, 0);
  EXPECT_EQ(e.get_listCount(), 0u) << "a slice of only such numbers sends nothing";
  cb->dbar->firstDB = firstDB;
  cb->dbar->updateHighest = highest;
}

// ---------------------------------------------------------------------------------------------
// Results and the frequency file

TEST(VltResultTest, HitsAreGroupedIntoFoundDocuments) {
  QSXVLTNgramResult r;
  for (uint32_t d : {7u, 7u, 9u, 12u, 12u, 12u}) {
    std::array<unsigned char, 16> occ{};
    store_u32le(occ.data(), d);
    r.occurrences.push_back(occ);
  }
  r.set_counts(3, 6);
  r.distributeOccurencies();
  ASSERT_EQ(r.hits.size(), 3u);
  const uint32_t want[3][3] = {{7, 2, 0}, {9, 1, 2}, {12, 3, 3}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.hits[i].document, want[i][0]);
    EXPECT_EQ(r.hits[i].count, want[i][1]);
    EXPECT_EQ(r.hits[i].firstOccurrence, want[i][2]);
  }
}

TEST(VltResultTest, RankRecordsAreFoundReadingOnInFileOrder) {
  KovTempDir dir("kovjrd");
  // Five records: documents 1 to 5; document 2 with (term 0, 2.0) and (term 2, 1.5).
  std::string file;
  auto record = [&](uint32_t doc, uint32_t score, const std::vector<std::pair<uint32_t, float>> &terms) {
    uint8_t head[20] = {};
    store_u32le(head, doc);
    store_u32le(head + 4, score);
    store_u32le(head + 16, static_cast<uint32_t>(terms.size()));
    file.append(reinterpret_cast<char *>(head), 20);
    for (const auto &t : terms) {
      uint8_t e[8];
      store_u32le(e, t.first);
      std::memcpy(e + 4, &t.second, 4);
      file.append(reinterpret_cast<char *>(e), 8);
    }
  };
  record(1, 11, {{0, 1.0f}});
  record(2, 22, {{0, 2.0f}, {2, 1.5f}});
  record(3, 33, {});
  record(4, 44, {{1, 3.0f}});
  record(5, 55, {{0, 1.0f}});
  ASSERT_TRUE(writeFileBytes(dir.file("f.jrd"), file));
  QSXVLTNgramResult r;
  QSXFstream stream;
  ASSERT_TRUE(stream.open(dir.file("f.jrd"), 0x8004, QSX_SHARE_NONE));
  uint32_t score = 0;
  std::vector<QSXTermRecord> records;
  ASSERT_EQ(r.readRankInfo(stream, 2, score, records), 0);
  EXPECT_EQ(score, 22u);
  ASSERT_EQ(records.size(), 3u);
  const uint32_t want[3][3] = {{1, 1, 2}, {3, 3, 1}, {0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].term, want[i][0]);
    EXPECT_EQ(records[i].marker, want[i][1]);
    EXPECT_EQ(records[i].count, want[i][2]);
  }
  // After the third record: the fifth reads on; the first is found after the restart.
  ASSERT_EQ(stream.seekPosition(28 + 36 + 20), 84);
  for (const uint32_t doc : {5u, 1u, 3u}) {
    SCOPED_TRACE(doc);
    ASSERT_EQ(r.readRankInfo(stream, doc, score, records), 0);
    EXPECT_EQ(score, doc * 11);
  }
  // A document without a record: nothing changes.
  score = 99;
  ASSERT_EQ(r.readRankInfo(stream, 9, score, records), 0);
  EXPECT_EQ(score, 99u);
  stream.close();
  // A record whose count runs past the end of the file is refused.
  file.clear();
  record(1, 1, {{0, 1.0f}});
  store_u32le(reinterpret_cast<uint8_t *>(&file[16]), 1000);
  ASSERT_TRUE(writeFileBytes(dir.file("bad.jrd"), file));
  ASSERT_TRUE(stream.open(dir.file("bad.jrd"), 0x8004, QSX_SHARE_NONE));
  EXPECT_EQ(errorIdOf([&] { r.readRankInfo(stream, 2, score, records); }), 1002u);
  EXPECT_FALSE(stream.is_open());
}

TEST(VltResultTest, FrequencyFileNamesAreTheProcesssAndNeverShared) {
  const QSXLocation work("/w/");
  EXPECT_EQ(QSXVLTNgramResult::frequencyFileName(work, 42), "/w/kov00015.jrd");
  EXPECT_EQ(QSXVLTNgramResult::frequencyFileName(work, 1234), "/w/kov000XD.jrd");
  KovTempDir dir("kovjrd");
  const QSXLocation here(dir.path().c_str());
  std::unique_ptr<QSXVLTNgramResult> first(new QSXVLTNgramResult(idOf("NG"), here, 0));
  QSXVLTNgramResult second(idOf("NG"), here, 0);
  const std::string a = first->makeFrequencyFileName();
  const std::string b = second.makeFrequencyFileName();
  EXPECT_EQ(a, QSXVLTNgramResult::frequencyFileName(here, OsClProcessProperty().getId()));
  EXPECT_NE(a, b) << "two ranked results alive at once";
  ASSERT_TRUE(writeFileBytes(a, "x"));
  first->removeFrequencyFile();
  EXPECT_FALSE(fileExists(a));
  EXPECT_FALSE(first->hasFrequencyFile());
  first.reset();
  QSXVLTNgramResult third(idOf("NG"), here, 5);
  EXPECT_EQ(third.makeFrequencyFileName(), a) << "the name is free again";
}

// ---------------------------------------------------------------------------------------------
// The query: probes and word information

class VltQueryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir_.path().c_str()), "kovsrv.ini");
    scope_.add(&entry_);
  }
  void TearDown() override { QSXSMEnvironment::deleteInstance(); }
  std::string probes(QSXVLTIntQuery &q) {
    QSXDsBuffer out(nullptr);
    q.writeQueryProbes(out);
    EXPECT_EQ(out.get_swapDenyCount(), 0u);
    std::string hex;
    for (const requestitems::Item &i : requestitems::itemsOf(replyOf(out))) {
      EXPECT_EQ(i.cp, 2062u);
      hex += (hex.empty() ? "" : " ") + compactHex(i.data);
    }
    return hex;
  }
  KovTempDir dir_{"kovvltq"};
  QSXSMEnvironment *env_ = nullptr;
  QSXDocScope entry_{idOf("NG")};
  QSXSearchScope scope_;
};

TEST_F(VltQueryTest, ProbesDescribeTheWordsAndTheSearchOrder) {
  QSXVLTIntQuery q(*env_, &scope_);
  words(q, {"ab", "xyz"}, "1 * 2");
  // 'O', term number, code page 850, 0, length, 0, text; the fixed probe; 'Q' 1 "O1+O2".
  EXPECT_EQ(probes(q), "4f000103520002006162 4f0002035200030078797a 530740 51014f312b4f32");
  QSXVLTIntQuery none(*env_, &scope_);
  EXPECT_EQ(probes(none), "530740 5101");
  struct Case {
    const char *order, *written;
  } cases[] = {{"1 * 2", "O1+O2"}, {"(1 + 2) - 3", "(O1|O2)+ ^O3"}, {"1 *0 2", "O1UO2"},
               {"!1", "^O1"},      {"12 *1 3", "O12SO3"},           {"1 *", "O1+"}};
  for (const Case &c : cases)
    EXPECT_EQ(QSXVLTIntQuery::translateOrder(c.order, std::strlen(c.order)), c.written) << c.order;
}

TEST_F(VltQueryTest, WordInformationGrowsByTenAndKeepsItsEntries) {
  QSXVLTIntQuery q(*env_, &scope_);
  std::vector<const QSXVLTNUXTWordInf *> first;
  for (int i = 0; i < 10; ++i) first.push_back(q.addWordInf(4));
  EXPECT_EQ(q.get_wordInfCapacity(), 10u);
  q.addWordInf(4);
  EXPECT_EQ(q.get_wordInfCapacity(), 20u);
  EXPECT_EQ(q.get_wordInfCount(), 11u);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(q.wordInfAt(i), first[i]);
}
