// mkvlttables: writes the n-gram engine's generated tables: the character tables of its code-page
// converters (ngram/text/vlttables.cpp) and its Japanese message catalogue in Shift-JIS
// (ngram/base/vltmsgja.cpp, from the readable ngram/base/gen/vltmsg_ja.txt).
//
// Build and run from the repository root (not part of the normal build; the output is checked in):
//   g++ -O2 -std=c++17 -I. -o /tmp/mkvlttables ngram/text/gen/mkvlttables.cpp \
//       common/codepage/tables.cpp common/codepage/tables/*_tables.cpp \
//       common/codepage/tables/sbcs_tables.cpp common/codepage/tables/dbcs_[0-9]*.cpp \
//       common/codepage/tables/euc_[0-9]*.cpp -licuuc
//   /tmp/mkvlttables .
//
// Byte meanings come from the common library's code-page tables; letter case, character
// categories and the full-width forms of half-width katakana come from ICU's character data.
// Pages chosen for the engine's code-page indexes:
//   1 932, 2 950, 3 949, 4 1381, 9 1381 (the GBK-based table), 35 EUC-JP (33722), 36 EUC-TW (964)
//   5 850 (letters only), 6 858 (the PC page with the letters of 850), 7 819, 8 1252,
//   16-23 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 24 874,
//   10 930, 11 939, 12 937, 13 933, 14 1388 (host double-byte pages: their single-byte halves),
//   15 500, 25 37, 26 273, 27 277, 28 1026, 29 875, 30 424, 31 278, 32 280, 33 284.
//
// Internal characters written by the tables: letters and digits as base byte and class (1 upper,
// 2 lower, 3 caseless letter, 6 digit), blanks as 0x20 and class 5, other signs of the double-byte
// pages as the double-byte code of their full-width form, other signs of single-byte pages as the
// byte and class 4. Both cases of a letter share one base byte: the upper-case letter's byte (for
// page 6 the lower-case letter's byte for non-ASCII letters); ASCII letters always use their ASCII
// upper-case code. EBCDIC pages give ASCII letters and digits their ASCII codes and other letters
// a base that collides with no ASCII letter or digit (the Latin-1 code of the upper-case form, else
// an EBCDIC byte of the pair).
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/codepage/tables.h"

namespace {

std::string root;

[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "mkvlttables: %s\n", why.c_str());
  std::exit(1);
}

// ---- Unicode helpers --------------------------------------------------------------------------

// The full-width (compatibility) form of a half-width character, or 0.
uint32_t nfkcOne(uint32_t c) {
  // The half-width sound marks stand for the spacing full-width marks, not the combining ones.
  if (c == 0xFF9E) return 0x309B;
  if (c == 0xFF9F) return 0x309C;
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2 *n = unorm2_getNFKCInstance(&err);
  if (U_FAILURE(err)) die("no NFKC data");
  UChar in[2] = {static_cast<UChar>(c), 0};
  UChar out[8];
  int32_t len = unorm2_normalize(n, in, 1, out, 8, &err);
  if (U_FAILURE(err) || len != 1) return 0;
  return out[0];
}

// Letter class of a code point: 1 upper, 2 lower, 3 caseless letter, 6 digit, 0 otherwise.
int letterClass(uint32_t c) {
  if (c >= '0' && c <= '9') return 6;
  if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) return 6;
  if (!u_isalpha(c)) return 0;
  if (u_isUUppercase(c) || u_charType(c) == U_TITLECASE_LETTER) return 1;
  if (u_isULowercase(c)) {
    // A lower-case letter without an upper-case partner has no case to ignore.
    return u_toupper(c) != c ? 2 : 3;
  }
  return 3;
}

bool isBlank(uint32_t c) { return c == 0x20 || c == 0xA0 || c == 0x3000; }

// ---- Reverse maps of the common tables --------------------------------------------------------

// Unicode → double-byte code (lead << 8 | trail) of an ASCII-based double-byte page.
std::map<uint32_t, uint16_t> dbcsReverse(const CoDbcsTable &t) {
  std::map<uint32_t, uint16_t> m;
  for (int lead = 0; lead < 256; ++lead) {
    if (!t.rowIndex[lead]) continue;
    const uint16_t *row = t.rows + static_cast<size_t>(t.rowIndex[lead] - 1) * 256;
    for (int trail = 0; trail < 256; ++trail) {
      uint16_t u = row[trail];
      if (u == 0xFFFD) continue;
      m.emplace(u, static_cast<uint16_t>(lead << 8 | trail));
    }
  }
  return m;
}

