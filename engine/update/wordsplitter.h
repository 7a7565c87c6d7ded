// The plain word splitter: words of a text with their paragraph, sentence and word counters.
// It stands in for the linguistic processing of an update run until that is built, and the
// indexing benchmark splits its corpus with it.
//
// Words are runs of ASCII letters and digits and of units of 0x80 and above (UTF-8 text stays
// whole, byte by byte), at most 254 bytes (127 units of 16-bit text); a longer run is skipped
// and counts as no word. A blank line (two line ends, the second possibly after a carriage
// return) starts a paragraph; '.', '!' or '?' before a blank or a line end ends a sentence.
#pragma once
#include <cstddef>
#include <cstdint>

// The counters of one document, carried from one part of it to the next.
struct QSXSplitCounters {
  uint32_t paragraph = 1;
  uint32_t sentence = 1;
  uint32_t word = 0;
};

// Whether a unit belongs to a word.
constexpr bool qsx_word_unit(uint32_t c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The class of a unit for the splitter: 1 a word unit, 2 a unit that may end a paragraph or a
// sentence ('\n', '.', '!', '?'), 0 any other. One table look-up for the units below 0x80.
struct QSXSplitClasses {
  uint8_t of[0x80];
  constexpr QSXSplitClasses() : of() {
    for (uint32_t c = 0; c < 0x80; ++c)
      of[c] = qsx_word_unit(c) ? 1 : (c == '\n' || c == '.' || c == '!' || c == '?') ? 2 : 0;
  }
};
inline constexpr QSXSplitClasses kQSXSplitClasses{};
inline uint32_t qsx_split_class(uint32_t c) { return c >= 0x80 ? 1 : kQSXSplitClasses.of[c]; }

// Splits n units of `text` (through `unit(i)`, which answers the i-th unit as a number) and calls
// sink(first unit index, units, counters) for each word, the counters standing at the word's
// position: paragraph from 1 (at most 65534), sentence 1-255 and word 1-255 within it, so that
// positions ascend (a 256th word moves to the next sentence, a 256th sentence to the next
// paragraph; past paragraph 65534 every word takes the last position). Answers the words found.
template <class Unit, class Sink>
uint32_t qsx_split_words(size_t n, uint32_t maxUnits, QSXSplitCounters &c, Unit unit, Sink sink) {
  uint32_t words = 0;
  size_t i = 0;
  while (i < n) {
    const uint32_t u = unit(i);
    const uint32_t k = qsx_split_class(u);
    if (k == 0) {
      ++i;
      continue;
    }
    if (k == 2) {
      if (u == '\n' && i + 1 < n &&
          (unit(i + 1) == '\n' || (unit(i + 1) == '\r' && i + 2 < n && unit(i + 2) == '\n'))) {
        if (c.word > 0 || c.sentence > 1) {
          ++c.paragraph;
          c.sentence = 1;
          c.word = 0;
        }
      } else if ((u == '.' || u == '!' || u == '?') && i + 1 < n && (unit(i + 1) == ' ' || unit(i + 1) == '\n')) {
        if (c.word > 0) {
          ++c.sentence;
          c.word = 0;
        }
      }
      ++i;
      continue;
    }
    const size_t start = i++;
    while (i < n && qsx_split_class(unit(i)) == 1) ++i;
    const size_t length = i - start;
    if (length > maxUnits) continue;
    if (++c.word > 255) {
      c.word = 1;
      ++c.sentence;
    }
    if (c.sentence > 255) {
      c.sentence = 1;
      ++c.paragraph;
    }
    if (c.paragraph > 0xFFFE) c.paragraph = 0xFFFE, c.sentence = 255, c.word = 255;
    sink(start, static_cast<uint32_t>(length), c);
    ++words;
  }
  return words;
}
