// VLTgetMessage: the message text of a filled status block, in Japanese (code-page index 1,
// Shift-JIS) or English (indexes 2-36).
//
// Design: a catalogue is a table of {return code, format text}; code 0 is the hit-limit warning
// and -1 the catch-all text. The inserts of a return code (error code, file names, the version
// text, fixed maxima) are chosen by one rule table and substituted by a small formatter of our own
// that knows only %d, %ld and %s, takes each insert by its kind (never through varargs) and stops
// at the buffer's size, so no format text or file name can write past the caller's buffer.
// Invariants: (1) an index outside 1-36 never reaches the catalogue table; (2) the output is
// always terminated within its size.
#include "ngram/base/vltmessage.h"

#include <cstdio>
#include <cstring>

const VltMessageText vltMsgEnglishTexts[] = {
    {0, "Search has been stopped because of too many results."},
    {1, "Handle error. errcode = %d"},
    {2, "Parameter error. errcode = %d"},
    {3, "%s Open error. errcode = %d"},
    {4, "%s Read error. errcode = %d"},
    {5, "%s Write error.errcode = %d"},
    {6, "%s Seek errorr. errcode = %d"},
    {7, "%s ftell error. errcode = %d"},
    {8, "%s Delete error. errcode = %d"},
    {9, "Rename error. From: %s  To: %s  errcode = %d"},
    {10, "%s Close error.errcode = %d"},
    {11, "Memory allocation error. errcode = %d"},
    {15, "Document numbers must be in ascending order. errcode = %d"},
    {16, "Index file integrity has been lost. errcode = %d"},
    {17, "Unexpected error. errcode = %d"},
    {18, "Index basic information does not match. errcode = %d"},
    {19, "Unexpected end of file."},
    {20, "Index does not exist."},
    {21, "Incorrect function call. errcode = %d"},
    {22, "The contents of BACKREF file are incorrect."},
    {23, "VLT version error. %s"},
    {24, "Separating-rule number is out of range."},
    {25, "Query is not specified. errcode = %d"},
    {26, "Search matching level error."},
    {27, "Search range error."},
    {28, "Search operator error."},
    {29, "Index name is incorrect."},
    {30, "Document number is too large. Document No. = %ld, Max.= %ld"},
    {31, "Document is too large. Number of char. = %ld, Max.= %ld"},
    {32, "Search start option error."},
    {34, "Start position error."},
    {35, "The length of filename or directory name is out of range."},
    {50, "This function is not supported. errcode = %ld"},
    {101, "Character normalization error."},
    {102, "Query syntax error."},
    {103, "Parenthesis nest error."},
    {104, "Query element sequence error."},
    {105, "Quotation usage error."},
    {106, "Case sensitive parameter error."},
    {107, "BACKREF file name is specified incorrectly."},
    {108, "Codepage error."},
    {109, "Boundary must be in ascending order."},
    {110, "Occurrences sequence is incorrect."},
    {111, "Mask characters are specified incorrectly."},
    {112, "Weight value is specified incorrectly."},
    {113, "BACKREF file cannot be specified in ranking search."},
    {114, "Item number is out of range. Error-Number = %ld."},
    {115, "NULL must be set in the reserved parameter."},
    {116, "Item is specified incorrectly. Error-Number = %ld."},
    {117, "Item type is specified incorrectly. Error-Number = %ld."},
    {118, "Item data is too long. Error-Number = %ld."},
    {119, "The number of items is too large. Error-Number = %ld."},
    {120, "Field information is specified incorrectly. Error-Number = %d."},
    {123, "End of result."},
    {124, "Start of result."},
    {125, "Handle is already opened."},
    {126, "Handle is not opened."},
    {127, "Search scope is specified incorrectly. Error-Number = %ld"},
    {128, "Reserved fields must be cleared by zero. Error-Number = %ld."},
    {129, "Work area overflown due to big data.Error-Number = %ld"},
    {130, "Work area overflown due to many hits. Error-Number = %ld"},
    {-1, "Error has occurred. (retcode, errcode) = (%d, %d)"},
};
const unsigned vltMsgEnglishCount = sizeof vltMsgEnglishTexts / sizeof vltMsgEnglishTexts[0];

