// The pieces of a ranked collection search that need no index: the name table, the fast
// logarithm, the query text of term groups, its parse, and the scoring of hand-built collections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/search/collection.h"

namespace {

// ---- Name table --------------------------------------------------------------------------------

TEST(NameTable, CreationArgumentsAndValidityMark) {
  // Bucket counts must be powers of four: 4, 16 and 256 pass, while 8 fails although it is a power
  // of two. The last two rows are refused for size: 268435456 is itself a power of four, 4^14, and
  // the capacity 67108865 is one more than 2^26.
  struct Case {
    int32_t capacity, buckets;
    bool ok;
  } cases[] = {{10, 4, true},   {100, 16, true},       {15000, 256, true}, {100, 8, false},
               {100, 0, false}, {100, 268435456, false}, {67108865, 256, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.buckets));
    QSXNameTable t;
    EXPECT_EQ(t.create(c.capacity, c.buckets, 20), c.ok);
    EXPECT_EQ(t.valid(), c.ok);
    // A refused creation must leave a table that refuses inserts as well, so the index is negative
    // exactly where create answered false.
    EXPECT_EQ(t.insert("K", 1, 0, 0, 0) >= 0, c.ok);
  }
  // A destroyed table refuses everything without effect.
  QSXNameTable t;
  // The table holds an item before it is destroyed, so an entry left behind would show up as a hit
  // in find or decrease.
  ASSERT_TRUE(t.create(100, 256, 20));
  ASSERT_EQ(t.insert("D000000001", 5, 1, 0, 0), 0);
  t.destroy();
  EXPECT_EQ(t.insert("D000000001", 5, 1, 0, 0), -1);
  EXPECT_EQ(t.find("D000000001"), nullptr);
  EXPECT_FALSE(t.decrease("D000000001", 1));
  t.restart();
  EXPECT_EQ(t.next(), nullptr);
}

// insert answers the item's index, given out in order of first insertion. T002 takes index 1
// although its count is 0, and the second insert of T001 answers 0 again with the count at 4 + 3 =
// 7. T003 ends at 0, because 2 - 5 is cut off there.
TEST(NameTable, InsertAccumulatesReplacesAndIteratesNonZeroCounts) {
  QSXNameTable t;
  ASSERT_TRUE(t.create(100, 256, 20));
  std::vector<uint8_t> first{1, 2, 3}, second{9};
  EXPECT_EQ(t.insert("T001", 4, 10, 11, 12, &first), 0);
  EXPECT_EQ(t.insert("T002", 0, 20, 0, 0), 1);
  EXPECT_EQ(t.insert("T003", 2, 30, 0, 0), 2);
  EXPECT_EQ(t.insert("T001", 3, 13, 14, 15, &second), 0); // same item: count grows, values replaced
  const QSXNameTable::Item *it = t.find("T001");
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->count, 7);
  EXPECT_EQ(it->value, 13);
  EXPECT_EQ(it->value3, 15);
  EXPECT_EQ(it->data, std::vector<uint8_t>{9});
  EXPECT_TRUE(t.decrease("T003", 5)); // never below 0
  EXPECT_EQ(t.find("T003")->count, 0);
  EXPECT_FALSE(t.decrease("T009", 1));
  std::vector<std::string> seen;
  // T002 was inserted with count 0 and T003 was decreased to it, so only T001 is met here,
  // although find still reaches T003.
  t.restart();
  while (QSXNameTable::Item *i = t.next()) seen.push_back(t.keyOf(*i));
  EXPECT_EQ(seen, std::vector<std::string>{"T001"}); // counts 0 are passed over
}

// The 5000 items exceed both the capacity of 100 and what three chains of two can hold, so the
// item store has to grow and the chains have to be rebuilt. The index must still equal the
// insertion order throughout, which is why each insert is compared with i.
TEST(NameTable, GrowsAndRebuildsChainsKeepingEveryItem) {
  QSXNameTable t;
  ASSERT_TRUE(t.create(100, 4, 2)); // three usable buckets, chains of at most two
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    char key[16];
    qsx_document_key(key, i * 7);
    ASSERT_EQ(t.insert(key, i + 1, i * 7, 0, 0), i);
  }
  EXPECT_GT(t.growths(), 0);
  EXPECT_GT(t.rehashes(), 0);
  EXPECT_GE(t.buckets(), 16);
  EXPECT_EQ(t.buckets() & (t.buckets() - 1), 0); // still a power of two (of four)
  // A document's length is stored as the item's count, so the i + 1 given to insert comes back
  // here. All numbers inserted are multiples of 7, which makes document 1 a sure miss, and a miss
  // reads as length 0.
  for (int i = 0; i < n; ++i) ASSERT_EQ(qsx_document_length(t, i * 7), i + 1) << i;
  EXPECT_EQ(qsx_document_length(t, 1), 0); // absent
}

