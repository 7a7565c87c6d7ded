// The crash-safe transition: a helper child killed before each rename or removal of the
// transition, then the index reopened: it shows the old or the new part, and it verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ngram/store/storeutil.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

// A transition record as the writer seals it: the steps, then "END n checksum".
std::string sealed(const std::string &body, int steps) {
  uint32_t h = 2166136261u;
  for (unsigned char c : body) h = (h ^ c) * 16777619u;
  char tail[64];
  std::snprintf(tail, sizeof tail, "END %d %08x\n", steps, h);
  return body + tail;
}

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

// A rename of both kinds killed at every rename, removal and sync: the next call on the old name
// completes it (or finds it never started), so every file is under one name and that index
// verifies, text and item kinds alike.
TEST(VltTransition, RenameKilledAtEveryStepEndsUnderOneName) {
  KovTempDir tmp("vltrename");
  std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  bool finished = false;
  int sawOld = 0, sawNew = 0;
  for (int killAt = 1; killAt < 80 && !finished; ++killAt) {
    SCOPED_TRACE("kill at call " + std::to_string(killAt));
    for (const std::string &e : dirEntries(tmp.path())) (void)unlink(tmp.file(e).c_str());
    VLT_STATUS s;
    ASSERT_EQ(vltWritePart(vltSmallPart(dir, {1, 2}), &s), 0);
    ASSERT_EQ(vltWritePart(vltSmallPart(dir, {3}, VLT_PART_SECONDARY), &s), 0);
    VltPartSpec item = vltSmallPart(dir, {1, 4});
    item.letters = vlt_ItemLetters;
    ASSERT_EQ(vltWritePart(item, &s), 0);
    const size_t files = dirEntries(tmp.path()).size();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KovKillAtNthRename::install(killAt, true);
      VLT_STATUS cs;
      VLT_moveIndex('R', "abc", dir.c_str(), "xyz", &cs);
      _exit(cs.retcode == 0 && cs.processed_index == 0xC0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3);
    finished = WEXITSTATUS(status) == 0;
    // The next call on the old name.
    VLT_DOCINFO info;
    VLTverifyIndex("abc", dir.c_str(), nullptr, 0x48, &info, &s);
    EXPECT_TRUE(s.retcode == 0 || s.retcode == 20) << s.retcode << "/" << s.errcode;
    int olds = 0, news = 0;
    for (const std::string &e : dirEntries(tmp.path())) {
      olds += e.compare(0, 4, "abc.") == 0;
      news += e.compare(0, 4, "xyz.") == 0;
    }
    EXPECT_TRUE(olds == 0 || news == 0) << olds << " old, " << news << " new";
    EXPECT_EQ(static_cast<size_t>(olds + news), files);
    const char *now = news ? "xyz" : "abc";
    (news ? sawNew : sawOld) += 1;
    VLTverifyIndex(now, dir.c_str(), nullptr, 0x48, &info, &s);
    EXPECT_EQ(s.retcode, 0) << s.errcode;
    EXPECT_EQ(info.primaryCount, 2);
    EXPECT_EQ(info.secondaryCount, 1);
    vlt_StatusClear(&s);
    EXPECT_EQ(VLTcheckDocno(now, dir.c_str(), vlt_ItemLetters, nullptr, 'N', &info, nullptr, &s), 0) << s.errcode;
    EXPECT_EQ(info.primaryCount, 2);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 1);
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
  // A rename record may name the new name's files, but never rename over one that is there, nor
  // move another index's files or take a file to another suffix or directory.
  ASSERT_TRUE(writeFileBytes(tmp.file("abc.KEY"), "mine"));
  ASSERT_TRUE(writeFileBytes(tmp.file("def.KEY"), "theirs"));
  ASSERT_TRUE(writeFileBytes(tmp.file("def.POS"), "theirs"));
  const std::string records[] = {
      "N\tdef\nR\t" + tmp.file("abc.KEY") + "\t" + tmp.file("def.KEY") + "\n",
      "N\tghi\nR\t" + tmp.file("def.POS") + "\t" + tmp.file("ghi.POS") + "\n",
      "N\tghi\nR\t" + tmp.file("abc.KEY") + "\t" + tmp.file("ghi.POS") + "\n",
      "N\tghi\nR\t" + tmp.file("abc.KEY") + "\t/tmp/ghi.KEY\n",
      "R\t" + tmp.file("abc.KEY") + "\t" + tmp.file("ghi.KEY") + "\n",
  };
  for (const std::string &r : records) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(writeFileBytes(tmp.file("abc.VTR"), sealed(r, 1)));
    vlt_StatusClear(&s);
    EXPECT_EQ(vlt_CompleteTransition(dir.c_str(), "abc", &s), 16);
    EXPECT_EQ(readFileBytes(tmp.file("abc.KEY")), "mine");
    EXPECT_EQ(readFileBytes(tmp.file("def.KEY")), "theirs");
    EXPECT_EQ(readFileBytes(tmp.file("def.POS")), "theirs");
  }
  // The same record for a new name with no files there is a rename, and completes.
  const std::string ok = "N\tghi\nR\t" + tmp.file("abc.KEY") + "\t" + tmp.file("ghi.KEY") + "\n";
  ASSERT_TRUE(writeFileBytes(tmp.file("abc.VTR"), sealed(ok, 1)));
  vlt_StatusClear(&s);
  EXPECT_EQ(vlt_CompleteTransition(dir.c_str(), "abc", &s), 0);
  EXPECT_EQ(readFileBytes(tmp.file("ghi.KEY")), "mine");
  EXPECT_FALSE(fileExists(tmp.file("abc.VTR")));
}

}  // namespace
