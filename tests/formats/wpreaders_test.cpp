// The word-processor readers (sectioned, binary, prefixed, office-suite), each through its row of
// the reader table, over documents built here from the formats' byte layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base/coding.h"
#include "formats/prefixedwptables.h"
#include "formats/wpsupport.h"
#include "tests/formats/fmtreaders.h"

namespace {

// Runs a row over bytes plus the library's closing zero byte, in 3-byte segments loaded in
// 4-byte blocks and in one segment; both must agree. Returns the 3-byte run.
FmtRunResult run(const char *reader, const std::string &bytes, uint16_t ccsid = 0,
                 uint16_t language = 6011) {
  const FmtReaderRow *row = fmtFindReader(reader);
  EXPECT_NE(row, nullptr);
  // Added here so that the builders below describe only the document's own bytes; a case that cuts
  // a document short therefore still ends in one zero byte.
  std::string doc = bytes + std::string(1, '\0');
  // With 3-byte segments, marks, escapes and length fields fall across segment borders, so a
  // reader that looks ahead only within its current segment gives a different result from the run
  // in one piece.
  FmtRunResult r = fmtRun(*row, doc, 3, 4, ccsid, language, nullptr, 61);
  FmtRunResult whole = fmtRun(*row, doc, 65535, 0, ccsid, language);
  EXPECT_EQ(whole.print, r.print);
  EXPECT_EQ(whole.reason, r.reason);
  EXPECT_EQ(whole.rc, r.rc);
  return r;
}

// The print of a successful run.
std::string printOf(const char *reader, const std::string &bytes, uint16_t ccsid = 0) {
  FmtRunResult r = run(reader, bytes, ccsid);
  EXPECT_EQ(r.reason, "CD099");
  EXPECT_EQ(r.rc, 0);
  return r.print;
}

// The reason of a failed run (result 8).
std::string reasonOf(const char *reader, const std::string &bytes, uint16_t ccsid = 0) {
  FmtRunResult r = run(reader, bytes, ccsid);
  EXPECT_EQ(r.rc, 8) << r.reason;
  return r.reason;
}

// Builds one paragraph line of the print: para("x") is 0073=850 0074=6011 01B8="x" section=1 and a
// line end. The text must already be in the print's escaped form, with a line feed as \x0A and a
// backslash doubled.
std::string para(const std::string &text, unsigned ccsid = 850, unsigned language = 6011) {
  return "0073=" + std::to_string(ccsid) + " 0074=" + std::to_string(language) + " 01B8=\"" +
         text + "\" section=1\n";
}

std::string blanks(size_t n) { return std::string(n, ' '); }

// The escaped code page 850 form of an ISO 8859-1 byte.
std::string esc850(unsigned char iso) {
  unsigned char b = wpIsoTo850(iso);
  return fmtEscape(&b, 1);
}

// ---------------------------------------------------------------------------------------------
// Sectioned documents

const std::string kVer = "[ver]\r\n4\r\n";
// Nearly all cases start with this section, because a header that reaches [edoc] without [sty] is
// refused with "CD603".
const std::string kSty = "[sty]\r\n[fnt]\r\nTimes\r\n";

// The body must bring its own closing ">"; without it the reader gives "CD605".
std::string sectioned(const std::string &header, const std::string &body) {
  return kVer + header + "[edoc]\r\n" + body;
}

// The report title and the author come before [lang] and keep 6011; everything after it carries
// 7011. In [data] the first two numbers are row and column, and a line whose last number is 1 is
// followed by the cell's text. Columns are 20 wide: A1 with 18 blanks, 20 blanks for the missing
// column 1, then C1 with 18 blanks. The row "1 1" has no text and gives 40 blanks.
TEST(SectionedWp, HeaderSectionsTableAndBody) {
  std::string doc = sectioned(kSty + "[charset]\r\n82\r\n[desc]\r\nQuarterly report\r\n"
                                     "[isd]\r\nAnna Berg\r\n  *author\r\n[lang]\r\n 3\r\n"
                                     "[data]\r\n"
                                     "0 0 0 0 0 0 0 1\r\nA1>\r\n"
                                     "0 2 64 0 0 0 0 1 <cell code>\r\nC1>\r\n"
                                     "1 1 0 0 0 0 0 0\r\n"
                                     "[e]\r\n",
                              "@Body Text@Hello <\\a> world<+!bold>.\r\nNext line\r\n>ignored");
  std::string expected =
      para("Quarterly report\\x0A") + para("<*AUTHOR: Anna Berg*>") +
      para("A1" + blanks(18) + blanks(20) + "C1" + blanks(18) + "\\x0A" + blanks(20) +
               blanks(20) + "\\x0A",
           850, 7011) +
      para("\\x0A" + std::string(70, '-'), 850, 7011) +
      para("Hello \\xA0 world.\\x0A", 850, 7011) + para("Next line\\x0A", 850, 7011);
  EXPECT_EQ(printOf("sectionedwp", doc), expected);
  // Pins the value that the expected text above spells out, so a change in the code page table
  // shows up here as well.
  EXPECT_EQ(esc850(0xE1), "\\xA0"); // the escape "<\a>" is ISO 8859-1 0xE1
}

// The nesting count decides where a code ends. In "a<x<<<;>>b>" it rises to 3, "<;>" takes it to 1
// and the next ">" to 0, so "b" is text again. In "a<x<;>>b>", used in the next test, the same
// step starts from 1 and misses zero, so the code swallows the rest and the reason is "CD605".
TEST(SectionedWp, TokensOfTheText) {
  struct Case {
    const char *name;
    // A blank turns into a line feed only when more than 50 characters stand before it, hence the
    // pair of 51 and 50. A style name is recognised only at a line start, where "@@" gives one
    // "@".
    std::string body, out;
  } cases[] = {
      {"doubled and bracketed marks", "a<<b>>c<;d<[e>", para("a<b>c>d[e")},
      {"escapes", "</a></A><\\i><*xyz>", para(esc850(0xA1) + " " + esc850(0xE9) + " z")},
      {"nested code", "a<x<y>z>b>", para("ab")},
      {"code where <;> lowers the count by two", "a<x<<<;>>b>", para("ab")},
      {"style name after a line end", "@Heading@T\r\n@@x>", para("T\\x0A") + para("@x")},
      {"@ inside a line", "a@b@c>", para("a@b@c")},
      {"note", "a<:F0,1\r\nsee p>b>", para("a ( see p) b")},
      {"empty lines close nothing", "\r\n\r\nx\r\n\r\n>", para("x\\x0A")},
      {"wrap after 50 characters", std::string(51, 'w') + " z>", para(std::string(51, 'w') + "\\x0Az")},
      {"no wrap at 50", std::string(50, 'w') + " z>", para(std::string(50, 'w') + " z")},
  };
  // The rule of dashes is written before the body even when there is no table, so it is checked
  // once here and the cases list just their own paragraphs.
  std::string head = para("\\x0A" + std::string(70, '-'));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string print = printOf("sectionedwp", sectioned(kSty, c.body));
    // This has to be an ASSERT: substr below throws when the print is shorter than the head.
    ASSERT_EQ(print.substr(0, head.size()), head);
    EXPECT_EQ(print.substr(head.size()), c.out);
  }
}

