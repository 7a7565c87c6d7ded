// The n-gram index object and file service over a started instance and the file-serving library
// module kovdlfs: update runs into the n-gram files, per-document failures, removal through a
// reorganisation, the thresholds, runs that fail, and the file service's removals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/utilities.h"
#include "engine/server/vltstatus.h"
#include "engine/ngram/vltengine.h"
#include "engine/ngram/vltindex.h"
#include "tests/engine/ngram/ngramquery.h"
#include "tests/engine/ngram/vltcalls.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "formats/docerrtable.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/engine/support/libraryinstance.h"
#include "tests/engine/support/vltfiles.h"
#include "tests/support/testutil.h"

namespace {

using vltcalls::count;
using vltcalls::gCalls;
using vltcalls::gFailLast;

// Each test starts from a freshly created, empty index NG1 with an open QSXVLTIndex on it. Tests
// drive updates through that object, then check two things: the n-gram files in `data`, and the
// list of engine calls recorded in `gCalls`.
class VltIndexTest : public LibraryInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    LibraryInstanceTest::SetUp();
    // The recording table goes in before the index object is built. `gCalls` and `gFailLast` are
    // globals that outlive a test, so both are reset here; otherwise a test would see the calls or
    // the forced failure of the one before it.
    qsxSetVLTCalls(&vltcalls::kRecording);
    gCalls.clear();
    gFailLast = 0;
    data = dir() + "NG1/data/";
    work = dir() + "NG1/work/";
    QSXIndexInfo info;
    QSXLibraryInfo lib;
    ngramquery::ngramIndexInfo(dir(), "NG1", root, info, lib);
    std::unique_ptr<QSXIndexFileService> fs = QSXIndexFactory::getIndexFileService(*env_, info);
    ASSERT_NE(dynamic_cast<QSXVLTIndexFileService *>(fs.get()), nullptr) << "registered at environment start";
    ASSERT_TRUE(ok([&] { env_->get_catalog().createIndex(info, lib, fs.get(), 0, static_cast<QSXCCSID>(850), nullptr); }));
    // A failed open must leave SetUp at once, because the resolver line below dereferences
    // `index`. GoogleTest then skips the test body but still runs TearDown, which copes with an
    // empty `index`.
    try {
      index.reset(new QSXVLTIndex(*env_, QSXIndexID("NG1", 3), QSX_FOREGROUND));
    } catch (const QSXException &e) {
      FAIL() << "index not opened: " << e.errorId();
    }
    resolver.add(index->get_slot(), data, work);
  }
  void TearDown() override {
    // The index was built on `*env_`, so it goes first, while the instance and the recording table
    // are still in place. The table is taken out before the base class ends the instance.
    index.reset();
    qsxSetVLTCalls(nullptr);
    LibraryInstanceTest::TearDown();
  }
  // Only schedules the requests; the n-gram files stay as they are until a run such as
  // `forcedUpdate` works through the queue.
  void queue(const std::vector<std::pair<std::string, int32_t>> &requests) { scheduleRequests(*index, requests); }
  // Documents of the n-gram index (main + supplementary part); -1 without an index.
  long documents() { return ngramDocuments(data, "NG1"); }
  // Documents the n-gram search finds for `word`.
  long found(const char *word) {
    // Queries the engine on the files directly, not through the index object, so a document the
    // kernel has merely marked as deleted is still counted. The counters start at -1 so that a
    // search that never sets them cannot pass for one with no hits.
    VLT_STATUS st{};
    int32_t docs = -1, occs = -1;
    VLTsearchQuery(word, "NG1", data.c_str(), "q.res", work.c_str(), 5, nullptr, 0, &docs, &occs, &st);
    EXPECT_EQ(st.retcode, 0) << word;
    return docs;
  }
  std::vector<std::string> errorReasons() { return documentErrors(data); }
  QSXUpdateCtr &updateCtr() { return *index->get_pCEP()->get_updateCtr(); }

  std::string data, work;
  TestResolver resolver;
  std::unique_ptr<QSXVLTIndex> index;
};

} // namespace

