// Files, program files, directories, the directory walk and the error-record message numbers.
#include "common/fs/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/syscalls.h"
#include "common/fs/environment.h"
#include "fstestutil.h"
#include "tests/support/syscallguard.h"

namespace {

using SysCallsGuard = KovSysCallsGuard;

// Sets an environment variable for a scope and restores the old value.
class EnvGuard {
public:
  EnvGuard(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    // The text is copied before the variable is changed, because the pointer from getenv may not
    // outlive a setenv or unsetenv of the same name.
    if (had_) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // An unset variable is removed again and not left as an empty one, since code that tests for
  // presence sees a difference.
  ~EnvGuard() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

private:
  std::string name_, old_;
  // Tells a variable that was unset from one set to an empty string; old_ is empty in both cases.
  bool had_;
};

// Looks at the entries of this one directory and does not go down into others. A walk that cannot
// start is not valid, so a directory that cannot be read gives false.
bool leftoverTemporaries(const std::string &dir) {
  OsClDirectoryWalk walk{OsClLocation(dir.c_str(), 0)};
  for (bool more = walk.isValid(); more; more = walk.setToNext())
    if (std::string(walk.getNameWithoutPath()).find(".kovtmp.") != std::string::npos) return true;
  return false;
}

TEST(FileTest, CopyReplacesTargetAndRefusesItself) {
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "src.txt", "new contents"));
  ASSERT_TRUE(fsWriteFile(tmp / "dst.txt", "old"));
  OsClFile src(OsClFilename((tmp / "src.txt").c_str()));

  EXPECT_TRUE(src.copyTo(OsClFilename((tmp / "dst.txt").c_str())));
  EXPECT_EQ(fsReadFile(tmp / "dst.txt"), "new contents");
  EXPECT_FALSE(src.getError().isError());

  ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
  // A location as target gives the directory alone, and the copy keeps the source's own file name.
  EXPECT_TRUE(src.copyTo(OsClLocation((tmp / "sub").c_str(), 0)));
  EXPECT_EQ(fsReadFile(tmp / "sub/src.txt"), "new contents");

  EXPECT_FALSE(src.copyTo(OsClFilename((tmp / "src.txt").c_str())));
  EXPECT_EQ(src.getError().errorId, 1000043u);
  EXPECT_EQ(src.getError().errorClass, 301u);

  // Other letter case is another file on Linux: the copy is made.
  EXPECT_TRUE(src.copyTo(OsClFilename((tmp / "SRC.TXT").c_str())));
  EXPECT_EQ(fsReadFile(tmp / "SRC.TXT"), "new contents");
  // Names stored in backslash form compare without case.
  OsClFile back(OsClFilename("x\\a.txt"));
  // No file is made under either name, so getting 1000043 and not the 1000041 of a missing source
  // shows that the names are compared before the source is needed.
  EXPECT_FALSE(back.copyTo(OsClFilename("X\\A.TXT")));
  EXPECT_EQ(back.getError().errorId, 1000043u);

  OsClFile missing(OsClFilename((tmp / "nothing").c_str()));
  EXPECT_FALSE(missing.copyTo(OsClFilename((tmp / "dst.txt").c_str())));
  EXPECT_EQ(missing.getError().errorId, 1000041u);
  EXPECT_EQ(missing.getError().errorClass, 500u);
  EXPECT_FALSE(leftoverTemporaries(tmp.path()));
}

TEST(FileTest, FailedCopyKeepsTheOldTarget) {
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "src", std::string(200000, 's')));
  ASSERT_TRUE(fsWriteFile(tmp / "dst", "old"));
  OsClFile src(OsClFilename((tmp / "src").c_str()));
  // Fail each step of the copy in turn: write, sync, rename.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // The guard lives for one round, so each round starts from the real calls and has a single
    // failing step. After the loop the real calls are back for the last copy.
    SysCallsGuard guard;
    if (step == 0) coSysCalls().write = [](int, const void *, size_t) -> ptrdiff_t { errno = ENOSPC; return -1; };
    if (step == 1) coSysCalls().fdatasync = [](int) { errno = EIO; return -1; };
    if (step == 2) coSysCalls().rename = [](const char *, const char *) { errno = EXDEV; return -1; };
    EXPECT_FALSE(src.copyTo(OsClFilename((tmp / "dst").c_str())));
    EXPECT_EQ(src.getError().errorId, 1000041u);
    EXPECT_EQ(fsReadFile(tmp / "dst"), "old");
  }
  EXPECT_FALSE(leftoverTemporaries(tmp.path()));
  // The same object copies again after three failures, so an earlier error does not block later
  // work.
  EXPECT_TRUE(src.copyTo(OsClFilename((tmp / "dst").c_str())));
  EXPECT_EQ(fsReadFile(tmp / "dst").size(), 200000u);
}

