// QSXQuery: the search request object. The parser fills it; the session runs it through the
// internal query of the indexes' family.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/index/argument.h"
#include "engine/index/intquery.h"
#include "engine/index/srlwrapper.h"

class QSXBuffer;
class QSXSMEnvironment;

// One search request: its scope, processing conditions, thesaurus options, token list and the
// query kind, and the internal query built for them. Lives for one request; one thread.
class QSXQuery {
public:
  explicit QSXQuery(QSXSMEnvironment &env);
  QSXQuery(const QSXQuery &) = delete;
  QSXQuery &operator=(const QSXQuery &) = delete;
  ~QSXQuery();

  // Takes ownership of the scope, deleting the one held.
  void setScope(QSXSearchScope *scope);
  void clearScope();
  // Deletes every token and the list.
  void clearQueryText();

  // Copies the five values and the command flag; conditionsGiven becomes 1.
  void add(const QSXProcessingConditions &conditions);
  // Adds a copy of the entry to the scope.
  void add(QSXScopeEntryBase *entry);
  // Each appends a copy of the node and keeps the query kind: an attribute criterion makes it
  // 1; a criterion makes it 3 after free text, else 1; free text makes it 3 after a criterion
  // (kind 1), else 2.
  void add(const QSXAttributeCriterion &criterion);
  void add(const QSXProximityQueryCriterion &criterion);
  void add(const QSXNegatedQueryCriterion &criterion);
  void add(const QSXQueryCriterion &criterion);
  void add(const QSXFreeTextArgument &argument);
  // An operator token for 5 or 6; any other type adds nothing.
  void add(QSXTokenType type);
  void startSubquery();
  void endSubquery();
  // The thesaurus name (its extension dropped) or depth, creating the options on first use.
  void setThesaurusName(const QSXString &name);
  void setThesaurusDepth(unsigned short depth);

  // Builds the internal query for the scope (null when its only index is not available).
  void initIntQuery();
  // The single-index session. 454 (line 337) when the scope holds more than one entry. When
  // the index is not available the wrapper gets its id and return code and nothing else runs.
  void startSearchSession(QSXSRLWrapper &result);
  int doTheSearch(QSXSRLWrapper &result);
  void endSearchSession();
  // The search over every index of the scope, writing the whole reply. When the scope's only
  // index is not available there is no internal query: the reply says so for that index (its
  // 2053 structure with name and return code) and totals 0.
  void search(QSXBuffer &reply, int single);

  QSXSearchScope *get_scope() const { return scope_.get(); }
  const QSXProcessingConditions &get_conditions() const { return conditions_; }
  const QSXThesaurusOptions *get_thesaurus() const { return thesaurus_.get(); }
  QSXQueryTokenList *get_tokens() const { return tokens_.get(); }
  const QSXQueryFlags &get_flags() const { return flags_; }
  const QSXRefCountLink<QSXIntQueryInterface> &get_intQuery() const { return intQuery_; }

private:
  void appendToken(std::unique_ptr<QSXQueryToken> token);
  template <class Criterion> void addCriterion(const Criterion &criterion, const char *className);
  void writeUnavailableReply(QSXBuffer &reply);

  std::unique_ptr<QSXSearchScope> scope_;
  QSXProcessingConditions conditions_;
  QSXRefCountLink<QSXIntQueryInterface> intQuery_;
  QSXSMEnvironment &env_;
  std::unique_ptr<QSXThesaurusOptions> thesaurus_;
  std::unique_ptr<QSXQueryTokenList> tokens_;
  QSXQueryFlags flags_;
};
