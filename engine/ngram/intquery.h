// QSXVLTIntQuery: the internal query of an n-gram index (types 5 and 6): the words and items the
// query analysis collects, the search and item order strings and the thesaurus word information
// those words point into.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/intquery.h"
#include "engine/ngram/intarrays.h"
#include "engine/ngram/vltsearchengine.h"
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
  // Ends a search session still open (its search function stopped, the engine signed off),
  // then frees the engine with its results and their frequency files.
  ~QSXVLTIntQuery() override;

  // Opens the scope's first index; when it may be searched, starts its search function, prepares
  // the entry and signs the engine on. A refusal goes into the wrapper's return code.
  void startSearchSession(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                          QSXSRLWrapper &result) override;
  // The search of the session's index; 0.
  int doTheSearch(QSXSRLWrapper &result) override;
  // The found documents first..last of the wrapper's search, into its found-document list.
  void getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) override;
  void rewindDictionaryIndex() override {}
  // Signs the engine off and stops the index's search function.
  void endSearchSession() override;
  // Every index of the scope, one result each, written into `reply` with the totals.
  void search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
              QSXBuffer &reply) override;
  // Binds the entry to the wrapper and the engine; a refusal (an unusable entry) goes into the
  // wrapper's return code.
  void prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) override;
  // The query probes: an operand probe per word, the fixed probe, the operation probe.
  void writeQueryProbes(QSXBuffer &reply) override;
  // The operand probes (items 2062 'O') of the words.
  void writeGlobalOperandProbes(QSXBuffer &reply);
  // The search order translated into the probe form, written raw into the open item.
  void writeGlobalOperationProbes(QSXBuffer &reply);
  // The search order in the probe form (digits run "n" as "On", '+' as '|', '-' as "+ ^", "*0"
  // as 'U', "*1" as 'S', another '*' as '+', '!' as '^', brackets kept, the rest dropped).
  static std::string translateOrder(const char *order, size_t length);
  // Whether prepareSearch found the entry searchable (1) or not (0).
  int prepareSearchFor(QSXScopeEntryBase *entry, QSXSRLWrapper &result);

  // A new word information with room for `value` entries, kept until the query is destroyed.
  QSXVLTNUXTWordInf *addWordInf(unsigned long value);

  QSXSMEnvironment &get_environment() const { return *env_; }
  QSXVLTIntSearchTermArray &get_termArray() { return terms_; }
  QSXVLTIntItemArray &get_itemArray() { return items_; }
  ReqParms &get_searchOrder() { return *searchOrder_; }
  ReqParms &get_itemOrder() { return *itemOrder_; }
  size_t get_wordInfCount() const { return wordInfs_.size(); }
  size_t get_wordInfCapacity() const { return wordInfs_.capacity(); }
  const QSXVLTNUXTWordInf *wordInfAt(size_t i) const { return wordInfs_[i].get(); }
  QSXVLTSearchEngine &get_engine() { return engine_; }
  // The query's thesaurus settings (not owned; null when the request names none).
  const QSXThesaurusOptions *get_thesaurus() const { return thesaurus_; }
  void set_thesaurus(const QSXThesaurusOptions *thesaurus) { thesaurus_ = thesaurus; }

private:
  struct ReqParmsFree {
    void operator()(ReqParms *p) const { std::free(p); } // blocks of newBlock (malloc)
  };

  // The order text of a block, zero-terminated within its text area.
  static const char *orderText(ReqParms &order);
  // Whether the index has a main database (an index that was never updated has none and holds
  // no document: it is answered without a search).
  static bool holdsDocuments(QSXSrchIndex &index);
  // Ends the session quietly (destructor).
  void endQuietly();

  QSXVLTSearchEngine engine_;
  QSXVLTIntSearchTermArray terms_;
  std::unique_ptr<ReqParms, ReqParmsFree> searchOrder_;
  QSXSMEnvironment *env_;
  std::vector<std::unique_ptr<QSXVLTNUXTWordInf>> wordInfs_;
  QSXVLTIntItemArray items_;
  std::unique_ptr<ReqParms, ReqParmsFree> itemOrder_;
  const QSXThesaurusOptions *thesaurus_ = nullptr;
  bool inSession_ = false;  // between startSearchSession and endSearchSession
};