// Unicode → two-byte code set 1 code of an EUC page.
std::map<uint32_t, uint16_t> eucReverse(const CoEucTable &t) {
  std::map<uint32_t, uint16_t> m;
  for (unsigned r = 0; r < t.rowCount; ++r) {
    uint32_t key = t.rowKeys[r];
    if (key < 0xA1 || key > 0xFE) continue;
    const uint16_t *row = t.rows + static_cast<size_t>(r) * 256;
    for (int trail = 0xA1; trail <= 0xFE; ++trail)
      if (row[trail] != 0xFFFD) m.emplace(row[trail], static_cast<uint16_t>(key << 8 | trail));
  }
  return m;
}

const CoDbcsTable &dbcs(uint16_t ccsid) {
  const CoDbcsTable *t = coFindDbcsTable(ccsid);
  if (!t) die("no double-byte table " + std::to_string(ccsid));
  return *t;
}
const CoEucTable &euc(uint16_t ccsid) {
  const CoEucTable *t = coFindEucTable(ccsid);
  if (!t) die("no EUC table " + std::to_string(ccsid));
  return *t;
}
const uint16_t *sbcs(uint16_t ccsid) {
  const CoSbcsTable *t = coFindSbcsTable(ccsid);
  if (!t) die("no single-byte table " + std::to_string(ccsid));
  return t->toUcs2;
}

// ---- Output -----------------------------------------------------------------------------------

FILE *out;

void bytesArray(const char *decl, const std::vector<uint8_t> &v) {
  std::fprintf(out, "%s = {", decl);
  for (size_t i = 0; i < v.size(); ++i) std::fprintf(out, "%s0x%02X,", i % 16 == 0 ? "\n" : "", v[i]);
  std::fprintf(out, "\n};\n");
}

// ---- ASCII halves of the double-byte pages ----------------------------------------------------

// 96 two-byte entries for 0x20-0x7F: letters and digits as base and class, the blank, other signs
// as the double-byte code of their full-width form.
std::vector<uint8_t> asciiHalf(const std::map<uint32_t, uint16_t> &rev) {
  std::vector<uint8_t> v;
  for (int b = 0x20; b < 0x80; ++b) {
    uint8_t hi = static_cast<uint8_t>(b), lo = 4;
    if (b == 0x20) {
      lo = 5;
    } else if (b >= 'a' && b <= 'z') {
      hi = static_cast<uint8_t>(b - 0x20);
      lo = 2;
    } else if (b >= 'A' && b <= 'Z') {
      lo = 1;
    } else if (b >= '0' && b <= '9') {
      lo = 6;
    } else if (b == 0x7F) {
      lo = 0xFF;
    } else {
      auto it = rev.find(0xFF01 + (b - 0x21));
      if (it != rev.end()) {
        hi = static_cast<uint8_t>(it->second >> 8);
        lo = static_cast<uint8_t>(it->second & 0xFF);
      }
    }
    v.push_back(hi);
    v.push_back(lo);
  }
  return v;
}

// 64 entries for 0xA0-0xDF: the full-width katakana (or sign) of each half-width katakana byte.
std::vector<uint8_t> kanaHalf(const std::map<uint32_t, uint16_t> &rev) {
  std::vector<uint8_t> v;
  for (int b = 0xA0; b < 0xE0; ++b) {
    uint8_t hi = static_cast<uint8_t>(b), lo = 0xFF;
    if (b >= 0xA1) {
      uint32_t full = nfkcOne(0xFF61 + (b - 0xA1));
      auto it = rev.find(full);
      if (it == rev.end()) die("no full-width form of half-width katakana " + std::to_string(b));
      hi = static_cast<uint8_t>(it->second >> 8);
      lo = static_cast<uint8_t>(it->second & 0xFF);
    }
    v.push_back(hi);
    v.push_back(lo);
  }
  return v;
}

// ---- Host double-byte pages: single-byte halves -----------------------------------------------

std::map<uint32_t, uint16_t> hostDbcsReverse(const CoDbcsTable &t) { return dbcsReverse(t); }

