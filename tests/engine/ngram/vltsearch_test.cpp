// N-gram searches through "QSXSRCHSRCH" on a started instance: the found documents' external ids
// and hits, ranked output, removed documents, an index without documents and a search over
// several indexes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/server/controllers.h"
#include "engine/server/proxy.h"
#include "engine/server/srchindex.h"
#include "services/error/reason.h"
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

// N-gram indexes damaged outside the server in ways the engine's checks find when they open the
// index: a posting file cut short, every file of the engine changed inside (headers and
// directories), a posting file lost. Every search answers the same error, and the update stops
// with the engine's reason (1151 to 1197; a lost file: the open error naming it, 1000), again
// after the functions were reset.
TEST_F(VltSearchTest, DamageTheOpeningChecksFindFailsEverySearchAndStopsTheUpdate) {
  struct Case {
    const char *what;
    std::function<void(const std::string &id)> damage;
    unsigned long lowest = 1151, highest = 1197;
  } cases[] = {
      {"posting file cut short",
       [&](const std::string &id) {
         const std::string pos = data(id) + id + ".POS";
         const std::string bytes = readFileBytes(pos);
         ASSERT_GT(bytes.size(), 16u);
         ASSERT_EQ(truncate(pos.c_str(), static_cast<off_t>(bytes.size() - 7)), 0);
       }},
      {"every file of the engine changed inside",
       [&](const std::string &id) {
         const std::set<std::string> files = engineFiles(id);
         ASSERT_GE(files.size(), 4u);
         for (const std::string &f : files) {
           std::string bytes = readFileBytes(f);
           for (size_t i = bytes.size() / 8; i < bytes.size() * 7 / 8; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
           ASSERT_TRUE(writeFileBytes(f, bytes));
         }
       }},
      {"posting file lost", [&](const std::string &id) { ASSERT_EQ(unlink((data(id) + id + ".POS").c_str()), 0); },
       1000, 1000},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "NG" + std::to_string(round++);
    filled(id, 4);
    ASSERT_NO_FATAL_FAILURE(c.damage(id));
    std::set<unsigned long> answers;
    for (const char *word : {"word0", "common", "word3", "nowhere"}) {
      std::string r;
      answers.insert(errorIdOf([&] { run(searchRequest(id, word), &r); }));
      EXPECT_TRUE(allOf(r, 106).empty()) << word;
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(*answers.begin(), 0u);
    QSXSrchIndex index(*env_, QSXIndexID(id.c_str(), id.size()), QSX_FOREGROUND);
    QSXUpdateCtr *update = index.get_pCEP()->get_updateCtr();
    for (int reset = 0; reset < 2; ++reset) {
      writeDocs(4 + reset, 5 + reset);
      schedule(id, {{510, "d" + std::to_string(4 + reset) + ".txt"}});
      background("QSXUPDAT", id);
      const QSXAtCtr *record = update->get_sharedRecord();
      ASSERT_FALSE(record->_errorTime.isReseted()) << "the update did not stop";
      const unsigned long reason = reasexc::getExcID(std::string(record->_reason.get_value(), 5).c_str());
      EXPECT_GE(reason, c.lowest);
      EXPECT_LE(reason, c.highest);
      // The functions reset, as kovixctl -reset does: the run stopped the schedule function too.
      ASSERT_TRUE(ok([&] {
        update->resetError();
        index.get_pCEP()->get_queueCtr()->resetError();
      }));
    }
  }
}
