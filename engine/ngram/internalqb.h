// QSXVLTInternalQB: the internal query builder of the n-gram index types 5 and 6.
#pragma once
#include <memory>

#include "engine/index/intquery.h"
#include "engine/ngram/queryanalysis.h"

// Creates the n-gram internal query, lets the n-gram analysis visit every token and hands the
// filled query back. Owns the analysis (deleted with the builder); not the query it returns.
class QSXVLTInternalQB : public QSXIntQueryBuilder {
public:
  // The four fields of the base builder; no analysis yet.
  QSXVLTInternalQB(QSXSearchScope *scope, QSXQueryFlags *flags, QSXThesaurusOptions *thesaurus,
                   long mode);
  // Copies the four fields; the copy has no analysis.
  QSXVLTInternalQB(const QSXVLTInternalQB &other);
  QSXVLTInternalQB &operator=(const QSXVLTInternalQB &) = delete;
  ~QSXVLTInternalQB() override;

  // The new query (owned by the caller). 420 when both order strings stay empty; every
  // exception of the analysis passes through, and the query is deleted then.
  QSXIntQueryInterface *construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens) override;

  const QSXVLTQueryAnalysis *get_analysis() const { return analysis_.get(); }

protected:
  // The analysis for `query` (the n-gram analysis here).
  virtual QSXVLTQueryAnalysis *createAnalysis(QSXVLTIntQuery &query);

private:
  std::unique_ptr<QSXVLTQueryAnalysis> analysis_;
};

// Registers QSXVLTInternalQB as the n-gram family's query builder (keeping the family's other
// makers). Called at server environment start.
void qsxRegisterVLTQueryBuilder();
