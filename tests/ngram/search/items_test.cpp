// Numeric item searches over a small item index built by the creation calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ngram/search/vltmix.h"
#include "ngram/query/vltcond.h"
#include "ngram/text/vltnorm.h"
#include "ngram/text/vltterm.h"
#include "tests/ngram/search/searchfix.h"

namespace {

// A numeric term of one item: a range ('F') between two bounds or a set ('S') of values, with
// the keys it points at.
class NumericTerm {
public:
  // Encodes both bounds as item keys in the object's own buffers and points the term at them, so
  // the object must outlive each search that uses t. 'I' takes in a bound and 'X' leaves it out:
  // 42 to 100 with 'X' on the high side finds the value 42 but not 100.
  NumericTerm(int16_t item, double low, double high, uint8_t lowEq = 'I', uint8_t highEq = 'I') {
    std::memset(&t, 0, sizeof t);
    t.type = 'F';
    t.keys[0] = bounds_[0];
    t.keys[1] = bounds_[1];
    t.keyLen[0] = vlt_MakeNumItemKey(&low, item, 2, bounds_[0]);
    t.keyLen[1] = vlt_MakeNumItemKey(&high, item, 2, bounds_[1]);
    t.inclusion[0] = lowEq;
    t.inclusion[1] = highEq;
  }
  // Makes a set term from values in whatever order the caller lists them. All three vectors get
  // their full size before the first pointer is taken and are not resized later, so the addresses
  // stored in list_ and in the term stay valid.
  NumericTerm(int16_t item, const std::vector<double> &values)
      : keys_(values.size(), std::vector<vlt_uchar>(12)), list_(values.size()), lens_(values.size()) {
    for (size_t i = 0; i < values.size(); ++i) {
      list_[i] = keys_[i].data();
      lens_[i] = vlt_MakeNumItemKey(&values[i], item, 2, list_[i]);
    }
    std::memset(&t, 0, sizeof t);
    t.type = 'S';
    t.keyList = list_.data();
    t.keyLenList = lens_.data();
    t.keyCount = static_cast<int32_t>(values.size());
  }
  // The term holds raw pointers into this object's buffers; a member-wise copy would point at the
  // buffers of the object it was copied from, and dangle once that one is gone.
  NumericTerm(const NumericTerm &) = delete;
  NumericTerm &operator=(const NumericTerm &) = delete;

