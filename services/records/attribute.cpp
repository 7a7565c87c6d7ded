// Typed attributes: lists of date, time, integer and float values parsed from text and held as
// 32-bit floats.
//
// Packed forms (whole numbers below 2^23, exact in a float, ordered like the values):
//   date = year × 512 + month × 32 + day      (year 1..16382, month 1..12, day 1..31)
//   time = hours × 4096 + minutes × 64 + seconds
//
// Lists (parseInput): each reader takes one value and answers where the next one begins, or null
// at the end. A bad value sets the invalid flag and ends the list, keeping the values read before
// it; the one exception is a date whose three numbers were read but lie out of range, after
// which the list goes on.
//
// Inputs are checked before use: digit runs are counted without overflowing, integers must lie
// in the 32-bit range, floats must be finite normal floats (or 0) written in decimal.
//
// Invariants. (1) count <= capacity; values[0..count) are set. (2) The count never wraps: adding
// past 65535 values throws.
#include "services/records/attribute.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxcattd";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                              c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlankOrNewline(char c) { return c == ' ' || c == '\n'; }

const char *skipSpace(const char *p) {
  while (*p && isSpace(*p)) ++p;
  return p;
}

const char *skipBlanks(const char *p) {
  while (isBlankOrNewline(*p)) ++p;
  return p;
}

// White space, a run of digits, white space. `digits` counts the run; `value` saturates.
const char *readNumber(const char *p, int &digits, long &value) {
  p = skipSpace(p);
  digits = 0;
  value = 0;
  while (isDigit(*p)) {
    if (value < 100000000L) value = value * 10 + (*p - '0');
    ++digits;
    ++p;
  }
  return skipSpace(p);
}

uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float bitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXAttribute

QSXAttribute::QSXAttribute() {
  values_ = new (std::nothrow) float[20];
  if (!values_) QSX_OUT_OF_STORAGE(kModule, "QSXAttribute::QSXAttribute()");
  capacity_ = 20;
}

QSXAttribute::QSXAttribute(float value) : QSXAttribute() { addValue(value); }

QSXAttribute::QSXAttribute(const QSXAttribute &other) : QSXAttribute() { *this = other; }

QSXAttribute &QSXAttribute::operator=(const QSXAttribute &other) {
  if (this == &other) return *this;
  float *copy = new (std::nothrow) float[other.capacity_ ? other.capacity_ : 1];
  if (!copy) QSX_OUT_OF_STORAGE(kModule, "QSXAttribute::operator=(const QSXAttribute&)");
  if (other.count_) std::memcpy(copy, other.values_, other.count_ * sizeof(float));
  delete[] values_;
  values_ = copy;
  count_ = other.count_;
  capacity_ = other.capacity_;
  return *this;
}

QSXAttribute::~QSXAttribute() { delete[] values_; }

const char *QSXAttribute::parseSingleAttribute(const char *, float &, int &ok) {
  ok = 0;
  return nullptr;
}

void QSXAttribute::addValue(float v) {
  if (count_ == capacity_) {
    // Invariant (2): the 16-bit count and capacity never wrap.
    if (capacity_ > 0xFFFF - 20)
      QSX_OUT_OF_STORAGE(kModule, "QSXAttribute::addValue(float)");
    unsigned short grown = static_cast<unsigned short>(capacity_ + 20);
    float *p = new (std::nothrow) float[grown];
    if (!p) QSX_OUT_OF_STORAGE(kModule, "QSXAttribute::addValue(float)");
    if (count_) std::memcpy(p, values_, count_ * sizeof(float));
    delete[] values_;
    values_ = p;
    capacity_ = grown;
  }
  values_[count_++] = v;
}

void QSXAttribute::parseInput(const char *text) {
  QSXFunctionTrace trace(6, 65, "parseInput");
  if (!text) return;
  trace << " attribute string value" << text;
  const char *pos = text;
  while (pos) {
    float value = 0;
    int ok = 0;
    const char *next = parseSingleAttribute(pos, value, ok);
    if (ok) {
      addValue(value);
    } else {
      invalid_ = 1;
      trace << "invalid attribute found: " << pos;
    }
    pos = next;
  }
}

