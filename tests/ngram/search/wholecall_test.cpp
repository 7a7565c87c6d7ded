// The whole-call searches: their early checks, path joining and the conditions they build.
#include <cstring>
#include <string>

#include "common/fs/plainfile.h"
#include "ngram/search/vltdriver.h"
#include "tests/ngram/search/searchfix.h"

namespace {

// Fixture for calls that build a condition, search and write a result file in one go. A test
// builds the three documents with index(), makes a call that fills st_, docs_ and occs_, then
// compares rc() and the documents read back from the file.
class VltWholeCallTest : public VltSearchFixture {
protected:
  // The word keeps the pointer to `text`, not a copy, so the text must outlive the search; the
  // literals used here do. The memset leaves every field not set below at zero.
  static VLT_STRUCTWORD wordOf(const char *text) {
    VLT_STRUCTWORD w;
    std::memset(&w, 0, sizeof w);
    w.type = 'W';
    w.casesens = 'N';
    w.precision = 100;
    w.wordp = text;
    w.wordlen = static_cast<int16_t>(std::strlen(text));
    return w;
  }
  // Both codes in one string, so one comparison shows the pair: retcode 35 with errcode 1615 gives
  // "35/1615".
  std::string rc() const { return std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode); }
  // Documents of a result file, as "d d d".
  std::string fileDocs(const std::string &name) const { return resultFileDocs(dir() + "/" + name); }
  // The expected lists follow from these texts: 1111 is in documents 1 and 2, 2222 in 1 and 3, so
  // both together give 1, either gives 1 2 3, and 1111 without 2222 gives 2.
  void index() { build({{1, "1111 2222"}, {2, "1111 3333"}, {3, "2222 4444"}}); }

  VLT_STATUS st_{};
  // -7 can be no real count, so finding it after a call shows that the call never stored one.
  int32_t docs_ = -7, occs_ = -7;
};

TEST_F(VltWholeCallTest, OutputPathLengthsAndEarlyErrors) {
  index();
  const std::string d = dir();
  // The limit counts outpath plus outfn without the slash between them: a directory of 20
  // characters gets names of 171 and 172. The directory must be no longer than 191, or the
  // unsigned subtraction wraps.
  const std::string fit(191 - d.size(), 'r'), over(192 - d.size(), 'r');
  VLT_STRUCTWORD w = wordOf("1111");
  VLT_OPTION opt;
  std::memset(&opt, 0, sizeof opt);
  opt.Operator.op = 'O';
  opt.casesens = 'N';
  opt.precision = 100;
  VLT_CONDITEM item;
  std::memset(&item, 0, sizeof item);
  item.item_number = 1;
  item.item_type = 'N';
  item.num_min_equal = item.num_max_equal = 'I';
  VLT_OPERATOR op;
  std::memset(&op, 0, sizeof op);
  op.op = 'A';
  int dummy = 0;
  struct Call {
    const char *name;
    const char *okLength;  // result with outpath + outfn of 191 characters
    const char *tooLong;   // with 192
    const char *noPath;    // outpath null
  };
  // Resets the status and both counts first, so nothing from the call before can pass for this
  // one's answer. A name not matched falls to VLTretrieve, and `rsv` reaches just VLTsearch and
  // VLTitemSearch.
  auto run = [&](const char *name, const char *outpath, const char *outfn, void *rsv) {
    st_ = VLT_STATUS{};
    docs_ = occs_ = -7;
    std::string n = name;
    if (n == "VLTsearch")
      VLTsearch(1, &w, "1", "abc", d.c_str(), outfn, nullptr, outpath, 7, nullptr, 0, rsv, &docs_, &occs_, &st_);
    else if (n == "VLTsimpleSearch")
      VLTsimpleSearch("1111", opt, "abc", d.c_str(), outfn, outpath, 7, nullptr, &docs_, &occs_, &st_);
    else if (n == "VLTsearchQuery")
      VLTsearchQuery("1111", "abc", d.c_str(), outfn, outpath, 7, nullptr, 0, &docs_, &occs_, &st_);
    else if (n == "VLTitemSearch")
      VLTitemSearch(1, &item, "1", rsv, "abc", d.c_str(), outfn, outpath, 7, 0, &docs_, &st_);
    else
      VLTretrieve(1, &w, op, 'N', "abc", d.c_str(), outfn, outpath, 7, &docs_, &occs_, &st_);
  };
  // VLTretrieve is expected to report the same path codes as VLTsearch; the other three have their
  // own pairs. The item search passes the length check and then ends with 20, as index() builds
  // from texts alone.
  const Call calls[] = {
      {"VLTsearch", "0/0", "35/1615", "35/1614"},     {"VLTsimpleSearch", "0/0", "35/1613", "35/1612"},
      {"VLTsearchQuery", "0/0", "35/1611", "35/1610"}, {"VLTitemSearch", "20/0", "35/1609", "35/1608"},
      {"VLTretrieve", "0/0", "35/1615", "35/1614"},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    run(c.name, d.c_str(), fit.c_str(), nullptr);
    EXPECT_EQ(rc(), c.okLength);
    // Holds for the item search too: its result file is there although the call ends with 20.
    EXPECT_TRUE(CoPlainFile::exists((d + "/" + fit).c_str()));
    if (std::string(c.okLength) == "0/0") {
      EXPECT_EQ(fileDocs(fit), "1 2");
      EXPECT_EQ(docs_, 2);
    }
    (void)CoPlainFile::remove((d + "/" + fit).c_str());
    run(c.name, d.c_str(), over.c_str(), nullptr);
    EXPECT_EQ(rc(), c.tooLong);
    // A path one character too long is refused before any output: no file appears and the count is
    // still -7.
    EXPECT_FALSE(CoPlainFile::exists((d + "/" + over).c_str()));
    EXPECT_EQ(docs_, -7);
    run(c.name, nullptr, "x.res", nullptr);
    EXPECT_EQ(rc(), c.noPath);
  }
  // A reserved pointer that is not null is refused, with a different errcode in each of the two
  // calls.
  run("VLTsearch", d.c_str(), "x.res", &dummy);
  EXPECT_EQ(rc(), "115/1086");
  run("VLTitemSearch", d.c_str(), "x.res", &dummy);
  EXPECT_EQ(rc(), "115/1209");
  EXPECT_FALSE(CoPlainFile::exists((d + "/x.res").c_str()));
}