// Each size row lies one past its limit: 39 for a section name, 262 for a value, 22 for a name and
// 200,000,001 for a language number. The accepted document at the end uses 38, 261, 21 and
// 200,000,000, so both sides of each limit are fixed.
TEST(SectionedWp, ReasonsAndBounds) {
  std::string name38(38, 'n'), name39(39, 'n');
  struct Case {
    const char *name;
    std::string doc, reason;
  } cases[] = {
      {"not [ver]", "[vex]\r\n4\r\n[sty]\r\n[edoc]\r\n>", "CD600"},
      {"version 5", "[ver]\r\n5\r\n[sty]\r\n[edoc]\r\n>", "CD602"},
      {"no sty before edoc", sectioned("", "text>"), "CD603"},
      {"charset 81", sectioned(kSty + "[charset]\r\n81\r\n", ">"), "CD604"},
      {"text without its closing >", sectioned(kSty, "text"), "CD605"},
      {"header cut short", "[ver]\r\n4\r\n[st", "CD605"},
      {"fewer than five bytes", "[ve", "CD605"},
      {"code without its end", sectioned(kSty, "a<x<;>>b>"), "CD605"},
      {"section name of 39", sectioned(kSty + "[" + name39 + "]\r\n", ">"), "CD601"},
      {"value of 262", sectioned(kSty + "[isd]\r\n" + std::string(262, 'v') + "\r\n*n\r\n", ">"), "CD601"},
      {"name of 22", sectioned(kSty + "[isd]\r\nv\r\n" + std::string(22, 'n') + "\r\n", ">"), "CD601"},
      {"lang over 200,000,000", sectioned(kSty + "[lang]\r\n200000001\r\n", ">"), "CD601"},
      {"cell number over 200,000,000", sectioned(kSty + "[data]\r\n0 300000000\r\n[e]\r\n", ">"), "CD601"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonOf("sectionedwp", c.doc), c.reason);
  }
  // The largest values that are allowed.
  std::string ok = sectioned(kSty + "[" + name38 + "]\r\n[isd]\r\n" + std::string(261, 'v') +
                                 "\r\n" + std::string(21, 'n') + "\r\n[lang]\r\n200000000\r\n",
                             ">");
  // The 21 letters print as 20 because the first character of the name is dropped, as the star of
  // "*author" is, and the rest is put in upper case. The section with the 38-character name is
  // passed over without output.
  EXPECT_EQ(printOf("sectionedwp", ok),
            para("<*" + std::string(20, 'N') + ": " + std::string(261, 'v') + "*>") +
                para("\\x0A" + std::string(70, '-')));
}

