// The tag and entity tables of the markup scanners. The names are given here in ASCII; the
// EBCDIC tables convert them to code page 500 and sort them in EBCDIC byte order once.
//
// ASCII entity values are the Latin-9 (ISO 8859-15) codes; "&nbsp;" writes the blank. "&copy;",
// "&COPY;", "&reg;" and "&REG;" write their Latin-9 codes 0xA9 and 0xAE; "&M;", "&O;" and "&P;"
// write nothing. EBCDIC values are the codes of the Latin-9 EBCDIC code page (CCSID 924).
#include "formats/htmltables.h"

#include <algorithm>

#include "services/records/string.h"

namespace {

// Maps markup names to what a scanner does with them: tag names to a start and an end token,
// entity names to the byte they write. The constant rows below are the source; buildTags and
// buildEntities turn them into vectors of converted names, sorted by byName. The accessors at the
// end build the ASCII and EBCDIC forms on first use and keep them for the rest of the program, and
// the lookups run the binary search in find over them. Sorting and searching must share byName, or
// entries that are present would be missed.
struct Row {
  const char *name;
  // An int, not a byte, so that -1 stays distinct from 0xFF, which is a real code here ("&yuml;"
  // in the ASCII rows).
  int value; // -1: writes nothing
};

// Both spellings of an entity need their own row, because case can carry meaning: "&Aacute;" is
// 0xC1 and "&aacute;" is 0xE1, while "&AMP;" and "&amp;" both give 0x26. Some values hold only in
// Latin-9: 0xA4 is the euro sign there but the currency sign in Latin-1, so the text written must
// be labelled to match.
const Row kAsciiEntities[] = {
    {"&AElig;", 0xC6},  {"&AMP;", 0x26},    {"&Aacute;", 0xC1}, {"&Acirc;", 0xC2},
    {"&Agrave;", 0xC0}, {"&Aring;", 0xC5},  {"&Atilde;", 0xC3}, {"&Auml;", 0xC4},
    {"&COPY;", 0xA9},   {"&Ccedil;", 0xC7}, {"&ETH;", 0xD0},    {"&Eacute;", 0xC9},
    {"&Ecirc;", 0xCA},  {"&Egrave;", 0xC8}, {"&Euml;", 0xCB},   {"&GT;", 0x3E},
    {"&Iacute;", 0xCD}, {"&Icirc;", 0xCE},  {"&Igrave;", 0xCC}, {"&Iuml;", 0xCF},
    {"&LT;", 0x3C},     {"&M;", -1},        {"&NBSP;", 0x20},   {"&Ntilde;", 0xD1},
    {"&O;", -1},        {"&OElig;", 0xBC},  {"&Oacute;", 0xD3}, {"&Ocirc;", 0xD4},
    {"&Ograve;", 0xD2}, {"&Oslash;", 0xD8}, {"&Otilde;", 0xD5}, {"&Ouml;", 0xD6},
    {"&P;", -1},        {"&QUOT;", 0x22},   {"&REG;", 0xAE},    {"&Scaron;", 0xA6},
    {"&THORN;", 0xDE},  {"&Uacute;", 0xDA}, {"&Ucirc;", 0xDB},  {"&Ugrave;", 0xD9},
    {"&Uuml;", 0xDC},   {"&Yacute;", 0xDD}, {"&Yuml;", 0xBE},   {"&Zcaron;", 0xB4},
    {"&aacute;", 0xE1}, {"&acirc;", 0xE2},  {"&aelig;", 0xE6},  {"&agrave;", 0xE0},
    {"&amp;", 0x26},    {"&aring;", 0xE5},  {"&atilde;", 0xE3}, {"&auml;", 0xE4},
    {"&ccedil;", 0xE7}, {"&copy;", 0xA9},   {"&eacute;", 0xE9}, {"&ecirc;", 0xEA},
    {"&egrave;", 0xE8}, {"&eth;", 0xF0},    {"&euml;", 0xEB},   {"&euro;", 0xA4},
    {"&gt;", 0x3E},     {"&iacute;", 0xED}, {"&icirc;", 0xEE},  {"&igrave;", 0xEC},
    {"&iuml;", 0xEF},   {"&lt;", 0x3C},     {"&nbsp;", 0x20},   {"&ntilde;", 0xF1},
    {"&oacute;", 0xF3}, {"&ocirc;", 0xF4},  {"&oelig;", 0xBD},  {"&ograve;", 0xF2},
    {"&oslash;", 0xF8}, {"&otilde;", 0xF5}, {"&ouml;", 0xF6},   {"&quot;", 0x22},
    {"&reg;", 0xAE},    {"&scaron;", 0xA8}, {"&szlig;", 0xDF},  {"&thorn;", 0xFE},
    {"&uacute;", 0xFA}, {"&ucirc;", 0xFB},  {"&ugrave;", 0xF9}, {"&uuml;", 0xFC},
    {"&yacute;", 0xFD}, {"&yuml;", 0xFF},   {"&zcaron;", 0xB8},
};

// Only the names of these rows are converted later; the values are EBCDIC codes already, so "&lt;"
// is 0x4C here against 0x3C above. The two entity lists are kept separately and differ: "&times;"
// is only here, while "&COPY;", "&reg;", "&REG;", "&M;", "&O;" and "&P;" are only in the ASCII
// rows. A new entity for both forms needs a row in each.
const Row kEbcdicEntities[] = {
    {"&aacute;", 0x45}, {"&acirc;", 0x42},  {"&aelig;", 0x9C},  {"&agrave;", 0x44},
    {"&amp;", 0x50},    {"&aring;", 0x47},  {"&atilde;", 0x46}, {"&auml;", 0x43},
    {"&ccedil;", 0x48}, {"&copy;", 0xE1},   {"&eacute;", 0x51}, {"&ecirc;", 0x52},
    {"&egrave;", 0x54}, {"&eth;", 0x8C},    {"&euml;", 0x53},   {"&euro;", 0x9F},
    {"&gt;", 0x6E},     {"&iacute;", 0x55}, {"&icirc;", 0x56},  {"&igrave;", 0x58},
    {"&iuml;", 0x57},   {"&lt;", 0x4C},     {"&nbsp;", 0x40},   {"&ntilde;", 0x49},
    {"&oacute;", 0xCE}, {"&ocirc;", 0xCB},  {"&oelig;", 0xB8},  {"&ograve;", 0xCD},
    {"&oslash;", 0x70}, {"&otilde;", 0xCF}, {"&ouml;", 0xCC},   {"&quot;", 0x7F},
    {"&scaron;", 0xBD}, {"&szlig;", 0x59},  {"&thorn;", 0x8E},  {"&times;", 0xBF},
    {"&uacute;", 0xDE}, {"&ucirc;", 0xDB},  {"&ugrave;", 0xDD}, {"&uuml;", 0xDC},
    {"&yacute;", 0x8D}, {"&yuml;", 0xDF},   {"&zcaron;", 0x9D}, {"&Aacute;", 0x65},
    {"&Acirc;", 0x62},  {"&Agrave;", 0x64}, {"&Aring;", 0x67},  {"&Atilde;", 0x66},
    {"&Auml;", 0x63},   {"&AElig;", 0x9E},  {"&AMP;", 0x50},    {"&Ccedil;", 0x68},
    {"&Eacute;", 0x71}, {"&Ecirc;", 0x72},  {"&Egrave;", 0x74}, {"&Euml;", 0x73},
    {"&ETH;", 0xAC},    {"&GT;", 0x6E},     {"&Iacute;", 0x75}, {"&Icirc;", 0x76},
    {"&Igrave;", 0x78}, {"&Iuml;", 0x77},   {"&LT;", 0x4C},     {"&Ntilde;", 0x69},
    {"&NBSP;", 0x40},   {"&Oacute;", 0xEE}, {"&Ocirc;", 0xEB},  {"&Ograve;", 0xED},
    {"&Oslash;", 0x80}, {"&Otilde;", 0xEF}, {"&Ouml;", 0xEC},   {"&OElig;", 0xB7},
    {"&QUOT;", 0x7F},   {"&Scaron;", 0x6A}, {"&THORN;", 0xAE},  {"&Uacute;", 0xFE},
    {"&Ucirc;", 0xFB},  {"&Ugrave;", 0xFD}, {"&Uuml;", 0xFC},   {"&Yacute;", 0xAD},
    {"&Yuml;", 0xB9},   {"&Zcaron;", 0xBE},
};

// The name must be given in upper case: buildTags derives only the lower-case spelling from it, so
// a row in lower case would be entered twice and never match an upper-case tag.
struct TagRow {
  const char *name;
  uint16_t start, end;
};
// The rows may stand in any order, since buildTags sorts its result. P has the paragraph end as
// both tokens, so a new <p> also ends a paragraph whose </p> was left out. HTML acts only through
// its end tag.
const TagRow kTags[] = {
    // Inline elements: part of the text around them.
    {"A", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"ABBR", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"ACRONYM", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"B", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"BDI", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"BDO", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"BIG", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"CITE", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"CODE", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"DATA", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"DEL", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"DFN", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"EM", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"FONT", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"I", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"INS", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"KBD", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"LABEL", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"MARK", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"OUTPUT", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"Q", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"RUBY", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"S", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"SAMP", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"SMALL", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"SPAN", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"STRIKE", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"STRONG", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"SUB", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"SUP", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"TIME", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"TT", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"U", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"VAR", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    {"WBR", QSX_TOK_INLINE_START, QSX_TOK_INLINE_END},
    // Block elements: each start and end tag closes the paragraph.
    {"ADDRESS", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"ARTICLE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"ASIDE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"BLOCKQUOTE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"BR", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"CAPTION", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"CENTER", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DD", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DETAILS", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DIALOG", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DIR", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DIV", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DL", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"DT", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"FIELDSET", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"FIGCAPTION", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"FIGURE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"FOOTER", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"FORM", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"H1", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"H2", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"H3", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"H4", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"H5", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"H6", QSX_TOK_HEADING_START, QSX_TOK_HEADING_END},
    {"HEADER", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"HGROUP", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"HR", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"LEGEND", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"LI", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"MAIN", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"MENU", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"NAV", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"OL", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"P", QSX_TOK_PARAGRAPH_END, QSX_TOK_PARAGRAPH_END},
    {"PRE", QSX_TOK_PRE_ON, QSX_TOK_PRE_OFF},
    {"SECTION", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"SUMMARY", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"TABLE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"TD", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"TH", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"TITLE", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"TR", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"UL", QSX_TOK_SECTION_START, QSX_TOK_SECTION_END},
    {"XMP", QSX_TOK_PRE_ON, QSX_TOK_PRE_OFF},
    // Everything else of the page's head and markup: no text, no break.
    {"HTML", QSX_TOK_NOTHING, QSX_TOK_PARAGRAPH_END},
    {"META", QSX_TOK_NOTHING, QSX_TOK_NOTHING},
};

// Gives a table name the bytes it has in the input, so that lookups can compare without converting
// each token. "BR" stays 0x42 0x52 for ASCII and becomes 0xC2 0xD9 in code page 500. The result is
// returned by value and does not depend on the local string.
std::string inCodePage(const char *ascii, bool ebcdic) {
  QSXString s(ascii, QSX_CCSID_SYSTEM);
  if (ebcdic) s.convertToCodepage500();
  return s.text();
}

// Byte order of the code page: unsigned comparison of the bytes.
bool byName(const std::string &a, const std::string &b) {
  // Where one name is the start of another, the shorter sorts first, as "B" before "BDI".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        // Plain char may be signed, and EBCDIC letters lie above
                                        // 0x7F: "a" (0x81) would then count as negative and sort
                                        // before ";" (0x5E), which is not the byte order the
                                        // tables promise.
                                        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                      });
}

// Makes two entries for each row, upper and lower case, with the same tokens. Mixed case such as
// "Div" has no entry, so a caller that wants it found must fold the name first.
std::vector<QSXHtmlTag> buildTags(bool ebcdic) {
  std::vector<QSXHtmlTag> v;
  for (const TagRow &r : kTags) {
    std::string lower = r.name;
    // Lowering comes before the code page conversion because A to Z are contiguous in ASCII but
    // have gaps in EBCDIC. Digits pass unchanged: "H1" becomes "h1".
    for (char &c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    v.push_back({inCodePage(r.name, ebcdic), r.start, r.end});
    v.push_back({inCodePage(lower.c_str(), ebcdic), r.start, r.end});
  }
  // The rows are in ASCII order within groups, and conversion changes the order again, so sorting
  // has to follow the conversion.
  std::sort(v.begin(), v.end(), [](const QSXHtmlTag &a, const QSXHtmlTag &b) { return byName(a.name, b.name); });
  return v;
}

// N is deduced from the array, so rows can be added without keeping a count.
template <size_t N> std::vector<QSXHtmlEntity> buildEntities(const Row (&rows)[N], bool ebcdic) {
  std::vector<QSXHtmlEntity> v;
  // A value of -1 is stored as 0 with `writes` false; a bare cast would make it 0xFF, the code of
  // "&yuml;". Users must test `writes`, not compare the value with 0: "&M;" becomes {"&M;", 0,
  // false}.
  for (const Row &r : rows)
    v.push_back({inCodePage(r.name, ebcdic), static_cast<uint8_t>(r.value < 0 ? 0 : r.value), r.value >= 0});
  std::sort(v.begin(), v.end(), [](const QSXHtmlEntity &a, const QSXHtmlEntity &b) { return byName(a.name, b.name); });
  return v;
}

// Returns a pointer into the vector, valid as long as the vector is neither changed nor destroyed.
// An empty vector or an empty name gives null.
template <class T> const T *find(const std::vector<T> &v, const std::string &name) {
  size_t lo = 0, hi = v.size();
  // A name that is present always lies in [lo, hi), and each pass shrinks that range or returns.
  // For "&amp;" among the 87 ASCII entities, mid goes 43 ("&Zcaron;"), 65 ("&lt;"), 54
  // ("&eacute;"), 49 ("&aring;"), 46 ("&aelig;") and 48, the match.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (byName(v[mid].name, name)) lo = mid + 1;
    else if (byName(name, v[mid].name)) hi = mid;
    else return &v[mid];
  }
  return nullptr;
}

} // namespace

