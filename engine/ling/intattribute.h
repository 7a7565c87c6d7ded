// The internal tokens of an attribute criterion: QSXIntNumericToken, the closed float range that
// one attribute comparison becomes, and QSXIntAttributeDelimiter, the start and end of the
// criterion. Both answer kind 8 (QSX_INT_NUMERIC).
#pragma once
#include <cstdint>

#include "engine/index/argument.h"
#include "engine/ling/inttoken.h"

// The float just above / just below `value` (+0.0 and -0.0 give ±1.1754944e-38, the smallest
// normal floats): the neighbours that turn a strict bound into an inclusive one, for either sign.
float qsxFloatAbove(float value);
float qsxFloatBelow(float value);

// A closed range [lower, upper] of attribute values. Record (12 bytes): ">=" lower "<=" upper,
// each bound as the four bytes of the float in host order.
class QSXIntNumericToken : public QSXIntQueryToken {
public:
  // One comparison: 1 less [lowest float, below value], 3 less or equal [lowest float, value],
  // 2 greater [above value, highest float], 4 greater or equal [value, highest float], 0 equal
  // and any other code [value, value].
  QSXIntNumericToken(float value, QSXComparison comparison);
  // A range of two comparisons, one an upper bound (1 or 3) and the other a lower bound (2 or 4),
  // in either order; QSXException 1800 otherwise (also for a first comparison of 0), 1803 when
  // the upper bound lies below the lower bound. Equal bounds are accepted.
  QSXIntNumericToken(float value1, QSXComparison comparison1, float value2, QSXComparison comparison2);

  float get_lower() const { return lower_; }
  float get_upper() const { return upper_; }
  QSXComparison get_lowerComparison() const { return lowerComparison_; }
  QSXComparison get_upperComparison() const { return upperComparison_; }

  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  uint8_t kind() const override { return QSX_INT_NUMERIC; }

private:
  QSXComparison lowerComparison_ = QSX_COMPARE_GREATER_EQUAL;
  float lower_;
  QSXComparison upperComparison_ = QSX_COMPARE_LESS_EQUAL;
  float upper_;
};

// The start (type 13, "FS(") or end (type 14, ")FE ") of an attribute criterion; any other type
// writes nothing.
class QSXIntAttributeDelimiter : public QSXIntQueryToken {
public:
  enum : uint8_t { START = 13, END = 14 };
  explicit QSXIntAttributeDelimiter(uint8_t type) : type_(type) {}
  uint8_t get_type() const { return type_; }
  void write2DS(ReqParms &area, unsigned short &tokenNumber, char probeMode) override;
  uint8_t kind() const override { return QSX_INT_NUMERIC; }

private:
  uint8_t type_;
};
