// The native internal query and its builder.
//
// Design: the query owns its token list(s) and its search engine and holds its analysis through
// a counted link; the analysis points back at the query it fills. For each index: open it, ask
// whether it may be searched (the stored refusal or the search controller's check), start the
// search controller, analyse (unless the token list may be reused), sign on, search, let the
// result wrapper fetch documents and forms, sign off, stop the controller.
//
// Invariants:
//   (1) Every kernel session is ended before the next index signs on and before the search
//       controller that brackets it is stopped, on failure paths too.
//   (2) The controller is stopped exactly by the query that started it (`started_`), also when
//       the index was refused meanwhile.
//   (3) An analysis always points at the query whose lists it fills: a copy gets its own.
#include "engine/ling/intquery.h"

#include <memory>

#include "engine/index/srlwrapper.h"
#include "engine/ling/lingservices.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxliqyd";
enum : unsigned short { kComponent = 22, kClass = 24, kBuilderClass = 25 };

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXIntQuery

QSXIntQuery::QSXIntQuery(QSXSMEnvironment &env, QSXSearchScope *scope)
    : QSXIntQueryInterface(env, scope), env_(&env),
      fixIndexTypes_(env.get_settings().UseFixIndexTypes) {}

QSXIntQuery::QSXIntQuery(const QSXIntQuery &other)
    : QSXIntQueryInterface(other), QSXIntQueryTokens(other), env_(other.env_),
      fixIndexTypes_(other.fixIndexTypes_), queryTokens_(other.queryTokens_),
      thesaurus_(other.thesaurus_) {
  tokens_.set_probeMode(other.tokens_.get_probeMode());
  analysis_ = QSXRefCountLink<QSXZylQueryAnalysis>(new QSXZylQueryAnalysis(*env_, this));
}

QSXIntQuery &QSXIntQuery::operator=(const QSXIntQuery &other) {
  if (this == &other) return *this;
  queryTokens_ = other.queryTokens_;
  fixIndexTypes_ = other.fixIndexTypes_;
  thesaurus_ = other.thesaurus_;
  // The lists here were built from other tokens (or none): analyse again into them.
  clearTokens();
  analysed_ = 0;
  analysis_ = QSXRefCountLink<QSXZylQueryAnalysis>(new QSXZylQueryAnalysis(*env_, this));
  return *this;
}

QSXIntQuery::~QSXIntQuery() {
  closeQuietly();
  // The analysis may be shared with a builder that still lives: it must not reach this query.
  if (!analysis_.isNull() && analysis_->get_intQuery() == this) analysis_->set_intQuery(nullptr);
}

void QSXIntQuery::closeQuietly() {
  try {
    if (engine_.inSession()) engine_.endSearchSession();
  } catch (const QSXException &) {
    // Traced and logged where it was raised.
  }
  try {
    stopController();
  } catch (const QSXException &) {
  }
}

void QSXIntQuery::stopController() {
  if (started_.isNull()) return;
  QSXRefCountLink<QSXSrchIndex> index = started_;
  started_ = QSXRefCountLink<QSXSrchIndex>();
  if (QSXSearchCtr *ctr = index->get_searchCtr()) ctr->stop();
}

char QSXIntQuery::indexOption() {
  return index_.isNull() ? 0 : static_cast<char>(index_->get_indexType());
}

void QSXIntQuery::setProcessingConditions(const QSXProcessingConditions &conditions) {
  QSXIntQueryInterface::setProcessingConditions(conditions);
  if (conditions.conditionsGiven != 1) return;
  if (conditions.probes != 0) tokens_.set_probeMode('O');
  if (conditions.ranking != 0) tokens_.set_probeMode('A');
}

void QSXIntQuery::startSearchSession(QSXSMEnvironment &env,
                                     const QSXProcessingConditions &conditions,
                                     QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "startSearchSession");
  setProcessingConditions(conditions);
  QSXScopeEntryBase &entry = scope_->entryAt(0);
  engine_.setSearchLimits(conditions_);
  // A session of an earlier call is over before another index is opened.
  closeQuietly();
  {
    OpenedDrop drop(*this);
    index_ = openForSearch(env, 0);
  }
  long code = 0;
  if (!index_->startSearch(code)) {
    result.set_indexID(entry.get_indexID());
    result.set_returnCode(static_cast<unsigned short>(code));
    return;
  }
  started_ = index_;
  prepareSearch(&entry, result);
  engine_.startSearchSession(index_);
}

