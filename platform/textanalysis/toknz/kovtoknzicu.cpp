// kovtoknzicu: the segmenter's use of the Unicode library, in a module of its own that the
// segmenter loads at the first text or locale that needs the library (see library.h).
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/ucharstrie.h>
#include <unicode/udata.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/textanalysis/toknz/library.h"
#include "platform/textanalysis/toknz/segmenter.h"

namespace kovtoknz {

struct LibraryIterators {
  std::unique_ptr<icu::BreakIterator> words;
  std::unique_ptr<icu::BreakIterator> sentences;
};

namespace {

// The word dictionary the library divides runs of ideographs with, opened when a text first
// holds a run of the ideographs the division serves (Classes::ownIdeograph in segmenter.cpp).
// The library's division of such a run is the one computed below: see unitclasses.h.
class Ideographs {
public:
  Ideographs() {
    UErrorCode status = U_ZERO_ERROR;
    data_ = udata_open(U_ICUDATA_NAME U_TREE_SEPARATOR_STRING "brkitr", "dict", "cjdict", &status);
    if (U_FAILURE(status) || !data_) return;
    UDataInfo info;
    info.size = sizeof info;
    udata_getInfo(data_, &info);
    const auto *indexes = static_cast<const int32_t *>(udata_getMemory(data_));
    // The header: eight indexes, the first the offset of the trie, the fourth the size of the
    // whole, the fifth the trie's kind (16-bit units with values), the sixth the transform (none).
    if (info.size < sizeof info || std::memcmp(info.dataFormat, "Dict", 4) != 0 ||
        info.formatVersion[0] != 1 || !indexes || indexes[0] < 32 || indexes[0] >= indexes[3] ||
        indexes[4] != 9 || indexes[5] != 0)
      return;
    trie_ = reinterpret_cast<const UChar *>(reinterpret_cast<const char *>(indexes) + indexes[0]);
    ok_ = true;
  }
  ~Ideographs() {
    if (data_) udata_close(data_);
  }
  Ideographs(const Ideographs &) = delete;
  Ideographs &operator=(const Ideographs &) = delete;

  bool ok() const { return ok_; }
  const UChar *trie() const { return trie_; }

private:
  UDataMemory *data_ = nullptr;
  const UChar *trie_ = nullptr;
  bool ok_ = false;
};

const Ideographs &ideographs() {
  static const Ideographs dictionary;
  return dictionary;
}

}  // namespace

// The dictionary's state after each first character, filled as the characters come (most of a
// text's ideographs are few), so that a word search does not start at the trie's widest node;
// and after the recent pairs of characters, in a table of fixed size where a pair takes the
// place of an earlier one of the same hash (most searches end after the second character).
struct LibraryDivision {
  struct First {
    UStringTrieResult result = USTRINGTRIE_NO_MATCH;
    int32_t value = 0;
    icu::UCharsTrie::State state;
  };
  struct Second : First {
    uint32_t pair = 0;  // first character << 16 | second; 0 for none (no ideograph is 0)
  };
  static constexpr uint32_t kSeconds = 8192;
  explicit LibraryDivision(const UChar *trie)
      : trie(trie), slot(0x10000, 0), firsts(1), seconds(kSeconds) {}
  // The state after c and then d, c's state `f` (which has a next character).
  const First &second(const First &f, char16_t c, char16_t d) {
    const uint32_t pair = uint32_t{c} << 16 | d;
    Second &s = seconds[(pair * 0x9E3779B1u) >> 19];
    if (s.pair != pair) {
      icu::UCharsTrie walker(trie);
      walker.resetToState(f.state);
      s.pair = pair;
      s.result = walker.next(d);
      s.value = USTRINGTRIE_HAS_VALUE(s.result) ? walker.getValue() : 0;
      if (USTRINGTRIE_HAS_NEXT(s.result)) walker.saveState(s.state);
    }
    return s;
  }
  const First &first(char16_t c) {
    if (slot[c] == 0) {
      First f;
      icu::UCharsTrie walker(trie);
      f.result = walker.first(c);
      if (USTRINGTRIE_HAS_VALUE(f.result)) f.value = walker.getValue();
      if (USTRINGTRIE_HAS_NEXT(f.result)) walker.saveState(f.state);
      slot[c] = static_cast<uint32_t>(firsts.size());
      firsts.push_back(f);
    }
    return firsts[slot[c]];
  }
  const UChar *trie;
  std::vector<uint32_t> slot;  // index into firsts, 0 when not yet known
  std::vector<First> firsts;
  std::vector<Second> seconds;
  std::vector<uint32_t> cost, from;
};

}  // namespace kovtoknz

using kovtoknz::LibraryDivision;
using kovtoknz::LibraryIterators;
using kovtoknz::Tokens;

kovtoknz::LibraryIterators *kovToknzIcuOpenIterators(const char *localeName) {
  const icu::Locale locale(localeName);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<LibraryIterators> iterators(new LibraryIterators);
  iterators->words.reset(icu::BreakIterator::createWordInstance(locale, status));
  iterators->sentences.reset(icu::BreakIterator::createSentenceInstance(locale, status));
  if (U_FAILURE(status) || !iterators->words || !iterators->sentences) return nullptr;
  return iterators.release();
}

