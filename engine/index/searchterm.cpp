// Search terms and their qualifiers: the option checks against the index type and the mask
// encoding.
//
// (1) Purpose: a term is one word or phrase of a query with the options that say how it is to be
//     matched. The parser builds terms, the arguments keep clones, the query analysis reads them.
// (2) Design: the checks run in a fixed order and the first failure raises its message; the
//     order decides which message a term with several rejected options gets. complies2 of the
//     qualifier runs first, then the base's language checks, then those of the term's kind.
// (3) Invariants: (a) a failing complies2 changes nothing of the term but the dual flag (it is
//     set before the n-gram checks); (b) after encodeMasks a set mask is 1 (single) or 2
//     (multiple) and the text holds those bytes where the mask characters were.
// (4) Single thread; nothing shared.
#include "engine/index/searchterm.h"

#include <string>

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqsrtd";
const unsigned short kComponent = 16;
const unsigned short kClassQualifier = 13;
const unsigned short kClassMasks = 14;
const unsigned short kClassTermBase = 24;
const unsigned short kClassTerm = 25;

// Languages: the only one that allows the n-gram boundary option, and two that the native
// indexes never accept.
const unsigned short kBoundaryLanguage = 11438;
const unsigned short kNoNativeLanguage1 = 8554;
const unsigned short kNoNativeLanguage2 = 21164;

[[noreturn]] void raiseKeyword(const char *function, unsigned long line, const char *keyword,
                               const char *typeName) {
  ::qsxRaise(::QSXException(439, keyword, typeName), kModule, function, line);
}

} // namespace

const char *qsxIndexTypeName(QSXIndexType type) {
  switch (type) {
  case QSX_LING: return "QSX_LING";
  case QSX_DUAL: return "QSX_DUAL";
  case QSX_PREC: return "QSX_PREC";
  case QSX_VLT: return "QSX_VLT";
  case QSX_VLTC: return "QSX_VLTC";
  default: return "";
  }
}

// ---------------------------------------------------------------------------------------------
// QSXSearchTermQualifier

void QSXSearchTermQualifier::set_processingLevel(unsigned char level) {
  level_ = level;
  if (level == 1 || level == 4) precision_ = 'S';
}

void QSXSearchTermQualifier::complies2(QSXIndexType &type) {
  static const char kFn[] = "QSXSearchTermQualifier::complies2(QSXIndexType&)";
  QSXFunctionTrace trace(kComponent, kClassQualifier, "complies2");
  const char *name = qsxIndexTypeName(type);
  const bool ngram = qsxIsNgramType(type);

  if (level_ == levelLemma && type == QSX_PREC) QSX_THROW(kModule, kFn, 432);
  if (level_ == levelPrecise && type == QSX_LING) QSX_THROW(kModule, kFn, 431);
  if (level_ == levelInflect && ngram) raiseKeyword(kFn, __LINE__, "INFLECT", name);

  dual_ = 'T';
  if (type == QSX_DUAL &&
      (level_ == levelLemma || level_ == 1 || level_ == 4 || level_ == levelNone))
    dual_ = 'F';

  if (ngram) {
    if (precision_ != 'A') QSX_THROW(kModule, kFn, 437);
    if (subt_) raiseKeyword(kFn, __LINE__, "SUBT", name);
  } else {
    if (matching_ != matchingNone) QSX_THROW(kModule, kFn, 436);
    if (boundary_) QSX_THROW(kModule, kFn, 444);
    if (estem_) raiseKeyword(kFn, __LINE__, "ESTEM", name);
  }
  if (type != QSX_VLTC && csens_) raiseKeyword(kFn, __LINE__, "CSENS", name);
}

// ---------------------------------------------------------------------------------------------
// QSXMaskedSrchTermQualifier

// Sets one mask unless the other mask is set to the same character (433 with that character).
void QSXMaskedSrchTermQualifier::setMask(int32_t &set, char &mask, int32_t otherSet, char other,
                                         char c, const char *function) {
  QSXFunctionTrace trace(kComponent, kClassMasks, function);
  if (otherSet && other == c) {
    const char insert[2] = {c, 0};
    QSX_THROW(kModule, function, 433, insert);
  }
  set = 1;
  mask = c;
}

