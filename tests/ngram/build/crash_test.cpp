// A creation killed at each rename or removal of its 'G' transition leaves an index that
// verifies: the old one or the new one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ngram/build/vltcreate.h"
#include "ngram/store/vltmaint.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

// Creates the index with one document; the process ends at rename or removal `killAt` of the
// term call (0: never).
void create(const std::string &dir, const char *text, int32_t no, int op, int killAt) {
  VLT_CPARM c;
  std::memset(&c, 0, sizeof c);
  c.index_type = 2;
  c.codepage = 7;
  c.disable = 1;
  VLT_SYSPARM s;
  std::memset(&s, 0, sizeof s);
  s.displaylog = 'N';
  VLT_STATUS st;
  void *cw = nullptr;
  int32_t cur;
  VLTcreateIndexInit(&cw, "abc", dir.c_str(), dir.c_str(), op, 'B', &c, &s, &cur, &st);
  // The caller runs this in a forked child, so _exit ends it without the test program's exit
  // handlers. Codes 4, 5 and 6 tell which step failed, and the parent accepts none of them.
  if (st.retcode) _exit(4);
  int32_t sp = 0;
  VLTcreateIndexOneDoc(cw, text, static_cast<int32_t>(std::strlen(text)), no, &sp, nullptr, &st);
  VLT_createIndexLast(cw, &st);
  if (st.retcode) _exit(5);
  {
    // Installed only after the last call, so renames and removals made while building do not count
    // towards killAt.
    KovSysCallsGuard calls;
    KovKillAtNthRename::install(killAt);
    VLT_createIndexTerm(cw, 'G', &st);
  }
  if (st.retcode) _exit(6);
}

TEST(VltCreateCrash, KilledDuringGoLeavesOldOrNew) {
  KovTempDir tmp("vltcrash");
  std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  bool finished = false;
  int sawOld = 0, sawNew = 0;
  // The kill point moves one call further each round until the termination outruns it and the
  // child exits with 0.
  for (int killAt = 1; killAt < 40 && !finished; ++killAt) {
    SCOPED_TRACE("kill at " + std::to_string(killAt));
    for (const std::string &e : dirEntries(tmp.path())) (void)unlink(tmp.file(e).c_str());
    pid_t first = fork();
    if (first == 0) {
      create(dir, "old words", 1, 'N', 0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t pid = fork();
    if (pid == 0) {
      create(dir, "new words here", 2, 'N', killAt);
      _exit(0);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A killed child also exits normally, with status 9, so WIFEXITED holds for it too.
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 9) << WEXITSTATUS(status);
    finished = WEXITSTATUS(status) == 0;
    VLT_DOCINFO info;
    VLT_STATUS s;
    VLTverifyIndex("abc", dir.c_str(), nullptr, 0x48, &info, &s);
    EXPECT_EQ(s.retcode, 0) << s.errcode;
    EXPECT_EQ(info.primaryCount, 1);
    // The old index holds only document 1 and the new one only document 2, so the lowest number
    // tells which survived.
    if (info.primaryLow == 1) ++sawOld;
    else if (info.primaryLow == 2) ++sawNew;
    else ADD_FAILURE() << info.primaryLow;
  }
  EXPECT_TRUE(finished);
  // Both outcomes must occur, or the kills never reached one side of the switch. The final
  // unkilled round counts as new as well.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