TEST_F(VltWholeCallTest, ConditionsBuiltByEachCall) {
  index();
  const std::string d = dir();
  VLT_STRUCTWORD two[2] = {wordOf("1111"), wordOf("2222")};
  VLT_OPERATOR op;
  std::memset(&op, 0, sizeof op);
  struct Case {
    char op;
    int32_t words;
    const char *rc;
    const char *docs;
  };
  const Case cases[] = {
      {'A', 2, "0/0", "1"}, {'O', 2, "0/0", "1 2 3"}, {'N', 2, "0/0", "2"},
      {'D', 2, "0/0", "1"}, {'X', 2, "102/1165", "missing"},  // the order parser refuses " ? "
      {'X', 1, "0/0", "1 2"},                                  // one word: no separator at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.op) + std::to_string(c.words));
    // The old result is removed before each call; otherwise the refused 'X' case would read the
    // "1" left by 'D' instead of "missing".
    op.op = static_cast<uint8_t>(c.op);
    (void)CoPlainFile::remove((d + "/r.res").c_str());
    VLTretrieve(c.words, two, op, 'N', "abc", d.c_str(), "r.res", d.c_str(), 7, &docs_, &occs_, &st_);
    EXPECT_EQ(rc(), c.rc);
    EXPECT_EQ(fileDocs("r.res"), c.docs);
  }
  // Zero words and an unknown fourth argument ('x' where the other calls pass 'N') are each
  // refused with a code of their own.
  VLTretrieve(0, two, op, 'N', "abc", d.c_str(), "r.res", d.c_str(), 7, &docs_, &occs_, &st_);
  EXPECT_EQ(rc(), "2/1080");
  VLTretrieve(1, two, op, 'x', "abc", d.c_str(), "r.res", d.c_str(), 7, &docs_, &occs_, &st_);
  EXPECT_EQ(rc(), "106/1084");
  // The simple search takes its hit limit from the option's operator.
  VLT_OPTION opt;
  std::memset(&opt, 0, sizeof opt);
  opt.Operator.op = 'O';
  // With a count of -1 the call still succeeds, but the file holds document 1 alone and
  // retrieve_status is 1.
  opt.Operator.discon_count = -1;
  opt.casesens = 'N';
  opt.precision = 100;
  VLTsimpleSearch("1111 2222", opt, "abc", d.c_str(), "s.res", d.c_str(), 7, nullptr, &docs_, &occs_, &st_);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(fileDocs("s.res"), "1");
  EXPECT_EQ(st_.retrieve_status, 1);
  VLTsearchQuery("1111 - 2222", "abc", d.c_str(), "q.res", d.c_str(), 7, nullptr, 0, &docs_, &occs_, &st_);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(fileDocs("q.res"), "2");
  // A frequency file lands beside the result.
  VLTsearch(2, two, "1 + 2", "abc", d.c_str(), "f.res", "f.jrd", d.c_str(), 7, nullptr, 0, nullptr, &docs_, &occs_,
            &st_);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(docs_, 3);
  // Four hits in three documents: 1111 in 1 and 2, 2222 in 1 and 3. Document 1 counts once in
  // docs_ but twice here.
  EXPECT_EQ(occs_, 4);
  EXPECT_TRUE(CoPlainFile::exists((d + "/f.jrd").c_str()));
  // The search writes each word's hits back into the caller's array, so `two` is changed by the
  // call.
  EXPECT_EQ(two[0].hitcount, 2);
  EXPECT_EQ(two[1].hitcount, 2);
}

}  // namespace
