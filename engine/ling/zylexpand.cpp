// Query term expansion: the annotations that the plug-ins left on an analysed query text become
// an output item list.
//
// Purpose: one output item per token, or one compound item per term annotation with the tokens
// that follow it up to its end; each token's word normalised, numbered and given its lemma,
// synonym, inflection and soundex lists; each term its thesaurus list; then every multi-word
// thesaurus term is analysed once more and replaced by a compound of its words' first lemmas.
//
// Design:
//   - The collection walks the paragraph, sentence, term and token annotations in the
//     framework's order (begin ascending, the longer first, the higher type first).
//   - The values of an expansion kind live in the annotation's result block: lemma and synonym
//     ids and related-term ids name entries of the document's table-entry container (only
//     entries of the row's table-entry type count), inflected forms are the annotation's forms,
//     and the soundex string is its string slot. The registered rows decide which kinds are read.
//   - De-duplication is per list (a string equal to a single-term item already in the list adds
//     nothing); a cut-off counts the distinct items, so a full list keeps the first ones.
//   - Re-parsing runs the engine again with the thesaurus, synonym, soundex and inflection types
//     switched off (retrieveOutputItemList does that before post-processing), so each word of a
//     thesaurus term brings its lemmas only.
//
// Invariants: (1) an item or term reference is taken afresh after every append to its list;
// (2) the current compound is always the last item of `out` (nothing else is appended while a
// compound is current).
#include <cstddef>

#include "engine/ling/zylerror.h"
#include "engine/ling/zylquery.h"
#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/types.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxzylquery";

// The table-entry type whose entries the ids of a kind name (kinds 1, 2, 3).
uint32_t entryTypeOf(uint8_t kind) {
  switch (kind) {
    case QSXClZylQueryItemListType::Lemma: return ZYL_TE_LEMMA;
    case QSXClZylQueryItemListType::Synonym: return ZYL_TE_SYNONYM;
    default: return ZYL_TE_THESAURUS_ENTRY;
  }
}

bool holdsMask(const ZylClUString &text) {
  for (size_t i = 0; i < text.length(); ++i)
    if (text[i].getValue() == 1 || text[i].getValue() == 2) return true;
  return false;
}

QSXClUString engineText(const ZylClUString &text) {
  return QSXClUString(reinterpret_cast<const char16_t *>(text.data()), text.length());
}

}  // namespace

int QSXClZylQuery::retrieveOutputItemList(QSXClZylQueryOutputItemList &out) {
  try {
    if (!engine_) return ZYL_ERR_ENGINE_NOT_INITIALIZED;
    out.clearItems();
    collectOutputItems(out, false);
    switchTargetTypes(QSXClExpansionTasksBitset());
    postProcessList(out);
    return 0;
  } catch (const ZylClException &e) {
    return convertException(e, "QSXClZylQuery::retrieveOutputItemList(QSXClZylQueryOutputItemList&)",
                            __LINE__);
  }
}

void QSXClZylQuery::reParseString(const QSXClUString &text, QSXClZylQueryOutputItemList &out) {
  const char *const signature =
      "QSXClZylQuery::reParseString(const QSXClUString&,QSXClZylQueryOutputItemList&)";
  uint32_t rc = engine_->resetDocData();
  if (rc == 0)
    rc = engine_->getDocData().addDoc(reinterpret_cast<const char *>(text.bigEndianBytes()),
                                      text.byteLength(), language_,
                                      ZylClCCSID(ZylClCCSID::UCS2_BIG_ENDIAN), nullptr);
  if (rc == 0) rc = addWholeTextTerm();
  if (rc == 0) rc = engine_->processDocData();
  if (rc) qsxRaiseZylError(rc, engineErrorText().c_str(), nullptr, kModule, signature, __LINE__);
  collectOutputItems(out, true);
}

// ---------------------------------------------------------------- collection

