// QSXVLTSearchEngine: the searches of an n-gram internal query. It joins the n-gram engine, which
// evaluates the condition over the index files, and the storage kernel, which keeps the index's
// document table: it signs on for the index, drops the documents the kernel marks deleted and
// asks the kernel (GLAD) for the external ids of the found documents.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/intquery.h"
#include "engine/index/srlwrapper.h"
#include "engine/ngram/intarrays.h"
#include "engine/ngram/vltresult.h"
#include "engine/search/engine.h"

class QSXScopeEntryBase;
class QSXSearchCtr;
class QSXSrchIndex;

// The n-gram engine's search exports, as one table: the real exports unless a test installs its
// own (qsxSetVLTSearchCalls). Process-wide; set it only while no search runs.
struct QSXVLTSearchCalls {
  int32_t (*getIndexInfo)(const char *idxname, const char *idxdir, VLT_CPARM *cparm, int32_t *docnum,
                          const uint8_t *gip, VLT_STATUS *gsp);
  void (*searchIndex)(const char *idxname, const char *idxdir, const char *outdir, VLT_COND cond,
                      VLT_RESULT *resp, VLT_STATUS *gsp);
  void (*openResult)(void *handle, void *rsv, VLT_STATUS *gsp);
  int32_t (*getResult)(void *handle, int32_t offset, int32_t count, VLT_OCC *occ, void *rsv1,
                       void *rsv2, VLT_STATUS *gsp);
  void (*closeResult)(void *handle, void *rsv, VLT_STATUS *gsp);
  void (*releaseResult)(void *handle, VLT_STATUS *gsp);
};
const QSXVLTSearchCalls &qsxVLTSearchCalls();
// Installs `calls` (copied; null restores the real exports).
void qsxSetVLTSearchCalls(const QSXVLTSearchCalls *calls);
const QSXVLTSearchCalls &qsxVLTSearchExports();

// One entry of the internal document list (12 bytes): the internal document number, the index
// of its found-document entry in the search result (never an address), a flag byte 0.
struct QSXVLTIntDocEntry {
  int32_t document;
  uint32_t entry;
  uint8_t flag;
  uint8_t unused[3];
};
static_assert(sizeof(QSXVLTIntDocEntry) == 12, "an internal document list entry is 12 bytes");

// One search session at a time: startSearchSession, doTheSearch, any number of fillFoundDocList,
// endSearchSession (or `search` for all of it). The kernel session is signed off and the index's
// search function stopped on every path that leaves a session, exceptions included; the
// destructor signs off a session still open. One thread.
class QSXVLTSearchEngine : public QSXEngine {
public:
  enum : uint32_t { kSlice = 60 };

  QSXVLTSearchEngine();
  QSXVLTSearchEngine(const QSXVLTSearchEngine &) = delete;
  QSXVLTSearchEngine &operator=(const QSXVLTSearchEngine &) = delete;
  // Signs off an open session (quietly), removes every result's frequency file and deletes the
  // results.
  ~QSXVLTSearchEngine() override;

  // Binds the entry and takes its scope data (the ids GLAD filters by).
  void setScopeEntry(QSXScopeEntryBase *entry);
  // The conditions' maximum documents and ranking when they were given, else 0.
  void setMaxDocuments(const QSXProcessingConditions &conditions);
  void setRanking(const QSXProcessingConditions &conditions);

  // Sign-on and access of the opened index (the access mode of an n-gram search).
  void startSearchSession(QSXSMEnvironment &env, QSXSRLWrapper &result, QSXSrchIndex &index);
  void enableIndexAccess(QSXSrchIndex &index, QSXSearchCtr *ctr);
  // Signs off (when signed on) and frees the internal document list.
  void endSearchSession(QSXSrchIndex &index);

  // One search of the index: a new result, then performQuery (or the index's refusal code into
  // the wrapper).
  void doTheSearch(QSXVLTIntSearchTermArray &terms, const char *searchOrder, QSXVLTIntItemArray &items,
                   const char *itemOrder, QSXSRLWrapper &result, QSXSrchIndex &index);
  // Item search, then the term search scoped by it; fills the result and the wrapper. A failure
  // stops the index's search function with its reason and signs off before it passes on.
  void performQuery(QSXVLTIntSearchTermArray &terms, const char *searchOrder, QSXVLTIntItemArray &items,
                    const char *itemOrder, QSXSRLWrapper &result, std::unique_ptr<QSXVLTNgramResult> &found,
                    QSXSrchIndex &index);
  // The section id of a section restriction (nothing written when the link has no names).
  void resolveSectionNames(const QSXSecNamesLink &link, QSXSrchIndex &index, uint16_t &id);
  // Marks the session's search control block so that GLAD hands back each entry's second word.
  void setSrchCtlBlck();
  // The whole search of one index in one call, documents delivered in slices of 60.
  void search(QSXVLTIntSearchTermArray &terms, const char *searchOrder, QSXVLTIntItemArray &items,
              const char *itemOrder, QSXSRLWrapper &result, QSXSrchIndex &index);

  // Document lists: the found documents first..last (1-based; last 0: to the end) of the result
  // with the sequence number, turned into external ids in the wrapper's found-document list.
  void fillFoundDocList(QSXSrchIndex *index, unsigned long first, unsigned long last, int16_t sequence,
                        QSXSRLWrapper &result);
  void produceIntDocList(QSXVLTNgramResult &found, unsigned long first, unsigned long last);
  // One list entry per found document, in the given order; the count written.
  uint32_t fillIntoIntDocList(QSXVLTIntDocEntry *list, const QSXVLTNgramResult &found,
                              const std::vector<uint32_t> &sorted);
  // The same, leaving out the documents of the kernel's deleted-documents list.
  uint32_t fillNotDeletedDocsIntoIntDocList(QSXVLTIntDocEntry *list, const QSXVLTNgramResult &found,
                                            const std::vector<uint32_t> &sorted);
  void addToDocList(QSXSRLWrapper &result, QSXVLTNgramResult &found);

  int32_t get_maxDocuments() const { return maxDocuments_; }
  int32_t get_ranking() const { return ranking_; }
  size_t get_resultCount() const { return results_.size(); }
  QSXVLTNgramResult *resultAt(size_t i) const { return results_[i].get(); }
  uint32_t get_listCount() const { return listCount_; }
  const QSXVLTIntDocEntry *get_list() const { return list_.data(); }
  bool isSignedOn() const { return signedOn_; }

private:
  // LEAV and SOFF when signed on; a failed LEAV still sends SOFF. With `keep` (a search that
  // ended cleanly) the session is kept signed on for the next search of the index instead, when
  // it can be (QSXEngine::keepSession).
  void signOff(bool keep = false);
  // Stops the index's search function with the reason of `error` (quietly).
  void stopWithReason(QSXSrchIndex &index, unsigned long error);

  QSXScopeEntryBase *entry_ = nullptr;
  std::unique_ptr<char[]> scopeData_;
  uint32_t scopeLength_ = 0;
  uint32_t patternState_ = 0;  // GLAD's handle of its prepared scope patterns (this session)
  int32_t maxDocuments_ = 0;
  int32_t ranking_ = 0;
  std::vector<std::unique_ptr<QSXVLTNgramResult>> results_;
  int16_t counter_ = 0;
  std::vector<QSXVLTIntDocEntry> list_;  // the internal document list: one slice
  uint32_t listCount_ = 0;
  bool signedOn_ = false;
};
