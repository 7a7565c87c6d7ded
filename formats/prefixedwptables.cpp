// The tables of the prefixed word-processor reader.
//
// Language codes and the named figure kinds are those of the format. The remaining tables are
// this system's own definitions, made for this reader (the format's own tables are not used);
// documents and tests are written against them:
//
//   Fixed-length functions (length with the code byte):
//     variant 1  0xC0-0xC7: 4 bytes each: the code, two data bytes, the code again
//                (0xC0: byte 1 the character number, byte 2 the character set).
//     variant 2  0xF0: 4 bytes (the code, number, set, the code); 0xF1: 3 bytes (the code, the
//                text mode: non-zero table mode, 0 normal, the code); 0xF2-0xFE: 4 bytes.
//   Extended characters (number → character, written in code page 850):
//     set 1  numbers 0-63: the ISO 8859-1 characters 0xC0-0xFF in order (accented letters).
//     set 4  typographic: 0 pilcrow, 1 section sign, 2 inverted exclamation mark, 3 inverted
//            question mark, 4 and 5 left and right guillemets, 6 pound, 7 yen, 8 cent,
//            9 copyright, 10 registered, 11 currency sign, 12 degree, 13 middle dot.
//     set 6  mathematical: 0 plus-minus, 1 multiplication, 2 division, 3 not sign, 4 micro,
//            5-7 superscript one, two, three, 8-10 one quarter, one half, three quarters.
//   Variant 2's low characters (bytes 0x00-0x20): 0x00 nothing (so the zero byte a library
//     adds after a document writes nothing); 0x01-0x1F the letters a e i o u with acute, the
//     same with grave, with circumflex, with diaeresis (five each, lower case), c cedilla,
//     n tilde, A E I O U with acute, C cedilla, N tilde, sharp s, inverted question mark;
//     0x20 a blank.
//   Variant 2's line actions (entries 0-28): 0-2 line end (soft line, page and column ends),
//     3-6 paragraph end (hard line, page, column and section ends), 7-8 tab (to the next
//     multiple of 8 columns), 9 table start, 10 table cell, 11 row end, 12 table end,
//     13-28 nothing.
//   Figure kinds without a name of the format get names of our own: 16 CHART, 66 SHEET,
//     128 DRAW, 132 SCREEN, 137 PLOT, 139 PAINT, 140 SLIDE, 141 DESIGN, 144 VECTOR.
//
// Characters are named by their Unicode values and turned into code page 850 bytes through the
// common code-page tables; a character code page 850 lacks would be a blank.
#include "formats/prefixedwptables.h"

#include <cstring>

#include "formats/wpsupport.h"

