// The search terms of the query model and their qualifiers: QSXSentenceSeparator,
// QSXSearchTermQualifier, QSXMaskedSrchTermQualifier, QSXSearchTermBase and its four kinds
// QSXSearchTerm, QSXSynonymSearchTerm, QSXThesaurusSearchTerm and QSXSoundexSearchTerm.
#pragma once
#include <cstdint>
#include <memory>

#include "services/config/indextype.h"
#include "services/records/string.h"

class QSXIntOperatorToken;

// The one-character query type of a search term: how the words of one analysed term are joined.
// 'A' adjacent words of one sentence (a phrase), 'S' one sentence, 'F' free text (any word).
// Any other value is kept and leaves the joining operator to the writer.
enum QSXQueryType : char {
  QSX_QUERY_TYPE_ADJACENT = 'A',
  QSX_QUERY_TYPE_SENTENCE = 'S',
  QSX_QUERY_TYPE_FREETEXT = 'F'
};

// The record inside every term's qualifier that chooses the operator between the words of the
// term while it is written: the query type, the token number and the sentence number of the last
// word written. A new record reads 'A', 0, 1. The writer of the internal query resets it before
// each term and steps it word by word; it is a value copied with its qualifier.
class QSXSentenceSeparator {
public:
  QSXQueryType get_queryType() const { return type_; }
  void set_queryType(QSXQueryType type) { type_ = type; }
  unsigned short get_lastTokenNumber() const { return lastToken_; }
  void set_lastTokenNumber(unsigned short n) { lastToken_ = n; }
  unsigned short get_expectedSentence() const { return expectedSentence_; }
  void set_expectedSentence(unsigned short n) { expectedSentence_ = n; }
  // Last token number 0, expected sentence 1; the type stays.
  void reset() {
    lastToken_ = 0;
    expectedSentence_ = 1;
  }
  // Sets the operator that goes before the next word (its token and sentence numbers): type 'S'
  // the operator type 4, 'F' type 6, each value 0; 'A' the distance operator (type 10) with the
  // number of tokens between the last word and this one, which becomes the last word (430 for a
  // word of another sentence than the expected one, 429 for a token number not above the last,
  // 423 for a distance of 256 or more; nothing changes then). Any other type leaves the operator
  // as it is.
  void setValue(QSXIntOperatorToken &op, unsigned short tokenNumber, unsigned short sentence);

private:
  QSXQueryType type_ = QSX_QUERY_TYPE_ADJACENT;
  uint16_t lastToken_ = 0;
  uint16_t expectedSentence_ = 1;
};

// The insert that names an index type in the query messages: "QSX_LING", "QSX_DUAL",
// "QSX_PREC", "QSX_VLT", "QSX_VLTC"; "" for type 7 and any other value.
const char *qsxIndexTypeName(QSXIndexType type);
// True for the n-gram index types 5 and 6.
inline bool qsxIsNgramType(QSXIndexType type) { return type == QSX_VLT || type == QSX_VLTC; }

// How one term is to be matched. Values after construction: not negated, no SUBT, processing
// level 5 (none), precision 'A', separator 'A'/0/1, matching level 16 (none), dual flag 'F', no
// boundary, CSENS or ESTEM. Processing levels: 0 lemma, 1, 2 precise, 3, 4, 5 none, 6 INFLECT.
class QSXSearchTermQualifier {
public:
  enum : unsigned char { levelLemma = 0, levelPrecise = 2, levelNone = 5, levelInflect = 6 };
  enum : unsigned char { matchingNone = 16 };

