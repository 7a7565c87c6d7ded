// The argument lookup: words in both dictionaries, occurrence lists, the query word list, masks,
// ranges, dictionary-list words and the occurrence-list limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/search/wordlookup.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/syscallguard.h"

namespace {

class Lookup : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(se.signedOn);
    q.queryList = 1;
    q.listCounter = 1;
    std::memcpy(q.queryId, "IDX1    ", 8);
  }
  void TearDown() override { qsx_lookup_area_free(se.cb, area); }

  // A 36-byte argument entry for a text appended to the query text (2-byte units).
  std::vector<uint8_t> argument(char kind, const std::string &text, int number,
                                const std::string &upper = "", char letter = 'C') {
    std::vector<uint8_t> e(36, 0);
    e[0] = static_cast<uint8_t>(kind);
    e[2] = static_cast<uint8_t>(letter);
    store_u16le(e.data() + 4, static_cast<uint16_t>(number));
    store_u16le(e.data() + 24, static_cast<uint16_t>(query.size()));
    std::string w = WordIndex::units(text, kind == 'M');
    e[28] = 0;
    e[29] = static_cast<uint8_t>(w.size());
    e[16] = '1';
    query += w;
    if (kind == 'R') {
      std::string u = WordIndex::units(upper, false);
      e[30] = static_cast<uint8_t>(w.size());
      e[31] = static_cast<uint8_t>(w.size() + u.size());
      query += u;
    }
    return e;
  }
  int32_t lookup(std::vector<uint8_t> &e, int unit = 10, char *kind = nullptr) {
    q.text = reinterpret_cast<const uint8_t *>(query.data());
    q.textLength = static_cast<int32_t>(query.size());
    char k = 0;
    status = 0;
    return qsxsr12a_lookup_argument(se.cb, &area, &q, e.data(), unit, false, kind ? kind : &k,
                                    &status, sections.data(), static_cast<int32_t>(sections.size()));
  }
  std::string record(int16_t list, const char *name, int16_t seq) {
    uint8_t key[12];
    qsx_list_key(key, list, name, seq);
    std::vector<uint8_t> buf(1400, 0);
    uint8_t *p = buf.data();
    if (qsxsd02_get_record(se.cb, key, &p, static_cast<uint16_t>(buf.size()), 24) != 0) return "";
    return std::string(reinterpret_cast<char *>(buf.data()), load_u16le(buf.data()));
  }
  // The entries {section, primary, update} of a word's occurrence list.
  std::vector<std::vector<int32_t>> occurrences(int16_t list) {
    std::string r = record(list, "SQRYOCCL", 0);
    std::vector<std::vector<int32_t>> out;
    if (r.size() < 54) return out;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(r.data());
    int n = load_u16le(b + 50);
    for (int i = 0; i < n && 54 + 12 * i + 12 <= static_cast<int>(r.size()); ++i) {
      const uint8_t *e = b + 54 + 12 * i;
      out.push_back({load_u16le(e), static_cast<int32_t>(load_u32le(e + 4)), static_cast<int32_t>(load_u32le(e + 8))});
    }
    return out;
  }
  // The word entries of the word list's record 0 behind the argument entry at `offset`:
  // "text:hits:sequence".
  std::vector<std::string> words(int16_t offset) {
    std::string r = record(q.queryList, "QURWORDL", 0);
    std::vector<std::string> out;
    if (r.empty()) return out;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(r.data());
    int n = load_u16le(b + offset + 4);
    int textArea = load_u16le(b + 32);
    for (int i = 0; i < n; ++i) {
      const uint8_t *e = b + offset + 20 + 20 * i;
      std::string text(reinterpret_cast<const char *>(b) + textArea + load_u16le(e + 2), e[1]);
      out.push_back(WordIndex::narrow(text) + ":" + std::to_string(load_u32le(e + 4)) + ":" +
                    std::to_string(load_u16le(e + 16)));
    }
    return out;
  }

  SignedOnEngine se;
  WordIndex ix{se.cb};
  QSXLookupArea *area = nullptr;
  QSXLookupQuery q;
  std::string query;
  std::vector<int16_t> sections{1, 2, 3};
  int status = 0;
};

