// Document deletion over both index kinds: handles and checks, parts rewritten or left alone,
// lists copied byte for byte, X parts renumbered; every result verifies and its report lists
// exactly the documents left.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/ngram/build/ngindex.h"

namespace {

// Starts and finishes document deletions on small indexes and checks what is left on disk. del
// runs the starting call, which writes changed parts as work copies with '!' in their names, and
// returns the handle; go adds the finish, where 'G' puts the copies in place and 'C' drops them.
// The tests then compare file names, bytes, list dumps and verification reports with the expected
// result. Status codes land in the NgIndex and are overwritten by the next call, so they are read
// straight after each step. The struct overlays the opaque handle to expose its flags per kind.
struct Handle {
  void *area[2];
  int32_t flag[2];
};

void *del(NgIndex &ix, std::vector<int32_t> numbers) {
  VLT_SYSPARM q = NgIndex::quiet();
  // Starts as a non-null value, so a null afterwards shows that the call itself cleared it.
  void *dw = reinterpret_cast<void *>(1);
  VLT_deleteDoc(&dw, "abc", ix.dir().c_str(), ix.dir().c_str(), numbers.data(), static_cast<int32_t>(numbers.size()),
                &q, &ix.st);
  return dw;
}

// An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
// runs its remaining checks.
void go(NgIndex &ix, std::vector<int32_t> numbers, int proc = 'G') {
  void *dw = del(ix, numbers);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
  ASSERT_NE(dw, nullptr);
  VLT_deleteDocFinish(dw, proc, &ix.st);
  ASSERT_EQ(ix.st.retcode, 0) << ix.st.errcode;
}

// Number 4 is a gap, which gives a number inside the range that is not indexed. "longword" occurs
// in 2 and 3 only, so deleting both removes the word itself.
const std::vector<std::pair<int32_t, std::string>> kDocs = {
    {1, "alpha beta 12"}, {2, "gamma longword"}, {3, "alpha longword delta"}, {5, "omega 77 alpha"}};

TEST(VltDelete, Checks) {
  NgIndex ix("vltdelete");
  VLT_SYSPARM q = NgIndex::quiet();
  void *dw = reinterpret_cast<void *>(1);
  int32_t n = 1;
  // No index exists yet, still the answer is 405 and not the 20 below: an empty list is refused
  // before the files are looked for.
  VLT_deleteDoc(&dw, "abc", ix.dir().c_str(), ix.dir().c_str(), &n, 0, &q, &ix.st);
  EXPECT_EQ(ix.st.retcode, 2);
  EXPECT_EQ(ix.st.errcode, 405);
  EXPECT_EQ(dw, nullptr);
  VLT_deleteDoc(&dw, "abc", ix.dir().c_str(), ix.dir().c_str(), &n, 1, &q, &ix.st);
  EXPECT_EQ(ix.st.retcode, 20);  // neither kind exists
  // The nine-character name is refused with its own code, again ahead of the missing index.
  VLT_deleteDoc(&dw, "abcdefghi", ix.dir().c_str(), ix.dir().c_str(), &n, 1, &q, &ix.st);
  EXPECT_EQ(ix.st.retcode, 29);
  EXPECT_EQ(ix.st.errcode, 402);
  VLT_deleteDocFinish(nullptr, 'G', &ix.st);
  EXPECT_EQ(ix.st.retcode, 1);
  EXPECT_EQ(ix.st.errcode, 1629);
  ix.addTexts('N', kDocs);
  dw = del(ix, {2});
  ASSERT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.st.processed_index, 0x80);  // text only: the item kind is skipped
  EXPECT_EQ(static_cast<Handle *>(dw)->flag[1], 0);
  // A foreign letter reports 408 but ends the deletion like a cancel: the handle is used up, the
  // work copies go and document 2 stays.
  VLT_deleteDocFinish(dw, 'Q', &ix.st);
  EXPECT_EQ(ix.st.retcode, 2);
  EXPECT_EQ(ix.st.errcode, 408);
  VLT_deleteDocFinish(dw, 'G', &ix.st);  // freed
  EXPECT_EQ(ix.st.errcode, 1629);
  EXPECT_EQ(ix.names(), "abc.KEY abc.LEY abc.POS abc.QOS ");
  EXPECT_EQ(ix.verify(), "1 2 3 5 ");
}

TEST(VltDelete, NothingToRewriteAndCancel) {
  NgIndex ix("vltdelete");
  ix.addTexts('N', kDocs);
  auto before = ix.snapshot();
  // Above every part, negative, past 0xFFFFFFF: nothing rewritten, 'G' renames nothing.
  void *dw = del(ix, {6, -1, 0x10000000, 99});
  ASSERT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.names(), "abc.KEY abc.LEY abc.POS abc.QOS ");
  VLT_deleteDocFinish(dw, 'G', &ix.st);
  EXPECT_EQ(ix.st.retcode, 0);
  EXPECT_TRUE(ix.snapshot() == before);
  // 'C' after a real rewrite leaves the files byte-identical.
  go(ix, {1, 2}, 'C');
  EXPECT_TRUE(ix.snapshot() == before);
}

