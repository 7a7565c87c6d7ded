// The lookup pass of ZylClJuxPlugin: every token annotation of the document is looked up in the
// dictionaries of its language, through the token cache and the lemma cache.
#include <algorithm>
#include <cstring>

#include "platform/dictionary/zprnl27w.h"
#include "platform/textanalysis/engine.h"
#include "plugins/jux/plugin.h"
#include "plugins/jux/replies.h"
#include "plugins/jux/wrapper.h"

namespace {

enum : uint16_t { kUcs2CodePage = 13488 };

// Reply codes of a word request that mean that the dictionary has no entry for the word.
bool isNoLemmaCode(uint16_t rc) { return rc == 37 || rc == 62 || rc == 65 || rc == 87; }

// A big-endian UCS-2 reply text in host order.
void hostText(const JuxReplyText &text, ZylClUString &out) {
  // Reply lengths are in bytes, two per character; an odd last byte is dropped by the division.
  out.resize(text.length / 2u);
  for (size_t i = 0; i < out.length(); ++i)
    out[i] = ZylClUniChar(static_cast<char16_t>(text.data[2 * i] << 8 | text.data[2 * i + 1]));
}

// Orders strings by plain 16-bit values, without regard to locale. Equal strings become
// neighbours, which the std::unique call in lookupLemmas relies on.
bool unitsBefore(const ZylClUString &a, const ZylClUString &b) {
  return std::lexicographical_compare(a.data(), a.data() + a.length(), b.data(),
                                      b.data() + b.length(),
                                      [](ZylClUniChar x, ZylClUniChar y) {
                                        return x.getValue() < y.getValue();
                                      });
}

}  // namespace

// Takes the tokens in document order. For each one it settles the numbers the hooks need, gets the
// text, tries a cache, and sends the dictionary requests when no cache answers. With a lemma hook
// the lemma cache is asked; without one the token cache may copy the results of an earlier token
// with the same text. Failed requests are logged in the lookup methods, and the pass itself
// returns 0.
uint32_t ZylClJuxPlugin::doTokenBasedLookups(ZylClEngine &engine, bool withDictionary) {
  const std::vector<ZylClAnnotation *> &tokens = atDocData_->getAnnotations(*tokenType_);
  const std::vector<ZylClAnnotation *> &sentences = atDocData_->getAnnotations(*sentenceType_);
  const std::vector<ZylClAnnotation *> &paragraphs = atDocData_->getAnnotations(*paragraphType_);
  ZylClTypeHook *lemmaHook = lemmaType_->getHook();
  const bool numbersNeeded = lemmaHook || compoundPartType_->getHook();
  sentenceNumber_ = paragraphNumber_ = 1;
  tokenCache_.clear();
  size_t sentence = 0, paragraph = 0;
  (void)engine;

  for (size_t i = 0; i < tokens.size(); ++i) {
    ZylClAnnotation &token = *tokens[i];
    if (numbersNeeded) {
      // Both cursors move forward and never back, so tokens, sentences and paragraphs must come in
      // ascending text order. A sentence is left behind once it ends before the token begins.
      for (; sentence < sentences.size() && sentences[sentence]->getEnd() < token.getBegin();
           ++sentence)
        ++sentenceNumber_;
      // Must follow the sentence loop. For the first token of paragraph 2, after two sentences in
      // paragraph 1, the loop above has raised the sentence number to 3; this one then sets
      // paragraph 2, sentence 1. In the other order the new paragraph would not start at sentence
      // 1.
      for (; paragraph < paragraphs.size() && paragraphs[paragraph]->getEnd() < token.getBegin();
           ++paragraph) {
        ++paragraphNumber_;
        sentenceNumber_ = 1;
      }
    }
    const ZylClDocReference &reference = token.getDocReference();
    ZylClULString text{nullptr, 0};
    if (reference.isContinuous()) {
      text = reference.getAsULString();
    } else {
      // A token in several pieces has no single stretch of text to point at, so it is joined in
      // tokenText_. The view made from it holds until the next such token overwrites that buffer.
      reference.copyTextToUString(tokenText_);
      text = {tokenText_.data(), static_cast<uint32_t>(tokenText_.length())};
    }
    if (lemmaHook) {
      tokenNumber_ = token.getNumber();
      // Without a dictionary the hook still gets each token, with an empty lemma. The lemma cache
      // is left alone, so these non-answers are not remembered as results.
      if (!withDictionary) {
        lemmaHook->lookup(text, ZylClULString{nullptr, 0}, tokenNumber_, sentenceNumber_,
                          paragraphNumber_);
        continue;
      }
      if (lemmaCache_.lookup(text, *lemmaHook, tokenNumber_, sentenceNumber_, paragraphNumber_))
        continue;
    } else if (cacheTokenAttributes_) {
      // An insert that is refused hands back the earlier token with the same text. Its results are
      // copied instead of being requested again, and the token's own number is saved first and put
      // back, since it belongs to the position and not to the word.
      const std::pair<ZylClAnnotation *, bool> entry = tokenCache_.insert(text, &token);
      if (!entry.second && entry.first && entry.first != &token) {
        const uint32_t number = token.getNumber();
        token.copyResultsFrom(*entry.first);
        token.setNumber(number);
        continue;
      }
    }
    // The lookups below all pass convertBuffer_ to the library, so a token whose text cannot be
    // converted is skipped altogether.
    if (!withDictionary || !convertText(text.text, text.length)) continue;
    if (wantLemma_) lookupLemmas(token, text, text.length);
    // The byte length must fit 16 bits: 32767 units make 65534 bytes, while 32768 would make 65536
    // and wrap to 0. lookupLemmas runs before this test because it handles long tokens itself.
    if (text.length > 0x7FFF) continue;
    if (wantSynonym_) lookupSynonyms(token, text.length);
    if (wantForms_) lookupForms(token, text.length);
    if (wantCompound_) lookupCompoundParts(token, text.length);
  }
  // The cached pointers refer to annotations of this document and must not outlive the pass.
  tokenCache_.clear();
  return 0;
}