std::vector<FxWord> primaryWords() {
  return {{"apple", {{1, 3, 101}, {2, 4, 102}}, {}},
          {"apricot", {{1, 1, 111}}, {}},
          {"banana", {{2, 2, 121}}, {}},
          {"fruit", {{1, 9, 131}}, {"apple", "banana", "kiwi"}}};
}
std::vector<FxWord> updateWords() {
  return {{"apple", {{2, 5, 202}, {3, 6, 203}}, {}},
          {"apex", {{3, 2, 204}}, {}},
          {"pear", {{1, 7, 301}}, {}}};
}

TEST_F(Lookup, OneWordOverBothDictionaries) {
  std::vector<FxWord> u = updateWords();
  ix.build(primaryWords(), &u);
  KovSysCallsGuard guard;
  FxReadCounter::install();
  auto apple = argument('W', "apple", 1);
  EXPECT_EQ(lookup(apple), 18);
  EXPECT_EQ(load_u32le(apple.data() + 8), 18u);
  EXPECT_EQ(load_u32le(apple.data() + 12), 18u);
  EXPECT_EQ(apple[16], '1');
  int16_t list = static_cast<int16_t>(load_u16le(apple.data() + 18));
  EXPECT_EQ(list, 2);
  EXPECT_EQ(occurrences(list), (std::vector<std::vector<int32_t>>{{1, 101, -1}, {2, 102, 202}, {3, -1, 203}}));
  std::string r0 = record(list, "SQRYOCCL", 0);
  ASSERT_EQ(r0.size(), 54u + 36u);
  EXPECT_EQ(r0[32], 'S');
  EXPECT_EQ(r0.substr(36, 8), "IDX1    ");
  EXPECT_EQ(hexOf(r0.substr(46, 8)), "00 00 32 00 03 00 00 00");
  // A word found only in the update dictionary.
  auto pear = argument('W', "pear", 2);
  EXPECT_EQ(lookup(pear), 7);
  EXPECT_EQ(occurrences(static_cast<int16_t>(load_u16le(pear.data() + 18))),
            (std::vector<std::vector<int32_t>>{{1, -1, 301}}));
  // The same argument again keeps its count and draws no list.
  int16_t counter = q.listCounter;
  EXPECT_EQ(lookup(apple), 18);
  EXPECT_EQ(q.listCounter, counter);
  // A section outside the list in force is not counted.
  sections = {2};
  auto apple2 = argument('W', "apple", 3);
  EXPECT_EQ(lookup(apple2), 9);
  // No update part: table U is never read.
  ix.cb.dbar->updateHighest = ix.cb.dbar->primaryHighest;
  FxReadCounter::counts().clear();
  sections = {1, 2, 3};
  auto apple3 = argument('W', "apple", 4), pear2 = argument('W', "pear", 5), empty = argument('W', "", 6);
  EXPECT_EQ(lookup(apple3), 7);
  EXPECT_EQ(lookup(pear2), 0);
  EXPECT_EQ(lookup(empty), 0);
  EXPECT_EQ(FxReadCounter::counts()["dicu"], 0);
  EXPECT_EQ(load_u16le(pear2.data() + 18), 0);
}

TEST_F(Lookup, MaskRangeAndListWordsFillTheWordList) {
  std::vector<FxWord> u = updateWords();
  ix.build(primaryWords(), &u);
  q.wordSequence = 40;
  struct Case {
    const char *name;
    char kind;
    const char *text, *upper;
    int unit;
    int32_t hits;
    std::vector<std::string> words;
  } cases[] = {
      {"mask", 'M', "ap*", "", 10, 21, {"apex:2:43", "apple:18:41", "apricot:1:42"}},
      {"range", 'R', "apple", "b", 10, 19, {"apple:18:44", "apricot:1:45"}},
      {"range to a longer bound", 'R', "apr", "banana", 10, 3, {"apricot:1:46", "banana:2:47"}},
      {"list word below a section", 'W', "fruit", "", 6, 20, {"apple:18:48", "banana:2:49"}},
  };
  // Each case is a query of its own: its word list starts with the argument entry at 36.
  const int16_t expectedOffset = 36;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto e = argument(c.kind, c.text, 7, c.upper, c.kind == 'W' ? 'L' : 'C');
    char kind = 0;
    EXPECT_EQ(lookup(e, c.unit, &kind), c.hits);
    EXPECT_EQ(kind, 'L');
    EXPECT_EQ(e[16], '2');
    EXPECT_NE(load_u16le(e.data() + 32), 0);
    qsxsr12a_finish(se.cb, area, &q);
    EXPECT_EQ(load_u16le(e.data() + 20), 0);
    EXPECT_EQ(load_u16le(e.data() + 22), expectedOffset);
    EXPECT_EQ(words(expectedOffset), c.words);
    q.queryList = static_cast<int16_t>(q.queryList + 1);
  }
  // The mask's update-copy word "apex" came last yet stands first by text. A masked word on an
  // index without pattern tables finds nothing.
  ix.cb.dbar->canFixOpen = 'N';
  auto m = argument('M', "ap*", 8);
  EXPECT_EQ(lookup(m), 0);
}

