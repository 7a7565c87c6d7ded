// Kernel utilities: storage blocks, comparison, text width, bits, the scanner and stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/kernel/utilities.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/testutil.h"

namespace {

// Checks the kernel helper functions by calling them with small literal inputs and comparing
// sizes, links, bytes and positions with worked-out results. Many helpers take in/out arguments: a
// block pointer, a length, a width or a scan position is read on entry and overwritten with the
// result, so the tests load them afresh before calls that need a known start. Table-driven tests
// name the current case through SCOPED_TRACE, so a failure shows which row broke. Block calls use
// ASSERT_EQ, since the following lines dereference the returned pointer. The stamp tests share one
// piece of global state, the replaceable clock.
TEST(KernelUtilities, BlocksChainAndBound) {
  BareSession s;
  QSXKBlockHeader *a = nullptr;
  ASSERT_EQ(qsx_get_block(&s.cb, &a, 0, "*FIRST BLOCK EYE", 'n', 0, "TEST"), 0);
  EXPECT_EQ(a->size, QSX_BLOCK_DEFAULT_SIZE);
  EXPECT_EQ(a->fill, QSX_BLOCK_DATA);
  // The pointer passed in names the predecessor when chaining is asked for, so b has to start as a
  // and comes back as the new block.
  QSXKBlockHeader *b = a;
  ASSERT_EQ(qsx_get_block(&s.cb, &b, 0, nullptr, 'Y', 0, "TEST"), 0);
  EXPECT_EQ(b->size, a->size);
  // With a null eye, the new block takes over the predecessor's. The eye is 16 bytes, so the
  // string is built with an explicit length instead of relying on a terminator.
  EXPECT_EQ(std::string(b->eye, 16), "*FIRST BLOCK EYE");
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  QSXKBlockHeader *c = a; // inserted between a and b
  ASSERT_EQ(qsx_get_block(&s.cb, &c, 2000, "*THIRD          ", 'y', 0, "TEST"), 0);
  // Inserting after a, which already had a successor, must repair both neighbours: the chain
  // becomes a, c, b, and b's back link moves from a to c.
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->next, b);
  EXPECT_EQ(b->prev, c);
  EXPECT_EQ(c->size, 2000u);
  // The typed form: size 0 is the default too, not the size of the type.
  struct Small {
    QSXKBlockHeader header;
    int32_t value;
  } *small = nullptr;
  ASSERT_EQ(qsx_get_block(&s.cb, &small, 0, nullptr, 'n', 0, "TEST"), 0);
  EXPECT_EQ(small->header.size, QSX_BLOCK_DEFAULT_SIZE);
  struct Large {
    QSXKBlockHeader header;
    uint8_t bytes[2000];
  } *large = nullptr;
  ASSERT_EQ(qsx_get_block(&s.cb, &large, 0, nullptr, 'n', 0, "TEST"), 0);
  EXPECT_EQ(large->header.size, sizeof(Large));  // never smaller than what it must hold
  // A chained typed block of size 0 ends up as large as its predecessor, here the default size.
  Small *chained = small;
  ASSERT_EQ(qsx_get_block(&s.cb, &chained, 0, nullptr, 'y', 0, "TEST"), 0);
  EXPECT_EQ(chained->header.size, small->header.size);

  // The trailer comes from the size: 8 bytes before the end of a multiple of 4, else
  // end - 4 - (4 - size mod 4).
  for (uint32_t size : {1024u, 1026u, 1027u}) {
    SCOPED_TRACE(size);
    QSXKBlockHeader *d = nullptr;
    ASSERT_EQ(qsx_get_block(&s.cb, &d, size, nullptr, 'n', 0, "TEST"), 0);
    uint8_t *start, *trailer;
    qsx_block_bounds(d, &start, &trailer);
    uint8_t *base = reinterpret_cast<uint8_t *>(d);
    EXPECT_EQ(start - base, static_cast<long>(QSX_BLOCK_DATA));
    // Worked through: 1024 gives 1024 - 4 - 4 = 1016, 1026 gives 1026 - 4 - 2 = 1020, and 1027
    // gives 1027 - 4 - 1 = 1022.
    EXPECT_EQ(trailer - base, static_cast<long>(size - 4 - (4 - size % 4)));
  }
}

TEST(KernelUtilities, CompareBytes) {
  EXPECT_LT(qsx_compare_bytes("abc", 3, "abcd", 4), 0);
  // The third byte decides before length does, so the shorter text can still be the greater one.
  // Length counts only when one text is a prefix of the other, as in the line above.
  EXPECT_GT(qsx_compare_bytes("abd", 3, "abcd", 4), 0);
  EXPECT_EQ(qsx_compare_bytes("abc", 3, "abc", 3), 0);
  EXPECT_GT(qsx_compare_bytes("\xFF", 1, "a", 1), 0); // unsigned bytes
  EXPECT_EQ(qsx_compare_bytes("", 0, "", 0), 0);
}