  int isNegated() const { return negated_; }
  void setNegated() { negated_ = 1; }
  void resetNegated() { negated_ = 0; }
  int isSubt() const { return subt_; }
  void set_subt(int on) { subt_ = on ? 1 : 0; }
  unsigned char get_processingLevel() const { return level_; }
  // Stores the level; levels 1 and 4 also set the precision qualifier to 'S'.
  void set_processingLevel(unsigned char level);
  char get_precision() const { return precision_; }
  void set_precision(char precision) { precision_ = precision; }
  unsigned char get_matchingLevel() const { return matching_; }
  void set_matchingLevel(unsigned char level) { matching_ = level; }
  // 'T' or 'F', set by complies2: whether a dual index searches the term's precise forms.
  char get_dualFlag() const { return dual_; }
  int isBoundary() const { return boundary_; }
  void set_boundary(int on) { boundary_ = on ? 1 : 0; }
  int isCsens() const { return csens_; }
  void set_csens(int on) { csens_ = on ? 1 : 0; }
  int isEstem() const { return estem_; }
  void set_estem(int on) { estem_ = on ? 1 : 0; }
  QSXSentenceSeparator &get_separator() { return separator_; }
  const QSXSentenceSeparator &get_separator() const { return separator_; }

  // Checks the options against the index type, in this order, raising the first failure:
  // 432 lemma on type 3; 431 precise on type 1; 439 "INFLECT" on types 5 and 6; (the dual flag
  // becomes 'T', or 'F' on type 2 with levels 0, 1, 4, 5); on types 5 and 6: 437 for precision
  // 'S', 439 "SUBT"; on the other types: 436 for a matching level, 444 for the boundary flag,
  // 439 "ESTEM"; on every type but 6: 439 "CSENS". 439 carries the keyword and the index type
  // name as inserts. Nothing but the dual flag changes.
  void complies2(QSXIndexType &type);

private:
  int32_t negated_ = 0;
  int32_t subt_ = 0;
  uint8_t level_ = levelNone;
  char precision_ = 'A';
  QSXSentenceSeparator separator_;
  uint8_t matching_ = matchingNone;
  char dual_ = 'F';
  int32_t boundary_ = 0;
  int32_t csens_ = 0;
  int32_t estem_ = 0;
};

// The two mask characters of a plain term, each with its set flag. After construction neither
// is set and the characters are 's' and 'm'.
class QSXMaskedSrchTermQualifier {
public:
  // 433 with the character as insert when the multiple-character mask is set to the same
  // character; otherwise the single-character mask is set. The mirror for the multiple mask.
  void setSingleCharMask(char c);
  void setMultipleCharMask(char c);
  int isSingleCharMaskSet() const { return singleSet_; }
  char get_singleCharMask() const { return single_; }
  int isMultipleCharMaskSet() const { return multipleSet_; }
  char get_multipleCharMask() const { return multiple_; }

private:
  static void setMask(int32_t &set, char &mask, int32_t otherSet, char other, char c,
                      const char *function);

  int32_t singleSet_ = 0;
  char single_ = 's';
  int32_t multipleSet_ = 0;
  char multiple_ = 'm';
};

// Base of the four term kinds: the term text (owned copy), language (6011 after construction),
// CCSID (850 after construction) and the qualifier. Terms are values: copies are deep, and the
// holders (search and free-text arguments) keep clones. One thread at a time.
class QSXSearchTermBase {
public:
  enum TermType : unsigned char { plain = 0, synonym = 1, thesaurus = 2, soundex = 3 };

  explicit QSXSearchTermBase(const QSXString &text);
  QSXSearchTermBase(const QSXSearchTermBase &) = default;
  QSXSearchTermBase &operator=(const QSXSearchTermBase &) = default;
  virtual ~QSXSearchTermBase();

  // A new copy of the term's own class, owned by the caller.
  virtual QSXSearchTermBase *clone() const = 0;
  virtual void setNegated() { qualifier_.setNegated(); }
  virtual void resetNegated() { qualifier_.resetNegated(); }
  virtual TermType getTermType() const = 0;
  // The qualifier's checks, then: 444 for the boundary flag with a language other than 11438;
  // 491 on type 1 for a language without linguistic support; 491 on the native types for the
  // languages 8554 and 21164.
  virtual void complies2(QSXIndexType &type);

