#include "platform/textanalysis/gen/texttables.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/textanalysis/values.h"

namespace {

using namespace kovtoknz;

// ---- The segmenter's unit classes ------------------------------------------------------------

// The units of the basic plane in the set `pattern` (a pattern of the library's sets) below
// `limit`; false when the library does not know the pattern.
template <class F>
bool forEach(const char16_t *pattern, UChar32 limit, F set) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet chars(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) return false;
  for (int32_t r = 0; r < chars.getRangeCount(); ++r)
    for (UChar32 c = chars.getRangeStart(r); c <= chars.getRangeEnd(r) && c < limit; ++c)
      set(static_cast<char16_t>(c));
  return true;
}

class Builder {
public:
  Builder(UnitClassTables &t, std::string &error) : t_(t), error_(error) {}

  bool setWord(const char16_t *pattern, Word w) {
    return check(pattern, forEach(pattern, 0x10000, [&](char16_t c) {
                   t_.unit[c] = static_cast<uint8_t>(w << 4 | (t_.unit[c] & 0xF));
                 }));
  }
  bool setSentence(const char16_t *pattern, Sentence s) {
    return check(pattern, forEach(pattern, 0x10000, [&](char16_t c) {
                   t_.unit[c] = static_cast<uint8_t>((t_.unit[c] & 0xF0) | s);
                 }));
  }
  bool check(const char16_t *pattern, bool ok) {
    if (!ok) error_ = "the Unicode library does not know the set " + utf8(pattern);
    return ok;
  }
  static std::string utf8(const char16_t *pattern) {
    std::string out;
    icu::UnicodeString(pattern).toUTF8String(out);
    return out;
  }

private:
  UnitClassTables &t_;
  std::string &error_;
};

Word word(const UnitClassTables &t, char16_t c) { return static_cast<Word>(t.unit[c] >> 4); }
Sentence sentence(const UnitClassTables &t, char16_t c) { return static_cast<Sentence>(t.unit[c] & 0xF); }
bool known(const UnitClassTables &t, char16_t c) { return t.unit[c] < (wUnknown << 4); }

// The ideographs whose runs the segmenter divides with the dictionary itself. The library's
// division of a run is the segmenter's when the run holds only ideographs that normalisation
// leaves alone and the characters around it are known to the scanner: no rule joins such a
// character to an ideograph, so the run is one segment of the rules (of the ideograph kind),
// which the dictionary then divides.
bool buildOwnIdeographs(UnitClassTables &t, std::string &error) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || !nfkc) {
    error = "the Unicode library has no NFKC data";
    return false;
  }
  // The characters the library's dictionary engine takes into one range, and those that join
  // ideographs or attach to them in the rules: none of them may be known to the scanner.
  const char16_t *near = u"[[:Han:][:Hiragana:][:Katakana:]\\u30fc\\uff70\\uff9e\\uff9f"
                         u"\\p{Word_Break=Katakana}[:LineBreak=Complex_Context:][\\uac00-\\ud7a3]"
                         u"\\p{Word_Break=Extend}\\p{Word_Break=Format}\\p{Word_Break=ZWJ}]";
  const char16_t *ideographs = u"[[:Han:]&[:Ideographic:]]";
  bool clear = true;
  if (!forEach(near, 0xD800, [&](char16_t c) { clear = clear && !known(t, c); }) ||
      !forEach(ideographs, 0xD800, [](char16_t) {})) {
    error = "the Unicode library does not know the sets of the ideographs";
    return false;
  }
  if (!clear) return true;  // the dictionary division serves no ideograph
  forEach(ideographs, 0xD800, [&](char16_t c) {
    if (nfkc->isInert(c) && u_getIntPropertyValue(c, UCHAR_WORD_BREAK) == U_WB_OTHER &&
        u_getIntPropertyValue(c, UCHAR_SENTENCE_BREAK) == U_SB_OLETTER)
      t.ownIdeographs[c >> 6] |= uint64_t{1} << (c & 63);
  });
  return true;
}

// ---- The locales with the default break rules ---------------------------------------------

// The rules of an iterator, empty when it is not rule-based.
icu::UnicodeString rulesOf(const icu::BreakIterator *it) {
  auto rb = dynamic_cast<const icu::RuleBasedBreakIterator *>(it);
  return rb ? rb->getRules() : icu::UnicodeString();
}

