// The merge interface over both index kinds, online additions, and creation with automatic
// merge; every result verifies and its report lists exactly the expected documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "tests/ngram/build/ngindex.h"

namespace {

// A text index with a primary part (1, 2) and a secondary part (3, 4); an item index likewise.
void twoParts(NgIndex &ix, bool items) {
  // 'N' has to come first, since 'A' adds to an existing index. "alpha" and "words" occur in both
  // parts, so a merge has to join lists and not just append new ones.
  ix.addTexts('N', {{1, "alpha beta 12"}, {2, "gamma words"}});
  ix.addTexts('A', {{3, "delta alpha 34"}, {4, "epsilon words"}});
  if (items) {
    // The item kind uses the same four document numbers, so both kinds give the same report, and
    // "ab" again spans the two parts.
    ix.addItems('N', {{1, "ab"}, {2, "xy"}});
    ix.addItems('A', {{3, "ab"}, {4, "cd"}});
  }
}

// Overlay for the opaque merge handle: flag[0] belongs to the text kind and flag[1] to the item
// kind, 1 where a merge is waiting for its finish and 0 where the kind was skipped. It may be read
// only before the finish, which frees the handle.
struct Handle {
  void *area[2];
  int32_t flag[2];
};

TEST(VltMerge, MergeBothKindsThenGo) {
  NgIndex ix("vltmerge");
  twoParts(ix, true);
  VLT_SYSPARM q = NgIndex::quiet();
  void *mw = nullptr;
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
  ASSERT_NE(mw, nullptr);
  // One bit for each kind handled: 0x80 for text plus 0x40 for items gives 0xC0.
  EXPECT_EQ(ix.st.processed_index, 0xC0);
  EXPECT_TRUE(fileExists(ix.tmp().file("abc.K!1")));  // work copies beside the untouched parts
  EXPECT_EQ(ix.verify(), "1 2 3 4 ");
  VLT_mergeIndexFinish(mw, 'G', &ix.st);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
  EXPECT_EQ(ix.st.processed_index, 0xC0);
  // Four files are left for each kind, K L P Q for text and M N R S for items. The secondary parts
  // and the work copies are gone.
  EXPECT_EQ(ix.names(), "abc.KEY abc.LEY abc.MEY abc.NEY abc.POS abc.QOS abc.ROS abc.SOS ");
  EXPECT_EQ(ix.verify(), "1 2 3 4 ");
  EXPECT_EQ(ix.verify(3), "1 2 3 4 ");
  VLT_mergeIndexFinish(mw, 'G', &ix.st);  // freed with the finish
  EXPECT_EQ(ix.st.retcode, 1);
  EXPECT_EQ(ix.st.errcode, 1627);
  VLT_mergeIndexFinish(nullptr, 'G', &ix.st);
  EXPECT_EQ(ix.st.errcode, 1627);
}

TEST(VltMerge, KindsThatExist) {
  NgIndex ix("vltmerge");
  VLT_SYSPARM q = NgIndex::quiet();
  void *mw = nullptr;
  // Neither kind: success with a handle whose flags are both 0.
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0);
  ASSERT_NE(mw, nullptr);
  EXPECT_EQ(static_cast<Handle *>(mw)->flag[0], 0);
  EXPECT_EQ(static_cast<Handle *>(mw)->flag[1], 0);
  // A handle with nothing to merge still has to be finished, as the finish is what releases it.
  VLT_mergeIndexFinish(mw, 'G', &ix.st);
  EXPECT_EQ(ix.st.retcode, 0);
  // Text only: the item kind is skipped.
  twoParts(ix, false);
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.st.processed_index, 0x80);
  EXPECT_EQ(static_cast<Handle *>(mw)->flag[0], 1);
  EXPECT_EQ(static_cast<Handle *>(mw)->flag[1], 0);
  VLT_mergeIndexFinish(mw, 'G', &ix.st);
  EXPECT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.names(), "abc.KEY abc.LEY abc.POS abc.QOS ");
  EXPECT_EQ(ix.verify(), "1 2 3 4 ");
}

