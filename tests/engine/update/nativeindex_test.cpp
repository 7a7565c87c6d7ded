// The native index: its file service over a directory of index files, the factory's answers per
// index type, and in a started instance with the file-serving library module kovdlfs the update
// driver through the linguistic services (outcomes per document, the update values), clearing,
// and the background program kovsmbck.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/coding.h"
#include "common/fs/file.h"
#include "engine/index/indexinterface.h"
#include "engine/kernel/utilities.h"
#include "engine/ling/lingservices.h"
#include "engine/ling/nativeindex.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "engine/update/indexingengine.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/support/libraryinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

std::set<std::string> filesIn(const std::string &dir) {
  std::set<std::string> out;
  OsClDirectoryWalk walk{OsClLocation(dir.c_str())};
  for (bool more = walk.isValid(); more; more = walk.setToNext())
    if (walk.isRegularFile()) out.insert(walk.getNameWithoutPath());
  return out;
}

// Every native table name of both families and all four copies.
std::vector<std::string> allTables() {
  std::vector<std::string> out;
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 4; ++c)
      for (const char *const *n = QSXSBCSIndexFileService::tableNames(f, c); *n; ++n) out.push_back(*n);
  return out;
}

} // namespace

// The file service over a data directory holding every table, the spared files and others.
TEST(SBCSFileService, RemovesTablesByCopyAndOtherFilesBySpareList) {
  KovTempDir dir("kovsbcs");
  const std::string d = dir.path();
  const std::vector<std::string> spared = {"kovdocin.dat", "kovmodel.ini", "koviq.dat", "kovdocst.dat",
                                           "kovdocst.bak", "kovadmtb.dat", "kovadmtb.inf", "kovpindx.dat",
                                           "kovzyl.tcf",   "kovkeep.it",   "other.txt",  "Kovupper.dat"};
  const std::vector<std::string> others = {"kovdocer.dat", "kovwor1", "kovsdd01", "a.CTN", "b.ctn", "c.Ctn"};
  auto populate = [&] {
    for (const auto &n : allTables()) ASSERT_TRUE(writeFileBytes(d + n, "x"));
    for (const auto &n : spared) ASSERT_TRUE(writeFileBytes(d + n, "x"));
    for (const auto &n : others) ASSERT_TRUE(writeFileBytes(d + n, "x"));
  };
  ASSERT_EQ(mkdir((d + "kovdir").c_str(), 0700), 0);
  ASSERT_EQ(allTables().size(), 112u);
  QSXIndexInfo info(QSXIndexID("FS", 2));
  info.set_dataPath(QSXLocation(d.c_str()));
  info.set_workPath(QSXLocation(d.c_str()));
  info.set_indexType(QSX_PREC);
  QSXSBCSIndexFileService fs(info, nullptr);
  populate();
  const std::set<std::string> full = filesIn(d);

  struct Case {
    const char *what;
    std::function<void()> op;
    std::function<bool(const std::string &)> removed;
  } cases[] = {
      {"removePrimaryDB(2): the 28 p2 tables", [&] { fs.removePrimaryDB(2); },
       [](const std::string &n) { return n.size() == 12 && n.compare(6, 2, "p2") == 0 && (n[0] == 'k' || n[0] == 'z'); }},
      {"removeUpdateDB(0): both update copies", [&] { fs.removeUpdateDB(0); },
       [](const std::string &n) { return n.size() == 12 && n[6] == 'u' && (n.compare(0, 3, "kov") == 0 || n.compare(0, 3, "zqn") == 0); }},
      {"removePrimaryDB(3): nothing", [&] { fs.removePrimaryDB(3); }, [](const std::string &) { return false; }},
      {"removeIndexFiles: kov files but the spared ones, then *.CTN", [&] { fs.removeIndexFiles(); },
       [&](const std::string &n) {
         return (n.compare(0, 3, "kov") == 0 && std::find(spared.begin(), spared.end(), n) == spared.end()) ||
                std::find(others.begin(), others.end(), n) != others.end();
       }},
      {"clearDB(1): every table and the other files", [&] { fs.clearDB(1); },
       [&](const std::string &n) { return std::find(spared.begin(), spared.end(), n) == spared.end(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    populate();
    ASSERT_TRUE(ok(c.op));
    std::set<std::string> expected;
    for (const auto &n : full)
      if (!c.removed(n)) expected.insert(n);
    EXPECT_EQ(filesIn(d), expected);
  }
  {
    SCOPED_TRACE("clearFiles(1, 0): p1 and both update copies, the work files and the other files");
    populate();
    ASSERT_TRUE(ok([&] { fs.clearFiles(1, 0, 1); }));
    std::set<std::string> left = filesIn(d);
    EXPECT_EQ(left.count("kovdicp1.dat"), 0u);
    EXPECT_EQ(left.count("zqndicu2.dat"), 0u);
    EXPECT_EQ(left.count("kovdocer.dat"), 0u);
    EXPECT_EQ(left.count("koviq.dat"), 1u);
    EXPECT_EQ(left.count("other.txt"), 1u);
  }
  EXPECT_TRUE(fileExists(d + "kovdir/") || access((d + "kovdir").c_str(), F_OK) == 0);
}

TEST(IndexFactory, AnswersPerIndexType) {
  KovTempDir dir("kovfact");
  QSXSMEnvironment *env = &QSXSMEnvironment::instance(QSXLocation(dir.path().c_str())); // not initialised
  const QSXIndexFamilyMakers saved = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, QSXIndexFamilyMakers());
  struct Case {
    int type;
    unsigned long error;
  } cases[] = {{4, 1106}, {8, 1106}, {0, 1106}, {5, 446}, {6, 446}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    QSXIndexInfo info(QSXIndexID("T", 1));
    info.set_indexType(static_cast<QSXIndexType>(c.type));
    EXPECT_EQ(errorIdOf([&] { (void)QSXIndexFactory::getIndexFileService(*env, info); }), c.error);
  }
  // Create and register without both paths: 1021 before any file service is made.
  int made = 0;
  QSXIndexFamilyMakers counting;
  counting.fileService = [&](QSXSMEnvironment &, const QSXIndexInfo &) {
    ++made;
    return std::unique_ptr<QSXIndexFileService>();
  };
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, counting);
  QSXIndexInfo info(QSXIndexID("T", 1));
  info.set_indexType(static_cast<QSXIndexType>(5));
  info.set_dataPath(QSXLocation("/tmp/x/"));
  EXPECT_EQ(errorIdOf([&] { QSXIndexInterface::createPhysical(*env, info, QSXLibraryInfo(), 0, static_cast<QSXCCSID>(850), nullptr); }), 1021u);
  EXPECT_EQ(errorIdOf([&] { QSXIndexInterface::registerPhysical(*env, info, QSXLibraryInfo()); }), 1021u);
  EXPECT_EQ(made, 0);
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, saved);
  QSXSMEnvironment::deleteInstance();
}