// 24 and 0 give 6011, the language that a document without [lang] gets too.
TEST(SectionedWp, LanguageTable) {
  struct Case {
    const char *number;
    unsigned language;
  } cases[] = {{"14", 6011}, {"19", 6011}, {"2", 5997}, {"22", 14134}, {"24", 6011}, {"0", 6011}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(printOf("sectionedwp", sectioned(kSty + "[lang]\r\n" + c.number + "\r\n", "x>")),
              para("\\x0A" + std::string(70, '-'), 850, c.language) + para("x", 850, c.language));
  }
}

// ---------------------------------------------------------------------------------------------
// Binary documents

const std::string kVariant2Magic("\x9C\xA5\x21\x00", 4);

// A newer-layout document: the 64-byte header (text at 64 unless given) and the text.
std::string binaryNewer(const std::string &text, uint8_t flags = 0, uint32_t len1 = 0,
                        uint32_t len2 = 0, uint32_t start = 64,
                        const std::string &magic = kVariant2Magic) {
  std::string h = magic + std::string(60, '\0');
  h[10] = static_cast<char>(flags);
  store_u32le(reinterpret_cast<uint8_t *>(&h[24]), start);
  // The reader adds the three lengths at 52, 56 and 60. With len1 zero they add up to the size of
  // the text; a text of 10 with len2 4 stores 6, 0 and 4.
  store_u32le(reinterpret_cast<uint8_t *>(&h[52]), static_cast<uint32_t>(text.size()) - len2);
  store_u32le(reinterpret_cast<uint8_t *>(&h[56]), len1 ? len1 : 0);
  store_u32le(reinterpret_cast<uint8_t *>(&h[60]), len2);
  // Overwrites the length stored above, so a nonzero len1 makes the sum exceed the text: a text of
  // 10 with len1 3 gives 13.
  if (len1) store_u32le(reinterpret_cast<uint8_t *>(&h[52]), static_cast<uint32_t>(text.size()));
  return h + text;
}

// A compound document: the file magic, filler, then the newer header found by its mark.
std::string binaryCompound(const std::string &text, uint8_t byte11 = 0) {
  // The text start of 64 counts from this inner header and not from the file. The header lies at 4
  // + 40 = 44, so the text begins at file position 108.
  std::string h = binaryNewer(text, 0, 0, 0, 64, std::string("\xDC\xA5\x65\x00", 4));
  h[11] = static_cast<char>(byte11);
  return std::string("\xD0\xCF\x11\xE0", 4) + std::string(40, '\x01') + h;
}

std::string binaryOlder(const std::string &text, uint16_t codePage) {
  std::string h = std::string("\x31\xBE\x00\x00", 4) + std::string(124, '\0');
  // This field is the end position from the start of the file, not a length: the text starts at
  // 128, so "x" gives 129.
  store_u32le(reinterpret_cast<uint8_t *>(&h[14]), static_cast<uint32_t>(128 + text.size()));
  store_u16le(reinterpret_cast<uint8_t *>(&h[126]), codePage);
  return h + text;
}

