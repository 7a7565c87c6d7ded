// kovtoknz: the tokeniser plug-in of the text-analysis framework.
//
// Purpose: makes the token, sentence and paragraph annotations of a document for every language
// but Arabic, Hebrew, Japanese, Thai, Korean and Chinese (the master configuration gives those to
// the linguistic plug-in).
//
// Design: word and sentence boundaries come from the segmenter (the Unicode library's default
// break rules; a scanner of our own for ASCII text, the break iterators else), run over
// the document's text in place when it is one piece (else over a reused copy, which also serves
// when the text holds masking units U+0001 or U+0002: they read as letters, so a masked query
// word stays one token); a paragraph ends
// at an empty line (a line end, optional blanks, a line end). The segments are then turned into
// annotations exactly as the linguistic plug-in's makers do:
//   - a word segment is a token with a begin type: 1 letters, 2 digits, 4 other word characters
//     (kana, ideographs); a non-blank segment that is no word is punctuation, begin type 8, and
//     is passed over when IgnorePunctuationTokens holds (its number is not used);
//   - a token the engine's filters call a stop word gets no annotation; its number is used when
//     TokenNumbersIncludeStopwords holds;
//   - before the first token at or behind a sentence (paragraph) boundary the sentence
//     (paragraph) that ends there is made, from its start to the character before the token;
//     the last ones run to the end of the text; nothing is made before anything was counted,
//     and the numbers advance whether or not the annotations are asked for;
//   - the token, sentence and paragraph types' hooks are asked first: true makes no annotation,
//     the numbers advance all the same;
//   - token numbers count within the sentence, sentence numbers within the paragraph, paragraph
//     numbers within the document, each from 1.
// Nothing is allocated per token: annotations come from the document's pool and the boundary
// lists keep their capacity across documents.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/plugin.h"
#include "platform/textanalysis/toknz/segmenter.h"

namespace {

const char *const kGenerated[] = {"ZYL_Token", "ZYL_Sentence", "ZYL_Paragraph"};
// Every language of the framework's code tables but ar, he/iw, ja, th, ko and zh.
const char *const kLanguages[] = {"sq", "bg", "be", "ca", "hr", "cs", "da", "nl", "en",
                                  "et", "fi", "fr", "de", "el", "hi", "hu", "is", "it",
                                  "lv", "lt", "mk", "no", "pl", "pt", "ro", "ru", "sr",
                                  "sh", "sk", "sl", "es", "sv", "tr", "uk", "vi"};

using kovtoknz::kPunctuation;

class ZylClTokPlugin {
public:
  uint32_t config(ZylClConfigPlugIn &cfg) {
    bool b = true;
    if (cfg.extractValueAsBool("TokenNumbersIncludeStopwords", b) == 0) countStopwords_ = b;
    b = true;
    if (cfg.extractValueAsBool("IgnorePunctuationTokens", b) == 0) ignorePunctuation_ = b;
    return 0;
  }

  uint32_t processDocData(ZylClEngine &engine, const ZylClTargetSetAT &at) {
    ZylClATTypeData &types = engine.getATTypeData();
    tokenType_ = types.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN);
    sentenceType_ = types.prv_getPredefinedAnnotationType(ZYL_AT_SENTENCE);
    paragraphType_ = types.prv_getPredefinedAnnotationType(ZYL_AT_PARAGRAPH);
    wantTokens_ = at.contains(tokenType_);
    wantSentences_ = at.contains(sentenceType_);
    wantParagraphs_ = at.contains(paragraphType_);
    if (!wantTokens_ && !wantSentences_ && !wantParagraphs_) return 0;

    const ZylClDocBuffer &buffer = engine.getDocData().getDocBuffer();
    const uint32_t size = buffer.getSize();
    if (size == 0) return 0;
    const ZylClUniChar *text = nullptr;
    if (buffer.isContinuous()) {
      text = buffer.getPiece(0).text;
    } else {
      ZylClDocReference(engine.getDocData().getStartPosition(), size).copyTextToUString(whole_);
      text = whole_.data();
    }
    uint32_t rc = prepareSegmenter(engine.getDocData().getLanguage());
    if (rc) return rc;
    if (!segmenter_.segment(reinterpret_cast<const char16_t *>(text), size))
      return ZYL_PLUGIN_ERR_PROCESSING;
    // The masking units of a query (U+0001 one character, U+0002 any run) belong to their word:
    // the boundaries are found again on a copy in which they read as letters (the segmenter
    // tells whether there are any).
    if (segmenter_.masking()) {
      const uint32_t masked =
          kovtoknz::findMaskingUnit(reinterpret_cast<const char16_t *>(text), size);
      if (text != whole_.data()) whole_.assign(text, size);
      for (uint32_t j = masked; j < size; ++j)
        if (whole_[j].getValue() == 1 || whole_[j].getValue() == 2) whole_[j] = ZylClUniChar(u'a');
      text = whole_.data();
      if (!segmenter_.segment(reinterpret_cast<const char16_t *>(text), size))
        return ZYL_PLUGIN_ERR_PROCESSING;
    }
    const std::vector<uint32_t> &sentenceBreaks = segmenter_.sentenceEnds();
    const std::vector<uint32_t> &paragraphBreaks = segmenter_.paragraphEnds();

