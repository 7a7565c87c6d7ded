// N-gram indexes worked through local requests on a started instance: created by "QSXCRIDX",
// filled by "QSXSRCHIDOC" and "QSXUPDAT", reorganised by "QSXREORG", the runs made by the
// background program kovsmbck over the file-serving library module kovdlfs; and the index the
// factory makes for them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ngram/vltindex.h"
#include "engine/server/catalog.h"
#include "engine/server/indexfactory.h"
#include "engine/server/lockable.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/ngram/vltrequests.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {
QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }
}  // namespace

TEST_F(VltRequestTest, UpdateAndReorganisationRunInTheBackground) {
  for (const bool cs : {false, true}) {
    const std::string id = cs ? "NGCS" : "NG";
    SCOPED_TRACE(id);
    create(id, cs);
    writeDocs(0, 4);
    schedule(id, {{510, "d0.txt"}, {510, "d1.txt"}, {510, "d2.txt"}});
    background("QSXUPDAT", id);
    EXPECT_EQ(documents(id), 3);
    EXPECT_EQ(found(id, "common"), 3);
    EXPECT_EQ(verify(id), 0);
    schedule(id, {{520, "d1.txt"}, {510, "d3.txt"}});
    background("QSXUPDAT", id);
    EXPECT_EQ(found(id, "word1"), 1) << "the update only marks a removed document";
    background("QSXREORG", id);
    EXPECT_EQ(found(id, "word1"), 0);
    EXPECT_EQ(found(id, "common"), 3);
    EXPECT_EQ(documents(id), 3);
    EXPECT_EQ(verify(id), 0);
  }
}

TEST_F(VltRequestTest, DocumentInAnotherCodePageIsRefusedAlone) {
  create("NG", false);
  writeDocs(0, 3);
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d1.txt ccsid 819\n"));
  schedule("NG", {{510, "d0.txt"}, {510, "d1.txt"}, {510, "d2.txt"}});
  background("QSXUPDAT", "NG");
  EXPECT_EQ(documents("NG"), 2) << "the refused document reached no engine call";
  EXPECT_EQ(found("NG", "word1"), 0);
  EXPECT_EQ(errorReasons("NG"), (std::vector<std::string>{"d1.txt J1004"}));
  const auto states = deliveredStates(readFileBytes(log));
  EXPECT_EQ(states.count({1501, 0}), 2u);
  size_t refused = 0;
  for (const auto &s : states) refused += s.first == 1503 ? 1 : 0;
  EXPECT_EQ(refused, 1u);
}

TEST_F(VltRequestTest, RunKilledMidwayLeavesNoOpenCreation) {
  create("NG", false);
  writeDocs(0, 5);
  schedule("NG", {{510, "d0.txt"}});
  background("QSXUPDAT", "NG");
  ASSERT_EQ(documents("NG"), 1);
  const std::set<std::string> before = engineFiles("NG");
  ASSERT_FALSE(before.empty());
  // The run holds in the library at d4, after two documents went to the engine.
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", "d4.txt hold 60\n"));
  schedule("NG", {{510, "d1.txt"}, {510, "d2.txt"}, {510, "d4.txt"}, {510, "d3.txt"}});
  ASSERT_EQ(runOk(requestitems::request("QSXUPDAT", requestitems::named("NG").end(2011))), 0);
  pid_t held = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       held == 0 && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    const std::string text = readFileBytes(log);
    const size_t at = text.find("HOLD d4.txt ");
    if (at != std::string::npos) held = static_cast<pid_t>(std::stol(text.substr(at + 12)));
  }
  ASSERT_GT(held, 0) << "the run did not reach the held document";
  ASSERT_EQ(kill(held, SIGKILL), 0);
  int status = 0;
  if (waitpid(held, &status, 0) != held)
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         kill(held, 0) == 0 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // The killed run's process entry stays until the table is cleaned.
    QSXLockGuard guard(env_->get_catalog().get_tables().mtBase, 1);
    EXPECT_EQ(env_->get_catalog().removeDeadProcessEntries(), 1u);
  }
  EXPECT_EQ(documents("NG"), 1) << "no creation was put in place";
  EXPECT_EQ(engineFiles("NG"), before) << "no files of an open creation stay";
  EXPECT_EQ(verify("NG"), 0);
  // The next run takes the queue again and succeeds. The update request's own controller call
  // notices the killed run and starts a new one for the scheduled requests; the request is
  // served by that run and answers 0, not "running" (1032).
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", ""));
  EXPECT_EQ(errorIdOf([&] {
              EXPECT_EQ(run(requestitems::request("QSXUPDAT", requestitems::named("NG").end(2011))), 0);
            }),
            0u);
  waitForBackground();
  EXPECT_EQ(found("NG", "common"), 5);
  EXPECT_EQ(verify("NG"), 0);
}

TEST_F(VltRequestTest, FactoryMakesTheNgramIndexOnceTheFamilyIsRegistered) {
  create("NG", false);
  const QSXIndexFamilyMakers saved = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, QSXIndexFamilyMakers());
  EXPECT_EQ(errorIdOf([&] { delete QSXIndexFactory::createIndex(*env_, idOf("NG"), QSX_FOREGROUND); }), 446u);
  qsxRegisterVLTIndexFamily();
  std::unique_ptr<QSXIndexInterface> made;
  try {
    made.reset(QSXIndexFactory::createIndex(*env_, idOf("NG"), QSX_FOREGROUND));
  } catch (const QSXException &e) {
    ADD_FAILURE() << "exception " << e.errorId();
  }
  EXPECT_NE(dynamic_cast<QSXVLTIndex *>(made.get()), nullptr);
  made.reset();
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, saved);
}