  VLT_TERM t;

private:
  vlt_uchar bounds_[2][12];
  std::vector<std::vector<vlt_uchar>> keys_;
  std::vector<vlt_uchar *> list_;
  std::vector<int32_t> lens_;
};

class VltItemTest : public VltSearchFixture {
protected:
  // Runs after a failed assertion too, so an opened index is closed in every case. A test that
  // never calls buildItems, such as the pair sorter's, passes the zeroed handle here.
  ~VltItemTest() override { vlt_CloseSearchIndex(&h_); }
  // An item index "itm" whose documents hold values of numeric item `kItem`.
  struct CharItem {
    int16_t number;
    std::string text;
  };
  // Builds the index from the character documents followed by the numeric ones, then opens it into
  // h_ for run(). Call it once per test, because h_ is opened without closing what it held before.
  void buildItems(const std::vector<std::pair<int32_t, std::vector<double>>> &docs,
                  const std::vector<std::pair<int32_t, std::vector<CharItem>>> &charDocs = {}) {
    // The character items' texts stay in charDocs while the index is built.
    std::vector<std::pair<int32_t, std::vector<VLT_ITEM>>> all;
    for (const auto &d : charDocs) {
      std::vector<VLT_ITEM> items(d.second.size());
      for (size_t i = 0; i < items.size(); ++i) {
        std::memset(&items[i], 0, sizeof items[i]);
        items[i].item_number = d.second[i].number;
        items[i].item_type = 'C';
        items[i].char_ptr = d.second[i].text.data();
        items[i].char_len = static_cast<int16_t>(d.second[i].text.size());
      }
      // Copying the items copies only their char_ptr values, which still point into the strings of
      // charDocs.
      all.push_back({d.first, items});
    }
    for (const auto &d : docs) {
      std::vector<VLT_ITEM> items(d.second.size());
      for (size_t i = 0; i < items.size(); ++i) {
        std::memset(&items[i], 0, sizeof items[i]);
        items[i].item_number = kItem;
        items[i].item_type = 'N';
        items[i].num_value = d.second[i];
      }
      all.push_back({d.first, items});
    }
    buildItemIndex("itm", all);
    // A fatal assertion inside buildItemIndex returns from that function only, so without this
    // check the code would go on to open an index that was not built.
    if (HasFatalFailure()) return;
    vlt_StatusClear(&st_);
    ASSERT_EQ(vlt_OpenSearchIndex(&h_, "itm", dir().c_str(), vlt_ItemLetters, &st_), 0)
        << st_.retcode << "/" << st_.errcode;
  }
  // Searches the opened index and returns the hits as text, or "error retcode/errcode" when the
  // search fails, so a failing call shows its codes in the caller's comparison. With a limit of 0
  // the tests get every hit.
  std::string run(VLT_TERM *t, int32_t limit = 0, uint8_t *stop = nullptr) {
    VLT_RESSET set;
    vlt_StatusClear(&st_);
    EXPECT_EQ(vlt_ResSetInit(&set, nullptr, limit, 0, nullptr, nullptr, nullptr, &st_), 0);
    // The index may have no second part; the search then gets a null pointer in its place.
    VLT_OPENPART *x = h_.present[VLT_PART_PRIMX] ? &h_.part[VLT_PART_PRIMX] : nullptr;
    std::string out = vlt_TermSearchMix(t, &h_.part[VLT_PART_PRIM], x, &set, &st_) != 0
                          ? "error " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode)
                          : dump(&set);
    // The flag is read before the set is freed.
    if (stop) *stop = set.stop;
    vlt_ResSetFree(&set);
    return out;
  }
  // Has to be the same in the documents and in the terms, since the item number goes into each
  // key.
  static constexpr int kItem = 7;
  VLT_SEARCHHANDLE h_{};
  VLT_STATUS st_;
};

