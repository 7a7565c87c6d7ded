// Term options of the condition language and its characters per code page.
//
// An option value runs from the character after its option character to the next special
// character of a higher position (or the end of the text); the tokenizer hands each parser that
// range. Letters and digits of values are read character by character with vlt_ToSingleByte
// (through vlt_QueryAscii), so full-width digits and letters count; the punctuation inside values
// ('_', '-', ',', '>') is compared in the code page's own encoding, as the special characters are.
//
// Host (EBCDIC) code pages: the characters of the language are the code page's own bytes for
// them (their EBCDIC positions), with the variants of code pages 10, 15, 26-29 and 33; an ASCII
// byte below 0x40 is a control byte there, and 0x40 ('@' in ASCII) is the blank.
//
// Numbers keep at most 15 significant digits in 64 bits (invariant (3) of the parser): no value
// can overflow, and a range bound above the largest 32-bit value is stored as that value. A range
// list is allocated here and marked as owned by the element.
#include <cstdlib>
#include <cstring>

#include "ngram/base/vlttrace.h"
#include "ngram/query/vltquery.h"

// ---- Characters per code page ---------------------------------------------------------------

namespace {

bool hostPage(int cp) { return (cp >= 10 && cp <= 15) || (cp >= 25 && cp <= 33); }

// EBCDIC positions of the characters the language uses, for the host code pages.
struct HostChar {
  char ascii;
  vlt_uchar ebcdic;
};
const HostChar kHostChars[] = {{' ', 0x40}, {'%', 0x6C}, {'@', 0x7C}, {'#', 0x7B}, {'<', 0x4C},
                               {'$', 0x5B}, {'/', 0x61}, {'(', 0x4D}, {')', 0x5D}, {'"', 0x7F},
                               {'!', 0x5A}, {'*', 0x5C}, {'+', 0x4E}, {'-', 0x60}, {'\'', 0x7D},
                               {'_', 0x6D}, {',', 0x6B}, {'>', 0x6E}, {'?', 0x6F}};

}  // namespace

vlt_uchar vlt_QueryCharByte(int cp, char ascii) {
  if (!hostPage(cp)) return static_cast<vlt_uchar>(ascii);
  for (const HostChar &h : kHostChars)
    if (h.ascii == ascii) return h.ebcdic;
  return static_cast<vlt_uchar>(ascii);
}

vlt_uchar vlt_QuerySpecialChar(int cp, int position) {
  static const char kDefault[9] = {'%', '@', '#', '<', '$', '/', ' ', '(', ')'};
  if (position < 0 || position > 8) return 0;
  if (cp == 10 && position == 4) return 0xE0;
  if (cp == 28 && position == 1) return 0xAE;
  if (cp == 28 && position == 4) return 0xAD;
  if (cp == 33 && position == 1) return 0xEC;
  if (cp == 33 && position == 2) return 0x63;
  if (cp == 33 && position == 4) return 0x67;
  return vlt_QueryCharByte(cp, kDefault[position]);
}

vlt_uchar vlt_QueryQuoteChar(int cp) { return cp == 28 ? 0xFC : vlt_QueryCharByte(cp, '"'); }

vlt_uchar vlt_QueryNotChar(int cp) {
  return cp == 15 || (cp >= 26 && cp <= 29) || cp == 33 ? 0x4F : vlt_QueryCharByte(cp, '!');
}

vlt_uchar vlt_QueryOperatorChar(int cp, char op) {
  return op == '#' ? vlt_QuerySpecialChar(cp, 2) : vlt_QueryCharByte(cp, op);
}

int vlt_QueryAscii(VLT_CPDESC desc, const vlt_uchar *ch) {
  int c = vlt_ToSingleByte(desc, ch);
  int cp = desc.b[1];
  if (cp < 10 || cp > 14) return c;
  // The host double-byte pages answer the EBCDIC byte: letters and digits back to ASCII.
  if (c >= 0xF0 && c <= 0xF9) return '0' + (c - 0xF0);
  static const struct {
    int first, last;
    char base;
  } kRuns[] = {{0xC1, 0xC9, 'A'}, {0xD1, 0xD9, 'J'}, {0xE2, 0xE9, 'S'},
               {0x81, 0x89, 'A'}, {0x91, 0x99, 'J'}, {0xA2, 0xA9, 'S'}};
  for (const auto &r : kRuns)
    if (c >= r.first && c <= r.last) return r.base + (c - r.first);
  return 0;
}