// The copy goes through the one whole-file rewrite: every system call of it fails in turn, and
// each time the target is the old file (copy refused) or the complete copy (copy made: also
// when only the directory sync failed). No temporary is left.
TEST(FileTest, CopyFaultLoopKeepsOldOrNewTarget) {
  FsTempDir tmp;
  const std::string copy(150000, 'c');
  ASSERT_TRUE(fsWriteFile(tmp / "src", copy));
  OsClFile src(OsClFilename((tmp / "src").c_str()));
  bool syncFailureCounted = false;
  // Round n makes the nth system call fail. The loop ends at the first round in which no call
  // failed, that is when n is greater than the number of calls a copy makes: with 12 calls, rounds
  // 1 to 12 fail one each and round 13 ends the loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Stops a loop that would not end if a failure were reported in each round.
    ASSERT_LT(n, 200);
    // A round may have replaced the target, so it is made old again; otherwise a refused copy
    // could not be told from a completed one.
    ASSERT_TRUE(fsWriteFile(tmp / "dst", "old"));
    SysCallsGuard guard;
    KovFailNthCall::install(n);
    bool ok = src.copyTo(OsClFilename((tmp / "dst").c_str()));
    // The real calls return before the checks, so that a fault still pending cannot strike while
    // the results are read.
    guard.restore();
    EXPECT_EQ(fsReadFile(tmp / "dst"), ok ? copy : "old");
    EXPECT_FALSE(leftoverTemporaries(tmp.path()));
    if (!KovFailNthCall::fired()) {
      EXPECT_TRUE(ok);
      break;
    }
    if (!ok) {
      EXPECT_EQ(src.getError().errorId, 1000041u);
    }
    // The file's data is synced with fdatasync, whose failure refuses the copy. A failed fsync
    // with a copy made is therefore the directory sync after the rename.
    if (ok && KovFailNthCall::failedCall() == "fsync") syncFailureCounted = true;
  }
  // Without this check the loop would also pass if the directory sync were never reached, or if
  // its failure were reported as a refused copy.
  EXPECT_TRUE(syncFailureCounted) << "a failed directory sync must count as a copy made";
}

namespace {
// The replacement system calls are lambdas without captures, so they get the target's name from
// here. It must be set before the copy starts.
std::string gCopyTarget;
}

// A clean-up of leftover temporaries while a copy is under way leaves the copy's temporary:
// the copy uses the same locked temporary as every rewrite.
TEST(FileTest, CleanUpDuringACopyLeavesItsTemporary) {
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "src", "copied"));
  gCopyTarget = tmp / "dst";
  SysCallsGuard guard;
  coSysCalls().fdatasync = [](int fd) {
    // At this moment the temporary is written but not yet renamed, so a clean-up that took it for
    // a leftover would make the copy fail.
    coRemoveReplaceLeftovers(gCopyTarget);
    return coRealSysCalls().fdatasync(fd);
  };
  OsClFile src(OsClFilename((tmp / "src").c_str()));
  EXPECT_TRUE(src.copyTo(OsClFilename(gCopyTarget.c_str())));
  EXPECT_EQ(fsReadFile(gCopyTarget), "copied");
}

namespace {
// Read by the replacement rename calls, which capture nothing.
std::string gAppearing;
}

// A target that appears between any check and the rename is still not replaced.
TEST(FileTest, RenameNeverReplacesATargetThatAppearsMeanwhile) {
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "a", "moving"));
  gAppearing = tmp / "b";
  SysCallsGuard guard;
  // Whichever rename call the object makes, the target is created just before it.
  coSysCalls().rename = [](const char *from, const char *to) {
    (void)fsWriteFile(gAppearing, "appeared");
    // A plain rename replaces an existing target, so if the object used it "appeared" would be
    // lost and the test would fail.
    return coRealSysCalls().rename(from, to);
  };
  coSysCalls().renameat2 = [](int fd, const char *from, int td, const char *to, unsigned flags) {
    (void)fsWriteFile(gAppearing, "appeared");
    // The flags go on unchanged, because the refusal has to come from the kernel: it checks for
    // the target and renames in one step, leaving no gap for another file to appear in.
    return coRealSysCalls().renameat2(fd, from, td, to, flags);
  };
  OsClFile f(OsClFilename((tmp / "a").c_str()));
  EXPECT_FALSE(f.renameAs(OsClFilename(gAppearing.c_str())));
  EXPECT_EQ(f.getError().errorId, 1000044u);
  EXPECT_EQ(f.getError().errorClass, 505u);
  EXPECT_EQ(fsReadFile(gAppearing), "appeared");
  EXPECT_EQ(fsReadFile(tmp / "a"), "moving");
  // A refused rename must leave the object naming the file that still exists, or later calls would
  // act on the other one.
  EXPECT_STREQ(f.getName(), (tmp / "a").c_str());
}

