// qsxjsend: the n-gram search engine: sign-on and access, the item and term searches, the
// found documents of the results.
//
// (1) Purpose: one search of one n-gram index: the n-gram engine evaluates the query over the
//     index files; the storage kernel session of the index serves the deleted-documents list and
//     the external document ids (vltdoclists.cpp).
// (2) Design: each search gets its own result descriptions and status blocks and passes no
//     search handle, so every VLTsearchIndex opens and releases its own. The hits are read into
//     the search result at once and every result handle is released before performQuery ends.
// (3) Invariants: (a) a session that was signed on is signed off on every path out of it
//     (endSearchSession, a failed performQuery or `search`, the destructor), or, after a search
//     that ended cleanly, kept signed on for the next search of the index (QSXEngine's kept
//     sessions, resumed only while the index's kernel files are unchanged); (b) the index's
//     search function is stopped with the failure's reason when a search fails; (c) results
//     stay in the engine (found by sequence number) until the engine is destroyed, and their
//     frequency files go with them.
// (4) Single thread.
#include "engine/ngram/vltsearchengine.h"

#include <cstring>
#include <string>

#include "engine/index/searchscope.h"
#include "engine/index/sectionnames.h"
#include "engine/kernel/dbar.h"
#include "engine/server/controllers.h"
#include "engine/server/srchindex.h"
#include "engine/server/vltstatus.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjsend";
enum : unsigned short { kComponent = 26, kClass = 7 };
const char kPerformFn[] =
    "QSXVLTSearchEngine::performQuery(QSXVLTIntSearchTermArray&,char*,QSXVLTIntItemArray&,char*,"
    "QSXSRLWrapper&,QSXVLTSearchResult*,QSXSrchIndex&)";
const char kResolveFn[] =
    "QSXVLTSearchEngine::resolveSectionNames(QSXSecNamesLink&,QSXSrchIndex&,unsigned short&)";

void searchIndexExport(const char *idxname, const char *idxdir, const char *outdir, VLT_COND cond,
                       VLT_RESULT *resp, VLT_STATUS *gsp) {
  VLTsearchIndex(nullptr, idxname, idxdir, outdir, cond, nullptr, nullptr, nullptr, resp, gsp);
}
void openResultExport(void *h, void *rsv, VLT_STATUS *gsp) { VLTsearchIndex_OpenResult(h, rsv, gsp); }
int32_t getResultExport(void *h, int32_t off, int32_t n, VLT_OCC *occ, void *r1, void *r2, VLT_STATUS *gsp) {
  return VLTsearchIndex_GetResult(h, off, n, occ, r1, r2, gsp);
}
void closeResultExport(void *h, void *rsv, VLT_STATUS *gsp) { VLTsearchIndex_CloseResult(h, rsv, gsp); }
void releaseResultExport(void *h, VLT_STATUS *gsp) { VLTsearchIndex_ReleaseResult(h, gsp); }

const QSXVLTSearchCalls kExports = {VLTgetIndexInfo, searchIndexExport, openResultExport,
                                    getResultExport, closeResultExport, releaseResultExport};
QSXVLTSearchCalls gCalls = kExports;

// A result description of a memory result behind a result handle.
void initResult(VLT_RESULT &r) {
  std::memset(&r, 0, sizeof r);
  r.res_type = 2;
  r.res_dataform = 1;
  r.flags15 = 0x80;
  r.res_handle_memory = 8000000;
}

// Releases the result handle of a description still holding one (quietly: the search that made
// it has failed already, or its hits are read).
void releaseQuietly(VLT_RESULT &r) {
  if (!r.res_handle) return;
  QSXVLTStatus status;
  void *h = r.res_handle;
  r.res_handle = nullptr;
  gCalls.releaseResult(h, status.get());
}

// The result handles of the two searches of one performQuery, released whatever happens.
struct ResultPair {
  VLT_RESULT item, term;
  ResultPair() {
    initResult(item);
    initResult(term);
  }
  ~ResultPair() {
    releaseQuietly(item);
    releaseQuietly(term);
  }
};

} // namespace

const QSXVLTSearchCalls &qsxVLTSearchCalls() { return gCalls; }
void qsxSetVLTSearchCalls(const QSXVLTSearchCalls *calls) { gCalls = calls ? *calls : kExports; }
const QSXVLTSearchCalls &qsxVLTSearchExports() { return kExports; }

QSXVLTSearchEngine::QSXVLTSearchEngine() { results_.reserve(100); }

QSXVLTSearchEngine::~QSXVLTSearchEngine() {
  try {
    signOff();
  } catch (const QSXException &) {
    // Traced and logged by the exception; a destructor reports nothing further.
  }
  for (std::unique_ptr<QSXVLTNgramResult> &r : results_) {
    try {
      r->removeFrequencyFile();
    } catch (const QSXException &) {
    }
  }
}

