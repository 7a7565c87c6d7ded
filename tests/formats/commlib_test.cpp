// Document-library access through the file-serving module kovdlfs: the LIB_INIT parameter block,
// document states and what gets recorded, the closing zero byte, module faults and loading.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/commlib.h"
#include "formats/doclibapi.h"
#include "formats/varchar.h"
#include "services/config/docinput.h"
#include "services/records/documentid.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

struct LoggingLibrary : QSXCommLibrary {
  mutable std::vector<std::string> logged;
  void logDocumentError(const QSXDocumentID &id, const char *diagnosis,
                        const char *reason) const override {
    logged.push_back(std::string(id.get_data(), id.get_length()) + " " + std::string(reason, 5) +
                     " [" + QSXCommLibrary::diagnosticText(diagnosis) + "]");
  }
};

// A library root with files, links and a control file, and the module's call log.
class LibraryFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0700), 0);
    writeFileBytes(root_ + "twenty.txt", "abcdefghijklmnopqrst");
    writeFileBytes(root_ + "b.txt", "hello");
    writeFileBytes(root_ + "sub/c.txt", "deep");
    writeFileBytes(dir_.path() + "secret.txt", "outside");
    ASSERT_EQ(symlink((dir_.path() + "secret.txt").c_str(), (root_ + "out").c_str()), 0);
    ASSERT_EQ(symlink("../secret.txt", (root_ + "up").c_str()), 0);
    ASSERT_EQ(symlink("b.txt", (root_ + "in").c_str()), 0);
    for (const char *f : {"busy", "fmt", "err", "attr", "liar", "longread", "closefail", "readbusy"})
      writeFileBytes(root_ + f, "x");
    writeFileBytes(root_ + "kovdlfs.ctl", "# rules for the tests\n"
                                          "busy access 101\nfmt access 102\nerr access 104\n"
                                          "attr ccsid 500\nattr language 2511\nattr format 0x1042\n"
                                          "liar attrlength 60\nlongread readlength 300\n"
                                          "closefail close 8\nreadbusy read 101\n");
    log_ = dir_.path() + "calls.log";
    setenv("KOVDLFS_LOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVDLFS_LOG"); }

  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    std::string all = readFileBytes(log_), line;
    for (char c : all) {
      if (c == '\n') out.push_back(line), line.clear();
      else line += c;
    }
    return out;
  }
  int count(const std::string &prefix) {
    int n = 0;
    for (const std::string &l : logLines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  void open(QSXCommLibrary &lib, const std::string &libraryId) {
    std::string dit = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 2511).encode();
    DIT_info info{dit.data(), dit.size()};
    lib.load(OsClFilename("kovdlfs"));
    lib.init(OsClFilename("kovdlfs"), "IDX1    ", 8, libraryId.data(), libraryId.size(), nullptr, 0,
             info);
  }

  KovTempDir dir_;
  std::string root_, log_;
};

TEST_F(LibraryFixture, InitSendsTheParameterBlockAndTakesTheGeneralDefault) {
  QSXCommLibrary missing;
  QSXException e = exceptionOf([&] { open(missing, "LIB"); });
  EXPECT_EQ(e.errorId(), 501u); // no directory "LIB": the module refuses
  ASSERT_FALSE(logLines().empty());
  EXPECT_EQ(logLines()[0], "INIT 00 0D 00 3C C1 49 44 58 31 20 20 20 20 00 08 00 41 C1 4C 49 42");
  EXPECT_EQ(std::string(e.insert(2)), "NO ROOT         ");
  EXPECT_FALSE(missing.isInit());

  {
    QSXCommLibrary lib;
    open(lib, root_);
    EXPECT_TRUE(lib.isInit());
    ASSERT_NE(lib.get_defaultEntry(), nullptr);
    EXPECT_EQ(lib.get_defaultEntry()->get_ccsid(), 850);
    EXPECT_EQ(lib.get_defaultEntry()->get_language(), 2511);
  }
  EXPECT_EQ(logLines().back(), "END");
}