TEST(BinaryWp, OlderLayoutKeepsTheDocumentCodePage) {
  // The literal is split after some escapes because a hex escape takes every hex digit that
  // follows; "\xC4B" would be read as one number. The other byte strings here are split for the
  // same reason.
  std::string text = "Title\r\nA\xC4" "B\x0F\x0E" "C\xFF" "D\x01\x82";
  // A code page field of 0 is reported as 437. The byte C4 becomes a hyphen, FF a blank, 01
  // vanishes, and 82 stays as it is because this layout is not converted to 850.
  EXPECT_EQ(printOf("binarywp", binaryOlder(text, 0)),
            para("Title\\x0A\\x0A", 437) + para("A-B-\\x0A", 437) + para("C D\\x82", 437));
  EXPECT_EQ(printOf("binarywp", binaryOlder("x", 850)), para("x", 850));
  // A text end before the text start is an empty text; one past the data is "CD401".
  std::string empty = binaryOlder("", 0);
  store_u32le(reinterpret_cast<uint8_t *>(&empty[14]), 5);
  EXPECT_EQ(printOf("binarywp", empty), "");
  std::string past = binaryOlder("abc", 0);
  // The file holds 131 bytes plus the closing zero, so an end at 138 lies past the data.
  store_u32le(reinterpret_cast<uint8_t *>(&past[14]), 128 + 10);
  EXPECT_EQ(reasonOf("binarywp", past), "CD401");
}

// 07 ends a cell, which is padded to 30 characters, and a second 07 directly after it ends the
// row. The "\r\x07" pairs that follow add no output. A form feed shows as a line feed at the head
// of the paragraph after it.
TEST(BinaryWp, ParagraphPageAndCellMarks) {
  std::string text = std::string("Title\r\n") + "A\x07" "B\x07" "C\x07\x07\r\x07\r\x07" +
                     "\x0c" "End\r\n\x0c" "Last";
  std::string row = "A" + blanks(29) + "B" + blanks(29) + "C" + blanks(29);
  EXPECT_EQ(printOf("binarywp", binaryNewer(text)),
            para("Title\\x0A\\x0A") + para(row) + para("\\x0AEnd\\x0A\\x0A") + para("\\x0ALast"));
  // Line breaks inside a cell are blanks; a paragraph end right after one writes a line feed.
  EXPECT_EQ(printOf("binarywp", binaryNewer("a\x0b" "b\x07" "c\x0b" "d\x07\x07" "\r\n\r\n")),
            para("a\\x0Ab" + blanks(29) + "c d" + blanks(27)) + para("\\x0A\\x0A"));
}

// 13 opens a field, 14 parts its code from its result and 15 closes it. Only the result is
// printed, except that IMPORT prints its first argument. In the nested case the inner 15 closes
// just the REF field, so " y" still belongs to the outer code and only "r" remains.
TEST(BinaryWp, FieldsCharactersAndLines) {
  struct Case {
    const char *name;
    // In the optional hyphen row the first 1F comes after 2 characters and vanishes; the second
    // comes after 53, past the limit of 50, and is written as F0 with a line feed.
    std::string text, out;
  } cases[] = {
      {"IMPORT field", "a\x13IMPORT  c:\\pic.bmp more\x14\x01\x15 b", "a<*UNKNOWN: c:\\\\pic.bmp*> b"},
      {"plain field result", "p. \x13PAGE \\* x\x14" "12\x15.", "p. 12."},
      {"nested field code", "\x13IF \x13REF x\x15 y\x14r\x15", "r"},
      {"argument of at most 100", "\x13IMPORT " + std::string(120, 'z') + "\x15",
       "<*UNKNOWN: " + std::string(100, 'z') + "*>"},
      {"characters", "\x92\xA0\xE9\x1E\x11\x85", "' \\x82- " + std::string(" ")},
      {"wrap after 50", std::string(51, 'w') + " z", std::string(51, 'w') + "\\x0Az"},
      {"optional hyphen only at the wrap", "ab\x1F" "c" + std::string(50, 'd') + "\x1F" "e",
       "abc" + std::string(50, 'd') + "\\xF0\\x0Ae"},
      {"line of 3,000", std::string(3001, 'l'), std::string(3000, 'l') + "\\x0Al"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printOf("binarywp", binaryNewer(c.text)), para(c.out));
  }
  // Code page 1381 text passes unchanged and its paragraphs carry 1381.
  EXPECT_EQ(printOf("binarywp", binaryNewer("\xB0\xA1\x92\xA0\x11"), 1381),
            para("\\xB0\\xA1\\x92\\xA0\\x11", 1381));
}

