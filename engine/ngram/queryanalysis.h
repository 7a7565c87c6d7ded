// QSXVLTQueryAnalysis: walks the tokens of one query and fills an n-gram internal query: the
// words and the search order, the attribute items and the item order, and the related words of
// thesaurus terms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/argument.h"
#include "engine/index/queryanalysis.h"
#include "engine/index/querytoken.h"
#include "engine/ngram/intquery.h"

// Order strings are ReqParms blocks (at most 32768 bytes of text, kept zero-terminated); every
// append that would pass the limit raises 778 and writes nothing. Words are numbered from 1 in
// the order they are written. Lives for one construct of QSXVLTInternalQB. One thread.
class QSXVLTQueryAnalysis : public QSXQueryAnalysis {
public:
  // The query is not owned and must outlive the analysis.
  explicit QSXVLTQueryAnalysis(QSXVLTIntQuery &query);
  ~QSXVLTQueryAnalysis() override;

  void analyze(const QSXSubqueryToken &token) override;                // addOperator (7, 8)
  void analyze(const QSXOperatorToken &token) override;                // addOperator (5, 6)
  void analyze(const QSXQueryCriterion &criterion) override;           // its term group
  void analyze(const QSXNegatedQueryCriterion &criterion) override;    // its term group
  void analyze(const QSXProximityQueryCriterion &criterion) override;  // groups joined by its type
  void analyze(const QSXAttributeCriterion &criterion) override;       // items and item order
  QSXIntQueryToken *analyze(const QSXSearchArgument &) override { return nullptr; }
  void analyze(const QSXFreeTextArgument &) override {}

  // Appends the operator of `type` to the search order: 2 and 5 " *", 3 " *1", 4 " *0", 6 " +"
  // (each only when the order is not empty), 7 " (", 8 " )" or, right after " (", removes the
  // " (" and then a trailing operator; 0 and 1 nothing.
  void addOperator(QSXTokenType type);
  // Removes an operator (" !", " *", " +", " -", " *0", " *1") that ends the search order.
  void removeTrailingOperator();
  // Writes one word: joining operator (unless it is the group's first), negation, number, word
  // record with the text (converted to UTF-8 when `codepage` is 34, else copied as it is; owned
  // by the term array either way), masks (plain terms only), precision and flags, sections.
  // 1201 and 1202 (warnings) when the conversion is not supported or fails; 778.
  void addToSearchOrderString(const QSXSearchTermBase &term, QSXTokenType type, const char *text,
                              uint16_t length, QSXSectionNames *sections, char codepage);
  // A plain term: code page and boundary checks; a blank term is dropped.
  void analyzeSearchTerm(const QSXSearchTermBase &term, QSXTokenType type, QSXSectionNames *sections);
  // A thesaurus term: checked as a plain term, then written as the first word of its own
  // parenthesis followed by its related words.
  void analyzeSearchTerm(const QSXThesaurusSearchTerm &term, QSXTokenType type,
                         QSXSectionNames *sections);
  // The engine code page of the scope's indexes (the last one checked; 0 when the first index
  // holds no documents). 441 when an index's code page is neither 34 nor that of `ccsid`; the
  // status exception when the engine fails on an index with documents; 1073 for an unknown CCSID.
  void checkCodepage(QSXCCSID ccsid, char &codepage);
  // 444 when the flag is set and the CCSID is not 949, 970 or 1363.
  void checkBoundaryFlag(int flag, QSXCCSID ccsid);
  // True for a term of spaces (and double-byte spaces of a double-byte CCSID) only, or empty.
  bool checkForBlankSearchTerm(QSXCCSID ccsid, const char *text, uint16_t length);
  // Writes one term group with the section names of its criterion.
  void analyze(ReqParms &order, const QSXSearchArgument &group, QSXSectionNames *sections);
  // Looks the term up in the query's thesaurus and writes each related word, joined by `type`.
  void doThesaurusExpansion(const QSXThesaurusSearchTerm *term, QSXTokenType type,
                            QSXSectionNames *sections, char codepage);

  uint16_t get_termNumber() const { return termNumber_; }

  // The indexes the builder opened, one per scope entry (null where none; not owned, they must
  // outlive the analysis): an opened index gives its data path without another catalog lookup.
  void useOpened(const std::vector<QSXRefCountLink<QSXSrchIndex>> *opened) { opened_ = opened; }

  // Appends `text` to an order string (778 when it would pass the limit; nothing written then).
  static void appendText(ReqParms &order, const char *text);

protected:
  // The index name and data path of index `id`, from its administration entry.
  virtual void locateIndex(const QSXIndexID &id, std::string &name, std::string &dataPath);
  // The thesaurus directory when the settings name none: the server's KOVNLPSSRV location.
  virtual std::string defaultThesaurusDirectory();

private:
  // Steps shared by both term kinds: text and length, code page, boundary flag; false (after
  // removing a trailing operator inside a group) for a blank term.
  bool prepareTerm(const QSXSearchTermBase &term, char &codepage);
  // The engine code page of scope index i, read once: -1 when the index holds no documents.
  int indexCodepage(size_t i);

  QSXVLTIntQuery &query_;
  uint16_t termNumber_ = 0;
  int16_t termsInGroup_ = 0;
  std::vector<int> codepages_;  // indexCodepage results, by scope position
  const std::vector<QSXRefCountLink<QSXSrchIndex>> *opened_ = nullptr;
};
