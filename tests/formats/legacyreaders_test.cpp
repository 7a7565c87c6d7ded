// The dot-command, item-stream and RTF readers, each through its row of the reader table, and
// the item-stream form of kovfmtdump read back by the item-stream reader.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "common/base/coding.h"
#include "services/records/config.h"
#include "services/records/string.h"
#include "tests/formats/fmtdumprun.h"
#include "tests/formats/legacytest.h"
#include "tests/support/testutil.h"

namespace {

// One document and its expected outcome. For a failing case the text in out stays empty and is not
// compared.
struct Case {
  const char *name;
  std::string in;
  std::string out;    // the expected print when the read succeeds
  const char *reason; // "CD099" or the failure
};

// Runs each case through the named reader. A success must give result 0 and the exact print; a
// failure must give the case's reason and brokenResult, the one result code that all failures in
// the table share. What a reader printed before it failed is not checked.
void runCases(const char *reader, const Case *cases, size_t n, int brokenResult) {
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    FmtRunResult r = legacyRun(reader, c.in);
    EXPECT_EQ(r.reason, c.reason);
    bool ok = std::string(c.reason) == "CD099";
    EXPECT_EQ(r.rc, ok ? 0 : brokenResult);
    if (ok) {
      EXPECT_EQ(r.print, c.out);
    }
  }
}

// ---- Dot commands ----

std::string p850(const std::string &text) { return legacyPara(text, 850); }

// Header lines run from PID to DOC, and text follows. Each text line is cut at LEN and the
// remainder dropped: with LEN 5, "abcdefgh" prints as "abcde". An escape uses up part of that
// length: with LEN 12, "<*N v*>" takes 7 bytes and leaves room for the 5 letters "abcde".
TEST(DotCommand, HeaderTextLinesAndEscapes) {
  const std::string head = ".SO PID\n.SO LEN 72\n.SO DOC\n";
  // The limit of 80 counts what stands between the markers: the name N, one blank and 78 letters.
  // An escape of that size is still written whole although the header sets LEN to 72.
  const std::string escape80 = "<*N " + std::string(78, 'v') + "*>";
  // One letter more makes 81 characters, which ends the read with CD460.
  const std::string escape81 = "<*N " + std::string(79, 'v') + "*>";
  // The refusals are told apart by reason. A LEN that is missing or not numeric gives CD451, one
  // out of range CD452. The text of 72 zeros and "12" is refused with CD452 although its value is
  // only 12, so the length of the number's text matters too. HDE needs two words, and one of 5
  // characters passes where one of 6 does not.
  const Case cases[] = {
      {"two lines make one paragraph", head + "line one\nline two\n", p850("line one\nline two\n"),
       "CD099"},
      {"CR LF ends a line; the last line may end with the data", head + "a\r\nb",
       p850("a\nb\n"), "CD099"},
      {"lower-case .so, other commands and HDE",
       ".so pid\r\n.SO RPW secret\n.SO HDE ab  cdefg\n.SO OPT x\n.so doc\nt\n", p850("t\n"),
       "CD099"},
      {"a line is cut at the line length", ".SO PID\n.SO LEN 5\n.SO DOC\nabcdefgh\nij\n",
       p850("abcde\nij\n"), "CD099"},
      {"the default line length is 69", ".SO PID\n.SO DOC\n" + std::string(75, 'x') + "\n",
       p850(std::string(69, 'x') + "\n"), "CD099"},
      {"control bytes are blanks", head + "a\tb\x01" "c\n", p850("a b c\n"), "CD099"},
      {"an escape is a property marker", head + "a <*  Author  John Smith*> b\n",
       p850("a <*Author: John Smith*> b\n"), "CD099"},
      {"an escape without a value writes nothing", head + "a<*Name   *>b\n", p850("ab\n"),
       "CD099"},
      {"80 characters in an escape", head + escape80 + "\n",
       p850("<*N: " + std::string(78, 'v') + "*>\n"), "CD099"},
      {"escape bytes count toward the line length",
       ".SO PID\n.SO LEN 12\n.SO DOC\n<*N v*>abcdefghij\n", p850("<*N: v*>abcde\n"), "CD099"},
      {"a later PID closes the paragraph", ".SO PID\n.SO DOC\none\n.SO PID\ntwo\n",
       p850("one\n") + p850("two\n"), "CD099"},
      {"a header without text", ".SO PID\n.SO DOC\n", "", "CD099"},
      {"not a dot-command document", "PID\n", "", "CD450"},
      {"LEN without a number", ".SO PID\n.SO LEN\n.SO DOC\n", "", "CD451"},
      {"LEN of letters", ".SO PID\n.SO LEN ab\n.SO DOC\n", "", "CD451"},
      {"LEN 0", ".SO PID\n.SO LEN 0\n.SO DOC\n", "", "CD452"},
      {"LEN 80", ".SO PID\n.SO LEN 80\n.SO DOC\n", "", "CD452"},
      {"LEN text of 74 characters", ".SO PID\n.SO LEN " + std::string(72, '0') + "12\n.SO DOC\n",
       "", "CD452"},
      {"a huge LEN does not overflow", ".SO PID\n.SO LEN 99999999999999999999999\n.SO DOC\n", "",
       "CD452"},
      {"second DOC", head + "x\n.SO DOC\n", "", "CD453"},
      {"HDE without words", ".SO PID\n.SO HDE   \n.SO DOC\n", "", "CD454"},
      {"HDE word of 6", ".SO PID\n.SO HDE abcdef g\n.SO DOC\n", "", "CD455"},
      {"no DOC", ".SO PID\ntext\n", "", "CD456"},
      {"no PID", ".SO DOC\ntext\n", "", "CD457"},
      {"a line end inside an escape", head + "<*Name va\nlue*>\n", "", "CD459"},
      {"a line end inside an escape name", head + "<*Na\n", "", "CD459"},
      {"data ends inside an escape", head + "<*Name value", "", "CD459"},
      {"81 characters in an escape", head + escape81 + "\n", "", "CD460"},
      {"HDE with one word", ".SO PID\n.SO HDE abc\n.SO DOC\n", "", "CD461"},
      {"a header line without a command", ".SO PID\n.SO   \r\n", "", "CD462"},
      {"data ends inside a header line", ".SO PID\n.SO DO", "", "CD463"},
      {"data ends inside LEN", ".SO PID\n.SO LEN 7", "", "CD463"},
      {"data ends right after .SO", ".SO ", "", "CD463"},
  };
  runCases("dotcmd", cases, sizeof cases / sizeof cases[0], 8);
}

