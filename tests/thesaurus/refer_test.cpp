// Lookup through the word index with related words, top words, and expansion of a structured
// search condition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/thesaurus/nuxttest.h"
#include "thesaurus/nuxtrefer.h"

using namespace nuxttest;

namespace {

NUXT_PATH pathOf(uint8_t relations, uint32_t maxWords, int32_t maxDepth, uint8_t minStrength = 0) {
  NUXT_PATH p;
  std::memset(&p, 0, sizeof p);
  p.relations = relations;
  p.maxWords = maxWords;
  p.maxDepth = maxDepth;
  p.minStrength = minStrength;
  return p;
}

NUXT_WORD wordOf(const std::string &text) {
  NUXT_WORD w;
  std::memset(&w, 0, sizeof w);
  std::memcpy(w.text, text.data(), std::min<size_t>(text.size(), 64));
  w.length = static_cast<uint16_t>(text.size());
  w.precision = 100;
  return w;
}

const uint8_t kAll = NUXT_PATH_SYNONYM | NUXT_PATH_RELATED | NUXT_PATH_HIGHER | NUXT_PATH_LOWER;

struct Found {
  NUXT_STATUS st;
  std::vector<std::string> entries;  // "text d<depth> k<kind> s<strength> p<parent>"
};

Found refer(const std::string &dir, const NUXT_WORD *word, const NUXT_PATH &path,
            NUXT_SEARCHBUF **slot = nullptr) {
  std::vector<NUXT_WORDENTRY> room(path.maxWords + 1);
  NUXT_WORDINF inf = {room.data(), 77, {}};
  Found f;
  f.st = cleared();
  vltNUXTrefer(slot, "th", dir.c_str(), word, &path, nullptr, &inf, &f.st);
  for (uint32_t i = 0; i < inf.count; ++i) {
    const NUXT_WORDENTRY &e = room[i];
    f.entries.push_back(lower(std::string(e.text, e.length)) + " d" + std::to_string(e.depth) + " k" +
                        std::to_string(e.relation.kind) + " s" + std::to_string(e.strength) +
                        " p" + std::to_string(e.parent));
  }
  return f;
}

class NuxtRefer : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(regist(dir_.path(), "th",
                     ":WORDS :SYNONYM\ncar\nautomobile :80\n.LOWER_THAN vehicle\n"
                     ":WORDS\ntruck\n.LOWER_THAN vehicle :30\n"
                     ":WORDS :RELATED\nroad\nstreet\n"
                     ":WORDS :RELATED\nlonely :50\nroad\n"
                     ":WORDS :SYNONYM\nsolo\nsolo\nsingle\n")
                  .retcode,
              0u);
  }
  KovTempDir dir_;
};

TEST_F(NuxtRefer, WalksRelationsBreadthFirst) {
  NUXT_WORD car = wordOf("car");
  Found f = refer(dir_.path(), &car, pathOf(kAll, 10, 5));
  ASSERT_EQ(f.st.retcode, 0u) << f.st.errcode;
  // car's own entry is not listed; its children have depth 1 and parent -1; vehicle's further
  // lower word truck comes at depth 2 with vehicle's entry as parent (vehicle's side of the
  // strength is its first occurrence's, 100).
  EXPECT_EQ(f.entries, (std::vector<std::string>{"automobile d1 k1 s80 p-1",
                                                 "vehicle d1 k3 s100 p-1",
                                                 "truck d2 k4 s100 p1"}));
  // Depth 1: direct relations only.
  f = refer(dir_.path(), &car, pathOf(kAll, 10, 1));
  EXPECT_EQ(f.entries.size(), 2u);
  // Maximum two words of three: truncated.
  f = refer(dir_.path(), &car, pathOf(kAll, 2, 5));
  EXPECT_EQ(f.st.retcode, 0u);
  EXPECT_EQ(f.entries.size(), 2u);
  EXPECT_EQ(f.st.truncated, 1u);
  // Higher and lower: from truck, 0x20 finds vehicle (kind 3); 0x10 finds nothing.
  NUXT_WORD truck = wordOf("truck");
  f = refer(dir_.path(), &truck, pathOf(NUXT_PATH_HIGHER, 10, 1));
  EXPECT_EQ(f.entries, (std::vector<std::string>{"vehicle d1 k3 s30 p-1"}));
  f = refer(dir_.path(), &truck, pathOf(NUXT_PATH_LOWER, 10, 1));
  EXPECT_EQ(f.st.retcode, 0u);
  EXPECT_TRUE(f.entries.empty());
  // Minimum strength 50 does not follow truck's relation of strength 30.
  f = refer(dir_.path(), &truck, pathOf(kAll, 10, 5, 50));
  EXPECT_EQ(f.st.retcode, 0u);
  EXPECT_TRUE(f.entries.empty());
  // Only related words: road reaches street and lonely, each once.
  NUXT_WORD road = wordOf("road");
  f = refer(dir_.path(), &road, pathOf(NUXT_PATH_RELATED, 10, 3));
  EXPECT_EQ(f.entries, (std::vector<std::string>{"street d1 k2 s100 p-1", "lonely d1 k2 s50 p-1"}));
}

