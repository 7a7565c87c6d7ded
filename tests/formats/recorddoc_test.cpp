// The record-structured document reader: header checks, paragraphs and wrapping, tables,
// frames, document information and fields, notes, entries with leader dots, page styles,
// character sets, and damaged documents that must end at once with "CD803".
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "formats/recorddoc.h"
#include "tests/formats/fmtreaders.h"

namespace {

// A document builder in the reader's layout. Group bases 0, 20, 40, 60, 80, 100, 140: field
// item 48, note 49, named reference 52, embedded block 109, header 110, footer 111, page-style
// change 123, language 10.
struct Doc {
  // The version decides the layout the builder writes: from 257 on the settings carry the group
  // bases, and from 512 on string lengths take 16 bits and counts 32 instead of 8 and 16.
  uint16_t version = 520;

  // A record is a type byte, a 24-bit length with the low byte first, and the data. The length
  // includes these four bytes, so "abc" is stored with length 7. Data of 16 MB or more would lose
  // the high bits of its length.
  std::string rec(unsigned type, const std::string &data) const {
    std::string r;
    put_u8(r, static_cast<uint8_t>(type));
    uint32_t len = static_cast<uint32_t>(data.size() + 4);
    put_u8(r, len & 0xFF), put_u8(r, (len >> 8) & 0xFF), put_u8(r, (len >> 16) & 0xFF);
    return r + data;
  }
  // Below version 512 the length is one byte, so a longer string than 255 would be written with a
  // wrong length.
  std::string str(const std::string &s) const {
    std::string r;
    if (version >= 512)
      put_u16le(r, static_cast<uint16_t>(s.size()));
    else
      put_u8(r, static_cast<uint8_t>(s.size()));
    return r + s;
  }
  std::string cnt(uint32_t n) const {
    std::string r;
    if (version >= 512)
      put_u32le(r, n);
    else
      put_u16le(r, static_cast<uint16_t>(n));
    return r;
  }
  static std::string u16(uint16_t v) {
    std::string r;
    put_u16le(r, v);
    return r;
  }
  // Ten bytes: the signature, the version at offset 4, then b6 and b7 at the offsets they are
  // named for, and the character set at offset 8.
  std::string header(uint8_t b6 = 0, uint8_t b7 = 0, uint8_t set = 4) const {
    std::string h = "SWG2";
    put_u16le(h, version);
    put_u8(h, b6), put_u8(h, b7), put_u8(h, set), put_u8(h, 0);
    return h;
  }
  // Set 0 leaves the header's character set in force; another value replaces it, as the
  // CharacterSets test shows. The bases are given with an explicit length of 8 because the string
  // begins with a zero byte and would otherwise be empty.
  std::string settings(uint8_t set = 0) const {
    std::string d = u16(0) + u16(0);
    if (version >= 257) d += std::string("\x00\x14\x28\x3C\x50\x64\x8C\x00", 8);
    d += std::string(8, '\0');
    put_u8(d, set);
    return rec(48, d);
  }
  std::string start(uint8_t set = 0) const { return header() + settings(set); }
  // The text is an inner record 26 behind one zero byte. Whatever is passed as extra follows it
  // inside the same paragraph record: field lists, runs of items or references to attribute sets.
  std::string para(const std::string &text, const std::string &extra = "") const {
    return rec(15, std::string(1, '\0') + rec(26, text) + extra);
  }
  std::string block(const std::vector<std::string> &nodes, unsigned type = 4) const {
    std::string d = cnt(static_cast<uint32_t>(nodes.size()));
    for (const std::string &n : nodes) d += n;
    return rec(type, d);
  }
  // The same content as block() without a record header, for records that hold a block directly,
  // such as cells, page headers and footers.
  std::string blockData(const std::vector<std::string> &nodes) const {
    std::string d = cnt(static_cast<uint32_t>(nodes.size()));
    for (const std::string &n : nodes) d += n;
    return d;
  }
  std::string items(const std::vector<std::string> &list) const {
    std::string d = cnt(static_cast<uint32_t>(list.size()));
    for (const std::string &i : list) d += i;
    return rec(28, d);
  }
  // The position counts characters of the paragraph's text: items at 4 in "Text here." are written
  // between "Text" and the blank.
  std::string run(uint16_t pos, const std::vector<std::string> &list) const {
    return rec(9, u16(pos) + items(list));
  }
  std::string field(uint8_t type, uint16_t flags, const std::string &text = "") const {
    std::string d(1, static_cast<char>(type));
    return d + u16(flags) + str(text);
  }
  // One byte of widths per column, and its size is also the column count. The rows are not checked
  // against it, so a test can build a row with more cells than columns. A width of zero leaves the
  // column to be sized by its contents.
  std::string table(const std::vector<std::vector<std::string>> &rows, std::string widths) const {
    std::string d = cnt(static_cast<uint32_t>(rows.size())) +
                    cnt(static_cast<uint32_t>(widths.size())) + widths;
    for (const auto &row : rows) {
      std::string r;
      for (const std::string &cell : row) r += rec(38, blockData({para(cell)}));
      d += rec(37, r);
    }
    return rec(36, d);
  }
};

// Adds the closing zero byte that the reader's input ends with. CCSID 850 matches set 4, the
// builder's default, so text passes without conversion unless a test chooses another set or CCSID.
FmtRunResult run(const std::string &bytes, unsigned long segment = 65535, uint16_t ccsid = 850) {
  return fmtRun(*fmtFindReader("record"), bytes + std::string(1, '\0'), segment, 0, ccsid);
}

// The paragraphs' texts.
std::vector<std::string> texts(const FmtRunResult &r) {
  std::vector<std::string> out;
  size_t at = 0;
  // A text begins six characters after the match, behind the opening quote, and ends at the quote
  // before " section=". The search goes on from there, so the texts come out in the order of the
  // print.
  while ((at = r.print.find("01B8=\"", at)) != std::string::npos) {
    at += 6;
    size_t end = r.print.find("\" section=", at);
    out.push_back(r.print.substr(at, end - at));
    at = end;
  }
  return out;
}

// 15 March 2024, 10:04:05 as local time: tm_year counts from 1900 and tm_mon from 0. With tm_isdst
// at -1 the library works out daylight saving itself, so the wall-clock time does not depend on
// the machine's zone.
std::time_t fixedClock() {
  struct tm t = {};
  t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 15, t.tm_hour = 10, t.tm_min = 4, t.tm_sec = 5;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The destructor removes the fixed clock even when a failed ASSERT leaves the test early, so later
// tests do not inherit it.
struct ClockGuard {
  ClockGuard() { setRecordDocumentClock(fixedClock); }
  ~ClockGuard() { setRecordDocumentClock(nullptr); }
};

TEST(RecordDocument, HeaderChecks) {
  Doc d, v256, v523, v255, v524;
  v256.version = 256, v523.version = 523, v255.version = 255, v524.version = 524;
  // Built with version 520 and shared by the other cases, since 523 uses the same widths. Version
  // 256 has 16-bit counts and needs a body of its own.
  std::string body = d.block({d.para("x")});
  // 0xF7 is each bit of byte 6 but 0x08, so the two byte 6 cases together show that this one bit
  // alone causes the refusal.
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
    const char *reason;
  } cases[] = {
      {"no signature", "SWX2" + d.start().substr(4) + body, 8, "CD800"},
      {"too short for a signature", "SW", 8, "CD800"},
      {"version 255", v255.start() + body, 8, "CD801"},
      {"version 524", v524.start() + body, 8, "CD801"},
      {"version 256", v256.start() + v256.block({v256.para("x")}), 0, "CD099"},
      {"version 523", v523.start() + body, 0, "CD099"},
      {"byte 6 bit 0x08", d.header(0x08) + d.settings() + body, 8, "CD802"},
      {"byte 6 other bits", d.header(0xF7) + d.settings() + body, 0, "CD099"},
      {"byte 7 bit 0x80", d.header(0, 0x80) + d.settings() + body, 8, "CD804"},
      {"first record not 48", d.header() + body, 8, "CD803"},
      {"no record at all", d.header(), 8, "CD803"},
      {"unknown top-level type", d.start() + d.rec(3, ""), 8, "CD803"},
      {"second settings record", d.start() + d.settings(), 8, "CD803"},
      {"skipped top-level types", d.start() + d.rec(1, "abc") + d.rec(54, "") + body, 0, "CD099"},
      {"unknown block type", d.start() + d.block({d.rec(18, "")}), 8, "CD803"},
      {"field type 19", d.start() + d.block({d.para("\x01", d.rec(27, d.cnt(1) + d.field(19, 0)))}),
       8, "CD803"},
      {"field type 31", d.start() + d.block({d.para("\x01", d.rec(27, d.cnt(1) + d.field(31, 0)))}),
       8, "CD803"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FmtRunResult r = run(c.bytes);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(RecordDocument, ParagraphsInEverySegmentSize) {
  Doc d;
  std::string doc =
      d.start() + d.block({d.para("First paragraph."), d.para("Second one.")}) + d.rec(0, "");
  // With segments of 1, 2 and 3 bytes each four-byte record header is split, and the print must
  // still be the same.
  for (unsigned long seg : {1ul, 2ul, 3ul, 7ul, 65535ul}) {
    SCOPED_TRACE(seg);
    FmtRunResult r = run(doc, seg);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.print, "0073=850 0074=6011 01B8=\"First paragraph.\" section=1\n"
                       "0073=850 0074=6011 01B8=\"Second one.\" section=1\n");
  }
  // Without the closing type 0 the data's end ends the document too.
  Doc v;
  v.version = 300; // byte-long strings, 16-bit counts
  EXPECT_EQ(texts(run(v.start() + v.block({v.para("old layout")}))),
            std::vector<std::string>{"old layout"});
}

TEST(RecordDocument, LongLinesWrapAfterBlanksOnly) {
  Doc d;
  // The first line takes 64 characters, and " my" would make 67 against a limit of 65. The comma,
  // the lone hyphen and the hyphens inside the long word must not become places to break.
  std::string text =
      "Alpha beta gamma delta epsilon zeta eta theta iota kappa, lambda my "
      "nu xi omicron pi rho - sigma tau upsilon phi chi psi omega "
      "Supercalifragilisticexpialidocious-and-more-and-more-and-more-and-more-words end";
  FmtRunResult r = run(d.start() + d.block({d.para(text)}));
  ASSERT_EQ(texts(r).size(), 1u);
  std::string out = texts(r)[0];
  std::vector<std::string> lines;
  // In the print a line feed is the four characters \x0A, hence the step of nl + 4. The last piece
  // has no line feed after it and runs to the end.
  for (size_t at = 0;;) {
    size_t nl = out.find("\\x0A", at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 4;
  }
  // An ASSERT, because the checks below index the lines directly.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Alpha beta gamma delta epsilon zeta eta theta iota kappa, lambda");
  EXPECT_EQ(lines[1], "my nu xi omicron pi rho - sigma tau upsilon phi chi psi omega");
  // A word longer than the line is never cut.
  EXPECT_EQ(lines[2],
            "Supercalifragilisticexpialidocious-and-more-and-more-and-more-and-more-words");
  EXPECT_EQ(lines[3], "end");
  for (size_t i = 0; i < 2; ++i) EXPECT_LE(lines[i].size(), 65u);
  // A word of a megabyte stays whole, and a megabyte of short words wraps line by line.
  std::string word(1 << 20, 'w');
  EXPECT_EQ(texts(run(d.start() + d.block({d.para(word)}))), std::vector<std::string>{word});
  std::string words;
  for (int i = 0; i < (1 << 19); ++i) words += "w ";
  // 33 words fill a line: 33 letters and 32 blanks make 65. The 524288 words give 15888 lines, and
  // at 64 lines to a paragraph that is 248 full ones and a rest, 249 in all.
  EXPECT_EQ(texts(run(d.start() + d.block({d.para(words)}))).size(), (1u << 19) / 33 / 64 + 1);
  // Tabs every 8 columns; 0xFF is never written; a line feed ends a line.
  EXPECT_EQ(texts(run(d.start() + d.block({d.para("ab\tc\xFF"
                                                  "d\nnext")}))),
            std::vector<std::string>{"ab      cd\\x0Anext"});
}

TEST(RecordDocument, TablesFramesAndEntries) {
  Doc d;
  // The widths are zero, so each column is as wide as its longest cell: "Apples" sets 6, "Name" is
  // filled up to 6, and one blank separates the columns.
  std::string table =
      d.table({{"Name", "Qty", "Price"}, {"Apples", "3", "1.20"}}, std::string(3, '\0'));
  EXPECT_EQ(texts(run(d.start() + d.block({table}))),
            std::vector<std::string>{"Name   Qty Price\\x0AApples 3   1.20"});
  // Stored widths count; a cell of two paragraphs is framed; line feeds in cells are blanks.
  Doc e;
  // The first column has the stored width 8, so "a b" gets five blanks and then the separating
  // one. The second has width 0 and takes the size of its framed text.
  std::string wide =
      e.rec(36, e.cnt(1) + e.cnt(2) + std::string("\x08\x00", 2) +
                    e.rec(37, e.rec(38, e.blockData({e.para("a\nb")})) +
                                  e.rec(38, e.blockData({e.para("x"), e.para("y")}))));
  EXPECT_EQ(texts(run(e.start() + e.block({wide}))), std::vector<std::string>{"a b      # x y #"});

  // A page block is drawn in a frame of "#".
  std::string page = d.rec(2, d.cnt(1) + d.block({d.para("Inside the frame"), d.para("two")}));
  // The longer paragraph has 16 characters, and "# " and " #" add four, so the border is 20 wide
  // and "two" is filled up to 16.
  EXPECT_EQ(texts(run(d.start() + page)), std::vector<std::string>{"####################\\x0A"
                                                                   "# Inside the frame #\\x0A"
                                                                   "# two              #\\x0A"
                                                                   "####################"});

  // Entries have leader dots; afterwards a tab fills with blanks again.
  std::string entry = d.rec(45, d.rec(44, std::string(1, '\0')) + d.block({d.para("Intro\t5")}));
  // Tab stops are at multiples of 8: from column 5 the fill is three dots, from column 1 it is
  // seven blanks. Both paragraphs stand in one block, so the dots would show in the second if the
  // fill character were not set back.
  EXPECT_EQ(texts(run(d.start() + d.block({entry, d.para("a\tb")}))),
            (std::vector<std::string>{"Intro...5", "a       b"}));
  // Images and objects.
  std::string image = d.rec(16, d.rec(29, "pic.bmp"));
  // An image with a name becomes a marker. Without a name it leaves the word IMAGE, and the
  // object's own data, "ole", is not written.
  EXPECT_EQ(texts(run(d.start() + d.block({image, d.rec(16, ""), d.rec(17, "ole")}))),
            (std::vector<std::string>{"<*IMAGE: pic.bmp*>", " IMAGE", " OLE"}));
  // A name is cut at 255 characters.
  std::string longName = d.rec(16, d.rec(29, std::string(300, 'n')));
  EXPECT_EQ(texts(run(d.start() + d.block({longName}))),
            std::vector<std::string>{"<*IMAGE: " + std::string(255, 'n') + "*>"});
}

TEST(RecordDocument, DocumentInformationAndFields) {
  ClockGuard clock;
  Doc d;
  // Seven strings come first, then a count and pairs of name and text. The second "Report" equals
  // the first and is written once, and empty strings leave no line. A pair without text is dropped
  // when its name is "Info 0", yet "Owner" without text is kept.
  std::string info = d.str("Report") + d.str("Report") + d.str("Draft") + d.str("Author A") +
                     d.str("") + d.str("Keywords here") + d.str("") + d.cnt(3) + d.str("Info 0") +
                     d.str("") + d.str("Info 1") + d.str("kept") + d.str("Owner") + d.str("");
  FmtRunResult r = run(d.start() + d.rec(39, info));
  EXPECT_EQ(texts(r), std::vector<std::string>{"Report,Draft\\x0AAuthor A\\x0AKeywords here\\x0A"
                                               "Info 1,kept\\x0AOwner\\x0A" +
                                               std::string(70, '#')});
  // Nothing to write: no separator either.
  std::string empty = std::string(7 * 2, '\0') + d.cnt(1) + d.str("Info 0") + d.str("");
  // The 14 zero bytes are seven empty strings, each a 16-bit length of 0.
  EXPECT_EQ(run(d.start() + d.rec(39, empty)).print, "");

  // Each 0x01 in the text takes the next field of this list. Type 4 gives the clock's date and not
  // the stored "01.01.99", type 16 the time, type 6 the number 1, and type 1 its stored text. With
  // flag 0x40 type 4 does not use the clock, and its empty text leaves "[]".
  std::string fields = d.rec(27, d.cnt(5) + d.field(4, 0, "01.01.99") + d.field(16, 0) +
                                     d.field(6, 0) + d.field(1, 0, "stored") + d.field(4, 0x40));
  EXPECT_EQ(texts(run(d.start() + d.block({d.para("\x01 \x01 p\x01 \x01 [\x01]", fields)}))),
            std::vector<std::string>{"15.03.24 10:04:05 p1 stored []"});
}

TEST(RecordDocument, NotesSetsAndPageStyles) {
  Doc d;
  // A note item (49) at position 4 and a named reference (52) without a name.
  std::string note =
      d.rec(49, d.str("a") + d.block({d.para("note text that is long enough to wrap "
                                             "around the right margin of the line")}));
  // With an empty name the number 7 serves as the mark, both in the text and before the note.
  std::string ref = d.rec(52, d.u16(7) + d.str("") + d.block({d.para("ref")}));
  FmtRunResult r = run(d.start() + d.block({d.para("Text here.", d.run(4, {note, ref}))}));
  // Both marks go into the text at position 4, and the notes follow the paragraph in the same
  // order. The note's first line has 63 characters with its mark, and " of" would pass 65. The
  // continued line is indented by two blanks, the width of "a ".
  EXPECT_EQ(texts(r), std::vector<std::string>{
                          "Texta7 here.\\x0A"
                          "a note text that is long enough to wrap around the right margin\\x0A"
                          "  of the line\\x0A"
                          "7 ref"});

  // Attribute sets: a child's reference brings its parent's items first; a language item is
  // accepted; a reference past the table is broken.
  std::string sets =
      d.cnt(2) + d.rec(9, d.u16(1) + d.items({d.rec(48, d.field(1, 0, "child"))})) +
      d.rec(9,
            d.u16(0xFFFF) + d.items({d.rec(10, d.u16(1031)), d.rec(48, d.field(1, 0, "parent"))}));
  // The reference holds a position and then the number of a set: at position 1, after the "x", set
  // 0 applies. Set 0 names set 1 as its parent, and set 1 has 0xFFFF, which means no parent.
  std::string use = d.para("x", d.rec(10, d.u16(1) + d.u16(0)));
  EXPECT_EQ(texts(run(d.start() + d.rec(49, sets) + d.block({use}))),
            std::vector<std::string>{"xparentchild"});
  // The table holds sets 0 and 1, so set 2 is the first number past it.
  EXPECT_EQ(
      run(d.start() + d.rec(49, sets) + d.block({d.para("x", d.rec(10, d.u16(0) + d.u16(2)))}))
          .reason,
      "CD803");

  // Page styles: the default style's header at once; a change writes the footer, then the new
  // header, with separators; a change to the current style writes nothing.
  auto style = [&](const std::string &name, const std::string &head, const std::string &foot) {
    // Type numbers depend on the record around them: 10 is a header here, a reference to a set
    // inside a paragraph and a language among items. Likewise 49 is a note among items and the
    // table of sets at the top level.
    return d.rec(34, d.str(name) + d.rec(10, d.blockData({d.para(head)})) +
                         d.rec(11, d.blockData({d.para(foot)})));
  };
  std::string styles = d.rec(25, d.cnt(2) + style("Std", "H1", "F1") + style("Land", "H2", "F2"));
  std::string change = d.rec(5, d.run(0, {d.rec(123, d.str("Land"))}));
  // The same bytes as change. By the time it is read "Land" is already the current style, so
  // nothing follows the last separator. The expected list also shows that the end of the document
  // does not write the footer "F2".
  std::string same = d.rec(5, d.run(0, {d.rec(123, d.str("Land"))}));
  std::string sep(70, '#');
  EXPECT_EQ(texts(run(d.start() + styles + d.block({d.para("body")}) + change + same)),
            (std::vector<std::string>{"H1", "body", sep, "F1", "H2", sep}));

  // A header read under one table of sets and written after a smaller table replaced it: the
  // sets that are gone are passed over. Style changes inside a header are not followed.
  std::string refHeader = d.rec(
      25, d.cnt(2) + style("Std", "H1", "F1") +
              d.rec(34, d.str("Land") +
                            d.rec(10, d.blockData({d.para("H2", d.rec(10, d.u16(2) + d.u16(1)) +
                                                                    d.run(0, {d.rec(123, d.str("Std"))}))}))));
  // The order is the point: set 1 exists while the header is read, the empty table then removes
  // it, and "H2" is written after that, when the style changes. The change to "Std" inside the
  // header must not start another footer and header.
  EXPECT_EQ(texts(run(d.start() + d.rec(49, sets) + refHeader + d.rec(49, d.cnt(0)) + change)),
            (std::vector<std::string>{"H1", sep, "F1", "H2", sep}));
}

TEST(RecordDocument, CharacterSets) {
  Doc d;
  // Set 3 (437) read for 850: the cent sign moves, alpha has no equivalent, 0x15 is the
  // section sign of 850; 0xFF is never written.
  std::string text = "\x9B\xE0\x15"
                     "a\xFF";
  // The settings carry set 0, so the header's set 3 applies: 0x9B becomes 0xBD, 0xE0 becomes "?",
  // 0x15 becomes 0xF5 and the 0xFF disappears.
  EXPECT_EQ(texts(run(d.header(0, 0, 3) + d.settings() + d.block({d.para(text)}))),
            std::vector<std::string>{"\\xBD?\\xF5a"});
  // The same set: no conversion; the 0x15 rule still holds for 850.
  EXPECT_EQ(texts(run(d.header(0, 0, 4) + d.settings() + d.block({d.para(text)}))),
            std::vector<std::string>{"\\x9B\\xE0\\xF5a"});
  // A CCSID without a set, and a document set outside 3..8: bytes unchanged.
  EXPECT_EQ(texts(run(d.header(0, 0, 3) + d.settings() + d.block({d.para(text)}), 65535, 819)),
            std::vector<std::string>{"\\x9B\\xE0\\x15a"});
  // The CCSID is 850 here too, yet 0x15 stays as it is: the section-sign rule needs a document set
  // within 3..8 as well.
  EXPECT_EQ(texts(run(d.header(0, 0, 2) + d.settings() + d.block({d.para(text)}))),
            std::vector<std::string>{"\\x9B\\xE0\\x15a"});
  // The settings record's set replaces the header's.
  EXPECT_EQ(texts(run(d.header(0, 0, 2) + d.settings(3) + d.block({d.para(text)}))),
            std::vector<std::string>{"\\xBD?\\xF5a"});
}

TEST(RecordDocument, ParagraphClosesAfter64Lines) {
  Doc d;
  std::string text;
  for (int i = 0; i < 70; ++i) text += "l\n";
  std::vector<std::string> t = texts(run(d.start() + d.block({d.para(text)})));
  ASSERT_EQ(t.size(), 2u);
  std::string first;
  // 64 letters are joined by 63 line feeds: the line feed at which the paragraph closes is not
  // written. The other six lines go to the second paragraph.
  for (int i = 0; i < 64; ++i) first += i ? "\\x0Al" : "l";
  EXPECT_EQ(t[0], first);
}

TEST(RecordDocument, DamagedDocumentsEndAtOnce) {
  Doc d;
  std::string start = d.start();
  // Writes a bare record header with the given length and no data. Since a length includes its own
  // four bytes, 0 and 3 are impossible, and a reader that advanced by 0 would stay on the same
  // record.
  auto withLength = [&](unsigned type, uint32_t len) {
    std::string r(1, static_cast<char>(type));
    put_u8(r, len & 0xFF), put_u8(r, (len >> 8) & 0xFF), put_u8(r, (len >> 16) & 0xFF);
    return r;
  };
  // Set 0 names itself as parent, and in the next table sets 0 and 1 name each other. Following
  // parents without a limit would not end in either case.
  std::string selfParent = d.cnt(1) + d.rec(9, d.u16(0) + d.items({}));
  std::string loop = d.cnt(2) + d.rec(9, d.u16(1) + d.items({})) + d.rec(9, d.u16(0) + d.items({}));
  // Each turn wraps the content in a table of one row and one column. Ten levels must be refused,
  // and the seven of the next string must be read.
  std::string deep = d.para("core");
  for (int i = 0; i < 10; ++i)
    deep = d.rec(36, d.cnt(1) + d.cnt(1) + std::string(1, '\0') +
                         d.rec(37, d.rec(38, d.blockData({deep}))));
  std::string shallow = d.para("core");
  for (int i = 0; i < 7; ++i)
    shallow = d.rec(36, d.cnt(1) + d.cnt(1) + std::string(1, '\0') +
                            d.rec(37, d.rec(38, d.blockData({shallow}))));
  // No result is listed because each case must end alike, with 8 and "CD803". The huge counts
  // stand in records with few or no bytes behind them, so they have to be refused for what the
  // record can hold, not after millions of steps.
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"top-level length 0", start + withLength(4, 0) + std::string(40, 'x')},
      {"top-level length 3", start + withLength(4, 3) + std::string(40, 'x')},
      {"length past the data", start + withLength(4, 5000) + std::string(40, 'x')},
      {"length 16M past the data", start + withLength(4, 0xFFFFFF)},
      {"cut inside a record header", start + std::string("\x04\x10", 2)},
      {"inner length past its parent", start + d.rec(4, d.cnt(1) + withLength(15, 200) + "x")},
      {"inner length 0", start + d.rec(4, d.cnt(1) + withLength(15, 0) + "xxxxxxxx")},
      {"block count 16M, no bytes", start + d.rec(4, d.cnt(16000000))},
      {"block count 2^32-1", start + d.rec(4, d.cnt(0xFFFFFFFF))},
      {"table rows 16M",
       start + d.block({d.rec(36, d.cnt(16000000) + d.cnt(1) + std::string(1, '\0'))})},
      {"table columns 16M", start + d.block({d.rec(36, d.cnt(1) + d.cnt(16000000))})},
      {"more cells than columns", start + d.block({d.table({{"a", "b"}}, std::string(1, '\0'))})},
      {"field list 16M", start + d.block({d.para("x", d.rec(27, d.cnt(16000000)))})},
      {"item count 16M",
       start + d.block({d.para("x", d.rec(9, d.u16(0) + d.rec(28, d.cnt(16000000))))})},
      {"attribute sets 16M", start + d.rec(49, d.cnt(16000000))},
      {"page styles 16M", start + d.rec(25, d.cnt(16000000))},
      {"information fields 16M", start + d.rec(39, std::string(14, '\0') + d.cnt(16000000))},
      {"string past its record", start + d.rec(39, d.u16(400) + "abc")},
      {"parent set is itself", start + d.rec(49, selfParent)},
      {"parent sets loop", start + d.rec(49, loop)},
      {"parent set past the table", start + d.rec(49, d.cnt(1) + d.rec(9, d.u16(5) + d.items({})))},
      {"cells nested too deep", start + d.block({deep})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Two-byte segments split each four-byte record header, and the large size holds a whole
    // document, so damage has to be found on both paths with the same reason.
    for (unsigned long seg : {2ul, 65535ul}) {
      FmtRunResult r = run(c.bytes, seg);
      EXPECT_EQ(r.rc, 8);
      EXPECT_EQ(r.reason, "CD803");
    }
  }
  // Seven levels of nested cells are still read.
  FmtRunResult ok = run(start + d.block({shallow}));
  EXPECT_EQ(ok.reason, "CD099");
  std::string framed = "core";
  // Seven levels give six frames: the innermost cell holds a single paragraph and stays plain,
  // while each cell that holds a table is framed.
  for (int i = 0; i < 6; ++i) framed = "# " + framed + " #";
  EXPECT_EQ(texts(ok), std::vector<std::string>{framed});
}

} // namespace