TEST_F(LibraryFixture, DocumentStatesAndWhatIsRecorded) {
  struct Case {
    std::string id;
    int logFlag;
    unsigned short state;
    const char *recorded; // null: nothing
  } cases[] = {
      {"b.txt", 1, 1501, nullptr},
      {"sub/c.txt", 1, 1501, nullptr},
      {"in", 1, 1501, nullptr}, // a link that stays inside the root
      {"nothere", 1, 1507, "nothere RD212 [NOT FOUND       ]"},
      {"/etc/passwd", 0, 1507, nullptr},
      {"../secret.txt", 0, 1507, nullptr},
      {"sub/../../secret.txt", 0, 1507, nullptr},
      {std::string("b.txt\0x", 7), 0, 1507, nullptr},
      {"out", 0, 1507, nullptr}, // links leaving the root
      {"up", 0, 1507, nullptr},
      {"sub", 0, 1507, nullptr}, // a directory is no document
      {"busy", 1, 1508, "busy RD220 [BY RULE         ]"},
      {"busy", 0, 1508, nullptr},
      {"fmt", 1, 1504, nullptr},
      {"err", 1, 1503, "err RD213 [BY RULE         ]"},
      {"err", 0, 1503, nullptr},
  };
  LoggingLibrary lib;
  open(lib, root_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    lib.logged.clear();
    QSXDocumentID id(c.id.data(), static_cast<unsigned short>(c.id.size()));
    QSXVarChar attrs(1074);
    void *handle = reinterpret_cast<void *>(1);
    EXPECT_EQ(lib.accessDoc(id, attrs, &handle, c.logFlag), c.state);
    EXPECT_EQ(handle != nullptr, c.state == 1501);
    EXPECT_EQ(attrs.get_length(), 0u);
    if (c.recorded) {
      EXPECT_EQ(lib.logged, std::vector<std::string>{c.recorded});
    } else {
      EXPECT_TRUE(lib.logged.empty());
    }
    if (handle) lib.closeDoc(handle);
  }
}

