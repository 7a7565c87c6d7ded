// Typed attributes: dates, times, integers and floats parsed from text; lists; neighbours.
#include <cmath>
#include <cstring>
#include <vector>

#include "services/records/attribute.h"
#include "test_util.h"

namespace {

struct ParseCase {
  const char *text;
  std::vector<float> values;
  // The flag may be 1 while values is not empty: items that parsed are kept beside it.
  int invalid;
};

template <class A> void runTable(const std::vector<ParseCase> &cases) {
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    A a(c.text);
    // The assertion returns from runTable, so a wrong count ends this table before the index loop;
    // the calling test goes on with its later checks.
    ASSERT_EQ(c.values.size(), a.get_count());
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(c.values[i], a.get_value(static_cast<unsigned short>(i)));
    EXPECT_EQ(c.invalid, a.isInvalid());
  }
}

TEST(Attribute, Dates) {
  // A date is year * 512 + month * 32 + day, so 2004-12-31 is 1026048 + 384 + 31 = 1026463.
  // Two-digit years stay as they are (04 is year 4), 31 is accepted as a day even in February, and
  // a bad item does not stop the one after it.
  runTable<QSXAttributeDate>({
      {"2004-12-31", {1026463}, 0},
      {"31.12.2004", {1026463}, 0},
      {"12/31/2004", {1026463}, 0},
      {"12/31/04", {4 * 512 + 12 * 32 + 31}, 0},
      {"04-12-31", {4 * 512 + 12 * 32 + 31}, 0},
      {"31.12.04", {4 * 512 + 12 * 32 + 31}, 0},
      {"2004.12.31", {}, 1},
      {"31-12-2004", {1026463}, 0},
      {"2004/02/31", {2004 * 512 + 2 * 32 + 31}, 0},
      {" 2004 - 12 - 31 \n", {1026463}, 0},
      {"2004-01-01 2000-01-01", {2004 * 512 + 32 + 1, 2000 * 512 + 32 + 1}, 0},
      {"2004-01-01 2000-13-01", {2004 * 512 + 32 + 1}, 1},
      {"2000-13-01 2004-01-01", {2004 * 512 + 32 + 1}, 1},
      {"2004-12/31", {}, 1},
      {"2004-12", {}, 1},
      {"2004-12-31x", {}, 1},
      {"16383-01-01", {}, 1},
      {"0-01-01", {}, 1},
      {"2004-00-10", {}, 1},
      {"2004-01-32", {}, 1},
      {"99999999999999999999-1-1", {}, 1},
      {"", {}, 1},
  });
  unsigned short y, m, d;
  QSXAttributeDate::decodeDate(1026463.0f, y, m, d);
  EXPECT_EQ(2004, y);
  EXPECT_EQ(12, m);
  EXPECT_EQ(31, d);
  EXPECT_EQ(QSX_ATTR_DATE, QSXAttributeDate("2004-12-31").getAttrType());
}

TEST(Attribute, Times) {
  // A time is hours * 4096 + minutes * 64 + seconds: 7:30:15 is 28672 + 1920 + 15 = 30607. Digits
  // without separators split in pairs; after a separator, minutes need two digits.
  runTable<QSXAttributeTime>({
      {"7", {28672}, 0},
      {"0730", {30592}, 0},
      {"073015", {30607}, 0},
      {"7:30", {30592}, 0},
      {"07.30.15", {30607}, 0},
      {"23:59:59", {23 * 4096 + 59 * 64 + 59}, 0},
      {"24", {}, 1},
      {"7:3", {}, 1},
      {"7:30.15", {}, 1},
      {"1234567", {}, 1},
      {"123:30", {}, 1},
      {"7:60", {}, 1},
      {"7 8", {28672, 32768}, 0},
      {"7:30 8:15", {30592, 8 * 4096 + 15 * 64}, 0},
      {"x", {}, 1},
  });
  unsigned short h, m, s;
  QSXAttributeTime::decodeTime(30607.0f, h, m, s);
  EXPECT_EQ(7, h);
  EXPECT_EQ(30, m);
  EXPECT_EQ(15, s);
}