    docText_ = buffer.isContinuous() ? buffer.getPiece(0).text : nullptr;
    doc_ = &engine.getDocData();
    store_ = &engine.getATDocData();
    filters_ = &engine.getFilters();
    tokenNumber_ = sentenceNumber_ = paragraphNumber_ = 1;
    sentenceStart_ = paragraphStart_ = 0;
    size_t nextSentence = 0, nextParagraph = 0;
    // The first boundary not yet passed (either kind); most tokens lie before it and only that is
    // asked of them.
    const auto nextBoundary = [&] {
      uint32_t b = UINT32_MAX;
      if (nextSentence < sentenceBreaks.size()) b = sentenceBreaks[nextSentence];
      if (nextParagraph < paragraphBreaks.size()) b = std::min(b, paragraphBreaks[nextParagraph]);
      return b;
    };
    uint32_t boundary = nextBoundary();
    const bool skipPunctuation = ignorePunctuation_;

    for (const kovtoknz::Token &token : segmenter_.tokens()) {
      const uint32_t offset = token.offset;
      if (offset >= boundary) {
        // The sentence and the paragraph that end before this token.
        bool sentenceEnds = false, paragraphEnds = false;
        while (nextSentence < sentenceBreaks.size() && sentenceBreaks[nextSentence] <= offset) {
          if (sentenceBreaks[nextSentence] > sentenceStart_) sentenceEnds = true;
          ++nextSentence;
        }
        while (nextParagraph < paragraphBreaks.size() && paragraphBreaks[nextParagraph] <= offset) {
          if (paragraphBreaks[nextParagraph] > paragraphStart_) paragraphEnds = true;
          ++nextParagraph;
        }
        if (paragraphEnds) sentenceEnds = true;
        if (sentenceEnds) makeSentence(offset - sentenceStart_);
        if (paragraphEnds) makeParagraph(offset - paragraphStart_);
        boundary = nextBoundary();
      }
      if (token.begin == kPunctuation && skipPunctuation) continue;
      makeToken(offset, token.length);
    }
    makeSentence(size - sentenceStart_);
    makeParagraph(size - paragraphStart_);
    return 0;
  }

private:
  uint32_t prepareSegmenter(const ZylClLanguage &language) {
    if (prepared_ && language == language_) return 0;
    std::string name = language.asString();
    for (char &c : name)
      if (c == '-') c = '_';
    prepared_ = segmenter_.prepare(name);
    if (!prepared_) return ZYL_PLUGIN_ERR_RESOURCE_NOT_FOUND;
    language_ = language;
    return 0;
  }

  ZylClDocReference reference(uint32_t offset, uint32_t length) const {
    return ZylClDocReference(ZylClDocPosition(doc_->getDocBuffer(), offset), length);
  }

  // An annotation of the type over the stretch, numbered, unless the type's hook refuses it.
  void annotate(const ZylClAnnotationType &type, const ZylClDocReference &ref, uint32_t number) {
    ZylClTypeHook *hook = type.getHook();
    if (hook && hook->test(ref, tokenNumber_, sentenceNumber_, paragraphNumber_)) return;
    if (ZylClAnnotation *a = store_->createAnnotation(type, ref)) a->setNumber(number);
  }

  // One token (punctuation that is passed over does not come here).
  void makeToken(uint32_t offset, uint32_t length) {
    // The filters see the document's own text (masking units included).
    bool stopword;
    if (docText_) {
      stopword = filters_->shouldBeFiltered(docText_ + offset, length);
    } else {
      const ZylClDocReference ref = reference(offset, length);
      if (ref.isContinuous()) {
        ZylClULString s = ref.getAsULString();
        stopword = filters_->shouldBeFiltered(s.text, s.length);
      } else {
        ref.copyTextToUString(copy_);
        stopword = filters_->shouldBeFiltered(copy_);
      }
    }
    if (stopword) {
      if (countStopwords_) ++tokenNumber_;
      return;
    }
    if (wantTokens_)
      annotate(*tokenType_,
               docText_ ? ZylClDocReference::inWholeText(doc_->getDocBuffer(), offset, length)
                        : reference(offset, length),
               tokenNumber_);
    ++tokenNumber_;
  }