TEST_F(LibraryFixture, ConfinementHoldsWithoutControlFileAndLog) {
  // Without rules and without a log the module opens straight from the identifier's bytes: the
  // same documents open, with their own content, and nothing outside the root does.
  unsetenv("KOVDLFS_LOG");
  ASSERT_EQ(unlink((root_ + "kovdlfs.ctl").c_str()), 0);
  struct Case {
    std::string id;
    unsigned short state;
    std::string content; // with the closing zero byte
  } cases[] = {
      {"b.txt", 1501, std::string("hello", 6)},
      {"sub/c.txt", 1501, std::string("deep", 5)},
      {"in", 1501, std::string("hello", 6)},  // a link that stays inside the root
      {"busy", 1501, std::string("x", 2)},    // no rule any more
      {"nothere", 1507, ""},
      {"sub/nothere", 1507, ""},
      {"/etc/passwd", 1507, ""},
      {"../secret.txt", 1507, ""},
      {"sub/../../secret.txt", 1507, ""},
      {std::string("b.txt\0x", 7), 1507, ""},
      {"out", 1507, ""}, // links leaving the root
      {"up", 1507, ""},
      {"sub", 1507, ""}, // a directory is no document
      {"sub/", 1507, ""},
  };
  QSXCommLibrary lib;
  open(lib, root_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    QSXDocumentID id(c.id.data(), static_cast<unsigned short>(c.id.size()));
    QSXVarChar attrs(1074);
    void *handle = nullptr;
    EXPECT_EQ(lib.accessDoc(id, attrs, &handle, 0), c.state);
    EXPECT_EQ(handle != nullptr, c.state == 1501);
    if (!handle) continue;
    char buf[64];
    unsigned short n = lib.getText(handle, id, buf, sizeof buf, 0, 0);
    EXPECT_EQ(std::string(buf, n), c.content);
    lib.closeDoc(handle);
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(LibraryFixture, AttributesAndModuleFaults) {
  QSXCommLibrary lib;
  open(lib, root_);
  QSXDocumentID attr("attr");
  QSXVarChar attrs(1074);
  void *handle = nullptr;
  ASSERT_EQ(lib.accessDoc(attr, attrs, &handle, 1), 1501);
  EXPECT_EQ(hexOf(attrs.get_data(), attrs.get_length()),
            "00 07 00 73 C1 01 F4 00 07 00 74 C1 09 CF 00 07 01 C2 C1 10 42");
  lib.closeDoc(handle);

  // More attribute bytes back than offered.
  QSXDocumentID liar("liar");
  QSXVarChar small(50);
  EXPECT_EQ(errorIdOf([&] { (void)lib.accessDoc(liar, small, &handle, 1); }), 507u);
  EXPECT_EQ(handle, nullptr);

  // More content bytes back than offered.
  QSXDocumentID longRead("longread");
  QSXVarChar a2(1074);
  ASSERT_EQ(lib.accessDoc(longRead, a2, &handle, 1), 1501);
  char buf[300];
  EXPECT_EQ(errorIdOf([&] { (void)lib.getText(handle, longRead, buf, 10, 0, 1); }), 508u);
  lib.closeDoc(handle);

  QSXDocumentID closeFail("closefail");
  ASSERT_EQ(lib.accessDoc(closeFail, a2, &handle, 1), 1501);
  EXPECT_EQ(errorIdOf([&] { lib.closeDoc(handle); }), 505u);
  ASSERT_EQ(lib.accessDoc(closeFail, a2, &handle, 1), 1501);
  EXPECT_EQ(errorIdOf([&] { lib.closeDoc(handle, closeFail); }), 509u);
}

// Identifiers with blanks, tabs, "#", quotes or backslashes are written quoted in the rules
// file; a rule whose quotes do not close, or whose identifier is empty, is passed over.
TEST_F(LibraryFixture, RulesFileQuotedIdentifiers) {
  writeFileBytes(root_ + "kovdlfs.ctl", "  plain   ccsid 500  \n"
                                        "\"a b.html\" ccsid 500\n"
                                        "\"x#y\" ccsid 500 # a comment after the rule\n"
                                        "\"q\\\"\\\\\" ccsid 500\n"
                                        "\"tab\\tname\" ccsid 500\n"
                                        "\"open ccsid 500\n"
                                        "\"\" ccsid 500\n");
  const std::string withCcsid = "00 07 00 73 C1 01 F4";
  struct Case {
    std::string id, attrs;
  } cases[] = {
      {"plain", withCcsid}, {"a b.html", withCcsid}, {"x#y", withCcsid},
      {"q\"\\", withCcsid},  {"tab\tname", withCcsid}, {"\"open", ""},
      {"open", ""},         {"x", ""},
  };
  QSXCommLibrary lib;
  open(lib, root_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    writeFileBytes(root_ + c.id, "x");
    QSXDocumentID id(c.id.c_str());
    QSXVarChar attrs(1074);
    void *handle = nullptr;
    ASSERT_EQ(lib.accessDoc(id, attrs, &handle, 1), 1501);
    EXPECT_EQ(hexOf(attrs.get_data(), attrs.get_length()), c.attrs);
    lib.closeDoc(handle);
  }
}

// The rules of an index live in the folder that holds its data folder (the engine passes the
// data folder as a third item), so that nothing is written into the tree; the tree's own rules
// come after them. A tree's file that an older kovdemo wrote is read only while the index's
// folder holds none.
TEST_F(LibraryFixture, TheIndexKeepsItsRulesBesideItsDataFolder) {
  const std::string index = dir_.path() + "idx/", data = index + "data/";
  ASSERT_EQ(mkdir(index.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  // The item of code point 67 (0x43), atomic (0xC1), with the data folder.
  std::string extra;
  extra += static_cast<char>((data.size() + 5) >> 8);
  extra += static_cast<char>((data.size() + 5) & 0xFF);
  extra += std::string("\x00\x43\xC1", 3) + data;
  // The ccsid each document's attributes carry ("" none), after a library opened with the
  // data folder.
  const auto ccsids = [&](const std::vector<std::string> &ids) {
    std::string dit = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 2511).encode();
    DIT_info info{dit.data(), dit.size()};
    QSXCommLibrary lib;
    lib.load(OsClFilename("kovdlfs"));
    lib.init(OsClFilename("kovdlfs"), "IDX1    ", 8, root_.data(), root_.size(), extra.data(),
             extra.size(), info);
    std::string seen;
    for (const std::string &name : ids) {
      QSXDocumentID id(name.c_str());
      QSXVarChar attrs(1074);
      void *handle = nullptr;
      EXPECT_EQ(lib.accessDoc(id, attrs, &handle, 1), 1501) << name;
      const std::string hex = hexOf(attrs.get_data(), attrs.get_length());
      seen += (seen.empty() ? "" : ",") + hex.substr(0, std::min<size_t>(hex.size(), 20));
      lib.closeDoc(handle);
    }
    return seen;
  };
  const std::string c500 = "00 07 00 73 C1 01 F4", c1208 = "00 07 00 73 C1 04 B8",
                    c819 = "00 07 00 73 C1 03 33";
  writeFileBytes(index + "kovdlfs.ctl", "b.txt ccsid 1208\nattr ccsid 1208\n");
  EXPECT_EQ(ccsids({"b.txt", "attr", "sub/c.txt"}), c1208 + "," + c500 + ",");
  // An older kovdemo's file in the tree: passed over while the index has rules, read without.
  writeFileBytes(root_ + "kovdlfs.ctl",
                 "# code pages of the documents, written by kovdemo update\nb.txt ccsid 819\n"
                 "sub/c.txt ccsid 819\n");
  EXPECT_EQ(ccsids({"b.txt", "sub/c.txt"}), c1208 + ",");
  ASSERT_EQ(unlink((index + "kovdlfs.ctl").c_str()), 0);
  EXPECT_EQ(ccsids({"b.txt", "sub/c.txt"}), c819 + "," + c819);
}

TEST_F(LibraryFixture, ContentEndsWithOneZeroByte) {
  LoggingLibrary lib;
  open(lib, root_);
  char buf[64];
  void *handle = nullptr;
  QSXVarChar attrs(1074);

  // An exact multiple of the capacity: two full blocks, then the zero byte alone, without a call.
  QSXDocumentID twenty("twenty.txt");
  ASSERT_EQ(lib.accessDoc(twenty, attrs, &handle, 1), 1501);
  std::string got;
  unsigned short n;
  while ((n = lib.getText(handle, twenty, buf, 10, 0, 0)) == 10) got.append(buf, n);
  got.append(buf, n);
  EXPECT_EQ(got, std::string("abcdefghijklmnopqrst") + '\0');
  EXPECT_EQ(count("READ twenty.txt"), 2);
  lib.closeDoc(handle);

  // A short document with a skip: the zero byte follows in the same block.
  QSXDocumentID b("b.txt");
  ASSERT_EQ(lib.accessDoc(b, attrs, &handle, 1), 1501);
  n = lib.getText(handle, b, buf, 10, 2, 0);
  EXPECT_EQ(std::string(buf, n), std::string("llo") + '\0');
  lib.closeDoc(handle);

  // A read that reports the document in use returns what came and records it when asked.
  QSXDocumentID busy("readbusy");
  ASSERT_EQ(lib.accessDoc(busy, attrs, &handle, 1), 1501);
  EXPECT_EQ(lib.getText(handle, busy, buf, 10, 0, 1), 1);
  EXPECT_EQ(lib.logged, std::vector<std::string>{"readbusy RD220 [BY RULE         ]"});
  lib.closeDoc(handle);
}

TEST_F(LibraryFixture, LoadTakesOnlyBareModuleNames) {
  for (const char *name : {"kovdlfsnoend", "nosuchmodule", "../lib/kovdlfs", "/tmp/kovdlfs", ""}) {
    SCOPED_TRACE(name);
    QSXCommLibrary lib;
    EXPECT_EQ(errorIdOf([&] { lib.load(OsClFilename(name)); }), 500u);
  }
  std::string dit;
  DIT_info none{dit.data(), 0};
  QSXCommLibrary lib;
  lib.load(OsClFilename("kovdlfs"));
  EXPECT_NE(lib.get_pFunctionPtrs()[9], nullptr); // LIB_DOC_INDEX_STATUS is offered
  lib.init(OsClFilename("kovdlfs"), "IDX1", 4, root_.data(), root_.size(), "raw", 3, none);
  EXPECT_EQ(lib.get_defaultEntry()->get_format(), 0); // no default entry at all
  EXPECT_EQ(count("INIT"), 1);
  EXPECT_NE(logLines()[0].find("72 61 77"), std::string::npos); // the extra bytes follow
  // Status calls reach the module (which logs them).
  auto status = reinterpret_cast<KovLibIndexStatusFn>(lib.get_pFunctionPtrs()[9]);
  char diag[16] = {};
  EXPECT_EQ(status(lib.get_pLSAnchor(), 3, "ABC", 7, diag), 0);
  EXPECT_EQ(logLines().back(), "STATUS 3 7 41 42 43");
  char *title = nullptr;
  unsigned short titleLength = 0;
  lib.getDocumentTitle("doc1", 4, &title, &titleLength);
  EXPECT_EQ(std::string(title), "doc1");
  EXPECT_EQ(titleLength, 4);
  delete[] title;
}

} // namespace