CoSysCalls gSaved;
// Refuses the key file of the item kind's work copy and passes other opens on, so the text kind
// has already been merged into its copies when the failure comes.
int refuseItemCopy(const char *path, int flags, unsigned mode) {
  if (std::strstr(path, ".M!1")) {
    errno = EIO;
    return -1;
  }
  return gSaved.open(path, flags, mode);
}

TEST(VltMerge, ItemFailureCancelsTheTextKind) {
  NgIndex ix("vltmerge");
  twoParts(ix, true);
  auto before = ix.snapshot();
  VLT_SYSPARM q = NgIndex::quiet();
  // Non-null on entry, so that the null expected below must come from the failing call.
  void *mw = reinterpret_cast<void *>(1);
  gSaved = coSysCalls();
  coSysCalls().open = refuseItemCopy;
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  coSysCalls() = gSaved;
  EXPECT_EQ(ix.st.retcode, 3);
  // Not 0x80, although the text kind got through: the two kinds succeed or fail as one.
  EXPECT_EQ(ix.st.processed_index, 0);
  EXPECT_EQ(mw, nullptr);
  EXPECT_TRUE(ix.snapshot() == before);  // no work copies of the text kind are left
}

TEST(VltMerge, CancelAndForeignLetter) {
  NgIndex ix("vltmerge");
  twoParts(ix, true);
  auto before = ix.snapshot();
  VLT_SYSPARM q = NgIndex::quiet();
  void *mw = nullptr;
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0);
  VLT_mergeIndexFinish(mw, 'C', &ix.st);
  EXPECT_EQ(ix.st.retcode, 0);
  EXPECT_TRUE(ix.snapshot() == before);
  // A cancelled merge leaves nothing behind that would stop a second one from starting.
  VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0);
  // Unlike the deletion finish, which drops its copies on a foreign letter, this one frees the
  // handle and leaves the copies.
  VLT_mergeIndexFinish(mw, 'X', &ix.st);
  EXPECT_EQ(ix.st.retcode, 2);
  EXPECT_EQ(ix.st.errcode, 30);
  EXPECT_TRUE(fileExists(ix.tmp().file("abc.K!1")));  // the work copies stay on disk
  EXPECT_TRUE(fileExists(ix.tmp().file("abc.M!1")));
  VLT_mergeIndexFinish(mw, 'C', &ix.st);  // the handle is gone
  EXPECT_EQ(ix.st.errcode, 1627);
  // The old parts were never replaced, so the index still verifies with the stray copies beside
  // it.
  EXPECT_EQ(ix.verify(), "1 2 3 4 ");
}

TEST(VltMerge, OnlineAdditionThenMerge) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    NgIndex ix("vltmerge");
    ix.addTexts('N', {{1, "alpha beta 12"}, {2, "gamma"}}, block);
    ix.addTexts('A', {{3, "longword alpha"}, {4, "another longword"}}, block);
    // The online addition meets a secondary part that already holds 3 and 4, so before the merge
    // the index has 1 and 2 in the primary and 3 to 6 in the secondary part.
    ix.addTexts('A', {{5, "longword zeta 56"}, {6, "alpha"}}, block, 'O');
    EXPECT_EQ(ix.verify(), "1 2 3 4 5 6 ");
    VLT_SYSPARM q = NgIndex::quiet();
    void *mw = nullptr;
    VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
    // No check is needed in between: a failed start leaves mw null, the finish then reports an
    // error, and the assert below catches both.
    VLT_mergeIndexFinish(mw, 'G', &ix.st);
    ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
    EXPECT_EQ(ix.verify(), "1 2 3 4 5 6 ");
    // The reference index is created with the default block length 0, so it is compared in that
    // round only.
    if (block == 0) {
      NgIndex fresh("vltmerge");
      fresh.addTexts('N', {{1, "alpha beta 12"}, {2, "gamma"}, {3, "longword alpha"}, {4, "another longword"},
                           {5, "longword zeta 56"}, {6, "alpha"}});
      EXPECT_EQ(ix.dump(0, 0), fresh.dump(0, 0));
      EXPECT_EQ(ix.dump(0, 1), fresh.dump(0, 1));
    }
  }
}

