// The search-term token: one analysed query term written into the token stream.
//
// Purpose: a query term as the text-analysis framework split it into words, each word with its
// lemmas, synonyms, inflections, thesaurus terms and sound-alike codes, becomes bracketed word
// blocks joined by operators. Words of a term that may hold masks go out as masked words or word
// ranges, and those get a probe forms list through which the kernel's expansions come back.
//
// Records (bytes; token numbers 16-bit little-endian, text UCS-2 big-endian):
//   text field   "'" L(1) text(L) "'"
//   word         "W" qualifier('C'/'L') [number, probe mode 'A'] text-field
//   masked word  "M" [number, unless mode 'N'] text-field(compacted text)
//   range        "(R" [number, unless 'N'] text-field(text less its final mask) " "
//                "'" L-1 text(L-2) 0xFF "'" ")"
//
// Invariants:
// (1) Every record is appended only after room for its whole length (778 otherwise).
// (2) A text field never claims more than 254 bytes: a longer word is cut to 127 characters,
//     as the update side stores it, so the one-byte length always equals the bytes written.
// (3) Every number a record carries reads back through the kernel's scanner: none is above
//     QSX_INT_MAX_TOKEN_NUMBER (6655; the write is refused with 425 before it would need one),
//     and none has an apostrophe as its low byte (the counter steps over those numbers).
// (4) A mask is the whole unit 0x0001 or 0x0002, as the kernel's pattern matcher reads it; a
//     letter such as U+0101 is never taken for one.
// (5) The word-block structure is balanced: every "(" written by this token has its ")" unless
//     an exception ends the write (the request is then not sent).
#include "engine/ling/intsearchterm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/base/coding.h"
#include "engine/index/foundlist.h"
#include "engine/index/searchterm.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxizstd";
const char kWriteFn[] = "QSXIntZylSearchTerm::writeToken2DS(ReqParms&,char,UShort&,char*,size_t) const";

enum : uint16_t { kSingleMask = 0x0001, kMultipleMask = 0x0002 };
enum : uint8_t { kMaskedWordList = 2, kRangeList = 3, kProbeByte = 3 };

inline uint16_t unitAt(const unsigned char *text, size_t i) {
  return static_cast<uint16_t>(text[2 * i] << 8 | text[2 * i + 1]);
}

void putNumber(ReqParms &area, unsigned short number) {
  uint8_t b[2];
  store_u16le(b, number);
  qsxReqAppend(area, b, 2);
}

// Text field: "'" L text "'" after room for L + 3 bytes. REQUIRES: length <= 255.
void writeTextField(ReqParms &area, const unsigned char *text, size_t length) {
  area.ensure(length + 3);
  const uint8_t head[2] = {'\'', static_cast<uint8_t>(length)};
  qsxReqAppend(area, head, 2);
  qsxReqAppend(area, text, length);
  qsxReqAppend(area, "'", 1);
}

uint16_t position(const QSXClZylQueryTerm &word) { return static_cast<uint16_t>(word.get_tokenNumber()); }
uint16_t sentence(const QSXClZylQueryTerm &word) {
  return static_cast<uint16_t>(word.get_sentenceNumber());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

QSXIntZylSearchTerm::QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSearchTermBase &term,
                                         int32_t single, int32_t multiple)
    : outputItems_(items),
      words_(items && !items->empty() ? &items->at(0) : nullptr),
      caretFlag_(term.get_qualifier().isNegated()),
      qualifierByte_(term.get_qualifier().get_dualFlag() == 'T' ? 'C' : 'L'),
      singleMasks_(single),
      multipleMasks_(multiple),
      separator_(&term.get_qualifier().get_separator()),
      wordCount_(words_ ? static_cast<uint32_t>(words_->get_terms().size()) : 0) {}

QSXIntZylSearchTerm::QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSearchTerm &term)
    : QSXIntZylSearchTerm(items, term, term.get_masks().isSingleCharMaskSet() ? 1 : 0,
                          term.get_masks().isMultipleCharMaskSet() ? 1 : 0) {}

QSXIntZylSearchTerm::QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXThesaurusSearchTerm &term)
    : QSXIntZylSearchTerm(items, term, 0, 0) {}

QSXIntZylSearchTerm::QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSynonymSearchTerm &term)
    : QSXIntZylSearchTerm(items, term, 0, 0) {}

QSXIntZylSearchTerm::QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSoundexSearchTerm &term)
    : QSXIntZylSearchTerm(items, term, 1, 1) {}

QSXIntZylSearchTerm::~QSXIntZylSearchTerm() = default;

// ---------------------------------------------------------------------------------------------
// The term's blocks