void kovToknzIcuCloseIterators(LibraryIterators *iterators) { delete iterators; }

bool kovToknzIcuSegment(LibraryIterators *iterators, const char16_t *text, uint32_t from,
                        uint32_t to, bool sentences, Tokens *tokens,
                        std::vector<uint32_t> *sentenceEnds) {
  icu::BreakIterator &words = *iterators->words;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  const int32_t size = static_cast<int32_t>(to - from);
  utext_openUChars(&ut, reinterpret_cast<const UChar *>(text + from), size, &status);
  if (U_FAILURE(status)) return false;
  words.setText(&ut, status);
  if (sentences) iterators->sentences->setText(&ut, status);
  if (U_FAILURE(status)) {
    utext_close(&ut);
    return false;
  }
  if (sentences)
    for (int32_t b = iterators->sentences->next(); b != icu::BreakIterator::DONE;
         b = iterators->sentences->next())
      if (b < size) sentenceEnds->push_back(from + static_cast<uint32_t>(b));
  int32_t start = words.first();
  for (int32_t end = words.next(); end != icu::BreakIterator::DONE; start = end, end = words.next()) {
    const int32_t rule = words.getRuleStatus();
    uint32_t begin = kovtoknz::kPunctuation;
    if (rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_KANA_LIMIT)
      begin = rule < UBRK_WORD_LETTER_LIMIT ? kovtoknz::kLetters : kovtoknz::kOtherWord;
    else if (rule >= UBRK_WORD_NUMBER && rule < UBRK_WORD_NUMBER_LIMIT)
      begin = kovtoknz::kDigits;
    else if (rule >= UBRK_WORD_IDEO && rule < UBRK_WORD_IDEO_LIMIT)
      begin = kovtoknz::kOtherWord;
    if (begin == kovtoknz::kPunctuation) {
      bool blank = true;
      for (int32_t i = start; i < end && blank; ++i) blank = kovtoknz::isBlank(text[from + i]);
      if (blank) continue;
    }
    tokens->add(from + static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), begin);
  }
  utext_close(&ut);
  return true;
}

LibraryDivision *kovToknzIcuOpenDivision() {
  if (!kovtoknz::ideographs().ok()) return nullptr;
  return new LibraryDivision(kovtoknz::ideographs().trie());
}

void kovToknzIcuCloseDivision(LibraryDivision *division) { delete division; }

// The run text[begin, end) of own ideographs cut as the library's dictionary engine cuts it: of
// all ways to cut the run into dictionary words (up to 20 characters) and single characters, the
// one of the smallest total cost (a word costs its value in the dictionary, a single character
// that is no word 255); where totals tie, the earlier cut into a position stands.
void kovToknzIcuDivide(LibraryDivision *division, const char16_t *text, uint32_t begin,
                       uint32_t end, Tokens *tokens) {
  constexpr uint32_t kMaxWord = 20;
  constexpr uint32_t kSingleCost = 255;
  LibraryDivision &d = *division;
  const uint32_t n = end - begin;
  d.cost.assign(n + 1, UINT32_MAX);
  d.from.assign(n + 1, 0);
  d.cost[0] = 0;
  icu::UCharsTrie trie(d.trie);
  const auto offer = [&](uint32_t i, uint32_t length, uint32_t value) {
    const uint32_t total = d.cost[i] + value;
    if (total < d.cost[i + length]) {
      d.cost[i + length] = total;
      d.from[i + length] = i;
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    const LibraryDivision::First &f = d.first(text[begin + i]);
    if (USTRINGTRIE_HAS_VALUE(f.result)) offer(i, 1, static_cast<uint32_t>(f.value));
    if (USTRINGTRIE_HAS_NEXT(f.result) && i + 1 < n) {
      // The second character from the table, the further ones from the trie.
      const LibraryDivision::First &g = d.second(f, text[begin + i], text[begin + i + 1]);
      if (USTRINGTRIE_HAS_VALUE(g.result)) offer(i, 2, static_cast<uint32_t>(g.value));
      if (USTRINGTRIE_HAS_NEXT(g.result)) {
        trie.resetToState(g.state);
        for (uint32_t k = i + 2; k < n && k - i < kMaxWord; ++k) {
          const UStringTrieResult r = trie.next(text[begin + k]);
          if (USTRINGTRIE_HAS_VALUE(r))
            offer(i, k - i + 1, static_cast<uint32_t>(trie.getValue()));
          if (!USTRINGTRIE_HAS_NEXT(r)) break;
        }
      }
    }
    // A character that is no word by itself.
    if (!USTRINGTRIE_HAS_VALUE(f.result)) offer(i, 1, kSingleCost);
  }
  // The cuts from the end back, then the words in order.
  const size_t first = tokens->size();
  for (uint32_t i = n; i > 0; i = d.from[i])
    tokens->add(begin + d.from[i], i - d.from[i], kovtoknz::kOtherWord);
  std::reverse(tokens->begin() + static_cast<std::ptrdiff_t>(first), tokens->end());
}
