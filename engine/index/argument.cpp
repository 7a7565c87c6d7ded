// Free-text arguments and attribute criteria.
//
// (1) Purpose: the two token kinds besides the term criteria: a text searched as one piece, and
//     comparisons of typed document attributes in attribute sections.
// (2) Design: the parser builds an attribute criterion condition by condition (values, then the
//     following operator and parentheses on the last condition) and hands it to the query. The
//     compliance pass refuses free text on n-gram indexes, sections where the indexes have no
//     document models, and attribute sections of differing types within one group (1805).
// (3) Invariants: (a) a condition holds at most two values; (b) a free-text argument always
//     owns a term; (c) copies share the section list and copy terms and values.
// (4) Single thread.
#include "engine/index/argument.h"

#include "services/error/exception.h"
#include "services/records/attribute.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqargd";
const unsigned short kComponent = 16;
const unsigned short kClassFreeText = 1;
const unsigned short kClassArgument = 39;
const unsigned short kClassCriterion = 41;

std::unique_ptr<QSXVarChar> copyOf(const std::unique_ptr<QSXVarChar> &v) {
  return v ? std::make_unique<QSXVarChar>(*v) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXFreeTextArgument

QSXFreeTextArgument::QSXFreeTextArgument(const QSXSearchTermBase &term) : term_(term.clone()) {}

QSXFreeTextArgument::QSXFreeTextArgument(const QSXFreeTextArgument &other)
    : QSXQueryToken(other), term_(other.term_->clone()), sections_(other.sections_) {}

QSXFreeTextArgument &QSXFreeTextArgument::operator=(const QSXFreeTextArgument &other) {
  if (this != &other) {
    term_.reset(other.term_->clone());
    sections_ = other.sections_;
  }
  return *this;
}

QSXFreeTextArgument::~QSXFreeTextArgument() = default;

void QSXFreeTextArgument::complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **) {
  static const char kFn[] = "QSXFreeTextArgument::complies2(QSXIndexType&,bool,QSXDocumentModel**)";
  QSXFunctionTrace trace(kComponent, kClassFreeText, "complies2");
  if (qsxIsNgramType(type)) QSX_THROW(kModule, kFn, 439, "FREETEXT", "QSX_VLT");
  if (!sections_.isNull() && !documentModels) QSX_THROW(kModule, kFn, 446);
  term_->complies2(type);
}

// ---------------------------------------------------------------------------------------------
// Attribute conditions

QSXAttributeCondition::QSXAttributeCondition(QSXComparison comparison, unsigned short ccsid,
                                             const QSXVarChar &value)
    : comparison_(comparison), ccsid_(ccsid), value_(std::make_unique<QSXVarChar>(value)) {}

QSXAttributeCondition::QSXAttributeCondition(const QSXAttributeCondition &other)
    : comparison_(other.comparison_), ccsid_(other.ccsid_), value_(copyOf(other.value_)) {}

QSXAttributeCondition &QSXAttributeCondition::operator=(const QSXAttributeCondition &other) {
  if (this != &other) {
    value_ = copyOf(other.value_);
    comparison_ = other.comparison_;
    ccsid_ = other.ccsid_;
  }
  return *this;
}

QSXAttributeCondition::~QSXAttributeCondition() = default;

namespace {

// The single value of the condition's text read as attribute type A; 1803 otherwise.
template <class A> float singleValue(const QSXAttributeCondition &c, const char *function) {
  if (c.get_length() > 0xFFFF) QSX_THROW(kModule, function, 1803);
  A attribute(c.get_text(), static_cast<unsigned short>(c.get_length()),
              static_cast<QSXEnumCCSID>(c.get_CCSID()));
  if (attribute.isInvalid() || attribute.get_count() != 1) QSX_THROW(kModule, function, 1803);
  return attribute.get_value(0);
}

} // namespace

float QSXAttributeCondition::analyzeFloat() const {
  return singleValue<QSXAttributeFloat>(*this, "QSXAttributeCondition::analyzeFloat()");
}

float QSXAttributeCondition::analyzeInteger() const {
  return singleValue<QSXAttributeInteger>(*this, "QSXAttributeCondition::analyzeInteger()");
}

float QSXAttributeCondition::analyzeTime() const {
  return singleValue<QSXAttributeTime>(*this, "QSXAttributeCondition::analyzeTime()");
}

float QSXAttributeCondition::analyzeDate() const {
  return singleValue<QSXAttributeDate>(*this, "QSXAttributeCondition::analyzeDate()");
}

QSXAttributeArgument::~QSXAttributeArgument() = default;

void QSXAttributeArgument::addValue(QSXComparison comparison, unsigned short ccsid,
                                    const QSXVarChar &value) {
  if (count_ >= 2)
    QSX_THROW(kModule, "QSXAttributeArgument::addValue(QSXComparison,unsigned short,const QSXVarChar&)", 116);
  values_[count_] = QSXAttributeCondition(comparison, ccsid, value);
  ++count_;
}

void QSXAttributeArgument::complies2(QSXIndexType &, bool documentModels, QSXDocumentModel **models) {
  QSXFunctionTrace trace(kComponent, kClassArgument, "complies2");
  if (!documentModels)
    QSX_THROW(kModule, "QSXAttributeArgument::complies2(QSXIndexType&,bool,QSXDocumentModel**)", 446);
  if (sections_.isNull()) return;
  for (size_t i = 0; i < sections_->numberOfGroups(); ++i) sections_->groupAt(i).checkTypes(models);
}

QSXAttributeCriterion::QSXAttributeCriterion() { conditions_.reserve(100); }
QSXAttributeCriterion::~QSXAttributeCriterion() = default;

void QSXAttributeCriterion::complies2(QSXIndexType &type, bool documentModels,
                                      QSXDocumentModel **models) {
  QSXFunctionTrace trace(kComponent, kClassCriterion, "complies2");
  if (!documentModels)
    QSX_THROW(kModule, "QSXAttributeCriterion::complies2(QSXIndexType&,bool,QSXDocumentModel**)", 446);
  for (QSXAttributeArgument &c : conditions_) c.complies2(type, documentModels, models);
}