void QSXMaskedSrchTermQualifier::setSingleCharMask(char c) {
  setMask(singleSet_, single_, multipleSet_, multiple_, c,
          "QSXMaskedSrchTermQualifier::setSingleCharMask(char)");
}

void QSXMaskedSrchTermQualifier::setMultipleCharMask(char c) {
  setMask(multipleSet_, multiple_, singleSet_, single_, c,
          "QSXMaskedSrchTermQualifier::setMultipleCharMask(char)");
}

// ---------------------------------------------------------------------------------------------
// Terms

QSXSearchTermBase::QSXSearchTermBase(const QSXString &text) : text_(text) {}
QSXSearchTermBase::~QSXSearchTermBase() = default;

void QSXSearchTermBase::complies2(QSXIndexType &type) {
  static const char kFn[] = "QSXSearchTermBase::complies2(QSXIndexType&)";
  QSXFunctionTrace trace(kComponent, kClassTermBase, "complies2");
  qualifier_.complies2(type);
  if (qualifier_.isBoundary() && language_ != kBoundaryLanguage) QSX_THROW(kModule, kFn, 444);
  if (type == QSX_LING && !bLinguisticLanguageSupport(language_)) QSX_THROW(kModule, kFn, 491);
  if (!qsxIsNgramType(type) &&
      (language_ == kNoNativeLanguage1 || language_ == kNoNativeLanguage2))
    QSX_THROW(kModule, kFn, 491);
}

QSXSearchTerm::~QSXSearchTerm() = default;

void QSXSearchTerm::complies2(QSXIndexType &type) {
  QSXFunctionTrace trace(kComponent, kClassTerm, "complies2");
  QSXSearchTermBase::complies2(type);
  if (qsxIsNgramType(type) && qualifier_.get_matchingLevel() != QSXSearchTermQualifier::matchingNone &&
      (masks_.isSingleCharMaskSet() || masks_.isMultipleCharMaskSet()))
    QSX_THROW(kModule, "QSXSearchTerm::complies2(QSXIndexType&)", 438);
}

void QSXSearchTerm::encodeMasks() {
  QSXFunctionTrace trace(kComponent, kClassTerm, "encodeMasks");
  std::string text = text_.text();
  if (masks_.isSingleCharMaskSet()) {
    const char c = masks_.get_singleCharMask();
    for (char &b : text)
      if (b == c) b = 1;
    masks_.setSingleCharMask(1);
  }
  if (masks_.isMultipleCharMaskSet()) {
    const char c = masks_.get_multipleCharMask();
    for (char &b : text)
      if (b == c) b = 2;
    masks_.setMultipleCharMask(2);
  }
  text_ = QSXString(text, text_.get_CCSID());
}

QSXSynonymSearchTerm::~QSXSynonymSearchTerm() = default;

QSXThesaurusSearchTerm::QSXThesaurusSearchTerm(const QSXString &text, const QSXString *relation)
    : QSXSearchTermBase(text), relation_(relation ? new QSXString(*relation) : nullptr) {}

QSXThesaurusSearchTerm::QSXThesaurusSearchTerm(const QSXThesaurusSearchTerm &other)
    : QSXSearchTermBase(other),
      relation_(other.relation_ ? new QSXString(*other.relation_) : nullptr) {}

QSXThesaurusSearchTerm &QSXThesaurusSearchTerm::operator=(const QSXThesaurusSearchTerm &other) {
  if (this == &other) return *this;
  std::unique_ptr<QSXString> relation(other.relation_ ? new QSXString(*other.relation_) : nullptr);
  QSXSearchTermBase::operator=(other);
  relation_ = std::move(relation);
  return *this;
}

QSXThesaurusSearchTerm::~QSXThesaurusSearchTerm() = default;

QSXSoundexSearchTerm::~QSXSoundexSearchTerm() = default;

void QSXSoundexSearchTerm::complies2(QSXIndexType &type) {
  QSXFunctionTrace trace(kComponent, kClassTermBase, "complies2");
  QSXSearchTermBase::complies2(type);
  if (qsxIsNgramType(type))
    raiseKeyword("QSXSoundexSearchTerm::complies2(QSXIndexType&)", __LINE__, "SOUND", "QSX_VLT");
}