TEST(FileTest, RenameRemoveAndQueries) {
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "a.txt", "12345"));
  ASSERT_TRUE(fsWriteFile(tmp / "b.txt", "other"));
  OsClFile f(OsClFilename((tmp / "a.txt").c_str()));
  EXPECT_TRUE(f.isExistent());
  EXPECT_TRUE(f.isFile());
  EXPECT_FALSE(f.isDirectory());
  EXPECT_EQ(f.getFileSize(), 5u);
  EXPECT_STREQ(f.getFileType(), "txt");
  EXPECT_FALSE(f.isHidden());
  long now = static_cast<long>(std::time(nullptr));
  // The file was made moments ago; the minute allows for a slow run and for differences between
  // file and system time.
  EXPECT_LE(std::labs(f.getDateTimeOfLastModification() - now), 60);
  EXPECT_GT(f.getDateTimeOfCreation(), 0);

  // An existing target is not replaced; the object keeps its name.
  EXPECT_FALSE(f.renameAs(OsClFilename((tmp / "b.txt").c_str())));
  EXPECT_EQ(f.getError().errorId, 1000044u);
  EXPECT_EQ(f.getError().errorClass, 505u);
  EXPECT_STREQ(f.getName(), (tmp / "a.txt").c_str());
  EXPECT_EQ(fsReadFile(tmp / "b.txt"), "other");

  EXPECT_TRUE(f.renameAs(OsClFilename((tmp / "c.txt").c_str())));
  EXPECT_STREQ(f.getName(), (tmp / "c.txt").c_str());
  // The object follows the file to its new name, so the old name is checked through a separate
  // one.
  EXPECT_FALSE(OsClFilename((tmp / "a.txt").c_str()).isExistent());

  EXPECT_TRUE(f.remove());
  EXPECT_FALSE(f.isExistent());
  EXPECT_FALSE(f.remove());
  EXPECT_EQ(f.getError().errorId, 1000042u);
  EXPECT_EQ(f.getError().errorClass, 504u);
  // The queries on a missing file give zero values and do not fail in another way, so a size of 0
  // does not prove that the file exists.
  EXPECT_EQ(f.getFileSize(), 0u);
  EXPECT_EQ(f.getDateTimeOfLastModification(), 0);
  EXPECT_TRUE(f.isReadOnly());  // a missing file counts as read-only

  // The default type is added only to a name that has none: "/d/name" gains ".log", while
  // "/d/name.txt" keeps its own.
  OsClFile withDefault(OsClFilename("/d/name"), "log");
  EXPECT_STREQ(withDefault.getName(), "/d/name.log");
  OsClFile keeps(OsClFilename("/d/name.txt"), "log");
  EXPECT_STREQ(keeps.getName(), "/d/name.txt");
  EXPECT_TRUE(OsClFile(OsClFilename("/d/.hidden")).isHidden());
}

TEST(FileTest, FindsFileAlongVariable) {
  FsTempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "one").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "two").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "two/target.dat", "x"));
  // The list mixes ':' and ';', has an empty entry between the two colons and ends with a
  // directory that does not exist. The search must get past "one" and the empty entry to reach
  // "two".
  std::string list = (tmp / "one") + "::" + (tmp / "two") + ";" + (tmp / "three");
  EnvGuard env("KOVFSTEST_SEARCH", list.c_str());
  OsClFilename name("target.dat");
  EXPECT_TRUE(OsClFile::determineFileInEnvVarPath(name, "KOVFSTEST_SEARCH"));
  // A successful search writes the full path back into the name it was given.
  EXPECT_EQ(std::string(name.getAsCString()), tmp / "two/target.dat");
  OsClFilename absent("absent.dat");
  EXPECT_FALSE(OsClFile::determineFileInEnvVarPath(absent, "KOVFSTEST_SEARCH"));
  EnvGuard unset("KOVFSTEST_SEARCH_UNSET", nullptr);
  // The name now holds the full path of an existing file, yet without the variable there is
  // nothing to search and the answer is false.
  EXPECT_FALSE(OsClFile::determineFileInEnvVarPath(name, "KOVFSTEST_SEARCH_UNSET"));
}