// ---- Option parsers -------------------------------------------------------------------------

namespace {

struct Value {
  const vlt_uchar *v;
  const vlt_uchar *end;
  VLT_CPDESC desc;
  int w;
  long chars() const { return (end - v) / w; }
  int at(long i) const { return vlt_QueryAscii(desc, v + i * w); }
  // Punctuation is compared in the code page's own encoding.
  bool is(long i, char ascii) const {
    return vlt_CompareCpChar(desc, v + i * w, vlt_QueryCharByte(desc.b[1], ascii)) == 0;
  }
  int digit(long i) const {
    int c = at(i);
    return c >= '0' && c <= '9' ? c - '0' : -1;
  }
};

Value makeValue(const vlt_uchar *v, const vlt_uchar *end, VLT_CPDESC desc) {
  Value x{v, end, desc, vlt_CharWidth(desc)};
  if (x.end < x.v) x.end = x.v;
  return x;
}

int optionError(VLT_STATUS *gsp, int rc, int ec, const char *message, const Value &x) {
  if (vlt_Tracing() && message) {
    vlt_TraceItem(message, nullptr, nullptr, 0, 0);
    vlt_Trace(nullptr, "startp", x.v, static_cast<long>(x.end - x.v));
  }
  return vlt_SetError(gsp, rc, ec);
}

// Reads a run of digits from character i: *digits receives their number (all of them), *value
// their value with at most 15 significant digits, and the answer is the index after the run.
long readNumber(const Value &x, long i, long *digits, int64_t *value) {
  long start = i;
  int64_t v = 0;
  while (i < x.chars() && x.digit(i) >= 0) {
    if (i - start < 15) v = v * 10 + x.digit(i);
    ++i;
  }
  *digits = i - start;
  *value = v;
  return i;
}

int32_t clamp32(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v); }

}  // namespace

int vlt_OptPrecision(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                     VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  const char *msg = "Precision error!";
  if (el->winfoX.type == 'B') return optionError(gsp, 107, 1140, msg, x);
  if (x.chars() == 4 && x.at(0) == 'S' && x.at(1) == 'T' && x.at(2) == 'E' && x.at(3) == 'M') {
    el->winfoX.stemming = 1;
    el->winfoX.precision = 100;
    return 0;
  }
  long i = 0;
  uint8_t flags = 0;
  if (x.chars() > 0 && x.is(0, '_')) flags = 1, i = 1;
  if (x.chars() - i > 6) return optionError(gsp, 26, 1141, msg, x);
  int value = 0;
  for (; i < x.chars(); ++i) {
    if (x.digit(i) < 0) return optionError(gsp, 26, 1142, msg, x);
    value = value * 10 + x.digit(i);
  }
  if (value < 1 || value > 100) return optionError(gsp, 26, 1143, msg, x);
  el->winfoX.precision = static_cast<int16_t>(value);
  el->winfoX.optflags = static_cast<uint8_t>(el->winfoX.optflags | flags);
  return 0;
}

