// The crash-safe transition: a helper child killed before each rename or removal of the
// transition, then the index reopened: it shows the old or the new part, and it verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ngram/store/storeutil.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

std::string reportOf(const std::string &dir, const std::string &report, int *rc) {
  VLT_STATUS s;
  VLT_DOCINFO info;
  VLTverifyIndex("abc", dir.c_str(), report.c_str(), 0x48, &info, &s);
  *rc = s.retcode;
  return readFileBytes(report);
}

TEST(VltTransition, KilledAtEveryStepLeavesOldOrNew) {
  KovTempDir tmp("vlttrans");
  std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  std::string oldDocs, newDocs;
  bool finished = false;
  for (int killAt = 1; killAt < 20 && !finished; ++killAt) {
    SCOPED_TRACE("kill at call " + std::to_string(killAt));
    VLT_STATUS s;
    ASSERT_EQ(vltWritePart(vltSmallPart(dir, {1, 2}), &s), 0);
    ASSERT_EQ(vltWritePart(vltSmallPart(dir, {1, 2, 5}, VLT_PART_NEW), &s), 0);
    if (oldDocs.empty()) {
      int rc;
      oldDocs = reportOf(dir, tmp.file("old.bin"), &rc);
      ASSERT_EQ(rc, 0);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KovKillAtNthRename::install(killAt);
      VLT_INDEXFILES from, to;
      VLT_STATUS cs;
      vlt_StatusClear(&cs);
      vlt_SetIndexName(&from, "abc", dir.c_str(), 0, 0, vlt_TextLetters, &cs);
      from.part = VLT_PART_NEW;
      vlt_SetIndexName(&to, "abc", dir.c_str(), 0, 0, vlt_TextLetters, &cs);
      std::vector<VltStep> steps;
      vlt_AddPartSteps(&from, &to, &steps);
      _exit(vlt_RunTransition(dir.c_str(), "abc", steps, &cs) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3);
    finished = WEXITSTATUS(status) == 0;
    int rc = -1;
    std::string docs = reportOf(dir, tmp.file("now.bin"), &rc);  // completes a record it finds
    EXPECT_EQ(rc, 0);
    if (docs != oldDocs) {
      if (newDocs.empty()) newDocs = docs;
      EXPECT_EQ(docs, newDocs);
      EXPECT_EQ(docs.size(), 12u);
    }
    EXPECT_FALSE(fileExists(tmp.file("abc.VTR")));
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(newDocs.empty());
}

TEST(VltTransition, APlantedRecordCannotTouchOtherFiles) {
  KovTempDir tmp("vltplant");
  std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  ASSERT_TRUE(writeFileBytes(tmp.file("victim"), "keep"));
  std::string body = "D\t" + tmp.file("victim") + "\n";
  ASSERT_TRUE(writeFileBytes(tmp.file("abc.VTR"), body + "END 1 00000000\n"));
  VLT_STATUS s;
  vlt_StatusClear(&s);
  EXPECT_NE(vlt_CompleteTransition(dir.c_str(), "abc", &s), 0);
  EXPECT_TRUE(fileExists(tmp.file("victim")));
}

}  // namespace