// ---- Item streams ----

std::string item(int codePoint, char kind, const std::string &data = "") {
  // Builds one item: a two-byte length, a two-byte code point, a kind byte, then the data.
  std::string s;
  // The length counts its own five header bytes, so the data "text" gives 9 and an item without
  // data gives 5. This is why the cases treat a length of 4 or 0 as malformed.
  put_u16be(s, static_cast<uint16_t>(data.size() + 5));
  put_u16be(s, static_cast<uint16_t>(codePoint));
  // The kind is an EBCDIC letter: E2 for S (start), C5 for E (end) and C1 for A. A kind other than
  // S or E is written as C1.
  s += kind == 'S' ? '\xE2' : kind == 'E' ? '\xC5' : '\xC1';
  return s + data;
}
std::string u16(unsigned v) {
  // Gives the two-byte big-endian data of a CCSID or language item: 850 becomes 03 52.
  std::string s;
  put_u16be(s, static_cast<uint16_t>(v));
  return s;
}
// Document and text part around a body.
std::string stream(const std::string &body) {
  // Start and end items must pair up in this nesting. The body has to bring its own CCSID item,
  // because none is added here.
  return item(0x019A, 'S') + item(0x01A4, 'S') + body + item(0x01A4, 'E') + item(0x019A, 'E');
}
std::string paragraph(const std::string &text) {
  // Makes a paragraph holding a single text item. It is readable only after a CCSID item; without
  // one the reader stops with CD201.
  return item(0x01AE, 'S') + item(0x01B8, 'A', text) + item(0x01AE, 'E');
}