// Runs in the index directory, where the creation reads "VLTAM".
class AutoMerge : public ::testing::Test {
protected:
  // If an assert fails here, the test body is skipped but TearDown still runs.
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(ix_.dir().c_str()), 0);
  }
  // Goes back before ix_ is destroyed with the fixture, so the process is not left in a directory
  // that is being removed.
  void TearDown() override { EXPECT_EQ(chdir(cwd_), 0); }
  // Runs the last step of a creation with the merge switched on or off and returns the merge
  // handle, or null if no merge was made. The handle starts non-null so that null can only come
  // from the call.
  void *last(void *cw, int32_t on) {
    void *mw = reinterpret_cast<void *>(1);
    VLTcreateIndexLastMerge(cw, &mw, on, &ix_.st);
    EXPECT_EQ(ix_.st.retcode, 0) << ix_.st.errcode;
    return mw;
  }
  // A path that does not fit makes getcwd return null, which the assert in SetUp reports.
  char cwd_[512];
  NgIndex ix_{"vltautom"};
};

TEST_F(AutoMerge, WithoutMerge) {
  ASSERT_TRUE(writeFileBytes(ix_.tmp().file("VLTAM"), "1\n-1 1\n"));  // always merge
  ix_.addTexts('N', {{1, "alpha"}});
  // No secondary part when the creation started: no merge, whatever the table says.
  void *cw = ix_.begin('A');
  ix_.text(cw, "beta", 2);
  EXPECT_EQ(last(cw, 1), nullptr);
  // Without a merge handle this call ends the creation alone, and document 2 becomes the secondary
  // part.
  VLTcreateIndexTermMerge(cw, nullptr, 'G', &ix_.st);
  EXPECT_EQ(ix_.st.retcode, 0);
  EXPECT_EQ(ix_.verify(), "1 2 ");
  // mergeON 0: the terminating call is the plain one.
  cw = ix_.begin('A');
  ix_.text(cw, "gamma", 3);
  // A secondary part exists by now and the table asks for a merge, so only the 0 holds it back.
  EXPECT_EQ(last(cw, 0), nullptr);
  VLTcreateIndexTermMerge(cw, nullptr, 'X', &ix_.st);
  EXPECT_EQ(ix_.st.errcode, 41);
  // The refused letter left the creation area alive, so the same cw can still be finished.
  VLTcreateIndexTermMerge(cw, nullptr, 'G', &ix_.st);
  EXPECT_EQ(ix_.st.retcode, 0);
  EXPECT_EQ(ix_.verify(), "1 2 3 ");
}

TEST_F(AutoMerge, ForcedMerge) {
  ASSERT_TRUE(writeFileBytes(ix_.tmp().file("VLTAM"), "1\n-1 1\n"));
  ix_.addTexts('N', {{1, "alpha beta"}, {2, "gamma"}});
  ix_.addTexts('A', {{3, "delta alpha"}});
  // 'C' runs first because it must restore the index: the 'G' round then adds document 4 to the
  // same starting state.
  for (int proc : {'C', 'G'}) {
    SCOPED_TRACE(proc);
    auto before = ix_.snapshot();
    void *cw = ix_.begin('A');
    ix_.text(cw, "epsilon alpha", 4);
    void *mw = last(cw, 1);
    ASSERT_NE(mw, nullptr);
    VLTcreateIndexTermMerge(cw, mw, 'X', &ix_.st);  // refused: area and handle stay
    EXPECT_EQ(ix_.st.retcode, 2);
    EXPECT_EQ(ix_.st.errcode, 41);
    VLTcreateIndexTermMerge(cw, mw, proc, &ix_.st);
    ASSERT_EQ(ix_.st.retcode, 0) << ix_.st.errcode;
    if (proc == 'C') {
      // Cancelling undoes the merge and the addition together, document 4 included.
      EXPECT_TRUE(ix_.snapshot() == before);
    } else {
      EXPECT_EQ(ix_.names(), "VLTAM abc.KEY abc.LEY abc.POS abc.QOS ");
      EXPECT_EQ(ix_.verify(), "1 2 3 4 ");
    }
  }
}

}  // namespace