  const QSXString &get_text() const { return text_; }
  void set_text(const QSXString &text) { text_ = text; }
  unsigned short get_language() const { return language_; }
  void set_language(unsigned short language) { language_ = language; }
  unsigned short get_CCSID() const { return ccsid_; }
  void set_CCSID(unsigned short ccsid) { ccsid_ = ccsid; }
  QSXSearchTermQualifier &get_qualifier() { return qualifier_; }
  const QSXSearchTermQualifier &get_qualifier() const { return qualifier_; }

protected:
  QSXString text_;
  uint16_t language_ = 6011;
  uint16_t ccsid_ = 850;
  QSXSearchTermQualifier qualifier_;
};

// A plain term (type 0) with its mask characters.
class QSXSearchTerm : public QSXSearchTermBase {
public:
  explicit QSXSearchTerm(const QSXString &text) : QSXSearchTermBase(text) {}
  QSXSearchTerm(const QSXSearchTerm &) = default;
  QSXSearchTerm &operator=(const QSXSearchTerm &) = default;
  ~QSXSearchTerm() override;

  QSXSearchTermBase *clone() const override { return new QSXSearchTerm(*this); }
  TermType getTermType() const override { return plain; }
  // The base checks, then 438 on types 5 and 6 when a matching level and a mask are both set.
  void complies2(QSXIndexType &type) override;

  // Replaces every byte of the text equal to the single-character mask by 1 and makes 1 the
  // single mask; then every byte equal to the multiple-character mask by 2, which becomes the
  // multiple mask. Unset masks change nothing. The text keeps its CCSID.
  void encodeMasks();

  QSXMaskedSrchTermQualifier &get_masks() { return masks_; }
  const QSXMaskedSrchTermQualifier &get_masks() const { return masks_; }

private:
  QSXMaskedSrchTermQualifier masks_;
};

// A synonym term (type 1).
class QSXSynonymSearchTerm : public QSXSearchTermBase {
public:
  explicit QSXSynonymSearchTerm(const QSXString &text) : QSXSearchTermBase(text) {}
  QSXSynonymSearchTerm(const QSXSynonymSearchTerm &) = default;
  ~QSXSynonymSearchTerm() override;
  QSXSearchTermBase *clone() const override { return new QSXSynonymSearchTerm(*this); }
  TermType getTermType() const override { return synonym; }
};

// A thesaurus term (type 2) with its thesaurus relation, absent when the query gave none.
class QSXThesaurusSearchTerm : public QSXSearchTermBase {
public:
  // `relation` may be null (no relation); it is copied.
  QSXThesaurusSearchTerm(const QSXString &text, const QSXString *relation);
  QSXThesaurusSearchTerm(const QSXThesaurusSearchTerm &other);
  QSXThesaurusSearchTerm &operator=(const QSXThesaurusSearchTerm &other);
  ~QSXThesaurusSearchTerm() override;
  QSXSearchTermBase *clone() const override { return new QSXThesaurusSearchTerm(*this); }
  TermType getTermType() const override { return thesaurus; }
  // The relation, or null when the term has none.
  const QSXString *get_relation() const { return relation_.get(); }

private:
  std::unique_ptr<QSXString> relation_;
};

// A sound-alike term (type 3).
class QSXSoundexSearchTerm : public QSXSearchTermBase {
public:
  explicit QSXSoundexSearchTerm(const QSXString &text) : QSXSearchTermBase(text) {}
  QSXSoundexSearchTerm(const QSXSoundexSearchTerm &) = default;
  ~QSXSoundexSearchTerm() override;
  QSXSearchTermBase *clone() const override { return new QSXSoundexSearchTerm(*this); }
  TermType getTermType() const override { return soundex; }
  // The base checks, then 439 "SOUND" "QSX_VLT" on both n-gram types.
  void complies2(QSXIndexType &type) override;
};