TEST(KernelUtilities, WidenAndNarrow) {
  uint8_t buf[300];
  std::memset(buf, 'x', 200);
  int32_t len = 200;
  uint8_t width = 1;
  qsx_widen_text(buf, buf, &len, &width); // in place
  // 200 characters would need 400 bytes, but the result is capped at 254, which is 127 two-byte
  // characters. Each has its zero byte first, so buf[0] is 0 and buf[253] is the last 'x'.
  EXPECT_EQ(len, 254);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[253], 'x');

  // Width 0xFF lets the text itself decide: zero-led pairs are narrowed and report 1, while plain
  // "AB" is copied and reports 0. The inputs holding zero bytes need an explicit length, or the
  // string would end at the first one.
  struct Case {
    std::string in;
    uint8_t width;
    std::string out;
    uint8_t widthAfter;
  } cases[] = {
      {std::string("\0A\0B", 4), 0xFF, "AB", 1},
      {"AB", 0xFF, "AB", 0},
      {std::string("\0A\0B", 4), 4, std::string("\0A\0B", 4), 4}, // low bits 0: copy
      {std::string("\0A", 2), 2, "A", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(hexOf(c.in));
    uint8_t t[16] = {};
    int32_t n = static_cast<int32_t>(c.in.size());
    uint8_t w = c.width;
    qsx_narrow_text(t, reinterpret_cast<const uint8_t *>(c.in.data()), &n, &w);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t), static_cast<size_t>(n)), c.out);
    EXPECT_EQ(w, c.widthAfter);
  }
  // In place, the freed half is zeroed.
  uint8_t same[4] = {0, 'A', 0, 'B'};
  len = 4;
  width = 2;
  qsx_narrow_text(same, same, &len, &width);
  EXPECT_EQ(hexOf(same, 4), "41 42 00 00");
  EXPECT_EQ(qsx_text_is_wide(reinterpret_cast<const uint8_t *>("\0A"), 2), 1);
  // A single zero byte is not wide, because a wide character takes a pair.
  EXPECT_EQ(qsx_text_is_wide(reinterpret_cast<const uint8_t *>("\0"), 1), 0);
}

TEST(KernelUtilities, BitCountsAndSwappedWords) {
  uint8_t map[256] = {};
  int32_t n = 5;
  qsx_count_bits256(map, &n);
  // The count is added to what n already holds, so an empty map leaves 5 untouched. Callers
  // wanting a plain total must start from 0, as done below for 256 * 8 = 2048.
  EXPECT_EQ(n, 5);
  map[0] = 0x80;
  map[7] = 0xFF;
  map[255] = 0x01;
  qsx_count_bits256(map, &n);
  // 0x80 adds 1, 0xFF adds 8 and 0x01 adds 1; using the first and last bytes shows that the whole
  // map is covered.
  EXPECT_EQ(n, 5 + 10);
  std::memset(map, 0xFF, sizeof map);
  n = 0;
  qsx_count_bits256(map, &n);
  EXPECT_EQ(n, 2048);

  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8];
  qsx_swap_words(dst, src);
  // Bytes are reversed within each four-byte word, while the two words keep their places.
  EXPECT_EQ(hexOf(dst, 8), "04 03 02 01 08 07 06 05");
}

