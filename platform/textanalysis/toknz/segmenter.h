// The word, sentence and paragraph boundaries of a text for the tokeniser plug-in.
//
// Words and sentences follow the Unicode library's default break rules. A scanner of our own
// gives exactly the break iterators' result for text whose characters all take part in those
// rules only through the classes it knows: letters and digits of the alphabetic scripts
// (Latin, Greek, Cyrillic, Armenian, …), connectors, the mid-word and mid-number marks,
// spaces, line ends, the sentence terminators, closing marks and continuations, and every other
// character that stands alone. Characters that bring further rules (combining marks and
// format characters, which attach to what precedes them; Hebrew letters; kana, ideographs and
// Hangul; the scripts broken by dictionary, such as Thai; regional indicators; characters beyond
// the basic plane) go through the break iterators, but only the lines that hold them: a line end
// (LF) is a word and a sentence boundary that nothing before or after it moves, so the text
// is cut after it into runs for the scanner and runs for the iterators. In the latter the
// scanner still finds the sentences unless a mark, a format character or a surrogate is among
// them, and the words outside the stretches around the unknown characters. Every locale whose
// rules differ from the default ones goes through the break iterators as a whole.
//
// One departure from the default sentence rules, on every path: a line end alone ends no
// sentence (hard-wrapped text keeps its phrases); a sentence ends at a terminator or at an
// empty line (a paragraph end).
#pragma once

#include <algorithm>
#include <cstddef>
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

// The segments of a text in storage that keeps its size across texts. A segment is written
// field by field where it stays (no segment is put together elsewhere and copied in).
class Tokens {
public:
  Tokens() = default;
  Tokens(const Tokens &) = delete;
  Tokens &operator=(const Tokens &) = delete;
  const Token *begin() const { return items_.get(); }
  const Token *end() const { return items_.get() + count_; }
  Token *begin() { return items_.get(); }
  Token *end() { return items_.get() + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Token &operator[](size_t i) const { return items_[i]; }
  void clear() { count_ = 0; }
  void add(uint32_t offset, uint32_t length, uint32_t begin) {
    if (count_ == capacity_) grow();
    Token &t = items_[count_++];
    t.offset = offset;
    t.length = length;
    t.begin = begin;
  }

  // For a loop that writes segments itself: the end of the room there is (segments go from
  // end() to it), more room from `at` on (all before it written), and the segments before `at`
  // kept.
  Token *limit() { return items_.get() + capacity_; }
  Token *roomFrom(Token *at) {
    keep(at);
    grow();
    return end();
  }
  void keep(Token *at) { count_ = static_cast<size_t>(at - items_.get()); }

private:
  void grow() {
    const size_t capacity = capacity_ ? 2 * capacity_ : 1024;
    std::unique_ptr<Token[]> items(new Token[capacity]);
    std::copy(items_.get(), items_.get() + count_, items.get());
    items_ = std::move(items);
    capacity_ = capacity;
  }

  std::unique_ptr<Token[]> items_;  // items_[0, count_) are the segments
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// Space, tab, the line ends LF, VT, FF, CR, the line and paragraph separators, no-break space and
// ideographic space: characters that never make a segment of their own.
inline bool isBlank(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0xA0) return false;
  return c == 0x00A0 || c == 0x2028 || c == 0x2029 || c == 0x3000;
}

// The first masking unit of a query (U+0001 or U+0002) in the text, or `size`.
uint32_t findMaskingUnit(const char16_t *text, uint32_t size);

// The library's iterators and division, closed through the module that made them.
struct LibraryIterators;
struct LibraryDivision;
struct CloseLibraryIterators {
  void operator()(LibraryIterators *iterators) const;
};
struct CloseLibraryDivision {
  void operator()(LibraryDivision *division) const;
};

class Segmenter {
public:
  Segmenter();
  ~Segmenter();
  // The break iterators of the locale ("en", "pt_BR"); false when the library has none. The
  // scanner serves the locales of the table of those whose rules are the default ones
  // (unitclasses.h, made from the library); for them the iterators are opened only when a text
  // needs them, so that a text the scanner takes whole touches none of the library's code or
  // data. Any other locale goes through the iterators as a whole.
  bool prepare(const std::string &locale);
  // Segments the text (the iterators prepared); `fast` false forces the break iterators.
  // False on a failure of the Unicode library, or when its module cannot be loaded.
  bool segment(const char16_t *text, uint32_t size, bool fast = true);

  // The library's code is in a module of its own (library.h), loaded once per process when a
  // text or a locale first needs it: by default kovtoknzicu, looked up beside the module that
  // holds the segmenter and then as the plug-ins are. Another name or path takes effect when
  // given before that (a test names a missing one).
  static void useLibraryModule(const std::string &name);

  const Tokens &tokens() const { return tokens_; }
  // Sentence boundaries inside the text (the end of the text not listed).
  const std::vector<uint32_t> &sentenceEnds() const { return sentenceEnds_; }
  // The first non-blank character after each empty line.
  const std::vector<uint32_t> &paragraphEnds() const { return paragraphEnds_; }
  // How many characters of the last segment() the scanner took whole (the break iterators saw
  // none of them).
  uint32_t scanned() const { return scanned_; }
  // Whether the text of the last segment() held a masking unit (U+0001 or U+0002).
  bool masking() const { return masking_; }

  // What the passes over a text ask of each unit, 64 units to an entry (bit k of entry n tells
  // unit 64 n + k).
  struct UnitBits {
    uint64_t part;     // a word part (letter, digit, connector) the scanner knows
    uint64_t visit;    // a unit the word scan looks at: all but the ASCII blanks
    uint64_t stop;     // a line end or a sentence terminator
    uint64_t lineEnd;  // LF or paragraph separator
    uint64_t unknown;  // a unit the scanner does not know
  };

private:
  void markUnits(const char16_t *text, uint32_t size);
  bool segmentLines(const char16_t *text, uint32_t begin, uint32_t end);
  bool openIterators();
  bool segmentByLibrary(const char16_t *text, uint32_t begin, uint32_t end, bool sentences);
  void scan(const char16_t *text, uint32_t begin, uint32_t end);
  void scanWords(const char16_t *text, uint32_t begin, uint32_t end);
  void scanSentences(const char16_t *text, uint32_t begin, uint32_t end);
  void collectParagraphs(const char16_t *text, uint32_t size);
  bool openDivision();

  std::unique_ptr<LibraryIterators, CloseLibraryIterators> iterators_;
  std::string locale_;         // of the iterators
  bool prepared_ = false;
  bool defaultRules_ = false;  // the locale's rules are the default ones
  uint32_t scanned_ = 0;
  bool masking_ = false;
  Tokens tokens_;
  std::vector<uint32_t> sentenceEnds_;
  std::vector<uint32_t> paragraphEnds_;
  std::vector<UnitBits> bits_;  // of the text being segmented (one entry more than it needs)
  // The dictionary's division of runs of ideographs.
  std::unique_ptr<LibraryDivision, CloseLibraryDivision> division_;
};

}  // namespace kovtoknz
