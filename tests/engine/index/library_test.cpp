// The index's document library: the document input table read by getDIT (checks, retry of
// EMFILE and ENFILE), the status report to the module, and init over an opened index.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/server/catalog.h"
#include "engine/server/srchindex.h"
#include "engine/update/docstatus.h"
#include "engine/update/library.h"
#include "formats/docerrtable.h"
#include "formats/parserbuffer.h"
#include "formats/varchar.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

// Builds the image of a table file: the 8-byte magic, a 2-byte little-endian byte count, then the
// entries. The count is a separate argument so that a header can disagree with the entries behind
// it.
std::string table(const std::string &entries, size_t announced) {
  std::string t = "KOVDOCIN";
  put_u16le(t, static_cast<uint16_t>(announced));
  return t + entries;
}

// Opens of "kovdocin.dat": the names seen, and the first `failures` of them failing with `err`.
struct OpenHook {
  // The hook is a plain function pointer with no object to carry state, so its state sits in
  // function-local statics. These outlast a test, which is why SetUp clears the names and the
  // failures; the error number is read only while failures are left.
  static std::vector<std::string> &names() {
    static std::vector<std::string> n;
    return n;
  }
  static int &failures() {
    static int f = 0;
    return f;
  }
  static int &err() {
    static int e = 0;
    return e;
  }
  // Matches the last 12 characters of the path and passes other opens to the real call. An open is
  // recorded before it fails, so the number of names is the number of attempts.
  static int open(const char *path, int flags, unsigned mode) {
    std::string p = path;
    if (p.size() >= 12 && p.compare(p.size() - 12, 12, "kovdocin.dat") == 0) {
      names().push_back(p);
      if (failures() > 0) {
        --failures();
        errno = err();
        return -1;
      }
    }
    return coRealSysCalls().open(path, flags, mode);
  }
};

class DitTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenHook::names().clear();
    OpenHook::failures() = 0;
    coSysCalls().open = OpenHook::open;
    // The setting belongs to the class and not to a library object, so it outlives the test;
    // TearDown sets larger values again, or later tests in the process would keep this short
    // retry.
    QSXLibrary::setDITRetry(3, 1);
  }
  void TearDown() override { QSXLibrary::setDITRetry(60, 2000); }
  // Returns the table's bytes, or an empty string when getDIT threw. An empty table gives the same
  // string, so a caller must look at `error` to tell the two apart. The array getDIT hands out is
  // owned and freed here; `dit` starts at null so that there is nothing to free if it was never
  // filled.
  std::string read(const std::string &directory, unsigned long *error = nullptr) {
    DIT_info dit{nullptr, 0};
    unsigned long e = errorIdOf([&] { QSXLibrary::getDIT(QSXLocation(directory.c_str()), dit); });
    if (error) *error = e;
    std::unique_ptr<const char[]> owned(dit.data);
    return e ? "" : std::string(dit.data, dit.length);
  }
  KovSysCallsGuard guard;
  KovTempDir dir{"kovdit"};
};

