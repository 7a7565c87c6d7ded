// Word lookup and word retrieval end to end: QUER over a built index with an update copy, then
// GETW, GETX and GETY through the session's request dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/dsframe.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"

namespace {

class WordSearch : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();  // the runtime's own word lookup
    ix.add("d1", "apple pear");
    ix.add("d2", "apple apply");
    ix.addUpdate("u1", "apple apex");
    ix.add("d3", "lo" + std::string(38, 'a') + " lo" + std::string(38, 'b') + " lo" + std::string(38, 'c'));
    ASSERT_EQ(ix.build(1), "");
    QSXDBAR *d = cb->dbar;
    d->primaryHighest = static_cast<int32_t>(ix.primaryHighest());
    d->updateHighest = static_cast<int32_t>(ix.updateHighest());
    d->cv17 = 3;
    d->canFixOpen = 'Y';
    ASSERT_EQ(openTables(true, {"ADIC", "ADOX", "ACOX", "ACAN", "AFIX", "1DIC", "1DOX", "1COX", "1CAN", "1FIX"}), "");
  }
  void TearDown() override {
    uint8_t r = 0;
    qsxdsa03_close_table(cb, &r);
    SearchSession::TearDown();
  }
  static std::string word(const std::string &text, int term) { return W(WordIndex::units(text, false), term); }
  static std::string mask(const std::string &text, int term) {
    return std::string("M") + static_cast<char>(term & 0xFF) + static_cast<char>(term >> 8) +
           quoted(WordIndex::units(text));
  }
  // GETW/GETX/GETY with a data text; the items as "number/text/count".
  std::vector<std::string> get(const char *code, const std::string &data, uint32_t capacity = 4096) {
    (void)engine.call(code, data, capacity);
    const uint8_t *out = result();
    std::vector<std::string> v;
    for (int i = 0; i < load_u16le(out + 12); ++i) {
      const uint8_t *it = out + 16 + 12 * i;
      std::string text(reinterpret_cast<const char *>(out) + load_u16le(it + 4), load_u16le(it + 6));
      v.push_back(std::to_string(load_u16le(it)) + "/" + WordIndex::narrow(text) + "/" +
                  std::to_string(load_u32le(it + 8)));
    }
    return v;
  }
  int32_t found() const { return static_cast<int32_t>(load_u32le(result() + QSXResultRecord::kFound)); }

  KovFixtureIndex ix;
};

TEST_F(WordSearch, AWordOverBothCopies) {
  ASSERT_LE(query(word("apple", 12), "QUER", true), 4);
  EXPECT_EQ(get("GETX", "12"), (std::vector<std::string>{"12//3"}));
  EXPECT_EQ(get("GETW", "12"), (std::vector<std::string>{}));
  // A word only in the update copy is found; a missing one ends the query without hits.
  ASSERT_LE(query(word("apex", 5), "QUER", true), 4);
  EXPECT_EQ(get("GETX", "5"), (std::vector<std::string>{"5//1"}));
  ASSERT_LE(query(word("plum", 5), "QUER", true), 4);
  EXPECT_EQ(found(), 0);
}

TEST_F(WordSearch, MaskedTermAndItsWordsInPortions) {
  ASSERT_LE(query(mask("ap*", 12), "QUER", true), 4);
  // The words by text, with their hits over both copies.
  std::vector<std::string> words = get("GETW", "a1b2");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].substr(words[0].find('/')), "/apex/1");
  EXPECT_EQ(words[1].substr(words[1].find('/')), "/apple/3");
  EXPECT_EQ(words[2].substr(words[2].find('/')), "/apply/1");
  EXPECT_EQ(get("GETY", "1").size(), 3u);
  // Three words of 80 bytes in the smallest output the dispatcher allows (256 bytes): two
  // items with their texts, return code 4 and the continuation flag; then the rest.
  ASSERT_LE(query(mask("lo*", 7), "QUER", true), 4);
  std::vector<std::string> first = get("GETW", "7", 256);
  EXPECT_EQ(rc(), 4);
  EXPECT_EQ(engine.rb()->bytes[5], 0x80);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].substr(first[1].find('/') + 1, 3), "lob");
  std::vector<std::string> rest = get("GETW", "");
  EXPECT_EQ(rc(), 0);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].substr(rest[0].find('/') + 1, 3), "loc");
}

TEST_F(WordSearch, RequestsWithoutTheirTermOrQueryAbend) {
  EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] { (void)engine.call("GETW", "1"); })), std::string("SR730"));
  ASSERT_LE(query(word("apple", 12), "QUER", true), 4);
  EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] { (void)engine.call("GETW", "13"); })), std::string("SR732"));
}

} // namespace
