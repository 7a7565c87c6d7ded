// Searches and index information served from the files a process keeps open between calls: they
// answer as freshly opened files do, and every change of the index made between two calls
// (a secondary part put in place, a part replaced by a merge, the index deleted, created anew)
// is seen by the second.
#include <cstring>
#include <string>

#include "common/fs/dirchanges.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltKeptSearchTest : public VltSearchFixture {
protected:
  ~VltKeptSearchTest() override {
    coDirWatchSetLimit(64);
    vlt_DropKeptSearches();
  }

  // The documents of word `w` as "rc: d d d": through the process's kept handle (`kept`) or
  // through a handle of the caller's own, whose files are opened afresh for the search.
  std::string find(const std::string &w, bool kept) {
    VLT_STRUCTWORD word;
    std::memset(&word, 0, sizeof word);
    word.type = 'W';
    word.casesens = 'N';
    word.precision = 100;
    word.wordp = w.c_str();
    word.wordlen = static_cast<int16_t>(w.size());
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.codepage = 7;
    cond.cond_type = 3;
    cond.struct_num = 1;
    cond.struct_word = &word;
    cond.struct_order = "1";
    VLT_RESULT res;
    std::memset(&res, 0, sizeof res);
    res.res_type = 1;
    res.res_dataform = 1;
    const std::string file = dir() + "/out.res";
    std::strncpy(res.res_fname, file.c_str(), sizeof res.res_fname - 1);
    (void)CoPlainFile::remove(file.c_str());
    VLT_STATUS st;
    VLT_SEARCHHANDLE *own = nullptr;
    VLTsearchIndex(kept ? nullptr : &own, "abc", dir().c_str(), nullptr, cond, nullptr, nullptr, nullptr, &res, &st);
    VLTsearchIndex_Release(&own, nullptr);
    return std::to_string(st.retcode) + ": " + resultFileDocs(file);
  }

  // The document counts of the index information, as "rc: primary secondary".
  std::string counts() {
    VLT_CPARM c;
    int32_t docs[2] = {-1, -1};
    VLT_STATUS st;
    VLTgetIndexInfo("abc", dir().c_str(), &c, docs, nullptr, &st);
    return std::to_string(st.retcode) + ": " + std::to_string(docs[0]) + " " + std::to_string(docs[1]);
  }

  // Each search twice through the kept handle, once afresh: all the same, and as expected.
  void expectDocs(const std::string &w, const std::string &expected) {
    for (int round = 0; round < 2; ++round) EXPECT_EQ(find(w, true), expected) << "kept, round " << round;
    EXPECT_EQ(find(w, false), expected) << "fresh";
  }
};

TEST_F(VltKeptSearchTest, KeptFilesAnswerAsFreshOnesAndEveryChangeIsSeen) {
  // With the index directory watched, and where it cannot be and the files are looked at. The
  // result file written beside the index at each search leaves the kept files serving. An index
  // of blocks has its parts keep their block maps too.
  const struct {
    bool watched;
    int32_t block;
  } modes[] = {{true, 0}, {false, 0}, {true, 40}};
  for (const auto &mode : modes) {
    const bool watched = mode.watched;
    SCOPED_TRACE(std::string(watched ? "watched" : "looked at") + (mode.block ? ", blocks" : ""));
    block_ = mode.block;
    coDirWatchSetLimit(watched ? 64 : 0);
    vlt_DropKeptSearches();
    build({{1, "1111 2222"}, {2, "1111"}});
    expectDocs("1111", "0: 1 2");
    EXPECT_EQ(counts(), "0: 2 0");
    EXPECT_EQ(counts(), "0: 2 0");
    // The open files served again: the kept handle opened the index once.
    VLT_SEARCHHANDLE *h = vlt_TakeKeptSearch("abc", dir().c_str(), vlt_TextLetters);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(h->opensKept, 1);
    EXPECT_EQ(h->keptFiles.watched(), watched);
    EXPECT_EQ(h->part[VLT_PART_PRIM].blockCache.usable(), mode.block != 0);
    vlt_GiveKeptSearch(h);

    build({{3, "1111 3333"}}, 'A');  // a secondary part appears
    expectDocs("1111", "0: 1 2 3");
    expectDocs("3333", "0: 3");
    EXPECT_EQ(counts(), "0: 2 1");
    build({{4, "1111"}}, 'A');  // the secondary part is replaced by the merged one
    expectDocs("1111", "0: 1 2 3 4");
    EXPECT_EQ(counts(), "0: 2 2");

    VLT_STATUS st;
    VLT_deleteIndex('A', "abc", dir().c_str(), &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
    const std::string none = find("1111", false);
    EXPECT_EQ(find("1111", true), none);
    EXPECT_EQ(counts(), "20: 0 0");

    build({{5, "1111 5555"}});  // created anew under the same name
    expectDocs("1111", "0: 5");
    expectDocs("2222", "0: ");
    EXPECT_EQ(counts(), "0: 1 0");
    VLT_deleteIndex('A', "abc", dir().c_str(), &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
  }
}

}  // namespace
