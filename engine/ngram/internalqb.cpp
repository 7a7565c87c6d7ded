// qsxjiqbd: the n-gram internal query builder: query object, analysis walk, empty-query check.
#include "engine/ngram/internalqb.h"

#include "engine/server/indexfactory.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
// Turns a parsed token list into an n-gram query. construct makes the query, lets a new analysis
// visit the tokens in order to fill its words, items and order strings, and then releases it to
// the caller. The registration function makes the index factory create this builder for the n-gram
// family.
const char kModule[] = "qsxjiqbd";
} // namespace

QSXVLTInternalQB::QSXVLTInternalQB(QSXSearchScope *scope, QSXQueryFlags *flags,
                                   QSXThesaurusOptions *thesaurus, long mode)
    : QSXIntQueryBuilder(scope, flags, thesaurus, mode) {}

QSXVLTInternalQB::QSXVLTInternalQB(const QSXVLTInternalQB &other)
    : QSXIntQueryBuilder(other.scope_, other.flags_, other.thesaurus_, other.mode_) {}

QSXVLTInternalQB::~QSXVLTInternalQB() = default;

QSXVLTQueryAnalysis *QSXVLTInternalQB::createAnalysis(QSXVLTIntQuery &query) {
  return new QSXVLTQueryAnalysis(query);
}

QSXIntQueryInterface *QSXVLTInternalQB::construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens) {
  QSXFunctionTrace trace(26, 3, "construct");
  std::unique_ptr<QSXVLTIntQuery> query(new QSXVLTIntQuery(env, scope_));
  query->set_thesaurus(thesaurus_);
  analysis_.reset(createAnalysis(*query));
  // Must come before the walk: the analysis takes data paths from these opened indexes where it
  // can.
  analysis_->useOpened(&opened_);
  for (size_t i = 0; i < tokens.numberOfElements(); ++i) tokens.elementAt(i).accept(*analysis_);
  // Blank terms are dropped during the walk, so a query of one blank term ends here.
  if (query->get_searchOrder().length == 0 && query->get_itemOrder().length == 0)
    QSX_THROW(kModule, "QSXVLTInternalQB::construct(QSXSMEnvironment&,QSXQueryTokenList&)", 420);
  return query.release();
}

void qsxRegisterVLTQueryBuilder() {
  // Starts from the makers already registered, because registerFamily takes the whole set.
  QSXIndexFamilyMakers makers = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  makers.builder = [](QSXSearchScope *scope, QSXQueryFlags *flags, QSXThesaurusOptions *thesaurus,
                      long mode) -> QSXIntQueryBuilder * {
    return new QSXVLTInternalQB(scope, flags, thesaurus, mode);
  };
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, makers);
}
