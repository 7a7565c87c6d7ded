// The native internal query: QSXIntQuery (Boolean), QSXIntFreeTextQuery (ranked free text over
// one token list) and QSXIntHybridQuery (a Boolean token list and a free-text token list), and
// their builder QSXIntSMQB, which the query model calls for the native index types.
#pragma once
#include <cstdint>

#include "engine/index/intquery.h"
#include "engine/ling/inttokenlist.h"
#include "engine/ling/searchengine.h"
#include "engine/ling/zylqueryanalysis.h"

class QSXSMEnvironment;

// A parsed query run over the native indexes of its scope: the query analysis fills the token
// list from the query model's tokens (once, or again for each index when the server does not fix
// index types), the search engine sends the kernel requests. For each index the search
// controller is started before the kernel session and stopped after it.
//
// Held by counted links (the query model's and the result wrappers'); one thread. Failures are
// QSXExceptions: 415 (empty scope), 420 (the analysis yields no internal token), the index's
// opening, the analysis's and the search engine's exceptions. `search` catches an index's
// exception and answers it as that index's return code.
class QSXIntQuery : public QSXIntQueryInterface, public QSXIntQueryTokens {
public:
  // Empty token list (probe mode "N"), a search engine, not analysed; fix index types from the
  // environment's settings. The scope is not owned.
  QSXIntQuery(QSXSMEnvironment &env, QSXSearchScope *scope);
  // The interface part, fix index types and the query tokens; an empty token list in the other
  // list's probe mode, a search engine of its own and an analysis of its own bound to the copy,
  // which analyses again.
  QSXIntQuery(const QSXIntQuery &other);
  // Takes the other's query tokens and fix index types; this query keeps its interface part and
  // search engine, gets an analysis of its own and analyses again.
  QSXIntQuery &operator=(const QSXIntQuery &other);
  // Ends an open kernel session and stops a started search controller (never throws).
  ~QSXIntQuery() override;

  void startSearchSession(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                          QSXSRLWrapper &result) override;
  int doTheSearch(QSXSRLWrapper &result) override;
  void getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) override;
  void rewindDictionaryIndex() override;
  // Ends the kernel session when one was started and stops the search controller when this
  // query started it, whatever the index's state has become meanwhile.
  void endSearchSession() override;
  void search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
              QSXBuffer &reply) override;
  void writeQueryProbes(QSXBuffer &reply) override;
  void writeForms(QSXBuffer &reply) override;
  // The wrapper's index id and query link, the analysis unless already analysed, the engine's
  // scope entry.
  void prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) override;
  void setProcessingConditions(const QSXProcessingConditions &conditions) override;

  // Empties the token list(s).
  virtual void clearTokens();
  // The search of this query's kind over the session's index; the number of documents found.
  virtual uint32_t runSearch(QSXSRLWrapper &result);

  // The query tokens that the analysis writes into.
  QSXIntQueryTokenList4SM &tokenList() override { return tokens_; }
  QSXIntQueryTokenList4SM *freeTextTokens() override { return nullptr; }

  // Every query-model token through the analysis; 420 when the token list (a hybrid query's
  // Boolean list) stays empty.
  void analyze();

  // The builder's analysis (bound to this query) and the parser's tokens (not owned).
  void set_analysis(const QSXRefCountLink<QSXZylQueryAnalysis> &analysis) { analysis_ = analysis; }
  const QSXRefCountLink<QSXZylQueryAnalysis> &get_analysis() const { return analysis_; }
  void set_queryTokens(QSXQueryTokenList *tokens) { queryTokens_ = tokens; }
  // The query's thesaurus settings (not owned; null when the query names none).
  void set_thesaurus(const QSXThesaurusOptions *thesaurus) { thesaurus_ = thesaurus; }
  int32_t get_fixIndexTypes() const { return fixIndexTypes_; }
  int32_t get_analysed() const { return analysed_; }
  QSXSearchEngine &get_engine() { return engine_; }

protected:
  // The index type as the option character of the probe and form records (0 without index).
  char indexOption();

  QSXSMEnvironment *env_;
  QSXIntQueryTokenList4SM tokens_;

private:
  // Stops the search controller when this query started it.
  void stopController();
  // Ends the kernel session and stops the controller; for destructors and failure paths.
  void closeQuietly();

  QSXSearchEngine engine_;
  int32_t fixIndexTypes_ = 1;
  int32_t analysed_ = 0;
  QSXQueryTokenList *queryTokens_ = nullptr;
  QSXRefCountLink<QSXZylQueryAnalysis> analysis_;
  const QSXThesaurusOptions *thesaurus_ = nullptr;
  // The index whose search controller this query started (empty when none is running).
  QSXRefCountLink<QSXSrchIndex> started_;
};

// Query kind 2: a Boolean pass and a ranked free-text pass over the one token list.
class QSXIntFreeTextQuery : public QSXIntQuery {
public:
  QSXIntFreeTextQuery(QSXSMEnvironment &env, QSXSearchScope *scope) : QSXIntQuery(env, scope) {}
  QSXIntFreeTextQuery(const QSXIntFreeTextQuery &other) = default;
  int doTheSearch(QSXSRLWrapper &result) override;
  uint32_t runSearch(QSXSRLWrapper &result) override;
  QSXIntQueryTokenList4SM *freeTextTokens() override { return &tokens_; }
};

// Query kind 3: the Boolean pass over the inherited token list, the ranked free-text pass over
// a second list of the free-text arguments (always probe mode "A").
class QSXIntHybridQuery : public QSXIntFreeTextQuery {
public:
  QSXIntHybridQuery(QSXSMEnvironment &env, QSXSearchScope *scope);
  QSXIntHybridQuery(const QSXIntHybridQuery &other);
  ~QSXIntHybridQuery() override;
  int doTheSearch(QSXSRLWrapper &result) override;
  uint32_t runSearch(QSXSRLWrapper &result) override;
  void setProcessingConditions(const QSXProcessingConditions &conditions) override;
  void clearTokens() override;
  QSXIntQueryTokenList4SM *freeTextTokens() override { return &freeText_; }

private:
  QSXIntQueryTokenList4SM freeText_;
};

// The native builder: by the query kind (1 Boolean, 2 free text, 3 hybrid; a query without
// tokens is taken as Boolean) the internal query, with an analysis bound to it and the parser's
// tokens. Lives for one construct; the query's link keeps the analysis.
class QSXIntSMQB : public QSXIntQueryBuilder {
public:
  QSXIntSMQB(QSXSearchScope *scope, QSXQueryFlags *flags, QSXThesaurusOptions *thesaurus,
             long mode)
      : QSXIntQueryBuilder(scope, flags, thesaurus, mode) {}
  ~QSXIntSMQB() override;
  // The new query (owned by the caller); an exception on the way deletes it.
  QSXIntQueryInterface *construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens) override;
  const QSXRefCountLink<QSXZylQueryAnalysis> &get_analysis() const { return analysis_; }

private:
  QSXRefCountLink<QSXZylQueryAnalysis> analysis_;
};

// Registers QSXIntSMQB as the builder of the native index family (at environment start).
void qsxRegisterNativeQueryBuilder();
