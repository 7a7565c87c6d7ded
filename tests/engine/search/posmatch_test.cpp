// The positional matcher on hand-built operand slots: distance, unit, section and and-not
// groups, chained groups, match counts and the writes of writing mode.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/search/posmatch.h"

namespace {

QSXMatchTuple T(int16_t doc, uint8_t word, uint8_t sentence = 1, uint16_t paragraph = 1, uint8_t flag = 0) {
  QSXMatchTuple t;
  t.document = doc;
  t.word = word;
  t.sentence = sentence;
  t.paragraph = paragraph;
  t.flag = flag;
  return t;
}

std::string text(const QSXMatchTuple &t) {
  return std::to_string(t.document) + "/" + std::to_string(t.paragraph) + "." +
         std::to_string(t.sentence) + "." + std::to_string(t.word) + "f" + std::to_string(t.flag);
}

class Slots : public QSXMatchSource {
public:
  std::map<int16_t, std::vector<QSXMatchTuple>> occ; // ascending per slot
  std::set<int16_t> inter;
  std::map<int16_t, std::array<uint8_t, 256>> maps;
  uint16_t section = 1;
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> intervals;
  std::vector<std::string> writes;
  int failWrite = 0;
  bool hands = false; // hand over the tuples behind each answer (inHand)
  int reads = 0;
  std::map<int16_t, size_t> answered; // index of each slot's last answer
  std::map<int16_t, std::vector<uint8_t>> held;

  void docs(int16_t slot, std::initializer_list<int> ds) {
    std::array<uint8_t, 256> &m = maps[slot];
    m.fill(0);
    for (int d : ds) m[static_cast<size_t>(d / 8)] |= static_cast<uint8_t>(0x80 >> (d % 8));
  }
  bool has(int16_t slot, int d) { return maps[slot][static_cast<size_t>(d / 8)] & (0x80 >> (d % 8)); }

  bool intermediate(int16_t slot) override { return inter.count(slot) != 0; }
  QSXMatchTuple read(int16_t slot, const QSXMatchTuple &from) override {
    ++reads;
    const std::vector<QSXMatchTuple> &v = occ[slot];
    size_t k = 0;
    while (k < v.size() && v[k].before(from)) ++k;
    answered[slot] = k;
    return k < v.size() ? v[k] : T(QSX_TUPLE_END, 0, 0, 0);
  }
  int32_t inHand(int16_t slot, const uint8_t **entries) override {
    const std::vector<QSXMatchTuple> &v = occ[slot];
    std::vector<uint8_t> &b = held[slot];
    b.clear();
    for (size_t k = answered[slot]; hands && k < v.size(); ++k) {
      const QSXMatchTuple &t = v[k];
      const uint16_t d = static_cast<uint16_t>(t.document);
      const uint8_t e[8] = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), t.word, t.sentence,
                            static_cast<uint8_t>(t.paragraph), static_cast<uint8_t>(t.paragraph >> 8), t.flag, t.spare};
      b.insert(b.end(), e, e + 8);
    }
    *entries = b.data();
    return static_cast<int32_t>(b.size() / 8);
  }
  uint8_t *bitmap(int16_t slot) override { return maps[slot].data(); }
  uint16_t currentSection() override { return section; }
  bool sectionInterval(uint16_t id, uint32_t *a, uint32_t *b) override {
    auto it = intervals.find(id);
    if (it == intervals.end()) return false;
    *a = it->second.first;
    *b = it->second.second;
    return true;
  }
  int write(int16_t, const QSXMatchTuple &m, const QSXMatchTuple &base) override {
    writes.push_back(text(m) + "<" + text(base));
    return failWrite;
  }
};

QSXMatchGroup group(char letter, uint8_t parameter, uint8_t unit, int16_t first, int16_t count, int16_t result) {
  QSXMatchGroup g;
  g.letter = letter;
  g.parameter = parameter;
  g.unitCode = unit;
  g.firstSlot = first;
  g.count = count;
  g.resultSlot = result;
  return g;
}