std::vector<uint8_t> hostHalf(const CoDbcsTable &t) {
  std::map<uint32_t, uint16_t> rev = hostDbcsReverse(t);
  std::vector<uint8_t> v;
  for (int b = 0x40; b < 0x100; ++b) {
    uint32_t u = t.singleRow[b];
    uint8_t hi = static_cast<uint8_t>(b), lo = 4;
    int cls = u < 0x80 ? letterClass(u) : 0;
    if (b == 0x40 || isBlank(u)) {
      hi = 0x20;
      lo = 5;
    } else if (b == 0xFF || u == 0xFFFD) {
      lo = 0xFF;
    } else if (cls) {
      hi = static_cast<uint8_t>(cls == 2 ? u - 0x20 : u);
      lo = static_cast<uint8_t>(cls);
    } else {
      uint32_t full = 0;
      if (u >= 0x21 && u < 0x7F) full = 0xFF01 + (u - 0x21);
      else if (u >= 0xFF61 && u <= 0xFF9F) full = nfkcOne(u);
      else full = u;
      auto it = rev.find(full);
      if (it != rev.end()) {
        hi = static_cast<uint8_t>(it->second >> 8);
        lo = static_cast<uint8_t>(it->second & 0xFF);
      }
    }
    v.push_back(hi);
    v.push_back(lo);
  }
  return v;
}

// ---- Single-byte pages ------------------------------------------------------------------------

// Base and class of every byte of a single-byte page; class 0xFF for bytes the table leaves out.
struct ByteMeaning {
  uint8_t base[256];
  uint8_t cls[256];
};

ByteMeaning singleByte(const uint16_t *toU, bool ebcdic, bool lowerBase) {
  ByteMeaning m;
  std::map<uint32_t, int> byteOf;
  for (int b = 0; b < 256; ++b)
    if (toU[b] != 0xFFFD) byteOf.emplace(toU[b], b);
  std::set<int> used;  // bases taken by letters (with ASCII letters and digits reserved)
  for (int c = '0'; c <= '9'; ++c) used.insert(c);
  for (int c = 'A'; c <= 'Z'; ++c) used.insert(c);
  std::map<uint32_t, int> pairBase;  // upper-case code point → chosen base
  for (int b = 0; b < 256; ++b) {
    uint32_t u = toU[b];
    m.base[b] = static_cast<uint8_t>(b);
    m.cls[b] = ebcdic ? 4 : 0xFF;
    bool control = ebcdic ? (b < 0x40 || b == 0xFF) : (b < 0x20 || (b >= 0x7F && b < 0xA0 && u < 0xA0));
    if (control || u == 0xFFFD) continue;
    m.cls[b] = 4;
    if (isBlank(u)) {
      m.base[b] = 0x20;
      m.cls[b] = 5;
      continue;
    }
    int cls = letterClass(u);
    if (!cls) continue;
    m.cls[b] = static_cast<uint8_t>(cls);
    if (u < 0x80) {  // ASCII letters and digits: their ASCII upper-case code
      m.base[b] = static_cast<uint8_t>(cls == 2 ? u - 0x20 : u);
      continue;
    }
    if (cls == 6) continue;
    uint32_t upper = cls == 2 ? u_toupper(u) : u;
    uint32_t lower = cls == 1 ? u_tolower(u) : u;
    auto ub = byteOf.find(upper), lb = byteOf.find(lower);
    if (cls != 3 && (ub == byteOf.end() || lb == byteOf.end() || upper == lower)) {
      // The partner is not in this page: the letter stands alone.
      m.base[b] = static_cast<uint8_t>(b);
      continue;
    }
    auto known = pairBase.find(upper);
    if (known != pairBase.end()) {
      m.base[b] = static_cast<uint8_t>(known->second);
      continue;
    }
    std::vector<int> candidates;
    if (!ebcdic) {
      if (cls != 3) candidates.push_back(lowerBase ? lb->second : ub->second);
      candidates.push_back(b);
    } else {
      if (upper < 0x100) candidates.push_back(static_cast<int>(upper));
      if (cls != 3) {
        candidates.push_back(ub->second);
        candidates.push_back(lb->second);
      }
      candidates.push_back(b);
      candidates.push_back(b | 0x80);
    }
    int chosen = -1;
    for (int c : candidates)
      if (!used.count(c)) {
        chosen = c;
        break;
      }
    if (chosen < 0) {  // nothing free: the byte becomes a sign
      m.cls[b] = 4;
      continue;
    }
    used.insert(chosen);
    pairBase[upper] = chosen;
    m.base[b] = static_cast<uint8_t>(chosen);
  }
  return m;
}