void QSXIntQuery::prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) {
  static const char kMethod[] = "QSXIntQuery::prepareSearch(QSXScopeEntryBase*,QSXSRLWrapper&)";
  QSXFunctionTrace trace(kComponent, kClass, "prepareSearch");
  result.set_indexID(entry->get_indexID());
  if (!analysed_) {
    if (analysis_.isNull())
      analysis_ = QSXRefCountLink<QSXZylQueryAnalysis>(new QSXZylQueryAnalysis(*env_, this));
    QSXLingServices *ling = analysis_->get_lingServices();
    if (!ling) QSX_THROW(kModule, kMethod, 420);
    try {
      ling->queryInit(index_->get_dataPath(), index_->get_indexType());
      if (thesaurus_) {
        if (thesaurus_->nameGiven == 1) ling->queryThesaurusSetName(thesaurus_->name);
        if (thesaurus_->depthGiven == 1) ling->queryThesaurusSetDepth(thesaurus_->depth);
      }
      analyze();
      if (fixIndexTypes_ == 1) analysed_ = 1;
      ling->queryThesaurusReset();
    } catch (const QSXException &e) {
      ling->queryThesaurusReset();
      QSX_PASS_ON(e, kModule, kMethod);
    }
  }
  result.set_intQuery(QSXRefCountLink<QSXIntQueryInterface>(this));
  engine_.setScope(entry);
}

void QSXIntQuery::analyze() {
  QSXFunctionTrace trace(kComponent, kClass, "analyze");
  if (analysis_.isNull())
    analysis_ = QSXRefCountLink<QSXZylQueryAnalysis>(new QSXZylQueryAnalysis(*env_, this));
  if (queryTokens_)
    for (size_t i = 0; i < queryTokens_->numberOfElements(); ++i)
      queryTokens_->elementAt(i).accept(*analysis_.get());
  if (tokens_.empty()) QSX_THROW(kModule, "QSXIntQuery::analyze()", 420);
}

int QSXIntQuery::doTheSearch(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  return static_cast<int>(engine_.doTheSearch(tokens_, conditions_, QSX_ENG_BOOLEAN, result));
}

uint32_t QSXIntQuery::runSearch(QSXSRLWrapper &result) {
  return engine_.doTheSearch(tokens_, conditions_, QSX_ENG_BOOLEAN, result);
}

void QSXIntQuery::getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) {
  QSXFunctionTrace trace(kComponent, kClass, "getExternalIDs");
  engine_.addExtDIDs(first, last, result.get_counts().value, result, conditions_);
}

void QSXIntQuery::rewindDictionaryIndex() { engine_.rewindDictionaryIndex(); }

void QSXIntQuery::endSearchSession() {
  QSXFunctionTrace trace(kComponent, kClass, "endSearchSession");
  try {
    if (engine_.inSession()) engine_.endSearchSession();
  } catch (const QSXException &) {
    closeQuietly();
    throw;
  }
  stopController();
}

void QSXIntQuery::search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                         QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "search");
  setProcessingConditions(conditions);
  engine_.setSearchLimits(conditions_);
  closeQuietly();
  OpenedDrop drop(*this);
  QSXListOfSRLs results;
  reply.put(QSXDsItemHdr(50, QSX_DS_START));
  for (size_t i = 0; i < scope_->numberOfEntries(); ++i) {
    QSXScopeEntryBase &entry = scope_->entryAt(i);
    QSXSRLWrapper *result = new QSXSRLWrapper();
    results.add(result);
    QSXRefCountLink<QSXSrchIndex> index = openForSearch(env, i);
    long code = 0;
    if (!index->startSearch(code)) {
      result->set_indexID(entry.get_indexID());
      result->set_returnCode(static_cast<unsigned short>(code));
      result->writeIndexRelatedData(reply);
      continue;
    }
    index_ = index;
    started_ = index_;
    if (fixIndexTypes_ == 0) clearTokens();
    try {
      prepareSearch(&entry, *result);
      engine_.startSearchSession(index_);
      (void)runSearch(*result);
      result->writeIndexRelatedData(reply);
      engine_.endSearchSession();
      stopController();
    } catch (const QSXException &e) {
      // The index's session ends here, so that the next index signs on without one open.
      closeQuietly();
      result->set_indexID(entry.get_indexID());
      result->set_returnCode(e.getServerRC());
      result->writeIndexRelatedData(reply);
    }
  }
  results.writeGlobalData(reply);
}