TEST(ExeFileTest, SearchesProgramDirectoryAndPathNeverCurrentDirectory) {
  FsTempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "bin").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "bin/kovfstool", "#!/bin/sh\nexit 0\n", 0755));
  ASSERT_TRUE(fsWriteFile(tmp / "kovfshere", "#!/bin/sh\nexit 0\n", 0755));
  ASSERT_TRUE(fsWriteFile(tmp / "bin/kovfsnoexec", "data", 0644));
  // The search path gets ".", an empty entry and a relative one behind the real directory. A shell
  // reads the first two as the current directory, so a plain PATH search would find "kovfshere"
  // there.
  std::string path = tmp / "bin";
  path += ":.::relative:";
  path += std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  EnvGuard envPath("PATH", path.c_str());
  // Clears a setting inherited from the caller's environment, which would change the result for
  // "/nowhere/kovfstool".
  EnvGuard usePath("QLB_NEWPROCESS_USEPATH", nullptr);
  FsChdir cd(tmp.path());

  struct Case {
    const char *name;
    bool determined;
    std::string expected;  // "" : the name found is only checked to end with the bare name
  } cases[] = {
      {"kovfstool", true, tmp / "bin/kovfstool"},
      {"kovfstool.exe", true, tmp / "bin/kovfstool"},
      {"kovfstool.EXE", true, tmp / "bin/kovfstool"},
      {"kovfshere", false, "kovfshere"},          // the current directory is never searched
      {"kovfsnoexec", false, "kovfsnoexec"},      // not executable
      {"/nowhere/kovfstool", false, "/nowhere/kovfstool"},
      {"sh", true, ""},
  };
  // A ".exe" ending is dropped in either letter case before the search. When nothing is found the
  // name stays as given and the path counts as not determined.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OsClExeFile exe{OsClFilename(c.name)};
    EXPECT_EQ(exe.isPathDetermined(), c.determined);
    std::string got = exe.getName();
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected);
    } else {
      // Where "sh" lies depends on the system, so just the last part is compared. A result without
      // any '/' makes substr throw, which also fails the test.
      EXPECT_EQ(got.substr(got.rfind('/')), "/sh");
    }
  }
  {
    EnvGuard on("QLB_NEWPROCESS_USEPATH", "yes");
    OsClExeFile exe{OsClFilename("/nowhere/kovfstool")};
    // With the variable enabled, a directory that does not hold the program is dropped and the
    // bare name is searched for.
    EXPECT_TRUE(exe.isPathDetermined());
    EXPECT_EQ(std::string(exe.getName()), tmp / "bin/kovfstool");
  }
  // An existing name with a directory is used as it is.
  OsClExeFile direct{OsClFilename((tmp / "kovfshere").c_str())};
  // The flag says that a search supplied the path, not that the file exists: here the file is
  // there and the answer is still false.
  EXPECT_FALSE(direct.isPathDetermined());
  EXPECT_EQ(std::string(direct.getName()), tmp / "kovfshere");
}

// A new fixture object is made for each test, so each one works in a temporary directory of its
// own.
class DirectoryTest : public ::testing::Test {
protected:
  FsTempDir tmp;
};

TEST_F(DirectoryTest, ExpandsAndCountsSubDirectories) {
  FsChdir cd(tmp.path());
  char cwd[OS_PATH_BUFSIZE];
  // The expected prefix comes from getcwd and not from tmp.path(), because the system reports the
  // directory with links resolved and the two texts can differ.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string here = std::string(cwd) + "/";

  OsClDirectory current;
  EXPECT_EQ(std::string(current.getName()), here);

  struct Case {
    const char *text;
    std::string expected;
    uint32_t errorId;
  } cases[] = {
      {"a/b", here + "a/b/", 0},
      {"a\\b", here + "a/b/", 0},
      {"/x/./y/../z", "/x/z/", 0},
      {"/x/../../", "", 1000011},
      {"/", "/", 0},
  };
  // Names are expanded as text, without needing the directories to exist. In "/x/./y/../z" the "."
  // is dropped and ".." cancels y, leaving "/x/z/". In "/x/../../" the first ".." cancels x and
  // the second has nothing left to cancel, so the name becomes empty with an error.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    OsClDirectory d(c.text);
    EXPECT_EQ(std::string(d.getName()), c.expected);
    EXPECT_EQ(d.getError().errorId, c.errorId);
    if (c.errorId) {
      EXPECT_EQ(d.getError().errorClass, 507u);
    }
  }
  EXPECT_EQ(OsClDirectory("/a/b/").getNumOfSubDirs(), 2u);
  EXPECT_EQ(OsClDirectory("/").getNumOfSubDirs(), 0u);
  OsClDirectory copy(OsClDirectory("rel"));
  EXPECT_EQ(std::string(copy.getName()), here + "rel/");
}