TEST(PositionalMatch, TwoOperandGroups) {
  struct Case {
    const char *name;
    char letter;
    uint8_t parameter, unit;
    std::vector<QSXMatchTuple> a, b;
    int matches;
  } cases[] = {
      {"A0 accepts adjacent words", 'A', 0, 2, {T(5, 1)}, {T(5, 2)}, 1},
      {"A0 rejects a gap of 2", 'A', 0, 2, {T(5, 1)}, {T(5, 3)}, 0},
      {"A0 rejects the reverse order", 'A', 0, 2, {T(5, 2)}, {T(5, 1)}, 0},
      {"A1 accepts a word in between", 'A', 1, 2, {T(5, 1)}, {T(5, 3)}, 1},
      {"A finds the later pair", 'A', 0, 2, {T(5, 1), T(5, 7)}, {T(5, 4), T(5, 8)}, 1},
      {"A leaps to the second operand's reach", 'A', 0, 2, {T(5, 1), T(5, 3), T(5, 5)}, {T(5, 6)}, 1},
      {"A leaps to the second operand's sentence", 'A', 0, 2, {T(5, 1, 1), T(5, 9, 1), T(5, 1, 2)}, {T(5, 2, 2)}, 1},
      {"A leaps no further than the reach", 'A', 1, 2, {T(5, 1), T(5, 4)}, {T(5, 7, 1, 1, 1)}, 1},
      {"A: the flag reaches back over the gap", 'A', 0, 2, {T(5, 1)}, {T(5, 4, 1, 1, 2)}, 1},
      {"A: flag cut to four bits", 'A', 0, 2, {T(5, 1)}, {T(5, 4, 1, 1, 0x12)}, 1},
      {"N1 accepts either order", 'N', 1, 2, {T(5, 3)}, {T(5, 1)}, 1},
      {"N1 rejects beyond the limit", 'N', 1, 2, {T(5, 4)}, {T(5, 1)}, 0},
      {"N never pairs a word with itself", 'N', 3, 2, {T(5, 2)}, {T(5, 2)}, 0},
      // One word read by both operands ("content content"): a place never follows itself.
      {"A0: one word alone is no phrase of it twice", 'A', 0, 2, {T(5, 2)}, {T(5, 2)}, 0},
      {"A1: one word alone is no phrase of it twice", 'A', 1, 2, {T(5, 2), T(5, 9)}, {T(5, 2), T(5, 9)}, 0},
      {"A0: the word twice", 'A', 0, 2, {T(5, 2), T(5, 3)}, {T(5, 2), T(5, 3)}, 1},
      {"A0: a group reaching back onto the word before", 'A', 0, 2, {T(5, 2)}, {T(5, 4, 1, 1, 2)}, 0},
      {"N leaps to the second operand's sentence", 'N', 0, 2, {T(5, 1, 1), T(5, 9, 1), T(5, 3, 2)}, {T(5, 2, 2)}, 1},
      {"N leaps to the sentence and looks back in it", 'N', 0, 2, {T(5, 1, 1), T(5, 5, 3)}, {T(5, 4, 3)}, 1},
      {"N finds no later sentence", 'N', 0, 2, {T(5, 1, 1), T(5, 4, 2)}, {T(5, 9, 3)}, 0},
      {"A: different sentences never match", 'A', 0, 2, {T(5, 9, 1)}, {T(5, 1, 2)}, 0},
      {"same sentence: different sentences fail", '+', 0, 4, {T(5, 1, 1)}, {T(5, 2, 2)}, 0},
      {"same sentence", '+', 0, 4, {T(5, 1, 2)}, {T(5, 9, 2)}, 1},
      {"same paragraph passes different sentences", '+', 0, 6, {T(5, 1, 1)}, {T(5, 2, 2)}, 1},
      {"same paragraph: different paragraphs fail", '+', 0, 6, {T(5, 1, 1, 1)}, {T(5, 1, 1, 2)}, 0},
      {"and-not: the second in the same sentence cancels", 'L', 0, 4, {T(5, 1, 1)}, {T(5, 3, 1)}, 0},
      {"and-not: another sentence leaves the match", 'L', 0, 4, {T(5, 1, 1)}, {T(5, 3, 2)}, 1},
      {"and-not: the second operand absent", 'L', 0, 4, {T(5, 1, 1), T(5, 1, 3)}, {}, 2},
      // A long sentence runs on into the next sentence number (word 256 is word 0 there); the
      // places join across the cut. A sentence after the last words of a stretch starts two
      // numbers on, so words of two sentences never join.
      {"A0 across a cut", 'A', 0, 2, {T(5, 255, 1)}, {T(5, 0, 2)}, 1},
      {"A2 across a cut", 'A', 2, 2, {T(5, 254, 1)}, {T(5, 1, 2)}, 1},
      {"A0 across a cut into the next paragraph number", 'A', 0, 2, {T(5, 255, 255, 1)}, {T(5, 0, 0, 2)}, 1},
      {"A0: 256 words apart", 'A', 0, 2, {T(5, 10, 1)}, {T(5, 10, 2)}, 0},
      {"A0: 257 words apart", 'A', 0, 2, {T(5, 10, 1)}, {T(5, 11, 2)}, 0},
      {"A4: the next sentence's first word", 'A', 4, 2, {T(5, 223, 1)}, {T(5, 1, 2)}, 0},
      {"A4: the next paragraph's first word", 'A', 4, 2, {T(5, 255, 255, 1)}, {T(5, 1, 1, 2)}, 0},
      {"N1 across a cut in either order", 'N', 1, 2, {T(5, 1, 2)}, {T(5, 255, 1)}, 1},
      {"N1 looks back from the joined end of the stretch before", 'N', 1, 2, {T(5, 1, 2)}, {T(5, 9, 1), T(5, 255, 1)}, 1},
      {"N1: the sentence before does not join", 'N', 1, 2, {T(5, 1, 2)}, {T(5, 200, 1)}, 0},
      // A word past the places a document has: found alone, never in a unit with another.
      {"A0: unplaced words", 'A', 0, 2, {T(5, 255, 255, 0xFFFE)}, {T(5, 255, 255, 0xFFFE)}, 0},
      {"same sentence: unplaced words", '+', 0, 4, {T(5, 255, 255, 0xFFFE)}, {T(5, 255, 255, 0xFFFE)}, 0},
      {"same paragraph: unplaced words", '+', 0, 6, {T(5, 255, 255, 0xFFFE)}, {T(5, 255, 255, 0xFFFE)}, 0},
      {"same paragraph: a placed pair before the unplaced", '+', 0, 6, {T(5, 1, 1, 9), T(5, 255, 255, 0xFFFE)},
       {T(5, 2, 1, 9)}, 1},
      {"and-not: an unplaced first operand", 'L', 0, 4, {T(5, 255, 255, 0xFFFE)}, {}, 0},
  };
  for (const Case &c : cases)
  for (bool hands : {false, true}) { // tuple by tuple, and from the tuples in hand
    SCOPED_TRACE(std::string(c.name) + (hands ? " (in hand)" : ""));
    Slots s;
    s.hands = hands;
    s.occ[0] = c.a;
    s.occ[1] = c.b;
    s.docs(2, {5});
    int16_t counter = 0;
    const int rc = qsxsr43e_match(s, {group(c.letter, c.parameter, c.unit, 0, 2, 2)}, 0, false, &counter);
    EXPECT_EQ(counter, c.matches);
    EXPECT_EQ(s.has(2, 5), c.matches > 0);
    EXPECT_EQ(rc, c.matches > 0 ? 0 : 4); // an emptied result says so
    EXPECT_TRUE(s.writes.empty());
  }
}

