// Dictionary locking between processes: each case drives a helper peer over pipes, so the test
// fixes the interleaving; pauses between lock attempts are shortened to 10 ms on both sides.
#include <gtest/gtest.h>

#include "tests/support/pipepeer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/testutil.h"
#include "thesaurus/nuxtlock.h"

extern char **environ;

namespace {

class LockPeer : public KovPipePeer {
public:
  LockPeer() : KovPipePeer(NUXT_LOCK_PEER, {}, 20000) {}
  std::string lock(int level, const std::string &dir) {
    return cmd("lock " + std::to_string(level) + " th " + dir);
  }
  std::string unlock(int level, const std::string &dir) {
    return cmd("unlock " + std::to_string(level) + " th " + dir);
  }
};

void shortPause(unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

class NuxtLock : public ::testing::Test {
protected:
  void SetUp() override {
    nuxt_SetLockPause(shortPause);
    nuxt_StatusClear(&st);
    before = openDescriptors();
  }
  void TearDown() override {
    nuxt_SetLockPause(nullptr);
    EXPECT_EQ(openDescriptors(), before) << "descriptors left open";
  }
  std::string lockHere(int level, const NUXT_OPTION *opt = nullptr) {
    nuxt_StatusClear(&st);
    nuxt_Lock(opt ? opt : &quiet, level, "th", dir.path().c_str(), &state, &st);
    return std::to_string(st.retcode) + " " + std::to_string(st.errcode);
  }
  std::string unlockHere(int level) {
    nuxt_StatusClear(&st);
    nuxt_Unlock(&quiet, level, "th", dir.path().c_str(), &state, &st);
    return std::to_string(st.retcode) + " " + std::to_string(st.errcode);
  }
  bool has(const char *ext) { return fileExists(dir.file(std::string("th.") + ext)); }

  KovTempDir dir;
  NuxtLockState state;
  NUXT_STATUS st;
  NUXT_OPTION quiet = {};
  std::set<int> before;
};

TEST_F(NuxtLock, RegistrationLifecycleAndReaders) {
  LockPeer peer;
  const std::string d = dir.path();
  // Never registered: readers get 543 with the marker's name.
  EXPECT_EQ(peer.lock(4, d), "543 820");
  // Registration level 1 holds .lk2; a second registration is refused at once.
  EXPECT_EQ(lockHere(1), "0 0");
  EXPECT_TRUE(state.lk2Created);
  EXPECT_EQ(readFileBytes(dir.file("th.lk2")), "CL02");
  EXPECT_EQ(peer.lock(1, d), "531 802");
  // Replacement: .lk3 absent, so a reader arriving now gets 543, not 531.
  EXPECT_EQ(lockHere(2), "0 0");
  EXPECT_EQ(readFileBytes(dir.file("th.lk1")), "CL01");
  EXPECT_EQ(peer.lock(1, d), "531 802");  // level 1 is still held during level 2
  EXPECT_EQ(peer.lock(4, d), "543 820");
  EXPECT_EQ(peer.unlock(4, d), "0 0");
  EXPECT_EQ(unlockHere(2), "0 0");
  EXPECT_EQ(readFileBytes(dir.file("th.lk3")), "CL03");
  EXPECT_EQ(peer.lock(1, d), "531 802");  // and after level 2 is released
  EXPECT_EQ(unlockHere(1), "0 0");
  EXPECT_TRUE(has("lk1") && has("lk2") && has("lk3"));
  // Two readers share .lk1.
  EXPECT_EQ(peer.lock(4, d), "0 0");
  EXPECT_EQ(lockHere(4), "0 0");
  EXPECT_EQ(unlockHere(4), "0 0");
  // A registration blocked by the reader waits 15 rounds, then 531/807.
  EXPECT_EQ(lockHere(1), "0 0");
  testing::internal::CaptureStdout();
  NUXT_OPTION talk = {};
  talk.flags = NUXT_OPT_STDOUT;
  EXPECT_EQ(lockHere(2, &talk), "531 807");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Waiting to lock the dictionary..."),
            out.rfind("Waiting to lock the dictionary..."));
  EXPECT_NE(out.find("Waiting to lock the dictionary...\n          15sec          \r"),
            std::string::npos) << out;
  EXPECT_NE(out.find("          1sec          \r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 0sec"), std::string::npos);
  EXPECT_NE(out.find(": Cannot lock the dictionary.\n"), std::string::npos) << out;
  EXPECT_EQ(unlockHere(1), "0 0");
  // The failed replacement removed .lk3: readers now get 543 until a registration completes.
  EXPECT_FALSE(has("lk3"));
  EXPECT_EQ(peer.unlock(4, d), "0 0");
  EXPECT_EQ(peer.lock(4, d), "543 820");
}

TEST_F(NuxtLock, SilentWaitWithFlagsZero) {
  LockPeer peer;
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk3").c_str(), "CL03", 1, &st), 1);
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk1").c_str(), "CL01", 1, &st), 1);
  EXPECT_EQ(peer.lock(4, dir.path()), "0 0");
  testing::internal::CaptureStdout();
  EXPECT_EQ(lockHere(2), "531 807");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(unlockHere(2), "0 0");  // release of the level without the lock still closes all
}

TEST_F(NuxtLock, ClearCases) {
  LockPeer peer;
  const std::string d = dir.path();
  // Clear without .lk1 succeeds and leaves no lock file.
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk3").c_str(), "CL03", 1, &st), 1);
  EXPECT_EQ(lockHere(3), "0 0");
  EXPECT_EQ(unlockHere(3), "0 0");
  EXPECT_EQ(dir.entryCount(), 0);
  // Clear against a registration holding .lk2: .lk3 already removed, then 531.
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk3").c_str(), "CL03", 1, &st), 1);
  EXPECT_EQ(peer.lock(1, d), "0 0");
  EXPECT_EQ(lockHere(3), "531 812");
  EXPECT_FALSE(has("lk3"));
  EXPECT_EQ(unlockHere(3), "0 0");
  EXPECT_EQ(peer.unlock(1, d), "0 0");
  // Clear against a reader: 3 rounds on .lk1, then 531/817.
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk3").c_str(), "CL03", 1, &st), 1);
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk1").c_str(), "CL01", 1, &st), 1);
  EXPECT_EQ(peer.lock(4, d), "0 0");
  EXPECT_EQ(lockHere(3), "531 817");
  EXPECT_EQ(unlockHere(3), "0 0");
  EXPECT_EQ(peer.unlock(4, d), "0 0");
}

TEST_F(NuxtLock, ClearGoesOnWithoutLk1OnlyWhenItIsMissing) {
  // .lk1 as a directory cannot be opened for writing: neither a conflict nor missing → 530.
  ASSERT_EQ(mkdir(dir.file("th.lk1").c_str(), 0700), 0);
  EXPECT_EQ(lockHere(3), "530 817");
  EXPECT_EQ(unlockHere(1), "0 0");
  rmdir(dir.file("th.lk1").c_str());
  (void)unlink(dir.file("th.lk2").c_str());
}

TEST_F(NuxtLock, MissingLk1WithMarkerIsDamage) {
  ASSERT_EQ(nuxt_CreateMarker(dir.file("th.lk3").c_str(), "CL03", 1, &st), 1);
  EXPECT_EQ(lockHere(4), "541 824");
  EXPECT_EQ(std::string(st.fname1), dir.path() + "/th.lk1");
  EXPECT_EQ(unlockHere(4), "0 0");
  EXPECT_EQ(lockHere(7), "501 850");
  EXPECT_EQ(unlockHere(7), "501 851");
}

TEST_F(NuxtLock, TwoDirectoriesUseNoLockFile) {
  KovTempDir other;
  const std::string dirs = dir.path() + "\t" + other.path();
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    nuxt_StatusClear(&st);
    EXPECT_EQ(nuxt_Lock(&quiet, level, "th", dirs.c_str(), &state, &st), 0u);
    EXPECT_EQ(nuxt_Unlock(&quiet, level, "th", dirs.c_str(), &state, &st), 0u);
  }
  EXPECT_EQ(dir.entryCount(), 0);
  EXPECT_EQ(other.entryCount(), 0);
}

