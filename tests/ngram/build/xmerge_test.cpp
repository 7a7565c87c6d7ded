// X parts merged through renumbering vectors: the vector rules, the X part of an online addition
// and of a primary/secondary merge compared with the one built from scratch over the same words,
// the outcomes that take an X part over unchanged, and the checks of the X merge.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/ngram/build/ngindex.h"

namespace {

// Tests the vectors that map old slot numbers to new ones, and the X parts merged through them. An
// X part lists slots of its normal part where a normal part lists documents, so its lists must be
// shifted when a merge moves those slots. The first test works on a vector alone, with this helper
// printing it as "slot/shift" pairs. The next ones run additions and merges from start to end and
// compare the dumps with an index created in one go from the same texts. The last one calls the X
// merge directly with chosen inputs and vectors.
std::string pairs(const VltRenumber &v) {
  std::string out;
  for (const auto &p : v) out += std::to_string(p.first) + "/" + std::to_string(p.second) + " ";
  return out;
}

TEST(VltRenumber, PairRulesAndLookup) {
  struct Case {
    const char *name;
    // Each pair is an old slot and the shift to add to it. A vector entry stands for a run of
    // slots and holds the last slot of the run: adding 2 and 5 with shift 0 only moves the end of
    // the first run, giving "5/0".
    std::vector<std::pair<int32_t, int32_t>> adds;
    const char *want;
  } cases[] = {
      {"same shift extends", {{0, 0}, {2, 0}, {5, 0}}, "5/0 "},
      {"same old slot replaces", {{0, 0}, {3, 1}, {3, 4}}, "0/0 3/4 "},
      {"replaced shift then extended", {{3, 1}, {3, 4}, {6, 4}}, "6/4 "},
      {"new shift appends", {{0, 0}, {1, 2}, {4, 3}}, "0/0 1/2 4/3 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VltRenumber v;
    VLT_STATUS st;
    vlt_StatusClear(&st);
    for (const auto &a : c.adds) ASSERT_EQ(vlt_RenumberAdd(&v, a.first, a.second, &st), 0);
    EXPECT_EQ(pairs(v), c.want);
  }
  VltRenumber v = {{0, 0}, {3, 2}, {9, 5}};
  int32_t out = -1;
  // A lookup takes the first entry whose slot is not below the one asked for. Slot 1 falls under
  // {3, 2} and gives 3; slot 4 falls under {9, 5} and gives 9.
  for (auto probe : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 3}, {3, 5}, {4, 9}, {9, 14}}) {
    ASSERT_TRUE(vlt_RenumberLookup(v, probe.first, &out));
    EXPECT_EQ(out, probe.second) << probe.first;
  }
  // Slot 10 lies past the last run, so there is no shift for it and the lookup fails.
  EXPECT_FALSE(vlt_RenumberLookup(v, 10, &out));
  // Many distinct shifts: the list grows past its first allocation.
  VltRenumber big;
  VLT_STATUS st;
  vlt_StatusClear(&st);
  // Every shift differs from the one before, so no entry is extended and 3000 remain. The last
  // maps 5998 with shift 2999 to 8997.
  for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(vlt_RenumberAdd(&big, 2 * i, i, &st), 0);
  EXPECT_EQ(big.size(), 3000u);
  ASSERT_TRUE(vlt_RenumberLookup(big, 2999 * 2, &out));
  EXPECT_EQ(out, 2999 * 3);
}

// "alpha" is in all three sets, so merges must join lists of a word both sides know, while the
// other words are new to the side that receives them.
const std::vector<std::pair<int32_t, std::string>> kFirst = {{1, "alpha beta 12"}, {2, "gamma quite"}};
const std::vector<std::pair<int32_t, std::string>> kSecond = {{3, "longword alpha"}, {4, "another zebra"}};
const std::vector<std::pair<int32_t, std::string>> kThird = {{5, "aardvark zeta 56"}, {6, "alpha mid"}};