// A range table: ranges of bytes that the page defines, each with a base map (0: the byte itself)
// and a class map; bytes outside every range become the byte and class 0xFF.
void rangeTable(int index, uint16_t ccsid, bool lowerBase) {
  ByteMeaning m = singleByte(sbcs(ccsid), false, lowerBase);
  std::vector<std::pair<int, int>> ranges;
  for (int b = 0x20; b < 256;) {
    if (m.cls[b] == 0xFF) {
      ++b;
      continue;
    }
    int first = b;
    while (b < 256 && m.cls[b] != 0xFF) ++b;
    ranges.push_back({first, b - 1});
  }
  std::vector<uint8_t> base, cls;
  for (auto &r : ranges)
    for (int b = r.first; b <= r.second; ++b) {
      base.push_back(m.base[b] == b ? 0 : m.base[b]);
      cls.push_back(m.cls[b]);
    }
  char name[128];
  std::snprintf(name, sizeof name, "static const uint8_t kRangeBase%d[%zu]", index, base.size());
  bytesArray(name, base);
  std::snprintf(name, sizeof name, "static const uint8_t kRangeClass%d[%zu]", index, cls.size());
  bytesArray(name, cls);
  std::fprintf(out, "static const VltByteRange kRanges%d[] = {\n", index);
  size_t off = 0;
  for (auto &r : ranges) {
    std::fprintf(out, "    {0x%02X, 0x%02X, kRangeBase%d + %zu, kRangeClass%d + %zu},\n", r.first, r.second,
                 index, off, index, off);
    off += static_cast<size_t>(r.second - r.first + 1);
  }
  std::fprintf(out, "    {0, 0, nullptr, nullptr},\n};\n");
}

std::vector<uint8_t> ebcdicTable(uint16_t ccsid) {
  ByteMeaning m = singleByte(sbcs(ccsid), true, false);
  std::vector<uint8_t> v;
  for (int b = 0x40; b < 0x100; ++b) {
    v.push_back(m.base[b]);
    v.push_back(m.cls[b]);
  }
  return v;
}

// ---- Code page 5 ------------------------------------------------------------------------------

void codePage5() {
  std::vector<uint8_t> low;
  for (int b = 0x20; b < 0x80; ++b) {
    uint8_t hi = static_cast<uint8_t>(b), lo = 5;
    if (b >= 'a' && b <= 'z') {
      hi = static_cast<uint8_t>(b - 0x20);
      lo = 2;
    } else if (b >= 'A' && b <= 'Z') {
      lo = 1;
    } else if (b >= '0' && b <= '9') {
      lo = 6;
    } else if (std::strchr("#$%&*-@\\_", b)) {
      lo = 4;
    }
    low.push_back(hi);
    low.push_back(lo);
  }
  bytesArray("const uint8_t vltCp5Low[192]", low);
  const uint16_t *toU = sbcs(850);
  std::vector<uint8_t> high;
  for (int b = 0x80; b < 0x100; ++b) {
    uint32_t u = toU[b];
    uint8_t k = 5;
    if (b == 0xFF) k = 0xFF;
    else if (u_isalpha(u) || u == 0xAA || u == 0xBA || u == 0xB5) k = 1;
    high.push_back(k);
  }
  bytesArray("const uint8_t vltCp5High[128]", high);
}

// ---- UTF-8 case rules -------------------------------------------------------------------------

