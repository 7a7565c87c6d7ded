// Document processing of ZylClJuxPlugin: the language switch, the dictionaries of the document's
// language, the segmentation pass over the framework's text pieces and the makers of token,
// sentence and paragraph annotations.
#include <new>

#include "common/console/stdstreams.h"
#include "platform/dictionary/zprnl27w.h"
#include "platform/textanalysis/engine.h"
#include "plugins/jux/language.h"
#include "plugins/jux/plugin.h"
#include "plugins/jux/wrapper.h"

namespace {

enum : uint16_t { kUcs2CodePage = 13488 };
enum : uint32_t { kPunctuationBeginType = 8, kSegmentationMessage = 61 };

}  // namespace

// A repeated language keeps its number, entry and dictionaries, and just the document part of the
// lemma cache is emptied. The former outcome is answered again from languageNumber_, where 0
// stands for a language without a number.
uint32_t ZylClJuxPlugin::switchLanguage(const ZylClLanguage &language) {
  if (language == currentLanguage_) {
    languageChanged_ = false;
    lemmaCache_.clearDocument();
    return languageNumber_ == 0 ? uint32_t{kUnsupportedLanguage} : 0u;
  }
  languageChanged_ = true;
  previousLanguage_ = currentLanguage_;
  currentLanguage_ = language;
  bool found = false;
  languageNumber_ = JuxWrapper::languageNumberOf(language, found);
  // A map miss and a mapped number 0 end in the same state, number 0 and no entry. The
  // same-language branch above and doSegmentation test this number, so it must not keep the former
  // language's value.
  if (!found || languageNumber_ == 0) {
    languageNumber_ = 0;
    languageEntry_ = nullptr;
    return kUnsupportedLanguage;
  }
  languageEntry_ = JuxWrapper::findLanguage(languageNumber_);
  // Lemmas cached for the former language would be wrong for the same spelling in the new one.
  lemmaCache_.clearAll();
  return 0;
}

uint32_t ZylClJuxPlugin::processDocData(ZylClEngine &engine,
                                        const ZylClTargetSetAT &annotationTargets,
                                        const ZylClTargetSetTT &tableEntryTargets) {
  atDocData_ = &engine.getATDocData();
  ZylClLogFacility &log = engine.getLogFacility();
  const uint32_t switched = switchLanguage(atDocData_->getLanguage());
  if (switched != 0 && switched != kUnsupportedLanguage) return switched;

  wantToken_ = annotationTargets.contains(tokenType_);
  wantSentence_ = annotationTargets.contains(sentenceType_);
  wantParagraph_ = annotationTargets.contains(paragraphType_);
  wantCompound_ = annotationTargets.contains(compoundPartType_);
  wantLemma_ = tableEntryTargets.contains(lemmaType_);
  wantSynonym_ = tableEntryTargets.contains(typeData_->prv_getPredefinedTableEntryType(1));
  wantForms_ = tableEntryTargets.contains(typeData_->prv_getPredefinedTableEntryType(4));
  // A language without a language number or without a lemma dictionary gets no lookups. A lemma
  // hook, though, takes the words of the document from lemmas only (the linguistic update
  // indexes nothing else), so the tokens still go to it, each as its own lemma; otherwise such a
  // document would lose every word.
  const bool hookTakesWords = wantLemma_ && lemmaType_->getHook();
  // A language without a language number has no dictionaries to load. When the framework asks
  // this plug-in for its tokens, sentences or paragraphs (no other plug-in splits the language,
  // as for Japanese and Korean), its text is segmented all the same, by the library's analysis
  // without language and dictionaries (see doSegmentation).
  const bool knownLanguage = switched == 0;

  ZylClErrorInfo errorInfo;
  // Consecutive documents in one language share one load. The size test catches an unchanged
  // language for which no dictionaries are open.
  if (knownLanguage && (languageChanged_ || wrapper_->getDictionaries().size() == 0)) {
    ++languageLoads_;
    const uint16_t rc =
        wrapper_->loadLanguage(languageNumber_, errorInfo, wantSentence_, false, false, coStderr());
    if (rc != LX_RC_OK) {
      log.logError(errorInfo);
      return kErrorLoadLanguage;
    }
  }

  if (wantToken_ || wantSentence_ || wantParagraph_) {
    if (!wantToken_)
      log.log(1, kErrorUnsupportedPreload,
              "Using Sentence/Paragraph identification without tokenization!");
    if (doSegmentation(engine, errorInfo) != 0) {
      log.logError(errorInfo);
      return kErrorProcessing;
    }
  }

  if (wantLemma_ || wantSynonym_ || wantCompound_) {
    if (!knownLanguage || !languageEntry_ || !languageEntry_->hasLemmas()) {
      if (hookTakesWords) (void)doTokenBasedLookups(engine, false);
      return 0;
    }
    if (doTokenBasedLookups(engine) != 0) {
      log.log(2, kErrorProcessing, "Error in token based lookups (lemma or synonym info).");
      return kErrorProcessing;
    }
  }
  return 0;
}