void QSXVLTSearchEngine::setScopeEntry(QSXScopeEntryBase *entry) {
  entry_ = entry;
  scopeData_.reset();
  scopeLength_ = 0;
  patternState_ = 0;
  char *data = nullptr;
  const unsigned long n = entry ? entry->getDataStream(data) : 0;
  if (n != 0 && data) {
    scopeData_.reset(data);
    scopeLength_ = static_cast<uint32_t>(n);
  } else {
    delete[] data;
  }
}

void QSXVLTSearchEngine::setMaxDocuments(const QSXProcessingConditions &c) {
  maxDocuments_ = c.conditionsGiven ? static_cast<int32_t>(c.maxDocuments) : 0;
}

void QSXVLTSearchEngine::setRanking(const QSXProcessingConditions &c) {
  ranking_ = c.conditionsGiven ? c.ranking : 0;
}

void QSXVLTSearchEngine::startSearchSession(QSXSMEnvironment &, QSXSRLWrapper &, QSXSrchIndex &index) {
  QSXFunctionTrace trace(kComponent, kClass, "startSearchSession");
  trace << "index id: " << std::string(index.get_indexID().get_value(), index.get_indexID().get_length()).c_str();
  enableIndexAccess(index, index.get_searchCtr());
}

void QSXVLTSearchEngine::enableIndexAccess(QSXSrchIndex &index, QSXSearchCtr *ctr) {
  QSXFunctionTrace trace(kComponent, kClass, "enableIndexAccess");
  QSXActiveDB primary = QSX_ACTIVE_DB_NONE, secondary = QSX_ACTIVE_DB_NONE;
  if (ctr) ctr->get_currentDB(primary, secondary);
  init(primary, secondary, index.get_indexType(), index.get_indexID(),
       static_cast<unsigned short>(index.get_slot()), index.get_documentModel(),
       static_cast<QSXMtIndexStatus>(index.get_indexStatus()));
  QSXAccessMode mode = {{'S', ' ', 'G'}};
  patternState_ = 0;
  signedOn_ = true;
  try {
    // A session this process kept from an earlier search of the index, while the index's
    // kernel files are unchanged; else a new one.
    if (!resumeKeptSession(mode)) {
      signOnAndAccess(mode, [ctr](QSXActiveDB &first, QSXActiveDB &second) {
        return ctr && ctr->followSwitch(first, second);
      });
      (void)noteAccessFiles();
    }
  } catch (const QSXException &) {
    try {
      signOff();
    } catch (const QSXException &) {
    }
    throw;
  }
}

void QSXVLTSearchEngine::signOff(bool keep) {
  if (!signedOn_) return;
  signedOn_ = false;
  patternState_ = 0;
  QSXAccessMode mode = {{'S', ' ', 'G'}};
  if (keep && keepSession(mode)) return;
  try {
    signOffAndLeave();
  } catch (const QSXException &) {
    // LEAV failed (or the access never came): the session still ends.
    clearDataArea();
    (void)request("SOFF");
    throw;
  }
}

void QSXVLTSearchEngine::stopWithReason(QSXSrchIndex &index, unsigned long error) {
  QSXSearchCtr *ctr = index.get_searchCtr();
  if (!ctr) return;
  const char *id = reasexc::getReasonCode(error);
  try {
    ctr->stop(QSXReason(id, std::strlen(id)));
  } catch (const QSXException &) {
    // The search's own failure is the one that goes on.
  }
}

void QSXVLTSearchEngine::endSearchSession(QSXSrchIndex &index) {
  QSXFunctionTrace trace(kComponent, kClass, "endSearchSession");
  trace << "index id: " << std::string(index.get_indexID().get_value(), index.get_indexID().get_length()).c_str();
  list_.clear();
  list_.shrink_to_fit();
  listCount_ = 0;
  signOff(true);
}

void QSXVLTSearchEngine::doTheSearch(QSXVLTIntSearchTermArray &terms, const char *searchOrder,
                                     QSXVLTIntItemArray &items, const char *itemOrder,
                                     QSXSRLWrapper &result, QSXSrchIndex &index) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  const QSXIndexID &id = entry_ ? entry_->get_indexID() : index.get_indexID();
  std::unique_ptr<QSXVLTNgramResult> found(new QSXVLTNgramResult(id, index.get_workPath(), counter_));
  ++counter_;
  int status = 0;
  if (!index.get_queryCount(status)) {
    result.set_returnCode(static_cast<unsigned short>(status));
    return;
  }
  performQuery(terms, searchOrder, items, itemOrder, result, found, index);
}