TEST_F(DitTest, ReadsTheEntriesTheHeaderAnnounces) {
  const std::string entries = QSXDefaultDitEntry("txt", 0x000E, 850, 2511).encode() +
                              QSXExcludeDitEntry("bin").encode();
  // The header alone takes 10 bytes, so the 9-byte file is refused. Announcing 12 bytes ends the
  // result after 12 although more follow, while announcing one byte too many is an error.
  struct Case {
    const char *name;
    std::string file; // "" no file
    unsigned long error;
    std::string result;
  } cases[] = {
      {"whole table", table(entries, entries.size()), 0, entries},
      {"fewer bytes announced than present", table(entries, 12), 0, entries.substr(0, 12)},
      {"empty table", table("", 0), 0, ""},
      {"under 10 bytes", "KOVDOCIN\x01", 1002, ""},
      {"another magic", "KOVDOCIX" + std::string("\0\0", 2), 1002, ""},
      {"more bytes announced than the file holds", table(entries, entries.size() + 1), 1002, ""},
      {"an entry that does not fit its layout", table(std::string("\x00\x02\x01", 3), 3), 1002, ""},
      {"no file", "", 1000, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the previous case has to go, or the case without a file would read it.
    std::remove(dir.file("kovdocin.dat").c_str());
    if (!c.file.empty()) {
      ASSERT_TRUE(writeFileBytes(dir.file("kovdocin.dat"), c.file));
    }
    unsigned long error = 0;
    EXPECT_EQ(read(dir.path(), &error), c.result);
    EXPECT_EQ(error, c.error);
  }
  // A directory with or without its closing '/' names the same file.
  ASSERT_TRUE(writeFileBytes(dir.file("kovdocin.dat"), table(entries, entries.size())));
  OpenHook::names().clear();
  std::string bare = dir.path().substr(0, dir.path().size() - 1);
  EXPECT_EQ(read(bare), entries);
  EXPECT_EQ(read(dir.path()), entries);
  EXPECT_EQ(OpenHook::names(), (std::vector<std::string>{dir.file("kovdocin.dat"), dir.file("kovdocin.dat")}));
}

TEST_F(DitTest, TooManyOpenFilesIsTriedAgain) {
  ASSERT_TRUE(writeFileBytes(dir.file("kovdocin.dat"), table("", 0)));
  // SetUp allows three tries: 2 failures leave the third open to succeed, and 3 use them up and
  // give 1000. EIO and EACCES are not retried, so they end after one open.
  struct Case {
    int err, failures;
    unsigned long error;
    size_t opens;
  } cases[] = {
      {EMFILE, 2, 0, 3}, {ENFILE, 1, 0, 2}, {EMFILE, 3, 1000, 3}, {EIO, 1, 1000, 1}, {EACCES, 1, 1000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.err) + " " + std::to_string(c.failures));
    OpenHook::names().clear();
    OpenHook::err() = c.err;
    OpenHook::failures() = c.failures;
    unsigned long error = 0;
    read(dir.path(), &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(OpenHook::names().size(), c.opens);
  }
}

// The library over the file-serving module kovdlfs, whose calls are logged.
class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = dir.path() + "root/";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    log = dir.path() + "calls.log";
    setenv("KOVDLFS_LOG", log.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVDLFS_LOG"); }
  // Works without an environment or an index: the qualified call picks the base class's init,
  // which takes the index name and root as plain bytes. The rules are written before the module is
  // loaded and initialised.
  void open(QSXLibrary &lib, const std::string &rules) {
    ASSERT_TRUE(writeFileBytes(root + "kovdlfs.ctl", rules));
    DIT_info none{nullptr, 0};
    lib.load(OsClFilename("kovdlfs"));
    lib.QSXCommLibrary::init(OsClFilename("kovdlfs"), "IDX1", 4, root.data(), root.size(), nullptr, 0, none);
  }
  // The closing newline is removed first, as the text behind it would be empty. In a log of one
  // line rfind gives npos, and npos + 1 wraps to 0, so the whole line is returned.
  std::string lastLine() {
    std::string all = readFileBytes(log);
    if (!all.empty() && all.back() == '\n') all.pop_back();
    return all.substr(all.rfind('\n') + 1);
  }
  KovTempDir dir{"kovlib"};
  std::string root, log;
};

TEST_F(LibraryTest, StatusReports) {
  {
    SCOPED_TRACE("the module's failure names its result and diagnosis");
    QSXLibrary lib;
    open(lib, "* status 12\n");
    QSXNormalBuffer b(100);
    b.resetPosition();
    b.Put("xyz", 3);
    b.setEndToPosition();
    QSXException e = exceptionOf([&] { lib.reportIndexStatus(b, 1); });
    EXPECT_EQ(e.errorId(), 504u);
    EXPECT_STREQ(e.insert(1), "12");
    EXPECT_STREQ(e.insert(2), "BY RULE         ");
    EXPECT_EQ(lastLine(), "STATUS 3 1 78 79 7A");
  }
  {
    SCOPED_TRACE("the status file reaches the module");
    QSXLibrary lib;
    open(lib, "");
    QSXLocation at(dir.path().c_str());
    QSXLibDocStatusHandler h(at);
    h.setup();
    h.openStatusFileAppend();
    QSXDocumentID id("d");
    h.writeEntry(QSXDocStatEntry(&id, false, 1502));
    h.setTime(QSXTime(2026, 1, 2, 3, 4, 5));
    h.closeStatusFile();
    h.setDocumentStatus(lib, 1);
    // Three items make the 26 bytes. 00 06 is the length, 00 6A is 106 and 64 is 'd'. The next 13
    // bytes carry the time, 07 EA being 2026. The last 7 hold item 1012 (03 F4) with 05 DE, which
    // is 1502.
    EXPECT_EQ(lastLine(), "STATUS 26 1 00 06 00 6A C1 64 00 0D 04 50 C1 07 EA 01 02 03 04 05 00 00 07 03 F4 C1 05 DE");
    EXPECT_FALSE(fileExists(dir.file("kovdocst.dat")));
  }
  {
    SCOPED_TRACE("before init: the base's parser buffer, no error table");
    QSXLibrary lib;
    std::unique_ptr<QSXParserBuffer> pb(lib.createParserBuffer());
    EXPECT_EQ(pb->get_storage()->getSegmentSize(), 50000u);
    // No error table has been given yet, so the call must simply return; an exception here would
    // fail the test.
    lib.logDocumentError(QSXDocumentID("x"), "                ", "RD212");
  }
}

// init over an opened index of a started instance.
class LibraryInitTest : public StartedInstanceTest {
protected:
  // 40000 differs from the 50000 seen before init, so the size checked after init shows that this
  // section was read.
  std::string daemonSection() const override {
    return "[Daemon]\nMaxMtEntries=8\n[Buffer]\nBufferSegmentSize=40000\nBufferSegmentCount=4\n";
  }
};

TEST_F(LibraryInitTest, InitTakesTheIndexAndTheSettings) {
  std::string data = dir() + "IDX1/data/", root = dir() + "docs/";
  QSXIndexInfo info(QSXIndexID("IDX1", 4));
  info.set_dataPath(QSXLocation(data.c_str()));
  info.set_workPath(QSXLocation((dir() + "IDX1/work/").c_str()));
  info.set_indexType(QSX_PREC);
  QSXLibraryInfo lib;
  lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
  lib.set_id(QSXLibID(root.data(), root.size()));
  env_->get_catalog().createIndex(info, lib, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  std::string entry = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 2511).encode();
  // Must be in place before library.init, since the default entry checked below comes from this
  // table.
  ASSERT_TRUE(writeFileBytes(data + "kovdocin.dat", table(entry, entry.size())));

  QSXSrchIndex index(*env_, QSXIndexID("IDX1", 4), QSX_FOREGROUND);
  QSXDocumentErrorTable errors;
  errors.init(*env_, index.get_dataPath());
  // Declared after `index` and `errors` and so destroyed before them; accessDoc still adds to
  // `errors` after init has returned.
  QSXLibrary library;
  library.load(OsClFilename("kovdlfs"));
  library.init(*env_, OsClFilename("kovdlfs"), index, errors);
  EXPECT_TRUE(library.isInit());
  EXPECT_EQ(library.get_defaultEntry()->get_ccsid(), 850);

  std::unique_ptr<QSXParserBuffer> pb(library.createParserBuffer());
  EXPECT_EQ(pb->get_storage()->getSegmentSize(), 40000u);

  QSXDocumentID missing("missing.txt");
  QSXVarChar attributes(50);
  void *handle = nullptr;
  EXPECT_EQ(library.accessDoc(missing, attributes, &handle, 1), 1507);
  // The failed access was entered in the table passed to init, which shows that the library kept
  // hold of it.
  EXPECT_EQ(errors.get_addedCount(), 1u);
}

} // namespace