TEST_F(VltItemTest, NumericRanges) {
  // Document 3 holds two values, yet the range over everything lists it once. Document 5 holds
  // exactly 0, which shows whether an excluded high bound of 0 is respected.
  buildItems({{1, {5.0}}, {2, {-3.5}}, {3, {5.0, 100.0}}, {4, {42.0}}, {5, {0.0}}, {6, {1e9}}, {7, {-1e9}}});
  struct Case {
    const char *name;
    double low, high;
    uint8_t lowEq, highEq;
    const char *hits;
  } cases[] = {
      {"0 to 10, bounds included", 0, 10, 'I', 'I', "1:1/0 3:1/0 5:1/0 "},
      {"equal bounds, low bound excluded: nothing", 5, 5, 'X', 'I', ""},
      {"equal bounds included: the value", 5, 5, 'I', 'I', "1:1/0 3:1/0 "},
      {"negative values order below positive ones", -1e10, 0, 'I', 'X', "2:1/0 7:1/0 "},
      {"high bound excluded", 42, 100, 'I', 'X', "4:1/0 "},
      {"everything", -1e12, 1e12, 'I', 'I', "1:1/0 2:1/0 3:1/0 4:1/0 5:1/0 6:1/0 7:1/0 "},
      {"an empty range", 101, 999, 'I', 'I', ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NumericTerm n(kItem, c.low, c.high, c.lowEq, c.highEq);
    EXPECT_EQ(run(&n.t), c.hits);
  }
  // The hit limit cuts the documents and raises the stop flag.
  NumericTerm all(kItem, -1e12, 1e12);
  // All seven documents match this range; with a limit of 2 only documents 1 and 2 come back.
  uint8_t stop = 0;
  EXPECT_EQ(run(&all.t, 2, &stop), "1:1/0 2:1/0 ");
  EXPECT_EQ(stop, 'Y');
}

TEST_F(VltItemTest, NumericSetsFindEachValue) {
  // The set below is unsorted and contains 7, which no document holds: a missing value adds
  // nothing, and hits come back in document order rather than in the order of the set.
  buildItems({{1, {5.0}}, {2, {-3.5}}, {3, {5.0, 100.0}}, {4, {42.0}}, {5, {0.0}}});
  NumericTerm set(kItem, {100.0, -3.5, 7.0, 0.0});
  EXPECT_EQ(run(&set.t), "2:1/0 3:1/0 5:1/0 ");
}

// More distinct values than one directory window holds: the narrowing by single entries and the
// window searched in memory find the same entries as a walk would.
TEST_F(VltItemTest, RangesAndSetsOverMoreValuesThanOneWindow) {
  // Document d holds the value 3 * d, so expected hits follow by division: 9000 to 9007 covers
  // 9000, 9003 and 9006, that is documents 3000 to 3002. The largest value is 21000, which is why
  // a range from 21001 is empty.
  std::vector<std::pair<int32_t, std::vector<double>>> docs;
  for (int32_t d = 1; d <= 7000; ++d) docs.push_back({d, {static_cast<double>(d) * 3}});
  buildItems(docs);
  // Guards the premise of the test: with too few directory entries the cases below would pass
  // without leaving the first windows.
  ASSERT_GT(h_.part[VLT_PART_PRIM].hdr.varSlots, 3276 * 2);
  struct Case {
    const char *name;
    double low, high;
    const char *hits;
  } cases[] = {
      {"inside the first window", 3, 9, "1:1/0 2:1/0 3:1/0 "},
      {"far into the directory", 9000, 9007, "3000:1/0 3001:1/0 3002:1/0 "},
      {"bounds between values", 20990, 1e9, "6997:1/0 6998:1/0 6999:1/0 7000:1/0 "},
      {"past the last value", 21001, 1e9, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NumericTerm n(kItem, c.low, c.high);
    EXPECT_EQ(run(&n.t), c.hits);
  }
  // 6001 and 5999 lie on either side of the stored 6000 and must not match it; 3, 7500 and 12000
  // belong to documents 1, 2500 and 4000.
  NumericTerm set(kItem, {12000, 3, 6001, 5999, 7500});
  EXPECT_EQ(run(&set.t), "1:1/0 2500:1/0 4000:1/0 ");
}

// ---- Pair sorter ------------------------------------------------------------------------------

std::vector<std::string> runFiles(const std::string &dir) {
  // Only names starting with '!' count as run files, so other files in the directory don't disturb
  // the checks.
  std::vector<std::string> out;
  for (const std::string &f : dirEntries(dir))
    if (!f.empty() && f[0] == '!') out.push_back(f);
  return out;
}

TEST_F(VltItemTest, PairSorterSpillsToRunFilesAndRemovesThem) {
  struct Case {
    const char *name;
    int32_t memory;
    int32_t pairs;
  } cases[] = {
      {"in memory", 1000, 300},
      {"one spill", 200, 300},
      {"many spills, the array a single pair", 1, 50},
      {"spills exactly at the limit", 100, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VltPair> in;
    // The first members come out of order, 0, 62, 27 and so on. The pairs repeat after 291 steps,
    // so the cases with 300 pairs contain nine duplicates.
    for (int32_t i = 0; i < c.pairs; ++i) in.push_back({(i * 7919) % 97, i % 3});  // duplicates included
    std::vector<VltPair> got;
    {
      VLT_PAIRSORT ps;
      vlt_PairSortInit(&ps, dir().c_str(), c.memory);
      for (const VltPair &pr : in) ASSERT_EQ(vlt_PairSortAdd(&ps, pr.first, pr.second, &st_), 0) << st_.errcode;
      // However often the sorter spills, it uses one file: 50 pairs with room for a single one
      // still leave one. Up to the memory limit there is none.
      EXPECT_EQ(runFiles(dir()).size(), c.pairs > c.memory ? 1u : 0u);
      ASSERT_EQ(vlt_PairSortFinish(&ps, &st_), 0);
      VltPair pr;
      bool have = true;
      // The call that finds nothing left clears `have` and delivers no pair, so `pr` is stored
      // only after checking it.
      while (have) {
        ASSERT_EQ(vlt_PairSortNext(&ps, &pr, &have, &st_), 0) << st_.errcode;
        if (have) got.push_back(pr);
      }
      vlt_PairSortFree(&ps);
      EXPECT_TRUE(runFiles(dir()).empty());
    }
    // Comparing whole vectors checks the order and also that duplicates are kept.
    std::sort(in.begin(), in.end());
    EXPECT_EQ(got, in);
  }
  // A sorter dropped while delivering, and one whose spill cannot create its file.
  {
    VLT_PAIRSORT ps;
    vlt_PairSortInit(&ps, dir().c_str(), 2);
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(vlt_PairSortAdd(&ps, 5 - i, 0, &st_), 0);
    // Neither read to its end nor freed explicitly: leaving the scope alone has to remove the run
    // file made by five pairs with room for two.
    ASSERT_EQ(vlt_PairSortFinish(&ps, &st_), 0);
  }
  EXPECT_TRUE(runFiles(dir()).empty());
  VLT_PAIRSORT bad;
  const std::string missing = dir() + "/none";
  vlt_PairSortInit(&bad, missing.c_str(), 1);
  vlt_StatusClear(&st_);
  // The first pair fits in memory, so the missing directory goes unnoticed until the second forces
  // a spill, which returns 3.
  ASSERT_EQ(vlt_PairSortAdd(&bad, 1, 1, &st_), 0);
  EXPECT_EQ(vlt_PairSortAdd(&bad, 2, 1, &st_), 3);
  EXPECT_TRUE(runFiles(dir()).empty());
}

// A text item term as the condition conversion makes it, prepared for the item index.
struct TextItemTerm {
  // The converted term, the buffer vlt_PrepareTerm hands over, and the search text that the
  // condition item points into, kept together so that they last as long as the search.
  VLT_TERM t;
  vlt_uchar *buf = nullptr;
  std::string text;
  ~TextItemTerm() { std::free(buf); }
};

TEST_F(VltItemTest, TextItemsMatchInsideOneValue) {
  // Documents 3, 4 and 6 are the near misses for "a*z": the first has the value under item 6, the
  // second has "ab" and "cz" as separate values, and in "jazz" the match would not start at the
  // value's beginning.
  buildItems({}, {{1, {{5, "a quiz"}}},
                  {2, {{5, "avocado"}}},
                  {3, {{6, "az"}}},
                  {4, {{5, "ab"}, {5, "cz"}}},
                  {5, {{5, "az"}}},
                  {6, {{5, "jazz"}}},
                  {7, {{5, "abz"}}}});
  struct Case {
    const char *name;
    const char *text;
    const char *hits;
  } cases[] = {
      {"any-length mask between two letters: one value of the item only", "a*z", "1:522/6 5:522/2 7:522/3 "},
      {"one-character mask", "a?z", "7:522/3 "},
      {"a whole value", "avocado", "2:522/7 "},
      {"a value's beginning", "av*", "2:522/7 "},
      {"a value's end", "*do", "2:522/7 "},
      {"a word inside a value: the hit is the value", "*qui*", "1:522/6 "},
      {"nothing", "b*q", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with a null buffer and frees its own at
    // the end of the round.
    TextItemTerm ti;
    ti.text = c.text;
    VLT_CONDITEM item;
    std::memset(&item, 0, sizeof item);
    item.item_number = 5;
    item.item_type = 'C';
    item.char_ptr = ti.text.data();
    item.char_len = static_cast<int16_t>(ti.text.size());
    item.char_mask[0] = '*';
    item.char_mask[1] = '?';
    item.char_precision = 100;
    item.char_casesens = 'C';
    // Conversion fills the term from the item, and only then can vlt_PrepareTerm work on it; run()
    // needs the prepared form.
    ASSERT_EQ(vlt_ConvCharItem(vlt_MakeCpDesc(7), &item, 0, &ti.t, &st_), 0);
    const uint8_t opts[4] = {7, 3, 0, 0};
    ASSERT_EQ(vlt_PrepareTerm(&ti.t, 1, vlt_MakeCpDesc(7), opts, &ti.buf, &st_), 0) << st_.errcode;
    EXPECT_EQ(run(&ti.t), c.hits);
  }
}

}  // namespace