TEST(NameTable, HashFoldsTheTopBitsAndKeysHaveFixedWidths) {
  // Each character shifts the hash by four bits and is then added, so "AB" gives 65 * 16 + 66 =
  // 1106.
  EXPECT_EQ(QSXNameTable::hash(""), 0u);
  EXPECT_EQ(QSXNameTable::hash("A"), 65u);
  EXPECT_EQ(QSXNameTable::hash("AB"), 65u * 16 + 66);
  // Eight characters move the first one into the top four bits, which are folded and cleared.
  for (const char *k : {"ZZZZZZZZ", "D000000042", "a very long key of many characters"})
    EXPECT_EQ(QSXNameTable::hash(k) & 0xF0000000u, 0u) << k;
  char key[16];
  qsx_document_key(key, 42);
  EXPECT_STREQ(key, "D000000042");
  qsx_term_key(key, 7);
  EXPECT_STREQ(key, "T007");
  qsx_term_key(key, 999);
  EXPECT_STREQ(key, "T999");
}

// ---- Fast logarithm and score flag ---------------------------------------------------------

TEST(FastLog2, TableValues) {
  // Powers of two and mantissas of 1.5 (3 = 2 * 1.5, 0.75 = 0.5 * 1.5) must come out practically
  // exact. Zero has no logarithm but must answer -127, which the scoring tests below count on for
  // terms without occurrences.
  struct Case {
    float x, expected;
  } cases[] = {{0.5f, -1.0f}, {0.0f, -127.0f}, {1.0f, 0.0f}, {2.0f, 1.0f},
               {3.0f, static_cast<float>(std::log2(3.0))}, {0.75f, static_cast<float>(std::log2(0.75))},
               {1024.0f, 10.0f}};
  for (const Case &c : cases) EXPECT_NEAR(qsx_fastlog2(c.x), c.expected, 1e-6) << c.x;
  // Between table points the error stays below one step of the table.
  for (float x : {0.1f, 1.3f, 7.77f, 123456.0f})
    EXPECT_NEAR(qsx_fastlog2(x), std::log2(x), 1.0 / 128) << x;
}

TEST(ScoreFlag, LowByteOfTheRoundedScore) {
  // The score is rounded first and then cut to eight bits: 257.5 becomes 258 and leaves 258 - 256
  // = 2, while 255.6 becomes 256 and leaves 0. A negative score wraps, so -1.2 gives 255. Values
  // that are not finite give 0.
  struct Case {
    float score;
    int flag;
  } cases[] = {{257.4f, 1}, {257.5f, 2}, {255.6f, 0}, {100.0f, 100}, {-1.2f, 255}, {0.49f, 0},
               {NAN, 0},    {INFINITY, 0}};
  for (const Case &c : cases) EXPECT_EQ(qsx_score_flag(c.score), c.flag) << c.score;
}

// ---- Query text of term groups -------------------------------------------------------------

