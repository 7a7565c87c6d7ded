// The query probe records of a search term: the operand records of its words and their
// expansions, its part of the operation text, and the form records.
//
// Records (each one data-stream item, code point 2062, kind 'A'; numbers big-endian; text UCS-2
// big-endian of L bytes, cut to QSX_INT_MAX_WORD_CHARS characters; code page field 13488):
//   operand        "O" operand(2) 13488(2) origin L 0 text
//   operand form   "F" ordinal(2) operand(2) 13488(2) 0 L 0 origin text
//   word form      "F" ordinal(2) form(2) 13488(2) 0 L option 0 text
//
// Invariants:
// (1) The reserved byte of the form records is written 0, never left as whatever the reply
//     buffer held.
// (2) The operators of the operation text come from each word's position against the previous
//     written word's, as the token stream's own operators do, within the term's words and within
//     a several-word group alike.
#include <algorithm>
#include <cstdio>

#include "common/base/coding.h"
#include "engine/index/foundlist.h"
#include "engine/index/searchterm.h"
#include "engine/ling/intsearchterm.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"

namespace {

enum : uint16_t { kProbeCodepoint = 2062, kTextCCSID = 13488 };
enum : uint8_t {
  kOriginWord = 0,
  kOriginExpanded = 1,
  kOriginSuppressed = 4,
  kOriginSynonym = 0x11,
  kOriginLemma = 0x12,
  kOriginSoundex = 0x14
};
using ListType = QSXClZylQueryItemListType;

size_t textBytes(const QSXClZylQueryTerm &word) {
  return std::min<size_t>(word.get_text().byteLength(), 2 * QSX_INT_MAX_WORD_CHARS);
}

// One record: `head` then the word's text, as one item.
void writeRecord(QSXBuffer &probes, const uint8_t *head, size_t headLength, const QSXClZylQueryTerm &word) {
  const size_t n = textBytes(word);
  probes.openItem(QSXDsItemHdr(static_cast<unsigned short>(QSX_DS_HDR_SIZE + headLength + n), kProbeCodepoint,
                               QSX_DS_ATOMIC));
  probes.Put(reinterpret_cast<const char *>(head), static_cast<unsigned long>(headLength));
  if (n) probes.Put(reinterpret_cast<const char *>(word.get_text().bigEndianBytes()), static_cast<unsigned long>(n));
  probes.closeItem();
}

void putOperand(QSXBuffer &probes, unsigned short operand) {
  char text[8];
  const int n = std::snprintf(text, sizeof text, "O%u", static_cast<unsigned>(operand));
  probes.Put(text, static_cast<unsigned long>(n));
}

uint16_t position(const QSXClZylQueryTerm &word) { return static_cast<uint16_t>(word.get_tokenNumber()); }
uint16_t sentence(const QSXClZylQueryTerm &word) { return static_cast<uint16_t>(word.get_sentenceNumber()); }

}  // namespace

// The walks over one term's output items.
class QSXIntTermProbes {
public:
  QSXIntTermProbes(const QSXIntZylSearchTerm &term, QSXBuffer &probes, unsigned short &counter)
      : term_(term), probes_(probes), counter_(counter) {}

  void groupWalk(const QSXClZylQueryTermList &words, const QSXClZylQueryExpansionListContainer &lists,
                 uint8_t origin, unsigned short &ordinal) {
    for (size_t i = 0; i < words.size(); ++i) {
      const QSXClZylQueryTerm &w = words.at(i);
      if (w.isSuppressed()) origin = kOriginSuppressed;
      else if (!w.get_expansions().empty()) origin = kOriginExpanded;
      itemStep(w, origin, ordinal);
    }
    for (size_t i = 0; i < lists.size(); ++i) listStep(lists.at(i), origin, false);
  }

  void itemStep(const QSXClZylQueryTerm &w, uint8_t origin, unsigned short &ordinal) {
    if (term_.skipped(w)) return;
    if (const QSXQueryProbeFormsList *forms = w.get_probeFormsList()) origin = forms->get_probeByte();
    if (!w.isSuppressed()) {
      const uint8_t length = static_cast<uint8_t>(textBytes(w));
      if (ordinal == 0) {
        uint8_t head[8] = {'O'};
        store_u16be(head + 1, ++counter_);
        store_u16be(head + 3, kTextCCSID);
        head[5] = origin;
        head[6] = length;
        head[7] = 0;
        writeRecord(probes_, head, sizeof head, w);
      } else {
        uint8_t head[11] = {'F'};
        store_u16be(head + 1, ordinal++);
        store_u16be(head + 3, ++counter_);
        store_u16be(head + 5, kTextCCSID);
        head[7] = 0;  // invariant (1)
        head[8] = length;
        head[9] = 0;
        head[10] = origin;
        writeRecord(probes_, head, sizeof head, w);
      }
    }
    const QSXClZylQueryExpansionListContainer &lists = w.get_expansions();
    for (size_t i = 0; i < lists.size(); ++i) listStep(lists.at(i), origin, i == 0 && w.isSuppressed());
  }

