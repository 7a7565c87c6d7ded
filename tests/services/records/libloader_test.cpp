// The library-service loader with small test modules, and the directory service.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "common/fs/file.h"
#include "services/records/directory.h"
#include "services/records/libloader.h"
#include "test_util.h"

namespace {

// Loads small test libraries through QSXLibraryServiceLoader and calls the entries it bound, then
// creates directories and copies files in a real temporary tree. A loader is used in the order
// init, loadFuncs, getEntry, and its entries are called while it still exists. Failures are
// checked by error number and by the inserts the exception carries. The directory and the module
// name are joined without a separator, so RECORDS_DOCLIB_DIR has to end with one.
std::string module(const char *name) { return std::string(RECORDS_DOCLIB_DIR) + name; }

// Each test entry called here returns its own number, such as 11 for init and 18 for end, so a
// function bound to the wrong slot shows up as a wrong result.
typedef int (*EntryFn)();

TEST(LibraryServiceLoader, LoadsModulesAndReportsMissingEntries) {
  // A module without the group listing still loads with result 1, while one without LIB_END gives
  // 0 and the name of that entry.
  struct Case {
    const char *module;
    int result;
    const char *missing;
    bool groupsBound;
  } cases[] = {
      {"kovrectestlib", 1, nullptr, true},
      {"kovrectestnogroups", 1, nullptr, false},
      {"kovrectestnoend", 0, "LIB_END", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    std::string name = module(c.module);
    QSXLibraryServiceLoader loader{OsClFilename(name.c_str())};
    // With false, a missing entry is reported by the result alone and the module stays loaded,
    // which is why isLoaded holds in the row with result 0 too.
    EXPECT_EQ(c.result, loader.init(false));
    ASSERT_TRUE(loader.isLoaded()) << loader.getLoadErrorText();
    const char *missing = loader.loadFuncs();
    if (c.missing)
      EXPECT_STREQ(c.missing, missing);
    else
      EXPECT_EQ(nullptr, missing);
    EXPECT_EQ(c.groupsBound, loader.getEntry(QSX_LIB_LIST_DOC_GROUPS) != nullptr);
    // Optional entries before LIB_END are bound even when LIB_END is missing.
    EXPECT_NE(nullptr, loader.getEntry(QSX_LIB_DOC_INDEX_STATUS));
    EXPECT_EQ(nullptr, loader.getEntry(QSX_LIB_ATTR_VALUES));
    EXPECT_EQ(nullptr, loader.getEntry(QSX_LIB_RESERVED));
    EntryFn init = reinterpret_cast<EntryFn>(loader.getEntry(QSX_LIB_INIT));
    ASSERT_NE(nullptr, init);
    EXPECT_EQ(11, init());
    EntryFn status = reinterpret_cast<EntryFn>(loader.getEntry(QSX_LIB_DOC_INDEX_STATUS));
    EXPECT_EQ(17, status());
    // Without LIB_END there is no end function to call; its pointer would be null.
    if (c.result) {
      EntryFn end = reinterpret_cast<EntryFn>(loader.getEntry(QSX_LIB_END));
      EXPECT_EQ(18, end());
    }
  }
  QSXLibraryServiceLoader noEnd{OsClFilename(module("kovrectestnoend").c_str())};
  // With true, the same missing entry throws instead of returning 0.
  QSXException e = exceptionOf([&] { noEnd.init(true); });
  EXPECT_EQ(500u, e.errorId());
}

TEST(LibraryServiceLoader, MissingModule) {
  std::string name = module("kovrecnosuchlib");
  QSXLibraryServiceLoader a{OsClFilename(name.c_str())};
  EXPECT_EQ(0, a.init(false));
  EXPECT_FALSE(a.isLoaded());
  QSXLibraryServiceLoader b{OsClFilename(name.c_str())};
  QSXException e = exceptionOf([&] { b.init(true); });
  EXPECT_EQ(500u, e.errorId());
  EXPECT_STREQ(name.c_str(), e.insert(1));
}

// A bare module name is never looked up in the current directory.
TEST(LibraryServiceLoader, BareNameIgnoresCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // The current directory now holds the module, so a lookup there would succeed and return 1.
  ASSERT_EQ(0, chdir(RECORDS_DOCLIB_DIR));
  QSXLibraryServiceLoader loader{OsClFilename("kovrectestlib")};
  int rc = loader.init(false);
  // The current directory belongs to the whole process, so it is restored before the result is
  // checked; later tests would otherwise run from the module directory.
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(0, rc);
}

TEST(DirectoryService, CreateAndCopy) {
  TempDir dir;
  std::string nested = dir.file("a/b/c/");
  QSXDirectoryService::create(nested.c_str());
  struct stat st;
  EXPECT_EQ(0, stat(nested.c_str(), &st));
  QSXDirectoryService::create(QSXLocation(nested.c_str())); // exists: fine

  // A regular file stands where a parent directory is needed, so the creation below has to fail.
  ASSERT_TRUE(writeFileBytes(dir.file("plain"), "x"));
  std::string under = dir.file("plain/sub/");
  QSXException e = exceptionOf([&] { QSXDirectoryService::create(under.c_str()); });
  EXPECT_EQ(1095u, e.errorId());
  EXPECT_NE(std::string("0"), e.insert(1));

  ASSERT_TRUE(writeFileBytes(dir.file("src.txt"), "payload"));
  OsClFilename src(dir.file("src.txt").c_str());
  // Given a location, the copy keeps the source's file name; given a file name, as further down,
  // it takes that one.
  QSXDirectoryService::copyFile(src, QSXLocation(nested.c_str()));
  EXPECT_EQ("payload", readFileBytes(nested + "src.txt"));
  OsClFilename trg(dir.file("copy.txt").c_str());
  QSXDirectoryService::copyFile(src, trg);
  EXPECT_EQ("payload", readFileBytes(dir.file("copy.txt")));

  OsClFilename missing(dir.file("missing.txt").c_str());
  e = exceptionOf([&] { QSXDirectoryService::copyFile(missing, trg); });
  EXPECT_EQ(1096u, e.errorId());
  std::string first = e.insert(1);
  EXPECT_NE(std::string::npos, first.find(" src:"));
  EXPECT_NE(std::string::npos, first.find(" trg:"));
  EXPECT_STREQ(missing.getAsCString(), e.insert(2));
  e = exceptionOf([&] { QSXDirectoryService::copyFile(missing, QSXLocation(nested.c_str())); });
  EXPECT_EQ(1096u, e.errorId());
  EXPECT_STREQ(nested.c_str(), e.insert(3));
  // Clean the nested tree (TempDir removes one level only).
  unlink((nested + "src.txt").c_str());
  // rmdir takes only empty directories, so the order is innermost first.
  rmdir(nested.c_str());
  rmdir(dir.file("a/b/").c_str());
  rmdir(dir.file("a/").c_str());
}

} // namespace
