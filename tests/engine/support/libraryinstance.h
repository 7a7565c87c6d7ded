// The shared parts of the tests over indexes in a started instance whose documents the
// file-serving library module kovdlfs serves from a directory: the fixture base (the document
// directory, the module's call log, numbered documents, waiting for the background programs),
// the administration info of an index over the module, the native index's document input
// table, scheduling, and the document error table.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/coding.h"
#include "engine/index/indexinterface.h"
#include "engine/server/catalog.h"
#include "formats/docerrtable.h"
#include "services/config/docinput.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/testutil.h"

// A started instance with the document directory `root` (dir()/docs/, made empty) and the call
// log `log` of the file-serving library module (dir()/calls.log, named by KOVDLFS_LOG).
class LibraryInstanceTest : public StartedInstanceTest {
protected:
  void SetUp() override {
    StartedInstanceTest::SetUp();
    root = dir() + "docs/";
    log = dir() + "calls.log";
    setenv("KOVDLFS_LOG", log.c_str(), 1);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  }
  void TearDown() override {
    unsetenv("KOVDLFS_LOG");
    StartedInstanceTest::TearDown();
  }
  // Documents d<from>.txt .. d<to - 1>.txt in `root`, each with the word "common" and its own
  // word "word<i>".
  void writeDocs(int from, int to) {
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(writeFileBytes(root + "d" + std::to_string(i) + ".txt", "common word" + std::to_string(i) + " text.\n"));
  }
  void writeDocs(int n) { writeDocs(0, n); }
  // Waits until no background program of the instance runs (at most 60 s).
  void waitForBackground() {
    auto &pids = env_->get_catalog().get_tables().pidTable;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (pids.get_numberOfBackProcesses() != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(pids.get_numberOfBackProcesses(), 0u);
  }
  // The entries of the document error table in the data directory `data`, as "<id> <reason>".
  std::vector<std::string> documentErrors(const std::string &data) {
    QSXDocumentErrorTable t;
    t.init(*env_, QSXLocation(data.c_str()));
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

// The administration info of the index `id` of `type` (data and work directories under `dir`)
// and its library: the library module `module` over the documents in `root`.
inline void libraryIndexInfo(const std::string &dir, const std::string &id, QSXIndexType type, const std::string &root,
                             QSXIndexInfo &info, QSXLibraryInfo &lib, const char *module = "kovdlfs") {
  info = QSXIndexInfo(QSXIndexID(id.data(), id.size()));
  info.set_dataPath(QSXLocation((dir + id + "/data/").c_str()));
  info.set_workPath(QSXLocation((dir + id + "/work/").c_str()));
  info.set_indexType(type);
  lib.set_serverLS(QSXLibraryService(module, std::strlen(module)));
  lib.set_id(QSXLibID(root.data(), root.size()));
}

// The document input table of a new native index in `data`: one general rule, code page 850,
// English.
inline void writeDocInputTable(const std::string &data) {
  std::string entry = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 6011).encode();
  std::string t = "KOVDOCIN";
  put_u16le(t, static_cast<uint16_t>(entry.size()));
  ASSERT_TRUE(writeFileBytes(data + "kovdocin.dat", t + entry));
}

// Schedules the requests (document id, request kind) on `index`.
inline void scheduleRequests(QSXIndexInterface &index, const std::vector<std::pair<std::string, int32_t>> &requests) {
  QSXDIDList list;
  for (const auto &r : requests) list.add(QSXDIDListEntry(QSXDocumentID(r.first.c_str()), r.second));
  ASSERT_TRUE(ok([&] { index.schedule(list); }));
}
