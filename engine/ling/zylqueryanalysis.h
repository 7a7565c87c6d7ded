// QSXZylQueryAnalysis: the native query analysis. It turns the query model's tokens, handed to it
// one at a time in query order through each token's accept, into the internal tokens of a native
// query: every search term through the linguistic services with the expansion task of its kind,
// operators, brackets and section restrictions into their small tokens, attribute criteria into
// delimited numeric ranges.
#pragma once
#include <cstdint>

#include "engine/index/queryanalysis.h"
#include "engine/ling/inttokenlist.h"

class QSXLingServices;
class QSXSMEnvironment;
class QSXSearchTermBase;
class QSXSearchTerm;
class QSXSynonymSearchTerm;
class QSXThesaurusSearchTerm;
class QSXSoundexSearchTerm;
class QSXIntZylSearchTerm;

// The token lists of an internal query as the analysis fills them: the main list (criteria,
// operators, brackets, attribute criteria) and, for the query kinds with free text, the list of
// the free-text arguments (the main list itself for a free-text query, a second list for a
// hybrid one). The internal query implements it.
class QSXIntQueryTokens {
public:
  virtual ~QSXIntQueryTokens() = default;
  virtual QSXIntQueryTokenList4SM &tokenList() = 0;
  // The list for free-text arguments; null for a Boolean query (kind 1), which has none.
  virtual QSXIntQueryTokenList4SM *freeTextTokens() = 0;
};

// Borrowed pointers only: the linguistic services of the process, initialised for the index
// (queryInit) before the analysis runs, and the internal query it builds. Calls come one at a
// time, in the order of the query's tokens.
//
// Failures: 420 (a free-text argument whose term yields nothing), 428 (a term of an unknown kind,
// or a free-text argument in a query without a free-text list), 804 (a thesaurus relation the
// services refuse), 1800-1804 (attribute criteria); the linguistic services' and the tokens'
// exceptions pass through. Tokens appended before an exception stay in the lists; what the
// failing method built but had not appended is deleted.
class QSXZylQueryAnalysis : public QSXQueryAnalysis {
public:
  // The linguistic services are the environment's.
  QSXZylQueryAnalysis(QSXSMEnvironment &environment, QSXIntQueryTokens *query);
  QSXZylQueryAnalysis(QSXLingServices *services, QSXIntQueryTokens *query);
  ~QSXZylQueryAnalysis() override;

  void analyze(const QSXSubqueryToken &token) override;
  void analyze(const QSXOperatorToken &token) override;
  void analyze(const QSXQueryCriterion &criterion) override;
  void analyze(const QSXNegatedQueryCriterion &criterion) override;
  void analyze(const QSXProximityQueryCriterion &criterion) override;
  void analyze(const QSXAttributeCriterion &criterion) override;
  QSXIntQueryToken *analyze(const QSXSearchArgument &argument) override;
  void analyze(const QSXFreeTextArgument &argument) override;

  // The token of one search term (owned by the caller), or null when the term yields nothing.
  QSXIntZylSearchTerm *convert2Int(QSXSearchTermBase *term);
  QSXIntZylSearchTerm *analyzeSearchTerm(QSXSearchTerm &term);
  QSXIntZylSearchTerm *analyzeSynonymSearchTerm(QSXSynonymSearchTerm &term);
  QSXIntZylSearchTerm *analyzeThesaurusSearchTerm(QSXThesaurusSearchTerm &term);
  QSXIntZylSearchTerm *analyzeSoundexSearchTerm(QSXSoundexSearchTerm &term);

  // The internal query being built; the query's copy points the analysis at itself.
  QSXIntQueryTokens *get_intQuery() const { return query_; }
  void set_intQuery(QSXIntQueryTokens *query) { query_ = query; }
  QSXLingServices *get_lingServices() const { return ling_; }

private:
  QSXIntQueryTokenList4SM &tokens() const { return query_->tokenList(); }
  // Deletes a trailing operator token of the main list.
  void dropTrailingOperator() const;

  QSXLingServices *ling_;
  QSXIntQueryTokens *query_;
};
