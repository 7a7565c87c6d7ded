// The word, sentence and paragraph boundaries of a text for the tokeniser plug-in.
//
// Words and sentences follow the Unicode library's default break rules. A text made only of
// printable ASCII, tab, line feed, vertical tab, form feed and carriage return is segmented by a
// scanner of our own that gives exactly the break iterators' result (the default rules restricted
// to those characters); any other text, and every locale whose rules differ from the default
// ones, goes through the break iterators.
#pragma once

#include <unicode/brkiter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovtoknz {

enum BeginType : uint32_t { kLetters = 1, kDigits = 2, kOtherWord = 4, kPunctuation = 8 };

// A word or punctuation segment; blank segments are left out.
struct Token {
  uint32_t offset;
  uint32_t length;
  uint32_t begin;  // a BeginType
};

bool isBlank(char16_t c);

class Segmenter {
public:
  // The break iterators of the locale ("en", "pt_BR"); false when the library has none.
  bool prepare(const std::string &locale);
  // Segments the text (the iterators prepared); `fast` false forces the break iterators.
  // False on a failure of the Unicode library.
  bool segment(const char16_t *text, uint32_t size, bool fast = true);

  const std::vector<Token> &tokens() const { return tokens_; }
  // Sentence boundaries inside the text (the end of the text not listed).
  const std::vector<uint32_t> &sentenceEnds() const { return sentenceEnds_; }
  // The first non-blank character after each empty line.
  const std::vector<uint32_t> &paragraphEnds() const { return paragraphEnds_; }
  // Whether the last segment() took the ASCII scanner.
  bool usedFast() const { return usedFast_; }

private:
  bool segmentByLibrary(const char16_t *text, uint32_t size);
  void segmentAscii(const char16_t *text, uint32_t size);
  void collectParagraphs(const char16_t *text, uint32_t size);

  std::unique_ptr<icu::BreakIterator> words_;
  std::unique_ptr<icu::BreakIterator> sentences_;
  bool defaultRules_ = false;  // the locale's rules are the default ones
  bool usedFast_ = false;
  std::vector<Token> tokens_;
  std::vector<uint32_t> sentenceEnds_;
  std::vector<uint32_t> paragraphEnds_;
};

}  // namespace kovtoknz