void QSXVLTSearchEngine::performQuery(QSXVLTIntSearchTermArray &terms, const char *searchOrder,
                                      QSXVLTIntItemArray &items, const char *itemOrder,
                                      QSXSRLWrapper &result, std::unique_ptr<QSXVLTNgramResult> &found,
                                      QSXSrchIndex &index) {
  QSXFunctionTrace trace(kComponent, kClass, "performQuery");
  try {
    ResultPair res;
    const QSXIndexID &id = entry_ ? entry_->get_indexID() : index.get_indexID();
    char name[16] = {};
    std::memcpy(name, id.get_value(), std::min<size_t>(id.get_length(), sizeof name - 1));
    const char *data = index.get_dataPath().get_value();
    const char *work = index.get_workPath().get_value();
    QSXVLTCreateParam cparm;
    int32_t documents[2] = {0, 0};
    QSXVLTStatus info;
    gCalls.getIndexInfo(name, data, cparm.get(), documents, nullptr, info.get());
    // An index that has no n-gram files yet holds no documents: it answers none.
    const bool empty = info.get_retcode() == 20;
    if (info.failed() && !empty) info.throwQSXException();
    int32_t maximum = maxDocuments_;
    if (maximum != 0) maximum += syscb_->limSelection;
    VLT_RESULT *last = nullptr;
    if (!empty && items.get_count() > 0) {
      if (!index.get_documentModel()) QSX_THROW(kModule, kPerformFn, 446);
      VLT_CONDITEM *item = items.get_items();
      const QSXSecNamesLink *links = items.get_sectionLinks();
      for (uint16_t i = 0; i < items.get_count(); ++i) {
        uint16_t section = static_cast<uint16_t>(item[i].item_number);
        resolveSectionNames(links[i], index, section);
        item[i].item_number = static_cast<int16_t>(section);
      }
      VLT_COND cond;
      std::memset(&cond, 0, sizeof cond);
      cond.discon_count = -maximum;
      cond.codepage = static_cast<uint8_t>(cparm.get_codepage());
      cond.cond_type = 4;
      cond.item_num = items.get_count();
      cond.item = item;
      cond.item_order = itemOrder;
      trace << " itemCount = " << static_cast<unsigned long>(items.get_count());
      trace << " itemOrder = " << (itemOrder ? itemOrder : "");
      QSXVLTStatus status;
      gCalls.searchIndex(name, data, work, cond, &res.item, status.get());
      if (status.failed()) status.throwQSXException();
      last = &res.item;
      if (status.get()->retrieve_status && maxDocuments_ == 0 && terms.get_count() == 0 &&
          terms.get_masksUsed())
        status.throwQSXException();
    }
    if (!empty && terms.get_count() > 0) {
      VLT_STRUCTWORD *word = terms.get_words();
      if (const QSXSecNamesLink *links = terms.get_sectionLinks()) {
        bool sectioned = false;
        for (uint16_t i = 0; i < terms.get_count(); ++i) sectioned = sectioned || !links[i].isNull();
        if (sectioned && !index.get_documentModel()) QSX_THROW(kModule, kPerformFn, 446);
        for (uint16_t i = 0; i < terms.get_count(); ++i) {
          if (links[i].isNull()) continue;
          uint16_t section = static_cast<uint16_t>(word[i].fld_number);
          resolveSectionNames(links[i], index, section);
          word[i].fld_number = static_cast<int16_t>(section);
        }
      }
      VLT_COND cond;
      std::memset(&cond, 0, sizeof cond);
      cond.scope = last;
      cond.discon_count = -maximum;
      cond.aux_count = 50000;
      cond.codepage = static_cast<uint8_t>(cparm.get_codepage());
      cond.cond_type = 3;
      cond.struct_num = terms.get_count();
      cond.struct_word = word;
      cond.struct_order = searchOrder;
      if (ranking_ != 0) cond.frqfn = found->makeFrequencyFileName().c_str();
      trace << "  searchTermCount = " << static_cast<unsigned long>(terms.get_count());
      trace << "  searchOrder = " << (searchOrder ? searchOrder : "");
      QSXVLTStatus status;
      gCalls.searchIndex(name, data, work, cond, &res.term, status.get());
      if (status.failed()) status.throwQSXException();
      last = &res.term;
      if (status.get()->retrieve_status && maxDocuments_ == 0 && terms.get_masksUsed())
        status.throwQSXException();
    }
    if (last) found->set_counts(last->result_docnum, last->result_occnum);
    trace << "found docs: " << static_cast<long>(found->get_hitCount());
    if (last && last->res_handle) {
      void *handle = last->res_handle;
      last->res_handle = nullptr;
      found->fillFoundDocumentNumbers(handle);
    }
    if (ranking_ == 1) {
      std::vector<std::pair<uint16_t, int32_t>> counts;
      terms.collectHitCounts(counts);
      QSXDocFrequencyList &list = result.get_docList();
      for (const auto &c : counts) list.emplace_back(c.first, static_cast<uint32_t>(c.second));
    }
    QSXSRLCounts &counts = result.get_counts();
    counts.maxFound = static_cast<uint32_t>(found->get_foundCount() > 0 ? found->get_foundCount() : 0);
    counts.value = static_cast<uint16_t>(found->get_sequence());
    result.get_foundList().set_engineCount(static_cast<uint32_t>(documents[0]) + static_cast<uint32_t>(documents[1]));
    result.set_indexID(id);
    results_.push_back(std::move(found));
    setSrchCtlBlck();
  } catch (const QSXException &e) {
    if (found && found->hasFrequencyFile()) {
      try {
        found->removeFrequencyFile();
      } catch (const QSXException &) {
      }
    }
    stopWithReason(index, e.errorId());
    try {
      signOff();
    } catch (const QSXException &) {
    }
    QSX_PASS_ON(e, kModule, kPerformFn);
  }
}

