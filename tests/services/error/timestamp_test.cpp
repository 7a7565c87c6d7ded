// Time stamps: arithmetic across boundaries, byte order, text forms; request parameters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <ctime>
#include <sstream>

#include "services/error/holders.h"
#include "services/error/reqparms.h"
#include "services/error/timestamp.h"

namespace {

std::string show(const QSXTime &t) {
  std::ostringstream os;
  os << t;
  return os.str();
}

TEST(QSXTime, ArithmeticAcrossBoundaries) {
  struct Case {
    const char *name;
    QSXTime start;
    long add; // positive: addSeconds, negative: subSeconds(-add)
    const char *expect;
  } cases[] = {
      {"year end", QSXTime(2001, 12, 31, 23, 59, 59), 1, "2002/01/01 00:00:00"},
      {"leap day back", QSXTime(2000, 3, 1, 0, 0, 0), -1, "2000/02/29 23:59:59"},
      {"leap day whole", QSXTime(2000, 3, 1, 0, 0, 0), -86400, "2000/02/29 00:00:00"},
      {"no leap 1900", QSXTime(1900, 3, 1, 0, 0, 0), -1, "1900/02/28 23:59:59"},
      {"month end", QSXTime(2003, 4, 30, 12, 0, 0), 43200, "2003/05/01 00:00:00"},
      {"many days", QSXTime(2004, 2, 28, 1, 2, 3), 86400 * 2, "2004/03/01 01:02:03"},
      {"back a year", QSXTime(2005, 1, 1, 0, 0, 0), -86400L * 365, "2004/01/02 00:00:00"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXTime t = c.start;
    if (c.add > 0)
      EXPECT_EQ(0, t.addSeconds(c.add));
    else
      t.subSeconds(-c.add);
    EXPECT_EQ(c.expect, show(t));
    EXPECT_FALSE(t.isReseted());
    // The difference is in signed seconds, so it must give back the amount applied. For "back a
    // year" that is -31536000, and since 2004 has 366 days the date lands on January 2.
    EXPECT_EQ(c.add, t - c.start);
  }
  QSXTime a(2000, 1, 2, 0, 0, 0), b(2000, 1, 1, 23, 59, 59);
  EXPECT_EQ(1, a - b);
  QSXTime d(2000, 2, 28, 5, 6, 7);
  d.addDays(2);
  EXPECT_EQ("2000/03/01 05:06:07", show(d));
  // From 2000/03/01 back to 1999/03/01 is 366 days because February 29, 2000 lies between; the
  // time of day stays.
  d.addDays(-366);
  EXPECT_EQ("1999/03/01 05:06:07", show(d));
  QSXTime z(2000, 1, 1, 0, 0, 0);
  QSXTime before = z;
  z.addSeconds(0);
  z.subSeconds(0);
  EXPECT_EQ(before, z);
}

TEST(QSXTime, BytesOrderAndUnsetState) {
  QSXTime unset;
  EXPECT_TRUE(unset.isReseted());
  char zero[8] = {0};
  EXPECT_EQ(0, std::memcmp(zero, unset.get_timeString(), 8));
  QSXTime y2000(2000, 6, 15, 1, 2, 3);
  const unsigned char expect[8] = {0x07, 0xD0, 6, 15, 1, 2, 3, 0};
  EXPECT_EQ(0, std::memcmp(expect, y2000.get_timeString(), 8));
  QSXTime t;
  // The unset state follows from the bytes: these make the stamp set, and the eight zeros below
  // make it unset again.
  t.set_timeString(reinterpret_cast<const char *>(expect));
  EXPECT_FALSE(t.isReseted());
  t.set_timeString(zero);
  EXPECT_TRUE(t.isReseted());
  // Big-endian years order correctly across the low byte: 2047 < 2048.
  EXPECT_LT(QSXTime(2047, 12, 31, 23, 59, 59), QSXTime(2048, 1, 1, 0, 0, 0));
  EXPECT_LT(QSXTime(1999, 12, 31, 0, 0, 0), QSXTime(2000, 1, 1, 0, 0, 0));
  EXPECT_GT(QSXTime(2000, 1, 1, 0, 0, 1), QSXTime(2000, 1, 1, 0, 0, 0));
  t.refresh();
  EXPECT_FALSE(t.isReseted());
  EXPECT_GE(t.year(), 2020);
  t.reset();
  EXPECT_TRUE(t.isReseted());
}

TEST(QSXTime16, TextForms) {
  QSXTime16 empty;
  char zero[16] = {0};
  EXPECT_EQ(0, std::memcmp(zero, empty.get_timeString16(), 16));
  QSXTime16 fromBinary(QSXTime(2001, 2, 3, 4, 5, 6));
  // A whole-second stamp has no hundredths, so the text form gets 99, the last value before the
  // next second.
  EXPECT_TRUE(fromBinary == "2001020304050699");
  EXPECT_TRUE(fromBinary < "2001020304050700");
  EXPECT_TRUE(fromBinary >= "2001020304050699");
  EXPECT_FALSE(fromBinary < "2001");
  QSXTime16 now;
  now.refresh();
  QSXTime16 hourAgo;
  // hourAgo starts unset, and the test asks only that the result sorts before a stamp taken just
  // earlier.
  hourAgo.substractTimeframe();
  EXPECT_TRUE(hourAgo < now.get_timeString16());
  std::ostringstream os;
  os << fromBinary;
  EXPECT_EQ("timestamp 2001020304050699", os.str());
  QSXTime16 copy;
  copy = "2001020304050699";
  EXPECT_TRUE(copy == fromBinary);
}

// A second stamp taken after a hundredth stamp never sorts before it, across a change of second:
// the update run keeps the requests stamped before its start by this comparison.
TEST(QSXTime16, SecondStampTakenLaterNeverSortsBefore) {
  const time_t first = ::time(nullptr);
  // 1300 milliseconds are longer than a second, so the loop must cross at least one change of
  // second; the steady clock is not moved by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
  long checked = 0;
  while (std::chrono::steady_clock::now() < end) {
    // The order matters: the hundredth stamp first, the whole-second one after it. Within one
    // second, a fine stamp ending in 42 then meets a whole one ending in 99.
    QSXTime16 fine;
    fine.refresh();
    QSXTime whole;
    whole.refresh();
    ASSERT_TRUE(QSXTime16(whole) >= fine.get_timeString16())
        << fine.get_timeString16() << " after " << std::string(QSXTime16(whole).get_timeString16(), 16);
    ++checked;
  }
  EXPECT_GT(::time(nullptr), first);
  EXPECT_GT(checked, 0);
}

TEST(ReqParms, DatabaseAccessTextAndBounds) {
  ReqParms *rp = ReqParms::Create();
  ASSERT_NE(nullptr, rp);
  EXPECT_EQ(0, rp->length);
  QSXAccessMode mode{{'A', 'B', 'X'}};
  EXPECT_EQ(0, rp->init4DataBaseAccess(mode, QSXIndexID("IDX1", 4), QSX_ACTIVE_DB_1,
                                       QSX_ACTIVE_DB_2));
  // The first two mode letters lead the text and the third ends it; QSX_ACTIVE_DB_1 shows as A,
  // and QSX_ACTIVE_DB_2 as the last argument shows as 2.
  EXPECT_EQ(15, rp->length);
  EXPECT_EQ(std::string("ABIDX1 A 2 -1 X"), std::string(rp->text, rp->length));
  // A second init replaces the text instead of appending to it.
  rp->init4DataBaseAccess(mode, QSXIndexID("IDX1", 4), QSX_ACTIVE_DB_2, QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(std::string("ABIDX1 B 0 -1 X"), std::string(rp->text, rp->length));
  // With 15 bytes in use, 32753 more fill the limit of 32768 exactly and pass; one more throws.
  EXPECT_NO_THROW(rp->ensure(32768 - 15));
  EXPECT_THROW(rp->ensure(32768 - 14), QSXException);
  try {
    rp->ensure(40000);
  } catch (const QSXException &e) {
    EXPECT_EQ(778u, e.errorId());
  }
  ReqParms::Delete(rp);
}

TEST(Reentrant, StrtokCtimeLocaltime) {
  char text[] = "a,b";
  char *result = nullptr;
  EXPECT_STREQ("a", QSX_REENTRANT_STRTOK(text, ",", &result));
  // result holds the token just returned, not the rest of the text as strtok_r's save pointer
  // would, and becomes null when no token is left.
  EXPECT_STREQ("a", result);
  EXPECT_STREQ("b", QSX_REENTRANT_STRTOK(nullptr, ",", &result));
  EXPECT_EQ(nullptr, QSX_REENTRANT_STRTOK(nullptr, ",", &result));
  EXPECT_EQ(nullptr, result);
  time_t t = 0;
  char buf[26];
  ASSERT_NE(nullptr, QSX_REENTRANT_CTIME(&t, buf));
  EXPECT_EQ('\n', buf[24]);
  struct tm tmv;
  ASSERT_NE(nullptr, QSX_REENTRANT_LOCALTIME(&t, &tmv));
  // Time 0 is 1970 in UTC but still 1969 in zones west of it, and tm_year counts from 1900, hence
  // 69.
  EXPECT_GE(tmv.tm_year, 69);
}

} // namespace
