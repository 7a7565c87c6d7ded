// The update-side bridge: text parts of a document into word entries.
//
// Design:
//   - The hooks of the framework's types do the work: in lemma mode the compound-part type and
//     the lemma table-entry type, otherwise the token type (with the sentence and paragraph types
//     hooked to make nothing). A hook that answers true keeps the framework from storing the
//     annotation, so tokens stream through to the writer and are never kept.
//   - One template entry serves every word of a part; a word (at most 127 characters) goes
//     straight into the entry, or, when a normaliser is configured, through a buffer on the
//     stack where it is normalised.
//   - The framework numbers words within their sentence and sentences within their paragraph
//     without bound; the placer turns these numbers into the one-byte word and sentence numbers
//     the index keeps, so that long sentences and paragraphs of many sentences never wrap onto
//     the places of other words (engine/kernel/wordplace.h).
//
// Invariants:
//   (1) No heap allocation per word: text in place when continuous, otherwise the reused
//       scratch string; the normalising buffer lives on the stack.
//   (2) An entry holding a character above U+00FF goes to the writer with the single-byte flag
//       clear, whatever the part's code page: for a flagged entry the writer keeps low bytes only.
//   (3) The hooks are set only while a part is processed; the types never keep a hook that
//       points at a finished call's objects.
#include "engine/ling/zylupdate.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/ling/zylerror.h"
#include "engine/update/indexingengine.h"
#include "platform/textanalysis/errors.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxzylupdate";

// Predefined type numbers of the framework.
enum : uint32_t { kCompoundPart = 2, kToken = 3, kSentence = 5, kParagraph = 6, kLemma = 0 };

}  // namespace

// The work of emitWord and emitReference, inline so that the hooks reach it without a call
// through the library's symbol table (always: it runs once per word).
[[gnu::always_inline]] inline void QSXClZylUpdate::put(const ZylClDocReference &reference,
                                                       uint32_t word, uint32_t sentence,
                                                       uint32_t paragraph) {
  // A document in one piece (the usual case): the stretch's text is read in place once it is
  // known to lie inside the buffer.
  const ZylClDocBuffer *buffer = reference.getBegin().getBuffer();
  const ZylClUniChar *whole = buffer ? buffer->getWholeText() : nullptr;
  if (whole && reference.isValid()) {
    put(whole + reference.getBeginOffset(), reference.getLength(), word, sentence, paragraph);
  } else if (reference.isContinuous()) {
    const ZylClULString s = reference.getAsULString();
    put(s.text, s.length, word, sentence, paragraph);
  } else {
    reference.copyTextToUString(scratch_);  // invariant (1): the scratch keeps its capacity
    put(scratch_.data(), static_cast<uint32_t>(scratch_.length()), word, sentence, paragraph);
  }
}