namespace {

const struct {
  char code[3];
  uint16_t language;
} kLanguages[34] = {{"AF", 2168},  {"CA", 3820},  {"CZ", 4465},  {"HR", 8832},  {"DK", 4714},
                    {"NL", 14034}, {"EN", 6011},  {"OZ", 5991},  {"CE", 6011},  {"UK", 5997},
                    {"SU", 6754},  {"CF", 7013},  {"FR", 7011},  {"GA", 7405},  {"DE", 4841},
                    {"SD", 4839},  {"GR", 5942},  {"MA", 8914},  {"IS", 9752},  {"IT", 9771},
                    {"JP", 10564}, {"NO", 14138}, {"PL", 15841}, {"BR", 16072}, {"PO", 16077},
                    {"RU", 17919}, {"SL", 18525}, {"SO", 18545}, {"ES", 6156},  {"SV", 18835},
                    {"TR", 19621}, {"TK", 19621}, {"YK", 20318}, {"US", 6011}};

const struct {
  int code;
  const char *name;
} kObjectKinds[24] = {{2, "GRD"},      {8, "EQT"},     {16, "CHART"},  {17, "ASCII"},
                      {64, "INF"},     {65, "MATH"},   {66, "SHEET"},  {67, "DIF"},
                      {128, "DRAW"},   {129, "PIC"},   {130, "TIFF"},  {131, "PCX"},
                      {132, "SCREEN"}, {133, "CGMMETA"}, {134, "DXF"}, {136, "BITMAP"},
                      {137, "PLOT"},   {138, "HPGL"},  {139, "PAINT"}, {140, "SLIDE"},
                      {141, "DESIGN"}, {142, "IMG"},   {144, "VECTOR"}, {145, "EPS"}};

const unsigned char kFixedLength1[8] = {4, 4, 4, 4, 4, 4, 4, 4};
const unsigned char kFixedLength2[15] = {4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

const uint16_t kSet4[] = {0x00B6, 0x00A7, 0x00A1, 0x00BF, 0x00AB, 0x00BB, 0x00A3,
                          0x00A5, 0x00A2, 0x00A9, 0x00AE, 0x00A4, 0x00B0, 0x00B7};
const uint16_t kSet6[] = {0x00B1, 0x00D7, 0x00F7, 0x00AC, 0x00B5, 0x00B9,
                          0x00B2, 0x00B3, 0x00BC, 0x00BD, 0x00BE};
const uint16_t kLow[33] = {0x0000, 0x00E1, 0x00E9, 0x00ED, 0x00F3, 0x00FA, 0x00E0, 0x00E8, 0x00EC,
                           0x00F2, 0x00F9, 0x00E2, 0x00EA, 0x00EE, 0x00F4, 0x00FB, 0x00E4,
                           0x00EB, 0x00EF, 0x00F6, 0x00FC, 0x00E7, 0x00F1, 0x00C1, 0x00C9,
                           0x00CD, 0x00D3, 0x00DA, 0x00C7, 0x00D1, 0x00DF, 0x00BF, 0x0020};

const WpLineAction kActions[29] = {
    WpLineAction::kLineEnd,      WpLineAction::kLineEnd,      WpLineAction::kLineEnd,
    WpLineAction::kParagraphEnd, WpLineAction::kParagraphEnd, WpLineAction::kParagraphEnd,
    WpLineAction::kParagraphEnd, WpLineAction::kTab,          WpLineAction::kTab,
    WpLineAction::kTableStart,   WpLineAction::kCell,         WpLineAction::kRowEnd,
    WpLineAction::kTableEnd};

unsigned char to850(uint16_t u) {
  unsigned char b = wpUcs2To850(u);
  return b ? b : 0x20;
}

// The code page 850 forms, built once.
struct Tables {
  unsigned char set4[sizeof kSet4 / sizeof kSet4[0]];
  unsigned char set6[sizeof kSet6 / sizeof kSet6[0]];
  unsigned char low[33];
  Tables() {
    for (unsigned i = 0; i < sizeof set4; ++i) set4[i] = to850(kSet4[i]);
    for (unsigned i = 0; i < sizeof set6; ++i) set6[i] = to850(kSet6[i]);
    for (unsigned i = 0; i < 33; ++i) low[i] = kLow[i] ? to850(kLow[i]) : 0;
  }
};

const Tables &tables() {
  static const Tables t;
  return t;
}

unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

} // namespace

uint16_t wpPrefixedLanguage(const unsigned char *code) {
  unsigned char a = upper(code[0]), b = upper(code[1]);
  for (const auto &l : kLanguages)
    if (static_cast<unsigned char>(l.code[0]) == a && static_cast<unsigned char>(l.code[1]) == b)
      return l.language;
  return 0;
}

const char *wpPrefixedObjectKind(int code) {
  for (const auto &k : kObjectKinds)
    if (k.code == code) return k.name;
  return "UNKNOWN";
}

unsigned long wpPrefixedFixedLength(int variant, unsigned char code) {
  if (variant == 1 && code >= 0xC0 && code <= 0xC7) return kFixedLength1[code - 0xC0];
  if (variant == 2 && code >= 0xF0 && code <= 0xFE) return kFixedLength2[code - 0xF0];
  return 1;
}

unsigned char wpPrefixedExtended(unsigned char set, unsigned char number) {
  const Tables &t = tables();
  switch (set) {
  case 1:
    return number < 64 ? wpIsoTo850(static_cast<unsigned char>(0xC0 + number)) : 0x20;
  case 4:
    return number < sizeof t.set4 ? t.set4[number] : 0x20;
  case 6:
    return number < sizeof t.set6 ? t.set6[number] : 0x20;
  default:
    return 0x20;
  }
}

unsigned char wpPrefixedLowCharacter(int byte) {
  return byte >= 0 && byte <= 0x20 ? tables().low[byte] : 0;
}

WpLineAction wpPrefixedAction(unsigned index) {
  return index < 29 ? kActions[index] : WpLineAction::kNone;
}