TEST(BinaryWp, CompoundVariant) {
  EXPECT_EQ(printOf("binarywp", binaryCompound("one\rtwo")), para("one\\x0A\\x0A") + para("two"));
  EXPECT_EQ(reasonOf("binarywp", binaryCompound("x", 1)), "CD405");
  EXPECT_EQ(reasonOf("binarywp", binaryCompound(std::string("a_\x00" "b", 4))), "CD407");
  // The 512-byte skip: inside the text it skips, at the text's end it stops there.
  std::string skip = "a" + std::string("\x81\x00", 2) + std::string(510, 'x') + "b";
  // The 512 bytes include the mark 81 00 itself: 2 + 510 filler bytes are dropped and the "b"
  // right behind them is kept.
  EXPECT_EQ(printOf("binarywp", binaryCompound(skip)), para("ab"));
  EXPECT_EQ(printOf("binarywp", binaryCompound(std::string("ab\x81\x00zz", 6))), para("ab"));
  // No newer header in the file: the search reaches the end.
  EXPECT_EQ(reasonOf("binarywp", std::string("\xD0\xCF\x11\xE0", 4) + std::string(100, 'q')),
            "CD401");
}

TEST(BinaryWp, Reasons) {
  std::string wraps = binaryNewer("abc");
  store_u32le(reinterpret_cast<uint8_t *>(&wraps[52]), 0xFFFFFFFFu);
  // A sum kept in 32 bits would be 0 and pass for an empty text, so this row holds the reader to
  // the wider addition.
  store_u32le(reinterpret_cast<uint8_t *>(&wraps[56]), 1); // 32-bit sum 0: 2^32 in 64 bits
  std::string startPast = binaryNewer("abc", 0, 0, 0, 5000);
  // 40 bytes still include the text start at 24 but end before the lengths at 52.
  std::string cutHeader = binaryNewer("").substr(0, 40);
  struct Case {
    const char *name;
    // An IMPORT argument that runs to the end of the text has its own reason, "CD402"; other
    // fields left open give "CD404", whether the 14 mark was seen or not.
    std::string doc, reason;
  } cases[] = {
      {"no magic", "PK\x03\x04 plain", "CD400"},
      {"variant 1", std::string("\xDB\xDB\x00\x00", 4) + std::string(100, '\0'), "CD405"},
      {"incremental form", binaryNewer("abc", 0x04), "CD403"},
      {"lengths sum past 2^32", wraps, "CD401"},
      {"text start past the data", startPast, "CD401"},
      {"header cut short", cutHeader, "CD401"},
      {"fewer than four bytes", "\x9C\xA5", "CD401"},
      {"IMPORT argument past the text", binaryNewer("\x13IMPORT abc"), "CD402"},
      {"field code past the text", binaryNewer("\x13PAGE"), "CD404"},
      {"field open at the text's end", binaryNewer("\x13PAGE\x14" "1"), "CD404"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonOf("binarywp", c.doc), c.reason);
  }
  // Variants 3 and 4 read the newer layout.
  EXPECT_EQ(printOf("binarywp", binaryNewer("v3", 0, 0, 0, 64, std::string("\x9B\xA5\x21\x00", 4))),
            para("v3"));
  EXPECT_EQ(printOf("binarywp", binaryNewer("v4", 0, 0, 0, 64, std::string("\xDB\xA5\x2D\x00", 4))),
            para("v4"));
}

// ---------------------------------------------------------------------------------------------
// Prefixed documents

std::string prefix(uint8_t major, uint8_t minor, uint16_t key = 0, uint32_t area = 16) {
  // Builds 16 bytes: magic 4, area position 4, two type bytes, major, minor, key 2 and two zeros.
  // The default area of 16 thus puts the text directly behind the prefix, and byte 9 is the one
  // the "not a document" row changes.
  std::string p("\xFF" "WPC", 4);
  put_u32le(p, area);
  p += '\x01';
  p += '\x0A';
  p += static_cast<char>(major);
  p += static_cast<char>(minor);
  put_u16le(p, key);
  p += std::string(2, '\0');
  return p;
}

// A variable-length function: code, subfunction, 16-bit length of the whole, data.
std::string fn(uint8_t code, uint8_t sub, const std::string &data) {
  // The length counts the four header bytes as well, so a function without data stores 4, and the
  // row that stores 3 is refused with "CD306".
  std::string f;
  f += static_cast<char>(code);
  f += static_cast<char>(sub);
  put_u16le(f, static_cast<uint16_t>(4 + data.size()));
  return f + data;
}

// The third data byte is the number of columns the cell spans. The leading zeros need the explicit
// length, since a plain literal would end at the first one.
std::string cell1(uint8_t columns = 1) { return fn(0xDC, 0, std::string("\0\0", 2) + static_cast<char>(columns) + '\0'); }