TEST_F(DirectoryTest, DetachAndAttach) {
  OsClDirectory d("/a/b/c/");
  EXPECT_TRUE(d.detachLastSubDir());
  EXPECT_STREQ(d.getName(), "/a/b/");
  // From "/a/b/" two steps up arrive exactly at the root, which is allowed; the next step fails
  // and leaves the name as it was.
  EXPECT_TRUE(d.detachSubDirs(2));
  EXPECT_STREQ(d.getName(), "/");
  EXPECT_FALSE(d.detachLastSubDir());
  EXPECT_EQ(d.getError().errorId, 1000015u);
  EXPECT_EQ(d.getError().errorClass, 300u);
  EXPECT_STREQ(d.getName(), "/");

  OsClDirectory e("/base/");
  EXPECT_TRUE(e.attachSubDir(OsClLocation("x/y", 0)));
  EXPECT_STREQ(e.getName(), "/base/x/y/");
  // The attached text is resolved against the present name: ".." takes y off "/base/x/y/" and z is
  // added.
  EXPECT_TRUE(e.attachSubDir(OsClLocation("../z", 0)));
  EXPECT_STREQ(e.getName(), "/base/x/z/");
  // A leading '/' does not start again at the root; the text is still attached below.
  EXPECT_TRUE(e.attachSubDir(OsClLocation("/w", 0)));
  EXPECT_STREQ(e.getName(), "/base/x/z/w/");
}

TEST_F(DirectoryTest, CreatesTreesAndRemovesThem) {
  OsClDirectory deep((tmp / "new/deep/er").c_str());
  EXPECT_FALSE(deep.isExistent());
  // Missing parents are made on the way: of the path "new/deep/er" nothing exists before the call.
  EXPECT_TRUE(deep.create());
  EXPECT_TRUE(deep.isExistent());
  EXPECT_TRUE(OsClLocation((tmp / "new").c_str(), 0).isExistent());
  EXPECT_TRUE(deep.create(0, 0));  // an existing tree is fine
  EXPECT_FALSE(deep.getError().isError());
  EXPECT_GT(deep.getDateTimeOfLastModification(), 0);

  // A file where a directory should be.
  ASSERT_TRUE(fsWriteFile(tmp / "plain", "x"));
  OsClDirectory blocked((tmp / "plain/sub").c_str());
  // "plain" is a file, so no directory can be made below it.
  EXPECT_FALSE(blocked.create());
  EXPECT_EQ(blocked.getError().errorId, 1000013u);
  EXPECT_EQ(blocked.getError().errorClass, 504u);

  // A tree with files, a hidden file and a link to a directory outside it.
  OsClDirectory top((tmp / "new").c_str());
  ASSERT_TRUE(fsWriteFile(tmp / "new/f1", "1"));
  ASSERT_TRUE(fsWriteFile(tmp / "new/deep/.f2", "2"));
  ASSERT_TRUE(fsWriteFile(tmp / "new/deep/er/f3", "3"));
  ASSERT_EQ(::mkdir((tmp / "outside").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "outside/keep", "k"));
  ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "new/deep/link").c_str()), 0);

  // With 0 a directory that still has entries is refused; with 1 the contents go first, hidden
  // ones included.
  EXPECT_FALSE(top.removeAll(0));  // not empty
  EXPECT_EQ(top.getError().errorId, 1000014u);
  EXPECT_EQ(top.getError().errorClass, 506u);
  EXPECT_TRUE(top.removeAll(1));
  EXPECT_FALSE(top.isExistent());
  EXPECT_EQ(fsReadFile(tmp / "outside/keep"), "k");  // links are not followed

  EXPECT_FALSE(top.remove());
  EXPECT_EQ(top.getError().errorId, 1000014u);
  // The id names the failed operation and the class its cause: both failures have 1000014, but a
  // full directory gives class 506 and a missing one 507.
  EXPECT_EQ(top.getError().errorClass, 507u);
}