// Checks which item may follow which, and the contents of single items. Items out of order, data
// that stops early and anything after the document end give CD201; a bad length or an unknown item
// gives CD202. So a length of 4 is CD202, but a length of 64 with one byte of data behind it is
// CD201.
TEST(ItemStream, TransitionsAndItems) {
  // Shared by most cases, since a paragraph needs a CCSID first. Its effect lasts until another
  // CCSID item comes, as the case that switches to 500 shows.
  const std::string ccsid850 = item(0x0073, 'A', u16(850));
  const Case cases[] = {
      {"the smallest document", stream(ccsid850 + paragraph("text")), p850("text"), "CD099"},
      {"information items, language, property, line break",
       item(0x019A, 'S') + item(0x019F, 'A', "info") + item(0x01A4, 'S') +
           item(0x01A9, 'A', "part") + ccsid850 + item(0x0074, 'A', u16(7011)) +
           item(0x01AE, 'S') + item(0x01BE, 'A', "Name: v") + item(0x01BC, 'A') +
           item(0x01B8, 'A', "a") + item(0x01B8, 'A', "b") + item(0x01AE, 'E') +
           item(0x01A4, 'E') + item(0x019A, 'E'),
       legacyPara("<*Name: v*>\nab", 850, 7011), "CD099"},
      {"CCSID 4946 is 850", stream(item(0x0073, 'A', u16(4946)) + paragraph("x")), p850("x"),
       "CD099"},
      {"paragraphs change CCSID", stream(ccsid850 + paragraph("x") + item(0x0073, 'A', u16(500)) +
                                         paragraph("y")),
       p850("x") + legacyPara("y", 500), "CD099"},
      {"two text parts in a row",
       item(0x019A, 'S') + item(0x01A4, 'S') + ccsid850 + paragraph("x") + item(0x01A4, 'E') +
           item(0x01A4, 'S') + ccsid850 + paragraph("y") + item(0x01A4, 'E') + item(0x019A, 'E'),
       "", "CD203"},
      {"stops after the paragraph end",
       item(0x019A, 'S') + item(0x01A4, 'S') + ccsid850 + paragraph("x"), "", "CD201"},
      {"empty", "", "", "CD201"},
      {"paragraph without CCSID", stream(paragraph("x")), "", "CD201"},
      {"something after the document end", stream(ccsid850 + paragraph("x")) + item(0x019A, 'S'),
       "", "CD201"},
      {"a cut header after the document end", stream(ccsid850 + paragraph("x")) + std::string("\x00\x05", 2), "",
       "CD201"},
      {"an item past the data",
       item(0x019A, 'S') + item(0x01A4, 'S') + ccsid850 + item(0x01AE, 'S') +
           std::string("\x00\x40\x01\xB8\xC1x", 6),
       "", "CD201"},
      {"an item below 5 bytes", item(0x019A, 'S') + std::string("\x00\x04\x01\xA4\xE2", 5), "",
       "CD202"},
      {"an item of length 0", std::string("\x00\x00\x01\x9A\xE2", 5), "", "CD202"},
      {"an unknown item", item(0x019A, 'S') + item(0x01A4, 'A'), "", "CD202"},
      {"a CCSID item of 3 bytes", stream(item(0x0073, 'A', std::string("\x03\x52\x00", 3)) + paragraph("x")), "",
       "CD202"},
      {"a language item of 1 byte", stream(ccsid850 + item(0x0074, 'A', "\x01") + paragraph("x")),
       "", "CD202"},
      {"a property of 513 bytes",
       stream(ccsid850 + item(0x01AE, 'S') + item(0x01BE, 'A', std::string(513, 'p')) +
              item(0x01AE, 'E')),
       "", "CD204"},
      {"language 0", stream(ccsid850 + item(0x0074, 'A', u16(0)) + paragraph("x")), "", "CD205"},
      {"an unknown CCSID", stream(item(0x0073, 'A', u16(1)) + paragraph("x")), "", "CD250"},
  };
  // Failures of this reader return 6, where the dot-command and RTF readers return 8.
  runCases("itemstream", cases, sizeof cases / sizeof cases[0], 6);
  // A property of exactly 512 bytes is written.
  FmtRunResult r = legacyRun("itemstream", stream(ccsid850 + item(0x01AE, 'S') +
                                                  item(0x01BE, 'A', std::string(512, 'p')) +
                                                  item(0x01AE, 'E')));
  // The brackets around a property are added by the reader and do not count toward its 512 bytes,
  // so 516 characters are expected. A property alone is enough to make a paragraph.
  EXPECT_EQ(r.print, p850("<*" + std::string(512, 'p') + "*>"));
}

// A print without its section numbers (item streams carry none).
std::string withoutSections(std::string print) {
  // Each pass removes the text from behind the closing quote up to the line feed, which stays, so
  // paragraphs remain one a line. The match itself is erased, so the loop ends.
  for (size_t at; (at = print.find("\" section=")) != std::string::npos;)
    print.erase(at + 1, print.find('\n', at) - at - 1);
  return print;
}

// True when every paragraph's CCSID is a single-byte code page of the document code-page table
// (the code pages an item-stream document can name).
bool singleByte(const std::string &print) {
  // Visits every paragraph by its 0073= tag; the number ends at the blank after it, and the step
  // of 5 moves past the tag just read.
  for (size_t at = 0; (at = print.find("0073=", at)) != std::string::npos; at += 5) {
    unsigned long ccsid = std::stoul(print.substr(at + 5));
    char reason[6];
    if (isCodePageDbcs(static_cast<unsigned short>(ccsid)) ||
        g_search_codepage(static_cast<unsigned short>(ccsid), nullptr, nullptr, reason) != 0)
      return false;
  }
  // A print without paragraphs also ends up here as true, which is why the caller rules out empty
  // prints first.
  return true;
}