// Without a hook, each record of the reply becomes one table entry, a single lemma or a list,
// whose id is appended to the token. With a hook no ids are stored: the lemmas of all records are
// gathered, sorted, stripped of duplicates, and then cached and passed on one by one.
void ZylClJuxPlugin::lookupLemmas(ZylClAnnotation &token, const ZylClULString &text,
                                  uint32_t units) {
  ZylClTypeHook *hook = lemmaType_->getHook();
  // The request's length field is 16-bit: a longer token has no dictionary entry, and goes to
  // the hook as its own lemma like any word the dictionary lacks.
  if (units > 0x7FFF) {
    if (hook)
      hook->lookup(text, ZylClULString{nullptr, 0}, tokenNumber_, sentenceNumber_,
                   paragraphNumber_);
    return;
  }
  const uint16_t rc = wrapper_->lookupLemmas(convertBuffer_.get(),
                                             static_cast<uint16_t>(units * 2), kUcs2CodePage,
                                             languageNumber_);
  if (isNoLemmaCode(rc)) {
    if (hook) {
      // The miss is cached too, as an empty lemma, so the next occurrence of the word needs no
      // library request.
      lemmaCache_.add(text, ZylClULString{nullptr, 0});
      hook->lookup(text, ZylClULString{nullptr, 0}, tokenNumber_, sentenceNumber_,
                   paragraphNumber_);
    }
    return;
  }
  if (rc != LX_RC_OK) {
    // Not an answer: the reply area still holds the previous request's reply.
    engine_->getLogFacility().log(1, rc, "Lemma lookup failed.");
    return;
  }
  ZylClTableEntryContainer &container = atDocData_->getTableEntryContainer();
  // The view reads the wrapper's reply area, so the records must be walked to the end before
  // another request is made.
  const JuxLemmaView view(wrapper_->getReplyArea(), wrapper_->getReplyAreaSize());
  JuxParadigmWalk records(view);
  JuxParadigm record;
  bool allFiltered = true;
  size_t distinct = 0;
  // With a hook the lemmas of all records are gathered in the list's first `gathered` strings,
  // which keep their room from word to word.
  size_t gathered = 0;
  try {
    while (records.next(record)) {
      if (!hook) lemmaList_.clear();
      uint32_t kept = 0;
      JuxLemmaWalk lemmas(record);
      JuxReplyText lemma;
      while (lemmas.next(lemma)) {
        // Fewer than two bytes hold no whole character.
        if (lemma.length < 2) continue;
        // The stop-word rule took the word as written (makeToken): a short lemma of a longer
        // word ("go" of "going") is the word's form, kept.
        hostText(lemma, lemmaText_);
        allFiltered = false;
        if (hook) {
          // Strings from `gathered` onwards are left over from earlier words; the list grows when
          // they are used up.
          if (gathered == lemmaList_.size()) lemmaList_.emplace_back();
          lemmaList_[gathered++] = lemmaText_;
        } else if (record.entryCount > 1) {
          lemmaList_.push_back(lemmaText_);
        }
        ++kept;
      }
      if (hook || kept == 0) continue;
      // A record with one entry has its lemma still in lemmaText_, so no list was built. A record
      // with three entries goes in as one list entry under one id.
      const uint32_t id = record.entryCount == 1 || lemmaList_.empty()
                              ? container.addLemma(lemmaText_, record.partOfSpeech)
                              : container.addLemma(lemmaList_, record.partOfSpeech);
      token.getLemmaIds().append(id);
    }
  } catch (const ZylClExcAnFixedVectorSizeExeeded &) {
    // The token has no room for more ids; those already appended stay.
    return;
  }
  // Reached with the flag still set when the reply held no usable lemma. The token is then marked
  // as filtered, unless its text contains a character of value 1 or 2.
  if (allFiltered) {
    bool marked = false;
    for (uint32_t i = 0; i < text.length; ++i)
      marked = marked || text.text[i].getValue() == 1 || text.text[i].getValue() == 2;
    if (!marked) token.setFiltered(true);
  }
  if (!hook) return;
  const auto first = lemmaList_.begin(), last = first + static_cast<std::ptrdiff_t>(gathered);
  // Sorting must come first, as std::unique drops equal neighbours only: "run", "go", "run"
  // becomes "go", "run" and is passed on as two lemmas. The range stops at `gathered` to keep out
  // the leftovers of earlier words.
  std::sort(first, last, unitsBefore);
  distinct = static_cast<size_t>(std::unique(first, last) - first);
  for (size_t i = 0; i < distinct; ++i) {
    const ZylClULString lemmaText{lemmaList_[i].data(),
                                  static_cast<uint32_t>(lemmaList_[i].length())};
    lemmaCache_.add(text, lemmaText);
    hook->lookup(text, lemmaText, tokenNumber_, sentenceNumber_, paragraphNumber_);
  }
}

