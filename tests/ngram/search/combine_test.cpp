// The combination over an intermediate set that spills to its temporary file: documents whose hits
// lie in memory, in the file, and across the end of a reader's window give the hits counted from
// the texts, and the same hits as the one-hit-at-a-time combination that a range restriction
// asks for. Same-unit proximity keeps the same hits without ranking (only whether a unit holds
// every operand is asked) as with it (the operands' weights summed per unit).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ngram/search/vltcombine.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltCombineTest : public VltSearchFixture {
protected:
  ~VltCombineTest() override { VLTsearchIndex_Release(&handle_, &st_); }

  // The hits of a structured search of `words` under `order` (work directory set, so that the
  // intermediate set spills), as one (document, position, length) triple a line; `range` puts a
  // range of units 1 to 5 of boundary 0 (the whole document) on the first word; `ranked` asks for
  // the best 20 documents (strict operators), their hits then sorted as an unranked result's.
  std::string search(const std::vector<std::string> &words, const char *order, bool range, bool ranked = false) {
    std::vector<VLT_STRUCTWORD> w(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      std::memset(&w[i], 0, sizeof w[i]);
      w[i].type = 'W';
      w[i].casesens = 'N';
      w[i].precision = 100;
      w[i].wordp = words[i].c_str();
      w[i].wordlen = static_cast<int16_t>(words[i].size());
    }
    VLT_RANGE whole{1, 5};
    if (range) w[0].rangenum = 1, w[0].range = &whole;
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.codepage = 7;
    cond.cond_type = 3;
    cond.struct_num = static_cast<int32_t>(w.size());
    cond.struct_word = w.data();
    cond.struct_order = order;
    VLT_RESULT res;
    std::memset(&res, 0, sizeof res);
    res.res_type = 2;
    res.res_dataform = 1;
    res.res_handle_memory = 64 << 20;
    uint8_t rankdoc[16 * 20] = {};
    VLT_RANKINFO ri;
    std::memset(&ri, 0, sizeof ri);
    ri.rankcount = 20;
    ri.rankdoc = rankdoc;
    ri.weight_option = 0x10;
    ri.howto_operate = 'S';
    const std::string wd = dir();
    VLTsearchIndex(&handle_, "abc", dir().c_str(), wd.c_str(), cond, ranked ? &ri : nullptr, nullptr, nullptr, &res,
                   &st_);
    if (st_.retcode != 0) return "rc " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    if (!res.res_handle) return "";
    VLT_STATUS s;
    VLTsearchIndex_OpenResult(res.res_handle, nullptr, &s);
    std::vector<VLT_OCC> all(static_cast<size_t>(res.result_occnum) + 1);
    const int32_t got =
        VLTsearchIndex_GetResult(res.res_handle, 0, res.result_occnum, all.data(), nullptr, nullptr, &s);
    VLTsearchIndex_CloseResult(res.res_handle, nullptr, &s);
    VLTsearchIndex_ReleaseResult(res.res_handle, &s);
    if (ranked)
      std::stable_sort(all.begin(), all.begin() + std::max(got, 0),
                       [](const VLT_OCC &a, const VLT_OCC &b) { return a.occ_doc < b.occ_doc; });
    std::string out;
    for (int32_t i = 0; i < got; ++i) {
      const VLT_OCC &o = all[static_cast<size_t>(i)];
      out += std::to_string(o.occ_doc) + ":" + std::to_string(o.occ_pos) + "/" + std::to_string(o.occ_len) + "\n";
    }
    return out;
  }

  VLT_SEARCHHANDLE *handle_ = nullptr;
  VLT_STATUS st_{};
};

size_t lines(const std::string &s) {
  size_t n = 0;
  for (char ch : s) n += ch == '\n';
  return n;
}

