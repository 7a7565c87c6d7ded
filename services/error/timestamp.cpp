// The persistent time stamps QSXTime and QSXTime16.
//
// QSXTime byte layout (8 bytes, written and read raw, so its byte order is its time order):
//   0-1 year, 16-bit big-endian | 2 month 1-12 | 3 day 1-31 | 4 hour | 5 minute | 6 second | 7 zero
// plus an unset flag in memory (1 when no time is stored: after init/reset, or when the first
// byte of read/set_timeString is 0). QSXTime16: the 16 characters YYYYMMDDhhmmsshh, no NUL.
//
// Date arithmetic works on day numbers of the proleptic Gregorian calendar (days since
// 1970-01-01), so carries across months, years and 29 February follow the calendar. The stamps
// hold local time as the records store it; elapsed time that decides behaviour is measured with
// qsxMonotonicSeconds() instead.
#include "services/error/timestamp.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "services/error/persistency.h"

namespace {

// Days since 1970-01-01 of a Gregorian date.
long daysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, long &y, unsigned &m, unsigned &d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Compares the 16 bytes with the first 16 of `text` as unsigned bytes; a text that ends sooner
// is read up to its NUL only and counts as zero bytes behind it.
int compare16(const char *mine, const char *text) {
  bool ended = false;
  for (int i = 0; i < 16; ++i) {
    unsigned char b = ended ? 0 : static_cast<unsigned char>(text[i]);
    if (b == 0) ended = true;
    unsigned char a = static_cast<unsigned char>(mine[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

long floorDiv(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

QSXTime::QSXTime() { init(); }

QSXTime::QSXTime(int year, int month, int day, int hour, int minute, int second) {
  time_[0] = static_cast<char>(year / 256);
  time_[1] = static_cast<char>(year % 256);
  time_[2] = static_cast<char>(month);
  time_[3] = static_cast<char>(day);
  time_[4] = static_cast<char>(hour);
  time_[5] = static_cast<char>(minute);
  time_[6] = static_cast<char>(second);
  time_[7] = 0;
  unset_ = time_[0] == 0 ? 1 : 0;
}

void QSXTime::init() {
  std::memset(time_, 0, sizeof time_);
  unset_ = 1;
}

void QSXTime::reset() { init(); }

void QSXTime::refresh() {
  // The same clock as QSXTime16::refresh: time() reads a coarser clock that can still show the
  // last second a few milliseconds after the fine clock has passed it, and a second stamp taken
  // after a hundredth stamp must never sort before it (an update run would skip the requests
  // scheduled just before it started).
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  struct tm lt;
  localtime_r(&now, &lt);
  *this = QSXTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  unset_ = 0;
}

void QSXTime::set_timeString(const char *bytes) {
  std::memcpy(time_, bytes, sizeof time_);
  unset_ = time_[0] == 0 ? 1 : 0;
}

void QSXTime::write(QSXMediaInterface &stream) const { stream.write(time_, 8); }

void QSXTime::read(QSXMediaInterface &stream) {
  stream.read(time_, 8);
  unset_ = time_[0] == 0 ? 1 : 0;
}

int QSXTime::year() const {
  return static_cast<unsigned char>(time_[0]) * 256 + static_cast<unsigned char>(time_[1]);
}

long QSXTime::dayNumber() const {
  unsigned m = static_cast<unsigned>(month()), d = static_cast<unsigned>(day());
  // A stamp without a valid date (unset) counts from 1 January of its year.
  if (m < 1 || m > 12) m = 1;
  if (d < 1) d = 1;
  return daysFromCivil(year(), m, d);
}

void QSXTime::setFields(long days, long secondOfDay) {
  long y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  *this = QSXTime(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
  unset_ = 0;
}

int QSXTime::addSeconds(long n) {
  if (n == 0) return 0;
  long total = secondOfDay() + n;
  long days = floorDiv(total, 86400);
  setFields(dayNumber() + days, total - days * 86400);
  return 0;
}

void QSXTime::subSeconds(long n) {
  if (n == 0) return;
  long total = secondOfDay() - n;
  long days = floorDiv(total, 86400);
  setFields(dayNumber() + days, total - days * 86400);
}

void QSXTime::addDays(long n) {
  bool wasUnset = unset_ != 0;
  setFields(dayNumber() + n, secondOfDay());
  if (wasUnset && n == 0) unset_ = 1;
}

long QSXTime::operator-(const QSXTime &other) const {
  return (dayNumber() - other.dayNumber()) * 86400 + (secondOfDay() - other.secondOfDay());
}

bool QSXTime::operator==(const QSXTime &o) const {
  return std::memcmp(time_, o.time_, sizeof time_) == 0;
}

bool QSXTime::operator<(const QSXTime &o) const {
  return std::memcmp(time_, o.time_, sizeof time_) < 0;
}

std::ostream &operator<<(std::ostream &os, const QSXTime &t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d", t.year(), t.month(), t.day(),
                t.hour(), t.minute(), t.second());
  return os << buf;
}

QSXTime16::QSXTime16() { std::memset(text_, 0, sizeof text_); }

QSXTime16::QSXTime16(const char *text) { set_timeString16(text); }

QSXTime16::QSXTime16(const QSXTime &t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d99", t.year(), t.month(), t.day(),
                t.hour(), t.minute(), t.second());
  std::memcpy(text_, buf, sizeof text_);
}

QSXTime16 &QSXTime16::operator=(const char *text) {
  set_timeString16(text);
  return *this;
}

void QSXTime16::set_timeString16(const char *text) {
  // 16 characters; a shorter text is copied up to its NUL and the rest is zero.
  std::memset(text_, 0, sizeof text_);
  if (text) std::memcpy(text_, text, strnlen(text, sizeof text_));
}

void QSXTime16::setFromEpoch(int64_t seconds, int hundredths) {
  time_t t = static_cast<time_t>(seconds);
  struct tm lt;
  localtime_r(&t, &lt);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, hundredths);
  std::memcpy(text_, buf, sizeof text_);
}

void QSXTime16::refresh() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  setFromEpoch(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000));
}

void QSXTime16::substractTimeframe() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  setFromEpoch(static_cast<int64_t>(ts.tv_sec) - 3600, static_cast<int>(ts.tv_nsec / 10000000));
}

void QSXTime16::write(QSXMediaInterface &stream) const { stream.write(text_, 16); }

void QSXTime16::read(QSXMediaInterface &stream) { stream.read(text_, 16); }

bool QSXTime16::operator==(const char *text) const {
  return text && compare16(text_, text) == 0;
}

bool QSXTime16::operator<(const char *text) const {
  return text && compare16(text_, text) < 0;
}

bool QSXTime16::operator>=(const char *text) const {
  return !text || compare16(text_, text) >= 0;
}

bool QSXTime16::operator==(const QSXTime16 &o) const {
  return std::memcmp(text_, o.text_, sizeof text_) == 0;
}

std::ostream &operator<<(std::ostream &os, const QSXTime16 &t) {
  os << "timestamp ";
  return os.write(t.get_timeString16(), 16);
}

int64_t qsxMonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}