void QSXIntQuery::writeQueryProbes(QSXBuffer &reply) { tokens_.writeQueryProbes(reply, indexOption()); }

void QSXIntQuery::writeForms(QSXBuffer &reply) { tokens_.writeForms(reply, indexOption()); }

void QSXIntQuery::clearTokens() { tokens_.clear(); }

// ---------------------------------------------------------------------------------------------
// QSXIntFreeTextQuery

int QSXIntFreeTextQuery::doTheSearch(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  return static_cast<int>(runSearch(result));
}

uint32_t QSXIntFreeTextQuery::runSearch(QSXSRLWrapper &result) {
  return get_engine().doTheSearch(tokens_, conditions_, QSX_ENG_FREE_TEXT, result);
}

// ---------------------------------------------------------------------------------------------
// QSXIntHybridQuery

QSXIntHybridQuery::QSXIntHybridQuery(QSXSMEnvironment &env, QSXSearchScope *scope)
    : QSXIntFreeTextQuery(env, scope) {}

QSXIntHybridQuery::QSXIntHybridQuery(const QSXIntHybridQuery &other) : QSXIntFreeTextQuery(other) {
  freeText_.set_probeMode(other.freeText_.get_probeMode());
}

QSXIntHybridQuery::~QSXIntHybridQuery() = default;

int QSXIntHybridQuery::doTheSearch(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  return static_cast<int>(runSearch(result));
}

uint32_t QSXIntHybridQuery::runSearch(QSXSRLWrapper &result) {
  return get_engine().doTheHybridSearch(tokens_, *freeTextTokens(), conditions_, result);
}

void QSXIntHybridQuery::setProcessingConditions(const QSXProcessingConditions &conditions) {
  QSXIntQueryInterface::setProcessingConditions(conditions);
  if (conditions.probes != 0) tokens_.set_probeMode('O');
  freeText_.set_probeMode('A');
}

void QSXIntHybridQuery::clearTokens() {
  tokens_.clear();
  freeText_.clear();
}

// ---------------------------------------------------------------------------------------------
// QSXIntSMQB

QSXIntSMQB::~QSXIntSMQB() = default;

QSXIntQueryInterface *QSXIntSMQB::construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens) {
  QSXFunctionTrace trace(kComponent, kBuilderClass, "construct");
  std::unique_ptr<QSXIntQuery> query;
  switch (flags_ ? flags_->queryKind : 1) {
  case 2:
    query.reset(new QSXIntFreeTextQuery(env, scope_));
    break;
  case 3:
    query.reset(new QSXIntHybridQuery(env, scope_));
    break;
  default:
    // Kind 1; a query without tokens (kind 0) is refused by its analysis (420).
    query.reset(new QSXIntQuery(env, scope_));
    break;
  }
  analysis_ = QSXRefCountLink<QSXZylQueryAnalysis>(new QSXZylQueryAnalysis(env, query.get()));
  query->set_analysis(analysis_);
  query->set_queryTokens(&tokens);
  if (thesaurus_) query->set_thesaurus(thesaurus_);
  return query.release();
}

void qsxRegisterNativeQueryBuilder() {
  QSXIndexFamilyMakers makers = QSXIndexFactory::familyMakers(QSX_FAMILY_NATIVE);
  makers.builder = [](QSXSearchScope *scope, QSXQueryFlags *flags, QSXThesaurusOptions *thesaurus,
                      long mode) -> QSXIntQueryBuilder * {
    return new QSXIntSMQB(scope, flags, thesaurus, mode);
  };
  QSXIndexFactory::registerFamily(QSX_FAMILY_NATIVE, makers);
}
