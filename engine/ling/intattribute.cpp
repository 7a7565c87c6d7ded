// The numeric range token and the attribute delimiters.
//
// Invariants:
// (1) A numeric token always holds a closed range: lower comparison 4, upper comparison 3, and
//     lower <= upper (a range constructor refuses an empty range with 1803).
// (2) A strict bound becomes the next float inward, whatever the sign of the value: the
//     neighbours step towards +infinity for "above" and towards -infinity for "below", so that
//     "greater than -5" never takes in -5 itself.
#include "engine/ling/intattribute.h"

#include <cstring>
#include <limits>

#include "services/error/exception.h"
#include "services/records/attribute.h"

namespace {

const char kModule[] = "qsxqdatd";
const char kRangeFn[] = "QSXIntNumericToken::QSXIntNumericToken(float,QSXComparison,float,QSXComparison)";

const float kHighest = std::numeric_limits<float>::max();  // 0x7F7FFFFF

bool isUpper(QSXComparison c) { return c == QSX_COMPARE_LESS || c == QSX_COMPARE_LESS_EQUAL; }
bool isLower(QSXComparison c) { return c == QSX_COMPARE_GREATER || c == QSX_COMPARE_GREATER_EQUAL; }

}  // namespace

// Invariant (2): the common services' neighbours move away from zero (increment) and towards it
// (decrement) keeping the sign; for a negative value the roles swap.
float qsxFloatAbove(float value) {
  if (value == 0.0f) return QSXAttribute::incrementFloat(0.0f);
  return value > 0 ? QSXAttribute::incrementFloat(value) : QSXAttribute::decrementFloat(value);
}

float qsxFloatBelow(float value) {
  if (value == 0.0f) return QSXAttribute::decrementFloat(0.0f);
  return value > 0 ? QSXAttribute::decrementFloat(value) : QSXAttribute::incrementFloat(value);
}

QSXIntNumericToken::QSXIntNumericToken(float value, QSXComparison comparison)
    : lower_(value), upper_(value) {
  switch (comparison) {
    case QSX_COMPARE_LESS: lower_ = -kHighest; upper_ = qsxFloatBelow(value); break;
    case QSX_COMPARE_LESS_EQUAL: lower_ = -kHighest; break;
    case QSX_COMPARE_GREATER: lower_ = qsxFloatAbove(value); upper_ = kHighest; break;
    case QSX_COMPARE_GREATER_EQUAL: upper_ = kHighest; break;
    default: break;
  }
}

QSXIntNumericToken::QSXIntNumericToken(float value1, QSXComparison comparison1, float value2,
                                       QSXComparison comparison2) {
  if (isUpper(comparison1)) {
    if (!isLower(comparison2)) QSX_THROW(kModule, kRangeFn, 1800);
    upper_ = comparison1 == QSX_COMPARE_LESS ? qsxFloatBelow(value1) : value1;
    lower_ = comparison2 == QSX_COMPARE_GREATER ? qsxFloatAbove(value2) : value2;
  } else if (isLower(comparison1)) {
    if (!isUpper(comparison2)) QSX_THROW(kModule, kRangeFn, 1800);
    lower_ = comparison1 == QSX_COMPARE_GREATER ? qsxFloatAbove(value1) : value1;
    upper_ = comparison2 == QSX_COMPARE_LESS ? qsxFloatBelow(value2) : value2;
  } else {
    QSX_THROW(kModule, kRangeFn, 1800);
  }
  if (upper_ < lower_) QSX_THROW(kModule, kRangeFn, 1803);  // invariant (1)
}

void QSXIntNumericToken::write2DS(ReqParms &area, unsigned short &, char) {
  unsigned char record[12] = {'>', '='};
  std::memcpy(record + 2, &lower_, 4);
  record[6] = '<';
  record[7] = '=';
  std::memcpy(record + 8, &upper_, 4);
  qsxReqWrite(area, record, sizeof record);
}

void QSXIntAttributeDelimiter::write2DS(ReqParms &area, unsigned short &, char) {
  if (type_ == START) qsxReqWrite(area, "FS(");
  else if (type_ == END) qsxReqWrite(area, ")FE ");
}
