#include "platform/textanalysis/toknz/segmenter.h"

#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace kovtoknz {

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' ||
         c == 0x00A0 || c == 0x2028 || c == 0x2029 || c == 0x3000;
}

namespace {

// Word-break classes of the ASCII characters under the default rules.
enum Word : uint8_t { wOther, wCR, wLF, wNewline, wSpace, wLetter, wDigit, wConnector, wMidNumLet,
                      wQuote, wMidNum };
// Sentence-break classes of the ASCII characters under the default rules.
enum Sentence : uint8_t { sOther, sCR, sLF, sSp, sLower, sUpper, sNumeric, sATerm, sSTerm,
                          sClose, sContinue };

struct AsciiClasses {
  Word word[128];
  Sentence sentence[128];
  bool scanned[128];  // characters the scanner handles
  AsciiClasses() {
    for (int c = 0; c < 128; ++c) {
      word[c] = wOther;
      sentence[c] = sOther;
      scanned[c] = c >= 0x20 && c < 0x7F;
    }
    for (int c : {'\t', '\n', '\v', '\f', '\r'}) scanned[c] = true;
    word['\r'] = wCR;
    word['\n'] = wLF;
    word['\v'] = word['\f'] = wNewline;
    word[' '] = wSpace;
    word['_'] = wConnector;
    word['@'] = wLetter;  // the library keeps e-mail addresses whole
    word['.'] = wMidNumLet;
    word['\''] = wQuote;
    word[','] = word[';'] = wMidNum;
    sentence['\r'] = sCR;
    sentence['\n'] = sLF;
    sentence[' '] = sentence['\t'] = sentence['\v'] = sentence['\f'] = sSp;
    sentence['.'] = sATerm;
    sentence['!'] = sentence['?'] = sSTerm;
    for (int c : {'"', '\'', '(', ')', '[', ']', '{', '}'}) sentence[c] = sClose;
    for (int c : {',', '-', ':'}) sentence[c] = sContinue;
    for (int c = 'a'; c <= 'z'; ++c) {
      word[c] = word[c - 'a' + 'A'] = wLetter;
      sentence[c] = sLower;
      sentence[c - 'a' + 'A'] = sUpper;
    }
    for (int c = '0'; c <= '9'; ++c) {
      word[c] = wDigit;
      sentence[c] = sNumeric;
    }
  }
};

const AsciiClasses kClasses;

bool isWordPart(Word w) { return w == wLetter || w == wDigit || w == wConnector; }

bool isParagraphSeparator(Sentence s) { return s == sCR || s == sLF; }

// The rules of an iterator, empty when it is not rule-based.
icu::UnicodeString rulesOf(const icu::BreakIterator *it) {
  auto rb = dynamic_cast<const icu::RuleBasedBreakIterator *>(it);
  return rb ? rb->getRules() : icu::UnicodeString();
}

}  // namespace

bool Segmenter::prepare(const std::string &localeName) {
  icu::Locale locale(localeName.c_str());
  UErrorCode status = U_ZERO_ERROR;
  words_.reset(icu::BreakIterator::createWordInstance(locale, status));
  sentences_.reset(icu::BreakIterator::createSentenceInstance(locale, status));
  if (U_FAILURE(status) || !words_ || !sentences_) {
    words_.reset();
    sentences_.reset();
    return false;
  }
  // The scanner serves only where the locale keeps the default rules.
  std::unique_ptr<icu::BreakIterator> rootWords(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  std::unique_ptr<icu::BreakIterator> rootSentences(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString wordRules = rulesOf(words_.get());
  const icu::UnicodeString sentenceRules = rulesOf(sentences_.get());
  defaultRules_ = U_SUCCESS(status) && rootWords && rootSentences && !wordRules.isEmpty() &&
                  !sentenceRules.isEmpty() && wordRules == rulesOf(rootWords.get()) &&
                  sentenceRules == rulesOf(rootSentences.get());
  return true;
}

bool Segmenter::segment(const char16_t *text, uint32_t size, bool fast) {
  tokens_.clear();
  sentenceEnds_.clear();
  usedFast_ = false;
  if (fast && defaultRules_) {
    usedFast_ = true;
    for (uint32_t i = 0; i < size && usedFast_; ++i)
      usedFast_ = text[i] < 128 && kClasses.scanned[text[i]];
  }
  if (usedFast_) {
    segmentAscii(text, size);
  } else if (!segmentByLibrary(text, size)) {
    return false;
  }
  collectParagraphs(text, size);
  return true;
}

bool Segmenter::segmentByLibrary(const char16_t *text, uint32_t size) {
  if (!words_ || !sentences_) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUChars(&ut, reinterpret_cast<const UChar *>(text), size, &status);
  if (U_FAILURE(status)) return false;
  words_->setText(&ut, status);
  sentences_->setText(&ut, status);
  if (U_FAILURE(status)) {
    utext_close(&ut);
    return false;
  }
  for (int32_t b = sentences_->next(); b != icu::BreakIterator::DONE; b = sentences_->next())
    if (static_cast<uint32_t>(b) < size) sentenceEnds_.push_back(static_cast<uint32_t>(b));
  int32_t start = words_->first();
  for (int32_t end = words_->next(); end != icu::BreakIterator::DONE;
       start = end, end = words_->next()) {
    const int32_t rule = words_->getRuleStatus();
    uint32_t begin = kPunctuation;
    if (rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_KANA_LIMIT)
      begin = rule < UBRK_WORD_LETTER_LIMIT ? kLetters : kOtherWord;
    else if (rule >= UBRK_WORD_NUMBER && rule < UBRK_WORD_NUMBER_LIMIT)
      begin = kDigits;
    else if (rule >= UBRK_WORD_IDEO && rule < UBRK_WORD_IDEO_LIMIT)
      begin = kOtherWord;
    if (begin == kPunctuation) {
      bool blank = true;
      for (int32_t i = start; i < end && blank; ++i) blank = isBlank(text[i]);
      if (blank) continue;
    }
    tokens_.push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), begin});
  }
  utext_close(&ut);
  return true;
}