// Versions (0,0), (0,1), (0,2) and (2,0) are read, and their neighbours (0,3), (1,0) and (2,1) are
// refused. In the extra block row, 80 announces a block whose 16-bit length is 9, but the function
// ends right after that length.
TEST(PrefixedWp, VersionsKeyAndPrefix) {
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + "Hello"), para("Hello"));
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 0) + "v1"), para("v1"));
  EXPECT_EQ(printOf("prefixedwp", prefix(2, 0) + "v2\x01"), para("v2" + esc850(0xE1)));
  // The document area may start after further prefix bytes.
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 2, 0, 20) + "skip" + "text"), para("text"));
  struct Case {
    const char *name;
    std::string doc, reason;
  } cases[] = {
      {"version (1,0)", prefix(1, 0) + "x", "CD302"},
      {"version (0,3)", prefix(0, 3) + "x", "CD302"},
      {"version (2,1)", prefix(2, 1) + "x", "CD302"},
      {"no prefix", "WPC\xFF" + std::string(20, 'x'), "CD300"},
      {"not a document", [] { std::string p = prefix(0, 1); p[9] = 0x0B; return p; }(), "CD301"},
      {"encrypted", prefix(0, 1, 0x1234) + "secret", "CD303"},
      {"area inside the prefix", prefix(0, 1, 0, 15) + "x", "CD306"},
      {"area past the data", prefix(0, 1, 0, 4000) + "x", "CD306"},
      {"prefix cut short", prefix(0, 1).substr(0, 10), "CD306"},
      {"undefined code in variant 1", prefix(0, 1) + "a\xC8", "CD305"},
      {"undefined code in variant 2", prefix(2, 0) + "a\xFF", "CD305"},
      {"length below the header", prefix(0, 1) + "a" + std::string("\xD0\x00\x03\x00", 4), "CD306"},
      {"length past the data", prefix(0, 1) + "a" + std::string("\xD0\x00\x40\x00zz", 6), "CD306"},
      {"header past the data", prefix(0, 1) + "a\xD0\x01", "CD306"},
      {"fixed-length past the data", prefix(0, 1) + "a\xC0\x01", "CD306"},
      {"extra block past the function", prefix(2, 0) + fn(0xD1, 0, std::string("\x80\x09\x00", 3)), "CD306"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FmtRunResult r = run("prefixedwp", c.doc);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.rc, 8);
    // Other rows, such as "a\xC8", have text in front of the fault, so an empty print is required
    // only for the encrypted document.
    if (c.reason == "CD303") {
      EXPECT_EQ(r.print, ""); // refused before any text
    }
  }
}

// Language codes match in either case, and neither a repeat of the current language nor an unknown
// code such as "QQ" breaks the paragraph, so "Bonjour!" stays in one piece.
TEST(PrefixedWp, TablesLanguagesFiguresAndNotes) {
  // Of two cells on a row, the second starts at column 30; the row end closes the paragraph.
  std::string table = fn(0xD2, 0x0B, "") + cell1() + "A\x0D" "a" + cell1() + "B" + fn(0xDC, 1, "") +
                      cell1(2) + "C" + cell1() + "D" + fn(0xDC, 2, "") + "after\x0D" "x";
  // The line end inside the first cell becomes a blank, giving "A a" and 27 blanks to reach 30.
  // "C" spans two columns, so "D" starts at 60. After the table has ended, 0D is a line feed
  // again.
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + table),
            para("A a" + blanks(27) + "B\\x0A") + para("C" + blanks(59) + "D\\x0A") +
                para("after\\x0Ax"));
  // A language function closes the paragraph of the previous language.
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + "Hello" + fn(0xD3, 0x11, "FR") + "Bonjour" +
                                      fn(0xD3, 0x11, "fr") + fn(0xD3, 0x11, "QQ") + "!"),
            para("Hello\\x0A") + para("Bonjour!", 850, 7011));
  // A figure's description of 21 characters is written; 22 is "CD304".
  std::string d21(21, 'd');
  // A zero byte ends the description, so "rest" is not written; without one, as in "pic", the
  // description ends with the function.
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + fn(0xDA, 0, "\x81" + d21 + std::string(1, '\0') + "rest") +
                                      fn(0xDA, 0, "\x07pic")),
            para("<*PIC: " + d21 + "*><*UNKNOWN: pic*>"));
  EXPECT_EQ(reasonOf("prefixedwp", prefix(0, 1) + fn(0xDA, 0, "\x81" + d21 + "e")), "CD304");
  // A note is written in place between line breaks; a note inside a note is skipped.
  std::string note = fn(0xD6, 0, "see\xA0" "p" + fn(0xD6, 0, "inner") + "\xC0\x29\x01\xC0");
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + "a" + note + "b"),
            para("a\\x0Asee p" + esc850(0xE9) + "\\x0Ab"));
  // A function inside a note that reaches past the note is "CD306".
  std::string bad = fn(0xD6, 0, "x" + std::string("\xD0\x00\x10\x00", 4)) + std::string(20, 'y');
  // The inner function claims 16 bytes where the note has 4 left. The 20 letters behind the note
  // would satisfy a check against the document's end, so the reader has to check against the
  // note's end.
  EXPECT_EQ(reasonOf("prefixedwp", prefix(0, 1) + bad), "CD306");
}