float QSXAttribute::incrementFloat(float f) {
  uint32_t b = floatBits(f);
  if (b == 0) return bitsFloat(0x00800000u);
  uint32_t sign = b & 0x80000000u, exp = (b >> 23) & 0xFF, man = b & 0x7FFFFFu;
  if (man == 0x7FFFFFu) {
    man = 0;
    exp = (exp + 1) & 0xFF;
  } else {
    ++man;
  }
  return bitsFloat(sign | exp << 23 | man);
}

float QSXAttribute::decrementFloat(float f) {
  uint32_t b = floatBits(f);
  if (b == 0) return bitsFloat(0x80800000u);
  uint32_t sign = b & 0x80000000u, exp = (b >> 23) & 0xFF, man = b & 0x7FFFFFu;
  if (man == 0) {
    man = 0x7FFFFFu;
    exp = (exp - 1) & 0xFF;
  } else {
    --man;
  }
  return bitsFloat(sign | exp << 23 | man);
}

// ---------------------------------------------------------------------------------------------
// Constructors of the typed classes: the text as given, the first `length` bytes, or the first
// `length` bytes of code page `ccsid` brought to the system-compatible code page.

#define QSX_ATTRIBUTE_CONSTRUCTORS(Class)                                                    \
  Class::Class(const char *text) { parseInput(text); }                                       \
  Class::Class(const char *text, unsigned short length) {                                    \
    QSXString s(text, length);                                                               \
    parseInput(s.getData());                                                                 \
  }                                                                                          \
  Class::Class(const char *text, unsigned short length, QSXEnumCCSID ccsid) {                \
    QSXString s(text, ccsid, length);                                                        \
    s.convertToSystemCompatibleCodepage();                                                   \
    parseInput(s.getData());                                                                 \
  }

QSX_ATTRIBUTE_CONSTRUCTORS(QSXAttributeDate)
QSX_ATTRIBUTE_CONSTRUCTORS(QSXAttributeTime)
QSX_ATTRIBUTE_CONSTRUCTORS(QSXAttributeInteger)
QSX_ATTRIBUTE_CONSTRUCTORS(QSXAttributeFloat)

// ---------------------------------------------------------------------------------------------
// Integers and floats

const char *QSXAttributeInteger::parseSingleAttribute(const char *text, float &value, int &ok) {
  QSXFunctionTrace trace(6, 62, "parseSingleAttribute");
  const char *p = skipSpace(text);
  if (!*p) return nullptr;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(p, &end, 10);
  if (errno == ERANGE || end == p || v > 2147483647L || v < -2147483647L - 1) return nullptr;
  if (*end && !isSpace(*end)) return nullptr;
  value = static_cast<float>(v);
  ok = 1;
  trace << "integer numeric value" << v;
  p = skipSpace(end);
  return *p ? p : nullptr;
}

const char *QSXAttributeFloat::parseSingleAttribute(const char *text, float &value, int &ok) {
  QSXFunctionTrace trace(6, 63, "parseSingleAttribute");
  const char *p = skipSpace(text);
  if (!*p) return nullptr;
  // Decimal notation only: sign, digits, point, exponent (no hexadecimal, infinity or NaN).
  const char *q = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!isDigit(*q) && !(*q == '.' && isDigit(q[1]))) return nullptr;
  if ((q[0] == '0') && (q[1] == 'x' || q[1] == 'X')) return nullptr;
  errno = 0;
  char *end = nullptr;
  double d = std::strtod(p, &end);
  if (errno == ERANGE || end == p || !std::isfinite(d)) return nullptr;
  if (*end && !isSpace(*end)) return nullptr;
  double mag = std::fabs(d);
  if (mag > 3.4028235e38 || (mag != 0.0 && mag < 1.1754944e-38)) return nullptr;
  value = static_cast<float>(d);
  ok = 1;
  trace << "float numeric value";
  p = skipSpace(end);
  return *p ? p : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Times

