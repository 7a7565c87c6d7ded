// qsxqiqbd: the internal query builder, and the base of the internal queries.
//
// (1) Purpose: one query model serves every index type; the builder settles the index type of
//     a search, checks the query against it and has the family's engine build the internal
//     query that searches.
// (2) Design: complies2IndexType opens each index of the scope once (QSXSrchIndex, foreground):
//     an index that cannot be opened or is not available (suspended) keeps its return code in its scope
//     entry; an available one is marked accessible and brings its type and, when it uses one,
//     its document model. The first available index sets the type; later ones must fit it
//     (2 and 3 mix as 3; an n-gram index may follow a native one; anything else is 427). Then
//     every token checks itself against the type, the all-models flag and the models. construct
//     dispatches on the type to the builder the family registered with QSXIndexFactory.
// (3) Invariants: (a) no token is checked when the types conflict; (b) the opened indexes, and
//     with them the document models handed to the tokens, live until the check ends; (c) the
//     family builder is deleted before construct returns, exceptions included;
//     (d) the opened indexes go to the query construct made, whose next session or search uses
//     each at most once and only while it is current (the same registration and status byte);
//     any other use opens the index afresh, so a change between two searches is seen.
// (4) Single thread; the family registry is process-wide and set before searches run.
#include "engine/index/intquery.h"

#include "engine/server/indexfactory.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqiqbd";
const unsigned short kBuilderComponent = 12;
const unsigned short kBuilderClass = 2;
const unsigned short kQueryComponent = 16;
const unsigned short kQueryClass = 12;

// The line of the 427 refusal for a later index of type u.
unsigned long conflictLine(QSXIndexType u) {
  switch (u) {
  case QSX_LING: return 124;
  case QSX_PREC: return 135;
  case QSX_DUAL: return 149;
  case QSX_NORM: return 159;
  default: return 164;
  }
}

// One index of the scope, opened: null with its return code when it cannot be searched.
QSXRefCountLink<QSXSrchIndex> openIndex(QSXSMEnvironment &env, const QSXIndexID &id, long &rc) {
  rc = 0;
  QSXRefCountLink<QSXSrchIndex> index;
  try {
    index = QSXRefCountLink<QSXSrchIndex>(new QSXSrchIndex(env, id, QSX_FOREGROUND));
  } catch (const QSXException &e) {
    rc = e.getServerRC();
    return QSXRefCountLink<QSXSrchIndex>();
  }
  int status = 0;
  if (!index->get_queryCount(status)) {
    rc = status;
    return QSXRefCountLink<QSXSrchIndex>();
  }
  return index;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXIntQueryInterface

QSXIntQueryInterface::QSXIntQueryInterface(QSXSMEnvironment &, QSXSearchScope *scope)
    : scope_(scope) {
  QSXFunctionTrace trace(kQueryComponent, kQueryClass, "QSXIntQueryInterface");
  if (!scope || scope->numberOfEntries() == 0) throw QSXException(415);
}

QSXIntQueryInterface::QSXIntQueryInterface(const QSXIntQueryInterface &other)
    : QSXRefCountTarget(other), scope_(other.scope_), index_(other.index_),
      conditions_(other.conditions_), word1_(other.word1_), word2_(other.word2_) {}

QSXIntQueryInterface::~QSXIntQueryInterface() = default;

QSXRefCountLink<QSXSrchIndex> QSXIntQueryInterface::openForSearch(QSXSMEnvironment &env, size_t i) {
  const QSXIndexID &id = scope_->entryAt(i).get_indexID();
  if (i < opened_.size() && !opened_[i].isNull()) {
    QSXRefCountLink<QSXSrchIndex> index = opened_[i];
    opened_[i] = QSXRefCountLink<QSXSrchIndex>();
    if (index->get_indexID() == id && index->isCurrent()) return index;
  }
  return QSXRefCountLink<QSXSrchIndex>(new QSXSrchIndex(env, id, QSX_FOREGROUND));
}

void QSXIntQueryInterface::writeQueryProbes(QSXBuffer &) {}
void QSXIntQueryInterface::writeForms(QSXBuffer &) {}

void QSXIntQueryInterface::setProcessingConditions(const QSXProcessingConditions &c) {
  conditions_.takeFrom(c);
}

// ---------------------------------------------------------------------------------------------
// QSXIntQueryBuilder

QSXIntQueryBuilder::~QSXIntQueryBuilder() = default;

QSXIntQueryInterface *QSXIntQueryBuilder::construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens) {
  static const char kFn[] = "QSXIntQueryBuilder::construct(QSXSMEnvironment&,QSXQueryTokenList&)";
  QSXFunctionTrace trace(kBuilderComponent, kBuilderClass, "construct");
  QSXIndexType type = QSX_PREC;
  complies2IndexType(env, tokens, type);
  if (scope_->numberOfEntries() == 1 && !scope_->entryAt(0).isAccessible()) return nullptr;

  QSXIndexFamily family;
  switch (type) {
  case QSX_VLT:
  case QSX_VLTC:
    family = QSX_FAMILY_NGRAM;
    break;
  case QSX_LING:
  case QSX_DUAL:
  case QSX_PREC:
  case QSX_NORM:
    family = QSX_FAMILY_NATIVE;
    break;
  default:
    ::qsxRaise(QSXException(1106), kModule, kFn, 230);
  }
  const QSXIndexFamilyMakers &makers = QSXIndexFactory::familyMakers(family);
  if (!makers.builder) QSX_THROW(kModule, kFn, 446, QSXIndexFactory::familyName(family));
  std::unique_ptr<QSXIntQueryBuilder> builder(makers.builder(scope_, flags_, thesaurus_, mode_));
  if (!builder) QSX_THROW(kModule, kFn, 446, QSXIndexFactory::familyName(family));
  if (family == QSX_FAMILY_NATIVE) flags_->indexType = type;
  // The family's builder sees the indexes opened here while it constructs; the query's session
  // then takes them over instead of opening them again.
  builder->opened_ = std::move(opened_);
  opened_.clear();
  QSXIntQueryInterface *query = builder->construct(env, tokens);
  if (query) query->adoptOpened(std::move(builder->opened_));
  builder->opened_.clear();
  return query;
}