namespace {

const char kBadCodepage[] = "Codepage parameter cannot be interpreted.";
const char kVersionText[] = "V2_4";

struct Catalogue {
  const VltMessageText *texts;
  unsigned count;
};

// The format text of `code` (the catch-all text when the catalogue has none).
const char *findText(const Catalogue &c, int code) {
  const char *other = "";
  for (unsigned i = 0; i < c.count; ++i) {
    if (c.texts[i].code == code) return c.texts[i].text;
    if (c.texts[i].code == -1) other = c.texts[i].text;
  }
  return other;
}

// One insert: a number or a text.
struct Insert {
  bool isText;
  long number;
  const char *text;
};

bool inList(int rc, const int *list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (list[i] == rc) return true;
  return false;
}

// The inserts of a return code, in order (the insert rule table).
int insertsFor(const VLT_STATUS &s, const char *name1, const char *name2, Insert *out) {
  static const int errcodeOnly[] = {1,  2,   11,  15,  16,  17,  18,  21,  25,  28,  50,
                                    114, 116, 117, 118, 119, 120, 127, 128, 129, 130};
  static const int fileAndCode[] = {3, 4, 5, 6, 7, 8, 10};
  static const int none[] = {19, 20, 22, 24, 26, 27, 29, 32, 35, 123, 124, 125, 126};
  int rc = s.retcode;
  if (inList(rc, errcodeOnly, sizeof errcodeOnly / sizeof *errcodeOnly)) {
    out[0] = {false, s.errcode, nullptr};
    return 1;
  }
  if (rc == 9) {
    out[0] = {true, 0, name1};
    out[1] = {true, 0, name2};
    out[2] = {false, s.errcode, nullptr};
    return 3;
  }
  if (inList(rc, fileAndCode, sizeof fileAndCode / sizeof *fileAndCode)) {
    out[0] = {true, 0, name1};
    out[1] = {false, s.errcode, nullptr};
    return 2;
  }
  if (inList(rc, none, sizeof none / sizeof *none) || (rc >= 101 && rc <= 113)) return 0;
  if (rc == 30) {
    out[0] = {false, s.errcode, nullptr};
    out[1] = {false, 268435455L, nullptr};
    return 2;
  }
  if (rc == 31) {
    out[0] = {false, s.errcode, nullptr};
    out[1] = {false, 1073741823L, nullptr};
    return 2;
  }
  if (rc == 23) {
    out[0] = {true, 0, kVersionText};
    return 1;
  }
  out[0] = {false, rc, nullptr};
  out[1] = {false, s.errcode, nullptr};
  return 2;
}

// Appends to a bounded buffer; stops quietly at its end (invariant 2).
struct Sink {
  char *buf;
  size_t size;
  size_t len;
  void put(char c) {
    if (len + 1 < size) buf[len++] = c;
  }
  void put(const char *s) {
    while (*s) put(*s++);
  }
};

// Substitutes %d, %ld and %s of `format` with the inserts in order; an insert of the wrong kind
// or a missing one is shown as the placeholder text, never read from elsewhere.
void format(Sink &sink, const char *fmt, const Insert *ins, int count) {
  int next = 0;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') {
      sink.put(*p);
      continue;
    }
    const char *spec = p + 1;
    bool isLong = *spec == 'l';
    if (isLong) ++spec;
    if (*spec != 'd' && *spec != 's') {
      sink.put(*p);
      continue;
    }
    bool wantText = *spec == 's';
    if (next < count && ins[next].isText == wantText) {
      if (wantText) {
        sink.put(ins[next].text ? ins[next].text : "");
      } else {
        char num[24];
        std::snprintf(num, sizeof num, "%ld", ins[next].number);
        sink.put(num);
      }
      ++next;
    } else {
      for (const char *q = p; q <= spec; ++q) sink.put(*q);
    }
    p = spec;
  }
}

// A file name of the block as a terminated text (the fields are 192 bytes and need not be
// terminated by a careless caller).
void boundedName(const char *field, char *dst) {
  std::memcpy(dst, field, 192);
  dst[191] = '\0';
}

}  // namespace

void vlt_FormatMessage(unsigned char codepage, const VLT_STATUS *gsp, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  Sink sink{buffer, size, 0};
  buffer[0] = '\0';
  if (codepage == 0 || codepage > 36) {  // invariant 1
    sink.put(kBadCodepage);
    buffer[sink.len] = '\0';
    return;
  }
  if (!gsp) return;
  const Catalogue cats[2] = {{vltMsgEnglishTexts, vltMsgEnglishCount},
                             {vltMsgJapaneseTexts, vltMsgJapaneseCount}};
  const Catalogue &cat = codepage == 1 ? cats[1] : cats[0];
  if (gsp->retcode == 0) {
    if (gsp->retrieve_status == 1) sink.put(findText(cat, 0));
    buffer[sink.len] = '\0';
    return;
  }
  char name1[192], name2[192];
  boundedName(gsp->errfname1, name1);
  boundedName(gsp->errfname2, name2);
  Insert ins[3];
  int n = insertsFor(*gsp, name1, name2, ins);
  format(sink, findText(cat, gsp->retcode), ins, n);
  buffer[sink.len] = '\0';
}

extern "C" void VLTgetMessage(unsigned char codepage, VLT_STATUS *gsp, char *buffer) noexcept {
  vlt_FormatMessage(codepage, gsp, buffer, VLT_MESSAGE_MAX);
}