TEST_F(NuxtLock, LockOnAnUnlinkedFileIsNotKept) {
  // A holder whose lock file was unlinked and made again locks the new file, so a second
  // exclusive holder is refused.
  const std::string lk = dir.file("th.lk2");
  ASSERT_TRUE(writeFileBytes(lk, "CL02"));
  CoFileLock first;
  ASSERT_EQ(nuxt_OpenLock(&first, lk.c_str(), true, 802, &st), 0);
  ASSERT_EQ(unlink(lk.c_str()), 0);
  ASSERT_TRUE(writeFileBytes(lk, "CL02"));
  EXPECT_FALSE(first.isNamed(lk.c_str()));
  CoFileLock second;
  ASSERT_EQ(nuxt_OpenLock(&second, lk.c_str(), true, 802, &st), 0);
  CoFileLock third;
  EXPECT_EQ(nuxt_OpenLock(&third, lk.c_str(), true, 802, &st), -1);
  EXPECT_EQ(st.retcode, 531u);
  EXPECT_EQ(nuxt_OpenLock(&third, dir.file("none").c_str(), false, 822, &st), -1);
  EXPECT_EQ(st.retcode, 541u);
  EXPECT_EQ(st.errcode, 824u);
  EXPECT_EQ(first.close(), 0);
  EXPECT_EQ(second.close(), 0);
}

}  // namespace