// The old buffer is released before the new one is requested, so its contents are lost. Capacity
// drops to 0 first: after a failed allocation the object holds no buffer and claims none, and a
// later call tries again.
bool ZylClJuxPlugin::ensureConvertCapacity(uint32_t units) {
  if (units <= convertCapacity_ && convertBuffer_) return true;
  convertBuffer_.reset();
  convertCapacity_ = 0;
  convertBuffer_.reset(new (std::nothrow) uint16_t[units]);
  if (!convertBuffer_) return false;
  convertCapacity_ = units;
  return true;
}

bool ZylClJuxPlugin::convertText(const ZylClUniChar *text, uint32_t units) {
  // The closing zero unit needs units + 1, which would wrap to 0 for UINT32_MAX, so that length is
  // refused up front.
  if (units == UINT32_MAX || !ensureConvertCapacity(units + 1)) return false;
  uint16_t *out = convertBuffer_.get();
  for (uint32_t i = 0; i < units; ++i) {
    const uint16_t c = text[i].getValue();
    // The shift works on a promoted int and the cast cuts it back to 16 bits: 0x1234 gives
    // 0x123412, stored as 0x3412. On a little-endian host the bytes in memory are then 12 34.
    out[i] = static_cast<uint16_t>(c << 8 | c >> 8);
  }
  out[units] = 0;
  return true;
}

ZylClAnnotation *ZylClJuxPlugin::createAnnotation(const ZylClAnnotationType &type,
                                                  const ZylClDocReference &reference,
                                                  uint32_t number) {
  ZylClAnnotation *annotation = atDocData_->createAnnotation(type, reference);
  if (annotation) annotation->setNumber(number);
  return annotation;
}

// Ignored punctuation leaves without using a number. A filtered word uses one when
// tokenNumbersIncludeStopwords_ is set: if the first of two words is filtered, the second gets
// number 2 with the setting and 1 without it.
void ZylClJuxPlugin::makeToken(const ZylClDocPosition &position, uint32_t length,
                               uint32_t beginType) {
  if (ignorePunctuationTokens_ && beginType == kPunctuationBeginType) return;
  const ZylClDocReference reference(position, length);
  // The filter takes one contiguous string, so a token spread over several text pieces is not
  // tested against it.
  if (reference.isContinuous()) {
    const ZylClULString text = reference.getAsULString();
    if (filters_->shouldBeFiltered(text.text, text.length)) {
      if (tokenNumbersIncludeStopwords_) ++tokenNumber_;
      return;
    }
  }
  // A hook whose test returns true takes the place of the annotation; the number advances either
  // way, so later tokens keep their numbering.
  ZylClTypeHook *hook = tokenType_->getHook();
  if (!(hook && hook->test(reference, tokenNumber_, sentenceNumber_, paragraphNumber_)))
    createAnnotation(*tokenType_, reference, tokenNumber_);
  ++tokenNumber_;
}

