// N-gram indexes worked through local requests on a started instance: created by "QSXCRIDX",
// filled by "QSXSRCHIDOC" and "QSXUPDAT", reorganised by "QSXREORG", the runs made by the
// background program kovsmbck over the file-serving library module kovdlfs; and the index the
// factory makes for them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fs/file.h"
#include "engine/dispatch/reqctl.h"
#include "engine/ngram/status.h"
#include "engine/ngram/vltindex.h"
#include "engine/server/catalog.h"
#include "engine/server/indexfactory.h"
#include "engine/server/lockable.h"
#include "engine/server/proxy.h"
#include "formats/docerrtable.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "platform/transports/frame.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

std::string request(const std::string &name, const QSXRequestWriter &params) {
  return QSXRequestWriter(name).raw(params.bytes()).bytes();
}
QSXRequestWriter named(const std::string &index) {
  QSXRequestWriter w;
  w.start(2011).item(60, index);
  return w;
}

class VltRequestTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    StartedInstanceTest::SetUp();
    root = dir() + "docs/";
    log = dir() + "calls.log";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    setenv("KOVDLFS_LOG", log.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KOVDLFS_LOG");
    StartedInstanceTest::TearDown();
  }
  std::string data(const std::string &id) const { return dir() + id + "/data/"; }
  std::string work(const std::string &id) const { return dir() + id + "/work/"; }

  // Runs a request in this process as the dispatcher would; exceptions pass.
  unsigned short run(const std::string &req) {
    QSXDsBuffer in(nullptr, req.data(), req.size(), 0);
    QSXDsBuffer out(nullptr);
    return QSXRequestControl(in, out, *env_, nullptr);
  }
  unsigned short runOk(const std::string &req) {
    try {
      return run(req);
    } catch (const QSXException &e) {
      ADD_FAILURE() << "exception " << e.errorId();
      return 65535;
    }
  }
  // Creates an n-gram index (case sensitive: NGRAMCS) in CCSID 850 over the documents in `root`.
  void create(const std::string &id, bool caseSensitive) {
    QSXRequestWriter w;
    w.start(2007).item(60, id).item(67, data(id)).item(68, work(id)).item(62, std::string(1, '\5'));
    if (caseSensitive) w.item(69, std::string(1, '\3'));
    w.ushort(72, 850).item(63, "kovdlfs").item(64, "kovdlfs").item(65, root).end(2007);
    ASSERT_EQ(runOk(request("QSXCRIDX", w)), 0);
  }
  void writeDocs(int from, int to) {
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(writeFileBytes(root + "d" + std::to_string(i) + ".txt", "common word" + std::to_string(i) + " text.\n"));
  }
  // Schedules documents: 510 adds, 520 removes.
  void schedule(const std::string &id, const std::vector<std::pair<unsigned, std::string>> &docs) {
    QSXRequestWriter w = named(id);
    for (const auto &d : docs) w.item(d.first, d.second);
    ASSERT_EQ(runOk(request("QSXSRCHIDOC", w.end(2007))), 0);
  }
  // Starts the background run of `command` and waits until no background program runs.
  void background(const std::string &command, const std::string &id) {
    ASSERT_EQ(runOk(request(command, named(id).end(2011))), 0);
    waitForBackground();
  }
  void waitForBackground() {
    auto &pids = env_->get_catalog().get_tables().pidTable;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (pids.get_numberOfBackProcesses() != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(pids.get_numberOfBackProcesses(), 0u);
  }
  // Documents of the n-gram files (main + supplementary part); -1 without an index.
  long documents(const std::string &id) {
    QSXVLTCreateParam cparm;
    VLT_STATUS st{};
    int32_t docs[2] = {0, 0};
    VLTgetIndexInfo(id.c_str(), data(id).c_str(), cparm.get(), docs, nullptr, &st);
    return st.retcode ? -1 : docs[0] + docs[1];
  }
  // Documents an n-gram search over the files finds for `word` (-1 when the search fails).
  long found(const std::string &id, const char *word) {
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.codepage = 5;  // the engine's code page of CCSID 850
    cond.cond_type = 2;
    cond.query = word;
    VLT_RESULT res;
    std::memset(&res, 0, sizeof res);
    res.res_type = 2;
    res.res_dataform = 1;
    VLT_SEARCHHANDLE *handle = nullptr;
    VLT_STATUS st{}, ignored{};
    VLTsearchIndex(&handle, id.c_str(), data(id).c_str(), work(id).c_str(), cond, nullptr, nullptr, nullptr, &res, &st);
    EXPECT_EQ(st.retcode, 0) << word;
    const long docs = st.retcode ? -1 : res.result_docnum;
    if (res.res_handle) VLTsearchIndex_ReleaseResult(res.res_handle, &ignored);
    VLTsearchIndex_Release(&handle, &ignored);
    return docs;
  }
  int verify(const std::string &id) {
    VLT_STATUS st{};
    VLTverifyIndex(id.c_str(), data(id).c_str(), nullptr, 0x48, nullptr, &st);
    return st.retcode;
  }
  // The files of the n-gram engine in the index's directories (the kernel's start with "kov").
  std::set<std::string> engineFiles(const std::string &id) {
    std::set<std::string> out;
    for (const std::string &d : {data(id), work(id)}) {
      OsClDirectoryWalk walk{OsClLocation(d.c_str())};
      for (bool more = walk.isValid(); more; more = walk.setToNext()) {
        const std::string name = walk.getNameWithoutPath();
        if (walk.isRegularFile() && name.compare(0, 3, "kov") != 0) out.insert(d + name);
      }
    }
    return out;
  }
  std::vector<std::string> errorReasons(const std::string &id) {
    QSXDocumentErrorTable t;
    t.init(*env_, QSXLocation(data(id).c_str()));
    QSXDETDocEntryList entries;
    t.read(entries);
    std::vector<std::string> out;
    for (const QSXDETDocEntry &e : entries)
      out.push_back(std::string(reinterpret_cast<const char *>(e.get_id()), e.get_idLength()) + " " +
                    std::string(e.get_reason(), 5));
    return out;
  }

  std::string root, log;
};

} // namespace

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
  ASSERT_EQ(runOk(request("QSXUPDAT", named("NG").end(2011))), 0);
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
  // The next run takes the queue again and succeeds.
  ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", ""));
  background("QSXUPDAT", "NG");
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