// Keeps the order of its arguments; the callers pass sets with rising document numbers.
std::vector<std::pair<int32_t, std::string>> join(std::initializer_list<std::vector<std::pair<int32_t, std::string>>> l) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto &v : l) out.insert(out.end(), v.begin(), v.end());
  return out;
}

TEST(VltXMerge, OnlineAdditionMergesTheXParts) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    NgIndex ix("vltxmerge");
    ix.addTexts('N', kFirst, block);
    ix.addTexts('A', kSecond, block);
    // The secondary part has words: an online addition builds an intermediate part in the work
    // directory and merges it with the secondary part, and their X parts through the vectors.
    ix.addTexts('A', kThird, block, 'O');
    EXPECT_EQ(ix.verify(), "1 2 3 4 5 6 ");
    // The names with '_' are the secondary part. None with '!' is left, so the intermediate files
    // were cleared up.
    EXPECT_EQ(ix.names(), "abc.KEY abc.K_Y abc.LEY abc.L_Y abc.POS abc.P_S abc.QOS abc.Q_S ");
    NgIndex fresh("vltxmerge");
    // Created without kFirst, because the online addition merges into the secondary part and
    // leaves the primary alone. Its primary part is therefore the counterpart of part 1 in ix.
    fresh.addTexts('N', join({kSecond, kThird}), block);
    EXPECT_EQ(ix.dump(1, 1), fresh.dump(0, 1));  // the same words give the same X part
    // The X parts are compared for both block lengths, the normal parts with this index for 0
    // only.
    if (block == 0) {
      EXPECT_EQ(ix.dump(1, 0), fresh.dump(0, 0));
    }
    // Batch and online additions give the same index.
    NgIndex batch("vltxmerge");
    batch.addTexts('N', kFirst, block);
    batch.addTexts('A', kSecond, block);
    batch.addTexts('A', kThird, block);
    EXPECT_EQ(ix.dump(1, 0), batch.dump(1, 0));
    EXPECT_EQ(ix.dump(1, 1), batch.dump(1, 1));
  }
}