void ZylClJuxPlugin::makeSentence(uint32_t length) {
  // With no word counted since the document start there is nothing to close: a break ahead of the
  // first word makes no sentence, and the start stays at 0 so that the leading characters fall
  // into the first sentence.
  if (length == 0 || (tokenNumber_ == 1 && sentenceStart_.getOffset() == 0)) return;
  const ZylClDocReference reference(sentenceStart_, length);
  ZylClTypeHook *hook = sentenceType_->getHook();
  if (!(hook && hook->test(reference, tokenNumber_, sentenceNumber_, paragraphNumber_)))
    createAnnotation(*sentenceType_, reference, sentenceNumber_);
  ++sentenceNumber_;
  // Token numbers restart in each sentence, and the next one starts right behind this one, so
  // sentences adjoin without gaps.
  tokenNumber_ = 1;
  sentenceStart_ += length;
}

void ZylClJuxPlugin::makeParagraph(uint32_t length) {
  if (length == 0 || (sentenceNumber_ == 1 && paragraphStart_.getOffset() == 0)) return;
  const ZylClDocReference reference(paragraphStart_, length);
  ZylClTypeHook *hook = paragraphType_->getHook();
  if (!(hook && hook->test(reference, tokenNumber_, sentenceNumber_, paragraphNumber_)))
    createAnnotation(*paragraphType_, reference, paragraphNumber_);
  ++paragraphNumber_;
  tokenNumber_ = 1;
  sentenceNumber_ = 1;
  paragraphStart_ += length;
}

