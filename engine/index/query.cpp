// qsxsqued: the query session.
//
// (1) Purpose: the request object of a search. The parser hands it scope entries, processing
//     conditions, thesaurus options and tokens; the search command runs either the single-index
//     session (startSearchSession, doTheSearch, endSearchSession around a result wrapper) or
//     the search over all indexes (search), both through the internal query that initIntQuery
//     has the builder make.
// (2) Design: the query kind follows the tokens as they arrive: 1 Boolean, 2 free text, 3 both
//     (an attribute criterion always makes it 1). The internal query is held by a counted link;
//     a single-index wrapper takes a second link, so the query lives until both are gone.
// (3) Invariants: (a) the query owns its scope, tokens and thesaurus options; (b) intQuery is
//     empty until initIntQuery, and empty after it only when the scope's only index is not
//     available; (c) a scope of more than one entry never reaches a single-index session.
// (4) Single thread.
#include "engine/index/query.h"

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxsqued";
const unsigned short kComponent = 16;
const unsigned short kClass = 23;

} // namespace

QSXQuery::QSXQuery(QSXSMEnvironment &env)
    : scope_(std::make_unique<QSXSearchScope>()), env_(env),
      tokens_(std::make_unique<QSXQueryTokenList>()) {}

QSXQuery::~QSXQuery() = default;

void QSXQuery::setScope(QSXSearchScope *scope) {
  QSXFunctionTrace trace(kComponent, kClass, "setScope");
  scope_.reset(scope);
}

void QSXQuery::clearScope() { scope_.reset(); }

void QSXQuery::clearQueryText() { tokens_.reset(); }

void QSXQuery::add(const QSXProcessingConditions &c) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << "QSXProcessingConditions ";
  conditions_.takeFrom(c);
}

void QSXQuery::add(QSXScopeEntryBase *entry) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << " QSXScopeEntryBase ";
  if (!scope_) scope_ = std::make_unique<QSXSearchScope>();
  scope_->add(entry);
}

void QSXQuery::appendToken(std::unique_ptr<QSXQueryToken> token) {
  if (!tokens_) tokens_ = std::make_unique<QSXQueryTokenList>();
  tokens_->add(std::move(token));
}

void QSXQuery::add(const QSXAttributeCriterion &criterion) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << "QSXAttributeCriterion ";
  appendToken(std::make_unique<QSXAttributeCriterion>(criterion));
  flags_.queryKind = 1;
}

// A term criterion: a copy joins the tokens; the kind becomes 3 after free text, else 1.
template <class Criterion>
void QSXQuery::addCriterion(const Criterion &criterion, const char *className) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << className;
  appendToken(std::make_unique<Criterion>(criterion));
  flags_.queryKind = flags_.queryKind == 2 ? 3 : 1;
}

void QSXQuery::add(const QSXProximityQueryCriterion &c) { addCriterion(c, "QSXProximityQueryCriterion "); }
void QSXQuery::add(const QSXNegatedQueryCriterion &c) { addCriterion(c, "QSXNegatedQueryCriterion "); }
void QSXQuery::add(const QSXQueryCriterion &c) { addCriterion(c, "QSXQueryCriterion "); }

void QSXQuery::add(const QSXFreeTextArgument &argument) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << "QSXFreeTextArgument ";
  appendToken(std::make_unique<QSXFreeTextArgument>(argument));
  flags_.queryKind = flags_.queryKind == 1 ? 3 : 2;
}

void QSXQuery::add(QSXTokenType type) {
  QSXFunctionTrace trace(kComponent, kClass, "add");
  trace << " QSXTokenType = " << static_cast<unsigned short>(type);
  if (type == QSX_TOKEN_AND || type == QSX_TOKEN_OR) appendToken(std::make_unique<QSXOperatorToken>(type));
}

void QSXQuery::startSubquery() { appendToken(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_OPEN)); }
void QSXQuery::endSubquery() { appendToken(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_CLOSE)); }

void QSXQuery::setThesaurusName(const QSXString &name) {
  QSXFunctionTrace trace(kComponent, kClass, "setThesaurusName");
  if (!thesaurus_) {
    thesaurus_ = std::make_unique<QSXThesaurusOptions>();
    thesaurus_->depth = 1;
  }
  thesaurus_->name = OsClFilename(name.getData(), static_cast<unsigned>(name.length()));
  (void)thesaurus_->name.setNewExtension("");
  thesaurus_->nameGiven = 1;
}

void QSXQuery::setThesaurusDepth(unsigned short depth) {
  QSXFunctionTrace trace(kComponent, kClass, "setThesaurusDepth");
  if (!thesaurus_) thesaurus_ = std::make_unique<QSXThesaurusOptions>();
  thesaurus_->depth = depth;
  thesaurus_->depthGiven = 1;
}

void QSXQuery::initIntQuery() {
  QSXFunctionTrace trace(kComponent, kClass, "initIntQuery");
  if (!scope_) scope_ = std::make_unique<QSXSearchScope>();
  if (!tokens_) tokens_ = std::make_unique<QSXQueryTokenList>();
  const long mode = conditions_.conditionsGiven ? conditions_.ranking : 0;
  QSXIntQueryBuilder builder(scope_.get(), &flags_, thesaurus_.get(), mode);
  intQuery_ = QSXRefCountLink<QSXIntQueryInterface>(builder.construct(env_, *tokens_));
}

void QSXQuery::startSearchSession(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "startSearchSession");
  conditions_.conditionsGiven = 1;
  conditions_.probes = 1;
  if (scope_ && scope_->numberOfEntries() > 1)
    ::qsxRaise(QSXException(454), kModule, "QSXQuery::startSearchSession(QSXSRLWrapper&)", 337);
  initIntQuery();
  if (!intQuery_.isNull()) {
    intQuery_->startSearchSession(env_, conditions_, result);
    return;
  }
  const QSXScopeEntryBase &entry = scope_->entryAt(0);
  result.set_indexID(entry.get_indexID());
  result.set_returnCode(entry.get_returnCode());
}

int QSXQuery::doTheSearch(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  return intQuery_.isNull() ? 0 : intQuery_->doTheSearch(result);
}

void QSXQuery::endSearchSession() {
  QSXFunctionTrace trace(kComponent, kClass, "endSearchSession");
  if (!intQuery_.isNull()) intQuery_->endSearchSession();
}

void QSXQuery::search(QSXBuffer &reply, int single) {
  QSXFunctionTrace trace(kComponent, kClass, "search");
  trace << "QSXBuffer ";
  if (single == 1) {
    conditions_.conditionsGiven = 1;
    conditions_.probes = 1;
  }
  initIntQuery();
  if (intQuery_.isNull()) {
    writeUnavailableReply(reply);
    return;
  }
  intQuery_->search(env_, conditions_, reply);
}

// The reply of a search whose only index is not available: that index's result with its name
// and return code, totals 0.
void QSXQuery::writeUnavailableReply(QSXBuffer &reply) {
  const QSXScopeEntryBase &entry = scope_->entryAt(0);
  QSXSRLWrapper result;
  result.set_indexID(entry.get_indexID());
  result.set_returnCode(entry.get_returnCode());
  result.write(reply);
}
