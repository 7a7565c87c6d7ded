// LxAnalyzer: text analysis of an element list into a token stream.
//
// Design: a pull generator (next) over the elements, whose whole state lives in the object so
// that a request whose reply area fills up stops after any token and the continuation request
// goes on with the next. A text element is converted to host order once and handed to two
// Unicode break iterators (words and sentences) that stay on it until its last word is out.
//   - Word tokens are the word-break segments that are not all white space: words, numbers and
//     single punctuation marks. Begin type is the class of the first character, content type the
//     classes of all characters or-ed (lower 1, upper 2, numeric 4, punctuation 8; 0 for letters
//     without case and symbols). Each word token has one property, 0x4005 "CKWD", whose record
//     holds the case-folded text.
//   - A new-sentence token follows a ".", "!" or "?" token when the sentence iterator has a
//     boundary after it with nothing but white space or closing quotes and brackets between, unless
//     the word right before the mark is in an open abbreviation list; the token comes after
//     those closing marks. Line-end elements give new-line tokens; a paragraph-end element
//     gives a new-paragraph token, preceded by a new-sentence token when words came after the
//     last sentence end.
//
// Invariants: (1) tokens come out in input order, each once, however the stream is cut into
// replies; (2) a word token's text lies inside its element's text; (3) no allocation per token
// once the arrays have grown to the reply's size (token array, keyword pool and records are
// reused across requests).
#include "platform/dictionary/lxanalyze.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include "platform/dictionary/lxdict.h"

namespace {

uint32_t classOf(UChar32 c) {
  if (u_isdigit(c)) return LX_TYPE_NUMERIC;
  if (u_isUUppercase(c) || u_istitle(c)) return LX_TYPE_UPPER;
  if (u_isULowercase(c)) return LX_TYPE_LOWER;
  if (u_ispunct(c)) return LX_TYPE_PUNCTUATION;
  return LX_TYPE_NONE;
}

bool isSentenceMark(char16_t c) { return c == u'.' || c == u'!' || c == u'?'; }

// Characters that may stand between a sentence mark and the sentence's end: closing quotes and
// brackets.
bool isClosing(UChar32 c) {
  int8_t type = u_charType(c);
  return c == u'"' || c == u'\'' || type == U_END_PUNCTUATION || type == U_FINAL_PUNCTUATION;
}

} // namespace

LxAnalyzer::LxAnalyzer() {
  UErrorCode err = U_ZERO_ERROR;
  words_.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err)) words_.reset();
  err = U_ZERO_ERROR;
  sentences_.reset(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err)) sentences_.reset();
}

LxAnalyzer::~LxAnalyzer() = default;

void LxAnalyzer::reset() {
  elements_ = nullptr;
  count_ = 0;
  more_ = false;
  element_ = 0;
  inElement_ = false;
  pos_ = 0;
  lastWordStart_ = lastWordEnd_ = sentenceEnd_ = -1;
  wordsSinceSentence_ = false;
  queueHead_ = queueLength_ = 0;
  stashed_ = false;
  tokens_.clear();
  keywords_.clear();
}

void LxAnalyzer::start(const LX_ELEMENT *elements, uint16_t count) {
  reset();
  elements_ = elements;
  count_ = count;
}