TEST_F(NuxtRefer, UnknownWordsAndChecks) {
  NUXT_WORD none = wordOf("bicycle");
  Found f = refer(dir_.path(), &none, pathOf(kAll, 10, 1));
  EXPECT_EQ(f.st.retcode, 552u);
  EXPECT_EQ(f.st.errcode, 212u);
  // 65 words are accepted by the lookup.
  NUXT_WORD car = wordOf("car");
  EXPECT_EQ(refer(dir_.path(), &car, pathOf(kAll, 65, 1)).st.retcode, 0u);
  // Bad word, reserved bytes, no dictionary, bad custom relation.
  NUXT_WORD bad = wordOf("car");
  bad.precision = 90;
  f = refer(dir_.path(), &bad, pathOf(kAll, 10, 1));
  EXPECT_EQ(f.st.errcode, 210u);
  NUXT_PATH p = pathOf(kAll, 10, 1);
  p.reserved41[3] = 1;
  EXPECT_EQ(refer(dir_.path(), &car, p).st.errcode, 207u);
  KovTempDir empty;
  f = refer(empty.path(), &car, pathOf(kAll, 10, 1));
  EXPECT_EQ(f.st.retcode, 543u);
  EXPECT_EQ(f.st.errcode, 208u);
  NUXT_CUSTOMREL custom[1] = {{4, 1}};
  p = pathOf(kAll, 10, 1);
  p.customCount = 1;
  p.custom = custom;
  EXPECT_EQ(refer(dir_.path(), &car, p).st.errcode, 310u);
  custom[0] = {5, 0};
  EXPECT_EQ(refer(dir_.path(), &car, p).st.errcode, 309u);
}

TEST_F(NuxtRefer, TopWordsAndAKeptSearchHandle) {
  // Without a word: words with no higher word that are first of their symmetric sets, as
  // stored keys; with room for two the third adds to the truncation count.
  std::vector<NUXT_WORDENTRY> room(4);
  NUXT_WORDINF inf = {room.data(), 0, {}};
  NUXT_PATH top = pathOf(0, 4, 0);
  NUXT_STATUS st = cleared();
  vltNUXTrefer(nullptr, "th", dir_.path().c_str(), nullptr, &top, nullptr, &inf, &st);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < inf.count; ++i)
    texts.push_back(textOf(reinterpret_cast<const uint8_t *>(room[i].text), room[i].length));
  EXPECT_EQ(texts, (std::vector<std::string>{"vehicle", "road", "single"}));
  top.maxWords = 2;
  vltNUXTrefer(nullptr, "th", dir_.path().c_str(), nullptr, &top, nullptr, &inf, &st);
  EXPECT_EQ(inf.count, 2u);
  EXPECT_EQ(st.truncated, 1u);
  EXPECT_EQ(refer(dir_.path(), nullptr, pathOf(kAll, 10, 0)).st.errcode, 209u);
  // The slot keeps the engine's search handle across lookups until released.
  NUXT_SEARCHBUF *slot = nullptr;
  NUXT_WORD car = wordOf("car"), truck = wordOf("truck");
  EXPECT_EQ(refer(dir_.path(), &car, pathOf(kAll, 10, 1), &slot).entries.size(), 2u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(refer(dir_.path(), &truck, pathOf(kAll, 10, 1), &slot).entries.size(), 1u);
  st = cleared();
  vltNUXTrefer_Release(&slot, &st);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(st.retcode, 0u);
}

TEST(NuxtRelations, ItemsAndMask) {
  struct Case {
    NUXT_RELCODE code;
    uint8_t kind, number;
  } cases[] = {{{3, 1}, 1, 0}, {{3, 2}, 2, 0}, {{1, 1}, 3, 0}, {{2, 1}, 4, 0},
               {{3, 130}, 5, 3}, {{1, 255}, 6, 128}, {{2, 128}, 7, 1}};
  for (const Case &c : cases) {
    const NUXT_RELITEM r = nuxt_RelItem(c.code);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.number, c.number);
  }
  NUXT_PATH p = pathOf(NUXT_PATH_LOWER, 1, 1);
  NUXT_CUSTOMREL custom[1] = {{5, 3}};
  p.customCount = 1;
  p.custom = custom;
  uint8_t mask[96];
  NUXT_STATUS st = cleared();
  ASSERT_EQ(nuxt_RelationMask(&p, mask, &st), 0u);
  EXPECT_TRUE(nuxt_Followed(mask, NUXT_RELCODE{2, 1}));
  EXPECT_FALSE(nuxt_Followed(mask, NUXT_RELCODE{1, 1}));
  EXPECT_TRUE(nuxt_Followed(mask, NUXT_RELCODE{3, 130}));
  EXPECT_FALSE(nuxt_Followed(mask, NUXT_RELCODE{3, 131}));
}