TEST(PositionalMatch, PhraseDocumentsAndWrites) {
  // "a b" as A0 over three documents: 3 has the phrase twice, 9 only the words apart, 17 once.
  // The same from the tuples in hand, with fewer reads.
  int reads[2] = {};
  for (bool hands : {false, true}) {
    SCOPED_TRACE(hands ? "in hand" : "tuple by tuple");
    Slots s;
    s.hands = hands;
    s.occ[0] = {T(3, 1), T(3, 6), T(9, 1), T(17, 4, 2)};
    s.occ[1] = {T(3, 2), T(3, 7), T(9, 5), T(17, 5, 2)};
    s.docs(2, {3, 9, 17});
    int16_t counter = 0;
    ASSERT_EQ(qsxsr43e_match(s, {group('A', 0, 2, 0, 2, 2)}, 2, true, &counter), 0);
    EXPECT_EQ(counter, 3);
    EXPECT_TRUE(s.has(2, 3));
    EXPECT_FALSE(s.has(2, 9));
    EXPECT_TRUE(s.has(2, 17));
    // Each match is the later word reaching back over the phrase, written against the previous.
    EXPECT_EQ(s.writes, (std::vector<std::string>{"3/1.1.2f1<0/0.0.0f0", "3/1.1.7f1<3/1.1.2f1",
                                                  "17/1.2.5f1<3/1.1.7f1"}));
    reads[hands] = s.reads;
  }
  EXPECT_LT(reads[1], reads[0]);
  Slots s;
  s.occ[0] = {T(3, 1), T(3, 6), T(9, 1), T(17, 4, 2)};
  s.occ[1] = {T(3, 2), T(3, 7), T(9, 5), T(17, 5, 2)};
  s.docs(2, {3, 9, 17});
  int16_t counter = 0;
  ASSERT_EQ(qsxsr43e_match(s, {group('A', 0, 2, 0, 2, 2)}, 2, true, &counter), 0);
  // A failed write is reported.
  Slots f = s;
  f.writes.clear();
  f.failWrite = 8;
  f.docs(2, {3});
  EXPECT_EQ(qsxsr43e_match(f, {group('A', 0, 2, 0, 2, 2)}, 0, true, &counter), 8);
}

