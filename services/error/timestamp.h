// The persistent time stamps QSXTime (8-byte binary) and QSXTime16 (16-character text).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "services/error/persistency.h"

// A local-time stamp whose 8 bytes sort in time order: year (16-bit big-endian), month 1-12,
// day 1-31, hour 0-23, minute, second, one zero byte; plus an unset flag. Plain data.
//
// The stamps hold local time as stored in the system's records. Code that decides something by
// elapsed time (time-outs, oldest access) measures it with qsxMonotonicSeconds(), never with the
// difference of two local stamps, which jumps with daylight-saving changes.
class QSXTime {
public:
  static constexpr unsigned long persistentSize = 8;

  QSXTime();                         // unset: 8 zero bytes, unset flag 1
  QSXTime(int year, int month, int day, int hour, int minute, int second);
  QSXTime(const QSXTime &) = default;
  QSXTime &operator=(const QSXTime &) = default;

  void init();
  void reset();
  int isReseted() const { return unset_ != 0; }

  // Sets the current local time (current second); the stamp becomes set.
  void refresh();

  const char *get_timeString() const { return time_; }
  // Copies 8 bytes; unset when the first byte is 0.
  void set_timeString(const char *bytes);

  void write(QSXMediaInterface &stream) const;
  void read(QSXMediaInterface &stream);

  // Add or subtract seconds across day, month, year and leap-day boundaries; n = 0 does nothing.
  // The result is set. addSeconds returns 0.
  int addSeconds(long n);
  void subSeconds(long n);
  // Moves the date by n days in the Gregorian calendar.
  void addDays(long n);

  // Difference in seconds: (day number of this - of other) * 86400 + (time of day difference).
  long operator-(const QSXTime &other) const;

  bool operator==(const QSXTime &o) const;
  bool operator!=(const QSXTime &o) const { return !(*this == o); }
  bool operator<(const QSXTime &o) const;
  bool operator<=(const QSXTime &o) const { return !(o < *this); }
  bool operator>(const QSXTime &o) const { return o < *this; }
  bool operator>=(const QSXTime &o) const { return !(*this < o); }

  int year() const;
  int month() const { return static_cast<unsigned char>(time_[2]); }
  int day() const { return static_cast<unsigned char>(time_[3]); }
  int hour() const { return static_cast<unsigned char>(time_[4]); }
  int minute() const { return static_cast<unsigned char>(time_[5]); }
  int second() const { return static_cast<unsigned char>(time_[6]); }

private:
  void setFields(long dayNumber, long secondOfDay);
  long dayNumber() const;
  long secondOfDay() const { return hour() * 3600L + minute() * 60L + second(); }

  char time_[8];
  uint32_t unset_;
};

// Prints year "/" month "/" day " " hour ":" minute ":" second (all but the year two digits).
std::ostream &operator<<(std::ostream &os, const QSXTime &t);

// A 16-character local-time text YYYYMMDDhhmmsshh without terminator; all zero bytes when empty.
class QSXTime16 {
public:
  static constexpr unsigned long persistentSize = 16;

  QSXTime16();
  explicit QSXTime16(const char *text);       // copies 16 characters
  explicit QSXTime16(const QSXTime &t);        // "%04d%02d%02d%02d%02d%02d99"
  QSXTime16(const QSXTime16 &) = default;
  QSXTime16 &operator=(const QSXTime16 &) = default;
  QSXTime16 &operator=(const char *text);
  void set_timeString16(const char *text);

  // The current local time with hundredths of a second.
  void refresh();
  // As refresh for the moment one hour before now.
  void substractTimeframe();

  const char *get_timeString16() const { return text_; }

  void write(QSXMediaInterface &stream) const;
  void read(QSXMediaInterface &stream);

  // Compare the 16 characters with the first 16 of `text` as unsigned bytes.
  bool operator==(const char *text) const;
  bool operator<(const char *text) const;
  bool operator>=(const char *text) const;
  bool operator==(const QSXTime16 &o) const;
  bool operator!=(const QSXTime16 &o) const { return !(*this == o); }

private:
  void setFromEpoch(int64_t seconds, int hundredths);
  char text_[16];
};

// Prints "timestamp " and the 16 characters.
std::ostream &operator<<(std::ostream &os, const QSXTime16 &t);

// Seconds of a monotonic clock (never jumps with the wall clock or daylight saving).
int64_t qsxMonotonicSeconds();

static_assert(std::is_trivially_copyable<QSXTime>::value && sizeof(QSXTime) == 12, "QSXTime");
static_assert(std::is_trivially_copyable<QSXTime16>::value && sizeof(QSXTime16) == 16, "QSXTime16");