// ---- Expansion ---------------------------------------------------------------------------------

VLT_STRUCTWORD structWord(const char *text, int16_t weight) {
  VLT_STRUCTWORD w;
  std::memset(&w, 0, sizeof w);
  w.type = 'W';
  w.wordp = text;
  w.wordlen = static_cast<int16_t>(std::strlen(text));
  w.precision = 100;
  w.casesens = 'N';
  w.weight = weight;
  return w;
}

TEST_F(NuxtRefer, ExpansionReplacesWordsByGroups) {
  VLT_STRUCTWORD words[2] = {structWord("car", 80), structWord("street", 0)};
  VLT_COND cond;
  std::memset(&cond, 0, sizeof cond);
  cond.cond_type = 3;
  cond.codepage = kCodepage;
  cond.struct_num = 2;
  cond.struct_word = words;
  cond.struct_order = "1 * 2";
  NUXT_PATH path = pathOf(NUXT_PATH_SYNONYM | NUXT_PATH_HIGHER, 10, 1);
  NUXT_EXPANDOPT opt = {};
  opt.version = 1;
  NUXT_EXPANDHANDLE *h = nullptr;
  VLT_COND out;
  NUXT_EXPANDINFO *info = nullptr;
  NUXT_STATUS st = cleared();
  vltNUXTexpandSearchCond(&h, "th", dir_.path().c_str(), &cond, &path, &opt, nullptr, &out, &info,
                          &st);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(out.cond_type, 3);
  ASSERT_EQ(out.struct_num, 4);
  ASSERT_NE(out.struct_order, nullptr);
  EXPECT_STREQ(out.struct_order, "( 1 + 3 + 4 ) * 2");
  EXPECT_EQ(lower(std::string(out.struct_word[2].wordp, out.struct_word[2].wordlen)), "automobile");
  // 80 x 80 / 100 = 64; vehicle 80 x 100 / 100; a weight of 0 counts as 100.
  EXPECT_EQ(out.struct_word[2].weight, 64);
  EXPECT_EQ(out.struct_word[3].weight, 80);
  EXPECT_EQ(out.struct_word[1].weight, 100);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->count, 4u);
  EXPECT_EQ(info->entries[2].parent, 0);
  // Reusing the handle: an unknown word stays unexpanded.
  VLT_STRUCTWORD one[1] = {structWord("bicycle", 50)};
  cond.struct_num = 1;
  cond.struct_word = one;
  cond.struct_order = "1";
  vltNUXTexpandSearchCond(&h, "th", dir_.path().c_str(), &cond, &path, &opt, nullptr, &out, nullptr,
                          &st);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  EXPECT_EQ(out.struct_num, 1);
  EXPECT_STREQ(out.struct_order, "1");
  // A word number outside the condition in the order string.
  cond.struct_order = "2";
  vltNUXTexpandSearchCond(&h, "th", dir_.path().c_str(), &cond, &path, &opt, nullptr, &out, nullptr,
                          &st);
  EXPECT_NE(st.retcode, 0u);
  EXPECT_EQ(out.struct_num, 0);
  // 65 words, a bad option byte, no handle slot.
  cond.struct_order = "1";
  NUXT_PATH wide = pathOf(NUXT_PATH_SYNONYM, 65, 1);
  vltNUXTexpandSearchCond(&h, "th", dir_.path().c_str(), &cond, &wide, &opt, nullptr, &out, nullptr, &st);
  EXPECT_EQ(st.errcode, 605u);
  opt.version = 2;
  vltNUXTexpandSearchCond(&h, "th", dir_.path().c_str(), &cond, &path, &opt, nullptr, &out, nullptr, &st);
  EXPECT_EQ(st.errcode, 606u);
  opt.version = 1;
  vltNUXTexpandSearchCond(nullptr, "th", dir_.path().c_str(), &cond, &path, &opt, nullptr, &out,
                          nullptr, &st);
  EXPECT_EQ(st.retcode, 503u);
  EXPECT_EQ(st.errcode, 603u);
  vltNUXTexpandSearchCond_Release(&h, &st);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(st.retcode, 0u);
}

}  // namespace
