// The typed attributes QSXAttribute, QSXAttributeDate, QSXAttributeTime, QSXAttributeInteger,
// QSXAttributeFloat and the attribute type QSXAttrType.
#pragma once
#include <cstdint>

#include "services/records/string.h"

// Attribute type of a document model section; stored as one byte, never renumbered.
enum QSXAttrType : uint8_t {
  QSX_ATTR_NONE = 0,
  QSX_ATTR_DATE = 2,
  QSX_ATTR_TIME = 4,
  QSX_ATTR_INTEGER = 8,
  QSX_ATTR_FLOAT = 16
};

// A list of values of one type, held as 32-bit floats (dates and times packed so that their
// order is kept). One thread at a time.
class QSXAttribute {
public:
  QSXAttribute();
  explicit QSXAttribute(float value);
  QSXAttribute(const QSXAttribute &other);
  // Copies the values (count and capacity); the invalid flag is not copied.
  QSXAttribute &operator=(const QSXAttribute &other);
  virtual ~QSXAttribute();

  // 8 here; the subclasses answer their type.
  virtual QSXAttrType getAttrType() const { return QSX_ATTR_INTEGER; }
  // Reads one value at `text`: sets value and ok (1) when one was read; returns where the next
  // value begins, or null at the end of the list or after a bad value.
  virtual const char *parseSingleAttribute(const char *text, float &value, int &ok);

  // Appends; a full array grows by 20. Refuses (throws QSXException, out of storage) past the
  // 16-bit count.
  void addValue(float v);
  // Reads the list of values of `text` (null: none).
  void parseInput(const char *text);

  unsigned short get_count() const { return count_; }
  unsigned short get_capacity() const { return capacity_; }
  float get_value(unsigned short i) const { return i < count_ ? values_[i] : 0.0f; }
  const float *get_values() const { return values_; }
  // 1 once a value of the text was not readable.
  int isInvalid() const { return invalid_; }
  int get_invalid() const { return invalid_; }

  // The float next away from zero (increment) / towards zero (decrement) on the float's bits;
  // 0 gives ±1.1754944e-38.
  static float incrementFloat(float f);
  static float decrementFloat(float f);

protected:
  float *values_ = nullptr;
  unsigned short count_ = 0;
  unsigned short capacity_ = 0;
  int32_t invalid_ = 0;
};

// Dates: year × 512 + month × 32 + day.
class QSXAttributeDate : public QSXAttribute {
public:
  using QSXAttribute::operator=;
  explicit QSXAttributeDate(const char *text);
  QSXAttributeDate(const char *text, unsigned short length);
  QSXAttributeDate(const char *text, unsigned short length, QSXEnumCCSID ccsid);
  QSXAttrType getAttrType() const override { return QSX_ATTR_DATE; }
  const char *parseSingleAttribute(const char *text, float &value, int &ok) override;
  static void decodeDate(float v, unsigned short &year, unsigned short &month,
                         unsigned short &day);
};

// Times: hours × 4096 + minutes × 64 + seconds.
class QSXAttributeTime : public QSXAttribute {
public:
  using QSXAttribute::operator=;
  explicit QSXAttributeTime(const char *text);
  QSXAttributeTime(const char *text, unsigned short length);
  QSXAttributeTime(const char *text, unsigned short length, QSXEnumCCSID ccsid);
  QSXAttrType getAttrType() const override { return QSX_ATTR_TIME; }
  const char *parseSingleAttribute(const char *text, float &value, int &ok) override;
  static void decodeTime(float v, unsigned short &hours, unsigned short &minutes,
                         unsigned short &seconds);
};

// Decimal integers in the 32-bit range.
class QSXAttributeInteger : public QSXAttribute {
public:
  using QSXAttribute::operator=;
  explicit QSXAttributeInteger(const char *text);
  QSXAttributeInteger(const char *text, unsigned short length);
  QSXAttributeInteger(const char *text, unsigned short length, QSXEnumCCSID ccsid);
  QSXAttrType getAttrType() const override { return QSX_ATTR_INTEGER; }
  const char *parseSingleAttribute(const char *text, float &value, int &ok) override;
};

// Decimal floating-point numbers in the range of a normal float (or 0).
class QSXAttributeFloat : public QSXAttribute {
public:
  using QSXAttribute::operator=;
  explicit QSXAttributeFloat(const char *text);
  QSXAttributeFloat(const char *text, unsigned short length);
  QSXAttributeFloat(const char *text, unsigned short length, QSXEnumCCSID ccsid);
  QSXAttrType getAttrType() const override { return QSX_ATTR_FLOAT; }
  const char *parseSingleAttribute(const char *text, float &value, int &ok) override;
};
