// Where an occurrence of a word stands in a document of a native index, and when two such places
// lie in one sentence.
//
// An occurrence keeps a paragraph (16 bits), a sentence (8 bits) and a word number (8 bits); read
// together they are the unit value word | sentence << 8 | paragraph << 16, and a sentence number
// with its paragraph names a stretch (unit >> 8) of at most 256 words. The update places the words
// of a document so that the value alone tells what the search needs:
//   - a sentence's first word takes word number 0 of its stretch, and every word of the sentence
//     has the unit value of the first plus its distance from it: a sentence of 256 words fills
//     one stretch, a longer one runs on into the next stretches (its word 257 is word 0 of
//     stretch s + 1), so word distances are differences of unit values, also across such a cut;
//   - a sentence starts a stretch of its own, and a paragraph a paragraph number of its own: two
//     words in one stretch are in one sentence, two words in one paragraph number in one
//     paragraph. A paragraph that runs out of sentence numbers goes on in the next paragraph
//     number (its words there share no paragraph number with the words before);
//   - a sentence starts two stretches after the last word of the sentence before when that word
//     lies in the last kQSXJoinSpan words of its stretch, else in the next stretch. So two words
//     in consecutive stretches, the first among the last kQSXJoinSpan words of its stretch and the
//     second among the first kQSXJoinSpan of its own, are always in one sentence cut between them
//     (qsx_places_joined): the search finds words that stand within kQSXJoinSpan words of each
//     other across a cut;
//   - a word past the last paragraph number a document can use takes the unplaced position
//     (kQSXUnplacedParagraph, 255, 255): it is found as a word, never in a phrase, sentence or
//     paragraph.
#pragma once
#include <cstdint>

constexpr uint32_t kQSXJoinSpan = 32;
constexpr uint16_t kQSXLastPlacedParagraph = 0xFFFD;
constexpr uint16_t kQSXUnplacedParagraph = 0xFFFE;
constexpr uint32_t kQSXUnplacedUnit = uint32_t{kQSXUnplacedParagraph} << 16 | 0xFFFFu;

// True when the places `earlier` <= `later` (unit values) lie in one sentence as far as their
// stretches tell: one stretch, or two consecutive ones joined where a long sentence was cut.
inline bool qsx_places_joined(uint32_t earlier, uint32_t later) {
  const uint32_t a = earlier >> 8, b = later >> 8;
  if (a == b) return true;
  return b == a + 1 && (earlier & 0xFFu) >= 256 - kQSXJoinSpan && (later & 0xFFu) < kQSXJoinSpan;
}

// True for an occurrence that has no place (see above).
inline bool qsx_place_unplaced(uint16_t paragraph) { return paragraph >= kQSXUnplacedParagraph; }

// The places of one document's words in the order they come. `place` takes a word's number in
// its sentence (from 1, stop words counted), its sentence's number and its paragraph's number
// (any numbers that grow with the text; a change of either starts a sentence or a paragraph) and
// answers the unit value to store. Equal numbers answer the same place.
class QSXWordPlacer {
public:
  void reset() { started_ = false; }

  uint32_t place(uint32_t word, uint32_t sentence, uint32_t paragraph) {
    if (!started_ || paragraph != paragraph_) {
      const uint64_t number = started_ ? (last_ >> 16) + 1 : 1;
      base_ = number << 16 | 1u << 8;
    } else if (sentence != sentence_) {
      const uint64_t stretch = last_ >> 8;
      uint64_t next = stretch + ((last_ & 0xFFu) >= 256 - kQSXJoinSpan ? 2 : 1);
      if ((next >> 8) != (stretch >> 8)) next = ((stretch >> 8) + 1) << 8 | 1; // sentence 1 of the next paragraph number
      base_ = next << 8;
    }
    started_ = true;
    paragraph_ = paragraph;
    sentence_ = sentence;
    last_ = base_ + (word ? word - 1 : 0); // the first word takes slot 0: 256 words fill a stretch
    if ((last_ >> 16) > kQSXLastPlacedParagraph) {
      last_ = uint64_t{kQSXUnplacedUnit}; // and every later word: the bases only grow
      base_ = last_;
      return kQSXUnplacedUnit;
    }
    return static_cast<uint32_t>(last_);
  }

private:
  bool started_ = false;
  uint32_t paragraph_ = 0, sentence_ = 0;
  uint64_t base_ = 0; // the unit value of word 0 of the current sentence
  uint64_t last_ = 0; // the unit value of the last word placed
};