[[gnu::always_inline]] inline void QSXClZylUpdate::put(const ZylClUniChar *text, uint32_t length,
                                                       uint32_t word, uint32_t sentence,
                                                       uint32_t paragraph) {
  if (!entry_ || !writer_) return;
  QSXWordEntry &e = *entry_;
  lastParagraph_ = paragraphBase_ + paragraph - 1;
  const uint32_t place = placer_.place(word, sentence, lastParagraph_);
  e.paragraphCounter = place >> 16;
  e.sentenceCounter = place >> 8 & 0xFFu;
  e.wordCounter = place & 0xFFu;
  unsigned int n = std::min<uint32_t>(length, kMaxWordChars);
  ++entryCount_;
  const ZylClUniChar *chars = text;
  // The normalising buffer is not cleared: only its first n characters are ever read.
  union Scratch {
    Scratch() {}
    ZylClUniChar c[kMaxWordChars];
  } buffer;
  if (normaliser_ != NORM_NONE) {
    if (n) std::memcpy(buffer.c, text, 2u * n);
    const int toLower = options_.convertToLowerCase ? 1 : 0;
    const int skip = options_.convertAllUpperCaseToLowerCase ? 0 : 1;
    switch (normaliser_) {
    case NORM_ACCENTS_UMLAUTS:
      (void)qsxNormalizeAccentsUmlauts(language_, buffer.c, n, kMaxWordChars, toLower, skip);
      break;
    case NORM_ACCENTS: normalizeAccents(buffer.c, n, toLower, skip); break;
    case NORM_LOWER: lowerCaseText(buffer.c, n, skip); break;
    case NORM_NONE: break;
    }
    chars = buffer.c;
  }
  if (place == lastPlace_ && n == lastLength_ && std::memcmp(lastText_, chars, 2u * n) == 0) {
    --entryCount_;
    return;
  }
  lastPlace_ = place;
  lastLength_ = n;
  if (n) std::memcpy(lastText_, chars, 2u * n);
  // The units go into the entry in pieces of eight, four, two or one units (the last piece may
  // overlap the one before: it copies the same units again), ORed together on the way; the
  // count is read once (the normaliser takes it by reference).
  const uint32_t count = n;
  const unsigned char *from = reinterpret_cast<const unsigned char *>(chars);
  uint8_t *out = e.word;
  uint64_t units = 0;  // every unit copied, ORed together by position in a piece
  const auto copy = [&](uint32_t at, auto piece) {
    std::memcpy(&piece, from + 2 * at, sizeof piece);
    std::memcpy(out + 2 * at, &piece, sizeof piece);
    units |= piece;
  };
  if (count >= 8) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
      copy(i, uint64_t{0});
      copy(i + 4, uint64_t{0});
    }
    if (i < count) {
      copy(count - 8, uint64_t{0});
      copy(count - 4, uint64_t{0});
    }
  } else if (count >= 4) {
    copy(0, uint64_t{0});
    copy(count - 4, uint64_t{0});
  } else if (count >= 2) {
    copy(0, uint32_t{0});
    copy(count - 2, uint32_t{0});
  } else if (count == 1) {
    copy(0, uint16_t{0});
  }
  // Every unit ORed together, whichever place in a piece it had.
  char16_t all = 0;
  for (int k = 0; k < 4; ++k) all |= static_cast<char16_t>(units >> (16 * k));
  e.singleByte = all > 0xFF ? 0 : templateSingleByte_;  // invariant (2)
  e.WLen = static_cast<uint8_t>(2u * count);
  e.compacted = 0;
  if (engine_) (void)engine_->putWordEntry(e);  // what the native writer does, without its call
  else writer_->writeWordEntry(e);
}

// The hooks of one part. Each answers true: the annotation is not stored.
class QSXClZylTokenCallback : public ZylClTypeHook {
public:
  explicit QSXClZylTokenCallback(QSXClZylUpdate &bridge) : bridge_(bridge) {}
  bool test(const ZylClDocReference &reference, uint32_t word, uint32_t sentence,
            uint32_t paragraph) override {
    try {
      bridge_.put(reference, word, sentence, paragraph);
    } catch (const QSXException &) {
      bridge_.failed();
    }
    return true;
  }

private:
  QSXClZylUpdate &bridge_;
};

class QSXClZylLemmaCallback : public ZylClTypeHook {
public:
  explicit QSXClZylLemmaCallback(QSXClZylUpdate &bridge) : bridge_(bridge) {}
  bool lookup(const ZylClULString &text, const ZylClULString &lemma, uint32_t word,
              uint32_t sentence, uint32_t paragraph) override {
    const ZylClULString &s = lemma.length ? lemma : text;
    try {
      bridge_.put(s.text, s.length, word, sentence, paragraph);
      // The word as written goes beside its lemmas, once, at their place: a mask finds the word
      // as typed ("echoe*" finds "echoes", whose lemma is "echo"); a word that is its own lemma
      // is not put twice.
      if (lemma.length && bridge_.lastPlace_ != bridge_.surfacePlace_) {
        bridge_.surfacePlace_ = bridge_.lastPlace_;
        bridge_.put(text.text, text.length, word, sentence, paragraph);
      }
    } catch (const QSXException &) {
      bridge_.failed();
    }
    return true;
  }

private:
  QSXClZylUpdate &bridge_;
};

class QSXClZylIgnoreCallback : public ZylClTypeHook {
public:
  bool test(const ZylClDocReference &, uint32_t, uint32_t, uint32_t) override { return true; }
};

void QSXClZylUpdate::failed() {
  if (!failure_) failure_ = std::current_exception();
  writer_ = nullptr;  // put() writes nothing more of this part
  engine_ = nullptr;
}

void QSXIndexingEngineWordWriter::writeWordEntry(QSXWordEntry &entry) {
  (void)engine_.putWordEntry(entry);
}

QSXClZylUpdate::~QSXClZylUpdate() {
  try {
    (void)deInit();
  } catch (const ZylClException &) {
  }
}

int QSXClZylUpdate::convert(const ZylClException &e, const char *signature, unsigned long line) {
  return qsxConvertZylException(e, getErrorInfo().asString().c_str(), kModule, signature, line);
}

