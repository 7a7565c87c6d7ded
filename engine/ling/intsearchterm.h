// QSXIntZylSearchTerm: the internal token of one analysed query term, which writes the term's
// words and all their linguistic alternatives into the token stream as word, masked-word and
// word-range records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/ling/inttoken.h"
#include "engine/ling/queryoutput.h"

class QSXSearchTermBase;
class QSXSearchTerm;
class QSXThesaurusSearchTerm;
class QSXSynonymSearchTerm;
class QSXSoundexSearchTerm;
class QSXSentenceSeparator;

// The longest word a record carries, in characters: longer words are cut as the update side
// cuts them, so that the text field's one-byte length stays right.
enum : unsigned { QSX_INT_MAX_WORD_CHARS = 127 };

// Reads the term's output item list as groups (see queryoutput.h): the "words" are the terms of
// the list's first item, followed by that item's expansion container. A mask is the unit 0x0001
// (single character) or 0x0002 (any characters) of the big-endian text.
//
// Stream of one term:
//   "(" ["^("] word-block [op word-block]… [expansion-block]… [")"] ")"
//   word-block  = "(" [word record] [expansion-block]… ")"
//   expansion-block = for each group: [" | "] (one word: its record | several: "(" word-block
//                     [op word-block]… ")")
// The operators between words come from the query term's sentence separator (" A<n> " in mode
// 'A', " U " in 'S', " | " in 'F' and in any other mode); between the words of a several-word
// group from a separator in mode 'A'; in both, from each word's position against the previous
// written word's.
//
// Owned by the search argument or free-text argument that holds it; owns its output item list.
// The query term (and its separator, which the writing steps) must outlive the token.
class QSXIntZylSearchTerm : public QSXIntTokenBase {
public:
  // Each takes `items` over. A plain term copies its mask flags from its mask records; a
  // sound-alike term has both flags set; thesaurus and synonym terms neither.
  QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSearchTerm &term);
  QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXThesaurusSearchTerm &term);
  QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSynonymSearchTerm &term);
  QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSoundexSearchTerm &term);
  QSXIntZylSearchTerm(const QSXIntZylSearchTerm &) = delete;
  QSXIntZylSearchTerm &operator=(const QSXIntZylSearchTerm &) = delete;
  ~QSXIntZylSearchTerm() override;

  // Appends the term's records (see above); every word written through writeToken2DS gets a new
  // probe forms list or none. Throws 778 (no room; the term stays half written), 425 (a token
  // number above QSX_INT_MAX_TOKEN_NUMBER would be needed), 434 (a word of masks only), 429,
  // 430 and 423 from the separator.
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;

  // One word (`length` bytes of big-endian UCS-2, cut to QSX_INT_MAX_WORD_CHARS characters) as
  // a word record, a masked-word record (after mask compaction) or a word range (a single
  // multiple mask at its end). Increments tokenNumber first. Answers a new probe forms list of
  // kind 2 (masked word) or 3 (range), probe byte 3 and the record's number, owned by the
  // caller; null for a word record.
  QSXQueryProbeFormsList *writeToken2DS(ReqParms &area, char probeMode, unsigned short &tokenNumber,
                                        const unsigned char *text, size_t length) const;

  // The query probes (intprobes.cpp): the operand records of the words and their expansions,
  // the term's part of the operation text (429, 430 and 423 from the separator), and the form
  // records with the forms the engine found for masked words and ranges.
  void writeGlobalOperandProbes(QSXBuffer &probes, unsigned short &operand, char option) override;
  void writeGlobalOperationProbes(QSXBuffer &probes, unsigned short &operand) override;
  void writeForms(QSXBuffer &probes, unsigned short &form, char option) override;
  uint8_t kind() const override { return QSX_INT_SEARCH_TERM; }

  // The probe forms list walk: for each word, its own list when it has one, otherwise the lists
  // of the first words of its sound-alike lists' groups; null when none is left.
  QSXQueryProbeFormsList *nextProbeFormsList();
  void resetProbeCursors() { probeWord_ = probeList_ = probeGroup_ = 0; }

  bool hasMasks() const { return singleMasks_ || multipleMasks_; }
  char get_qualifierByte() const { return qualifierByte_; }
  int32_t get_caretFlag() const { return caretFlag_; }
  const QSXClZylQueryOutputItemList *get_outputItems() const { return outputItems_.get(); }

private:
  friend class QSXIntTermProbes;
  QSXIntZylSearchTerm(QSXClZylQueryOutputItemList *items, QSXSearchTermBase &term, int32_t single,
                      int32_t multiple);
  // The words of a group joined by the operators that `separator` sets.
  void writeWords(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                  QSXClZylQueryTermList &words, QSXSentenceSeparator &separator);
  void writeItemBlock(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                      QSXClZylQueryTerm &word);
  void writeExpansionBlock(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                           QSXClZylQueryOutputItemList &list, bool lead);
  // writeToken2DS of the word's text; its probe forms list is replaced by the answer.
  void writeWord(ReqParms &area, unsigned short &tokenNumber, char probeMode, QSXClZylQueryTerm &word);
  // A word record with the next token number, without mask handling.
  void writePlainWord(ReqParms &area, unsigned short &tokenNumber, char probeMode,
                      const QSXClZylQueryTerm &word) const;
  void writeWordRecord(ReqParms &area, char probeMode, unsigned short tokenNumber,
                       const unsigned char *text, size_t length) const;
  bool skipped(const QSXClZylQueryTerm &word) const {
    return hasMasks() && word.get_text().length() == 1;
  }

  std::unique_ptr<QSXClZylQueryOutputItemList> outputItems_;
  QSXClZylQueryOutputItem *words_ = nullptr;
  int32_t caretFlag_ = 0;
  char qualifierByte_ = 'L';
  int32_t singleMasks_ = 0;
  int32_t multipleMasks_ = 0;
  QSXSentenceSeparator *separator_ = nullptr;
  uint32_t probeWord_ = 0;
  uint32_t wordCount_ = 0;
  uint32_t probeList_ = 0;
  uint32_t probeGroup_ = 0;
};