const char *QSXAttributeTime::parseSingleAttribute(const char *text, float &value, int &ok) {
  QSXFunctionTrace trace(6, 64, "parseSingleDate");
  int digits;
  long number;
  const char *p = readNumber(text, digits, number);
  if (digits == 0) return nullptr;
  long hours = 0, minutes = 0, seconds = 0;
  if (*p == 0 || isDigit(*p)) {
    // A compact time: H, HH, HMM, HHMM, HMMSS or HHMMSS.
    if (digits <= 2) {
      hours = number;
    } else if (digits <= 4) {
      hours = number / 100;
      minutes = number % 100;
    } else if (digits <= 6) {
      hours = number / 10000;
      minutes = (number / 100) % 100;
      seconds = number % 100;
    } else {
      return nullptr;
    }
  } else {
    if (digits > 2) return nullptr;
    hours = number;
    char sep = *p;
    if (sep != ':' && sep != '.') return nullptr;
    p = readNumber(p + 1, digits, number);
    if (digits != 2) return nullptr;
    minutes = number;
    if (*p == sep) {
      p = readNumber(p + 1, digits, number);
      if (digits != 2) return nullptr;
      seconds = number;
    }
    if (*p != 0 && !isDigit(*p)) return nullptr;
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return nullptr;
  long packed = hours * 4096 + minutes * 64 + seconds;
  value = static_cast<float>(packed);
  ok = 1;
  trace << " time numeric value" << packed;
  return *p ? p : nullptr;
}

void QSXAttributeTime::decodeTime(float v, unsigned short &hours, unsigned short &minutes,
                                  unsigned short &seconds) {
  long t = static_cast<long>(v);
  hours = static_cast<unsigned short>(t >> 12);
  minutes = static_cast<unsigned short>((t >> 6) & 0x3F);
  seconds = static_cast<unsigned short>(t & 0x3F);
}

// ---------------------------------------------------------------------------------------------
// Dates

const char *QSXAttributeDate::parseSingleAttribute(const char *text, float &value, int &ok) {
  QSXFunctionTrace trace(6, 61, "parseSingleDate");
  const char *p = text;
  char sep = 0;
  long number[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    p = skipBlanks(p);
    if (!isDigit(*p)) return nullptr; // also the end of the text before the third number
    for (;;) {
      char c = *p;
      if (isDigit(c)) {
        if (number[k] < 100000L) number[k] = number[k] * 10 + (c - '0');
        ++digits[k];
        ++p;
      } else if (k < 2) {
        if (isBlankOrNewline(c)) {
          ++p;
        } else if (c == '/' || c == '-' || c == '.') {
          if (sep == 0) sep = c;
          if (c != sep) return nullptr;
          ++p;
          break;
        } else {
          return nullptr;
        }
      } else {
        if (c == 0 || isBlankOrNewline(c) || c == sep) break;
        return nullptr;
      }
    }
  }
  long year, month, day;
  if (digits[0] > 2) {
    if (sep == '.') return nullptr;
    year = number[0], month = number[1], day = number[2];
  } else if (digits[2] > 2) {
    if (sep == '/')
      month = number[0], day = number[1], year = number[2];
    else
      day = number[0], month = number[1], year = number[2];
  } else if (sep == '/') {
    month = number[0], day = number[1], year = number[2];
  } else if (sep == '-') {
    year = number[0], month = number[1], day = number[2];
  } else {
    day = number[0], month = number[1], year = number[2];
  }
  if (year >= 1 && year <= 16382 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    long packed = year * 512 + month * 32 + day;
    value = static_cast<float>(packed);
    ok = 1;
    trace << " date numeric value" << packed;
  }
  p = skipBlanks(p);
  return *p ? p : nullptr;
}

void QSXAttributeDate::decodeDate(float v, unsigned short &year, unsigned short &month,
                                  unsigned short &day) {
  long d = static_cast<long>(v);
  year = static_cast<unsigned short>(d >> 9);
  month = static_cast<unsigned short>((d >> 5) & 0xF);
  day = static_cast<unsigned short>(d & 0x1F);
}
