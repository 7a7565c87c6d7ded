#include "platform/textanalysis/toknz/segmenter.h"

#include <algorithm>
#include <cstring>

#include "common/fs/module.h"
#include "platform/textanalysis/toknz/library.h"
#include "platform/textanalysis/toknz/unitclasses.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovtoknz {

namespace {

// The classes of every code unit, from the constant tables made from the library's character
// data (unitclasses.h).
class Classes {
public:
  Word word(char16_t c) const { return static_cast<Word>(unitClassTables.unit[c] >> 4); }
  Sentence sentence(char16_t c) const { return static_cast<Sentence>(unitClassTables.unit[c] & 0xF); }
  bool known(char16_t c) const { return unitClassTables.unit[c] < (wUnknown << 4); }
  bool wordPart(char16_t c) const { return unitClassTables.unit[c] < ((wConnector + 1) << 4); }
  bool asciiFast() const { return unitClassTables.asciiFast; }
  bool sentenceKnown(char16_t c) const {
    return !(unitClassTables.sentenceUnknown[c >> 6] >> (c & 63) & 1);
  }
  // An ideograph whose runs the dictionary division serves (kovToknzIcuDivide, when the library
  // has the dictionary).
  bool ownIdeograph(char16_t c) const { return unitClassTables.ownIdeographs[c >> 6] >> (c & 63) & 1; }
};

const Classes &classes() {
  static constexpr Classes table{};
  return table;
}

// The entry points of the module that holds the library's code, loaded once at the first need;
// null when it cannot be loaded or lacks one of them.
struct Library {
  decltype(&kovToknzIcuOpenIterators) openIterators;
  decltype(&kovToknzIcuCloseIterators) closeIterators;
  decltype(&kovToknzIcuSegment) segment;
  decltype(&kovToknzIcuOpenDivision) openDivision;
  decltype(&kovToknzIcuCloseDivision) closeDivision;
  decltype(&kovToknzIcuDivide) divide;
};

std::string &libraryModuleName() {
  static std::string name = "kovtoknzicu";
  return name;
}

// Set when the loaded module has gone with this plug-in (it is unloaded, or the process ends):
// a segmenter that ends later closes nothing of it.
bool gLibraryGone = false;

// The module with its entry points, loaded when made. It stays loaded as long as this plug-in, so
// a plug-in loaded and unloaded again and again neither leaks its handle nor keeps a load of it
// for each.
struct LoadedLibrary {
  std::unique_ptr<OsClDllFile> module;
  Library entries{};
  bool ok = false;
  LoadedLibrary();
  ~LoadedLibrary() { gLibraryGone = true; }
};

LoadedLibrary::LoadedLibrary() {
  const std::string &name = libraryModuleName();
  // Beside the module that holds this code (the plug-in in its lib folder), else by name.
  const std::string here = osGetModuleDirectory(reinterpret_cast<const void *>(&libraryModuleName));
  if (!here.empty() && name.find('/') == std::string::npos) {
    module.reset(new OsClDllFile(OsClFilename((here + "lib" + name + ".so").c_str())));
    if (!module->isLoaded()) module.reset();
  }
  if (!module) module.reset(new OsClDllFile(OsClFilename(name.c_str())));
  if (!module->isLoaded()) return;
#define KOVTOKNZ_BIND(field, entry)                                                  \
  entries.field = reinterpret_cast<decltype(&entry)>(module->getProcedure(#entry)); \
  if (!entries.field) {                                                              \
    module.reset();                                                                  \
    return;                                                                          \
  }
  KOVTOKNZ_BIND(openIterators, kovToknzIcuOpenIterators)
  KOVTOKNZ_BIND(closeIterators, kovToknzIcuCloseIterators)
  KOVTOKNZ_BIND(segment, kovToknzIcuSegment)
  KOVTOKNZ_BIND(openDivision, kovToknzIcuOpenDivision)
  KOVTOKNZ_BIND(closeDivision, kovToknzIcuCloseDivision)
  KOVTOKNZ_BIND(divide, kovToknzIcuDivide)
#undef KOVTOKNZ_BIND
  ok = true;
}

const Library *library() {
  if (gLibraryGone) return nullptr;
  static const LoadedLibrary loaded;
  return loaded.ok ? &loaded.entries : nullptr;
}

}  // namespace

void CloseLibraryIterators::operator()(LibraryIterators *iterators) const {
  if (const Library *lib = library()) lib->closeIterators(iterators);
}

void CloseLibraryDivision::operator()(LibraryDivision *division) const {
  if (const Library *lib = library()) lib->closeDivision(division);
}

Segmenter::Segmenter() = default;
Segmenter::~Segmenter() = default;

void Segmenter::useLibraryModule(const std::string &name) { libraryModuleName() = name; }

// The dictionary's division of runs of ideographs, opened at the first run; false when the
// library lacks the dictionary or cannot be loaded.
bool Segmenter::openDivision() {
  if (division_) return true;
  const Library *lib = library();
  if (lib) division_.reset(lib->openDivision());
  return division_ != nullptr;
}

namespace {

// Eight units at a time where the processor allows (most units of a text are passed over at
// once); elsewhere one by one.
#if defined(__SSE2__)
using Units = __m128i;
Units spread(char16_t c) { return _mm_set1_epi16(static_cast<short>(c)); }
Units same(Units v, char16_t c) { return _mm_cmpeq_epi16(v, spread(c)); }
Units either(Units a, Units b) { return _mm_or_si128(a, b); }
#else
struct Units {};
Units spread(char16_t) { return {}; }
Units same(Units, char16_t) { return {}; }
Units either(Units, Units) { return {}; }
#endif

// The first unit in [i, end) for which `hit` holds; `hits` tells the same of eight units (the
// units for which it holds all ones, the others all zeros). kStep 16 takes sixteen units a step
// (for hits that are far apart), 8 eight.
template <int kStep = 16, class Hits, class Hit>
uint32_t findUnit(const char16_t *text, uint32_t i, uint32_t end, Hits hits, Hit hit) {
#if defined(__SSE2__)
  // Sixteen units a step: the two halves' answers packed into one mask of a bit per unit.
  for (; kStep == 16 && i + 16 <= end; i += 16) {
    const __m128i low = hits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)));
    const __m128i high = hits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 8)));
    const int mask = _mm_movemask_epi8(_mm_packs_epi16(low, high));
    if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i + 8 <= end; i += 8) {
    const int mask = _mm_movemask_epi8(
        hits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i))));
    if (mask != 0) return i + (static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) >> 1);
  }
