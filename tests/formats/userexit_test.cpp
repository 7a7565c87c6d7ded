// User-exit conversion through the factory: the converter kovuxconv, failing and missing
// programs, a converter past the time limit, the argument vector, and the temporaries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/lsbuffer.h"
#include "formats/parser.h"
#include "formats/parserfactory.h"
#include "services/config/docinput.h"
#include "services/records/documentid.h"
#include "tests/support/qsxtest.h"
#include "tests/formats/filelibrary.h"
#include "tests/support/testutil.h"

namespace {

// Each test gets a fresh temporary directory holding a document library (root_) and a work
// directory whose name contains blanks and both kinds of quotes. A test points a factory at a
// converter with init(), often one written by script(), and then reads a document through text()
// or failure(). An empty work_ afterwards shows that the conversion removed its temporaries, so
// nothing else may be written there; scripts, settings and args.txt go into dir_ instead.
class UserExitFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    work_ = dir_.path() + "work dir \"q\" 'x'/";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    writeFileBytes(root_ + "conv", std::string("Hello\x01world\n\nSecond part\n"));
    writeFileBytes(root_ + "plain", "plain words\n");
    // 0x000E is decimal 14, the number the argument test expects after -sourceformat.
    openFileLibrary(lib_, root_, "conv format 0x3001\nplain format 0x000E\n");
  }
  void init(QSXParserFactory &f, const std::string &program, const std::string &extra = "") {
    std::string ini = dir_.path() + "kov.ini";
    // The work path in double quotes, its quotes escaped, as the settings syntax wants.
    std::string quoted;
    // A quote inside the value would end it early, so the directory part "q" is written as \"q\";
    // a backslash is escaped for the same reason.
    for (char c : work_) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    writeFileBytes(ini, "[INSTANCE]\nKOVWORKSRV=\"" + quoted + "\"\nKOVNLPSSRV=/n/\n[DOCUMENTFORMAT]\n"
                        "USEREXIT=" + program + "\n" + extra);
    f.init(ini.c_str(), nullptr);
    // Reading the directory back checks the escaping first, since the later checks on work_ mean
    // nothing if the factory uses another directory.
    EXPECT_EQ(f.get_workDirectory(), work_);
  }
  std::string script(const std::string &name, const std::string &body) {
    std::string path = dir_.path() + name;
    writeFileBytes(path, "#!/bin/sh\n" + body);
    EXPECT_EQ(chmod(path.c_str(), 0700), 0);
    return path;
  }
  // The error parser's reason and additional return code for the "conv" document.
  std::pair<std::string, int> failure(QSXParserFactory &f) {
    // Creates the parser directly instead of extracting text, because the additional return code
    // is read from the error parser itself. The format has to be set before create().
    QSXDocument doc(lib_, QSXDocumentID("conv"));
    EXPECT_EQ(doc.access(), 1501);
    QSXLSBuffer in(lib_, doc);
    f.set_format(doc.get_format());
    QSXParser *p = f.create(in);
    QSXErrorParser *e = dynamic_cast<QSXErrorParser *>(p);
    // -1 equals no expected code, so a parser of another class fails the comparison instead of
    // causing a null dereference.
    return {std::string(p->get_reason(), 5), e ? e->get_additionalRC() : -1};
  }
  // Returns the paragraphs, each followed by '|', and stores the first five characters of the
  // document's error in reason.
  std::string text(QSXParserFactory &f, const char *id, std::string *reason) {
    QSXDocument doc(lib_, QSXDocumentID(id));
    EXPECT_EQ(doc.access(), 1501);
    doc.extractDocumentText(f);
    reason->assign(doc.get_documentError(), 5);
    std::string all;
    unsigned char *t = nullptr;
    unsigned long len = 0;
    QSXEnumLanguage l;
    QSXEnumCCSID c;
    unsigned short s;
    while (!doc.isAnalysisReady()) {
      doc.getNextParagraph(t, &len, l, c, s);
      // Also ends the loop when a call delivers no paragraph although the document is not yet
      // ready for analysis.
      if (!t) break;
      all.append(reinterpret_cast<char *>(t), len);
      all += '|';
    }
    return all;
  }

  KovTempDir dir_;
  std::string root_, work_;
  QSXCommLibrary lib_;
};

TEST_F(UserExitFixture, OurConverterGivesParagraphsAndLeavesNoTemporaries) {
  QSXParserFactory f;
  init(f, KOVUXCONV);
  EXPECT_EQ(f.get_formatRecognition(), 0);
  std::string reason;
  std::string got = text(f, "conv", &reason);
  EXPECT_EQ(reason, "CD099");
  EXPECT_NE(got.find("Hello world"), std::string::npos) << got;
  EXPECT_NE(got.find("Second part"), std::string::npos) << got;
  // A format the library reads itself does not go through the converter.
  got = text(f, "plain", &reason);
  EXPECT_EQ(reason, "CD099");
  EXPECT_TRUE(dirEntries(work_).empty());
}

TEST_F(UserExitFixture, TheArgumentsPassUnchanged) {
  std::string args = dir_.path() + "args.txt";
  QSXParserFactory f;
  // The script records one argument per line and copies the file named by argument 2 to the one
  // named by argument 4, so the conversion succeeds. The extra setting is needed because "plain"
  // would otherwise bypass the converter.
  init(f, script("conv.sh", "printf '%s\\n' \"$@\" > '" + args + "'\ncp \"$2\" \"$4\"\n"),
       "USEUSEREXITFORALLFORMATS=1\n");
  std::string reason;
  (void)text(f, "plain", &reason);
  EXPECT_EQ(reason, "CD099");
  std::vector<std::string> lines;
  std::string line;
  for (char c : readFileBytes(args)) {
    if (c == '\n') lines.push_back(line), line.clear();
    else line += c;
  }
  // A work path split at its blanks would give more than 12 lines.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "-sourcefile");
  // The 5 is the length of "kovbu"; what follows it in the name is left open.
  EXPECT_EQ(lines[1].compare(0, work_.size() + 5, work_ + "kovbu"), 0) << lines[1];
  EXPECT_EQ(lines[3].compare(0, work_.size(), work_), 0);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"-sourceccsid", "819", "-targetccsid", "819",
                                      "-sourceformat", "14", "-targetformat", "14"}));
  EXPECT_TRUE(dirEntries(work_).empty());
}

TEST_F(UserExitFixture, FailingConvertersGiveTheirReasons) {
  struct Case {
    const char *name;
    std::string program;
    const char *reason;
    // For the first row this is the script's own exit status, 3.
    int rc;
    // Zero keeps the factory's own limit. In the slow row exec replaces the shell, so the sleep is
    // the started process itself and no child of a shell is left running.
    unsigned long limitMs;
  } cases[] = {
      {"exit 3", script("three.sh", "exit 3\n"), "CD701", 3, 0},
      {"missing program", dir_.path() + "nothere", "CD700", 2, 0},
      {"relative name", "kovuxconv", "CD700", 22, 0},
      {"past the time limit", script("slow.sh", "exec sleep 30\n"), "CD701", 137, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXParserFactory f;
    init(f, c.program);
    if (c.limitMs) f.set_userExitTimeLimit(c.limitMs);
    std::pair<std::string, int> got = failure(f);
    EXPECT_EQ(got.first, c.reason);
    EXPECT_EQ(got.second, c.rc);
    // The rows share one work directory, so checking inside the loop ties a leftover file to the
    // row that made it.
    EXPECT_TRUE(dirEntries(work_).empty());
  }
}

} // namespace
