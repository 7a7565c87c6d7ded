// Message texts, client return codes, base41, decimal conversions and the sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "services/error/messagetext.h"

namespace {

// Each row holds a server code and the client code expected for it. Several server codes may share
// one client code, as 109, 130 and 215 share 74. Codes without a client code of their own, 0 among
// them, give 32.
TEST(MapRc, ClientCodes) {
  const unsigned long table[][2] = {
      {1, 9},     {2, 10},   {3, 8},     {101, 12},  {102, 72},  {103, 71},  {104, 47},
      {106, 75},  {107, 76}, {108, 66},  {109, 74},  {111, 22},  {112, 73},  {113, 61},
      {114, 45},  {115, 80}, {116, 7},   {117, 63},  {118, 96},  {119, 60},  {120, 64},
      {121, 43},  {130, 74}, {198, 9},   {202, 97},  {203, 98},  {204, 70},  {205, 85},
      {206, 67},  {207, 65}, {209, 58},  {210, 57},  {211, 55},  {212, 56},  {213, 33},
      {214, 62},  {215, 74}, {216, 17},  {218, 41},  {219, 18},  {220, 18},  {221, 31},
      {222, 91},  {223, 90}, {224, 92},  {225, 93},  {226, 89},  {227, 94},  {228, 95},
      {229, 88},  {230, 112}, {231, 113}, {240, 86}, {299, 49},  {302, 77},  {303, 78},
      {105, 32},  {110, 32}, {301, 32},  {8, 32},    {0, 32},    {122, 32},  {123, 32},  {124, 32},
      {125, 52},
  };
  for (const auto &row : table) EXPECT_EQ(row[1], map_rc(row[0])) << row[0];
}

// Despite the name, the digits count in base 37: 0 to 9, A to Z, then # for 36. So 37 gives "10"
// and 1368 = 36 * 37 + 36 gives "##". Short numbers are filled with zeros on the left, and digits
// that do not fit are dropped from the left: 1369 = 37 * 37 gives "00" in two places.
TEST(Base41, FixedWidthDigits) {
  struct Case {
    int value, digits;
    const char *expect;
  } cases[] = {
      {37, 2, "10"}, {36, 1, "#"}, {0, 3, "000"}, {1368, 2, "##"}, {1369, 2, "00"},
      {38, 3, "011"}, {10, 1, "A"},
  };
  for (const Case &c : cases) {
    char buf[8];
    // The filler makes a write behind the last digit visible.
    std::memset(buf, '*', sizeof buf);
    base41(buf, c.value, c.digits);
    EXPECT_EQ(std::string(c.expect), std::string(buf, c.digits)) << c.value;
    EXPECT_EQ('*', buf[c.digits]); // no terminator
  }
}

TEST(OssToA, Decimal) {
  char buf[24];
  // The lowest 32-bit value has no positive counterpart in 32 bits, so a conversion that simply
  // negates it would overflow. It is written as a subtraction because 2147483648 does not fit a
  // 32-bit long.
  EXPECT_STREQ("-2147483648", oss_ltoa(buf, -2147483647L - 1));
  EXPECT_STREQ("0", oss_itoa(buf, 0));
  EXPECT_STREQ("12345", oss_itoa(buf, 12345));
}

TEST(IMessageText, LoadFallbackAndDefaultText) {
  IMessageText loaded(1000, QSX_MESSAGE_MODULE, "a.dat");
  EXPECT_TRUE(loaded.isLoaded());
  EXPECT_NE(nullptr, std::strstr(loaded.text(), "a.dat"));
  // A default text is used only when loading failed, so here it changes nothing.
  loaded.setDefaultText("other");
  EXPECT_EQ(0, std::strncmp(loaded.text(), "G_FILE_OPEN_ERROR", 17));

  // The ".dll" form of the module name is accepted.
  IMessageText dll(1000, "kovwmsg.dll");
  EXPECT_TRUE(dll.isLoaded());

  const struct {
    unsigned long number;
    const char *module;
  } missing[] = {{999999, QSX_MESSAGE_MODULE}, {1000, "nosuchmodule"}, {1000, nullptr}};
  for (const auto &m : missing) {
    IMessageText t(m.number, m.module);
    EXPECT_FALSE(t.isLoaded());
    EXPECT_STREQ("Unable to load text from message file.", t.text());
    t.setDefaultText("fallback");
    EXPECT_STREQ("fallback", t.text());
    // A copy takes over the default text, and assigning a loaded message replaces both the text
    // and the loaded state.
    IMessageText copy(t);
    EXPECT_STREQ("fallback", copy.text());
    copy = loaded;
    EXPECT_TRUE(copy.isLoaded());
    EXPECT_STREQ(loaded.text(), copy.text());
  }
}

TEST(IMessageText, InsertsAreBoundedAndTrailingGapsDropped) {
  std::string huge(5000, 'z');
  IMessageText t(1000, QSX_MESSAGE_MODULE, huge.c_str(), "b", "c");
  // The text is cut at 511 characters, however long the inserts are.
  EXPECT_EQ(511u, std::strlen(t.text()));
  // Inserts that were not given leave no trailing blanks.
  IMessageText none(1000, QSX_MESSAGE_MODULE);
  std::string s = none.text();
  // back() on an empty string is undefined, so the test stops here if there is no text.
  ASSERT_FALSE(s.empty());
  EXPECT_NE(' ', s.back());
}

int cmpText(const char *a, const char *b) { return std::strcmp(a, b); }
int cmpInt(const void *a, const void *b) {
  int x, y;
  // The elements arrive as untyped bytes, so they are copied out rather than read through a cast
  // pointer.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  // Comparing avoids the overflow that x - y could cause for values far apart.
  return x < y ? -1 : x > y;
}

TEST(Sorts, PointerSort) {
  // A null array is accepted when the count is 0.
  QSXQSRT1(nullptr, 0, cmpText);
  char one[] = "x";
  char *single[] = {one};
  QSXQSRT1(single, 1, cmpText);
  EXPECT_EQ(one, single[0]);
  std::vector<std::string> words = {"pear", "apple", "fig", "kiwi", "apple", "date", "banana"};
  std::vector<char *> ptrs;
  // The sort moves only these pointers. They point into the strings of words, which must stay
  // unchanged while ptrs is in use.
  for (auto &w : words) ptrs.push_back(&w[0]);
  QSXQSRT1(ptrs.data(), static_cast<int>(ptrs.size()), cmpText);
  // "apple" occurs twice, so neighbours may be equal.
  for (size_t i = 1; i < ptrs.size(); ++i) EXPECT_LE(std::strcmp(ptrs[i - 1], ptrs[i]), 0);
}

// Large inputs of several shapes, including ones that make unbalanced partitions, sort correctly
// without running out of pending-range stack.
TEST(Sorts, ElementSortOverShapes) {
  // The fixed seed gives the same input on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const int n = 200000;
  for (int shape = 0; shape < 5; ++shape) {
    SCOPED_TRACE(shape);
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) {
      switch (shape) {
      // With 1000 possible values for 200000 elements, this shape is full of duplicates.
      case 0: v[i] = static_cast<int>(rng() % 1000); break;
      case 1: v[i] = i; break;
      case 2: v[i] = n - i; break;
      case 3: v[i] = 7; break;
      // Falling even values alternate with rising odd ones: 200000, 1, 199998, 3 and so on.
      default: v[i] = (i % 2) ? i : n - i; break; // organ pipe
      }
    }
    std::vector<int> expect = v;
    std::sort(expect.begin(), expect.end());
    // The result is 1 when the sort was done and 0 when it was refused, as for the null array
    // below.
    ASSERT_EQ(1, qsxqsrt(v.data(), n, sizeof(int), cmpInt));
    EXPECT_EQ(expect, v);
  }
  EXPECT_EQ(0, qsxqsrt(nullptr, 3, 4, cmpInt));
  int small[] = {3, 1, 2};
  EXPECT_EQ(1, qsxqsrt(small, 3, sizeof(int), cmpInt));
  EXPECT_EQ(1, small[0]);
  EXPECT_EQ(3, small[2]);
}

} // namespace