#else
  (void)hits;
#endif
  while (i < end && !hit(text[i])) ++i;
  return i;
}

using UnitBits = Segmenter::UnitBits;

// The first unit in [i, end) whose bit `field` is set (Set) or clear (!Set), or `end`. The
// entries reach past `end`.
template <uint64_t UnitBits::*field, bool Set = true>
uint32_t nextUnit(const UnitBits *bits, uint32_t i, uint32_t end) {
  if (i >= end) return i;
  uint32_t k = i >> 6;
  uint64_t w = (Set ? bits[k].*field : ~(bits[k].*field)) & (~uint64_t{0} << (i & 63));
  while (w == 0) {
    if ((++k << 6) >= end) return end;
    w = Set ? bits[k].*field : ~(bits[k].*field);
  }
  return std::min(end, (k << 6) + static_cast<uint32_t>(__builtin_ctzll(w)));
}

bool isWordPart(Word w) { return w <= wConnector; }

// The first character in [i, end) that is no space (WSegSpace); spaces are few but for ASCII
// ones, which the word scan passes over without looking.
uint32_t findSpacesEnd(const Classes &table, const char16_t *text, uint32_t i, uint32_t end) {
  while (i < end && table.word(text[i]) == wSpace) ++i;
  return i;
}

// The bits of one unit from the tables.
void markUnit(const Classes &table, char16_t c, uint64_t bit, UnitBits &b) {
  if (table.wordPart(c)) b.part |= bit;
  if (!table.asciiFast() || c >= 0x80 || !isBlank(c)) b.visit |= bit;
  if (table.sentence(c) >= sCR) b.stop |= bit;
  if (c == u'\n' || c == 0x2029) b.lineEnd |= bit;
  if (!table.known(c)) b.unknown |= bit;
}

bool isLineEnd(Sentence s) { return s == sCR || s == sLF || s == sSep; }