TEST(VltDelete, AbsentNumberCopiesListsByteForByte) {
  NgIndex ix("vltdelete");
  ix.addTexts('N', kDocs);
  std::string post = readFileBytes(ix.tmp().file("abc.POS"));
  void *dw = del(ix, {4});  // inside the range, not indexed
  ASSERT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.names(), "abc.K!1 abc.KEY abc.LEY abc.P!1 abc.POS abc.QOS ");  // no word lost: X kept
  EXPECT_TRUE(readFileBytes(ix.tmp().file("abc.P!1")) == post);
  // Part 2 addresses the work copy, which exists beside the old part 0 until the finish.
  EXPECT_EQ(ix.dump(2, 0), ix.dump(0, 0));
  VLT_deleteDocFinish(dw, 'G', &ix.st);
  EXPECT_EQ(ix.st.retcode, 0);
  EXPECT_EQ(ix.verify(), "1 2 3 5 ");
}

// Deleting documents gives the index that a creation without them gives (lists, counts and the
// renumbered X part), for single and repeated numbers, and for records spanning dropped ones.
TEST(VltDelete, SameAsCreatedWithout) {
  struct Case {
    const char *name;
    std::vector<int32_t> numbers;
  } cases[] = {{"middle", {2}},       {"first", {1}},        {"last", {5}},
               {"twice", {3, 3, 1}},  {"all of a word", {2, 3}}, {"all", {1, 2, 3, 5}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NgIndex ix("vltdelete"), fresh("vltdelete");
    ix.addTexts('N', kDocs);
    std::vector<std::pair<int32_t, std::string>> kept;
    std::string expect;
    for (auto &d : kDocs)
      if (std::find(c.numbers.begin(), c.numbers.end(), d.first) == c.numbers.end()) {
        kept.push_back(d);
        // Built in the form verify() returns, such as "1 3 5 " after deleting 2.
        expect += std::to_string(d.first) + " ";
      }
    go(ix, c.numbers);
    EXPECT_EQ(ix.verify(), expect);
    // With nothing kept there is no text to create a reference index from, so the empty report is
    // the whole check.
    if (kept.empty()) continue;
    fresh.addTexts('N', kept);
    EXPECT_EQ(ix.dump(0, 0), fresh.dump(0, 0));
    EXPECT_EQ(ix.dump(0, 1), fresh.dump(0, 1));
  }
}

TEST(VltDelete, BlockedIndexAndSecondaryPart) {
  for (int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    NgIndex ix("vltdelete");
    ix.addTexts('N', {{1, "alpha beta 12"}, {2, "gamma longword"}}, block);
    ix.addTexts('A', {{3, "alpha longword"}, {4, "omega 77"}, {6, "zeta"}}, block);
    ix.addItems('N', {{1, "ab"}, {2, "xy"}});
    ix.addItems('A', {{4, "ab"}, {6, "cd"}});
    // 2 lies in the primary and 4 in the secondary part of both kinds, so one call has to rewrite
    // four normal parts.
    go(ix, {2, 4});
    EXPECT_EQ(ix.st.processed_index, 0xC0);
    EXPECT_EQ(ix.verify(), "1 3 6 ");
    // Document 3 never had an item, so the item report differs from the text report.
    EXPECT_EQ(ix.verify(3), "1 6 ");
    EXPECT_EQ(ix.names().find('!'), std::string::npos);
    go(ix, {1, 3, 6});
    // An empty string means a successful verification with no documents; a failure would read
    // "fail ...".
    EXPECT_EQ(ix.verify(), "");
    EXPECT_EQ(ix.dump(0, 0).find("GAM"), std::string::npos);
  }
}

// Global because the replacement is a plain function pointer and cannot carry state of its own.
CoSysCalls gSaved;
int refuseNewSecondary(const char *path, int flags, unsigned mode) {
  if (std::strstr(path, ".K!2")) {
    errno = ENOSPC;
    return -1;
  }
  return gSaved.open(path, flags, mode);
}

TEST(VltDelete, FailedStartLeavesNoCopies) {
  NgIndex ix("vltdelete");
  ix.addTexts('N', {{1, "alpha"}, {2, "beta"}});
  ix.addTexts('A', {{3, "gamma"}});
  auto before = ix.snapshot();
  // Saved before the hook goes in; saved afterwards, the hook would call itself without end.
  gSaved = coSysCalls();
  coSysCalls().open = refuseNewSecondary;
  void *dw = del(ix, {1, 3});
  coSysCalls() = gSaved;
  EXPECT_EQ(ix.st.retcode, 3);
  EXPECT_EQ(dw, nullptr);
  EXPECT_TRUE(ix.snapshot() == before);
}

}  // namespace