// 400 documents of about 200 words "1111" each (80,000 hits, more than the intermediate set keeps
// in memory); every third document also holds "2222" one to four times, every fifth "3333" once.
TEST_F(VltCombineTest, SpilledTermsCombineAsCountedFromTheTexts) {
  std::vector<std::pair<int32_t, std::string>> docs;
  size_t ones = 0, onesWithTwo = 0, twos = 0, threes = 0, onesWithTwoOrThree = 0;
  for (int32_t d = 1; d <= 400; ++d) {
    const int n1 = 180 + d % 41, n2 = d % 3 == 0 ? 1 + d % 4 : 0, n3 = d % 5 == 0 ? 1 : 0;
    std::string text;
    for (int i = 0; i < n1; ++i) {
      text += "1111 ";
      if (i < n2) text += "2222 ";
      if (i == 7 && n3) text += "3333. ";
    }
    docs.push_back({d, text});
    ones += static_cast<size_t>(n1);
    twos += static_cast<size_t>(n2);
    threes += static_cast<size_t>(n3);
    if (n2) onesWithTwo += static_cast<size_t>(n1);
    if (n2 || n3) onesWithTwoOrThree += static_cast<size_t>(n1);
  }
  build(docs);
  struct Case {
    std::vector<std::string> words;
    const char *order;
    size_t hits;
  };
  const Case cases[] = {
      {{"1111", "2222"}, "1 * 2", onesWithTwo + twos},
      {{"2222", "1111"}, "1 * 2", onesWithTwo + twos},
      {{"1111", "2222"}, "1 + 2", ones + twos},
      {{"1111", "1111"}, "1 * 2", ones},
      {{"1111", "2222", "3333"}, "1 * (2 + 3)", onesWithTwoOrThree + twos + threes},
      {{"1111", "2222", "1111"}, "1 + 2 + 3", ones + twos},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order + std::string(" ") + c.words[0]);
    const std::string plain = search(c.words, c.order, false);
    EXPECT_EQ(lines(plain), c.hits);
    const std::string oneByOne = search(c.words, c.order, true);
    EXPECT_TRUE(plain == oneByOne) << lines(plain) << " against " << lines(oneByOne) << " hits";
  }
}

// Units holding every operand keep their operands' hits, other units lose theirs; a word
// repeated, three operands, a proximity below OR and AND, and documents whose last unit has no
// boundary after it.
TEST_F(VltCombineTest, UnitsWithEveryOperandKeepTheirHitsRankedOrNot) {
  build({{1, "1111 2222. 2222 3333. 3333 1111 2222 1111."},
         {2, "1111. 2222. 1111 3333"},
         {3, "2222 3333 1111"},
         {4, "3333. 3333 2222. 1111"}});
  struct Case {
    std::vector<std::string> words;
    const char *order;
    const char *hits;
  };
  const Case cases[] = {
      {{"1111", "2222"}, "1 *0 2", "1:1/4\n1:6/4\n1:28/4\n1:33/4\n1:38/4\n3:1/4\n3:11/4\n"},
      {{"2222", "2222"}, "1 *0 2", "1:6/4\n1:12/4\n1:33/4\n2:7/4\n3:1/4\n4:12/4\n"},
      {{"1111", "2222", "3333"}, "1 *0 2 *0 3", "1:23/4\n1:28/4\n1:33/4\n1:38/4\n3:1/4\n3:6/4\n3:11/4\n"},
      {{"2222", "3333", "2222"}, "1 *0 2 *0 3", "1:12/4\n1:17/4\n1:23/4\n1:33/4\n3:1/4\n3:6/4\n4:7/4\n4:12/4\n"},
      {{"1111", "2222", "3333"}, "(1 *0 2) + 3",
       "1:1/4\n1:6/4\n1:17/4\n1:23/4\n1:28/4\n1:33/4\n1:38/4\n2:18/4\n3:1/4\n3:6/4\n3:11/4\n4:1/4\n4:7/4\n"},
      {{"3333", "1111", "2222"}, "1 * (2 *0 3)",
       "1:1/4\n1:6/4\n1:17/4\n1:23/4\n1:28/4\n1:33/4\n1:38/4\n3:1/4\n3:6/4\n3:11/4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order);
    const std::string plain = search(c.words, c.order, false);
    EXPECT_EQ(plain, c.hits);
    EXPECT_EQ(search(c.words, c.order, false, true), plain);
  }
}

}  // namespace