// A single line end is no sentence end: hard-wrapped text keeps its sentences and phrases
// across lines. A sentence ends at a terminator with its closing marks, or at a paragraph end
// (an empty line, where the tokeniser ends the sentence too). So of the breaks the default
// rules put after a line end, those whose text before the line ends and blanks does not close
// with a terminator (and its closing marks) are dropped; `ends` stays in order.
void dropLineEndBreaks(const char16_t *text, std::vector<uint32_t> &ends) {
  const Classes &table = classes();
  size_t kept = 0;
  for (const uint32_t e : ends) {
    uint32_t i = e;
    bool lineEnd = false;
    for (; i > 0; --i) {
      const Sentence s = table.sentence(text[i - 1]);
      if (isLineEnd(s)) lineEnd = true;
      else if (s != sSp) break;
    }
    bool keep = true;
    if (lineEnd) {
      while (i > 0 && table.sentence(text[i - 1]) == sClose) --i;
      keep = i > 0 && (table.sentence(text[i - 1]) == sATerm || table.sentence(text[i - 1]) == sSTerm);
    }
    if (keep) ends[kept++] = e;
  }
  ends.resize(kept);
}

}  // namespace

bool Segmenter::prepare(const std::string &localeName) {
  iterators_.reset();
  locale_ = localeName;
  prepared_ = true;
  // The scanner serves only where the locale keeps the default rules; the other locales (and
  // any name the table does not know) go through the break iterators, opened now.
  const auto *end = defaultRuleLocales + defaultRuleLocaleCount;
  const auto *at = std::lower_bound(defaultRuleLocales, end, localeName,
                                    [](const char *name, const std::string &key) {
                                      return std::strncmp(name, key.c_str(), kLocaleNameSize) < 0;
                                    });
  defaultRules_ = localeName.size() < kLocaleNameSize && at != end &&
                  std::strncmp(*at, localeName.c_str(), kLocaleNameSize) == 0;
  if (defaultRules_) return true;
  prepared_ = openIterators();
  return prepared_;
}

// The break iterators of the prepared locale, opened once.
bool Segmenter::openIterators() {
  if (iterators_) return true;
  if (!prepared_) return false;
  const Library *lib = library();
  if (lib) iterators_.reset(lib->openIterators(locale_.c_str()));
  return iterators_ != nullptr;
}

// The bits of every unit of the text: sixteen ASCII units at a time, the others one by one from
// the tables.
void Segmenter::markUnits(const char16_t *text, uint32_t size) {
  const Classes &table = classes();
  bits_.resize(size / 64 + 1);
  UnitBits *bits = bits_.data();
  uint32_t k = 0;
  masking_ = false;
#if defined(__SSE2__)
  if (table.asciiFast()) {
    __m128i masking = _mm_setzero_si128();
    for (; (k + 1) * 64 <= size; ++k) {
      const char16_t *block = text + 64 * k;
      uint64_t part = 0, blank = 0, stop = 0, lineEnd = 0, ascii = 0;
      for (int h = 0; h < 4; ++h) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * h));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * h + 8));
        // The sixteen units as bytes: ASCII as it is, the units beyond it as 0x7F or 0x80 (signed
        // saturation), which none of the tests below takes.
        const __m128i v = _mm_packs_epi16(low, high);
        const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const auto in = [](__m128i x, char first, char last) {
          return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(first - 1))),
                               _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(last + 1))));
        };
        const auto bitsOf = [](__m128i x) {
          return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(x))};
        };
        const int shift = 16 * h;
        // ASCII letters, digits, "_" and "@".
        const __m128i letters = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
        part |= bitsOf(_mm_or_si128(_mm_or_si128(letters, in(v, '0', '9')),
                                    _mm_or_si128(is('_'), is('@'))))
                << shift;
        blank |= bitsOf(_mm_or_si128(is(' '), in(v, 0x09, 0x0D))) << shift;
        const __m128i feeds = is('\n');
        stop |= bitsOf(_mm_or_si128(_mm_or_si128(feeds, is('\r')),
                                    _mm_or_si128(_mm_or_si128(is('.'), is('!')), is('?'))))
                << shift;
        lineEnd |= bitsOf(feeds) << shift;
        masking = _mm_or_si128(masking, in(v, 1, 2));
        // Units below 0x80: nothing left of them after seven places.
        const __m128i rest = _mm_packus_epi16(_mm_srli_epi16(low, 7), _mm_srli_epi16(high, 7));
        ascii |= bitsOf(_mm_cmpeq_epi8(rest, _mm_setzero_si128())) << shift;
      }
      uint64_t beyond = ~ascii;
      UnitBits &b = bits[k];
      b.part = part;
      b.visit = ~blank;
      b.stop = stop;
      b.lineEnd = lineEnd;
      b.unknown = 0;
      // The units beyond ASCII: none of the answers above holds for them but `visit`.
      for (; beyond != 0; beyond &= beyond - 1) {
        const int at = __builtin_ctzll(beyond);
        markUnit(table, block[at], uint64_t{1} << at, b);
      }
    }
    masking_ = _mm_movemask_epi8(masking) != 0;
  }