int vlt_OptRange(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                 VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  long n = x.chars();
  long digits = 0;
  int64_t value = 0;
  if (n > 0 && x.at(0) == 'F') {
    long after = readNumber(x, 1, &digits, &value);
    if (digits == 0 || digits > 15 || after != n || value < 1 || value > 65535)
      return vlt_SetError(gsp, 120, 1146);
    el->winfoX.fld_number = static_cast<int16_t>(static_cast<uint16_t>(value));
    return 0;
  }
  long i = readNumber(x, 0, &digits, &value);
  if (digits == 0) return vlt_SetError(gsp, 27, 1146);
  if (digits > 15) return vlt_SetError(gsp, 27, 1149);
  if (value > 32) return vlt_SetError(gsp, 27, 1147);
  if (i == n) {
    el->winfoX.range_dlmno = static_cast<int16_t>(value);
    el->winfoX.rangenum = -1;
    return 0;
  }
  if (!x.is(i, '_') || i + 1 == n) return vlt_SetError(gsp, 27, 1148);
  ++i;
  VLT_RANGE *list = nullptr;
  int count = 0, cap = 0;
  int rc = 0;
  while (rc == 0) {
    int64_t a = 0, b = 0;
    i = readNumber(x, i, &digits, &a);
    if (digits == 0) { rc = vlt_SetError(gsp, 27, 1150); break; }
    if (digits > 15) { rc = vlt_SetError(gsp, 27, 1149); break; }
    b = a;
    bool more = false;
    if (i < n && x.is(i, '-')) {
      ++i;
      if (i == n) { rc = vlt_SetError(gsp, 27, 1154); break; }
      i = readNumber(x, i, &digits, &b);
      if (digits == 0) { rc = vlt_SetError(gsp, 27, 1150); break; }
      if (digits > 15) { rc = vlt_SetError(gsp, 27, 1149); break; }
      if (i < n && x.is(i, '-')) { rc = vlt_SetError(gsp, 27, 1152); break; }
    }
    if (i < n) {
      if (!x.is(i, ',')) { rc = vlt_SetError(gsp, 27, 1153); break; }
      ++i;
      if (i == n) { rc = vlt_SetError(gsp, 27, 1154); break; }
      more = true;
    }
    if (count == cap) {
      int grow = cap == 0 ? 8 : cap * 2;
      void *g = std::realloc(list, static_cast<size_t>(grow) * sizeof(VLT_RANGE));
      if (!g) { rc = vlt_SetError(gsp, 11, 1151); break; }
      list = static_cast<VLT_RANGE *>(g);
      cap = grow;
    }
    list[count].start = clamp32(a);
    list[count].end = clamp32(b);
    ++count;
    if (!more) break;
  }
  if (rc != 0) {
    std::free(list);
    return rc;
  }
  if (el->rangesOwned) std::free(el->winfoX.range);
  el->winfoX.range = list;
  el->winfoX.rangenum = count;
  el->winfoX.range_dlmno = static_cast<int16_t>(value);
  el->rangesOwned = 1;
  return 0;
}

int vlt_OptCasesens(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                    VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  const char *msg = "Casesens error!";
  if (el->winfoX.type == 'B') return optionError(gsp, 107, 1155, msg, x);
  if (x.chars() != 1) return optionError(gsp, 106, 1156, msg, x);
  int c = x.at(0);
  if (c != 'C' && c != 'N') return optionError(gsp, 106, 1157, msg, x);
  el->winfoX.casesens = static_cast<uint8_t>(c);
  return 0;
}

int vlt_OptMask(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  const char *msg = "Mask char error!";
  if (el->winfoX.type == 'B') return optionError(gsp, 107, 1158, msg, x);
  if (x.chars() != 3) return optionError(gsp, 111, 1159, msg, x);
  if (!x.is(2, '>')) return optionError(gsp, 111, 1160, msg, x);
  if (std::memcmp(x.v, x.v + x.w, static_cast<size_t>(x.w)) == 0)
    return optionError(gsp, 111, 1161, msg, x);
  for (int k = 0; k < 2; ++k) {
    el->winfoX.mask[k] = static_cast<uint8_t>(vlt_ToSingleByte(desc, x.v + k * x.w));
    std::memset(el->winfoX.maskInternal[k], 0, sizeof el->winfoX.maskInternal[k]);
    std::memcpy(el->winfoX.maskInternal[k], x.v + k * x.w, static_cast<size_t>(x.w));
  }
  return 0;
}

int vlt_OptWeight(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                  VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  const char *msg = "Weight error!";
  if (x.chars() > 6) return optionError(gsp, 112, 1144, msg, x);
  int value = 0;
  for (long i = 0; i < x.chars(); ++i) {
    if (x.digit(i) < 0) return optionError(gsp, 112, 1144, msg, x);
    value = value * 10 + x.digit(i);
  }
  if (value > 32767) return optionError(gsp, 112, 1145, msg, x);
  el->winfoX.weight = static_cast<int16_t>(value);
  return 0;
}

int vlt_OptStart(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                 VLT_STATUS *gsp) {
  Value x = makeValue(v, end, desc);
  const char *msg = "Start option error!";
  if (el->winfoX.type == 'B') return optionError(gsp, 107, 1162, msg, x);
  if (x.chars() != 1) return optionError(gsp, 32, 1163, msg, x);
  if (x.at(0) != 'S') return optionError(gsp, 32, 1164, msg, x);
  el->winfoX.start_option = vlt_IsHangulCodePage(desc) ? 'S' : 0;
  return 0;
}