// Converts the document piece by piece and walks the tokens of each reply. A break token merely
// sets a pending flag; the sentence or paragraph is closed when the next word shows where the new
// one begins, or at the document end. With sentenceStart_ at 0, a break and then a word at offset
// 12, makeSentence(12) covers 0 to 11 and the start moves to 12.
uint32_t ZylClJuxPlugin::doSegmentation(ZylClEngine &engine, ZylClErrorInfo &errorInfo) {
  tokenNumber_ = sentenceNumber_ = paragraphNumber_ = 1;
  ZylClDocData &doc = engine.getDocData();
  if (doc.getDocBuffer().isEmpty()) return 0;
  const ZylClDocPosition end = doc.getEndPosition();
  sentenceStart_ = doc.getStartPosition();
  paragraphStart_ = sentenceStart_;
  const JuxLibrary &lib = wrapper_->getLibrary();
  bool sentencePending = false, paragraphPending = false;

  for (ZylClDocPosition piece = doc.getStartPosition(); piece.isValid();) {
    const ZylClUniChar *text = piece.getTextAddress();
    const uint32_t units = piece.getPieceRemaining();
    const uint32_t pieceOffset = piece.getOffset();
    if (units == 0) break;
    if (!convertText(text, units)) {
      piece += units;
      continue;
    }
    const uint8_t *bufferStart = reinterpret_cast<const uint8_t *>(convertBuffer_.get());
    const uint8_t *bufferEnd = bufferStart + uint64_t{units} * 2;
    input_.setText(bufferStart, units * 2, kUcs2CodePage, languageNumber_, scanInputForLines_);
    // A language without a language number has no dictionaries open for it: its text goes to
    // the analysis that takes neither.
    const auto analyze = [this](uint16_t continuation) {
      return languageNumber_ != 0 ? wrapper_->analyzeText(input_, continuation)
                                  : wrapper_->analyzeText1(input_, continuation);
    };
    uint16_t rc = analyze(0);
    for (;;) {
      if (!JuxWrapper::isSuccessCode(rc)) {
        errorInfo.setMessage(ZylClErrorMessage(kSegmentationMessage));
        errorInfo.setReturnCode(rc);
        errorInfo.setFlag(1);
        input_.clear();
        return kErrorProcessing;
      }
      const uint16_t handle = wrapper_->getServiceHandle();
      const uint8_t *previous = bufferStart;
      for (uint16_t token = wrapper_->getFirstToken(); token != 0;) {
        uint16_t kind = 0;
        if (lib.tokenKind(handle, token, &kind) != LX_RC_OK) break;
        if (kind == LX_TOKEN_WORD && (wantToken_ || wantSentence_ || wantParagraph_)) {
          const void *address = nullptr;
          uint16_t bytes = 0;
          uint32_t beginType = 0;
          lib.tokenText(handle, token, &address);
          lib.tokenLength(handle, token, 1, &bytes);
          lib.beginType(handle, token, &beginType);
          const uint8_t *at = static_cast<const uint8_t *>(address);
          // A token outside the converted text cannot be placed in the document.
          if (!at || at < bufferStart || at > bufferEnd || bytes > bufferEnd - at) bytes = 0;
          else if (at < previous) {
            engine.getLogFacility().log(1, 0, "New token starts BEFORE last token!");
            at = previous;
            bytes = 0;
          }
          // A length of 0 marks a token rejected above; it is not counted, and pending breaks wait
          // for the next usable word.
          if (bytes != 0) {
            previous = at;
            // Two bytes make one unit: a token 24 bytes into the buffer of a piece that begins at
            // offset 100 stands at 24 / 2 + 100 = 112.
            const uint32_t offset = static_cast<uint32_t>(at - bufferStart) / 2 + pieceOffset;
            ZylClDocPosition position(doc.getDocBuffer(), offset);
            // The sentence is closed before the paragraph because makeParagraph checks
            // sentenceNumber_, which makeSentence raises, and then sets it back to 1. Both precede
            // makeToken so that the word is numbered within the new sentence.
            if (sentencePending && wantSentence_ && offset >= sentenceStart_.getOffset()) {
              makeSentence(offset - sentenceStart_.getOffset());
              sentencePending = false;
            }
            if (paragraphPending && wantParagraph_ && offset >= paragraphStart_.getOffset()) {
              makeParagraph(offset - paragraphStart_.getOffset());
              paragraphPending = false;
            }
            // Without token annotations the word is still counted, so that the sentence and
            // paragraph makers see that their stretch holds words.
            if (wantToken_) makeToken(position, bytes / 2u, beginType);
            else ++tokenNumber_;
          }
        } else if (kind == LX_TOKEN_NEW_SENTENCE) {
          sentencePending = true;
        } else if (kind == LX_TOKEN_NEW_PARAGRAPH) {
          paragraphPending = true;
        }
        uint16_t next = 0;
        if (lib.nextToken(handle, token, &next) != LX_RC_OK) break;
        token = next;
      }
      // A full reply area means that more tokens of the same chunk are to come, fetched with
      // continuation 1. Otherwise the next chunk of the piece starts a fresh analysis, and without
      // one the piece is finished.
      if (rc == LX_RC_REPLY_FULL) rc = analyze(1);
      else if (input_.nextChunk()) rc = analyze(0);
      else break;
    }
    piece += units;
    if (!piece.isValid() || piece.getOffset() > end.getOffset()) break;
  }

  // The end position is that of the last character, hence the + 1 below: with the end at 19 and a
  // start at 12 the final sentence has 19 - 12 + 1 = 8 characters. A start already behind the end
  // leaves nothing to close.
  const uint32_t endOffset = end.getOffset();
  if (wantSentence_ && endOffset >= sentenceStart_.getOffset())
    makeSentence(endOffset - sentenceStart_.getOffset() + 1);
  if (wantParagraph_ && endOffset >= paragraphStart_.getOffset())
    makeParagraph(endOffset - paragraphStart_.getOffset() + 1);
  input_.clear();
  return 0;
}
