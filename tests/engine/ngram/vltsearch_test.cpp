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

TEST_F(VltSearchTest, RankedSearchGivesEachDocumentItsScoreAndTermCounts) {
  create("NG", false);
  ASSERT_TRUE(writeFileBytes(root + "a.txt", "apple apple apple pear\n"));
  ASSERT_TRUE(writeFileBytes(root + "b.txt", "apple pear\n"));
  ASSERT_TRUE(writeFileBytes(root + "c.txt", "plum\n"));
  schedule("NG", {{510, "a.txt"}, {510, "b.txt"}, {510, "c.txt"}});
  background("QSXUPDAT", "NG");
  const std::string r = search(searchRequest("NG", "apple", true));
  EXPECT_EQ(allOf(r, 106), (std::vector<std::string>{"a.txt", "b.txt"}));
  // The engine gets no ranking request, so it computes no score: each document carries 0.
  EXPECT_EQ(allOf(r, 2056), (std::vector<std::string>(2, std::string(4, '\0'))));
  // The term's count in each document, then its document frequency in the list of the index.
  const std::vector<std::string> counts = allOf(r, 2059);
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(be32(counts[0]), 3u);
  EXPECT_EQ(be32(counts[1]), 1u);
  EXPECT_EQ(be32(counts[2]), 2u);
  EXPECT_EQ(dataOf(r, 2058), "0001");
  // The frequency file went with the search.
  OsClDirectoryWalk walk{OsClLocation(work("NG").c_str())};
  for (bool more = walk.isValid(); more; more = walk.setToNext())
    EXPECT_EQ(std::string(walk.getNameWithoutPath()).find(".jrd"), std::string::npos) << walk.getNameWithoutPath();
}

TEST_F(VltSearchTest, RemovedDocumentIsNeverListed) {
  filled("NG", 4);
  schedule("NG", {{520, "d1.txt"}});
  background("QSXUPDAT", "NG");
  ASSERT_EQ(found("NG", "word1"), 1) << "the n-gram files still hold it";
  std::string r = search(searchRequest("NG", "common"));
  EXPECT_EQ(ids(r), (std::vector<std::string>{"d0.txt", "d2.txt", "d3.txt"}));
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 3u);
  r = search(searchRequest("NG", "word1"));
  EXPECT_TRUE(allOf(r, 106).empty());
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 0u);
  // With a maximum the removed document does not take a place of the ones delivered.
  r = search(searchRequest("NG", "common", false, 2));
  const std::vector<std::string> two = allOf(r, 106);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(std::count(two.begin(), two.end(), "d1.txt"), 0);
}

TEST_F(VltSearchTest, IndexWithoutDocumentsAnswersNone) {
  create("NG", false);
  const std::string r = search(searchRequest("NG", "common"));
  EXPECT_EQ(shapeOf(r), "50S 2053S 60 2063 2054 2051 2053E 50E 2061S 2052 2061E");
  EXPECT_EQ(dataOf(r, 2063), "0000");
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 0u);
}

TEST_F(VltSearchTest, ScopeOfThreeIndexesSearchesTheUsableOnes) {
  filled("NGA", 2);
  filled("NGC", 3);
  const std::string r = search(searchRequest("$$MSTR$$", "common", false, 0, {"NGA", "NOPE", "NGC"}));
  EXPECT_EQ(allOf(r, 2053).size(), 6u) << "three index parts";
  EXPECT_EQ(allOf(r, 60), (std::vector<std::string>{"NGA", "NOPE", "NGC"}));
  const std::vector<std::string> codes = allOf(r, 2063);
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(compactHex(codes[0]), "0000");
  EXPECT_NE(compactHex(codes[1]), "0000");
  EXPECT_EQ(compactHex(codes[2]), "0000");
  EXPECT_EQ(allOf(r, 106).size(), 5u);
  EXPECT_EQ(be32(allOf(r, 2052)[0]), 5u);
  EXPECT_EQ(allOf(r, 2062).size(), 3u) << "the probes once, for the whole query";
}