// Round trip over the fixtures: a file is dumped as an item stream, that stream is read back, and
// the paragraphs must equal those of the stored print. The fixture's name carries the options:
// name.reader, or name.reader.ccsid when the CCSID is not the reader's default, with name.ini as
// an optional document model.
TEST(ItemStream, DumpOutputOfEverySingleByteFixtureReadsBack) {
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/formats/";
  KovTempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  int checked = 0;
  for (const std::string &name : dirEntries(dir)) {
    std::string golden = dir + name + ".print";
    // Passes over the stored prints themselves and files that have none, such as the model files.
    if (name.find(".print") != std::string::npos || !fileExists(golden)) continue;
    std::string print = readFileBytes(golden);
    // An empty print would prove nothing, and an item stream can name only the code pages that
    // singleByte accepts.
    if (print.empty() || !singleByte(print)) continue;
    SCOPED_TRACE(name);
    size_t dot = name.find('.');
    std::string rest = name.substr(dot + 1);
    std::string reader = rest.substr(0, rest.find('.'));
    // A second dot introduces the CCSID: for "a.html.850" the reader is html and " -c 850" is
    // added.
    std::string options = rest.find('.') == std::string::npos ? "" : " -c " + rest.substr(rest.find('.') + 1);
    std::string model = dir + name.substr(0, dot) + ".ini";
    if (fileExists(model)) options += " -m " + model;
    int rc = -1;
    std::string items = runFmtDump("-b" + options + " " + reader + " " + dir + name, rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(writeFileBytes(tmp.file("items"), items));
    // The second round reads with segments of 2 bytes and blocks of 3, so even the five-byte item
    // header is spread over several reads.
    for (const char *segment : {"", " -s 2 -k 3"}) {
      std::string back = runFmtDump(std::string(segment) + " itemstream " + tmp.file("items"), rc);
      EXPECT_EQ(rc, 0);
      // Sections are taken out of both sides, because the stored print has those of the first
      // reader and the item stream cannot pass them on.
      EXPECT_EQ(withoutSections(back), withoutSections(print));
    }
    ++checked;
  }
  // Without this floor the test would pass if the directory were empty or its files no longer
  // matched the naming scheme.
  EXPECT_GE(checked, 5);
}

// ---- RTF ----

std::string p819(const std::string &text, unsigned language = 6011) {
  // Page 819 and language 6011 are what the cases expect when no control word for the character
  // set or language is present.
  return legacyPara(text, 819, language);
}

// The blank that ends a control word belongs to it, so "a\pard b" reads as "ab". A skipped group
// ends at its matching brace, and escaped braces do not count: in "{\fonttbl \}}" the last brace
// closes only the font table, the outermost group stays open and the read fails with CD463. The
// \mac behind the outermost group does no harm, though inside it would give CD904.
TEST(Rtf, GroupsControlWordsAndText) {
  const Case cases[] = {
      {"font table with nested groups and escaped braces",
       "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Arial \\{x\\}\\\\;}{\\f1 B;}}Hello\\par}", p819("Hello"),
       "CD099"},
      {"other skipped destinations",
       "{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}{\\colortbl;\\red0;}{\\pict 0a0b}"
       "{\\stylesheet{\\s0 N;}}{\\object x}{\\xe idx}{\\tc toc}a}",
       p819("a"), "CD099"},
      {"pard is not par", "{\\rtf1 a\\pard b\\par c}", p819("ab") + p819("c"), "CD099"},
      {"sect and page close paragraphs", "{\\rtf1 a\\sect b\\page c}",
       p819("a") + p819("b") + p819("c"), "CD099"},
      {"line, column, row, tab, cell", "{\\rtf1 a\\line b\\column c\\row d\\tab e\\cell f}",
       p819("a\nb\nc\nd e f"), "CD099"},
      {"special characters",
       "{\\rtf1 \\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\~\\_\\-\\bullet}",
       p819("--''\"\" -\xF8"), "CD099"},
      {"escaped characters and hex", "{\\rtf1 \\\\\\{\\}\\'41\\'e9\\'E9}", p819("\\{}A\xE9\xE9"),
       "CD099"},
      {"line ends and high bytes are skipped", "{\\rtf1 a\r\nb\x80\xFF" "c}", p819("abc"), "CD099"},
      {"groups nest", "{\\rtf1 a{\\b b{\\i c}}d}", p819("abcd"), "CD099"},
      {"a footnote is bracketed", "{\\rtf1 a{\\footnote note}b}", p819("a(note)b"), "CD099"},
      {"the rest after the outermost group is not read", "{\\rtf1 a}\\mac", p819("a"), "CD099"},
      {"pca character set", "{\\rtf1\\pca \\'e9}", legacyPara("\xE9", 850), "CD099"},
      {"pc character set", "{\\rtf1\\pc x}", legacyPara("x", 437), "CD099"},
      {"a control word of 49 characters", "{\\rtf1\\" + std::string(49, 'w') + " x}", p819("x"),
       "CD099"},
      {"not RTF", "{\\rtx1 a}", "", "CD900"},
      {"a control word of 50 characters", "{\\rtf1\\" + std::string(50, 'w') + " x}", "", "CD902"},
      {"Macintosh character set", "{\\rtf1\\mac x}", "", "CD904"},
      {"RTF version 2", "{\\rtf2 x}", "", "CD905"},
      {"missing final brace", "{\\rtf1 a\\par b", "", "CD463"},
      {"data ends inside a skipped group", "{\\rtf1{\\fonttbl{\\f0 A;}", "", "CD463"},
      {"an escaped brace does not close a skipped group", "{\\rtf1{\\fonttbl \\}}", "", "CD463"},
      {"data ends after a backslash", "{\\rtf1 a\\", "", "CD463"},
  };
  runCases("rtf", cases, sizeof cases / sizeof cases[0], 8);
}

// Here \lang1036 prints as 7011 and \lang1031 would be 4841. \plain goes back to the language set
// by \deflang, which is why the second paragraph of that case differs from the first. Values
// without a listed language keep the current one, and "103600" is not cut down to 1036.
TEST(Rtf, Languages) {
  const Case cases[] = {
      {"lang sets the current language", "{\\rtf1\\lang1036 x}", p819("x", 7011), "CD099"},
      {"deflang and plain", "{\\rtf1\\deflang1031\\lang1036 x\\par\\plain y}",
       p819("x", 7011) + p819("y", 4841), "CD099"},
      {"a language of value 0 changes nothing", "{\\rtf1\\lang1036\\lang1024 x}", p819("x", 7011),
       "CD099"},
      {"an unlisted number changes nothing", "{\\rtf1\\lang99999 x}", p819("x"), "CD099"},
      {"six digits are another word", "{\\rtf1\\lang103600 x}", p819("x"), "CD099"},
      {"langfe is another word", "{\\rtf1\\langfe1036 x}", p819("x"), "CD099"},
  };
  runCases("rtf", cases, sizeof cases / sizeof cases[0], 8);
}

TEST(Rtf, LongLinesWrapAndDeepNesting) {
  // 100 words of 4 letters: a blank from the 70th character on becomes a line feed, so each
  // line holds 15 words (74 characters).
  std::string words, expected;
  // After 14 words a line holds 14 * 4 + 13 = 69 characters, so the next blank stays a blank.
  // After 15 words it holds 74, and the blank becomes the line feed. The loop therefore breaks
  // before words 15, 30 and so on, counted from 0.
  for (int i = 0; i < 100; ++i) {
    words += i ? " word" : "word";
    expected += i == 0 ? "" : i % 15 == 0 ? "\n" : " ";
    expected += "word";
  }
  EXPECT_EQ(legacyRun("rtf", "{\\rtf1 " + words + "}").print, p819(expected));
  // An optional hyphen is dropped below 70 characters and breaks the line from there on.
  EXPECT_EQ(legacyRun("rtf", "{\\rtf1 ab\\-cd" + std::string(70, 'x') + "\\-yz}").print,
            p819("abcd" + std::string(70, 'x') + "\xF0\nyz"));

  // Groups of any depth are read in constant stack space.
  const std::string open(100000, '{'), close(100000, '}');
  // A reader that called itself for each group would need 100,000 nested calls here. The text in
  // the innermost group must still come out as an ordinary paragraph.
  FmtRunResult r = legacyRun("rtf", "{\\rtf1 " + open + "x" + close + "}");
  EXPECT_EQ(r.print, p819("x"));
  // The same depth without closing braces must end in the ordinary early-end failure.
  r = legacyRun("rtf", "{\\rtf1 " + open);
  EXPECT_EQ(r.rc, 8);
  EXPECT_EQ(r.reason, "CD463");
  // Braces alone are refused as not RTF, because \rtf1 does not follow the first one.
  r = legacyRun("rtf", open);
  EXPECT_EQ(r.reason, "CD900");
}

} // namespace