TEST(PositionalMatch, OrGroupWritesEveryPlaceOnce) {
  // Three operands of an or-group: a place that several operands share is one match; matches
  // carry flag 0 and come in position order; a document without any occurrence loses its bit.
  Slots s;
  s.occ[0] = {T(2, 1), T(2, 4, 1, 1, 3), T(5, 2)};
  s.occ[1] = {T(2, 4), T(2, 6), T(5, 1, 2)};
  s.occ[2] = {T(2, 1, 1, 1, 7), T(5, 2)};
  s.docs(3, {2, 5, 9});
  int16_t counter = 0;
  ASSERT_EQ(qsxsr43e_match(s, {group('|', 0, 255, 0, 3, 3)}, 1, true, &counter), 0);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(s.writes, (std::vector<std::string>{"2/1.1.1f0<0/0.0.0f0", "2/1.1.4f0<2/1.1.1f0",
                                                "2/1.1.6f0<2/1.1.4f0", "5/1.1.2f0<2/1.1.6f0",
                                                "5/1.2.1f0<5/1.1.2f0"}));
  EXPECT_TRUE(s.has(3, 2));
  EXPECT_TRUE(s.has(3, 5));
  EXPECT_FALSE(s.has(3, 9));
  // The same group behind a phrase group reads that group's result: the walk over both groups
  // gives the phrase's matches and the or-group's own.
  Slots c;
  c.occ[0] = {T(4, 1)};
  c.occ[1] = {T(4, 2)};
  c.occ[3] = {T(4, 9)};
  c.inter = {2};
  c.docs(2, {4});
  c.docs(4, {4});
  counter = 0;
  ASSERT_EQ(qsxsr43e_match(c, {group('A', 0, 2, 0, 2, 2), group('|', 0, 255, 2, 2, 4)}, 0, true, &counter), 0);
  EXPECT_EQ(c.writes, (std::vector<std::string>{"4/1.1.2f0<0/0.0.0f0", "4/1.1.9f0<4/1.1.2f0"}));
}

TEST(PositionalMatch, FirstMatchEndsTOrV) {
  for (char letter : {'L', 'T'}) {
    SCOPED_TRACE(letter);
    Slots s;
    s.occ[0] = {T(4, 1, 1), T(4, 1, 2), T(4, 1, 3)};
    s.occ[1] = {};
    s.docs(2, {4});
    int16_t counter = 0;
    ASSERT_EQ(qsxsr43e_match(s, {group(letter, 0, 4, 0, 2, 2)}, 0, false, &counter), 0);
    EXPECT_EQ(counter, letter == 'T' ? 1 : 3);
  }
  // In filter mode only the documents matter: the first match of each ends its examination,
  // for a distance group too; a document without a match still loses its bit.
  Slots s;
  s.occ[0] = {T(4, 1), T(4, 5), T(6, 1)};
  s.occ[1] = {T(4, 2), T(4, 6), T(6, 3)};
  s.docs(2, {4, 6});
  int16_t counter = 0;
  ASSERT_EQ(qsxsr43e_match(s, {group('A', 0, 2, 0, 2, 2)}, 0, false, &counter, true), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(s.has(2, 4));
  EXPECT_FALSE(s.has(2, 6));
}

TEST(PositionalMatch, SectionGroups) {
  struct Case {
    const char *name;
    char letter;
    std::vector<uint16_t> listed;
    uint8_t mask;
    int matches;
  } cases[] = {
      {"P inside a listed section", 'P', {2}, 0, 1},
      {"P outside", 'P', {3}, 0, 0},
      {"Q with the current section listed", 'Q', {2}, 0, 0},
      {"Q outside every listed section", 'Q', {3}, 0, 1},
      {"flag mask passes over occurrences without its bits", 'P', {2}, 4, 1},
      {"flag mask nobody carries", 'P', {2}, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Slots s;
    s.section = 5;
    s.intervals = {{5, {10, 12}}, {2, {10, 20}}, {3, {30, 40}}};
    s.occ[0] = {T(1, 1, 1, 1, 0), T(1, 2, 1, 1, 5)};
    s.docs(1, {1});
    QSXMatchGroup g = group(c.letter, c.mask, 8, 0, 1, 1);
    g.sections = c.listed;
    int16_t counter = 0;
    (void)qsxsr43e_match(s, {g}, 0, false, &counter);
    EXPECT_EQ(counter, c.matches);
  }
}

TEST(PositionalMatch, ChainedGroupsReadTheEarlierResult) {
  // ("a" A0 "b") in one sentence with "c": the phrase group's result is the second group's
  // intermediate operand.
  Slots s;
  s.occ[0] = {T(7, 1, 1), T(8, 1, 1)};
  s.occ[1] = {T(7, 2, 1), T(8, 2, 1)};
  s.occ[3] = {T(7, 9, 1), T(8, 3, 2)};
  s.inter = {2};
  s.docs(2, {7, 8});
  s.docs(4, {7, 8});
  int16_t counter = 0;
  ASSERT_EQ(qsxsr43e_match(s, {group('A', 0, 2, 0, 2, 2), group('+', 0, 4, 2, 2, 4)}, 1, false, &counter), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(s.has(4, 7));
  EXPECT_FALSE(s.has(4, 8)); // "c" is in another sentence
}

} // namespace
