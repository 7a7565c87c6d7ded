// Query tokens, term criteria and search arguments.
//
// (1) Purpose: the tokens a query is made of, in input order; each dispatches to the query
//     analysis of the index's engine and checks itself against the index type.
// (2) Design: the parser builds a criterion, adds one argument (or, for proximity, several) and
//     hands it to the query. The compliance pass calls complies2 on every token once the index
//     type is known; the first failure ends it. A negated criterion on a native index whose
//     sections are allowed moves its negation onto the shared section list.
// (3) Invariants: (a) a criterion owns its arguments, an argument its terms; copies are deep
//     except for the section list, which copies share through the counted link; (b) a
//     QSXQueryCriterion's argument never holds a negated term when added; (c) an exception
//     leaves every object whole (owned pointers), though earlier terms may stay negated.
// (4) Single thread; the section list is shared only within the process.
#include "engine/index/querytoken.h"

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqtokd";
const unsigned short kComponent = 16;
const unsigned short kClassGlobal = 17;
const unsigned short kClassCriterion = 18;
const unsigned short kClassNegated = 19;
const unsigned short kClassProximity = 20;
const unsigned short kClassArgument = 37;

std::unique_ptr<QSXSearchArgument> copyOf(const std::unique_ptr<QSXSearchArgument> &a) {
  return a ? std::make_unique<QSXSearchArgument>(*a) : nullptr;
}

} // namespace

void QSXQueryToken::complies2(QSXIndexType &, bool, QSXDocumentModel **) {}

// ---------------------------------------------------------------------------------------------
// QSXSearchArgument

QSXSearchArgument::QSXSearchArgument() { terms_.reserve(100); }

QSXSearchArgument::QSXSearchArgument(const QSXSearchArgument &other)
    : combination_(other.combination_), negatedTerm_(other.negatedTerm_) {
  terms_.reserve(other.terms_.size());
  for (const auto &t : other.terms_) append(*t);
}

QSXSearchArgument &QSXSearchArgument::operator=(const QSXSearchArgument &other) {
  if (this != &other) {
    QSXSearchArgument copy(other);
    terms_.swap(copy.terms_);
    combination_ = copy.combination_;
    negatedTerm_ = copy.negatedTerm_;
  }
  return *this;
}

QSXSearchArgument::~QSXSearchArgument() = default;

void QSXSearchArgument::append(const QSXSearchTermBase &term) {
  std::unique_ptr<QSXSearchTermBase> copy(term.clone());
  terms_.push_back(std::move(copy));
}

void QSXSearchArgument::add(const QSXSearchTerm &term) {
  QSXFunctionTrace trace(kComponent, kClassArgument, "add");
  append(term);
  if (term.get_qualifier().isNegated()) negatedTerm_ = 1;
}
void QSXSearchArgument::add(const QSXSynonymSearchTerm &term) { append(term); }
void QSXSearchArgument::add(const QSXThesaurusSearchTerm &term) { append(term); }
void QSXSearchArgument::add(const QSXSoundexSearchTerm &term) { append(term); }

void QSXSearchArgument::complies2(QSXIndexType &type) {
  for (auto &t : terms_) t->complies2(type);
}

void QSXSearchArgument::setNegated() {
  QSXFunctionTrace trace(kComponent, kClassArgument, "setNegated");
  for (auto &t : terms_) {
    if (t->get_qualifier().get_precision() == 'S')
      QSX_THROW(kModule, "QSXSearchArgument::setNegated()", 452);
    t->setNegated();
  }
}

void QSXSearchArgument::resetNegated() {
  for (auto &t : terms_) t->resetNegated();
}