namespace {

int64_t gClock = 1893456000;
int64_t steppingClock() { return ++gClock; }

// A native index whose update-run results and reorganisations are recorded in `events`: the
// digit of every run ended by continueUpdate, 'R' for every reorganisation.
class ObservedIndex : public QSXIndex {
public:
  using QSXIndex::QSXIndex;
  ObservedIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSXIndexingEngine *engine)
      : QSXIndex(env, id, QSX_FOREGROUND, engine) {}
  unsigned char continueUpdate(unsigned long total, bool flag) override {
    const unsigned char r = QSXIndex::continueUpdate(total, flag);
    if (r != 0) events += static_cast<char>('0' + r);
    return r;
  }
  void prepareReorg(QSXReorgCtr &ctr) override {
    events += 'R';
    QSXIndex::prepareReorg(ctr);
  }
  std::string events;
};

class NativeIndexTest : public LibraryInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n" + lingprec(); }
  virtual std::string lingprec() const { return ""; }
  // The document models of the index ("" for an index without models).
  virtual std::string models() const { return ""; }
  void SetUp() override {
    LibraryInstanceTest::SetUp();
    qsx_set_clock(steppingClock);
    data = dir() + "IDXN/data/";
    work = dir() + "IDXN/work/";
    QSXIndexInfo info;
    QSXLibraryInfo lib;
    libraryIndexInfo(dir(), "IDXN", QSX_PREC, root, info, lib);
    unsigned short modelCount = 0;
    static const char *const kModelNames[] = {"m", nullptr};
    if (!models().empty()) {
      ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", models()));
      info.set_indexFlags(1);
      modelCount = 1;
    }
    ASSERT_TRUE(ok([&] { QSXIndexInterface::createPhysical(*env_, info, lib, modelCount, static_cast<QSXCCSID>(850), modelCount ? kModelNames : nullptr); }));
    writeDocInputTable(data);
    ASSERT_TRUE(ok([&] { index.reset(new ObservedIndex(*env_, QSXIndexID("IDXN", 4), QSX_FOREGROUND)); }));
  }
  void TearDown() override {
    index.reset();
    qsx_set_clock(nullptr);
    LibraryInstanceTest::TearDown();
  }
  void queue(const std::vector<std::string> &ids) {
    std::vector<std::pair<std::string, int32_t>> requests;
    for (const auto &id : ids) requests.push_back({id, QSX_SCHEDULE_ADD});
    scheduleRequests(*index, requests);
  }
  std::vector<std::string> docs(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("d" + std::to_string(i) + ".txt");
    return out;
  }
  // The reasons of the error table, by document id.
  std::multiset<std::pair<std::string, std::string>> errorTable() {
    QSXDETDocEntryList list;
    EXPECT_TRUE(ok([&] { index->getIndexingMSGS(list); }));
    std::multiset<std::pair<std::string, std::string>> out;
    for (const auto &e : list)
      out.insert({std::string(reinterpret_cast<const char *>(e.get_id()), e.get_idLength()), std::string(e.get_reason(), 5)});
    return out;
  }
  long found(const std::string &word) { return kernelFound(*index, word); }
  std::string data, work;
  std::unique_ptr<ObservedIndex> index;
};

} // namespace

