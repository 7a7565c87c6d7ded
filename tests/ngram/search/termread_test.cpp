// Reading the posting lists of a term and writing its result: a masked word whose vocabulary
// words spread over many documents, searched through the export and read back document by
// document, in memory and spilled.
#include <algorithm>
#include <string>
#include <vector>

#include "ngram/search/vltdriver.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltTermReadTest : public VltSearchFixture {
protected:
  ~VltTermReadTest() override { VLTsearchIndex_Release(&handle_, &st_); }

  // Every hit of a query of the condition language as "doc:pos/len ", read with LookResult_Doc
  // document after document (`backwards`: from the last document to the first, each asked for by
  // its offset, the text still in ascending order); `memory` bytes of hits are kept in memory (0:
  // all), the rest spilled to the index directory.
  std::string search(const char *query, int32_t memory, bool backwards = false) {
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.codepage = 7;
    cond.cond_type = 2;
    cond.query = query;
    VLT_RESULT res;
    std::memset(&res, 0, sizeof res);
    res.res_type = 2;
    res.res_dataform = 1;
    res.res_handle_memory = memory;
    VLTsearchIndex(&handle_, "abc", dir().c_str(), memory > 0 ? dir().c_str() : nullptr, cond, nullptr, nullptr,
                   nullptr, &res, &st_);
    if (st_.retcode != 0) return "search " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode);
    std::string out;
    if (!res.res_handle) return out;
    VLT_STATUS s;
    VLTsearchIndex_OpenResult(res.res_handle, nullptr, &s);
    std::vector<std::string> perDoc;
    for (int32_t k = 0;; ++k) {
      const int32_t ask = backwards ? res.result_docnum - 1 - k : -1;
      if (backwards && ask < 0) break;
      VLT_OCC *o = nullptr;
      int32_t n = 0;
      VLTsearchIndex_LookResult_Doc(res.res_handle, ask, &o, &n, nullptr, nullptr, &s);
      if (s.retcode == 123) break;
      if (s.retcode != 0) {
        perDoc.push_back("read " + std::to_string(s.retcode));
        break;
      }
      std::string doc;
      for (int32_t i = 0; i < n; ++i)
        doc += std::to_string(o[i].occ_doc) + ":" + std::to_string(o[i].occ_pos) + "/" + std::to_string(o[i].occ_len) + " ";
      perDoc.push_back(doc);
    }
    if (backwards) std::reverse(perDoc.begin(), perDoc.end());
    for (const std::string &d : perDoc) out += d;
    VLTsearchIndex_CloseResult(res.res_handle, nullptr, &s);
    VLTsearchIndex_ReleaseResult(res.res_handle, &s);
    return out;
  }

  VLT_SEARCHHANDLE *handle_ = nullptr;
  VLT_STATUS st_{};
};

// Documents far apart and close together, few and many hits each (one of them more than a span
// of documents holds), words of several lengths sharing letters: the union of the vocabulary
// words of "ab*" must give every occurrence once, in document and position order.
TEST_F(VltTermReadTest, MaskedWordOverManyDocuments) {
  const std::vector<std::string> vocab = {"ab", "abc", "abd", "abcd", "abba", "abacus", "abx", "aby", "abzz"};
  std::vector<std::pair<int32_t, std::string>> docs;
  std::string expected;
  int32_t doc = 1;
  for (int i = 0; i < 400; ++i) {
    doc += i % 50 == 0 ? 5000 : 1 + i % 3;
    const int words = i == 77 ? 20000 : i % 11 == 0 ? 0 : 1 + (i * 7) % 40;
    std::string text;
    int32_t at = 1;  // positions count the characters other than blanks, from 1
    for (int k = 0; k < words; ++k) {
      const std::string &w = (k + i) % 4 == 0 ? std::string("zq") : vocab[static_cast<size_t>(k * 5 + i) % vocab.size()];
      text += w + " ";
      if (w != "zq") expected += std::to_string(doc) + ":" + std::to_string(at) + "/" + std::to_string(w.size()) + " ";
      at += static_cast<int32_t>(w.size());
    }
    if (text.empty()) text = "zq";
    docs.push_back({doc, text});
  }
  build(docs);
  struct Case {
    const char *name;
    int32_t memory;
    bool backwards;
  } cases[] = {{"all hits in memory", 0, false},
               {"spilled after 256 hits", 4096, false},
               {"spilled after 8192 hits", 131072, false},
               {"spilled, read from the last document back", 4096, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search("ab*", c.memory, c.backwards), expected);
  }
}

}  // namespace