TEST(VltXMerge, PrimarySecondaryMergeOutcomes) {
  VLT_SYSPARM q = NgIndex::quiet();
  struct Case {
    const char *name;
    std::vector<std::pair<int32_t, std::string>> primary, secondary;
    bool xTakenFromSecondary;  // 'T': the secondary's X part becomes the primary's unchanged
    const char *docs;
  } cases[] = {
      {"words on both sides", kFirst, kSecond, false, "1 2 3 4 "},
      {"no new words", kFirst, {{3, "alpha 77"}, {4, "quite"}}, false, "1 2 3 4 "},
      {"primary without words", {{1, "12 34"}, {2, "56"}}, kSecond, true, "1 2 3 4 "},
      {"secondary without words", kFirst, {{3, "78 90"}}, false, "1 2 3 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NgIndex ix("vltxmerge");
    ix.addTexts('N', c.primary);
    ix.addTexts('A', c.secondary);
    // Read now, because the finish below removes the secondary part.
    std::string secondaryX = ix.dump(1, 1);
    void *mw = nullptr;
    VLT_mergeIndex(&mw, "abc", ix.dir().c_str(), ix.dir().c_str(), &q, &ix.st);
    VLT_mergeIndexFinish(mw, 'G', &ix.st);
    ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
    EXPECT_EQ(ix.names(), "abc.KEY abc.LEY abc.POS abc.QOS ");
    NgIndex fresh("vltxmerge");
    fresh.addTexts('N', join({c.primary, c.secondary}));
    EXPECT_EQ(ix.dump(0, 0), fresh.dump(0, 0));
    EXPECT_EQ(ix.dump(0, 1), fresh.dump(0, 1));
    // Equality with the fresh index shows the right content; this also shows that the secondary's
    // X lists were taken over as they were.
    if (c.xTakenFromSecondary) {
      EXPECT_EQ(ix.dump(0, 1), secondaryX);
    }
    EXPECT_EQ(ix.verify(), c.docs);
  }
}

// Runs in the index directory, where the creation reads "VLTAM".
TEST(VltXMerge, AutomaticMergeTakesTheNewSecondaryXPart) {
  NgIndex ix("vltxmerge");
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(ix.dir().c_str()), 0);
  ASSERT_TRUE(writeFileBytes(ix.tmp().file("VLTAM"), "1\n-1 1\n"));  // always merge
  ix.addTexts('N', {{1, "12 34"}});
  // Both existing parts hold numbers alone, so the words of document 3 are the first in the index
  // and the X part of the new creation can serve the merged index as it is.
  ix.addTexts('A', {{2, "56"}});
  void *cw = ix.begin('A');
  ix.text(cw, "words here", 3);
  void *mw = nullptr;
  VLTcreateIndexLastMerge(cw, &mw, 1, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
  ASSERT_NE(mw, nullptr);
  // Has to be read before the terminating call, which turns this part into the primary one.
  std::string newX = ix.dump(3, 1);  // the creation's new X part
  // Without this check, two absent parts would compare equal as "missing" further down.
  EXPECT_NE(newX, "missing");
  VLTcreateIndexTermMerge(cw, mw, 'G', &ix.st);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
  EXPECT_EQ(ix.names(), "VLTAM abc.KEY abc.LEY abc.POS abc.QOS ");
  EXPECT_EQ(ix.dump(0, 1), newX);
  EXPECT_EQ(ix.verify(), "1 2 3 ");
  // Leaves the directory before ix is destroyed at the end of the test.
  EXPECT_EQ(chdir(cwd), 0);
}

TEST(VltXMerge, InputsAreChecked) {
  NgIndex ix("vltxmerge");
  ix.addTexts('N', kFirst);
  VLT_STATUS st;
  VLT_INDEXFILES normal, x, out;
  vlt_StatusClear(&st);
  ASSERT_EQ(vlt_SetIndexName(&normal, "abc", ix.dir().c_str(), 0, 0, vlt_TextLetters, &st), 0);
  ASSERT_EQ(vlt_SetIndexName(&x, "abc", ix.dir().c_str(), 0, 1, vlt_TextLetters, &st), 0);
  ASSERT_EQ(vlt_SetIndexName(&out, "abc", ix.dir().c_str(), 0, 1, vlt_TextLetters, &st), 0);
  // Sends the output to a part number of its own, so the X part that serves as input is not
  // overwritten.
  out.part = 3;
  // One entry covers slots 0 to 1000: identity keeps them and shifted adds 7. The empty vector
  // covers none, so the first slot looked up fails.
  VltRenumber identity = {{1000, 0}}, empty, shifted = {{1000, 7}};
  struct Case {
    const char *name;
    // A null input means that side is absent, and its vector is then null as well.
    VLT_INDEXFILES *a, *b;
    const VltRenumber *va, *vb;
    int rc, ec;
  } cases[] = {
      {"a normal part", &normal, nullptr, &identity, nullptr, 17, 605},
      {"document beyond the vector", &x, nullptr, &empty, nullptr, 17, 608},
      {"one input renumbered", nullptr, &x, nullptr, &shifted, 0, 0},
      {"both inputs, same documents written once", &x, &x, &identity, &identity, 0, 0},
  };
  const std::string original = ix.dump(0, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each round, so that the codes of a refused case cannot be taken for those of the
    // next.
    vlt_StatusClear(&st);
    vlt_XMerge(c.a, c.b, c.va, c.vb, &out, 'N', &st);
    EXPECT_EQ(st.retcode, c.rc);
    EXPECT_EQ(st.errcode, c.ec);
    // Also holds when the same part is given twice: both sides then name the same slots, and each
    // must come out once.
    if (c.rc == 0 && c.va == &identity) {
      EXPECT_EQ(ix.dump(3, 1), original);
    }
    if (c.rc == 0 && c.vb == &shifted) {
      EXPECT_NE(ix.dump(3, 1), original);
      // The leading space matters: without it "0:" would also match the end of "10:".
      EXPECT_EQ(ix.dump(3, 1).find(" 0:"), std::string::npos);  // slot 0 became 7
      EXPECT_NE(ix.dump(3, 1).find(" 7:"), std::string::npos);
    }
  }
}

}  // namespace