TEST(KernelUtilities, ScannerTokens) {
  // Kinds seen here: R a number range, N a number that fits 32 signed bits, M a name of up to 8
  // characters, D a delimiter, Q quoted text and S anything else. The quoted inputs carry a length
  // byte after the quote and are joined from two literals, because a hex escape would otherwise
  // swallow the following 'a' as another digit.
  struct Case {
    std::string text;
    char kind;
    int32_t first, second;
    std::string token;
    int32_t next;
  } cases[] = {
      {"12-15", 'R', 12, 15, "12-15", 0},
      {"4294967296", 'S', 0, 0, "4294967296", 0},
      {"2147483647 x", 'N', 2147483647, 0, "2147483647", 11},
      {"X_1", 'M', 0, 0, "X_1", 0},
      {"_X", 'S', 0, 0, "_X", 0},
      {"ABCDEFGHI", 'S', 0, 0, "ABCDEFGHI", 0},
      {"ABCDEFGH", 'M', 0, 0, "ABCDEFGH", 0},
      {"  (abc", 'D', 0, 0, "(", 4},
      {"a@#$-", 'M', 0, 0, "a@#$-", 0},
      {"-5", 'S', 0, 0, "-5", 0},
      {"12-", 'S', 0, 0, "12-", 0},
      {"1-2-3", 'S', 0, 0, "1-2-3", 0},
      {"9x", 'S', 0, 0, "9x", 0},
      {"\xC4x", 'S', 0, 0, "\xC4x", 0}, // not an ASCII letter
      {std::string("'\x03") + "a b' rest", 'Q', 0, 0, "a b", 7},
      {std::string("'\x09") + "ab", 'Q', 0, 0, "ab", 0}, // length cut to the text
      {"abc,d", 'M', 0, 0, "abc", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t pos = 1;
    QSXScanToken t;
    qsx_scan_token(c.text.data(), static_cast<int32_t>(c.text.size()), &pos, &t);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.first, c.first);
    EXPECT_EQ(t.second, c.second);
    // Positions count from 1, and pos is moved to the token's start. For the quoted "a b" that is
    // 3, past the quote and length byte; end is 5, and next is 7, past the closing quote at 6.
    EXPECT_EQ(pos, t.start);
    EXPECT_EQ(c.text.substr(static_cast<size_t>(t.start - 1), static_cast<size_t>(t.end - t.start + 1)),
              c.token);
    // next is the position just after the token, or 0 when the text is used up: "abc,d" gives 4,
    // the comma itself.
    EXPECT_EQ(t.next, c.next);
  }
  // Blanks only, position 0, and a caller's delimiter set.
  QSXScanToken t;
  int32_t pos = 1;
  qsx_scan_token("   ", 3, &pos, &t);
  // When no token is found, the kind is a blank and pos drops to 0. Passing that 0 back in gives a
  // blank again, so a scanning loop can end on it.
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(t.kind, ' ');
  pos = 0;
  qsx_scan_token("abc", 3, &pos, &t);
  EXPECT_EQ(t.kind, ' ');
  pos = 1;
  // The last two arguments are the number of delimiters and the characters themselves. With ';' in
  // the set, the name ends at 1 and next points at the ';' in position 2.
  qsx_scan_token("a;b", 3, &pos, &t, 1, ";");
  EXPECT_EQ(t.kind, 'M');
  EXPECT_EQ(t.end, 1);
  EXPECT_EQ(t.next, 2);
  EXPECT_EQ(qsx_parse_digits("123abc"), 123);
  // Digits are read up to the first other character, and a value one above the 32-bit signed
  // maximum gives -1.
  EXPECT_EQ(qsx_parse_digits("2147483648"), -1);
}

int64_t fixedClock() { return 1735813230; } // 2025-01-02 10:20:30 UTC

TEST(KernelUtilities, PackedStampsAreUtc) {
  // The packed digits are a four-digit year, a three-digit day of the year counted from 0, a zero
  // digit, then hour, minute and second, and a zero byte. 2 January is therefore day 001, seen as
  // "00 10".
  struct Case {
    int64_t t;
    const char *hex;
  } cases[] = {
      {1735813230, "20 25 00 10 10 20 30 00"},  // 2 January 2025 10:20:30
      {951825599, "20 00 05 90 11 59 59 00"},   // 29 February 2000 11:59:59: day 59
      {978307199, "20 00 36 50 23 59 59 00"},   // 31 December 2000: day 365 of a leap year
      {852076800, "19 97 00 00 00 00 00 00"},   // 1 January 1997
      {820454400, "20 96 00 00 00 00 00 00"},   // 1996: a count of 96 reads as 2096
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.t);
    uint8_t s[8];
    qsx_make_timestamp_at(s, c.t);
    EXPECT_EQ(hexOf(s, 8), c.hex);
  }
  qsx_set_clock(fixedClock);
  uint8_t s[8];
  qsx_make_timestamp(s);
  // The clock outlives this test, so the fixed one is removed as soon as the stamp is taken; left
  // in place, it would freeze the time for later tests.
  qsx_set_clock(nullptr);
  EXPECT_EQ(hexOf(s, 8), "20 25 00 10 10 20 30 00");
}

// The stamp after another: the next second, across a day and a year; bytes that are no stamp
// still give a greater string.
TEST(KernelUtilities, StampAfterIsTheNextSecond) {
  const int64_t times[] = {1735813230, 1735775999 /* 1 January 2025 23:59:59 */,
                           1735689599 /* 31 December 2024 23:59:59, day 365 */};
  for (int64_t t : times) {
    SCOPED_TRACE(t);
    uint8_t earlier[8], next[8], after[8];
    qsx_make_timestamp_at(earlier, t);
    qsx_make_timestamp_at(next, t + 1);
    qsx_make_timestamp_after(after, earlier);
    // One second after 1 January 23:59:59 must read as day 001 at 00:00:00, and after day 365 of
    // 2024 as day 000 of 2025, so the carry runs through every field.
    EXPECT_EQ(hexOf(after, 8), hexOf(next, 8));
  }
  const uint8_t odd[8] = {0x20, 0x25, 0x00, 0x1F, 0x10, 0x20, 0x30, 0xFF};
  uint8_t after[8];
  qsx_make_timestamp_after(after, odd);
  // The F is no decimal digit, yet it is kept; the seconds go from 30 to 31 and the last byte is
  // cleared. The result is still greater bytewise, because 31 beats 30 before the last byte is
  // reached.
  EXPECT_EQ(hexOf(after, 8), "20 25 00 1F 10 20 31 00");
}

} // namespace
