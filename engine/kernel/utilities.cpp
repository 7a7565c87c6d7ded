// Kernel utilities shared by the kernel modules.
//
// Purpose: labelled storage blocks chained to the system control block, byte comparison,
// narrow/wide text conversion, bit counting, the token scanner of request parameters and query
// text, and the packed time stamp that every index copy carries.
//
// Invariants:
//   (1) No utility reads or writes outside the lengths it is given: the scanner stops at the
//       text's end (a quoted string's length byte is cut to it), widening never writes more
//       than 254 bytes.
//   (2) Stamps are taken in UTC, so a copy made later never carries a smaller stamp because the
//       local clock stepped back.
//   (3) Character classes of the scanner are ASCII, whatever the process locale.
// Blocks belong to one control block of one thread; nothing here locks.
#include "engine/kernel/utilities.h"

#include <cstring>
#include <ctime>

#include "services/buffer/qsxsvst.h"

namespace {

int64_t systemNow() { return static_cast<int64_t>(std::time(nullptr)); }
int64_t (*gClock)() = systemNow;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) {
  return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '@' || c == '#' || c == '$';
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  // The shift of 719468 days moves the origin from 1970-01-01 to 0000-03-01. With years starting
  // in March, the leap day is the last day of a year and cannot disturb the month arithmetic
  // below.
  z += 719468;
  // A Gregorian cycle of 400 years has 146097 days. The adjustment for negative z makes the
  // division round down, so doe stays in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March, so 10 is January. For day 0, doe is 135080, yoe 369, doy 306
  // and mp 10, which gives 1 January; the year term then adds one for January and February: 369 +
  // 1600 + 1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of 1 January of year y (y >= 1).
int64_t daysToYear(int64_t y) {
  // Leap days are counted over the completed years only, relative to those up to 1969. Year 1973
  // gives 3 * 365 + 1 = 1096, the one extra day coming from 1972.
  const int64_t p = y - 1;
  return 365 * (y - 1970) + (p / 4 - p / 100 + p / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

} // namespace

int qsx_get_block(Zebsyscb *cb, QSXKBlockHeader **block, uint32_t size, const char *eye16,
                  char chain, int failFlag, const char *storageName) {
  bool chained = (chain == 'y' || chain == 'Y') && *block;
  QSXKBlockHeader *after = chained ? *block : nullptr;
  // The default must be resolved before the minimum below, and with the block chained after, since
  // that block's size is inherited.
  if (size == 0) size = qsx_block_default_size(after, chain);
  if (size < QSX_BLOCK_DATA) size = QSX_BLOCK_DATA;
  void *p = nullptr;
  int rc = g_eye_get_stor(cb, &p, storageName ? storageName : "", failFlag ? 1 : 0, size);
  if (rc != 0 || !p) {
    *block = nullptr;
    // A null pointer with return code 0 is still a shortage, reported as 12.
    return rc ? rc : 12;
  }
  QSXKBlockHeader *b = static_cast<QSXKBlockHeader *>(p);
  // Copies 16 bytes without looking for a terminator, so eye16 must supply all 16. With neither
  // eye16 nor a chained block, the eye-catcher stays as allocated.
  if (eye16) std::memcpy(b->eye, eye16, sizeof b->eye);
  else if (after) std::memcpy(b->eye, after->eye, sizeof b->eye);
  if (after) {
    // Inserts directly behind the given block, not at the chain's end: A, C becomes A, B, C. The
    // old successor's back link must be set before after->next is overwritten, or C could no
    // longer be reached from A.
    b->prev = after;
    b->next = after->next;
    if (after->next) after->next->prev = b;
    after->next = b;
  }
  b->size = size;
  b->fill = QSX_BLOCK_DATA;
  *block = b;
  return 0;
}

void qsx_block_bounds(QSXKBlockHeader *block, uint8_t **dataStart, uint8_t **trailer) {
  uint8_t *base = reinterpret_cast<uint8_t *>(block);
  uint32_t s = block->size;
  *dataStart = base + QSX_BLOCK_DATA;
  *trailer = base + (s - 4 - (4 - s % 4));
}

int qsx_compare_bytes(const void *a, int32_t la, const void *b, int32_t lb) {
  int32_t n = la < lb ? la : lb;
  if (n > 0) {
    int c = std::memcmp(a, b, static_cast<size_t>(n));
    if (c != 0) return c;
  }
  // Reached only when the common prefix is equal, so the shorter operand sorts first: lengths 3
  // and 5 give -2.
  return la - lb;
}

void qsx_widen_text(uint8_t *target, const uint8_t *source, int32_t *length, uint8_t *width) {
  int32_t n = *length < 0 ? 0 : *length;
  if (*width == 0) {
    if (target != source && n > 0) std::memmove(target, source, static_cast<size_t>(n));
    return;
  }
  if (n > 127) n = 127;
  // Runs from the end because unit i is written at 2i and 2i + 1, never below source byte i. In
  // one buffer, a forward run would overwrite characters not yet read. Bytes 41 42 become 00 41 00
  // 42.
  for (int32_t i = n - 1; i >= 0; --i) {
    uint8_t b = source[i];
    target[2 * i + 1] = b;
    target[2 * i] = 0;
  }
  *length = 2 * n;
  *width = 2;
}

int qsx_text_is_wide(const uint8_t *text, int32_t length) {
  if (length < 2) return 0;
  for (int32_t i = 0; i < length / 2; ++i)
    if (text[2 * i] != 0) return 0;
  return 1;
}

void qsx_narrow_text(uint8_t *target, const uint8_t *source, int32_t *length, uint8_t *width) {
  int32_t n = *length < 0 ? 0 : *length;
  // Detection must come before the width test, because 0xFF has both low bits set and would
  // otherwise count as wide.
  if (*width == 0xFF) *width = qsx_text_is_wide(source, n) ? 2 : 0;
  if ((*width & 3) == 0) {
    if (target != source && n > 0) std::memmove(target, source, static_cast<size_t>(n));
    return;
  }
  int32_t half = n / 2;
  // Forward order suits one shared buffer: the byte read at 2i + 1 is always ahead of the byte
  // written at i. An odd last byte belongs to no unit and is dropped, so 5 bytes give 2
  // characters.
  for (int32_t i = 0; i < half; ++i) target[i] = source[2 * i + 1];
  if (target == source && n > half) std::memset(target + half, 0, static_cast<size_t>(n - half));
  *length = half;
  *width = 1;
}

void qsx_count_bits256(const uint8_t *map, int32_t *counter) {
  int32_t total = 0;
  for (int i = 0; i < 256; i += 8) {
    uint64_t w;
    // Copying into w avoids any alignment demand on the map, and the byte order of the word does
    // not affect the count.
    std::memcpy(&w, map + i, sizeof w);
    total += __builtin_popcountll(w);
  }
  *counter += total;
}

void qsx_swap_words(uint8_t *target, const uint8_t *source) {
  // The result is built aside so that target and source may be the same 8 bytes. 01 02 03 04 05 06
  // 07 08 becomes 04 03 02 01 08 07 06 05.
  uint8_t t[8];
  for (int i = 0; i < 4; ++i) {
    t[i] = source[3 - i];
    t[4 + i] = source[7 - i];
  }
  std::memcpy(target, t, sizeof t);
}

int32_t qsx_parse_digits(const char *text, int32_t length) {
  int64_t v = 0;
  for (int32_t i = 0; (length < 0 || i < length) && isDigit(text[i]); ++i) {
    v = v * 10 + (text[i] - '0');
    // Testing after each digit keeps the 64-bit value far from overflow however long the digit
    // string is.
    if (v > 0x7FFFFFFF) return -1;
  }
  return static_cast<int32_t>(v);
}

// The position is left on the token's start, not behind it. To go on, a caller passes out->next as
// the next position; its 0 at the end of the text then yields kind ' '.
void qsx_scan_token(const char *text, int32_t length, int32_t *position, QSXScanToken *out,
                    int32_t delimCount, const char *delims) {
  static const char kDefault[] = "(+|)^,'";
  if (delimCount <= 0 || !delims) {
    delims = kDefault;
    delimCount = 7;
  }
  *out = QSXScanToken();
  int32_t i = *position - 1; // zero-based
  if (*position <= 0 || !text) {
    *position = 0;
    return;
  }
  while (i < length && text[i] == ' ') ++i;
  if (i >= length) {
    *position = 0;
    return;
  }
  auto isDelim = [&](char c) {
    for (int32_t k = 0; k < delimCount; ++k)
      if (delims[k] == c) return true;
    return false;
  };
  // Must precede the delimiter test, since the quote is itself a default delimiter. The form is
  // quote, length byte, string bytes and an optional closing quote; a quote as the last character
  // has no length byte and is left to the delimiter test.
  if (text[i] == '\'' && i + 1 < length) {
    int32_t n = static_cast<uint8_t>(text[i + 1]);
    int32_t s = i + 2;
    if (n > length - s) n = length - s; // invariant (1)
    int32_t after = s + n;
    if (after < length && text[after] == '\'') ++after;
    out->kind = 'Q';
    // For quote, 3, ABC, quote at the start of the text, s is 2, so start is 3 and end is 5. An
    // empty string has end one below start.
    out->start = s + 1;
    out->end = s + n;
    out->next = after < length ? after + 1 : 0;
    *position = out->start;
    return;
  }
  if (isDelim(text[i])) {
    out->kind = 'D';
    out->start = out->end = i + 1;
    out->next = i + 1 < length ? i + 2 : 0;
    *position = out->start;
    return;
  }
  // The character at i is neither blank nor delimiter here, so the word has at least one character
  // and w[0] is valid below.
  int32_t e = i;
  while (e < length && text[e] != ' ' && !isDelim(text[e])) ++e;
  const char *w = text + i;
  int32_t n = e - i;
  out->start = i + 1;
  out->end = e;
  out->next = e < length ? e + 1 : 0;
  *position = out->start;
  int32_t dash = -1, dashes = 0, others = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (isDigit(w[k])) continue;
    if (w[k] == '-') {
      if (dash < 0) dash = k;
      ++dashes;
    } else {
      ++others;
    }
  }
  out->kind = 'S';
  if (dashes == 0 && others == 0) {
    int32_t v = qsx_parse_digits(w, n);
    // A number above 2147483647 comes back as -1 and the word keeps kind 'S'.
    if (v >= 0) {
      out->kind = 'N';
      out->first = v;
    }
    return;
  }
  // The single dash needs digits on both sides: 10-20 gives first 10 and second 20. The order of
  // the two values is not checked, so 9-3 is also a range.
  if (dashes == 1 && others == 0 && dash > 0 && dash < n - 1) {
    int32_t a = qsx_parse_digits(w, dash);
    int32_t b = qsx_parse_digits(w + dash + 1, n - dash - 1);
    if (a >= 0 && b >= 0) {
      out->kind = 'R';
      out->first = a;
      out->second = b;
    }
    return;
  }
  // Words of digits and dashes that were not settled above begin with a digit or a dash, or
  // contain no letter, and stay 'S'. A-1 and @X become 'M', while 2A, _A and words over 8
  // characters do not.
  if (n <= 8 && !isDigit(w[0]) && w[0] != '_' && w[0] != '-') {
    bool name = true;
    for (int32_t k = 0; k < n && name; ++k) name = isNameChar(w[k]);
    if (name) out->kind = 'M';
  }
}

void qsx_make_timestamp_at(uint8_t target[8], int64_t t) {
  // Rounds down for times before 1970 too: t = -1 gives day -1 and second 86399, so secs stays in
  // 0 to 86399.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, &year, &month, &day);
  static const unsigned kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Counted from 0: 1 March 2024 gives 59 + 0 + 1 = 60.
  unsigned yday = kBefore[month - 1] + day - 1 + (month > 2 && isLeap(year) ? 1 : 0);
  int64_t count = year - 1900;
  int64_t y = count > 96 ? 1900 + count : 2000 + count;
  unsigned hh = static_cast<unsigned>(secs / 3600), mm = static_cast<unsigned>(secs / 60 % 60),
           ss = static_cast<unsigned>(secs % 60);
  unsigned digits[16] = {static_cast<unsigned>(y / 1000 % 10), static_cast<unsigned>(y / 100 % 10),
                         static_cast<unsigned>(y / 10 % 10), static_cast<unsigned>(y % 10),
                         yday / 100 % 10, yday / 10 % 10, yday % 10, 0,
                         hh / 10, hh % 10, mm / 10, mm % 10, ss / 10, ss % 10, 0, 0};
  // 2024-03-01 12:34:56 packs to the bytes 20 24 06 00 12 34 56 00. With the most significant
  // digits first, a byte comparison orders stamps as their digits do.
  for (int i = 0; i < 8; ++i) target[i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
}

void qsx_make_timestamp(uint8_t target[8]) { qsx_make_timestamp_at(target, gClock()); }

// The two buffers must be distinct, because earlier is read again after target has been written.
void qsx_make_timestamp_after(uint8_t target[8], const uint8_t earlier[8]) {
  unsigned d[16];
  bool digits = true;
  for (int i = 0; i < 8; ++i) {
    d[2 * i] = earlier[i] >> 4;
    d[2 * i + 1] = earlier[i] & 0x0F;
    digits = digits && d[2 * i] <= 9 && d[2 * i + 1] <= 9;
  }
  if (digits) {
    const int64_t year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
    const int64_t yday = d[4] * 100 + d[5] * 10 + d[6];
    const int64_t secs = (d[8] * 10 + d[9]) * 3600 + (d[10] * 10 + d[11]) * 60 + d[12] * 10 + d[13];
    if (year >= 1) {
      // Going through seconds lets the carry cross minute, day and year: day 364 of 2023 at
      // 23:59:59 becomes day 000 of 2024 at 00:00:00.
      qsx_make_timestamp_at(target, (daysToYear(year) + yday) * 86400 + secs + 1);
      // The digits ignored above can make earlier the larger string, for instance a non-zero digit
      // after the day number; such input falls through to the byte increment.
      if (std::memcmp(target, earlier, 8) > 0) return;
    }
  }
  // Not a stamp of this form: the next byte string.
  std::memcpy(target, earlier, 8);
  // Adds one to the 8 bytes as a big-endian number; a byte that wraps to 0 carries to the left, so
  // a tail of 01 FF becomes 02 00.
  for (int i = 7; i >= 0 && ++target[i] == 0; --i) {
  }
}

void qsx_set_clock(int64_t (*now)()) { gClock = now ? now : systemNow; }