// A dictionary-list word on an index without a dictionary list (any type but dual) is refused
// as a query error, whether it would be read as a word or expanded into its list words.
TEST_F(Lookup, ListWordWithoutADictionaryListIsAQueryError) {
  ix.build(primaryWords());
  const int slot = qsxdsa01_slot_of_tag(se.cb, "PDIL");
  ASSERT_GE(slot, 0);
  void *const dil = se.cb->dbar->slots[slot].table;
  se.cb->dbar->slots[slot].table = nullptr;  // as an index opened without its dictionary list
  for (int unit : {10, 6}) {
    SCOPED_TRACE(unit);
    se.rb()->setRc(0);
    auto e = argument('W', "fruit", 3, "", 'L');
    EXPECT_EQ(lookup(e, unit), 0);
    EXPECT_EQ(se.rb()->rc(), 8);
    EXPECT_EQ(std::string(se.rb()->msgId(), 5), "SR233");
  }
  se.cb->dbar->slots[slot].table = dil;
  se.rb()->setRc(0);
}

TEST_F(Lookup, PassingTheOccurrenceListLimitEndsWithStatusSix) {
  std::vector<FxWord> w;
  for (int i = 0; i < 30; ++i) w.push_back({"k" + std::to_string(100 + i), {{1, 1, 1}}, {}});
  ix.build(w);
  q.listCounter = QSX_MAX_LISTS - 10;
  auto e = argument('M', "k*", 1);
  se.rb()->setRc(0);
  int32_t hits = lookup(e);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(se.rb()->rc(), 6);
  EXPECT_EQ(hits, 9);  // lists 1016 to 1024; the mask took 1015
  EXPECT_FALSE(record(QSX_MAX_LISTS, "SQRYOCCL", 0).empty());
  EXPECT_TRUE(record(QSX_MAX_LISTS + 1, "SQRYOCCL", 0).empty());
}

TEST_F(Lookup, ALongStretchSpreadsOverRecordsInTextOrder) {
  std::vector<FxWord> w;
  for (int i = 0; i < 60; ++i) w.push_back({"long" + std::to_string(1000 + 7 * i % 60), {{1, 1, 1}}, {}});
  ix.build(w, nullptr, 7);
  auto e = argument('M', "long*", 1);
  EXPECT_EQ(lookup(e), 60);
  qsxsr12a_finish(se.cb, area, &q);
  // Records of at most 1,004 bytes, entries sorted by text across them.
  std::vector<std::string> texts;
  int entries = 0;
  for (int16_t seq = 0;; ++seq) {
    std::string r = record(q.queryList, "QURWORDL", seq);
    if (r.empty()) break;
    ASSERT_LE(r.size(), 1004u);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(r.data());
    int end = load_u16le(b + 32);
    for (int at = 36; at < end; at += 20) {
      if (b[at] != 'W') continue;
      texts.push_back(WordIndex::narrow(std::string(r.data() + end + load_u16le(b + at + 2), b[at + 1])));
      ++entries;
    }
  }
  EXPECT_EQ(entries, 60);
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  std::string r0 = record(q.queryList, "QURWORDL", 0);
  EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(r0.data()) + 36 + 4), 60);
}

} // namespace