// A document without text or without a word the analysis keeps is a document without words:
// state 1501 and no message, and what the index held for it goes; a document the library cannot
// give is a failure of its own.
TEST_F(NativeIndexTest, DocumentOutcomesGoToStatusAndErrorTable) {
  writeDocs(2);
  ASSERT_TRUE(writeFileBytes(root + "punct.txt", "--- ... !!! ,,,\n"));
  ASSERT_TRUE(writeFileBytes(root + "short.txt", "10 ab\n"));
  ASSERT_TRUE(writeFileBytes(root + "empty.txt", "common words\n"));
  queue({"empty.txt"});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(found("common"), 1);
  ASSERT_TRUE(writeFileBytes(root + "empty.txt", ""));
  queue({"d0.txt", "punct.txt", "empty.txt", "short.txt", "missing.txt", "d1.txt"});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));

  EXPECT_EQ(found("common"), 2) << "the emptied document lost its words";
  EXPECT_EQ(found("word1"), 1);
  const auto states = deliveredStates(readFileBytes(log));
  EXPECT_EQ(states.count({1501, 0}), 6u);
  const auto errors = errorTable();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.begin()->first, "missing.txt") << errors.begin()->second;
  EXPECT_EQ(index->events, "") << "the default threshold ends no run";
}

TEST_F(NativeIndexTest, ClearRemovesTheTablesAndKeepsTheIndexUsable) {
  writeDocs(2);
  queue(docs(2));
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(found("common"), 2);
  ASSERT_TRUE(fileExists(data + "kovdicp1.dat"));
  ASSERT_TRUE(ok([&] { index->clear(); }));
  for (const auto &n : allTables()) EXPECT_FALSE(fileExists(data + n)) << n;
  for (const char *n : {"kovdocin.dat", "koviq.dat"}) EXPECT_TRUE(fileExists(data + n)) << n;
  // The next update fills the cleared index.
  queue({"d1.txt"});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 1);
  EXPECT_EQ(found("word1"), 1);
}

namespace {

// An index with the model "m": section "d" holds dates, "n" integers.
class ModelIndexTest : public NativeIndexTest {
protected:
  std::string models() const override { return "[MODELS]\nmodelname = m, default\n\n[m]\nd = d, date\nn = n, integer\n"; }
};

} // namespace