  // The sentence from its start over `length` characters; its numbers advance also when
  // sentences are not asked for. Nothing at all when nothing has been counted yet.
  void makeSentence(uint32_t length) {
    if (length == 0 || (tokenNumber_ == 1 && sentenceStart_ == 0)) return;
    if (wantSentences_)
      annotate(*sentenceType_, reference(sentenceStart_, length), sentenceNumber_);
    ++sentenceNumber_;
    tokenNumber_ = 1;
    sentenceStart_ += length;
  }

  // The same for the paragraph, with the sentence number telling whether anything was counted.
  void makeParagraph(uint32_t length) {
    if (length == 0 || (sentenceNumber_ == 1 && paragraphStart_ == 0)) return;
    if (wantParagraphs_)
      annotate(*paragraphType_, reference(paragraphStart_, length), paragraphNumber_);
    ++paragraphNumber_;
    tokenNumber_ = 1;
    sentenceNumber_ = 1;
    paragraphStart_ += length;
  }

  bool countStopwords_ = true;
  bool ignorePunctuation_ = true;
  bool wantTokens_ = false, wantSentences_ = false, wantParagraphs_ = false;
  const ZylClAnnotationType *tokenType_ = nullptr;
  const ZylClAnnotationType *sentenceType_ = nullptr;
  const ZylClAnnotationType *paragraphType_ = nullptr;
  ZylClDocData *doc_ = nullptr;
  const ZylClUniChar *docText_ = nullptr;  // the document's text when it is one piece
  ZylClATDocData *store_ = nullptr;
  const ZylClFilters *filters_ = nullptr;
  uint32_t tokenNumber_ = 1, sentenceNumber_ = 1, paragraphNumber_ = 1;
  uint32_t sentenceStart_ = 0, paragraphStart_ = 0;
  ZylClLanguage language_;
  bool prepared_ = false;
  kovtoknz::Segmenter segmenter_;
  ZylClUString copy_;   // a token's text
  ZylClUString whole_;  // the document's text when it is not one piece or holds masking units
};

ZylClTokPlugin *self(void *handle) { return static_cast<ZylClTokPlugin *>(handle); }

// The exception barrier of every entry: a ZylClException gives its code, one without a code
// ZYL_ERR_UNEXPECTED_EXCEPTION (never 0, which would pass the failure off as success); others
// pass on.
template <class F>
uint32_t barrier(F call) {
  try {
    return call();
  } catch (const ZylClException &e) {
    return e.getErrorCode() ? e.getErrorCode() : ZYL_ERR_UNEXPECTED_EXCEPTION;
  }
}
}  // namespace

extern "C" {
void *zylPlugInCreate() {
  try {
    return new ZylClTokPlugin;
  } catch (const ZylClException &) {
    return nullptr;
  }
}
uint32_t zylPlugInInit(ZylClEngine &, ZylClConfigPlugIn &cfg, void *h) {
  return barrier([&] { return self(h)->config(cfg); });
}
uint32_t zylPlugInConfig(ZylClConfigPlugIn &cfg, void *h) {
  return barrier([&] { return self(h)->config(cfg); });
}
uint32_t zylPlugInProcessDocData(ZylClEngine &engine, const ZylClTargetSetAT &at,
                                 const ZylClTargetSetTT &, void *h) {
  return barrier([&] { return self(h)->processDocData(engine, at); });
}
uint32_t zylPlugInResetDocData(ZylClEngine &, void *) { return 0; }
uint32_t zylPlugInDeInit(ZylClEngine &, void *h) {
  delete self(h);
  return 0;
}
const char *zylPlugInEnumerateInfo(uint32_t kind) {
  switch (kind & 0xFF) {
    case ZYL_PLUGIN_INFO_NAME: return "KOV Tokenizer Plugin";
    case ZYL_PLUGIN_INFO_DESCRIPTION:
      return "This plugin provides tokens, sentences and paragraphs by the Unicode break rules.";
    case ZYL_PLUGIN_INFO_VERSION: return "1.0";
    case ZYL_PLUGIN_INFO_LEGAL: return "Copyright the kov developers, 2026";
    case ZYL_PLUGIN_INFO_VENDOR: return "kov";
    default: return nullptr;
  }
}
uint32_t zylPlugInEnumerateLangSupported(uint32_t index, const char *typeName) {
  bool known = false;
  for (const char *t : kGenerated)
    if (typeName && std::string(typeName) == t) known = true;
  if (!known || index >= sizeof kLanguages / sizeof kLanguages[0]) return 0;
  return ZylClLanguage(kLanguages[index]).asNumber();
}
const char *zylPlugInEnumerateTypesGenerated(uint32_t index) {
  return index < 3 ? kGenerated[index] : nullptr;
}
const char *zylPlugInEnumerateTypesRecommended(uint32_t) { return nullptr; }
const char *zylPlugInEnumerateTypesRequired(uint32_t) { return nullptr; }
}