void QSXIntZylSearchTerm::write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) {
  area.ensure(5);
  qsxReqAppend(area, "(", 1);
  if (caretFlag_) qsxReqAppend(area, "^(", 2);
  if (words_) {
    separator_->reset();
    writeWords(area, tokenNumber, probeMode, words_->get_terms(), *separator_);
    QSXClZylQueryExpansionListContainer &expansions = words_->get_expansions();
    for (size_t i = 0; i < expansions.size(); ++i)
      writeExpansionBlock(area, tokenNumber, probeMode, expansions.at(i), false);
  }
  if (caretFlag_) qsxReqWrite(area, ")", 1);
  qsxReqWrite(area, ")", 1);
}

void QSXIntZylSearchTerm::writeWords(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                                     QSXClZylQueryTermList &words, QSXSentenceSeparator &separator) {
  QSXIntOperatorToken op(QSX_TOKEN_OR, 0);
  bool first = true;
  for (size_t k = 0; k < words.size(); ++k) {
    QSXClZylQueryTerm &word = words.at(k);
    if (skipped(word)) continue;
    if (!first) {
      separator.setValue(op, position(word), sentence(word));
      op.writeOperator(area);
    }
    first = false;
    writeItemBlock(area, tokenNumber, probeMode, word);
    separator.set_lastTokenNumber(position(word));
    separator.set_expectedSentence(sentence(word));
  }
}

void QSXIntZylSearchTerm::writeItemBlock(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                                         QSXClZylQueryTerm &word) {
  area.ensure(2);
  qsxReqAppend(area, "(", 1);
  if (!word.isSuppressed()) writeWord(area, tokenNumber, probeMode, word);
  QSXClZylQueryExpansionListContainer &expansions = word.get_expansions();
  for (size_t i = 0; i < expansions.size(); ++i)
    writeExpansionBlock(area, tokenNumber, probeMode, expansions.at(i), i == 0 && word.isSuppressed());
  qsxReqWrite(area, ")", 1);
}

void QSXIntZylSearchTerm::writeExpansionBlock(ReqParms &area, unsigned short &tokenNumber,
                                              char probeMode, QSXClZylQueryOutputItemList &list,
                                              bool lead) {
  const QSXIntOperatorToken bar(QSX_TOKEN_OR, 0);
  for (size_t i = 0; i < list.size(); ++i) {
    QSXClZylQueryOutputItem &group = list.at(i);
    QSXClZylQueryTermList &words = group.get_terms();
    if (!group.isCompound() && words.empty()) continue;  // an item without its term writes nothing
    if (!(lead && i == 0)) bar.writeOperator(area);
    if (!group.isCompound()) {
      // Soundex codes and masked forms may hold masks: they go out as masked words or ranges.
      if (list.get_type() == QSXClZylQueryItemListType::Soundex || words.front().isMasked())
        writeWord(area, tokenNumber, probeMode, words.front());
      else
        writePlainWord(area, tokenNumber, probeMode, words.front());
      continue;
    }
    area.ensure(2);
    qsxReqAppend(area, "(", 1);
    QSXSentenceSeparator separator;  // mode 'A', last position 0, expected sentence 1
    writeWords(area, tokenNumber, probeMode, words, separator);
    qsxReqWrite(area, ")", 1);
  }
}

void QSXIntZylSearchTerm::writeWord(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                                    QSXClZylQueryTerm &word) {
  const QSXClUString &text = word.get_text();
  word.set_probeFormsList(
      writeToken2DS(area, probeMode, tokenNumber, text.bigEndianBytes(), text.byteLength()));
}

void QSXIntZylSearchTerm::writePlainWord(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                                         const QSXClZylQueryTerm &word) const {
  const QSXClUString &text = word.get_text();
  const size_t length = std::min<size_t>(text.byteLength(), 2 * QSX_INT_MAX_WORD_CHARS);
  writeWordRecord(area, probeMode, qsxNextTokenNumber(tokenNumber), text.bigEndianBytes(), length);
}

// ---------------------------------------------------------------------------------------------
// Records

void QSXIntZylSearchTerm::writeWordRecord(ReqParms &area, char probeMode, unsigned short tokenNumber,
                                          const unsigned char *text, size_t length) const {
  area.ensure(2 + (probeMode == 'A' ? 2 : 0) + length + 3);  // invariant (1)
  const char head[2] = {'W', qualifierByte_};
  qsxReqAppend(area, head, 2);
  if (probeMode == 'A') putNumber(area, tokenNumber);
  writeTextField(area, text, length);
}