#endif
  for (uint32_t n = k; n < bits_.size(); ++n) bits[n] = UnitBits{0, 0, 0, 0, 0};
  for (uint32_t i = 64 * k; i < size; ++i) {
    markUnit(table, text[i], uint64_t{1} << (i & 63), bits[i >> 6]);
    if (text[i] == 1 || text[i] == 2) masking_ = true;
  }
}

bool Segmenter::segment(const char16_t *text, uint32_t size, bool fast) {
  tokens_.clear();
  sentenceEnds_.clear();
  scanned_ = 0;
  markUnits(text, size);
  if (!fast || !defaultRules_) {
    if (!segmentByLibrary(text, 0, size, true)) return false;
    dropLineEndBreaks(text, sentenceEnds_);
    collectParagraphs(text, size);
    return true;
  }
  // Runs of whole lines: the scanner up to the line of a character it does not know, the break
  // iterators from there over the following lines that hold such characters. Each run but the
  // last ends after a line feed, a sentence boundary of the whole text.
  const Classes &table = classes();
  uint32_t done = 0;
  for (uint32_t i = 0;;) {
    i = nextUnit<&UnitBits::unknown>(bits_.data(), i, size);
    if (i == size) {
      scan(text, done, size);
      break;
    }
    uint32_t from = i;
    while (from > done && text[from - 1] != u'\n') --from;
    if (from > done) {
      scan(text, done, from);
      sentenceEnds_.push_back(from);
    }
    uint32_t to = i;
    for (;;) {
      while (to < size && text[to] != u'\n') ++to;
      if (to < size) ++to;
      uint32_t j = to;
      while (j < size && text[j] != u'\n' && table.known(text[j])) ++j;
      if (j == size || text[j] == u'\n') break;
      to = j;
    }
    if (!segmentLines(text, from, to)) return false;
    if (to < size) sentenceEnds_.push_back(to);
    done = i = to;
  }
  dropLineEndBreaks(text, sentenceEnds_);
  collectParagraphs(text, size);
  return true;
}

// Lines (text[from, to) ends after a line feed or at the end of the text) that hold characters
// the scanner does not know. Their sentences come from the scanner unless a character brings
// sentence rules it does not follow. Their words come from the word iterator only over the
// stretches around the unknown characters: a stretch starts and ends at a known character
// other than a space that follows a space, a word boundary that nothing before or after it
// moves (no rule joins a space to what follows it but a further space or a mark, and the
// iterator starts afresh at each boundary).
bool Segmenter::segmentLines(const char16_t *text, uint32_t from, uint32_t to) {
  const Classes &table = classes();
  uint32_t k = from;
  while (k < to && table.sentenceKnown(text[k])) ++k;
  if (k < to) return segmentByLibrary(text, from, to, true);
  scanSentences(text, from, to);
  const auto cut = [&](uint32_t i) {
    return table.word(text[i - 1]) == wSpace && table.known(text[i]) && table.word(text[i]) != wSpace;
  };
  for (uint32_t done = from; done < to;) {
    const uint32_t unknown = nextUnit<&UnitBits::unknown>(bits_.data(), done, to);
    if (unknown == to) {
      scanWords(text, done, to);
      break;
    }
    // A run of ideographs between known characters: the scanner up to it, the dictionary over
    // it (a character before it is known, or it starts the line).
    if (table.ownIdeograph(text[unknown]) && openDivision()) {
      uint32_t run = unknown + 1;
      while (run < to && table.ownIdeograph(text[run])) ++run;
      if (run == to || table.known(text[run])) {
        if (unknown > done) scanWords(text, done, unknown);
        library()->divide(division_.get(), text, unknown, run, &tokens_);
        done = run;
        continue;
      }
    }
    uint32_t begin = unknown;
    while (begin > done && !cut(begin)) --begin;
    if (begin > done) scanWords(text, done, begin);
    uint32_t end = unknown + 1;
    while (end < to && !cut(end)) ++end;
    if (!segmentByLibrary(text, begin, end, false)) return false;
    done = end;
  }
  return true;
}