// Typed sections of model-text documents (format 16): a value that does not convert leaves its
// section's text analysed like any other, without failing the document.
TEST_F(ModelIndexTest, TypedSectionsWithAndWithoutValues) {
  struct Case {
    const char *id, *text, *word;
  } cases[] = {
      {"good.txt", "intro alpha\n<d>2004-12-31\n<n>42 \n", "alpha"},
      {"baddate.txt", "intro beta\n<d>someday soon\n", "beta"},
      {"badnum.txt", "intro gamma\n<n>many\n", "gamma"},
  };
  std::string rules;
  std::vector<std::string> ids;
  for (const Case &c : cases) {
    ASSERT_TRUE(writeFileBytes(root + c.id, c.text));
    rules += std::string(c.id) + " format 16\n";
    ids.push_back(c.id);
  }
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", rules));
  queue(ids);
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(deliveredStates(readFileBytes(log)).count({1501, 0}), 3u);
  EXPECT_TRUE(errorTable().empty());
  EXPECT_EQ(found("intro"), 3);
  for (const Case &c : cases) EXPECT_EQ(found(c.word), 1) << c.id;
}

namespace {

class SlicedIndexTest : public NativeIndexTest {
protected:
  std::string lingprec() const override { return "[LINGPREC]\nUpdateThreshold=0\nUpdateSlice=3\n"; }
};

} // namespace

// Threshold 0: every document with words ends its run, one without does not; the first run has
// no active copy before it (2, not counted); a reorganisation follows every third counted run.
TEST_F(SlicedIndexTest, ReorganisesAfterEverySliceOfThresholdEndedRuns) {
  writeDocs(10);
  ASSERT_TRUE(writeFileBytes(root + "d5x.txt", "--- ...\n"));
  std::vector<std::string> ids = docs(10);
  ids.push_back("d5x.txt");
  queue(ids);
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(index->get_updateSlice(), 3u);
  EXPECT_EQ(index->get_updateThreshold(), 0u);
  EXPECT_EQ(index->events, "2111R111R111R");
  EXPECT_EQ(found("common"), 10);
  EXPECT_EQ(found("word9"), 1);
}

// The background program: update and reorganisation through kovsmbck, made by the factory.
TEST_F(NativeIndexTest, BackgroundProgramUpdatesReorganisesAndRecordsAFailure) {
  {
    std::unique_ptr<QSXIndexInterface> made;
    ASSERT_TRUE(ok([&] { made.reset(QSXIndexFactory::createIndex(*env_, QSXIndexID("IDXN", 4), QSX_FOREGROUND)); }));
    EXPECT_NE(dynamic_cast<QSXIndex *>(made.get()), nullptr);
  }
  writeDocs(4);
  queue(docs(3));
  ASSERT_TRUE(ok([&] { index->update(); }));
  waitForBackground();
  EXPECT_EQ(found("common"), 3);
  queue({"d3.txt"});
  ASSERT_TRUE(ok([&] { index->update(); }));
  waitForBackground();
  ASSERT_TRUE(ok([&] { index->reorg(); }));
  waitForBackground();
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_secondaryDB(), QSX_ACTIVE_DB_NONE) << "the update copy was folded in";
  EXPECT_EQ(found("common"), 4);
  EXPECT_EQ(found("word3"), 1);
  EXPECT_EQ(deliveredStates(readFileBytes(log)).count({1501, 0}), 4u);

  // A run that fails (the library refuses the status report) leaves its controller stopped with
  // the failure's reason.
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "* status 12\n"));
  ASSERT_TRUE(writeFileBytes(root + "late.txt", "late words\n"));
  queue({"late.txt"});
  ASSERT_TRUE(ok([&] { index->update(); }));
  waitForBackground();
  const QSXReason &reason = index->get_pCEP()->get_updateCtr()->get_sharedRecord()->_reason;
  EXPECT_EQ(std::string(reason.get_value(), reason.get_length()), reasexc::getReasonCode(504));
}

