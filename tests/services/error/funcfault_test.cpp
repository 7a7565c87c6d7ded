// The failure that a refused open or write brought about, told as that refusal with the file and
// the system's reason; and the cause of a stopped function kept beside the instance.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "common/base/syscalls.h"
#include "services/error/exception.h"
#include "services/error/funcfault.h"
#include "tests/support/testutil.h"

namespace {

// The system refuses an open for writing of `path`: the open is kept as the last refusal.
int refuseOpen(const std::string &path) {
  CoSysCalls saved = coSysCalls();
  coSysCalls().open = [](const char *, int, unsigned) -> int {
    errno = EACCES;
    return -1;
  };
  const int fd = coSysOpen(path.c_str(), O_WRONLY | O_CREAT, 0600);
  coSysCalls() = saved;
  return fd;
}

// The failure of a step that met the refusal is told as the refusal, whatever the step made of
// it; a file exception that names the refused file gets the reason added; failures without a
// refusal since the run began, and file exceptions of other files, stay as they are.
TEST(RefusedFileFailure, TellsTheRefusalWithFileAndReason) {
  const std::string file = "/index/data/kovdexp1.dat";
  const uint64_t before = coLastWriteFailure().serial;
  EXPECT_EQ(qsxRefusedFileFailure(QSXException(699, "qsxidxen", "90"), before), nullptr);
  ASSERT_LT(refuseOpen(file), 0);
  EXPECT_TRUE(coLastWriteFailure().opening);
  struct Case {
    const char *name;
    QSXException failure;
    bool told;
    unsigned long id;
  } cases[] = {
      {"a logic error after the refusal", QSXException(699, "qsxidxen", "90"), true, 1000},
      {"the refused file without its reason", QSXException(1003, file.c_str()), true, 1003},
      {"the refused file named with '//'", QSXException(1003, "/index//data/kovdexp1.dat"), true,
       1003},
      {"its folder", QSXException(1007, "/index/data"), false, 0},
      {"the refused file with a reason already",
       QSXException(1003, file.c_str(), "ENOSPC", "No space left on device"), false, 0},
      {"another file", QSXException(1000, "/index/data/koviq.dat"), false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QSXException> told = qsxRefusedFileFailure(c.failure, before);
    ASSERT_EQ(told != nullptr, c.told);
    if (!told) continue;
    EXPECT_EQ(told->errorId(), c.id);
    EXPECT_STREQ(told->insert(1), c.id == 1003 ? c.failure.insert(1) : file.c_str());
    EXPECT_STREQ(told->insert(2), "EACCES");
    EXPECT_NE(std::string(told->text()).find("Permission denied"), std::string::npos);
  }
  // The refused temporary of a whole-file rewrite is the rewritten file's refusal.
  const std::string rewritten = "/index/data/kovdocer.dat";
  ASSERT_LT(refuseOpen(coReplaceTempPrefix(rewritten) + "12.0"), 0);
  const std::unique_ptr<QSXException> told =
      qsxRefusedFileFailure(QSXException(1003, rewritten.c_str()), before);
  ASSERT_NE(told, nullptr);
  EXPECT_STREQ(told->insert(1), rewritten.c_str());
  EXPECT_STREQ(told->insert(2), "EACCES");
  // Nothing refused since: nothing to tell.
  EXPECT_EQ(qsxRefusedFileFailure(QSXException(699), coLastWriteFailure().serial), nullptr);
}

// A name that exists already or is missing is no refusal.
TEST(RefusedFileFailure, ExistingAndMissingNamesAreNoRefusal) {
  KovTempDir dir("kovfault");
  const uint64_t before = coLastWriteFailure().serial;
  const std::string there = dir.path() + "there";
  ASSERT_TRUE(writeFileBytes(there, "x"));
  EXPECT_LT(coSysOpen(there.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
  EXPECT_LT(coSysOpen((dir.path() + "missing").c_str(), O_WRONLY, 0), 0);
  EXPECT_EQ(coLastWriteFailure().serial, before);
}

// The kept cause is read back as one line, only from a file of the user's own that others cannot
// write and that is no link; forgetting it removes it.
TEST(FunctionFault, KeptReadAndForgotten) {
  KovTempDir dir("kovfault");
  const std::string id = "IDX/1";
  EXPECT_EQ(qsxFunctionFault(dir.path(), id.data(), id.size()), "");
  ASSERT_EQ(qsxKeepFunctionFault(dir.path(), id.data(), id.size(),
                                 "1003 G_FILE_WRITE_ERROR /x EACCES Permission denied\n\x1b[2J"),
            0);
  const std::string path = dir.path() + "kovfault.4944582F31";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int64_t age = -1;
  EXPECT_EQ(qsxFunctionFault(dir.path(), id.data(), id.size(), &age),
            "1003 G_FILE_WRITE_ERROR /x EACCES Permission denied  [2J");
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 60000);
  // Kept an hour ago: an hour old.
  const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);
  EXPECT_EQ(qsxFunctionFault(dir.path(), id.data(), id.size(), &age),
            "1003 G_FILE_WRITE_ERROR /x EACCES Permission denied  [2J");
  EXPECT_GE(age, 3599000);
  EXPECT_LT(age, 3660000);
  // Another index keeps nothing of it.
  EXPECT_EQ(qsxFunctionFault(dir.path(), "IDX", 3), "");
  // Writable by others, or a link: not read.
  ASSERT_EQ(::chmod(path.c_str(), 0642), 0);
  EXPECT_EQ(qsxFunctionFault(dir.path(), id.data(), id.size()), "");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(path.c_str(), (dir.path() + "kovfault.4C").c_str()), 0);
  EXPECT_EQ(qsxFunctionFault(dir.path(), "L", 1), "");
  EXPECT_EQ(qsxForgetFunctionFault(dir.path(), id.data(), id.size()), 0);
  EXPECT_EQ(qsxFunctionFault(dir.path(), id.data(), id.size()), "");
}

// A cause prints as one line that shows what it holds: control characters become blanks, the
// Unicode format characters and C1 controls of its UTF-8 become escapes; other text, broken
// UTF-8 included, stays as it is.
TEST(FunctionFault, ShowableText) {
  const struct {
    const char *name, *text, *shown;
  } cases[] = {
      {"plain", "1002 /d/f EACCES", "1002 /d/f EACCES"},
      {"control characters", "a\nb\x1b[2J\x7f", "a b [2J "},
      {"right-to-left override", "/d/\xE2\x80\xAEtxt.exe", "/d/\\u202Etxt.exe"},
      {"zero-width space and soft hyphen", "a\xE2\x80\x8B\xC2\xAD" "b", "a\\u200B\\u00ADb"},
      {"byte-order mark", "\xEF\xBB\xBFx", "\\uFEFFx"},
      {"C1 control sequence introducer", "a\xC2\x9B" "2J", "a\\u009B2J"},
      {"language tag", "\xF3\xA0\x80\x81x", "\\U000E0001x"},
      {"letters and symbols stay", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"broken UTF-8 stays", "a\xE2\x80" "b\xC0\xAF", "a\xE2\x80" "b\xC0\xAF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    qsxMakeShowable(text);
    EXPECT_EQ(text, c.shown);
  }
  // Kept and read back: the escapes stay within the bound of a kept cause.
  KovTempDir dir("kovfault");
  std::string many;
  for (int i = 0; i < 400; ++i) many += "\xE2\x80\xAE";
  ASSERT_EQ(qsxKeepFunctionFault(dir.path(), "I", 1, many), 0);
  const std::string kept = qsxFunctionFault(dir.path(), "I", 1);
  EXPECT_EQ(kept.size(), 1020u);  // 170 whole escapes
  EXPECT_EQ(kept.substr(0, 12), "\\u202E\\u202E");
}

}  // namespace