// The default word and sentence rules over the ASCII characters the scanner handles.
void Segmenter::segmentAscii(const char16_t *text, uint32_t size) {
  auto word = [&](uint32_t i) { return kClasses.word[text[i]]; };
  auto sentence = [&](uint32_t i) { return kClasses.sentence[text[i]]; };

  // Words: letters (with "@"), digits and connectors ("_") hold together, as do letters around a
  // single ".", "'" and digits around a single ".", "'", ",", ";". A word ending in a letter
  // counts as letters, one ending in a digit as digits, one ending in a connector as digits when
  // a digit stands right before it, else as letters; a lone connector is punctuation. Everything else is a segment of one
  // character, but for a run of spaces and CR LF; blanks are left out.
  for (uint32_t i = 0; i < size;) {
    const Word w = word(i);
    uint32_t end = i + 1;
    if (isWordPart(w)) {
      Word last = w, beforeLast = wOther;
      while (end < size) {
        const Word next = word(end);
        if (isWordPart(next)) {
          beforeLast = last;
          last = next;
          ++end;
          continue;
        }
        if (end + 1 < size) {
          const Word after = word(end + 1);
          if ((last == wLetter && after == wLetter && (next == wMidNumLet || next == wQuote)) ||
              (last == wDigit && after == wDigit &&
               (next == wMidNumLet || next == wQuote || next == wMidNum))) {
            beforeLast = next;
            last = after;
            end += 2;
            continue;
          }
        }
        break;
      }
      uint32_t begin = kLetters;
      if (last == wDigit || (last == wConnector && beforeLast == wDigit)) begin = kDigits;
      if (end - i == 1 && w == wConnector) begin = kPunctuation;
      tokens_.push_back({i, end - i, begin});
    } else if (w == wSpace) {
      while (end < size && word(end) == wSpace) ++end;
    } else if (w == wCR) {
      if (end < size && word(end) == wLF) ++end;
    } else if (w == wOther || w == wMidNumLet || w == wQuote || w == wMidNum) {
      if (!isBlank(text[i])) tokens_.push_back({i, 1, kPunctuation});
    }
    i = end;
  }

  // Sentences: a break after each line end (CR LF one), and after a terminator (".", "!", "?")
  // with its closing marks and blanks, unless a digit follows "." at once, a capital follows
  // a "." that follows a letter, the next non-blank is a continuation (",", "-", ":") or a
  // terminator, or, after ".", a small letter comes before any other letter, line end or
  // terminator. A line end right after the blanks belongs to the sentence.
  auto lineEnd = [&](uint32_t j) {
    return sentence(j) == sCR && j + 1 < size && sentence(j + 1) == sLF ? j + 2 : j + 1;
  };
  for (uint32_t i = 0; i < size;) {
    const Sentence s = sentence(i);
    if (isParagraphSeparator(s)) {
      i = lineEnd(i);
      if (i < size) sentenceEnds_.push_back(i);
      continue;
    }
    if (s != sATerm && s != sSTerm) {
      ++i;
      continue;
    }
    uint32_t j = i + 1;
    if (s == sATerm && j < size &&
        (sentence(j) == sNumeric ||
         (sentence(j) == sUpper && i > 0 &&
          (sentence(i - 1) == sUpper || sentence(i - 1) == sLower)))) {
      i = j;
      continue;
    }
    while (j < size && sentence(j) == sClose) ++j;
    while (j < size && sentence(j) == sSp) ++j;
    if (j >= size) break;
    const Sentence next = sentence(j);
    if (isParagraphSeparator(next)) {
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
        if (c == sLower || c == sUpper || isParagraphSeparator(c) || c == sATerm || c == sSTerm)
          break;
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

// Paragraph boundaries at the first non-blank character after an empty line.
void Segmenter::collectParagraphs(const char16_t *text, uint32_t size) {
  paragraphEnds_.clear();
  uint32_t lineEnds = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const char16_t c = text[i];
    if (c == u'\n' || c == 0x2029) {
      ++lineEnds;
    } else if (!isBlank(c)) {
      if (lineEnds >= 2) paragraphEnds_.push_back(i);
      lineEnds = 0;
    }
  }
}

}  // namespace kovtoknz
