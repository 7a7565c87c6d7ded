// The fixture of the tests that work n-gram indexes through local requests on a started
// instance: indexes created by "QSXCRIDX" over the file-serving library module kovdlfs, documents
// scheduled by "QSXSRCHIDOC" and indexed or removed by the background runs of "QSXUPDAT" and
// "QSXREORG", and the n-gram engine's own view of the files.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/file.h"
#include "engine/server/catalog.h"
#include "engine/server/vltstatus.h"
#include "formats/docerrtable.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "tests/engine/dispatch/requestitems.h"
#include "tests/engine/support/libraryinstance.h"
#include "tests/engine/support/vltfiles.h"
#include "tests/support/testutil.h"

class VltRequestTest : public LibraryInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  std::string data(const std::string &id) const { return dir() + id + "/data/"; }
  std::string work(const std::string &id) const { return dir() + id + "/work/"; }

  // Runs a request in this process as the dispatcher would; exceptions pass.
  unsigned short run(const std::string &req, std::string *reply = nullptr) {
    return requestitems::run(*env_, req, reply);
  }
  unsigned short runOk(const std::string &req, std::string *reply = nullptr) {
    try {
      return run(req, reply);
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
    ASSERT_EQ(runOk(requestitems::request("QSXCRIDX", w)), 0);
  }
  // Schedules documents: 510 adds, 520 removes.
  void schedule(const std::string &id, const std::vector<std::pair<unsigned, std::string>> &docs) {
    QSXRequestWriter w = requestitems::named(id);
    for (const auto &d : docs) w.item(d.first, d.second);
    ASSERT_EQ(runOk(requestitems::request("QSXSRCHIDOC", w.end(2007))), 0);
  }
  // Starts the background run of `command` and waits until no background program runs.
  void background(const std::string &command, const std::string &id) {
    ASSERT_EQ(runOk(requestitems::request(command, requestitems::named(id).end(2011))), 0);
    waitForBackground();
  }
  // Documents of the n-gram files (main + supplementary part); -1 without an index.
  long documents(const std::string &id) { return ngramDocuments(data(id), id.c_str()); }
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
  std::vector<std::string> errorReasons(const std::string &id) { return documentErrors(data(id)); }
};