namespace {
std::string gSwapDir, gSwapTarget;
// Lets the swap happen once. A second one would rename the link itself, and a test can check
// afterwards that the swap took place.
bool gSwapped = false;

// Swaps the directory gSwapDir for a link to gSwapTarget, once, when a call names it.
void swapWhenNamed(const char *path) {
  if (gSwapped || std::string(path).find("sub") == std::string::npos) return;
  // Set before the renaming, so that even a swap that fails is not tried again.
  gSwapped = true;
  // These are the real system calls, so they do not come back through the replacements. The moved
  // directory stays in the tree as "sub.moved", and removing the tree has to take that too.
  ASSERT_EQ(::rename(gSwapDir.c_str(), (gSwapDir + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(gSwapTarget.c_str(), gSwapDir.c_str()), 0);
}
}  // namespace

// Removing a tree never leaves it: an entry named "..\victim" is an entry of the tree (not the
// sibling "victim"), and a directory swapped for a link while the walk reaches it is removed
// as a link, never followed.
// Directories made for an instance are its user's and group's whatever the umask: under a
// permissive one another user can neither move them nor put anything in them; under a strict one
// the group still gets its access. A directory that was there keeps the mode it had.
TEST_F(DirectoryTest, CreatedDirectoriesAreOwnerAndGroupOnly) {
  // If the temporary directory itself kept others out, the child below would be stopped there and
  // its failure would say nothing about the directories made by create.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);  // another user may reach the tree
  ASSERT_EQ(::mkdir((tmp / "had").c_str(), 0700), 0);
  for (mode_t mask : {mode_t(0), mode_t(077)}) {
    // The mask is written in decimal, so the two rounds use "m0" and "m63" and do not meet each
    // other's directories.
    const std::string top = tmp / ("m" + std::to_string(mask));
    // The umask belongs to the whole process. It is put back before the first ASSERT after
    // creation, since a failing ASSERT leaves the test at once and would keep the changed mask for
    // later tests.
    const mode_t old = ::umask(mask);
    OsClDirectory made((top + "/data/work/").c_str());
    OsClDirectory existing((tmp / "had/sub/").c_str());
    const bool ok = made.create() && existing.create();
    ::umask(old);
    ASSERT_TRUE(ok) << "umask " << mask;
    for (const std::string &d : {top, top + "/data", top + "/data/work", tmp / "had/sub"}) {
      struct stat st;
      ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
      // Plain mkdir with 0777 would give 0777 under mask 0 and 0700 under 077; getting 0770 both
      // times shows that the mode does not depend on the mask. 07777 removes the file type and
      // keeps the special bits in the comparison.
      EXPECT_EQ(st.st_mode & 07777, 0770u) << d << " umask " << mask;
    }
    struct stat had;
    ASSERT_EQ(::stat((tmp / "had").c_str(), &had), 0);
    EXPECT_EQ(had.st_mode & 07777, 0700u);
    // Makes room for the next round, where "had/sub" has to be created anew to test that round's
    // mask.
    ASSERT_EQ(::rmdir((tmp / "had/sub").c_str()), 0);

    // Another user (nobody, not in the owner's group) tries to move the data directory away and
    // to plant a file in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, so it does not run the parent's test clean-up or
    // report results of its own. Each exit code names the step that went wrong.
    if (child == 0) {
      // The group changes first, because after giving up the user id the process may no longer
      // change its group. Without the right to change ids the child ends with 2, so this test
      // needs a privileged user.
      if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
      if (::rename((top + "/data").c_str(), (top + "/moved").c_str()) == 0) ::_exit(3);
      // The 0 or 5 that follows depends on errno from this open, so no other call may come between
      // them. EACCES means the missing permission stopped it, and not, say, a missing directory.
      if (::open((top + "/data/planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0) ::_exit(4);
      ::_exit(errno == EACCES ? 0 : 5);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "umask " << mask;
  }
}

TEST_F(DirectoryTest, RemoveTreeStaysInsideTheTree) {
  ASSERT_EQ(::mkdir((tmp / "victim").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "victim/keep", "k"));
  ASSERT_EQ(::mkdir((tmp / "tree").c_str(), 0755), 0);
  // On Linux a backslash is an ordinary character in a name. If the walk turned it into '/',
  // "tree/..\victim" would become "tree/../victim", the sibling, and "..\tree" would lead back to
  // the tree itself.
  for (const char *name : {"..\\victim", "..\\..\\victim", "..\\tree"}) {
    ASSERT_EQ(::mkdir((tmp / "tree/" + name).c_str(), 0755), 0) << name;
    ASSERT_TRUE(fsWriteFile(tmp / "tree/" + name + "/f", "x"));
  }
  ASSERT_TRUE(fsWriteFile(tmp / "tree/..\\victim.txt", "x"));
  OsClDirectory tree((tmp / "tree").c_str());
  EXPECT_TRUE(tree.removeAll(1));
  EXPECT_FALSE(fileExists(tmp / "tree"));
  EXPECT_EQ(fsReadFile(tmp / "victim/keep"), "k");

  // A directory of the tree is swapped for a link to the outside just as the walk opens it.
  ASSERT_EQ(::mkdir((tmp / "outside").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "outside/keep", "k"));
  ASSERT_EQ(::mkdir((tmp / "tree2").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "tree2/sub").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "tree2/sub/f", "x"));
  gSwapDir = tmp / "tree2/sub";
  gSwapTarget = tmp / "outside";
  // The names and the flag must be ready before the calls are replaced, since the first open that
  // names "sub" uses them.
  gSwapped = false;
  {
    SysCallsGuard guard;
    coSysCalls().open = [](const char *p, int f, unsigned m) {
      swapWhenNamed(p);
      return coRealSysCalls().open(p, f, m);
    };
    // Both ways of opening are replaced, so the swap happens whether the walk uses full paths or
    // names relative to an open directory.
    coSysCalls().openat = [](int d, const char *p, int f, unsigned m) {
      swapWhenNamed(p);
      return coRealSysCalls().openat(d, p, f, m);
    };
    OsClDirectory tree2((tmp / "tree2").c_str());
    EXPECT_TRUE(tree2.removeAll(1));
  }
  // Without a swap the checks below would pass and prove nothing about links.
  EXPECT_TRUE(gSwapped);
  EXPECT_FALSE(fileExists(tmp / "tree2"));
  EXPECT_EQ(fsReadFile(tmp / "outside/keep"), "k");
}

TEST_F(DirectoryTest, SetAsCurrent) {
  char old[OS_PATH_BUFSIZE];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  OsClDirectory d(tmp.path().c_str());
  EXPECT_TRUE(d.setAsCurrent());
  // A directory made without a name stands for the current one, so it shows where the process now
  // is.
  EXPECT_EQ(std::string(OsClDirectory().getName()), std::string(d.getName()));
  OsClDirectory gone((tmp / "gone").c_str());
  EXPECT_FALSE(gone.setAsCurrent());
  EXPECT_EQ(gone.getError().errorId, 1000012u);
  EXPECT_EQ(gone.getError().errorClass, 504u);
  // The working directory belongs to the process, so it is put back for the tests that follow.
  ASSERT_EQ(::chdir(old), 0);
}

TEST_F(DirectoryTest, WalkReportsEntries) {
  {
    OsClDirectoryWalk walk{OsClDirectory(tmp.path().c_str())};
    std::set<std::string> names;
    for (bool more = walk.isValid(); more; more = walk.setToNext()) {
      names.insert(walk.getNameWithoutPath());
      EXPECT_TRUE(walk.isDirectory());
      // "." and ".." are directories but not sub-directories, so code that goes down a tree by
      // this query does not loop or climb out.
      EXPECT_FALSE(walk.isSubDirectory());
      EXPECT_FALSE(walk.isHidden());
    }
    EXPECT_EQ(names, (std::set<std::string>{".", ".."}));
    // Reaching the end of the entries is not an error; only a walk that could not start reports
    // one below.
    EXPECT_FALSE(walk.getError().isError());
  }
  ASSERT_EQ(::mkdir((tmp / "a.b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "...").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "x..").c_str(), 0755), 0);
  ASSERT_TRUE(fsWriteFile(tmp / "ro.TXT", "r", 0444));
  ASSERT_TRUE(fsWriteFile(tmp / ".hidden", "h"));
  ASSERT_EQ(::symlink("ro.TXT", (tmp / "link").c_str()), 0);

  struct Expect {
    bool dir, current, parent, sub, readOnly, hidden, regular;
  };
  // "..." begins with a dot but is neither "." nor "..", so it is a sub-directory and hidden;
  // "x.." merely ends in dots and is not hidden.
  const std::pair<std::string, Expect> expected[] = {
      {".", {true, true, false, false, false, false, false}},
      {"..", {true, false, true, false, false, false, false}},
      {"a.b", {true, false, false, true, false, false, false}},
      {"...", {true, false, false, true, false, true, false}},
      {"x..", {true, false, false, true, false, false, false}},
      {"ro.TXT", {false, false, false, false, true, false, true}},
      {".hidden", {false, false, false, false, false, true, true}},
      {"link", {false, false, false, false, false, false, false}},  // a link is not followed
  };
  OsClDirectoryWalk walk{OsClLocation(tmp.path().c_str(), 0)};
  std::set<std::string> seen;
  for (bool more = walk.isValid(); more; more = walk.setToNext()) {
    std::string name = walk.getNameWithoutPath();
    SCOPED_TRACE(name);
    seen.insert(name);
    EXPECT_EQ(std::string(walk.getNameWithPath()), tmp / name);
    for (const auto &e : expected) {
      // A name that is not in the table passes through unchecked.
      if (e.first != name) continue;
      EXPECT_EQ(walk.isDirectory(), e.second.dir);
      EXPECT_EQ(walk.isCurrentDirectory(), e.second.current);
      EXPECT_EQ(walk.isParentDirectory(), e.second.parent);
      EXPECT_EQ(walk.isSubDirectory(), e.second.sub);
      EXPECT_EQ(walk.isReadOnly(), e.second.readOnly);
      EXPECT_EQ(walk.isHidden(), e.second.hidden);
      EXPECT_EQ(walk.isRegularFile(), e.second.regular);
    }
    if (name == "ro.TXT") {
      EXPECT_TRUE(walk.matchesWildcardPattern("*.txt"));  // ignoring case
      EXPECT_FALSE(walk.matchesWildcardPattern("*.dat"));
    }
  }
  // Two dot entries, three directories, two files and one link make 8. This count is what notices
  // an entry left out or added, as the loop does not.
  EXPECT_EQ(seen.size(), 8u);
  // After the last entry the walk is no longer valid, but its name can still be read and is empty.
  EXPECT_FALSE(walk.isValid());
  EXPECT_STREQ(walk.getNameWithoutPath(), "");

  OsClDirectoryWalk none{OsClLocation((tmp / "missing").c_str(), 0)};
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getError().errorId, 1000061u);
  EXPECT_EQ(none.getError().errorClass, 500u);
  // Moving on is allowed after a failed start and just answers false.
  EXPECT_FALSE(none.setToNext());
}

TEST(ErrorMapTest, MessageNumbers) {
  struct Case {
    unsigned long value, id, cls, severity, action;
  } cases[] = {
      // value, as error id, as class, as severity, as action
      {0, 88, 88, 115, 123},
      {1, 88, 89, 116, 124},
      {4, 88, 0, 0, 128},
      {5, 88, 0, 118, 127},
      {10, 88, 0, 122, 131},
      {201, 50, 94, 0, 0},
      {205, 54, 98, 0, 0},
      {206, 88, 99, 0, 0},
      {507, 88, 110, 0, 0},
      {903, 88, 114, 0, 0},
      {1000015, 66, 0, 0, 0},
      {1000044, 76, 0, 0, 0},
      {1000062, 84, 0, 0, 0},
      {1000073, 87, 0, 0, 0},
      {999, 88, 0, 0, 0},
  };
  // One number can mean different things: 205 gives message 54 as an id but 98 as a class. An
  // unknown 999 gives 88 as an id and 0 as a class.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(coErrorGetIdAsMessageId(c.value), c.id);
    // The class is 16 bits wide, so the large ids are cut: 1000015 arrives as 16975, which has no
    // class message.
    EXPECT_EQ(coErrorGetClassAsMessageId(static_cast<unsigned short>(c.value)), c.cls);
    // Larger values would be cut to their low byte, 507 to 251 for example, so the zeros in their
    // last two columns are not checked.
    if (c.value < 256) {
      EXPECT_EQ(coErrorGetSeverityAsMessageId(static_cast<unsigned short>(c.value)), c.severity);
      EXPECT_EQ(coErrorGetActionAsMessageId(static_cast<unsigned short>(c.value)), c.action);
    }
  }
  // Severity and action use the low byte only.
  EXPECT_EQ(coErrorGetSeverityAsMessageId(0x0102), 117u);
  EXPECT_EQ(coErrorGetActionAsMessageId(0x0106), 129u);
  // Linux makes no difference between text and binary files, so the answer here is binary.
  EXPECT_TRUE(osFileIsOpenedInBinaryMode(1));
  EXPECT_FALSE(osFileIsOpenedInTextMode(1));
}

} // namespace