void QSXVLTSearchEngine::resolveSectionNames(const QSXSecNamesLink &link, QSXSrchIndex &index,
                                             uint16_t &id) {
  if (link.isNull() || link->numberOfGroups() == 0) return;
  QSXQualifiedSectionNames &group = link->groupAt(0);
  if (group.numberOfNames() == 0) return;
  QSXDocumentModel *model = index.get_documentModel();
  if (!model) QSX_THROW(kModule, kResolveFn, 446);
  group.qualifyWithDefaultModel(*model);
  group.makePattern();
  size_t names = 0;
  for (size_t g = 0; g < link->numberOfGroups(); ++g) names += link->groupAt(g).numberOfNames();
  const QSXString &first = group.nameAt(0);
  size_t steps = 1;
  for (unsigned long i = 0; i < first.length(); ++i) steps += first.getData()[i] == '/';
  if (names + steps - 1 > 1) QSX_THROW(kModule, kResolveFn, 445);
  const std::string qualifier(group.get_qualifier().getData(), group.get_qualifier().length());
  const std::string full = qualifier + std::string(first.getData(), first.length());
  uint16_t ids[2] = {0, 0};
  const unsigned short n = model->getSectionID(full.c_str(), ids, 2);
  if (n > 1) QSX_THROW(kModule, kResolveFn, 445);
  if (n == 1) {
    id = ids[0];
    return;
  }
  const std::string modelName = qualifier.empty() ? qualifier : qualifier.substr(0, qualifier.size() - 1);
  if (model->hasDocumentModel(modelName.c_str(), static_cast<unsigned short>(modelName.size())))
    QSX_THROW(kModule, kResolveFn, 107, full.c_str());
  QSX_THROW(kModule, kResolveFn, 448);
}

void QSXVLTSearchEngine::setSrchCtlBlck() {
  QSXSearchControl *sc = qsx_search_control(syscb_);
  if (!sc) QSX_OUT_OF_STORAGE(kModule, "QSXVLTSearchEngine::setSrchCtlBlck()");
  sc->resultOption = 'G';
}

void QSXVLTSearchEngine::search(QSXVLTIntSearchTermArray &terms, const char *searchOrder,
                                QSXVLTIntItemArray &items, const char *itemOrder,
                                QSXSRLWrapper &result, QSXSrchIndex &index) {
  QSXFunctionTrace trace(kComponent, kClass, "search");
  const QSXIndexID &id = entry_ ? entry_->get_indexID() : index.get_indexID();
  std::unique_ptr<QSXVLTNgramResult> made(new QSXVLTNgramResult(id, index.get_workPath(), counter_));
  ++counter_;
  int status = 0;
  if (!index.get_queryCount(status)) {
    result.set_returnCode(static_cast<unsigned short>(status));
    return;
  }
  QSXSearchCtr *ctr = index.get_searchCtr();
  if (ctr) ctr->start();
  try {
    enableIndexAccess(index, ctr);
    performQuery(terms, searchOrder, items, itemOrder, result, made, index);
    QSXVLTNgramResult &found = *results_.back();
    const uint32_t n = static_cast<uint32_t>(found.get_foundCount() > 0 ? found.get_foundCount() : 0);
    for (uint32_t first = 1; first <= n; first += kSlice) {
      if (first == 1) requestBlock_->bytes[Wubsreqb::kFirstCall] = 'f';
      produceIntDocList(found, first, std::min<uint32_t>(first + kSlice - 1, n));
      addToDocList(result, found);
    }
    signOff(true);
  } catch (const QSXException &e) {
    stopWithReason(index, e.errorId());
    try {
      signOff();
    } catch (const QSXException &) {
    }
    throw;
  }
  if (ctr) ctr->stop();
}
