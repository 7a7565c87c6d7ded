// qsxjiqyd: the n-gram internal query: what the analysis fills (words, items, order strings,
// thesaurus word information). Word texts point into owned buffers of the term array or into the
// word information here, so they live exactly as long as the query.
#include "engine/ngram/intquery.h"

#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjiqyd";

ReqParms *newBlock(const char *fn) {
  ReqParms *p = ReqParms::Create();
  if (!p) QSX_THROW(kModule, fn, QSX_MSG_OUT_OF_STORAGE);
  return p;
}

[[noreturn]] void notBuilt(const char *fn) { QSX_THROW(kModule, fn, 446, "n-gram search"); }

} // namespace

QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment &env, QSXSearchScope *scope)
    : QSXIntQueryInterface(env, scope),
      searchOrder_(newBlock("QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment&,QSXSearchScope*)")),
      env_(&env),
      itemOrder_(newBlock("QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment&,QSXSearchScope*)")) {}

QSXVLTIntQuery::~QSXVLTIntQuery() = default;

void QSXVLTIntQuery::startSearchSession(QSXSMEnvironment &, const QSXProcessingConditions &,
                                        QSXSRLWrapper &) {
  notBuilt("QSXVLTIntQuery::startSearchSession(QSXSMEnvironment&,QSXProcessingConditions&,QSXSRLWrapper&)");
}

int QSXVLTIntQuery::doTheSearch(QSXSRLWrapper &) {
  notBuilt("QSXVLTIntQuery::doTheSearch(QSXSRLWrapper&)");
}

void QSXVLTIntQuery::getExternalIDs(QSXSRLWrapper &, unsigned long, unsigned long) {
  notBuilt("QSXVLTIntQuery::getExternalIDs(QSXSRLWrapper&,unsigned long,unsigned long)");
}

void QSXVLTIntQuery::endSearchSession() { notBuilt("QSXVLTIntQuery::endSearchSession()"); }

void QSXVLTIntQuery::search(QSXSMEnvironment &, const QSXProcessingConditions &, QSXBuffer &) {
  notBuilt("QSXVLTIntQuery::search(QSXSMEnvironment&,QSXProcessingConditions&,QSXBuffer&)");
}

void QSXVLTIntQuery::prepareSearch(QSXScopeEntryBase *, QSXSRLWrapper &) {
  notBuilt("QSXVLTIntQuery::prepareSearch(QSXScopeEntryBase*,QSXSRLWrapper&)");
}

QSXVLTNUXTWordInf *QSXVLTIntQuery::addWordInf(unsigned long value) {
  if (wordInfs_.size() == wordInfs_.capacity()) wordInfs_.reserve(wordInfs_.capacity() + 10);
  wordInfs_.emplace_back(new QSXVLTNUXTWordInf(static_cast<uint32_t>(value)));
  return wordInfs_.back().get();
}