// Whether the library's word and sentence iterators of the locale follow the root locale's rules.
bool defaultRules(const std::string &name) {
  const icu::Locale locale(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
  const std::unique_ptr<icu::BreakIterator> sentences(
      icu::BreakIterator::createSentenceInstance(locale, status));
  const std::unique_ptr<icu::BreakIterator> rootWords(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  const std::unique_ptr<icu::BreakIterator> rootSentences(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !words || !sentences || !rootWords || !rootSentences) return false;
  const icu::UnicodeString wordRules = rulesOf(words.get());
  const icu::UnicodeString sentenceRules = rulesOf(sentences.get());
  return !wordRules.isEmpty() && !sentenceRules.isEmpty() && wordRules == rulesOf(rootWords.get()) &&
         sentenceRules == rulesOf(rootSentences.get());
}

// ---- The accent and umlaut table ------------------------------------------------------------

// The base letter a character's name says it is written with: "LATIN SMALL LETTER L WITH
// STROKE" -> 'l'. 0 for any other name.
char16_t namedBase(UChar32 c) {
  char name[128];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0) return 0;
  for (const char *head : {"LATIN CAPITAL LETTER ", "LATIN SMALL LETTER "}) {
    const size_t h = std::strlen(head);
    if (std::strncmp(name, head, h) != 0) continue;
    const char *letter = name + h;
    // A digraph ("D WITH SMALL LETTER Z WITH CARON") is no letter with a mark.
    if (letter[0] >= 'A' && letter[0] <= 'Z' && std::strncmp(letter + 1, " WITH ", 6) == 0 &&
        !std::strstr(letter, "LETTER"))
      return static_cast<char16_t>(letter[0] - 'A' + 'a');
  }
  return 0;
}

// The few letters with neither a decomposition nor a name of the form "X WITH ...".
char16_t exception(UChar32 c) {
  switch (c) {
  case 0x00C6: case 0x00E6: return u'a';  // æ
  case 0x00D0: case 0x00F0: return u'd';  // eth
  case 0x0131: return u'i';               // dotless i
  case 0x0237: return u'j';               // dotless j
  case 0x0189: return u'd';               // African D
  case 0x0244: return u'u';               // U bar
  case 0x024A: case 0x024B: return u'q';  // q with hook tail
  default: return 0;
  }
}

bool isUmlautBase(char16_t b) { return b == u'a' || b == u'o' || b == u'u'; }

// ---- The case tables ------------------------------------------------------------------------

// A simple case mapping of a unit as a difference modulo 0x10000; a character beyond the basic
// plane leaves the unit as it is.
char16_t delta(UChar32 mapped, char16_t c) {
  return static_cast<char16_t>(mapped <= 0xFFFF ? mapped - c : 0);
}

// The number of `value` in `numbered`, added when new; false when it would not fit in a byte.
template <class K>
bool number(std::map<K, uint8_t> &numbered, const K &value, uint8_t &n) {
  const auto found = numbered.find(value);
  if (found != numbered.end()) {
    n = found->second;
    return true;
  }
  if (numbered.size() > 0xFF) return false;
  n = static_cast<uint8_t>(numbered.size());
  numbered.emplace(value, n);
  return true;
}

}  // namespace

