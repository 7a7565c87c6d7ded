// A merge finish and a deletion finish killed at each rename or removal of their 'G' transition
// leave, after reopening, both index kinds old or both new, and each verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ngram/build/ngindex.h"
#include "tests/support/syscallguard.h"

namespace {

// In the child: start the rewrite, then finish it with the kill armed at rename or removal
// `killAt`.
void rewrite(NgIndex &ix, bool merge, int killAt) {
  VLT_SYSPARM q = NgIndex::quiet();
  void *h = nullptr;
  int32_t numbers[] = {2, 3};
  if (merge) VLT_mergeIndex(&h, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  else VLT_deleteDoc(&h, "abc", ix.dir().c_str(), ix.dir().c_str(), numbers, 2, &q, &ix.st);
  if (ix.st.retcode) _exit(4);
  {
    KovSysCallsGuard calls;
    KovKillAtNthRename::install(killAt);
    if (merge) VLT_mergeIndexFinish(h, 'G', &ix.st);
    else VLT_deleteDocFinish(h, 'G', &ix.st);
  }
  if (ix.st.retcode) _exit(6);
}

TEST(VltRewriteCrash, KilledDuringGoLeavesBothKindsOldOrNew) {
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "deletion");
    NgIndex ix("vltrwcrash");
    bool finished = false;
    int sawOld = 0, sawNew = 0;
    for (int killAt = 1; killAt < 60 && !finished; ++killAt) {
      SCOPED_TRACE("kill at " + std::to_string(killAt));
      ix.clear();
      ix.addTexts('N', {{1, "alpha beta"}, {2, "gamma longword"}});
      ix.addTexts('A', {{3, "delta longword"}, {4, "epsilon"}});
      ix.addItems('N', {{1, "ab"}, {2, "xy"}});
      ix.addItems('A', {{3, "ab"}, {4, "cd"}});
      pid_t pid = fork();
      if (pid == 0) {
        rewrite(ix, merge, killAt);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 9) << WEXITSTATUS(status);
      finished = WEXITSTATUS(status) == 0;
      std::string text = ix.verify(), items = ix.verify(3);
      if (merge) {
        EXPECT_EQ(text, "1 2 3 4 ");
        EXPECT_EQ(items, "1 2 3 4 ");
        bool t = ix.dump(1, 0) != "missing", i = ix.dump(1, 0, vlt_ItemLetters) != "missing";
        EXPECT_EQ(t, i);  // both kinds merged or neither
        (t ? sawOld : sawNew) += 1;
      } else {
        bool old = text == "1 2 3 4 ";
        EXPECT_TRUE(old || text == "1 4 ") << text;
        EXPECT_EQ(items, old ? "1 2 3 4 " : "1 4 ");
        (old ? sawOld : sawNew) += 1;
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
  }
}

}  // namespace