bool Segmenter::segmentByLibrary(const char16_t *text, uint32_t from, uint32_t to, bool sentences) {
  if (!openIterators()) return false;
  return library()->segment(iterators_.get(), text, from, to, sentences, &tokens_, &sentenceEnds_);
}

// The default word and sentence rules over text[begin, end), all of whose characters the
// scanner knows; `end` is the end of the text or follows a line feed.
void Segmenter::scan(const char16_t *text, uint32_t begin, uint32_t size) {
  scanned_ += size - begin;
  scanWords(text, begin, size);
  scanSentences(text, begin, size);
}

// The words of text[begin, size), all of whose characters the scanner knows; `size` is the end
// of the text or follows a line feed or a space.
void Segmenter::scanWords(const char16_t *text, uint32_t begin, uint32_t size) {
  const Classes &table = classes();
  auto word = [&](uint32_t i) { return table.word(text[i]); };

  // Words: letters, digits and connectors hold together, as do letters around a single
  // mid-letter mark, "." or "'" (and their kin), and digits around a single mid-number mark,
  // "." or "'". A word ending in a letter counts as letters, one ending in a digit as digits,
  // one ending in a connector as digits when a digit stands right before it, else as letters; a
  // lone connector is punctuation. Everything else is a segment of one character, but for a run
  // of spaces and CR LF; blank segments are left out.
  // The marks that join letters, and those that join digits, as sets of word classes.
  constexpr uint32_t kJoinLetters = 1u << wMidNumLet | 1u << wQuote | 1u << wMidLetter;
  constexpr uint32_t kJoinDigits = 1u << wMidNumLet | 1u << wQuote | 1u << wMidNum;
  const UnitBits *bits = bits_.data();
  const bool asciiFast = table.asciiFast();
  // The segments go straight into the list's room.
  Token *out = tokens_.end(), *limit = tokens_.limit();
  const auto add = [&](uint32_t offset, uint32_t length, uint32_t kind) {
    if (out == limit) {
      out = tokens_.roomFrom(out);
      limit = tokens_.limit();
    }
    out->offset = offset;
    out->length = length;
    out->begin = kind;
    ++out;
  };
  for (uint32_t i = begin;;) {
    // The ASCII blanks make no segment: they are passed over unseen.
    const uint32_t passed = i;
    i = nextUnit<&UnitBits::visit>(bits, i, size);
    if (i >= size) break;
    const Word w = word(i);
    if (isWordPart(w)) {
      const uint32_t start = i;
      for (++i;;) {
        i = nextUnit<&UnitBits::part, false>(bits, i, size);
        if (i + 1 >= size) break;
        const uint32_t mark = 1u << word(i);
        if (!((kJoinLetters | kJoinDigits) & mark)) break;
        const Word last = word(i - 1), after = word(i + 1);
        if (last != after || !((last == wLetter && (kJoinLetters & mark)) ||
                               (last == wDigit && (kJoinDigits & mark))))
          break;
        i += 2;
      }
      const Word last = word(i - 1);
      uint32_t kind = kLetters;
      if (last == wDigit || (last == wConnector && i - start >= 2 && word(i - 2) == wDigit))
        kind = kDigits;
      if (i - start == 1 && w == wConnector) kind = kPunctuation;
      add(start, i - start, kind);
      continue;
    }
    uint32_t end = i + 1;
    if (asciiFast && text[i] < 0x80) {
      add(i, 1, kPunctuation);  // neither blank nor space nor CR
      i = end;
      continue;
    }
    if (w == wSpace) {
      // A run of spaces (the ASCII ones passed over right before this one among them): one
      // segment unless all of it is blank.
      uint32_t from = i;
      while (from > passed && word(from - 1) == wSpace) --from;
      end = findSpacesEnd(table, text, end, size);
      for (uint32_t k = from; k < end; ++k) {
        if (isBlank(text[k])) continue;
        add(from, end - from, kPunctuation);
        break;
      }
    } else if (w == wCR && end < size && word(end) == wLF) {
      ++end;  // CR LF: blank
    } else if (!isBlank(text[i])) {
      add(i, 1, kPunctuation);  // one unit
    }
    i = end;
  }
  tokens_.keep(out);
}