TEST(PrefixedWp, OneByteAndExtendedCharacters) {
  // The 16 takes in the literal's own closing zero, a byte that prints nothing. In the extended
  // characters the number comes before the set: C0 29 01 C0 is number 41 of set 1, which is 0xC0 +
  // 41 = 0xE9. Number 0x50 lies past that set's last number, 63, and prints a blank.
  std::string v1 = std::string("a\x0D" "b\x0B" "c\xA9" "d\xAA" "e\xAE" "f\x0A" "g\x8C\x90", 16) +
                   "\xC0\x29\x01\xC0" "\xC0\x01\x04\xC0" "\xC0\x06\x02\xC0" "\xC0\x50\x01\xC0" +
                   std::string("\xC1\x00\x00\xC1" "h", 5);
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + v1),
            para("a\\x0Ab\\x0Ac-d-\\x0Ae\\xF0\\x0Af\\x0A") +
                para("g\\x0A") + para(esc850(0xE9) + esc850(0xA7) + "  " + " h"));
  // In table mode line ends are blanks and set 2 number 6 is 0xF2.
  EXPECT_EQ(printOf("prefixedwp", prefix(0, 1) + fn(0xD2, 0x0B, "") + "a\x0D" "b\xAD" "c\xC0\x06\x02\xC0"),
            para("a b\\xF0c\\xF2"));
  // The tables of our own, as documented.
  EXPECT_EQ(wpPrefixedExtended(1, 0), wpIsoTo850(0xC0));
  EXPECT_EQ(wpPrefixedExtended(1, 63), wpIsoTo850(0xFF));
  // One past the last number of a set gives a blank, as does a set without a table, so an unknown
  // character still keeps words apart.
  EXPECT_EQ(wpPrefixedExtended(1, 64), ' ');
  EXPECT_EQ(wpPrefixedExtended(6, 0), wpIsoTo850(0xB1));
  EXPECT_EQ(wpPrefixedExtended(6, 11), ' ');
  EXPECT_EQ(wpPrefixedExtended(3, 0), ' ');
  EXPECT_EQ(wpPrefixedLowCharacter(0), 0);
  EXPECT_EQ(wpPrefixedLowCharacter(0x1F), wpIsoTo850(0xBF));
  EXPECT_EQ(wpPrefixedLowCharacter(0x20), ' ');
  // The length counts the whole function with the code byte at both ends, as in the three bytes F1
  // 01 F1 of the next test.
  EXPECT_EQ(wpPrefixedFixedLength(1, 0xC7), 4u);
  EXPECT_EQ(wpPrefixedFixedLength(2, 0xF1), 3u);
  EXPECT_STREQ(wpPrefixedObjectKind(145), "EPS");
  EXPECT_STREQ(wpPrefixedObjectKind(146), "UNKNOWN");
  EXPECT_EQ(wpPrefixedLanguage(reinterpret_cast<const unsigned char *>("tk")), 19621);
  EXPECT_EQ(wpPrefixedAction(28), WpLineAction::kNone);
  EXPECT_EQ(wpPrefixedAction(10), WpLineAction::kCell);
}