TEST(CollectionText, GroupsPlaceholdersAndAlternatives) {
  struct Arg {
    int number;
    bool alternative;
  };
  // A group stands at the place of its first term's number, and each skipped number is filled with
  // a{}. In the third row 5 and 6 sit inside the group of 4, so two placeholders follow it to keep
  // T007 in seventh place. An alternative with no group before it opens one and is listed twice.
  // No placeholder is written after the last group.
  struct Case {
    const char *name;
    std::vector<Arg> args;
    const char *text;
  } cases[] = {
      {"terms 1 and 4", {{1, false}, {4, false}}, " T001{T001} a{} a{} T004{T004}"},
      {"first term 3", {{3, false}}, " a{} a{} T003{T003}"},
      {"alternatives 5 and 6 then 7",
       {{4, false}, {5, true}, {6, true}, {7, false}},
       " a{} a{} a{} T004{T004 T005 T006} a{} a{} T007{T007}"},
      {"alternative opening its own group", {{2, true}, {3, true}}, " a{} T002{T002 T002 T003}"},
      {"none", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXCollectionText t;
    for (const Arg &a : c.args) t.term(a.number, a.alternative);
    // The last group stays open for further alternatives until close() ends it, so the text is
    // read only afterwards.
    t.close();
    EXPECT_EQ(t.text(), c.text);
  }
}

// ---- Parse of the query text ------------------------------------------------------------------

std::string render(const std::vector<QSXGuTerm> &terms) {
  // A group is written as its name with the alternatives in braces, separated by commas, so "g{x
  // y}" reads G{X,Y} and a placeholder reads A{}.
  std::string s;
  for (const QSXGuTerm &t : terms) {
    s += (s.empty() ? "" : " ") + t.name + "{";
    for (size_t i = 0; i < t.alternatives.size(); ++i) s += (i ? "," : "") + t.alternatives[i];
    s += "}";
  }
  return s;
}

TEST(CollectionParse, TermsGroupsAndErrors) {
  // Names are raised to upper case, and a bare word becomes a group with itself as its one
  // alternative. Operator words, numbers and punctuation vanish unless quoted, as "near" is. A
  // word that opens a quote without closing it gives 1, one that only closes it gives 2, and a
  // text with both gives 1.
  struct Case {
    // This is a sized string because the last row has a zero byte inside, which must separate
    // words and not end the text.
    std::string text;
    int rc;
    const char *terms;
  } cases[] = {
      {" T001{T001} a{} a{} T004{T004}", 0, "T001{T001} A{} A{} T004{T004}"},
      {"alpha NEAR beta WEIGHT 12 , / and Or", 0, "ALPHA{ALPHA} BETA{BETA}"},
      {"g{x y}z", 0, "G{X,Y} Z{Z}"},
      {"\"quoted term\"", 1, "QUOTED{QUOTED} TERM{TERM}"},
      {"\"near\"", 0, "NEAR{NEAR}"},
      {"term\"", 2, "TERM{TERM}"},
      {"caf\xe9", 0, "CAF\xe9{CAF\xe9}"},
      {"{x}", 200, ""},
      {"a{b{c}}", 201, ""},
      {"a{b", 202, ""},
      {"a }", 203, "A{A}"},
      {"( a", 204, ""},
      {"t001 foo(", 205, "T001{T001}"},
      {"a )", 206, ""},
      {std::string("a\0b", 3), 0, "A{A} B{B}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<QSXGuTerm> terms;
    EXPECT_EQ(gu20_parse_query(c.text.data(), c.text.size(), &terms), c.rc);
    // Codes below 200 still deliver usable terms. From 200 on the parse has failed and the terms
    // column is not compared.
    if (c.rc < 200) {
      EXPECT_EQ(render(terms), c.terms);
    }
  }
}

// ---- Scoring ------------------------------------------------------------------------------------

struct Occ {
  int document;
  int term;           // T%03d number
  // With these defaults all occurrences in a document share one position, so a test names only
  // what differs.
  int word = 1, sentence = 1, paragraph = 1;
};

// A collection of documents (number -> length) and the occurrences of terms T001 ...
class Scoring : public ::testing::Test {
protected:
  // Tests call this repeatedly on the same collection, so the totals restart at 0 and create() has
  // to give empty tables; insert would otherwise add to the old counts.
  void build(const std::map<int, int> &lengths, const std::vector<Occ> &occs) {
    c.totalLength = 0;
    c.documentCount = 0;
    ASSERT_TRUE(c.documents.create(15000, 256, 20));
    ASSERT_TRUE(c.terms.create(1000, 256, 20));
    for (const auto &d : lengths) {
      char key[16];
      qsx_document_key(key, d.first);
      ASSERT_GE(c.documents.insert(key, d.second, d.first, 0, 0), 0);
      c.totalLength += d.second;
      ++c.documentCount;
    }
    std::map<int, std::vector<uint8_t>> arrays;
    for (const Occ &o : occs) {
      // An item is the document number in four bytes, then word, sentence, paragraph low byte and
      // paragraph high byte, the last two each stored plus one. Paragraph 0x501 at word 1 and
      // sentence 1 gives 0x06020101.
      uint8_t item[8];
      store_u32le(item, static_cast<uint32_t>(o.document));
      store_u32le(item + 4, static_cast<uint32_t>(o.word) | static_cast<uint32_t>(o.sentence) << 8 |
                                static_cast<uint32_t>((o.paragraph + 1) & 0xFF) << 16 |
                                static_cast<uint32_t>(((o.paragraph >> 8) + 1) & 0xFF) << 24);
      arrays[o.term].insert(arrays[o.term].end(), item, item + 8);
    }
    for (auto &a : arrays) {
      char key[16];
      qsx_term_key(key, a.first);
      const int32_t n = static_cast<int32_t>(a.second.size() / 8);
      ASSERT_GE(c.terms.insert(key, n, 0, 0, 0, &a.second), 0);
    }
  }
  int search(const std::string &text, int n = 50) {
    // Fresh results keep contributions of an earlier search out of texts(), and one slot is always
    // there, even for a limit of 0 or less.
    results.assign(static_cast<size_t>(n > 0 ? n : 1), QSXCollectionResult{});
    return gu20_search_collections(n, text.data(), text.size(), 0.5, &c, &first, &kept,
                                   results.data(), &written);
  }
  // The texts of a result's contributions, sorted (equal values may come in any order).
  std::string texts(int k) const {
    std::vector<std::string> v;
    // The list ends at the first empty text or after 64 entries. A text is read up to 32 bytes, so
    // it need not end in a zero byte.
    for (int i = 0; i < 64 && results[k].top[i].text[0]; ++i)
      v.emplace_back(results[k].top[i].text, strnlen(results[k].top[i].text, 32));
    std::sort(v.begin(), v.end());
    std::string s;
    for (const std::string &t : v) s += (s.empty() ? "" : " ") + t;
    return s;
  }

  QSXCollection c;
  std::vector<QSXCollectionResult> results;
  // kept can exceed written, since the heap may hold more documents than the caller asked for.
  int32_t first = 0, kept = 0, written = 0;
};

TEST_F(Scoring, OneTermScoresItsRatioPlusThePrior) {
  build({{1, 10}, {2, 20}}, {{1, 1}, {1, 1, 2}, {2, 1}});
  ASSERT_EQ(search(" T001{T001}"), 0);
  ASSERT_EQ(written, 2);
  EXPECT_EQ(first, 1);
  // C is the collection's length, 10 + 20, and T001 occurs 3 times in it. Document 1 has ratio 30
  // * (2 / 40) / 3 = 0.5, document 2 has 30 * (1 / 80) / 3 = 0.125. With the prior, about -3.3,
  // the first scores about 96.3; the gap of about 0.4 is widened tenfold, so the second scores
  // about 92.1.
  const double C = 30, prior = qsx_fastlog2(static_cast<float>(3 / C));
  const double raw1 = qsx_fastlog2(static_cast<float>(0.5 + 0.5 * (C * (2.0 / 40) / 3))) + prior + 100;
  const double raw2 = qsx_fastlog2(static_cast<float>(0.5 + 0.5 * (C * (1.0 / 80) / 3))) + prior + 100;
  EXPECT_EQ(results[0].document, 1);
  EXPECT_NEAR(results[0].score, raw1, 1e-4);
  EXPECT_EQ(results[1].document, 2);
  EXPECT_NEAR(results[1].score, raw1 + 10 * (raw2 - raw1), 1e-3); // rescaled around the best
  EXPECT_EQ(results[0].contributing, 1);
  EXPECT_EQ(texts(0), "T001");

  // A placeholder group adds fastlog2(0) to the prior and a missing term and pair to the sum.
  ASSERT_EQ(search(" T001{T001} a{}"), 0);
  // The missing term counts fastlog2(0.5) = -1 and the missing pair 0.2 of that. The sum, about
  // -144.6, is divided by 2.2 for two terms and one pair of weight 0.2, giving about 34.3 after
  // adding 100.
  const double sum1 = qsx_fastlog2(static_cast<float>(0.5 + 0.5 * (C * (2.0 / 40) / 3))) + prior -
                      127 + 0.1 * -127 + -1 + 0.2 * -1;
  EXPECT_NEAR(results[0].score, sum1 / 2.2 + 100, 1e-4);

  // Operator words, option words and numbers change nothing.
  ASSERT_EQ(search(" T001{T001} a{}"), 0);
  // The second result is compared because its distance from the best is multiplied by ten, which
  // makes a small change visible.
  const float plain = results[1].score;
  ASSERT_EQ(search("NEAR 3 T001{T001} WEIGHT a{} 17"), 0);
  EXPECT_EQ(results[1].score, plain);
}

TEST_F(Scoring, PairsFormAtOneWordPositionForCloseTerms) {
  // Terms are numbered from 0 by their group's place in the query, so T001 and T006 lie 5 apart
  // and pair, while T001 and T007 lie 6 apart and do not. The count covers terms and pairs
  // together: two terms and their pair make 3.
  struct Case {
    const char *name;
    std::vector<Occ> occs;
    int contributing;
    const char *texts;
  } cases[] = {
      {"terms 0 and 5 share the position", {{1, 1}, {1, 6}}, 3, "T001 T001*T006 T006"},
      {"terms 0 and 6 never pair", {{1, 1}, {1, 7}}, 2, "T001 T007"},
      {"one term twice", {{1, 1}, {1, 1}}, 1, "T001"},
      {"different words", {{1, 1, 1}, {1, 2, 2}}, 2, "T001 T002"},
      {"paragraph high bytes 5 apart", {{1, 1, 1, 1, 0x001}, {1, 2, 1, 1, 0x501}}, 3, "T001 T001*T002 T002"},
      {"paragraph high bytes 6 apart", {{1, 1, 1, 1, 0x001}, {1, 2, 1, 1, 0x601}}, 2, "T001 T002"},
  };
  for (Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    build({{1, 1000}, {2, 1000}}, cs.occs);
    ASSERT_EQ(search(" T001{T001} T002{T002} T003{T003} T004{T004} T005{T005} T006{T006} T007{T007}"), 0);
    // Document 2 has no occurrence and must not be reported.
    ASSERT_EQ(written, 1);
    EXPECT_EQ(results[0].contributing, cs.contributing);
    EXPECT_EQ(texts(0), cs.texts);
  }
  // A position holding more occurrences than the window's 256 drops the oldest and goes on.
  std::vector<Occ> crowd(300, Occ{1, 1});
  // The 300 occurrences of T001 overfill the window by 44, but enough remain to pair with this one
  // at the same position.
  crowd.push_back({1, 2});
  build({{1, 1000}}, crowd);
  ASSERT_EQ(search(" T001{T001} T002{T002}"), 0);
  ASSERT_EQ(written, 1);
  EXPECT_EQ(texts(0), "T001 T001*T002 T002");
}

TEST_F(Scoring, HeapKeepsTheBestAndContributionsAreCapped) {
  std::map<int, int> lengths;
  std::vector<Occ> occs;
  for (int d = 1; d <= 70; ++d) {
    lengths[d] = 100;
    occs.push_back({d, 1});
  }
  build(lengths, occs);
  ASSERT_EQ(search(" T001{T001}", 50), 0);
  EXPECT_EQ(kept, 63); // a heap of 64 slots, one kept empty
  ASSERT_EQ(written, 50);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(results[k].document, k + 1) << "equal scores by number";

  // One document with 20 terms at one position: 20 terms and 85 pairs, 64 listed, largest first.
  std::vector<Occ> many;
  std::string text;
  for (int t = 1; t <= 20; ++t) {
    many.push_back({1, t});
    char key[16];
    qsx_term_key(key, t);
    text += std::string(" ") + key + "{" + key + "}";
  }
  many.push_back({2, 1, 5});
  build({{1, 50}, {2, 50}}, many);
  ASSERT_EQ(search(text, 1), 0);
  ASSERT_EQ(written, 1);
  EXPECT_EQ(results[0].document, 1);
  // Pairs reach at most 5 groups ahead, so 20 terms give 19 + 18 + 17 + 16 + 15 = 85 pairs, and 20
  // + 85 = 105. The count goes past the 64 entries that are listed.
  EXPECT_EQ(results[0].contributing, 105);
  for (int i = 1; i < 64; ++i) {
    ASSERT_NE(results[0].top[i].text[0], 0) << i;
    EXPECT_GE(results[0].top[i - 1].value, results[0].top[i].value) << i;
  }
}

TEST_F(Scoring, SyntaxErrorsGiveNoResult) {
  build({{1, 10}}, {{1, 1}});
  // These fail with 205, 202 and 203. The first two hold a proper term before the error, and even
  // that must not be searched.
  for (const char *text : {" T001{T001} foo(", " T001{T001", "}"}) {
    SCOPED_TRACE(text);
    EXPECT_GE(search(text), 200);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(first, -1);
  }
  EXPECT_EQ(search(" T001{T001} \"open"), 1); // a quote error keeps the search going
  EXPECT_EQ(written, 1);
}

} // namespace
