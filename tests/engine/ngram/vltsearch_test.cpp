// N-gram searches through "QSXSRCHSRCH" on a started instance: the found documents' external ids
// and hits, ranked output, removed documents, an index without documents and a search over
// several indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "tests/engine/ngram/vltrequests.h"
#include "tests/support/qsxtest.h"

namespace {

using requestitems::allOf;
using requestitems::dataOf;
using requestitems::shapeOf;

// A search of one index (or, with `indexes`, of those indexes) for one word.
std::string searchRequest(const std::string &index, const std::string &word, bool ranked = false,
                          uint16_t maximum = 0, const std::vector<std::string> &indexes = {}) {
  QSXRequestWriter w;
  w.start(2011).item(2, "x").item(60, index);
  if (indexes.empty()) {
    w.item(4, "x");
  } else {
    w.start(900);
    for (const std::string &i : indexes) w.start(50).item(60, i).end(50);
    w.end(900);
  }
  if (maximum) w.ushort(102, maximum);
  if (ranked) w.item(103, "");
  w.ushort(115, 850).ushort(116, 2511).start(200).item(211, word).end(200);
  return requestitems::request("QSXSRCHSRCH", w.end(2011));
}

uint32_t be32(const std::string &s, size_t at = 0) {
  return load_u32be(reinterpret_cast<const uint8_t *>(s.data()) + at);
}

class VltSearchTest : public VltRequestTest {
protected:
  // An n-gram index "NG" holding the documents d0.txt .. d<n-1>.txt.
  void filled(const std::string &id, int n) {
    create(id, false);
    writeDocs(0, n);
    std::vector<std::pair<unsigned, std::string>> docs;
    for (int i = 0; i < n; ++i) docs.push_back({510, "d" + std::to_string(i) + ".txt"});
    schedule(id, docs);
    background("QSXUPDAT", id);
  }
  std::string search(const std::string &req) {
    std::string reply;
    EXPECT_EQ(runOk(req, &reply), 0);
    return reply;
  }
  static std::vector<std::string> ids(const std::string &reply) {
    std::vector<std::string> out = allOf(reply, 106);
    std::sort(out.begin(), out.end());
    return out;
  }
};

} // namespace

TEST_F(VltSearchTest, FoundDocumentsComeBackWithTheirIdsAndHits) {
  filled("NG", 4);
  std::string r = search(searchRequest("NG", "word2"));
  EXPECT_EQ(shapeOf(r), "50S 2053S 60 2063 2054 2051 2055S 106 3000S 3001 3002 3000E 2055E 2051 2053E 50E "
                        "2061S 2052 2062 2062 2062 2061E");
  EXPECT_EQ(allOf(r, 106), std::vector<std::string>{"d2.txt"});
  EXPECT_EQ(be32(allOf(r, 2054)[0]), 4u) << "documents of the index";
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 1u);
  r = search(searchRequest("NG", "common"));
  EXPECT_EQ(ids(r), (std::vector<std::string>{"d0.txt", "d1.txt", "d2.txt", "d3.txt"}));
  EXPECT_EQ(allOf(r, 3000).size(), 8u) << "a hit structure per document";
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 4u);
}