// The functions carry other codes than in variant 1: D4 28 sets the language, D0 9, 10 and 12
// frame a table with its cells, and F0 takes the place of C0. In D0 3 the 80 announces an extra
// block of 2 bytes, "zz", which must be skipped before the function's own data. Only text after
// the language function carries 4841.
TEST(PrefixedWp, Variant2Stream) {
  std::string doc = prefix(2, 0) + "Ab\x01\x02\x20\x80\x84\x83" + fn(0xD7, 0, "") + "n" +
                    fn(0xD7, 1, "") + fn(0xE0, 0, "") + "t\xB5" + "line\xB7" +
                    fn(0xD4, 28, std::string("\0DE", 3)) + "Hallo" +
                    fn(0xD0, 3, std::string("\x80\x02\x00zz\0", 6)) + "\xF1\x01\xF1" +
                    fn(0xD0, 9, std::string(1, '\0')) + fn(0xD0, 10, std::string("\0\x01", 2)) + "X" +
                    fn(0xD0, 10, std::string("\0\x01", 2)) + "Y" + fn(0xD0, 12, std::string(1, '\0')) +
                    "\xF0\x01\x04\xF0" + std::string(1, '\0');
  EXPECT_EQ(printOf("prefixedwp", doc),
            para("Ab" + esc850(0xE1) + esc850(0xE9) + "  -\\xF0 (n) " + blanks(3) + "t\\x0Aline\\x0A") +
                para("Hallo\\x0A", 850, 4841) + para("X" + blanks(29) + "Y\\x0A", 850, 4841) +
                para(esc850(0xA7), 850, 4841));
}

// ---------------------------------------------------------------------------------------------
// Office-suite documents

std::string suiteHeader(const std::string &title, int32_t variant = 1) {
  // The header is 424 bytes, with the variant at 32 and the title at 48. The replacement swaps
  // equal counts, so the size stays the same and the unused title bytes remain zero.
  std::string h(424, '\0');
  std::memcpy(&h[0], "SUITE WORD PROCESSOR        WP  ", 32);
  store_u32le(reinterpret_cast<uint8_t *>(&h[32]), static_cast<uint32_t>(variant));
  h.replace(48, title.size(), title);
  return h;
}

// The length covers only the text, unlike that of fn(), and follows 16 other bytes, so the text
// starts at 18.
std::string record(uint8_t kind, const std::string &text) {
  std::string r;
  r += static_cast<char>(kind);
  r += '\xFF';
  r += std::string(14, '\x01');
  put_u16le(r, static_cast<uint16_t>(text.size()));
  return r + text;
}

TEST(SuiteWp, TitleRecordsAndWrapping) {
  EXPECT_EQ(printOf("suitewp", suiteHeader("")), para("\\x0A") + para("\\x0A"));
  std::string words = std::string(78, 'a') + " bcdef ghi";
  // FD without FF after it is no record, so the first two bytes are passed over like the "junk"
  // between records. The F9 record is the last one read, which is why "after" is not in the print.
  std::string doc = suiteHeader(std::string(70, 'T')) + "\xFD\x01" +
                    record(0xFD, "one\ttwo\x02xyz\x0Apara\x7F" "end") + "junk" +
                    record(0xFA, words) + record(0xF9, "last\x05zz") + record(0xFD, "after");
  // The title stops at 64 characters. The tab moves "two" to column 8, and the byte 02 takes the
  // "xyz" behind it along. In the long line the blank after 78 characters stays a blank; the next
  // one, after 84, is followed by a line feed.
  EXPECT_EQ(printOf("suitewp", doc),
            para(std::string(64, 'T') + "\\x0A") +
                para("\\x0Aone     two\\x0A") + para("para end\\x0A") +
                para(std::string(78, 'a') + " bcdef \\x0Aghi\\x0A") + para("last\\x0A"));
  // The optional hyphen shows only at the wrap column; a code never reaches past its record.
  EXPECT_EQ(printOf("suitewp", suiteHeader("t") + record(0xF9, "ab\x0E" + std::string(80, 'c') + "\x0E" "d\x0B")),
            para("t\\x0A") + para("\\x0Aab" + std::string(80, 'c') + "\\xF0\\x0Ad\\x0A"));
}

TEST(SuiteWp, Reasons) {
  EXPECT_EQ(reasonOf("suitewp", suiteHeader("t", 2)), "CD650");
  EXPECT_EQ(printOf("suitewp", suiteHeader("t", -1)), para("t\\x0A") + para("\\x0A"));
  EXPECT_EQ(reasonOf("suitewp", suiteHeader("t").substr(0, 300)), "CD306");
  // 20 bytes keep the 18-byte record header and 2 of the 6 text bytes; the next case ends inside
  // the record header.
  EXPECT_EQ(reasonOf("suitewp", suiteHeader("t") + record(0xFD, "abcdef").substr(0, 20)), "CD306");
  EXPECT_EQ(reasonOf("suitewp", suiteHeader("t") + record(0xFD, "abc").substr(0, 10)), "CD306");
  // The data ending between records is the normal end.
  EXPECT_EQ(printOf("suitewp", suiteHeader("t") + record(0xFD, "x")),
            para("t\\x0A") + para("\\x0Ax\\x0A"));
}

} // namespace