void QSXClZylQuery::collectOutputItems(QSXClZylQueryOutputItemList &out, bool reParsing) {
  if (engine_->getDocData().getDocBuffer().getSize() == 0) return;
  const ZylClATTypeData &types = engine_->getATTypeData();
  const ZylClAnnotationType *paragraph = types.prv_getPredefinedAnnotationType(ZYL_AT_PARAGRAPH);
  const ZylClAnnotationType *sentence = types.prv_getPredefinedAnnotationType(ZYL_AT_SENTENCE);
  const ZylClAnnotationType *termType = types.prv_getPredefinedAnnotationType(ZYL_AT_TERM);
  const ZylClAnnotationType *tokenType = types.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN);
  ZylClTargetSetAT levels;
  levels.add(paragraph);
  levels.add(sentence);
  levels.add(termType);
  levels.add(tokenType);

  uint32_t paragraphNumber = 1, sentenceNumber = 1;
  bool inCompound = false;
  int64_t termEnd = 0;
  ZylClAnIteratorTypeSet it(engine_->getATDocData(), types, levels);
  while (it.isValid()) {
    const ZylClAnnotation &a = it.current();
    const ZylClAnnotationType *type = &a.getType();
    if (type == paragraph) {
      paragraphNumber = a.getNumber();
      it.next();
      continue;
    }
    if (type == sentence) {
      sentenceNumber = a.getNumber();
      it.next();
      continue;
    }
    if (type == termType) {
      termEnd = a.getEnd();
      // The annotations between the term and its first token are passed over.
      for (it.next(); it.isValid() && &it.current().getType() != tokenType; it.next()) {
      }
      if (!it.isValid()) break;
      out.addItem(1);
      inCompound = true;
      for (size_t row = 0; row < termRows_.kinds.size(); ++row) {
        const uint8_t kind = termRows_.kinds[row];
        addExpansionItems(a, &out.at(out.size() - 1), settingOf(mapZylExpansionKind2Task(kind)),
                          kind, nullptr, 0, 0, 0);
      }
      continue;  // with that first token
    }

    // A token.
    if (a.isFiltered()) {
      it.next();
      continue;
    }
    if (inCompound && termEnd < static_cast<int64_t>(a.getBegin())) inCompound = false;
    QSXClZylQueryTerm &term = inCompound ? out.at(out.size() - 1).get_terms().appendTerm()
                                         : out.addItem(0).get_terms().front();
    const ZylClDocReference &reference = a.getDocReference();
    if (reference.isContinuous()) {
      const ZylClULString s = reference.getAsULString();
      if (s.length == 0)
        word_.clear();
      else
        word_.assign(s.text, s.length);
    } else {
      reference.copyTextToUString(word_);
    }
    const bool masked = markMasking_ && holdsMask(word_);
    const bool capitals = masked && qsxMaskKeepsCapitals(normalize_, word_);
    if (capitals) capitals_ = word_;
    qsxNormalizeQueryWord(normalize_, language_, word_);
    if (masked) term.set_masked(1);
    term.set_text(engineText(word_));
    term.setNumbers(a.getNumber(), sentenceNumber, paragraphNumber);
    if (capitals && !(capitals_ == word_)) {
      // The index keeps words in capitals only as written and the others normalised: a mask of
      // capitals ("KERN*") matches words of both kinds, so it is searched as typed as well, as a
      // further form of the word (written as a masked word of its own).
      QSXClZylQueryOutputItemList *forms = term.get_expansions().appendExpansionList(
          QSXClZylQueryItemListType::Inflection, &term, 0);
      QSXClZylQueryTerm &typed = forms->addItem(0).get_terms().front();
      typed.set_text(engineText(capitals_));
      typed.set_masked(1);
      typed.setNumbers(term.get_tokenNumber(), term.get_sentenceNumber(),
                       term.get_paragraphNumber());
    }

    for (size_t row = 0; row < tokenRows_.kinds.size(); ++row) {
      const uint8_t kind = tokenRows_.kinds[row];
      addExpansionItems(a, nullptr, settingOf(mapZylExpansionKind2Task(kind)), kind, &term,
                        term.get_tokenNumber(), term.get_sentenceNumber(),
                        term.get_paragraphNumber());
      if (!reParsing || kind != QSXClZylQueryItemListType::Lemma) continue;
      // A word of a thesaurus term stands for its first lemma.
      size_t position = 0;
      QSXClZylQueryExpansionListContainer &expansions = term.get_expansions();
      const QSXClZylQueryOutputItemList *lemmas =
          expansions.findExpansionList(QSXClZylQueryItemListType::Lemma, position);
      if (!lemmas || lemmas->empty()) continue;
      const QSXClUString first = lemmas->at(0).get_terms().front().get_text();
      term.set_text(first);
      expansions.removeExpansionList(position);
      term.set_hasLemmaList(
          expansions.findExpansionList(QSXClZylQueryItemListType::Lemma, position) != nullptr);
    }
    it.next();
  }
}

void QSXClZylQuery::readExpansionValues(const ZylClAnnotation &annotation, uint8_t kind) {
  values_.clear();
  if (kind == QSXClZylQueryItemListType::Inflection) {
    values_ = annotation.getInflectedForms();
    return;
  }
  if (kind == QSXClZylQueryItemListType::Soundex) {
    if (!annotation.getString().empty()) values_.push_back(annotation.getString());
    return;
  }
  const std::vector<uint32_t> *ids = nullptr;
  std::vector<uint32_t> lemmaIds;
  if (kind == QSXClZylQueryItemListType::Lemma) {
    const ZylClFixedVector<uint32_t, 8> &fixed = annotation.getLemmaIds();
    for (size_t i = 0; i < fixed.count(); ++i) lemmaIds.push_back(fixed.at(i));
    ids = &lemmaIds;
  } else if (kind == QSXClZylQueryItemListType::Synonym) {
    ids = &annotation.getSynonymIds();
  } else if (kind == QSXClZylQueryItemListType::ThesaurusTerm) {
    ids = &annotation.getRelatedTermIds();
  } else {
    return;
  }
  const ZylClTableEntryContainer &entries = engine_->getATDocData().getTableEntryContainer();
  const ZylClTableEntryType *entryType =
      engine_->getATTypeData().prv_getPredefinedTableEntryType(entryTypeOf(kind));
  for (uint32_t id : *ids) {
    const ZylClTableEntry *entry = entries.getEntry(id);
    if (!entry || &entry->getType() != entryType) continue;
    for (size_t i = 0; i < entry->getStrings().count(); ++i)
      values_.push_back(entry->getStrings().at(i));
  }
}

