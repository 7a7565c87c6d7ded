// LxAnalyzer: the text analysis of the dictionary library, which cuts an element list into a
// token stream of words, new lines, new sentences and new paragraphs, resumable when the stream
// does not fit one reply.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/brkiter.h>

#include "platform/dictionary/zprnl27w.h"

class LxDictionary;

// One token of the stream. Word tokens point into the caller's element text.
struct LxToken {
  uint16_t kind = 0;            // LX_TOKEN_*
  uint32_t beginType = 0;       // LX_TYPE_* of the first character
  uint16_t contentType = 0;     // LX_TYPE_* of all characters, or-ed
  uint16_t flags = 0;
  uint32_t components = 0;     // always 0: the library does not split tokens
  const uint8_t *text = nullptr;
  uint16_t length = 0;          // bytes
  uint16_t element = 0;         // index of the element that holds the text
  uint32_t offset = 0;          // byte offset of the text in the element
  uint32_t keywordOffset = 0;   // the keyword form: byte offset and length in the keyword pool
  uint16_t keywordLength = 0;
};

class LxAnalyzer {
public:
  LxAnalyzer();
  ~LxAnalyzer();
  LxAnalyzer(const LxAnalyzer &) = delete;
  LxAnalyzer &operator=(const LxAnalyzer &) = delete;

  // False when the Unicode library could not make its break iterators.
  bool usable() const { return words_ && sentences_; }

  // Starts the analysis of an element list that the caller has checked (kinds 1, 2 and 4; texts
  // of even length, not null unless empty). The elements and their texts must stay unchanged
  // while the analysis goes on.
  void start(const LX_ELEMENT *elements, uint16_t count);
  // True while an analysis can go on with a continuation of the same input.
  bool canContinue(const LX_ELEMENT *elements, uint16_t count) const {
    return more_ && elements == elements_ && count == count_;
  }
  // Forgets the input (after a request that did not go on with it).
  void reset();

  // Makes the next at most `capacity` (at least 1) tokens into the token array, replacing the
  // earlier ones; `abbreviations` are the open abbreviation lists. Answers true when more tokens
  // follow (a continuation goes on with them).
  bool fill(size_t capacity, const std::vector<const LxDictionary *> &abbreviations);

  const std::vector<LxToken> &tokens() const { return tokens_; }
  // The keyword record of token `i` (valid until the next fill).
  const LX_CKWD &keyword(size_t i) const { return keywords_[i]; }

private:
  bool next(LxToken &t, const std::vector<const LxDictionary *> &abbreviations);
  void add(const LxToken &t, const std::string &keyword);
  void openElement();
  void push(uint16_t kind) { queue_[queueLength_++] = kind; }
  bool isAbbreviation(int32_t start, int32_t end, const std::vector<const LxDictionary *> &abbreviations);
  void sentenceEndAfter(int32_t start, int32_t end, const std::vector<const LxDictionary *> &abbreviations);

  std::unique_ptr<icu::BreakIterator> words_, sentences_;
  const LX_ELEMENT *elements_ = nullptr;
  uint16_t count_ = 0;
  bool more_ = false;

  // Position in the input.
  uint16_t element_ = 0;        // the element being read (or next to read)
  bool inElement_ = false;      // a text element is open in the break iterators
  std::u16string host_;         // its text in host order
  int32_t pos_ = 0;             // the last word boundary reached
  int32_t lastWordStart_ = -1, lastWordEnd_ = -1;
  int32_t sentenceEnd_ = -1;    // a new sentence follows the token that ends here
  bool wordsSinceSentence_ = false;
  uint16_t queue_[4] = {};      // structural tokens due before the next word
  unsigned queueHead_ = 0, queueLength_ = 0;
  bool stashed_ = false;        // a token made but not yet handed out
  LxToken stash_;
  std::string stashKeyword_;

  // The output of the last fill, and scratch space.
  std::vector<LxToken> tokens_;
  std::vector<LX_CKWD> keywords_;
  std::string pool_;            // keyword texts, big-endian UCS-2
  std::string keyword_;         // the keyword of the token next() made
  std::u16string folded_;
};