void QSXIntQueryBuilder::mergeIndexType(QSXIndexType &type, QSXIndexType later) {
  if (later == type) return;
  if (later == QSX_PREC && type == QSX_DUAL) {
    type = QSX_PREC;
    return;
  }
  if (later == QSX_DUAL && type == QSX_PREC) return; // stays 3
  if (later == QSX_VLT || later == QSX_VLTC) return;  // an n-gram index leaves the type
  ::qsxRaise(QSXException(427), kModule,
             "QSXIntQueryBuilder::complies2IndexType(QSXSMEnvironment&,QSXQueryTokenList&,QSXIndexType&)",
             conflictLine(later));
}

void QSXIntQueryBuilder::complies2IndexType(QSXSMEnvironment &env, QSXQueryTokenList &tokens,
                                            QSXIndexType &type) {
  QSXFunctionTrace trace(kBuilderComponent, kBuilderClass, "complies2IndexType");
  const size_t n = scope_->numberOfEntries();
  // The models handed to the tokens: null-terminated; they belong to the opened indexes.
  std::vector<QSXDocumentModel *> models;
  models.reserve(n + 1);
  opened_.assign(n, QSXRefCountLink<QSXSrchIndex>());
  bool allModels = false;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    QSXScopeEntryBase &entry = scope_->entryAt(i);
    long rc = 0;
    QSXRefCountLink<QSXSrchIndex> index = openIndex(env, entry.get_indexID(), rc);
    if (index.isNull()) {
      entry.set_returnCode(static_cast<unsigned short>(rc));
      if (n == 1) return; // nothing to search: the type stays, no token is checked
      continue;
    }
    entry.set_accessible(1);
    const QSXIndexType u = index->get_indexType();
    const bool hasModel = index->isIndexFlagSet(0) && index->get_documentModel();
    if (hasModel) models.push_back(index->get_documentModel());
    opened_[i] = index;
    if (first) {
      type = u;
      allModels = hasModel;
      first = false;
      continue;
    }
    allModels = allModels && hasModel;
    mergeIndexType(type, u);
  }
  models.push_back(nullptr);
  for (size_t i = 0; i < tokens.numberOfElements(); ++i)
    tokens.elementAt(i).complies2(type, allModels, models.data());
}