void ZylClJuxPlugin::lookupSynonyms(ZylClAnnotation &token, uint32_t units) {
  const uint16_t rc = wrapper_->lookupSynonyms(convertBuffer_.get(),
                                               static_cast<uint16_t>(units * 2), kUcs2CodePage,
                                               languageNumber_, 255, 1, 2);
  if (isNoLemmaCode(rc) || rc == 128) return;
  if (rc != LX_RC_OK) {
    engine_->getLogFacility().log(1, rc, "Synonym lookup failed.");
    return;
  }
  ZylClTableEntryContainer &container = atDocData_->getTableEntryContainer();
  JuxSynonymReader reader(wrapper_->getReplyArea(), wrapper_->getReplyAreaSize(),
                          wrapper_->getReplyElementCount());
  for (;;) {
    // Emptied before each step, so that a step without a synonym fails the length test below
    // instead of adding the previous synonym again.
    reader.synonym = JuxReplyText{};
    if (!reader.next()) break;
    if (reader.synonym.length < 2) continue;
    hostText(reader.synonym, lemmaText_);
    if (filters_->shouldBeFiltered(lemmaText_)) continue;
    token.getSynonymIds().push_back(container.addSynonym(lemmaText_));
  }
}

void ZylClJuxPlugin::lookupForms(ZylClAnnotation &token, uint32_t units) {
  const uint16_t rc = wrapper_->generateForms(convertBuffer_.get(),
                                              static_cast<uint16_t>(units * 2), kUcs2CodePage,
                                              languageNumber_);
  // Not the same set as isNoLemmaCode: 109 is accepted quietly here, while 62 is logged as a
  // failure.
  if (rc == 37 || rc == 65 || rc == 87 || rc == 109) return;
  if (rc != LX_RC_OK) {
    engine_->getLogFacility().log(1, rc, "Inflected-forms lookup failed.");
    return;
  }
  spellings_.clear();
  const JuxFormView view(wrapper_->getReplyArea(), wrapper_->getReplyAreaSize());
  JuxParadigmWalk records(view);
  JuxParadigm record;
  while (records.next(record)) {
    JuxFormWalk forms(record);
    uint16_t formId = 0;
    uint8_t count = 0;
    while (forms.nextForm(formId, count)) {
      JuxReplyText spelling;
      // Spellings are kept as pointers into the reply area with their length in characters, not
      // copied. No other request may run until the loop at the end has used them.
      while (forms.nextSpelling(spelling))
        if (spelling.length >= 2) spellings_.emplace_back(spelling.data, spelling.length / 2u);
    }
  }
  // Ordered by the 16-bit units as they stand in the reply, read in host order.
  auto unit = [](const uint8_t *p, size_t i) {
    uint16_t u;
    // Copied by memcpy because the reply text need not be aligned for 16-bit reads. On a
    // little-endian machine the bytes 01 41 read as 0x4101 and 00 62 as 0x6200, so the order is
    // not alphabetical; it serves to bring duplicates together.
    std::memcpy(&u, p + 2 * i, 2);
    return u;
  };
  auto before = [&](const std::pair<const uint8_t *, uint16_t> &a,
                    const std::pair<const uint8_t *, uint16_t> &b) {
    for (size_t i = 0; i < a.second && i < b.second; ++i)
      if (unit(a.first, i) != unit(b.first, i)) return unit(a.first, i) < unit(b.first, i);
    return a.second < b.second;
  };
  std::sort(spellings_.begin(), spellings_.end(), before);
  for (size_t i = 0; i < spellings_.size(); ++i) {
    // In a sorted list, a neighbour that is not smaller is equal, so this skips repeated
    // spellings.
    if (i > 0 && !before(spellings_[i - 1], spellings_[i])) continue;
    JuxReplyText text;
    text.data = spellings_[i].first;
    text.length = static_cast<uint16_t>(spellings_[i].second * 2u);
    hostText(text, lemmaText_);
    appendInflectedForm(token, lemmaText_);
  }
}
