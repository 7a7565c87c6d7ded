// The places of a document's words: long sentences run on, sentences and paragraphs start
// stretches and paragraph numbers of their own, and what the search reads from two places.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// The number the README writes after `before` in its paragraph on sentences and paragraphs.
uint32_t readmeNumber(const std::string &before) {
  std::ifstream in(KOV_FIXTURE_DIR "/../../README.md");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char &c : all)
    if (c == '\n') c = ' ';
  const size_t at = all.find(before);
  EXPECT_NE(at, std::string::npos) << "the README says no \"" << before << "\"";
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(all.substr(at + before.size())));
}

// The README's bounds, read from it: a sentence of `stretch` words is one stretch (its first and
// last words are in one sentence for [S .. S]), one more word is cut; a sentence takes one
// sentence number for each started `perNumber` words and one more unless it ends the paragraph
// or within the first `within` words of its last; a paragraph keeps one paragraph number for
// `numbers` sentence numbers.
TEST(WordPlaces, TheReadmesSentenceAndParagraphBounds) {
  const uint32_t stretch = readmeNumber("a sentence of more than ");
  const uint32_t numbers = readmeNumber("one run of ");
  const uint32_t perNumber = readmeNumber("a sentence takes one for each started ");
  const uint32_t within = readmeNumber("or within the first ");
  ASSERT_TRUE(stretch > 0 && numbers > 0 && perNumber > 0 && within > 0 && within < perNumber);
  for (uint32_t words : {stretch, stretch + 1}) {
    QSXWordPlacer placer;
    const uint32_t first = placer.place(1, 1, 1);
    const uint32_t last = placer.place(words, 1, 1);
    EXPECT_EQ(first >> 8 == last >> 8, words == stretch) << words;
    EXPECT_EQ(last - first, words - 1) << words;
  }
  // The sentence numbers a sentence of n words takes before the next sentence of its paragraph.
  for (uint32_t n : {1u, within, within + 1, perNumber, perNumber + 1, perNumber + within, perNumber + within + 1,
                     2 * perNumber, 600u}) {
    QSXWordPlacer placer;
    const uint32_t first = placer.place(1, 1, 1);
    placer.place(n, 1, 1);
    const uint32_t next = placer.place(1, 2, 1);
    const uint32_t expected = (n + perNumber - 1) / perNumber + ((n - 1) % perNumber >= within ? 1 : 0);
    EXPECT_EQ((next >> 8) - (first >> 8), expected) << n;
  }
  // Paragraphs whose sentences take `numbers` sentence numbers keep one paragraph number; the
  // next sentence starts the next one: sentences of `within` words, and sentences of one word
  // more, which take two, with a last of `perNumber` words, which takes one as it ends the
  // paragraph.
  for (bool longOnes : {false, true}) {
    QSXWordPlacer placer;
    const uint32_t first = placer.place(1, 1, 1);
    uint32_t last = first, s = 0;
    for (uint32_t taken = 0; taken < numbers; ++s) {
      const bool lastOne = taken + (longOnes ? 2 : 1) > numbers;
      const uint32_t words = !longOnes ? within : lastOne ? perNumber : within + 1;
      last = placer.place(1, s + 1, 1);
      last = placer.place(words, s + 1, 1);
      taken += longOnes && !lastOne ? 2 : 1;
    }
    EXPECT_EQ(first >> 16, last >> 16) << longOnes;
    EXPECT_EQ(placer.place(1, s + 1, 1) >> 16, (first >> 16) + 1) << longOnes;
  }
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