namespace {

// Where a document's processing fails after the engine started it, and how: a per-document
// failure (the linguistic services' refusal of the text, 1509, or a warning) or one that ends
// the run (an internal error, or the engine's own 667).
enum class FailAt { None, LingStart, LingEnd, EngineEnd };
struct Fault {
  FailAt at = FailAt::None;
  bool warning = false;
  unsigned long message = 0;
  std::string document; // the failing document's id
  std::string started;  // the id of the document the engine started last
  std::map<std::string, std::string> events; // per document id: S started, E ended, C cancelled
  void fire(FailAt here) const {
    if (at != here || started != document) return;
    if (warning) QSX_THROW_WARNING("test", "Fault::fire", message);
    QSX_THROW("test", "Fault::fire", message);
  }
};

class FaultyLing : public QSXLingServices {
public:
  FaultyLing(const QSXSettings &s, Fault &fault)
      : QSXLingServices(s.get_lingPath(), s.get_workPath(), s.get_dataPath()), fault_(fault) {}
  void updateDocStart() override {
    QSXLingServices::updateDocStart();
    fault_.fire(FailAt::LingStart);
  }
  void updateDocEnd() override {
    QSXLingServices::updateDocEnd();
    fault_.fire(FailAt::LingEnd);
  }

private:
  Fault &fault_;
};

class RecordingEngine : public QSXIndexingEngine {
public:
  explicit RecordingEngine(Fault &fault) : fault_(fault) {}
  void startDocument(const QSXDocumentID &key) override {
    QSXIndexingEngine::startDocument(key);
    fault_.started.assign(reinterpret_cast<const char *>(key.get_data()), key.get_length());
    fault_.events[fault_.started] += 'S';
  }
  void endDocument() override {
    fault_.fire(FailAt::EngineEnd);
    QSXIndexingEngine::endDocument();
    fault_.events[fault_.started] += 'E';
  }
  void cancelDocument() override {
    QSXIndexingEngine::cancelDocument();
    fault_.events[fault_.started] += 'C';
  }

private:
  Fault &fault_;
};

// Where and how a document fails.
struct FaultCase {
  const char *name;
  FailAt at;
  bool warning;
  unsigned long message;
  bool endsRun;
};

// The index over the recording engine, with the failing linguistic services in the environment
// (a fresh instance per case: a run-ending failure leaves the instance's update behind).
class FaultyDocumentTest : public NativeIndexTest, public ::testing::WithParamInterface<FaultCase> {
protected:
  void SetUp() override {
    NativeIndexTest::SetUp();
    index.reset();
    env_->replaceLingServices([this](const QSXSettings &s) { return new FaultyLing(s, fault); });
    ASSERT_TRUE(ok([&] { index.reset(new ObservedIndex(*env_, QSXIndexID("IDXN", 4), new RecordingEngine(fault))); }));
  }
  Fault fault;
};

} // namespace

// A document that fails anywhere after the engine started it, the linguistic bracket and the
// engine's end included, is cancelled in the engine: no started document remains. A
// per-document failure is the document's 1503 and the run goes on; a run-ending one is passed
// on.
TEST_P(FaultyDocumentTest, EveryFailureAfterTheStartCancelsTheDocument) {
  const FaultCase &c = GetParam();
  writeDocs(3);
  const std::string bad = "bad.txt";
  ASSERT_TRUE(writeFileBytes(root + bad, "common fault\n"));
  fault = Fault{c.at, c.warning, c.message, bad, "", {}};
  queue({"d0.txt", bad, "d2.txt"});
  bool ended = false;
  try {
    index->forcedUpdate();
  } catch (const QSXException &e) {
    ended = true;
    EXPECT_EQ(e.errorId(), c.message);
  }
  EXPECT_EQ(ended, c.endsRun);
  EXPECT_EQ(fault.events[bad], "SC");
  for (const auto &e : fault.events) EXPECT_TRUE(e.second == "SE" || e.second == "SC") << e.first << " " << e.second;
  if (!c.endsRun) {
    EXPECT_EQ(fault.events.size(), 3u);
    const auto errors = errorTable();
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [&](const std::pair<std::string, std::string> &e) { return e.first == bad; }), 1);
    EXPECT_EQ(deliveredStates(readFileBytes(log)).count({1503, c.message}), 1u);
    EXPECT_EQ(found("fault"), 0) << "the cancelled document's words are not indexed";
    EXPECT_EQ(found("word2"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FailurePoints, FaultyDocumentTest,
    ::testing::Values(FaultCase{"BracketStartRefused", FailAt::LingStart, false, 1509, false},
                      FaultCase{"BracketEndRefused", FailAt::LingEnd, false, 1509, false},
                      FaultCase{"EngineEndWarns", FailAt::EngineEnd, true, 861, false},
                      FaultCase{"BracketStartBreaks", FailAt::LingStart, false, 996, true},
                      FaultCase{"BracketEndBreaks", FailAt::LingEnd, false, 996, true},
                      FaultCase{"EngineEndBreaks", FailAt::EngineEnd, false, 667, true}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });
