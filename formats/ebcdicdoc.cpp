// readFinalFormDocument and readRevisableFormDocument: the EBCDIC document-content reader.
//
// (1) Purpose. Both forms are streams of EBCDIC characters and controls; the reader keeps the
// characters, turns controls into blanks, line feeds and paragraph ends, follows code-page and
// language changes and writes embedded objects as property markers. The final form is one text
// stream; the revisable form is a sequence of structured fields, whose text units (field 0xE807)
// carry the text stream.
//
// (2) Design. A unit of the text stream is a byte (code = byte << 8) or a multi-byte control:
// 0x2B, class byte, count byte n, function byte, n + 2 bytes in all (code = class << 8 |
// function). The code is looked up by binary search in the form's control table (a code not in
// the table: a one-byte unit is a character, kind 2; a multi-byte control is ignored, kind 0, so
// control bytes never reach the text). The action comes from the action table by (unit kind,
// previous kind). In the revisable form a page end (kind 19) is handled before the lookup.
//
// Output state: the paragraph holds text or not; output is suspended by kind 9 until kind 10,
// and stopped while the active code page could not be set (until the next code page is set).
// Characters, blanks and hyphens are written only while output is neither suspended nor stopped.
//
// (3) Invariants.
//  (1) Every length is checked before it is followed: a multi-byte control has at least its 4
//      header bytes and lies inside the data (and inside its text unit); a parameter offset lies
//      inside its control; an object's sub-parameter lies inside its control and is at least 2
//      bytes long, else the list ends; a structured field is at least its 5 header bytes long and
//      lies inside the data. Every step consumes at least one byte.
//  (2) A paragraph carries one CCSID: when the active code page changes while the paragraph
//      holds text, the paragraph is closed with the code page its text was written in.
//  (3) The previous kind stays between 0 and 12: kinds 13 to 15 leave it unchanged, and so does
//      action 4 ("nothing, as if the unit were not there"): an ignored control after a new line
//      keeps the new line's effect on the next character, and units inside suspended text keep
//      the suspension's column, where kinds 3, 4, 9, 10 and 11 resume output.
//
// (5) Byte layouts read (big-endian numbers):
//   multi-byte control: 0 0x2B | 1 class (0xD1-0xFD) | 2 count n (n >= 2) | 3 function |
//                       4.. parameters (kinds 7 and 13: a 2-byte code page at the table's offset)
//   object control (kinds 14, 15): from offset 4 sub-parameters {length (counts itself),
//                       type, data}: type 2 the object's name, type 3 the object type in its
//                       second data byte
//   structured field: 0 length (counts the header) | 2 identifier | 4 flags | 5 data
//     0xE205 document code page and language, 0xE201 / 0xE202 / 0xE204 settings of code-page
//     set 1 / set 2 / the active set: data 0-1 code page; data 2-3 (when present) the language
//     as two EBCDIC digits. 0xE601: the code page at field offset 14. 0xE807: the text stream.
//
// (6) Errors end the reader with result 6 and a reason; what was written stays in the output.
#include "common/base/coding.h"
#include "formats/legacyreaders.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "services/buffer/buffer.h"
#include "services/records/string.h"

#include <cstring>

namespace {

const int kBroken = 6;

struct Control {
  uint16_t code;
  uint8_t kind;
  uint8_t offset; // parameter offset of kinds 7 and 13 (0: none)
};

// The final-form control table (44 entries), sorted by code.
const Control kFinalTable[] = {
    {0x0000, 0, 0},  {0x0500, 5, 0},  {0x0600, 1, 0},  {0x0900, 0, 0},  {0x0C00, 0, 0},
    {0x0D00, 4, 0},  {0x1500, 3, 0},  {0x1600, 4, 0},  {0x1A00, 4, 0},  {0x2300, 0, 0},
    {0x2500, 4, 0},  {0x2F00, 0, 0},  {0x3800, 0, 0},  {0x3900, 5, 0},  {0x3A00, 1, 0},
    {0x3F00, 0, 0},  {0x4000, 5, 0},  {0x4100, 5, 0},  {0x6000, 8, 0},  {0xCA00, 8, 0},
    {0xD101, 7, 6},  {0xD105, 0, 0},  {0xD18A, 0, 0},  {0xD18E, 0, 0},  {0xD201, 0, 0},
    {0xD203, 0, 0},  {0xD207, 0, 0},  {0xD209, 0, 0},  {0xD20B, 4, 0},  {0xD20D, 0, 0},
    {0xD211, 0, 0},  {0xD215, 0, 0},  {0xD240, 0, 0},  {0xD245, 0, 0},  {0xD248, 0, 0},
    {0xD249, 0, 0},  {0xD24C, 0, 0},  {0xD285, 0, 0},  {0xD40A, 0, 0},  {0xD40B, 0, 0},
    {0xD40E, 0, 0},  {0xD472, 0, 0},  {0xD476, 0, 0},  {0xE100, 5, 0},
};
static_assert(sizeof kFinalTable / sizeof kFinalTable[0] == 44, "final-form control table");

// The revisable-form control table (99 entries), sorted by code.
const Control kRevisableTable[] = {
    {0x0000, 0, 0},  {0x0500, 5, 0},  {0x0600, 1, 0},  {0x0900, 0, 0},  {0x0C00, 19, 0},
    {0x0D00, 4, 0},  {0x1500, 3, 0},  {0x1600, 4, 0},  {0x1A00, 4, 0},  {0x2300, 0, 0},
    {0x2500, 4, 0},  {0x2F00, 0, 0},  {0x3300, 4, 0},  {0x3600, 4, 0},  {0x3800, 0, 0},
    {0x3900, 5, 0},  {0x3A00, 1, 0},  {0x3F00, 0, 0},  {0x4000, 5, 0},  {0x4100, 5, 0},
    {0x6000, 8, 0},  {0xCA00, 8, 0},  {0xD101, 7, 6},  {0xD105, 0, 0},  {0xD115, 0, 0},
    {0xD175, 0, 0},  {0xD18A, 0, 0},  {0xD18E, 0, 0},  {0xD201, 4, 0},  {0xD20B, 4, 0},
    {0xD22F, 0, 0},  {0xD235, 0, 0},  {0xD311, 0, 0},  {0xD312, 0, 0},  {0xD313, 0, 0},
    {0xD314, 0, 0},  {0xD320, 0, 0},  {0xD402, 11, 0}, {0xD404, 6, 0},  {0xD405, 7, 13},
    {0xD406, 12, 0}, {0xD40A, 0, 0},  {0xD40B, 4, 0},  {0xD40E, 0, 0},  {0xD40F, 4, 0},
    {0xD413, 0, 0},  {0xD447, 0, 0},  {0xD462, 0, 0},  {0xD463, 0, 0},  {0xD466, 0, 0},
    {0xD472, 0, 0},  {0xD476, 0, 0},  {0xD47A, 9, 4},  {0xD47E, 10, 0}, {0xD482, 0, 0},
    {0xD486, 0, 0},  {0xD490, 0, 0},  {0xD850, 1, 0},  {0xD851, 0, 0},  {0xD862, 0, 0},
    {0xD866, 0, 0},  {0xD86A, 4, 5},  {0xD86E, 0, 0},  {0xD872, 9, 0},  {0xD876, 10, 0},
    {0xD882, 0, 0},  {0xD892, 0, 0},  {0xD893, 1, 0},  {0xD894, 0, 0},  {0xD895, 0, 0},
    {0xD896, 0, 0},  {0xD897, 1, 0},  {0xD898, 1, 0},  {0xD899, 0, 0},  {0xD89A, 1, 0},
    {0xD89E, 1, 0},  {0xD8A1, 13, 6}, {0xD962, 0, 0},  {0xD966, 0, 0},  {0xD96A, 0, 0},
    {0xD96B, 1, 0},  {0xD96C, 1, 0},  {0xD96D, 0, 0},  {0xD96E, 0, 0},  {0xD972, 0, 0},
    {0xD976, 0, 0},  {0xD979, 15, 0}, {0xD980, 14, 0}, {0xD981, 0, 0},  {0xD982, 0, 0},
    {0xD984, 0, 0},  {0xD985, 0, 0},  {0xD986, 0, 0},  {0xD987, 0, 0},  {0xD988, 0, 0},
    {0xD989, 0, 0},  {0xD990, 0, 0},  {0xE100, 5, 0},  {0xFF00, 0, 0},
};
static_assert(sizeof kRevisableTable / sizeof kRevisableTable[0] == 99,
              "revisable-form control table");

// Actions by unit kind (rows 0-15) and previous kind (columns 0-12).
const uint8_t kActions[16][13] = {
    {0, 0, 0, 4, 0, 0, 0, 0, 0, 4, 0, 0, 0},
    {1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0},
    {2, 2, 2, 3, 2, 2, 2, 2, 2, 4, 2, 0, 2},
    {0, 4, 0, 1, 0, 0, 0, 0, 0, 10, 0, 0, 0},
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 4, 0},
    {5, 0, 5, 1, 5, 0, 5, 5, 0, 4, 5, 0, 5},
    {6, 6, 6, 6, 6, 6, 0, 6, 0, 6, 6, 0, 6},
    {7, 7, 7, 7, 7, 7, 0, 7, 7, 4, 7, 7, 0},
    {8, 0, 8, 8, 0, 0, 0, 8, 0, 4, 8, 0, 0},
    {9, 9, 9, 9, 9, 9, 9, 9, 9, 10, 9, 0, 9},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0},
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 0, 0},
    {0, 0, 0, 4, 0, 0, 0, 0, 0, 4, 0, 1, 0},
    {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
};

struct Field {
  uint16_t id;
  uint8_t kind;
};

// Structured-field identifiers of the revisable form (40 entries), sorted.
const Field kFields[] = {
    {0x0000, 2},  {0xE103, 0},  {0xE104, 19}, {0xE106, 20}, {0xE108, 0},  {0xE201, 18},
    {0xE202, 18}, {0xE204, 18}, {0xE205, 16}, {0xE301, 6},  {0xE302, 6},  {0xE303, 6},
    {0xE402, 0},  {0xE403, 0},  {0xE501, 0},  {0xE504, 0},  {0xE507, 0},  {0xE508, 0},
    {0xE601, 7},  {0xE602, 0},  {0xE603, 0},  {0xE604, 0},  {0xE801, 0},  {0xE802, 0},
    {0xE803, 0},  {0xE804, 0},  {0xE805, 0},  {0xE806, 0},  {0xE807, 17}, {0xE808, 0},
    {0xE901, 0},  {0xE902, 0},  {0xE903, 0},  {0xE904, 0},  {0xE905, 0},  {0xE906, 0},
    {0xE907, 0},  {0xE908, 0},  {0xE909, 0},  {0xE90F, 0},
};
static_assert(sizeof kFields / sizeof kFields[0] == 40, "structured-field table");

// Language parameters: two EBCDIC digits 01-18 to language values.
const uint16_t kLanguages[19] = {0,     6011, 5997, 4841, 14034, 7011, 7013, 9771, 6156, 18835,
                                 6754,  4714, 14134, 16077, 9752, 5942, 2168, 4839, 3820};

const uint16_t kLangGreek = 5942, kLangTurkish = 19621;

const Control *findControl(const Control *table, size_t n, uint16_t code) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (table[mid].code == code) return &table[mid];
    if (table[mid].code < code) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

const Field *findField(uint16_t id) {
  size_t lo = 0, hi = sizeof kFields / sizeof kFields[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kFields[mid].id == id) return &kFields[mid];
    if (kFields[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// The EBCDIC form of an upper-case ASCII text of letters, ':' and blanks.
size_t toEbcdic(const char *ascii, unsigned char *out) {
  size_t n = 0;
  for (; ascii[n]; ++n) {
    char c = ascii[n];
    unsigned char e = 0x40;
    if (c >= 'A' && c <= 'I') e = static_cast<unsigned char>(0xC1 + (c - 'A'));
    else if (c >= 'J' && c <= 'R') e = static_cast<unsigned char>(0xD1 + (c - 'J'));
    else if (c >= 'S' && c <= 'Z') e = static_cast<unsigned char>(0xE2 + (c - 'S'));
    else if (c == ':') e = 0x7A;
    out[n] = e;
  }
  return n;
}

bool knownCodePage(uint16_t ccsid) {
  char reason[6];
  return ccsid != 0 && g_search_codepage(ccsid, nullptr, nullptr, reason) == 0;
}

// The reader's state over one document.
struct Reader {
  QSXBuffer &input;
  QSXParserBuffer &output;
  unsigned char **cursor;
  char *reason;
  const Control *table;
  size_t tableSize;

  uint16_t sets[3] = {0, 0, 0}; // code-page sets 1 and 2 (0: unset)
  int activeSet = 0;            // 0 none, 1 or 2
  uint16_t activeCcsid = 0;     // 0: no active code page
  uint16_t paraCcsid = 0;       // the code page of the open paragraph's text
  uint16_t language = 0;
  bool stopped = false;   // a code page could not be set
  bool suspended = false; // kind 9 until kind 10
  bool hasText = false;
  int prev = 0;

  Reader(QSXBuffer &in, QSXParserBuffer &out, unsigned char **cur, char *r, const Control *t,
         size_t n)
      : input(in), output(out), cursor(cur), reason(r), table(t), tableSize(n) {}

  int fail(const char *id) {
    std::memcpy(reason, id, 5);
    return kBroken;
  }
  bool writing() const { return !suspended && !stopped; }

  void closeParagraph() {
    if (hasText) rdrEndParagraph(output, language, paraCcsid);
    hasText = false;
  }
  // Marks the paragraph as holding text written in the active code page.
  void noteText() {
    hasText = true;
    paraCcsid = activeCcsid;
  }
  int putChar(unsigned char c) {
    if (!writing()) return 0;
    if (!activeCcsid) return fail("CD250");
    output.putChar(c);
    noteText();
    return 0;
  }

  // Makes `ccsid` the active code page (256 and 500 become 998 for Greek, 999 for Turkish); a
  // code page the table does not know stops output until the next code page is set.
  void activate(uint16_t ccsid) {
    if ((ccsid == 256 || ccsid == 500) && language == kLangGreek) ccsid = 998;
    else if ((ccsid == 256 || ccsid == 500) && language == kLangTurkish) ccsid = 999;
    if (!knownCodePage(ccsid)) {
      stopped = true;
      return;
    }
    if (hasText && ccsid != paraCcsid) closeParagraph(); // invariant (2)
    activeCcsid = ccsid;
    stopped = false;
  }
  void chooseSet(int set) {
    activeSet = set;
    if (set == 0) {
      activeCcsid = 0;
      stopped = false;
    } else if (sets[set] == 0) {
      stopped = true;
    } else {
      activate(sets[set]);
    }
  }
  void setLanguage(const unsigned char *digits) {
    if (digits[0] < 0xF0 || digits[0] > 0xF9 || digits[1] < 0xF0 || digits[1] > 0xF9) return;
    unsigned v = (digits[0] - 0xF0) * 10u + (digits[1] - 0xF0);
    if (v >= 1 && v <= 18) language = kLanguages[v];
  }

  int object(const unsigned char *u, unsigned len, int kind);
  int textInOtherCodePage(const unsigned char *u, unsigned len, unsigned offset);
  int unit(const unsigned char *u, unsigned len, const Control *c);
  int readUnit(unsigned long *left, bool *pageEnd);
};

int Reader::object(const unsigned char *u, unsigned len, int kind) {
  const unsigned char *name = nullptr;
  unsigned nameLen = 0;
  int type = -1;
  for (unsigned p = 4; p + 2 <= len;) { // invariant (1)
    unsigned l = u[p];
    if (l < 2 || p + l > len) break;
    if (u[p + 1] == 2) {
      name = u + p + 2;
      nameLen = l - 2;
    } else if (u[p + 1] == 3 && l >= 4) {
      type = u[p + 3];
    }
    p += l;
  }
  if (kind == 14) closeParagraph();
  if (name && type != 0 && writing() && activeCcsid) {
    unsigned char text[300];
    const char *label = type == 1   ? "IMAGE: "
                        : type == 2 ? "GRAPHIC: "
                        : type == 4 ? "CHART: "
                        : type == 6 ? " AUDIO: "
                                    : "UNKNOWN: ";
    size_t n = toEbcdic(label, text);
    std::memcpy(text + n, name, nameLen); // nameLen < 256
    n += nameLen;
    if (type == 6) text[n++] = 0x40;
    rdrPutProperty(output, text, static_cast<uint16_t>(n));
    noteText();
  }
  if (kind == 14) closeParagraph();
  return 0;
}

int Reader::textInOtherCodePage(const unsigned char *u, unsigned len, unsigned offset) {
  if (offset + 2 > len) return fail("CD253");
  uint16_t cp = load_u16be(u + offset);
  closeParagraph();
  if (suspended || len == offset + 2 || !knownCodePage(cp)) return 0;
  uint16_t lang = cp == 864 ? 11438 : cp == 868 ? 4030 : cp == 942 ? 10564 : language;
  output.Put(reinterpret_cast<const char *>(u + offset + 2), len - offset - 2);
  rdrEndParagraph(output, lang, cp);
  return 0;
}

// One unit of `len` contiguous bytes at u; c is its control-table entry (null: none).
int Reader::unit(const unsigned char *u, unsigned len, const Control *c) {
  int kind = c ? c->kind : (len == 1 ? 2 : 0);
  if (kind > 15 || prev > 12) return fail("CD253");
  int rc = 0;
  int action = kActions[kind][prev];
  switch (action) {
  case 1:
    closeParagraph();
    break;
  case 3:
    if (hasText && writing()) rdrPutChar(output, 0x0A);
    rc = putChar(u[0]);
    break;
  case 2:
  case 8:
    rc = putChar(u[0]);
    break;
  case 5:
    rc = putChar(0x40);
    break;
  case 6:
    chooseSet(activeSet == 1 ? 2 : 1);
    break;
  case 7:
    if (c->offset + 2u > len) return fail("CD253");
    activate(load_u16be(u + c->offset));
    break;
  case 9:
    suspended = true;
    break;
  case 10:
    suspended = false;
    break;
  case 13:
    rc = textInOtherCodePage(u, len, c->offset);
    break;
  case 14:
  case 15:
    rc = object(u, len, kind);
    break;
  default: // 0 and 4: nothing
    break;
  }
  if (kind <= 12 && action != 4) prev = kind; // invariant (3)
  return rc;
}

// Reads the unit at the position and consumes it. `left` (revisable form) is what remains of
// the text unit and is lowered; *pageEnd is set when the unit was a page end. 0, 4 when the
// data ended behind the unit, or 6.
int Reader::readUnit(unsigned long *left, bool *pageEnd) {
  unsigned len = 1;
  if (**cursor == 0x2B) {
    if (left && *left < 4) return fail("CD251");
    if (rdrSkipAndNeed(input, cursor, 0, 4) != 0) return fail("CD252");
    const unsigned char *u = *cursor;
    if (u[1] <= 0xD0 || u[1] > 0xFD || u[2] < 2) return fail("CD253");
    len = u[2] + 2u;
    if (left && len > *left) return fail("CD251");
    if (rdrSkipAndNeed(input, cursor, 0, len) != 0) return fail("CD252");
  }
  if (left && len > *left) return fail("CD251");
  const unsigned char *u = *cursor;
  uint16_t code = len == 1 ? static_cast<uint16_t>(u[0] << 8)
                           : static_cast<uint16_t>(u[1] << 8 | u[3]);
  const Control *c = findControl(table, tableSize, code);
  if (c && c->kind == 19 && left) { // a page end, before the action lookup: last of its unit
    if (*left != len) return fail("CD251");
    *pageEnd = true;
  } else {
    int rc = unit(u, len, c);
    if (rc) return rc;
  }
  if (left) *left -= len;
  return rdrSkip(input, cursor, len);
}

void startState(Reader &r, uint16_t ccsid, uint16_t language) {
  r.language = (language == 4030 || language == 10564 || language == 11438) ? 6011 : language;
  if (knownCodePage(ccsid)) {
    r.sets[1] = ccsid;
    r.activeSet = 1;
    r.activeCcsid = ccsid;
  }
}

// Sets a code-page set and the language from a settings field's data (d, n bytes).
int settings(Reader &r, const unsigned char *d, unsigned n, int set, bool document) {
  if (n >= 4) r.setLanguage(d + 2);
  if (n < 2) return 0;
  uint16_t cp = load_u16be(d);
  if (document && !knownCodePage(cp)) return r.fail("CD250");
  if (set == 0) set = r.activeSet ? r.activeSet : 1;
  r.sets[set] = knownCodePage(cp) ? cp : 0;
  if (r.activeSet == set || document) r.chooseSet(set);
  return 0;
}

} // namespace

int readFinalFormDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                          unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                          char *reason) {
  Reader r(input, output, cursor, reason, kFinalTable, sizeof kFinalTable / sizeof kFinalTable[0]);
  char why[6];
  int rc = g_search_codepage(ccsid, nullptr, nullptr, why);
  if (rc != 0) {
    std::memcpy(reason, why, 5);
    return rc;
  }
  startState(r, ccsid, language);
  if (rdrSkipAndNeed(input, cursor, 0, 1) == 0) {
    for (;;) {
      rc = r.readUnit(nullptr, nullptr);
      if (rc == QSX_RDR_END_OF_DATA) break;
      if (rc) return rc;
    }
  }
  r.closeParagraph();
  return 0;
}

int readRevisableFormDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                              unsigned char **, uint16_t &ccsid, uint16_t language, const char *,
                              int, char *reason) {
  Reader r(input, output, cursor, reason, kRevisableTable,
           sizeof kRevisableTable / sizeof kRevisableTable[0]);
  startState(r, ccsid, language);
  bool atStart = true, pageEnded = false, documentCodePage = false;
  for (;;) {
    if (rdrSkipAndNeed(input, cursor, 0, 5) != 0) return r.fail("CD254");
    const unsigned char *h = *cursor;
    unsigned long length = load_u16be(h);
    uint16_t id = load_u16be(h + 2);
    if (length < 5) return r.fail("CD254"); // invariant (1): every field moves on
    const Field *f = findField(id);
    int kind = 0;
    if (f) kind = f->kind;
    else if (!((h[2] >= 0xE1 && h[2] <= 0xE6) || h[2] == 0xE8 || h[2] == 0xE9))
      return r.fail("CD202");
    if (input.makeAvailable(length) < length) return r.fail("CD254");

    if (kind == 17) { // a text unit
      atStart = false;
      pageEnded = false;
      unsigned long left = length - 5;
      // The data cannot end here: a document end field must follow.
      if (rdrSkip(input, cursor, 5) != 0) return r.fail("CD254");
      while (left) {
        int rc = r.readUnit(&left, &pageEnded);
        if (rc == QSX_RDR_END_OF_DATA) return r.fail("CD254");
        if (rc) return rc;
      }
      continue;
    }
    // Only the settings fields are read: they are made contiguous, the others are skipped.
    bool read = kind == 16 || kind == 18 || kind == 7;
    if (read && rdrSkipAndNeed(input, cursor, 0, static_cast<long>(length)) != 0)
      return r.fail("CD254");
    const unsigned char *d = *cursor + 5;
    unsigned n = static_cast<unsigned>(length - 5);
    int rc = 0;
    switch (kind) {
    case 19: // document start
      if (!atStart && !pageEnded) return r.fail("CD251");
      atStart = false;
      pageEnded = false;
      break;
    case 20: // document end
      if (!pageEnded) return r.fail("CD256");
      r.closeParagraph();
      if (r.activeCcsid) ccsid = r.activeCcsid;
      return 0;
    case 16: // document code page and language
      if (documentCodePage) return r.fail("CD255");
      documentCodePage = true;
      rc = settings(r, d, n, 1, true);
      break;
    case 18:
      rc = settings(r, d, n, id == 0xE201 ? 1 : id == 0xE202 ? 2 : 0, false);
      break;
    case 6:
      r.chooseSet(id == 0xE301 ? 1 : id == 0xE302 ? 2 : 0);
      break;
    case 7:
      if (length < 16) return r.fail("CD254");
      r.activate(load_u16be(*cursor + 14));
      break;
    default:
      break;
    }
    if (rc) return rc;
    if (rdrSkip(input, cursor, static_cast<long>(length)) != 0) return r.fail("CD254");
  }
}