TEST(Attribute, IntegersAndFloats) {
  // Here a bad item ends the parse: "1 x 2" keeps the 1 and never reaches the 2, unlike the dates.
  runTable<QSXAttributeInteger>({
      {"42", {42}, 0},
      {" -17  5 ", {-17, 5}, 0},
      {"12345678901234567890", {}, 1},
      {"2147483648", {}, 1},
      {"-2147483648", {-2147483648.0f}, 0},
      {"12abc", {}, 1},
      {"3.5", {}, 1},
      {"1 x 2", {1}, 1},
  });
  // 1e-40 is below the smallest normal float and is refused, though 0 itself passes. The forms
  // nan, inf and 0x10, which strtod would take, are refused as well.
  runTable<QSXAttributeFloat>({
      {"3.5", {3.5f}, 0},
      {"0", {0.0f}, 0},
      {"-2.5e3 1e10", {-2500.0f, 1e10f}, 0},
      {"1e-40", {}, 1},
      {"1e39", {}, 1},
      {"3.4028235e38", {3.4028235e38f}, 0},
      {"nan", {}, 1},
      {"inf", {}, 1},
      {"0x10", {}, 1},
      {"1.5q", {}, 1},
  });
}

TEST(Attribute, ConstructorsWithLengthAndCodePage) {
  QSXAttributeDate byLength("2004-12-31 garbage", 10);
  ASSERT_EQ(1, byLength.get_count());
  EXPECT_EQ(1026463.0f, byLength.get_value(0));
  // EBCDIC 500 digits and '-' (0xF0-0xF9, 0x60).
  const char ebcdic[] = "\xF2\xF0\xF0\xF4\x60\xF1\xF2\x60\xF3\xF1";
  QSXAttributeDate fromEbcdic(ebcdic, 10, QSX_CCSID_EBCDIC_INTERNATIONAL);
  ASSERT_EQ(1, fromEbcdic.get_count());
  EXPECT_EQ(1026463.0f, fromEbcdic.get_value(0));
  EXPECT_EQ(1073u, errorIdOf([] { QSXAttributeInteger a("1", 1, QSXEnumCCSID(4711)); }));
}

TEST(Attribute, ValuesGrowAndCopy) {
  QSXAttribute a;
  EXPECT_EQ(20, a.get_capacity());
  for (int i = 0; i < 45; ++i) a.addValue(static_cast<float>(i));
  EXPECT_EQ(45, a.get_count());
  // Room grows in steps of 20, so 45 values need 60; doubling would have given 80.
  EXPECT_EQ(60, a.get_capacity());
  QSXAttributeInteger bad("x");
  EXPECT_EQ(1, bad.isInvalid());
  bad = a;
  EXPECT_EQ(45, bad.get_count());
  EXPECT_EQ(44.0f, bad.get_value(44));
  EXPECT_EQ(1, bad.isInvalid()); // the flag is not copied
  EXPECT_EQ(QSX_ATTR_INTEGER, a.getAttrType());
}

uint32_t bits(float f) {
  // memcpy reads the bit pattern without breaking the aliasing rules.
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(Attribute, FloatNeighbours) {
  // From zero both functions skip the denormals: the step lands on the smallest normal float,
  // 0x00800000, with the sign bit added for the decrement.
  EXPECT_EQ(0x00800000u, bits(QSXAttribute::incrementFloat(0.0f)));
  EXPECT_EQ(0x80800000u, bits(QSXAttribute::decrementFloat(0.0f)));
  EXPECT_EQ(std::nextafter(1.0f, 2.0f), QSXAttribute::incrementFloat(1.0f));
  // The increment moves away from zero, so -1 becomes more negative.
  EXPECT_EQ(std::nextafter(-1.0f, -2.0f), QSXAttribute::incrementFloat(-1.0f));
  EXPECT_EQ(std::nextafter(1.0f, 0.0f), QSXAttribute::decrementFloat(1.0f));
  // 2.0 has the bits 0x40000000 and a zero mantissa, so the step down borrows from the exponent
  // and gives 0x3fffffff.
  EXPECT_EQ(std::nextafter(2.0f, 0.0f), QSXAttribute::decrementFloat(2.0f)); // mantissa borrow
  EXPECT_EQ(std::nextafter(std::nextafter(2.0f, 0.0f), 3.0f),
            QSXAttribute::incrementFloat(std::nextafter(2.0f, 0.0f))); // mantissa carry
}

} // namespace