bool kovBuildUnitClasses(UnitClassTables &t, std::string &error) {
  std::memset(&t, 0, sizeof t);
  for (uint8_t &u : t.unit) u = wOther << 4 | sOther;
  Builder b(t, error);
  // Word classes, taken from the sets the library's default rules are written with; "@" counts
  // as a letter and ":" (with its wide forms) is no mid-letter mark in the library's rules.
  if (!b.setWord(u"\\p{Word_Break=CR}", wCR) || !b.setWord(u"\\p{Word_Break=LF}", wLF) ||
      !b.setWord(u"\\p{Word_Break=Newline}", wNewline) ||
      !b.setWord(u"\\p{Word_Break=WSegSpace}", wSpace) ||
      !b.setWord(u"[\\p{Word_Break=ALetter}@]", wLetter) ||
      !b.setWord(u"\\p{Word_Break=Numeric}", wDigit) ||
      !b.setWord(u"\\p{Word_Break=ExtendNumLet}", wConnector) ||
      !b.setWord(u"\\p{Word_Break=MidNumLet}", wMidNumLet) ||
      !b.setWord(u"\\p{Word_Break=Single_Quote}", wQuote) ||
      !b.setWord(u"\\p{Word_Break=MidNum}", wMidNum) ||
      !b.setWord(u"[\\p{Word_Break=MidLetter}-[\\:\\uFE55\\uFF1A]]", wMidLetter) ||
      !b.setSentence(u"\\p{Sentence_Break=CR}", sCR) ||
      !b.setSentence(u"\\p{Sentence_Break=LF}", sLF) ||
      !b.setSentence(u"\\p{Sentence_Break=Sep}", sSep) ||
      !b.setSentence(u"\\p{Sentence_Break=Sp}", sSp) ||
      !b.setSentence(u"\\p{Sentence_Break=Lower}", sLower) ||
      !b.setSentence(u"\\p{Sentence_Break=Upper}", sUpper) ||
      !b.setSentence(u"\\p{Sentence_Break=OLetter}", sOLetter) ||
      !b.setSentence(u"\\p{Sentence_Break=Numeric}", sNumeric) ||
      !b.setSentence(u"\\p{Sentence_Break=ATerm}", sATerm) ||
      !b.setSentence(u"\\p{Sentence_Break=STerm}", sSTerm) ||
      !b.setSentence(u"\\p{Sentence_Break=Close}", sClose) ||
      !b.setSentence(u"\\p{Sentence_Break=SContinue}", sContinue))
    return false;
  // What the scanner does not follow: marks and format characters (attached to what precedes
  // them), the joiner, regional indicators, Hebrew letters (with their own quote rules), kana,
  // ideographs, Hangul and the scripts of the dictionaries, and every surrogate.
  if (!b.setWord(u"[\\p{Word_Break=Extend}\\p{Word_Break=Format}\\p{Word_Break=ZWJ}"
                 u"\\p{Word_Break=Regional_Indicator}\\p{Word_Break=Katakana}"
                 u"\\p{Word_Break=Hebrew_Letter}\\p{Sentence_Break=Extend}\\p{Sentence_Break=Format}"
                 u"[:Hiragana:][:Han:]\\p{Ideographic}[:LineBreak=Complex_Context:]"
                 u"[\\uAC00-\\uD7A3]]",
                 wUnknown))
    return false;
  for (uint32_t c = 0xD800; c < 0xE000; ++c) t.unit[c] = static_cast<uint8_t>(wUnknown << 4 | (t.unit[c] & 0xF));
  // Of these, only the marks and format characters (and every surrogate) bring further sentence
  // rules: the sentence classes of the others are those above.
  const char16_t *sentenceUnknown = u"[\\p{Sentence_Break=Extend}\\p{Sentence_Break=Format}\\uD800-\\uDFFF]";
  if (!b.check(sentenceUnknown, forEach(sentenceUnknown, 0x10000, [&](char16_t c) {
        t.sentenceUnknown[c >> 6] |= uint64_t{1} << (c & 63);
      })))
    return false;
  t.asciiFast = true;
  for (char16_t c = 0; c < 0x80; ++c) {
    const bool stop = c == u'\n' || c == u'\r' || c == u'.' || c == u'!' || c == u'?';
    const bool part = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'_' || c == u'@';
    if (!known(t, c) || (sentence(t, c) >= sCR) != stop || (word(t, c) <= wConnector) != part ||
        (word(t, c) == wSpace) != (c == u' '))
      t.asciiFast = false;
  }
  return buildOwnIdeographs(t, error);
}

std::vector<std::string> kovBuildDefaultRuleLocales() {
  // The names the tokeniser forms from the languages the code tables name ("pt-BR" as pt_BR).
  std::set<std::string> names;
  for (unsigned l = 1; l < 256; ++l)
    for (unsigned t = 1; t < 256; ++t) {
      std::string name = ZylClLanguage(static_cast<uint8_t>(l), static_cast<uint8_t>(t)).asString();
      if (name.empty() || name.find_first_of("0123456789") != std::string::npos) continue;
      std::replace(name.begin(), name.end(), '-', '_');
      if (name.size() < kLocaleNameSize) names.insert(name);
    }
  std::vector<std::string> out;
  for (const std::string &name : names)
    if (defaultRules(name)) out.push_back(name);
  return out;  // std::set keeps them in ascending byte order
}

