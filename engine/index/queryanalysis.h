// QSXQueryAnalysis: the analysis interface that every query token dispatches to; the native and
// the n-gram query analyses implement it.
#pragma once

#include "engine/server/refcountlink.h"

class QSXSubqueryToken;
class QSXOperatorToken;
class QSXQueryCriterion;
class QSXNegatedQueryCriterion;
class QSXProximityQueryCriterion;
class QSXAttributeCriterion;
class QSXSearchArgument;
class QSXFreeTextArgument;
class QSXIntQueryToken;

// A visitor over the query model: each token's accept calls the analyze for its own class. The
// slot order after the destructor is fixed (both engines implement it in this order). Held by a
// counted link (the count of QSXRefCountTarget). The analysis does not own the tokens it is
// given; what it builds goes into its internal query.
class QSXQueryAnalysis : public QSXRefCountTarget {
public:
  virtual ~QSXQueryAnalysis() = default;
  virtual void analyze(const QSXSubqueryToken &token) = 0;                // slot 1
  virtual void analyze(const QSXOperatorToken &token) = 0;                // slot 2
  virtual void analyze(const QSXQueryCriterion &criterion) = 0;           // slot 3
  virtual void analyze(const QSXNegatedQueryCriterion &criterion) = 0;    // slot 4
  virtual void analyze(const QSXProximityQueryCriterion &criterion) = 0;  // slot 5
  virtual void analyze(const QSXAttributeCriterion &criterion) = 0;       // slot 6
  // Slot 7, called by the analysis itself: the token built for the argument (owned by the
  // caller), or null when the argument yields nothing.
  virtual QSXIntQueryToken *analyze(const QSXSearchArgument &argument) = 0;
  virtual void analyze(const QSXFreeTextArgument &argument) = 0;          // slot 8
};