QSXQueryProbeFormsList *QSXIntZylSearchTerm::writeToken2DS(ReqParms &area, char probeMode,
                                                           unsigned short &tokenNumber,
                                                           const unsigned char *text,
                                                           size_t length) const {
  length = std::min<size_t>(length & ~size_t(1), 2 * QSX_INT_MAX_WORD_CHARS);  // invariant (2)
  const unsigned short number = qsxNextTokenNumber(tokenNumber);
  if (!hasMasks()) {
    writeWordRecord(area, probeMode, number, text, length);
    return nullptr;
  }
  const size_t chars = length / 2;
  size_t s = 0, m = 0;
  for (size_t i = 0; i < chars; ++i) {
    const uint16_t u = unitAt(text, i);  // invariant (4)
    if (singleMasks_ && u == kSingleMask) ++s;
    if (multipleMasks_ && u == kMultipleMask) ++m;
  }
  if (s + m == chars) QSX_THROW(kModule, kWriteFn, 434);  // a word of masks only, or empty
  if (s == 0 && m == 0) {
    writeWordRecord(area, probeMode, number, text, length);
    return nullptr;
  }
  if (s + m == 1 && unitAt(text, chars - 1) == kMultipleMask) {
    // Word range: from the text without its final mask up to that text followed by 0xFF.
    area.ensure(2 * length + 9);
    qsxReqAppend(area, "(R", 2);
    if (probeMode != 'N') putNumber(area, number);
    writeTextField(area, text, length - 2);
    const uint8_t upper[2] = {' ', '\''};
    qsxReqAppend(area, upper, 2);
    const uint8_t upperLength = static_cast<uint8_t>(length - 1);
    qsxReqAppend(area, &upperLength, 1);
    qsxReqAppend(area, text, length - 2);
    const uint8_t tail[3] = {0xFF, '\'', ')'};
    qsxReqAppend(area, tail, 3);
    return new QSXQueryProbeFormsList(kRangeList, kProbeByte, number);
  }
  // Masked word: runs of masks before or after a multiple mask collapse into it.
  std::array<unsigned char, 2 * QSX_INT_MAX_WORD_CHARS> compacted{};
  size_t n = 0;
  auto copy = [&](size_t i) {
    compacted[n++] = text[2 * i];
    compacted[n++] = text[2 * i + 1];
  };
  size_t i = 0;
  while (i < chars) {
    const uint16_t u = unitAt(text, i);
    copy(i++);
    if (u == kMultipleMask) {
      while (i < chars && (unitAt(text, i) == kSingleMask || unitAt(text, i) == kMultipleMask)) ++i;
    } else if (u == kSingleMask) {
      size_t end = i;
      while (end < chars && unitAt(text, end) == kSingleMask) ++end;
      if (end < chars && unitAt(text, end) == kMultipleMask) {
        n -= 2;  // the whole run gives way to the multiple mask
        i = end;
      } else {
        while (i < end) copy(i++);
      }
    }
  }
  area.ensure(1 + (probeMode != 'N' ? 2 : 0) + n + 3);  // invariant (1)
  qsxReqAppend(area, "M", 1);
  if (probeMode != 'N') putNumber(area, number);
  writeTextField(area, compacted.data(), n);
  return new QSXQueryProbeFormsList(kMaskedWordList, kProbeByte, number);
}

// ---------------------------------------------------------------------------------------------
// Probes

// The probe records are written in intprobes.cpp.

QSXQueryProbeFormsList *QSXIntZylSearchTerm::nextProbeFormsList() {
  // probeList_ 0: the word's own list is next; k > 0: its expansion list k - 1, at probeGroup_.
  while (words_ && probeWord_ < wordCount_ && probeWord_ < words_->get_terms().size()) {
    QSXClZylQueryTerm &word = words_->get_terms().at(probeWord_);
    if (probeList_ == 0) {
      probeList_ = 1;
      probeGroup_ = 0;
      if (QSXQueryProbeFormsList *own = word.get_probeFormsList()) {
        ++probeWord_;
        probeList_ = 0;
        return own;
      }
    }
    QSXClZylQueryExpansionListContainer &expansions = word.get_expansions();
    while (probeList_ - 1 < expansions.size()) {
      // Only the items written as masked words (soundex codes, masked forms) have a list.
      QSXClZylQueryOutputItemList &list = expansions.at(probeList_ - 1);
      while (probeGroup_ < list.size()) {
        QSXClZylQueryTermList &terms = list.at(probeGroup_++).get_terms();
        if (!terms.empty())
          if (QSXQueryProbeFormsList *forms = terms.front().get_probeFormsList()) return forms;
      }
      ++probeList_;
      probeGroup_ = 0;
    }
    ++probeWord_;
    probeList_ = 0;
  }
  return nullptr;
}