void LxAnalyzer::openElement() {
  const LX_ELEMENT &e = elements_[element_];
  lxFromBigEndian(static_cast<const uint8_t *>(e.text), e.length / 2u, host_);
  if (host_.empty()) {
    ++element_;
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUChars(&text, reinterpret_cast<const UChar *>(host_.data()),
                   static_cast<int64_t>(host_.size()), &err);
  words_->setText(&text, err);
  sentences_->setText(&text, err);
  utext_close(&text);
  if (U_FAILURE(err)) {  // nothing of this element can be cut: pass over it
    ++element_;
    return;
  }
  inElement_ = true;
  pos_ = 0;
  lastWordStart_ = lastWordEnd_ = sentenceEnd_ = -1;
}

bool LxAnalyzer::isAbbreviation(int32_t start, int32_t end,
                                const std::vector<const LxDictionary *> &abbreviations) {
  if (abbreviations.empty() || lastWordEnd_ != start || lastWordStart_ < 0) return false;
  (void)end;
  lxFold(host_.data() + lastWordStart_, static_cast<size_t>(lastWordEnd_ - lastWordStart_), folded_);
  for (const LxDictionary *d : abbreviations)
    if (d->isAbbreviation(folded_)) return true;
  return false;
}

void LxAnalyzer::sentenceEndAfter(int32_t start, int32_t end,
                                  const std::vector<const LxDictionary *> &abbreviations) {
  int32_t boundary = sentences_->following(start);
  if (boundary == icu::BreakIterator::DONE) boundary = static_cast<int32_t>(host_.size());
  int32_t last = end;  // end of the last closing mark seen
  for (int32_t i = end; i < boundary;) {
    UChar32 c;
    U16_NEXT(host_.data(), i, boundary, c);
    if (isClosing(c)) last = i;
    else if (!u_isUWhiteSpace(c)) return;
  }
  if (isAbbreviation(start, end, abbreviations)) return;
  sentenceEnd_ = last;
}

bool LxAnalyzer::next(LxToken &t, const std::vector<const LxDictionary *> &abbreviations) {
  for (;;) {
    if (queueHead_ < queueLength_) {
      t = LxToken();
      t.kind = queue_[queueHead_++];
      t.element = element_;
      return true;
    }
    queueHead_ = queueLength_ = 0;
    if (!inElement_) {
      if (element_ >= count_) return false;
      const LX_ELEMENT &e = elements_[element_];
      if (e.kind == LX_ELT_LINE_END) {
        t = LxToken();
        t.kind = LX_TOKEN_NEW_LINE;
        t.element = element_++;
        return true;
      }
      if (e.kind == LX_ELT_PARAGRAPH_END) {
        ++element_;
        if (wordsSinceSentence_) push(LX_TOKEN_NEW_SENTENCE);
        push(LX_TOKEN_NEW_PARAGRAPH);
        wordsSinceSentence_ = false;
        continue;
      }
      openElement();
      continue;
    }
    const int32_t start = pos_;
    const int32_t end = words_->next();
    if (end == icu::BreakIterator::DONE || end <= start) {
      inElement_ = false;
      ++element_;
      if (sentenceEnd_ >= 0) {
        push(LX_TOKEN_NEW_SENTENCE);
        wordsSinceSentence_ = false;
      }
      continue;
    }
    pos_ = end;
    uint32_t content = 0, begin = 0;
    bool space = true;
    for (int32_t i = start; i < end;) {
      UChar32 c;
      U16_NEXT(host_.data(), i, end, c);
      if (u_isUWhiteSpace(c)) continue;
      uint32_t cls = classOf(c);
      if (space) begin = cls;
      space = false;
      content |= cls;
    }
    if (space) continue;

    const LX_ELEMENT &e = elements_[element_];
    t = LxToken();
    t.kind = LX_TOKEN_WORD;
    t.beginType = begin;
    t.contentType = static_cast<uint16_t>(content);
    t.text = static_cast<const uint8_t *>(e.text) + 2 * start;
    t.length = static_cast<uint16_t>(2 * (end - start));
    t.element = element_;
    t.offset = static_cast<uint32_t>(2 * start);
    lxFold(host_.data() + start, static_cast<size_t>(end - start), folded_);
    keyword_.clear();
    lxAppendBigEndian(folded_, keyword_);
    if (keyword_.size() > 0xFFFF) keyword_.resize(0xFFFF & ~1u);
    wordsSinceSentence_ = true;

    if (end - start == 1 && isSentenceMark(host_[static_cast<size_t>(start)])) {
      if (sentenceEnd_ < 0) sentenceEndAfter(start, end, abbreviations);
    } else if (begin != LX_TYPE_PUNCTUATION) {
      lastWordStart_ = start;
      lastWordEnd_ = end;
    }
    if (sentenceEnd_ >= 0 && end >= sentenceEnd_) {
      sentenceEnd_ = -1;
      push(LX_TOKEN_NEW_SENTENCE);
      wordsSinceSentence_ = false;
    }
    return true;
  }
}

void LxAnalyzer::add(const LxToken &t, const std::string &keyword) {
  tokens_.push_back(t);
  if (t.kind == LX_TOKEN_WORD) {
    tokens_.back().keywordOffset = static_cast<uint32_t>(pool_.size());
    tokens_.back().keywordLength = static_cast<uint16_t>(keyword.size());
    pool_ += keyword;
  }
}

bool LxAnalyzer::fill(size_t capacity, const std::vector<const LxDictionary *> &abbreviations) {
  tokens_.clear();
  pool_.clear();
  if (capacity == 0) capacity = 1;
  if (stashed_) {
    stashed_ = false;
    add(stash_, stashKeyword_);
  }
  LxToken t;
  more_ = false;
  while (tokens_.size() < capacity && next(t, abbreviations)) add(t, keyword_);
  if (tokens_.size() >= capacity && next(t, abbreviations)) {
    stash_ = t;
    stashKeyword_ = keyword_;
    stashed_ = true;
    more_ = true;
  }
  keywords_.resize(tokens_.size());
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const LxToken &k = tokens_[i];
    keywords_[i] = LX_CKWD{k.kind == LX_TOKEN_WORD ? pool_.data() + k.keywordOffset : nullptr, 0,
                           k.keywordLength, 0};
  }
  return more_;
}
