// QSXVLTIntQuery: the internal query of an n-gram index (types 5 and 6): the words and items the
// query analysis collects, the search and item order strings and the thesaurus word information
// those words point into.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/intquery.h"
#include "engine/ngram/intarrays.h"
#include "platform/kovvl/kovvl.h"
#include "services/error/reqparms.h"

// Filled by QSXVLTQueryAnalysis through QSXVLTInternalQB::construct. Held by counted links (the
// query's and the result wrappers'). One thread.
class QSXVLTIntQuery : public QSXIntQueryInterface {
public:
  // Empty arrays, empty order strings, no word information. The scope is not owned (415 when it
  // is empty); out of storage when an order block cannot be had.
  QSXVLTIntQuery(QSXSMEnvironment &env, QSXSearchScope *scope);
  QSXVLTIntQuery(const QSXVLTIntQuery &) = delete;
  QSXVLTIntQuery &operator=(const QSXVLTIntQuery &) = delete;
  ~QSXVLTIntQuery() override;

  // The search operations are not built yet: each raises QSXException 446 ("n-gram search").
  void startSearchSession(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                          QSXSRLWrapper &result) override;
  int doTheSearch(QSXSRLWrapper &result) override;
  void getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) override;
  void rewindDictionaryIndex() override {}
  void endSearchSession() override;
  void search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
              QSXBuffer &reply) override;
  void prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) override;

  // A new word information with room for `value` entries, kept until the query is destroyed.
  QSXVLTNUXTWordInf *addWordInf(unsigned long value);

  QSXSMEnvironment &get_environment() const { return *env_; }
  QSXVLTIntSearchTermArray &get_termArray() { return terms_; }
  QSXVLTIntItemArray &get_itemArray() { return items_; }
  ReqParms &get_searchOrder() { return *searchOrder_; }
  ReqParms &get_itemOrder() { return *itemOrder_; }
  size_t get_wordInfCount() const { return wordInfs_.size(); }
  // The query's thesaurus settings (not owned; null when the request names none).
  const QSXThesaurusOptions *get_thesaurus() const { return thesaurus_; }
  void set_thesaurus(const QSXThesaurusOptions *thesaurus) { thesaurus_ = thesaurus; }

private:
  struct ReqParmsFree {
    void operator()(ReqParms *p) const { ReqParms::Delete(p); }
  };

  QSXVLTIntSearchTermArray terms_;
  std::unique_ptr<ReqParms, ReqParmsFree> searchOrder_;
  QSXSMEnvironment *env_;
  std::vector<std::unique_ptr<QSXVLTNUXTWordInf>> wordInfs_;
  QSXVLTIntItemArray items_;
  std::unique_ptr<ReqParms, ReqParmsFree> itemOrder_;
  const QSXThesaurusOptions *thesaurus_ = nullptr;
};
