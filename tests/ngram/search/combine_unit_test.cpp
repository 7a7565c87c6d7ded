// Same-unit proximity in the combination: without ranking only whether a unit holds every operand
// is asked, with ranking the operands' weights are summed per unit; both must keep the same hits.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ngram/search/vltdriver.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltProximityTest : public VltSearchFixture {
protected:
  ~VltProximityTest() override {
    VLT_STATUS s;
    VLTsearchIndex_Release(&handle_, &s);
  }

  // The hits of `order` over `words`, per document ("doc:pos/len ..."), ranked or not.
  std::map<int32_t, std::string> search(const std::vector<std::string> &words, const char *order, bool ranked) {
    std::vector<VLT_STRUCTWORD> w(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      std::memset(&w[i], 0, sizeof w[i]);
      w[i].type = 'W';
      w[i].casesens = 'N';
      w[i].precision = 100;
      w[i].wordp = words[i].c_str();
      w[i].wordlen = static_cast<int16_t>(words[i].size());
    }
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.codepage = 7;
    cond.cond_type = 3;
    cond.struct_num = static_cast<int32_t>(w.size());
    cond.struct_word = w.data();
    cond.struct_order = order;
    uint8_t rankdoc[16 * 20] = {};
    VLT_RANKINFO ri;
    std::memset(&ri, 0, sizeof ri);
    ri.rankcount = 20;
    ri.rankdoc = rankdoc;
    ri.weight_option = 0x10;
    ri.howto_operate = 'S';
    VLT_RESULT r;
    std::memset(&r, 0, sizeof r);
    r.res_type = 2;
    r.res_dataform = 1;
    VLT_STATUS s;
    VLTsearchIndex(&handle_, "abc", dir().c_str(), nullptr, cond, ranked ? &ri : nullptr, nullptr, nullptr, &r, &s);
    std::map<int32_t, std::string> out;
    EXPECT_EQ(s.retcode, 0) << s.errcode;
    if (s.retcode != 0 || !r.res_handle) return out;
    VLTsearchIndex_OpenResult(r.res_handle, nullptr, &s);
    for (;;) {
      VLT_OCC *o = nullptr;
      int32_t n = 0;
      float score = 0;
      VLTsearchIndex_LookResult_Doc(r.res_handle, -1, &o, &n, &score, nullptr, &s);
      if (s.retcode != 0) break;
      for (int32_t i = 0; i < n; ++i)
        out[static_cast<int32_t>(o[i].occ_doc)] += std::to_string(o[i].occ_doc) + ":" + std::to_string(o[i].occ_pos) +
                                                   "/" + std::to_string(o[i].occ_len) + " ";
    }
    VLTsearchIndex_CloseResult(r.res_handle, nullptr, &s);
    VLTsearchIndex_ReleaseResult(r.res_handle, &s);
    return out;
  }

  static std::string joined(const std::map<int32_t, std::string> &m) {
    std::string s;
    for (const auto &d : m) s += d.second;
    return s;
  }

  VLT_SEARCHHANDLE *handle_ = nullptr;
};

// Units holding every operand keep their operands' hits, other units lose theirs; a word
// repeated, three operands, a proximity below OR and AND, and documents whose last unit has no
// boundary after it.
TEST_F(VltProximityTest, UnitsWithEveryOperandKeepTheirHitsRankedOrNot) {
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
      {{"1111", "2222"}, "1 *0 2", "1:1/4 1:6/4 1:28/4 1:33/4 1:38/4 3:1/4 3:11/4 "},
      {{"2222", "2222"}, "1 *0 2", "1:6/4 1:12/4 1:33/4 2:7/4 3:1/4 4:12/4 "},
      {{"1111", "2222", "3333"}, "1 *0 2 *0 3", "1:23/4 1:28/4 1:33/4 1:38/4 3:1/4 3:6/4 3:11/4 "},
      {{"2222", "3333", "2222"}, "1 *0 2 *0 3", "1:12/4 1:17/4 1:23/4 1:33/4 3:1/4 3:6/4 4:7/4 4:12/4 "},
      {{"1111", "2222", "3333"}, "(1 *0 2) + 3",
       "1:1/4 1:6/4 1:17/4 1:23/4 1:28/4 1:33/4 1:38/4 2:18/4 3:1/4 3:6/4 3:11/4 4:1/4 4:7/4 "},
      {{"3333", "1111", "2222"}, "1 * (2 *0 3)", "1:1/4 1:6/4 1:17/4 1:23/4 1:28/4 1:33/4 1:38/4 3:1/4 3:6/4 3:11/4 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order);
    const std::map<int32_t, std::string> plain = search(c.words, c.order, false);
    EXPECT_EQ(joined(plain), c.hits);
    EXPECT_EQ(joined(search(c.words, c.order, true)), joined(plain));
  }
}

}  // namespace