unsigned long QSXClZylUpdate::init(const char *configFile, const char *appKey) {
  try {
    const uint32_t rc = ZylClEngine::init(configFile, appKey);
    if (rc) return rc;
    options_ = QSXZylNormalizeOptions();
    qsxReadNormalizeOptions(getConfigCtrl(), options_);
    lemmaMode_ = isTargetType(getATTypeData().prv_getPredefinedTableEntryType(kLemma));
    if (options_.normalize)
      normaliser_ = options_.normalizeUmlauts ? NORM_ACCENTS_UMLAUTS : NORM_ACCENTS;
    else
      normaliser_ = options_.convertToLowerCase ? NORM_LOWER : NORM_NONE;
    return 0;
  } catch (const ZylClException &e) {
    return convert(e, "QSXClZylUpdate::init(const TCHAR*,const TCHAR*)", __LINE__);
  }
}

unsigned long QSXClZylUpdate::docProcessAndGenerateWordEntries(const char *text, size_t length,
                                                               const ZylClCCSID &ccsid,
                                                               QSXWordEntry &entry,
                                                               QSXWordEntryWriter &writer,
                                                               unsigned long &count) {
  paragraphBase_ = lastParagraph_ + 1;
  ZylClATTypeData &types = getATTypeData();
  ZylClTypeBase *slots[3] = {};
  QSXClZylTokenCallback tokenHook(*this);
  QSXClZylLemmaCallback lemmaHook(*this);
  QSXClZylIgnoreCallback ignoreHook;
  if (lemmaMode_) {
    slots[0] = types.prv_getPredefinedAnnotationType(kCompoundPart);
    slots[1] = types.prv_getPredefinedTableEntryType(kLemma);
    if (slots[0]) slots[0]->setHook(&tokenHook);
    if (slots[1]) slots[1]->setHook(&lemmaHook);
  } else {
    slots[0] = types.prv_getPredefinedAnnotationType(kToken);
    slots[1] = types.prv_getPredefinedAnnotationType(kSentence);
    slots[2] = types.prv_getPredefinedAnnotationType(kParagraph);
    if (slots[0]) slots[0]->setHook(&tokenHook);
    if (slots[1]) slots[1]->setHook(&ignoreHook);
    if (slots[2]) slots[2]->setHook(&ignoreHook);
  }
  entry_ = &entry;
  writer_ = &writer;
  engine_ = typeid(writer) == typeid(QSXIndexingEngineWordWriter)
                ? &static_cast<QSXIndexingEngineWordWriter &>(writer).getEngine()
                : nullptr;
  templateSingleByte_ = entry.singleByte;
  // Invariant (3): the hooks and the part's pointers go on every way out.
  struct Unhook {
    QSXClZylUpdate &bridge;
    ZylClTypeBase **slots;
    ~Unhook() {
      for (int i = 0; i < 3; ++i)
        if (slots[i]) slots[i]->setHook(nullptr);
      bridge.entry_->singleByte = bridge.templateSingleByte_;
      bridge.entry_ = nullptr;
      bridge.writer_ = nullptr;
      bridge.engine_ = nullptr;
    }
  } unhook{*this, slots};
  unsigned long rc = 0;
  failure_ = nullptr;
  try {
    rc = resetDocData();
    if (rc == 0) rc = getDocData().addDoc(text, length, language_, ccsid, nullptr);
    if (rc == 0) rc = processDocData();
  } catch (const ZylClException &e) {
    rc = convert(e,
                 "QSXClZylUpdate::docProcessAndGenerateWordEntries(const char*,size_t,const "
                 "ZylClCCSID&,QSXWordEntry&,QSXIndexingEngine&,unsigned long&)",
                 __LINE__);
  }
  count = entryCount_;
  if (failure_) {
    std::exception_ptr failure;
    failure.swap(failure_);
    std::rethrow_exception(failure);
  }
  return rc;
}

unsigned long QSXClZylUpdate::docEnd() {
  entryCount_ = 0;
  paragraphBase_ = 0;
  lastParagraph_ = 0;
  placer_.reset();
  lastPlace_ = lastLength_ = surfacePlace_ = 0;
  try {
    return resetDocData();
  } catch (const ZylClException &e) {
    return convert(e, "QSXClZylUpdate::docEnd()", __LINE__);
  }
}

void QSXClZylUpdate::emitReference(const ZylClDocReference &reference, uint32_t word,
                                   uint32_t sentence, uint32_t paragraph) {
  put(reference, word, sentence, paragraph);
}

void QSXClZylUpdate::emitWord(const ZylClUniChar *text, uint32_t length, uint32_t word,
                              uint32_t sentence, uint32_t paragraph) {
  put(text, length, word, sentence, paragraph);
}