void QSXClZylQuery::addExpansionItems(const ZylClAnnotation &annotation,
                                      QSXClZylQueryOutputItem *compound, TaskSetting &setting,
                                      uint8_t kind, QSXClZylQueryTerm *term, uint32_t tokenNumber,
                                      uint32_t sentenceNumber, uint32_t paragraphNumber) {
  if (kind == QSXClZylQueryItemListType::Lemma && term && term->isMasked()) return;
  readExpansionValues(annotation, kind);
  if (values_.empty()) return;
  QSXClZylQueryOutputItemList *list;
  if (term) {
    if (kind == QSXClZylQueryItemListType::Lemma) term->set_hasLemmaList(1);
    list = term->get_expansions().appendExpansionList(kind, term, 0);
  } else {
    list = compound->get_expansions().appendExpansionList(kind, &compound->get_terms(), 1);
  }
  for (const ZylClUString &value : values_)
    if (!addExpansionItem(value, *list, tokenNumber, sentenceNumber, paragraphNumber, setting))
      break;
}

bool QSXClZylQuery::addExpansionItem(const ZylClUString &text, QSXClZylQueryOutputItemList &list,
                                     uint32_t tokenNumber, uint32_t sentenceNumber,
                                     uint32_t paragraphNumber, const TaskSetting &setting) {
  if (!setting.cutoffDisabled && setting.cutoffNumber != 0 && list.size() >= setting.cutoffNumber)
    return false;
  word_ = text;
  qsxNormalizeQueryWord(normalize_, language_, word_);
  const QSXClUString normalised = engineText(word_);
  if (list.findSingleTerm(normalised)) return true;
  QSXClZylQueryTerm &term = list.addItem(0).get_terms().front();
  term.set_text(normalised);
  term.setNumbers(tokenNumber, sentenceNumber, paragraphNumber);
  return true;
}

// ---------------------------------------------------------------- post-processing

void QSXClZylQuery::postProcessList(QSXClZylQueryOutputItemList &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    QSXClZylQueryOutputItem &item = list.at(i);
    if (item.isCompound()) {
      QSXClZylQueryOutputItem discarded(1);
      for (size_t j = 0; j < item.get_terms().size(); ++j)
        (void)postProcessTerm(item.get_terms().at(j), list.get_type(), discarded);
      for (size_t k = 0; k < item.get_expansions().size(); ++k)
        postProcessList(item.get_expansions().at(k));
      continue;
    }
    QSXClZylQueryOutputItem replacement(1);
    if (postProcessTerm(item.get_terms().front(), list.get_type(), replacement))
      list.at(i) = std::move(replacement);
  }
}

bool QSXClZylQuery::postProcessTerm(QSXClZylQueryTerm &term, uint8_t kind,
                                    QSXClZylQueryOutputItem &replacement) {
  for (size_t k = 0; k < term.get_expansions().size(); ++k)
    postProcessList(term.get_expansions().at(k));
  if (!isThesaurusExpansionKind(kind)) return false;
  QSXClZylQueryOutputItemList fresh;
  reParseString(term.get_text(), fresh);
  if (fresh.empty() || !fresh.at(0).isCompound() || fresh.at(0).get_terms().size() < 2)
    return false;
  replacement = std::move(fresh.at(0));
  return true;
}

// ---------------------------------------------------------------- fuzz entry

int qsxZylQueryFuzzEntry(QSXClZylQuery &bridge, const uint8_t *data, size_t size) {
  static const uint16_t kCCSIDs[] = {1208, 13488, 65500, 65501, 850, 819, 500, 1252, 37, 932, 0};
  static const ZylClLanguage kLanguages[] = {ZylClLanguage(31, 231), ZylClLanguage(41, 89),
                                             ZylClLanguage(31, 1), ZylClLanguage(58, 114),
                                             ZylClLanguage()};
  if (size < 3) return 0;
  const uint16_t ccsid = kCCSIDs[data[0] % (sizeof kCCSIDs / sizeof kCCSIDs[0])];
  const ZylClLanguage language = kLanguages[data[1] % (sizeof kLanguages / sizeof kLanguages[0])];
  const QSXClExpansionTasksBitset tasks(data[2] & 0x1F);
  const int markMasking = data[2] & 0x80 ? 1 : 0;
  try {
    QSXClZylQueryOutputItemList out;
    if (bridge.process(reinterpret_cast<const char *>(data + 3), static_cast<unsigned>(size - 3),
                       language, ZylClCCSID(ccsid), tasks, markMasking, 1) == 0)
      (void)bridge.retrieveOutputItemList(out);
    (void)bridge.finishedRetrievingResults();
  } catch (const QSXException &) {
  }
  return 0;
}