  void listStep(const QSXClZylQueryOutputItemList &list, uint8_t origin, bool lead) {
    uint8_t listOrigin = origin;
    switch (list.get_type()) {
      case ListType::Lemma: listOrigin = kOriginLemma; break;
      case ListType::Synonym:
      case ListType::Inflection: listOrigin = kOriginSynonym; break;
      case ListType::Soundex: listOrigin = kOriginSoundex; break;
      default: break;
    }
    const bool plainOperands = list.get_type() == ListType::ThesaurusTerm || list.get_type() == ListType::Soundex;
    unsigned short ordinal = lead || plainOperands ? 0 : 1;
    uint8_t wordOrigin = lead ? origin : listOrigin;
    for (size_t g = 0; g < list.size(); ++g) {
      const QSXClZylQueryOutputItem &group = list.at(g);
      if (group.isCompound()) {
        groupWalk(group.get_terms(), group.get_expansions(), listOrigin, ordinal);
        continue;
      }
      if (group.get_terms().empty()) continue;
      itemStep(group.get_terms().front(), wordOrigin, ordinal);
      if (lead) {
        ordinal = 1;
        lead = false;
        wordOrigin = listOrigin;
      }
    }
  }

  // The operators between the words of `words` (skipping lone masks), each from the word's
  // position against the previous written word's (invariant (2)); `between(w)` writes one word.
  template <class Word>
  void joined(const QSXClZylQueryTermList &words, QSXSentenceSeparator &separator, Word between) {
    bool first = true;
    for (size_t i = 0; i < words.size(); ++i) {
      const QSXClZylQueryTerm &w = words.at(i);
      if (term_.skipped(w)) continue;
      if (!first) {
        QSXIntOperatorToken op(QSX_TOKEN_OR, 0);
        separator.setValue(op, position(w), sentence(w));
        op.writeGlobalOperationProbes(probes_, counter_);
      }
      first = false;
      between(w);
      separator.set_lastTokenNumber(position(w));
      separator.set_expectedSentence(sentence(w));
    }
  }

private:
  const QSXIntZylSearchTerm &term_;
  QSXBuffer &probes_;
  unsigned short &counter_;
};

void QSXIntZylSearchTerm::writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char) {
  if (!words_) return;
  unsigned short ordinal = 0;
  QSXIntTermProbes(*this, probes, operand).groupWalk(words_->get_terms(), words_->get_expansions(), kOriginWord,
                                                     ordinal);
}

void QSXIntZylSearchTerm::writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) {
  probes.Put("(", 1);
  if (caretFlag_) probes.Put("^(", 2);
  if (words_) {
    QSXIntTermProbes walk(*this, probes, operand);
    separator_->reset();
    walk.joined(words_->get_terms(), *separator_, [&](const QSXClZylQueryTerm &w) {
      probes.Put("(", 1);
      putOperand(probes, ++operand);
      const QSXClZylQueryExpansionListContainer &lists = w.get_expansions();
      for (size_t i = 0; i < lists.size(); ++i) {
        const QSXClZylQueryOutputItemList &list = lists.at(i);
        if (list.get_type() == ListType::Lemma) {
          if (!list.empty()) operand = static_cast<unsigned short>(operand + list.size() - 1);
        } else if (list.get_type() == ListType::Soundex) {
          probes.Put("|", 1);
          putOperand(probes, ++operand);
        } else {
          operand = static_cast<unsigned short>(operand + list.size());
        }
      }
      probes.Put(")", 1);
    });
    const QSXClZylQueryExpansionListContainer &lists = words_->get_expansions();
    for (size_t i = 0; i < lists.size(); ++i) {
      const QSXClZylQueryOutputItemList &list = lists.at(i);
      for (size_t g = 0; g < list.size(); ++g) {
        const QSXClZylQueryOutputItem &group = list.at(g);
        probes.Put("|", 1);
        if (!group.isCompound()) {
          putOperand(probes, ++operand);
          continue;
        }
        probes.Put("(", 1);
        QSXSentenceSeparator separator;  // mode 'A', last position 0, expected sentence 1
        walk.joined(group.get_terms(), separator, [&](const QSXClZylQueryTerm &) { putOperand(probes, ++operand); });
        probes.Put(")", 1);
      }
    }
  }
  probes.Put(")", 1);
  if (caretFlag_) probes.Put(")", 1);
}

void QSXIntZylSearchTerm::writeForms(QSXBuffer &probes, unsigned short &form, char option) {
  if (!words_) return;
  const uint8_t optionByte = option == 3 ? 1 : 0;
  unsigned short ordinal = 0;
  auto wordForm = [&](const QSXClZylQueryTerm &w) {
    uint8_t head[11] = {'F'};
    store_u16be(head + 1, ordinal++);
    store_u16be(head + 3, ++form);
    store_u16be(head + 5, kTextCCSID);
    head[7] = 0;  // invariant (1)
    head[8] = static_cast<uint8_t>(textBytes(w));
    head[9] = optionByte;
    head[10] = 0;
    writeRecord(probes, head, sizeof head, w);
  };
  const QSXClZylQueryTermList &words = words_->get_terms();
  for (size_t i = 0; i < words.size(); ++i) {
    const QSXClZylQueryTerm &w = words.at(i);
    if (!w.isSuppressed()) wordForm(w);
    if (const QSXQueryProbeFormsList *forms = w.get_probeFormsList())
      forms->forEach(probes, form, static_cast<uint8_t>(option));
    const QSXClZylQueryExpansionListContainer &lists = w.get_expansions();
    for (size_t k = 0; k < lists.size(); ++k) {
      const QSXClZylQueryOutputItemList &list = lists.at(k);
      const bool soundex = list.get_type() == ListType::Soundex;
      if (soundex) ++form;
      for (size_t g = 0; g < list.size(); ++g) {
        const QSXClZylQueryTermList &terms = list.at(g).get_terms();
        if (terms.empty()) continue;
        if (!soundex) wordForm(terms.front());
        // The words a masked form matched follow it, as a masked word's own do.
        if (const QSXQueryProbeFormsList *forms = terms.front().get_probeFormsList())
          forms->forEach(probes, form, static_cast<uint8_t>(option));
      }
    }
  }
}