ZylClLatinFold kovBuildLatinFold() {
  ZylClLatinFold t{};
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(err);
  for (UChar32 c = ZylClLatinFold::kFirst; c <= ZylClLatinFold::kLast; ++c) {
    ZylClLatinFold::Row &row = t.rows[c - ZylClLatinFold::kFirst];
    // The decomposition: a first character and the marks after it.
    icu::UnicodeString d;
    if (nfd && U_SUCCESS(err)) {
      UErrorCode e = U_ZERO_ERROR;
      d = nfd->normalize(icu::UnicodeString(c), e);
      if (U_FAILURE(e)) d = icu::UnicodeString(c);
    } else {
      d = icu::UnicodeString(c);
    }
    UChar32 first = d.char32At(0);
    bool diaeresis = false, ring = false, marks = d.length() > 1;
    for (int32_t i = 1; i < d.length(); ++i) {
      const UChar32 m = d.char32At(i);
      if (u_charType(m) != U_NON_SPACING_MARK) marks = false;
      diaeresis = diaeresis || m == 0x0308;
      ring = ring || (m == 0x030A && i == 1);
    }
    if (!marks) first = c;  // no decomposition into a letter and marks
    // The letter the first character is: an ASCII letter, or one that its name or the
    // exceptions tell (ø of ǿ, æ of ǽ).
    char16_t base = 0;
    if (first < 0x80 && u_isalpha(first)) base = static_cast<char16_t>(u_tolower(first));
    else if (!(base = exception(first))) base = namedBase(first);
    if (!base) continue;
    const bool ae = first == 0x00C6 || first == 0x00E6, oe = first == 0x00D8 || first == 0x00F8;
    if (isUmlautBase(base) && diaeresis && marks) {
      // ä, ö, ü keep their umlaut outside the umlaut languages; a further mark goes.
      const bool plain = d.length() == 2;
      if (!plain) row.accent = static_cast<char16_t>(base == u'a' ? 0x00E4 : base == u'o' ? 0x00F6 : 0x00FC);
      row.umlaut[0] = base;
      row.umlaut[1] = u'e';
      continue;
    }
    if (c != base) row.accent = base;
    if (ae || oe) {
      row.umlaut[0] = ae ? u'a' : u'o';
      row.umlaut[1] = u'e';
    } else if (base == u'a' && ring) {
      row.umlaut[0] = u'a';
      row.umlaut[1] = u'a';
    }
  }
  // ß has no accent to lose; the umlaut languages write it as ss.
  ZylClLatinFold::Row &sharp = t.rows[0x00DF - ZylClLatinFold::kFirst];
  sharp.umlaut[0] = sharp.umlaut[1] = u's';
  return t;
}

bool kovBuildCaseTables(KovCaseTables &t, std::string &error) {
  using Key = std::tuple<char16_t, char16_t, uint8_t>;
  std::map<Key, uint8_t> entries;
  std::map<std::vector<uint8_t>, uint8_t> rows;
  t.blocks.clear();
  t.entries.clear();
  std::vector<uint8_t> row(zylcase::kBlockSize);
  for (uint32_t b = 0; b < zylcase::kIndexSize; ++b) {
    for (uint32_t i = 0; i < zylcase::kBlockSize; ++i) {
      const char16_t c = static_cast<char16_t>(b << zylcase::kBlockShift | i);
      const ZylClCaseEntry e{delta(u_tolower(c), c), delta(u_toupper(c), c),
                             static_cast<uint8_t>((u_isupper(c) ? ZylClCaseEntry::UPPER : 0) |
                                                  (u_islower(c) ? ZylClCaseEntry::LOWER : 0))};
      const size_t known = entries.size();
      if (!number(entries, Key(e.lowerDelta, e.upperDelta, e.flags), row[i])) {
        error = "the case tables need more than 256 entries";
        return false;
      }
      if (entries.size() != known) t.entries.push_back(e);
    }
    const size_t known = rows.size();
    if (!number(rows, row, t.index[b])) {
      error = "the case tables need more than 256 rows";
      return false;
    }
    if (rows.size() != known) t.blocks.insert(t.blocks.end(), row.begin(), row.end());
  }
  return true;
}