void QSXSearchArgument::reset() {
  terms_.clear();
  combination_ = QSX_TOKEN_OR;
  negatedTerm_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Criteria

void QSXGlobalQueryCriterion::checkSections(bool documentModels) const {
  QSXFunctionTrace trace(kComponent, kClassGlobal, "complies2");
  if (!sections_.isNull() && !documentModels)
    QSX_THROW(kModule, "QSXGlobalQueryCriterion::complies2(QSXIndexType&,bool,QSXDocumentModel**)", 446);
}

QSXSingleArgumentCriterion::QSXSingleArgumentCriterion(const QSXSingleArgumentCriterion &other)
    : QSXGlobalQueryCriterion(other), argument_(copyOf(other.argument_)) {}

QSXSingleArgumentCriterion &
QSXSingleArgumentCriterion::operator=(const QSXSingleArgumentCriterion &other) {
  if (this != &other) {
    argument_ = copyOf(other.argument_);
    sections_ = other.sections_;
  }
  return *this;
}

QSXSingleArgumentCriterion::~QSXSingleArgumentCriterion() = default;

void QSXQueryCriterion::add(QSXSearchArgument &argument) {
  static const char kFn[] = "QSXQueryCriterion::add(QSXSearchArgument&)";
  QSXFunctionTrace trace(kComponent, kClassCriterion, "add");
  if (argument.hasNegatedTerm()) QSX_THROW(kModule, kFn, 451);
  if (argument_) QSX_THROW(kModule, kFn, 451);
  auto copy = std::make_unique<QSXSearchArgument>(argument);
  copy->set_combination(QSX_TOKEN_OR);
  argument_ = std::move(copy);
}

void QSXQueryCriterion::complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **) {
  QSXFunctionTrace trace(kComponent, kClassCriterion, "complies2");
  checkSections(documentModels);
  if (argument_) argument_->complies2(type);
}

void QSXNegatedQueryCriterion::add(QSXSearchArgument &argument) {
  QSXFunctionTrace trace(kComponent, kClassNegated, "add");
  if (argument_) QSX_THROW(kModule, "QSXNegatedQueryCriterion::add(QSXSearchArgument&)", 452);
  argument_ = std::make_unique<QSXSearchArgument>(argument);
  argument_->setNegated();
  argument_->set_combination(QSX_TOKEN_AND);
}

void QSXNegatedQueryCriterion::complies2(QSXIndexType &type, bool documentModels,
                                         QSXDocumentModel **) {
  QSXFunctionTrace trace(kComponent, kClassNegated, "complies2");
  checkSections(documentModels);
  if (argument_) argument_->complies2(type);
  if (!qsxIsNgramType(type) && !sections_.isNull() && documentModels) {
    if (argument_) {
      argument_->resetNegated();
      argument_->set_combination(QSX_TOKEN_OR);
    }
    sections_->setNegated();
  }
}

QSXProximityQueryCriterion::QSXProximityQueryCriterion(const QSXProximityQueryCriterion &other)
    : QSXGlobalQueryCriterion(other), kind_(other.kind_) {
  arguments_.reserve(other.arguments_.size());
  for (const auto &a : other.arguments_) arguments_.push_back(std::make_unique<QSXSearchArgument>(*a));
}

QSXProximityQueryCriterion &
QSXProximityQueryCriterion::operator=(const QSXProximityQueryCriterion &other) {
  if (this != &other) {
    QSXProximityQueryCriterion copy(other);
    arguments_.swap(copy.arguments_);
    kind_ = other.kind_;
    sections_ = other.sections_;
  }
  return *this;
}

QSXProximityQueryCriterion::~QSXProximityQueryCriterion() = default;

void QSXProximityQueryCriterion::add(QSXSearchArgument &argument) {
  QSXFunctionTrace trace(kComponent, kClassProximity, "add");
  argument.set_combination(QSX_TOKEN_OR);
  arguments_.push_back(std::make_unique<QSXSearchArgument>(argument));
}

void QSXProximityQueryCriterion::complies2(QSXIndexType &type, bool documentModels,
                                           QSXDocumentModel **) {
  QSXFunctionTrace trace(kComponent, kClassProximity, "complies2");
  checkSections(documentModels);
  for (auto &a : arguments_) a->complies2(type);
}
