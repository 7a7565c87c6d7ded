// The places of a document's words: long sentences run on, sentences and paragraphs start
// stretches and paragraph numbers of their own, and what the search reads from two places.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/kernel/wordplace.h"

namespace {

std::string text(uint32_t unit) {
  return std::to_string(unit >> 16) + "." + std::to_string(unit >> 8 & 0xFF) + "." + std::to_string(unit & 0xFF);
}

TEST(WordPlaces, WordsOfADocument) {
  // (word, sentence, paragraph) in order -> paragraph.sentence.word
  using Word = std::tuple<uint32_t, uint32_t, uint32_t>;
  struct Case {
    const char *name;
    std::vector<Word> words;
    std::vector<std::string> places;
  } cases[] = {
      {"short sentences and paragraphs", {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {3, 2, 1}, {1, 1, 2}},
       {"1.1.0", "1.1.1", "1.2.0", "1.2.2", "2.1.0"}},
      {"a long sentence runs on", {{256, 1, 1}, {257, 1, 1}, {600, 1, 1}, {1, 2, 1}},
       {"1.1.255", "1.2.0", "1.3.87", "1.4.0"}},
      {"a sentence after the last words of a stretch skips one", {{225, 1, 1}, {1, 2, 1}, {224, 2, 1}, {1, 3, 1}},
       {"1.1.224", "1.3.0", "1.3.223", "1.4.0"}},
      {"equal numbers, one place", {{4, 1, 1}, {4, 1, 1}}, {"1.1.3", "1.1.3"}},
      {"a paragraph out of sentence numbers goes on in the next number",
       {{1, 254, 1}, {1, 255, 1}, {1, 256, 1}, {1, 1, 2}}, {"1.1.0", "1.2.0", "1.3.0", "2.1.0"}},
      {"a sentence runs on into the next paragraph number", {{1, 1, 1}, {65280, 1, 1}, {65281, 1, 1}},
       {"1.1.0", "1.255.255", "2.0.0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXWordPlacer placer;
    std::vector<std::string> got;
    for (const Word &w : c.words) got.push_back(text(placer.place(std::get<0>(w), std::get<1>(w), std::get<2>(w))));
    EXPECT_EQ(got, c.places);
  }
  // 256 sentences of one word each: the 255th stretch is the last of the paragraph number.
  QSXWordPlacer placer;
  uint32_t unit = 0;
  for (uint32_t s = 1; s <= 256; ++s) unit = placer.place(1, s, 1);
  EXPECT_EQ(text(unit), "2.1.0");
}

// The README's bounds: a sentence of 256 words is one stretch (its first and last words are in
// one sentence for [S .. S]), one of 257 is cut after its 256th word; a paragraph of 255
// sentences keeps one paragraph number (here sentences of 224 words, the longest that leave
// the next sentence in the next stretch).
TEST(WordPlaces, TheReadmesSentenceAndParagraphBounds) {
  for (uint32_t words : {256u, 257u}) {
    QSXWordPlacer placer;
    const uint32_t first = placer.place(1, 1, 1);
    const uint32_t last = placer.place(words, 1, 1);
    EXPECT_EQ(first >> 8 == last >> 8, words == 256) << words;
    EXPECT_EQ(last - first, words - 1) << words;
  }
  QSXWordPlacer placer;
  const uint32_t first = placer.place(1, 1, 1);
  uint32_t last = first;
  for (uint32_t s = 1; s <= 255; ++s)
    for (uint32_t w = 1; w <= 224; ++w) last = placer.place(w, s, 1);
  EXPECT_EQ(first >> 16, last >> 16);
  EXPECT_EQ(placer.place(1, 256, 1) >> 16, (first >> 16) + 1);
}

TEST(WordPlaces, PastTheLastParagraphNumberWordsHaveNoPlace) {
  QSXWordPlacer placer;
  for (uint32_t p = 1; p <= kQSXLastPlacedParagraph; ++p) EXPECT_EQ(placer.place(1, 1, p) >> 16, p);
  EXPECT_EQ(placer.place(1, 1, kQSXLastPlacedParagraph + 1), kQSXUnplacedUnit);
  EXPECT_EQ(placer.place(2, 1, kQSXLastPlacedParagraph + 1), kQSXUnplacedUnit);
  EXPECT_EQ(placer.place(1, 2, kQSXLastPlacedParagraph + 1), kQSXUnplacedUnit);
  EXPECT_TRUE(qsx_place_unplaced(static_cast<uint16_t>(kQSXUnplacedUnit >> 16)));
  placer.reset();
  EXPECT_EQ(text(placer.place(1, 1, 7)), "1.1.0");
}

TEST(WordPlaces, JoinedPlaces) {
  struct Case {
    uint32_t earlier, later;
    bool joined;
  } cases[] = {
      {0x010101, 0x0101FF, true},   // one stretch
      {0x0101FF, 0x010200, true},   // across a cut
      {0x0101E0, 0x01021F, true},   // the last and the first 32 words
      {0x0101DF, 0x010201, false},  // the sentence before
      {0x0101FF, 0x010220, false},
      {0x0101FF, 0x010300, false},  // two stretches on
      {0x01FFFF, 0x020000, true},   // across a cut into the next paragraph number
      {0x01FFFF, 0x020101, false},  // the next paragraph
  };
  for (const Case &c : cases) EXPECT_EQ(qsx_places_joined(c.earlier, c.later), c.joined) << std::hex << c.earlier << " " << c.later;
}

}  // namespace