const std::vector<QSXHtmlTag> &qsxHtmlTags(bool ebcdic) {
  // Function-local statics are built once, at the first call, even when threads arrive together.
  // That call builds both forms, whichever was asked for; afterwards they are only read, so
  // references and entry pointers stay good.
  static const std::vector<QSXHtmlTag> ascii = buildTags(false), ebc = buildTags(true);
  return ebcdic ? ebc : ascii;
}

const std::vector<QSXHtmlEntity> &qsxHtmlEntities(bool ebcdic) {
  // Each form has its own source rows here, unlike the tags, where one list serves both.
  static const std::vector<QSXHtmlEntity> ascii = buildEntities(kAsciiEntities, false),
                                          ebc = buildEntities(kEbcdicEntities, true);
  return ebcdic ? ebc : ascii;
}

// The name must be in the code page that `ebcdic` selects and be the bare element name, without
// "<", "/" or attributes.
const QSXHtmlTag *qsxFindHtmlTag(bool ebcdic, const std::string &name) {
  return find(qsxHtmlTags(ebcdic), name);
}

// The name must include "&" and ";": "&amp" without the semicolon gives null. For EBCDIC, "&amp;"
// is passed as 0x50 0x81 0x94 0x97 0x5E and finds the value 0x50.
const QSXHtmlEntity *qsxFindHtmlEntity(bool ebcdic, const std::string &name) {
  return find(qsxHtmlEntities(ebcdic), name);
}