void utf8Tables() {
  // Two-byte sequences: per lead byte C2-DF, 64 entries (base continuation byte, class).
  std::vector<uint8_t> two;
  for (int lead = 0xC2; lead <= 0xDF; ++lead)
    for (int c = 0x80; c < 0xC0; ++c) {
      uint32_t u = static_cast<uint32_t>((lead & 0x1F) << 6 | (c & 0x3F));
      int cls = letterClass(u);
      uint8_t base = static_cast<uint8_t>(c);
      if (cls == 2) {
        uint32_t up = u_toupper(u);
        if (up >= 0x80 && up < 0x800 && (0xC0 | (up >> 6)) == static_cast<uint32_t>(lead))
          base = static_cast<uint8_t>(0x80 | (up & 0x3F));
      }
      two.push_back(base);
      two.push_back(static_cast<uint8_t>(cls ? cls : 4));
    }
  bytesArray("const uint8_t vltU8Two[30 * 64 * 2]", two);
  // Three-byte blocks with case or full-width rules: E1 80-87, E1 B8-BF, EF B8-BF; per second
  // byte 64 entries of the whole three-byte internal character.
  struct Block {
    int lead, first;
  } blocks[3] = {{0xE1, 0x80}, {0xE1, 0xB8}, {0xEF, 0xB8}};
  std::vector<uint8_t> three;
  for (const Block &bl : blocks)
    for (int s = bl.first; s < bl.first + 8; ++s)
      for (int c = 0x80; c < 0xC0; ++c) {
        uint32_t u = static_cast<uint32_t>((bl.lead & 0x0F) << 12 | (s & 0x3F) << 6 | (c & 0x3F));
        uint8_t r[3] = {static_cast<uint8_t>(bl.lead), static_cast<uint8_t>(s), static_cast<uint8_t>(c)};
        if (bl.lead == 0xE1) {
          int cls = letterClass(u);
          uint8_t base = static_cast<uint8_t>(c);
          if (cls == 2) {
            uint32_t up = u_toupper(u);
            if ((up >> 6) == (u >> 6)) base = static_cast<uint8_t>(0x80 | (up & 0x3F));
          }
          r[0] = static_cast<uint8_t>(s);
          r[1] = base;
          r[2] = static_cast<uint8_t>(cls ? cls : 4);
        } else if (u >= 0xFF01 && u <= 0xFF5E) {  // full-width ASCII → the ASCII internal character
          uint32_t a = u - 0xFF01 + 0x21;
          int cls = letterClass(a);
          r[0] = 0x21;
          r[1] = static_cast<uint8_t>(cls == 2 ? a - 0x20 : a);
          r[2] = static_cast<uint8_t>(cls ? cls : 4);
        } else if (u >= 0xFF61 && u <= 0xFF9F) {  // half-width katakana → full-width
          uint32_t f = nfkcOne(u);
          if (f < 0x800 || f > 0xFFFF) die("katakana outside three bytes");
          r[0] = static_cast<uint8_t>(0xE0 | (f >> 12));
          r[1] = static_cast<uint8_t>(0x80 | ((f >> 6) & 0x3F));
          r[2] = static_cast<uint8_t>(0x80 | (f & 0x3F));
        }
        three.insert(three.end(), r, r + 3);
      }
  bytesArray("const uint8_t vltU8Three[3 * 8 * 64 * 3]", three);
}

// ---- The Japanese message catalogue -----------------------------------------------------------

std::vector<uint32_t> decodeUtf8(const std::string &s) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + n > s.size()) die("bad UTF-8 in the message source");
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    v.push_back(c);
    i += static_cast<size_t>(n);
  }
  return v;
}