// The sentences of text[begin, size), none of whose characters is a mark or a format character
// or a surrogate; `size` is the end of the text or follows a line feed.
void Segmenter::scanSentences(const char16_t *text, uint32_t begin, uint32_t size) {
  const Classes &table = classes();
  auto sentence = [&](uint32_t i) { return table.sentence(text[i]); };
  // Sentences: a break after each line end (CR LF one), and after a terminator (".", "!", "?"
  // and their kin) with its closing marks and blanks, unless a digit follows "." at once, a
  // capital follows a "." that follows a letter with case, the next non-blank is a continuation
  // (",", "-", ":", …) or a terminator, or, after ".", a small letter comes before any other
  // letter, line end or terminator. A line end right after the blanks belongs to the sentence.
  auto lineEnd = [&](uint32_t j) {
    return sentence(j) == sCR && j + 1 < size && sentence(j + 1) == sLF ? j + 2 : j + 1;
  };
  for (uint32_t i = begin;;) {
    i = nextUnit<&UnitBits::stop>(bits_.data(), i, size);
    if (i >= size) break;
    const Sentence s = sentence(i);
    if (isLineEnd(s)) {
      i = lineEnd(i);
      if (i < size) sentenceEnds_.push_back(i);
      continue;
    }
    uint32_t j = i + 1;
    if (s == sATerm && j < size &&
        (sentence(j) == sNumeric ||
         (sentence(j) == sUpper && i > begin &&
          (sentence(i - 1) == sUpper || sentence(i - 1) == sLower)))) {
      i = j;
      continue;
    }
    while (j < size && sentence(j) == sClose) ++j;
    while (j < size && sentence(j) == sSp) ++j;
    if (j >= size) break;
    const Sentence next = sentence(j);
    if (isLineEnd(next)) {
      i = lineEnd(j);
      if (i < size) sentenceEnds_.push_back(i);
      continue;
    }
    if (next == sContinue || next == sATerm || next == sSTerm) {
      i = j;
      continue;
    }
    if (s == sATerm) {
      uint32_t k = j;
      while (k < size) {
        const Sentence c = sentence(k);
        if (c == sLower || c == sUpper || c == sOLetter || c >= sCR) break;
        ++k;
      }
      if (k < size && sentence(k) == sLower) {
        i = j;
        continue;
      }
    }
    sentenceEnds_.push_back(j);
    i = j;
  }
}

// Paragraph boundaries at the first non-blank character after an empty line: after each line
// end (LF or paragraph separator) the blanks are passed over, counting further line ends.
void Segmenter::collectParagraphs(const char16_t *text, uint32_t size) {
  paragraphEnds_.clear();
  // Each search starts at a non-blank character or at a line end's successor.
  const UnitBits *bits = bits_.data();
  for (uint32_t i = nextUnit<&UnitBits::lineEnd>(bits, 0, size); i < size;) {
    // Past the blanks: the ASCII ones unseen, the others one by one.
    uint32_t j = i + 1;
    for (;;) {
      j = nextUnit<&UnitBits::visit>(bits, j, size);
      if (j == size || !isBlank(text[j])) break;
      ++j;
    }
    // An empty line: a further line end among the blanks.
    if (j < size && nextUnit<&UnitBits::lineEnd>(bits, i + 1, j) < j) paragraphEnds_.push_back(j);
    i = nextUnit<&UnitBits::lineEnd>(bits, j, size);
  }
}

uint32_t findMaskingUnit(const char16_t *text, uint32_t size) {
  return findUnit(text, 0, size, [](Units v) { return either(same(v, 1), same(v, 2)); },
                  [](char16_t c) { return c == 1 || c == 2; });
}

}  // namespace kovtoknz