TEST_F(VltIndexTest, NewIndexRulesTakeItsCodePage) {
  // The entry starts with zeros, so the 850, 6011 and 16 checked below must have been filled in
  // from the stored table.
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 0, 0, 0);
  ASSERT_EQ(QSXDocumentInputTable(QSXLocation(data.c_str())).getIndexingRules(general), 1);
  EXPECT_EQ(general.get_ccsid(), 850);
  EXPECT_EQ(general.get_language(), 6011);
  EXPECT_EQ(general.get_format(), 16) << "the stored format stays";
  EXPECT_EQ(index->get_vltEngine()->get_defaultDocumentCcsid(), 850);
}

TEST_F(VltIndexTest, UpdateIndexesTheQueueAndFailsDocumentsOneByOne) {
  writeDocs(0, 4);
  // Gives d3 a code page other than the index's 850. The run itself still succeeds: d0 to d2 are
  // indexed, and d3 ends up in the error table with its reason.
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d3.txt ccsid 819\n"));
  queue({{"d0.txt", QSX_SCHEDULE_ADD},
         {"d1.txt", QSX_SCHEDULE_ADD},
         {"d2.txt", QSX_SCHEDULE_ADD},
         {"d3.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(documents(), 3);
  EXPECT_EQ(found("common"), 3);
  EXPECT_EQ(found("word3"), 0);
  EXPECT_EQ(count("doc "), 3u) << "the document in another code page reaches no engine call";
  EXPECT_EQ(errorReasons(), (std::vector<std::string>{"d3.txt J1004"}));
  // One closing call for the whole run, not one per document; the failed document does not change
  // how it ends.
  EXPECT_EQ(count("term G"), 1u);
}

TEST_F(VltIndexTest, RemovedDocumentLeavesTheFilesAtTheReorganisation) {
  writeDocs(0, 5);
  // Numbers follow the order of adding: d0 is 1, d1 is 2 and d2 is 3. The second run's d3 gets
  // 2048, which is why the list checked below names 2 but not 2048.
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}, {"d2.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  queue({{"d1.txt", QSX_SCHEDULE_DELETE}, {"d3.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("word1"), 1) << "the kernel only marks it";
  gCalls.clear();
  {
    SCOPED_TRACE("below the merge threshold nothing happens");
    // The merge threshold is inclusive: 9999 makes no engine call at all, 10000 starts the
    // reorganisation. `gCalls` was cleared just before, so the calls of the two update runs do not
    // count.
    ASSERT_TRUE(ok([&] { index->finishUpdate(9999); }));
    EXPECT_TRUE(gCalls.empty());
  }
  {
    SCOPED_TRACE("at the merge threshold the reorganisation runs");
    ASSERT_TRUE(ok([&] { index->finishUpdate(10000); }));
    // The update list also marks the update unit's numbers not used yet (2049 on): the n-gram
    // engine finds no document under them. Document 2048 (d3) is live.
    ASSERT_EQ(gCalls.size(), 4u);
    // Keeps the recorded list from its colon on. The nine characters compared below include the
    // blank after 2049, so a longer number beginning with the same digits would not match.
    const std::string numbers = gCalls[0].substr(gCalls[0].find(':'));
    EXPECT_EQ(numbers.substr(0, 9), ": 2 2049 ");
    EXPECT_EQ(numbers.find(" 2048"), std::string::npos);
    // The order matters here: the deletions are closed before the merge starts, and the merge is
    // closed last.
    EXPECT_EQ(std::vector<std::string>(gCalls.begin() + 1, gCalls.end()),
              (std::vector<std::string>{"delete finish G", "merge", "merge finish G"}));
  }
  EXPECT_EQ(found("word1"), 0);
  EXPECT_EQ(found("common"), 3);
  EXPECT_EQ(documents(), 3);
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_secondaryDB(), QSX_ACTIVE_DB_NONE);
  // The next run adds behind the reorganised index.
  queue({{"d4.txt", QSX_SCHEDULE_ADD}});
  // After the reorganisation d0, d2 and d3 remain, so adding d4 must bring the hits for "common"
  // from 3 to 4.
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 4);
  VLT_STATUS st{};
  VLTverifyIndex("NG1", data.c_str(), nullptr, 0x48, nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST_F(VltIndexTest, ContinueUpdateEndsARunAboveTheThreshold) {
  // This limit is exclusive, unlike the merge threshold: exactly 10000000 lets the run go on with
  // 0, and one more ends it with 1.
  EXPECT_EQ(index->continueUpdate(10000000, true), 0);
  EXPECT_EQ(index->continueUpdate(10000001, true), 1);
}

TEST_F(VltIndexTest, FailedRunLeavesNoOpenCreationAndTheNextOneSucceeds) {
  writeDocs(0, 2);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  // Makes the run fail in the engine. The exception is the expected outcome, so it is caught and
  // noted in a flag, and the state left behind can then be examined.
  gFailLast = 1;
  bool failed = false;
  try {
    index->forcedUpdate();
  } catch (const QSXException &) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(count("term C"), 1u);
  EXPECT_FALSE(index->get_vltEngine()->hasTextWorkArea());
  EXPECT_EQ(documents(), -1) << "no new copies";
  gFailLast = 0;
  updateCtr().resetError(); // the failed run left the update and queue functions in error
  index->get_pCEP()->get_queueCtr()->resetError();
  // The next run is a new index object, as a new background run would be.
  index.reset(new QSXVLTIndex(*env_, QSXIndexID("NG1", 3), QSX_FOREGROUND));
  // Nothing is queued again: the two hits below show that the requests for d0 and d1 survived the
  // failed run and were taken up by this one.
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(found("common"), 2);
  VLT_STATUS st{};
  VLTverifyIndex("NG1", data.c_str(), nullptr, 0x48, nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST_F(VltIndexTest, FileServiceRemovesItsListedFilesOnly) {
  writeDocs(0, 1);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(documents(), 1);
  QSXIndexInfo info(QSXIndexID("NG1", 3));
  info.set_dataPath(QSXLocation(data.c_str()));
  info.set_workPath(QSXLocation(work.c_str()));
  info.set_ccsid(850);
  QSXVLTIndexFileService fs(info, QSXLocation(dir().c_str()), &env_->get_settings());
  const char *sets[] = {"p1", "p2", "u1", "u2"};
  // Writes five files for each of the four sets, 20 in all; the set name fills the pattern, so
  // "p1" gives kovdexp1.dat. Later steps call it again to restore sets already removed.
  auto makeSets = [&] {
    for (const char *s : sets)
      for (const char *f : {"kovdex%s.dat", "kovdex%s.idx", "kovdix%s.dat", "kovdix%s.idx", "kovdox%s.dat"}) {
        char name[32];
        std::snprintf(name, sizeof name, f, s);
        writeFileBytes(data + name, "x");
      }
  };
  // Counts how many of a set's five files exist: 5 means untouched, 0 fully removed, and anything
  // between a partial removal.
  auto present = [&](const char *s) {
    int n = 0;
    for (const char *f : {"kovdex%s.dat", "kovdex%s.idx", "kovdix%s.dat", "kovdix%s.idx", "kovdox%s.dat"}) {
      char name[32];
      std::snprintf(name, sizeof name, f, s);
      n += fileExists(data + name) ? 1 : 0;
    }
    return n;
  };
  makeSets();
  ASSERT_TRUE(ok([&] {
    // There is no set numbered 3, so both calls must pass without an exception and leave all 20
    // files.
    fs.removePrimaryDB(3);
    fs.removeUpdateDB(3);
  }));
  for (const char *s : sets) EXPECT_EQ(present(s), 5) << s;
  ASSERT_TRUE(ok([&] { fs.removeUpdateDB(1); }));
  EXPECT_EQ(present("u1"), 0);
  EXPECT_EQ(present("u2"), 5);
  ASSERT_TRUE(ok([&] { fs.removePrimaryDB(2); }));
  EXPECT_EQ(present("p2"), 0);
  EXPECT_EQ(present("p1"), 5);
  EXPECT_EQ(documents(), 1) << "a main copy of the kernel leaves the n-gram files";
  ASSERT_TRUE(ok([&] { fs.removeUpdateDB(1); })) << "a missing file is passed over";
  // Clearing takes the n-gram files along with set p1, whereas removing main copy 2 above left
  // them alone.
  ASSERT_TRUE(ok([&] { fs.clearDB(1); }));
  EXPECT_EQ(present("p1"), 0);
  EXPECT_EQ(documents(), -1) << "a cleared index keeps no n-gram documents";
  // Sets u1, p1 and p2 are gone by now. Writing all four again makes the zero counts after
  // `deleteFiles` mean something for each of them.
  makeSets();
  writeFileBytes(work + "kovtemp.dat", "x");
  writeFileBytes(work + "other.dat", "x");
  writeFileBytes(data + "kovdocer.dat", "x");
  writeFileBytes(data + "mine.txt", "x");
  ASSERT_TRUE(ok([&] { fs.deleteFiles(); }));
  for (const char *s : sets) EXPECT_EQ(present(s), 0) << s;
  // This test never writes kovkeep.it, so it was there beforehand and must survive, as must the
  // two files with foreign names.
  EXPECT_TRUE(fileExists(work + "kovkeep.it"));
  EXPECT_FALSE(fileExists(work + "kovtemp.dat"));
  EXPECT_TRUE(fileExists(work + "other.dat"));
  EXPECT_FALSE(fileExists(data + "kovdocer.dat"));
  EXPECT_TRUE(fileExists(data + "mine.txt"));
}

TEST_F(VltIndexTest, ForcedUpdateDropsTheNgramFilesOfAnIndexLeftWithoutDatabases) {
  writeDocs(0, 1);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  ASSERT_EQ(documents(), 1);
  ASSERT_TRUE(ok([&] { index->clear(); }));
  // Discards the calls made by `clear`, so the single "drop" counted below belongs to the update
  // run.
  gCalls.clear();
  queue({{"d0.txt", QSX_SCHEDULE_DELETE}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  // Both start as database 1, so reading NONE afterwards proves that `get_currentDB` set them.
  QSXActiveDB p = QSX_ACTIVE_DB_1, s = QSX_ACTIVE_DB_1;
  updateCtr().get_currentDB(p, s);
  EXPECT_EQ(p, QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(s, QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(count("drop"), 1u);
  EXPECT_EQ(documents(), -1);
}

TEST(VltFamily, RegistrationMakesTheNgramFileServiceAndKeepsTheBuilder) {
  // The family table is shared by the whole process, so the makers are copied here and put back at
  // the end. The checks between are EXPECTs, which do not leave the test early and skip that step.
  const QSXIndexFamilyMakers saved = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  QSXIndexFamilyMakers builderOnly;
  // Only the presence of this builder is checked, so returning null is enough. It must still be
  // there after the registration adds the file service.
  builderOnly.builder = [](QSXSearchScope *, QSXQueryFlags *, QSXThesaurusOptions *, long) {
    return static_cast<QSXIntQueryBuilder *>(nullptr);
  };
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, builderOnly);
  EXPECT_FALSE(QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM).fileService);
  qsxRegisterVLTIndexFamily();
  EXPECT_TRUE(QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM).fileService);
  EXPECT_TRUE(QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM).builder);
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, saved);
}

namespace {
// An instance whose NGRAM settings merge after every run with an update part.
class VltIndexSliceTest : public VltIndexTest {
protected:
  // The value 1 reaches the engine object as its merge threshold, which the test below checks
  // first.
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n[NGRAM]\nUPDATESLICE=1\n"; }
};
} // namespace

TEST_F(VltIndexSliceTest, RunReachingTheMergeThresholdReorganisesAtOnce) {
  EXPECT_EQ(index->get_vltEngine()->get_mergeThreshold(), 1);
  writeDocs(0, 3);
  queue({{"d0.txt", QSX_SCHEDULE_ADD}, {"d1.txt", QSX_SCHEDULE_ADD}});
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  EXPECT_EQ(count("merge"), 0u) << "a first run writes the main part only";
  queue({{"d1.txt", QSX_SCHEDULE_DELETE}, {"d2.txt", QSX_SCHEDULE_ADD}});
  // This run both creates an update part and reaches the threshold of 1, so it merges within the
  // same call, without the test calling `finishUpdate`. d0 and d2 remain, giving two hits for
  // "common".
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  // Counts the closing call because plain "merge" would also match the opening one, giving two for
  // a single merge.
  EXPECT_EQ(count("merge finish"), 1u);
  QSXAtIndexInfo info;
  index->get_pCEP()->get_atIndexInfo(info);
  EXPECT_EQ(info.get_secondaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(found("common"), 2);
  EXPECT_EQ(found("word1"), 0);
}