void japaneseMessages() {
  std::string src = root + "/ngram/base/gen/vltmsg_ja.txt";
  FILE *in = std::fopen(src.c_str(), "r");
  if (!in) die("cannot read " + src);
  std::map<uint32_t, uint16_t> rev = dbcsReverse(dbcs(932));
  std::string path = root + "/ngram/base/vltmsgja.cpp";
  out = std::fopen(path.c_str(), "w");
  if (!out) die("cannot write " + path);
  std::fprintf(out,
               "// Generated by ngram/text/gen/mkvlttables.cpp from ngram/base/gen/vltmsg_ja.txt; do not edit.\n"
               "// The Japanese message catalogue of the n-gram engine, in Shift-JIS.\n"
               "// clang-format off\n"
               "#include \"ngram/base/vltmessage.h\"\n\n"
               "const VltMessageText vltMsgJapaneseTexts[] = {\n");
  char line[1024];
  int count = 0;
  while (std::fgets(line, sizeof line, in)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    size_t tab = l.find('\t');
    if (tab == std::string::npos) die("no tab in " + l);
    int code = std::atoi(l.substr(0, tab).c_str());
    std::string sj;
    for (uint32_t c : decodeUtf8(l.substr(tab + 1))) {
      if (c < 0x80) {
        sj.push_back(static_cast<char>(c));
        continue;
      }
      auto it = rev.find(c);
      if (it == rev.end()) die("no Shift-JIS code for a character of " + l);
      sj.push_back(static_cast<char>(it->second >> 8));
      sj.push_back(static_cast<char>(it->second & 0xFF));
    }
    std::fprintf(out, "    {%d, \"", code);
    for (unsigned char ch : sj) {
      if (ch < 0x80 && ch != '"' && ch != '\\' && ch != '?') std::fputc(ch, out);
      else std::fprintf(out, "\\x%02X\"\"", ch);
    }
    std::fprintf(out, "\"},\n");
    ++count;
  }
  std::fclose(in);
  std::fprintf(out, "};\nconst unsigned vltMsgJapaneseCount = %d;\n", count);
  std::fclose(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) die("usage: mkvlttables REPOSITORY-ROOT");
  root = argv[1];
  japaneseMessages();

  std::string path = root + "/ngram/text/vlttables.cpp";
  out = std::fopen(path.c_str(), "w");
  if (!out) die("cannot write " + path);
  std::fprintf(out,
               "// Generated by ngram/text/gen/mkvlttables.cpp; do not edit. The character tables of the\n"
               "// n-gram engine's code-page converters (see the generator's head comment for the pages).\n"
               "// clang-format off\n"
               "#include \"ngram/text/vlttables.h\"\n\n");

  // ASCII halves of the double-byte pages 1, 2, 3, 4, 9, 35, 36 (in this order).
  std::vector<uint8_t> halves;
  auto add = [&](const std::vector<uint8_t> &v) { halves.insert(halves.end(), v.begin(), v.end()); };
  add(asciiHalf(dbcsReverse(dbcs(932))));
  add(asciiHalf(dbcsReverse(dbcs(950))));
  add(asciiHalf(dbcsReverse(dbcs(949))));
  add(asciiHalf(dbcsReverse(dbcs(1381))));
  add(asciiHalf(dbcsReverse(dbcs(1381))));
  add(asciiHalf(eucReverse(euc(33722))));
  add(asciiHalf(eucReverse(euc(964))));
  bytesArray("const uint8_t vltAsciiHalf[7 * 192]", halves);
  bytesArray("const uint8_t vltKanaSjis[128]", kanaHalf(dbcsReverse(dbcs(932))));
  bytesArray("const uint8_t vltKanaEucJp[128]", kanaHalf(eucReverse(euc(33722))));

  // Host single-byte halves of 10-14.
  std::vector<uint8_t> host;
  for (uint16_t c : {930, 939, 937, 933, 1388}) {
    std::vector<uint8_t> v = hostHalf(dbcs(c));
    host.insert(host.end(), v.begin(), v.end());
  }
  bytesArray("const uint8_t vltHostHalf[5 * 384]", host);

  // EBCDIC single-byte pages 15, 25-33.
  std::vector<uint8_t> eb;
  for (uint16_t c : {500, 37, 273, 277, 1026, 875, 424, 278, 280, 284}) {
    std::vector<uint8_t> v = ebcdicTable(c);
    eb.insert(eb.end(), v.begin(), v.end());
  }
  bytesArray("const uint8_t vltEbcdic[10 * 384]", eb);

  // Range tables of 6, 7, 8, 16-24.
  struct R {
    int index;
    uint16_t ccsid;
  } rs[] = {{6, 858},   {7, 819},   {8, 1252},  {16, 1250}, {17, 1251}, {18, 1253},
            {19, 1254}, {20, 1255}, {21, 1256}, {22, 1257}, {23, 1258}, {24, 874}};
  for (const R &r : rs) rangeTable(r.index, r.ccsid, r.index == 6);
  std::fprintf(out, "const VltByteRange *const vltRangeTables[37] = {\n");
  for (int i = 0; i <= 36; ++i) {
    bool has = false;
    for (const R &r : rs) has = has || r.index == i;
    if (has) std::fprintf(out, "    kRanges%d,\n", i);
    else std::fprintf(out, "    nullptr,\n");
  }
  std::fprintf(out, "};\n");

  codePage5();
  utf8Tables();
  std::fclose(out);
  return 0;
}
