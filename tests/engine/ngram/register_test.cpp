// Registering an n-gram index whose CCSID is not known: the catalog asks the n-gram engine for
// the code page of the index's files and keeps the matching CCSID in "kovadmtb.dat".
#include <gtest/gtest.h>

#include <string>

#include "engine/ngram/dbcssettings.h"
#include "engine/server/adminfile.h"
#include "engine/server/catalog.h"
#include "engine/server/indexlist.h"
#include "engine/server/vltstatus.h"
#include "ngram/build/vltcreate.h"
#include "tests/engine/ngram/ngramquery.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

class NgramRegisterTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    QSXSemTimeouts &t = qsxSemTimeouts();
    t.stopPauseMs = 20;     // the daemon stop's pause
    t.suspendPauseMs = 20;  // deregistration's pause before it ends processes
    StartedInstanceTest::SetUp();
  }
  std::string data(const std::string &id) { return dir() + id + "/data/"; }
  QSXIndexInfo info(const std::string &id, unsigned type) {
    QSXIndexInfo i(idOf(id));
    i.set_dataPath(QSXLocation(data(id).c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(static_cast<QSXIndexType>(type));
    i.set_ccsid(100);
    return i;
  }
  QSXLibraryInfo lib() {
    QSXLibraryInfo l;
    l.set_clientLS(QSXLibraryService("CLIENT", 6));
    l.set_serverLS(QSXLibraryService("SERVER", 6));
    return l;
  }
  // Creates the index with CCSID 100 and deregisters it again: its files stay.
  void createAndDeregister(const std::string &id, unsigned type) {
    QSXIndexCatalog &cat = env_->get_catalog();
    cat.createIndex(info(id, type), lib(), nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
    cat.deregisterIndex(idOf(id));
  }
  // Builds the n-gram text index of the index `id` in its data path from one document.
  void buildNgramFiles(const std::string &id, QSXCCSID ccsid) {
    ngramquery::buildIndex(data(id), id, ccsid, "n-gram text of one document");
  }
  unsigned short storedCcsid(const std::string &id) {
    QSXAtFile adm(QSXLocation(data(id).c_str()), "kovadmtb.dat");
    QSXShAtEntry at;
    EXPECT_TRUE(adm.init());
    EXPECT_TRUE(adm.read(at));
    return at.get_atIndexInfo().get_ccsid();
  }
  size_t registered() {
    QSXIndexList list;
    env_->get_catalog().listIndexes(list);
    return list.size();
  }
};

} // namespace

TEST_F(NgramRegisterTest, NgramIndexTakesTheCcsidOfItsFilesCodePage) {
  createAndDeregister("IDXN", QSX_VLT);
  buildNgramFiles("IDXN", static_cast<QSXCCSID>(1208));  // engine code page 34
  ASSERT_EQ(storedCcsid("IDXN"), 100);
  QSXIndexInfo i = info("OTHER", QSX_VLT);
  i.set_dataPath(QSXLocation(data("IDXN").c_str()));
  i.set_workPath(QSXLocation((dir() + "IDXN/work/").c_str()));
  env_->get_catalog().registerIndex(i, lib(), nullptr);
  EXPECT_TRUE(i.get_indexID() == idOf("IDXN"));
  EXPECT_EQ(storedCcsid("IDXN"), 1208);
  EXPECT_EQ(registered(), 1u);
}

TEST_F(NgramRegisterTest, CaseSensitiveIndexKeepsCcsid100) {
  // No n-gram files at all: the engine is not asked.
  createAndDeregister("IDXC", QSX_VLTC);
  QSXIndexInfo i = info("IDXC", QSX_VLTC);
  env_->get_catalog().registerIndex(i, lib(), nullptr);
  EXPECT_EQ(storedCcsid("IDXC"), 100);
  EXPECT_EQ(registered(), 1u);
}

TEST_F(NgramRegisterTest, EngineFailureOrUnmappedCodePageLeavesTheIndexUnregistered) {
  createAndDeregister("IDXM", QSX_VLT);
  QSXIndexInfo missing = info("IDXM", QSX_VLT);
  // The engine reports that the index does not exist (return code 20).
  EXPECT_EQ(errorIdOf([&] { env_->get_catalog().registerIndex(missing, lib(), nullptr); }), 1166u);
  EXPECT_EQ(storedCcsid("IDXM"), 100);

  buildNgramFiles("IDXM", static_cast<QSXCCSID>(954));  // engine code page 35 has no way back
  QSXIndexInfo unmapped = info("IDXM", QSX_VLT);
  EXPECT_EQ(errorIdOf([&] { env_->get_catalog().registerIndex(unmapped, lib(), nullptr); }), 1073u);
  EXPECT_EQ(storedCcsid("IDXM"), 100);
  EXPECT_EQ(registered(), 0u);
}
