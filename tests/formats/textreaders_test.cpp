// The text readers: plain text lines and paragraphs, UTF-8, UCS-2 and double-byte text, model
// text and marker text, each through its row of the reader table.
#include <gtest/gtest.h>

#include <string>

#include "formats/parserbuffer.h"
#include "formats/textreaders.h"
#include "services/config/docmodel.h"
#include "tests/formats/fmtinput.h"
#include "tests/formats/fmtreaders.h"
#include "tests/support/qsxtest.h"

namespace {

// The print of a row over bytes plus the closing zero byte, read in 3-byte segments.
std::string printOf(const char *reader, const std::string &bytes, uint16_t ccsid = 0) {
  const FmtReaderRow *row = fmtFindReader(reader);
  EXPECT_NE(row, nullptr);
  QSXDocumentModel *model = fmtFuzzModel();
  (void)model->setDocumentModel("fuzz");
  FmtRunResult r = fmtRun(*row, bytes + std::string(1, '\0'), 3, 4, ccsid, 6011, model);
  EXPECT_EQ(r.reason, "CD099");
  FmtRunResult whole = fmtRun(*row, bytes + std::string(1, '\0'), 65535, 0, ccsid, 6011, model);
  EXPECT_EQ(whole.print, r.print);
  return r.print;
}

std::string para(const std::string &text, unsigned ccsid = 819, unsigned section = 1) {
  return "0073=" + std::to_string(ccsid) + " 0074=6011 01B8=\"" + text + "\" section=" +
         std::to_string(section) + "\n";
}

TEST(PlainText, LinesParagraphsWrapsAndMarkers) {
  std::string letters200(200, 'x'), letters300(300, 'y');
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"one line end joins", "one\ntwo", para("one\\x0Atwo")},
      {"CR LF is one line end", "one\r\ntwo", para("one\\x0Atwo")},
      {"an empty line splits", "one\n\ntwo", para("one") + para("\\x0Atwo")},
      {"a line of blanks is empty", "one\n  \t \ntwo", para("one") + para("\\x0Atwo")},
      {"tab and form feed are blanks", "a\tb\x0c" "c", para("a b c")},
      {"200 letters are not wrapped", letters200, para(letters200)},
      {"a blank after byte 80 breaks", std::string(81, 'w') + " z", para(std::string(81, 'w') + "\\x0Az")},
      {"a blank before byte 80 stays", std::string(70, 'w') + " z", para(std::string(70, 'w') + " z")},
      {"the column count does not wrap", letters300 + " z", para(letters300 + "\\x0Az")},
      {"a marker passes whole", "a <*Name: v w*> b", para("a <*Name: v w*> b")},
      {"no colon and blank: text", "<*Name:v*> <*Namevalue*>", para("<*Name:v*> <*Namevalue*>")},
      {"colon too late: text", "<*NameIsLong: v*>", para("<*NameIsLong: v*>")},
      {"CR inside: text", "<*N: a\rb*>", para("<*N: a b*>")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printOf("text", c.in), c.out);
  }
  // EBCDIC text: its own new line and blank; the marker keeps the ASCII ":" and blank.
  EXPECT_EQ(printOf("ebcdictext", "\xC1\x15\xC2\x15\x25\xC3\x05\x4C\x5C\xC4: \xC5\x5C\x6E"),
            para("\\xC1\\x15\\xC2", 500) + para("\\x15\\xC3@L\\\\\\xC4: \\xC5\\\\n", 500));
}

TEST(UnicodeText, Utf8AndUcs2) {
  EXPECT_EQ(printOf("utf8", "a\n\n\nb"),
            para("a\\x0A", 1208) + para("\\x0A", 1208) + para("\\x0Ab", 1208));
  // A lead byte takes the next byte unexamined, but never reads past the data.
  EXPECT_EQ(printOf("utf8", "\xC3\n\x01\r\xC3"), para("\\xC3\\x0A \\xC3", 1208));
  // Line ends inside runs of text: a CR between two line ends does not keep them apart, and a
  // line end taken along by a lead byte does not count for the next one.
  EXPECT_EQ(printOf("utf8", "x\ny\n\r\nz\n"), para("x\\x0Ay\\x0A", 1208) + para("\\x0Az\\x0A", 1208));
  EXPECT_EQ(printOf("utf8", "\xC3\n\nb\n\n"), para("\\xC3\\x0A\\x0Ab\\x0A", 1208) + para("\\x0A", 1208));
  // The same rules inside long runs, whose plain bytes are passed eight at a time.
  EXPECT_EQ(printOf("utf8", "abcdefghij\tklmnopq\r\nrstuvwxyzABCD\n\nEFGHIJKLmnop\xC3\n\nqrstuvwxyz\x1A"),
            para("abcdefghij klmnopq\\x0ArstuvwxyzABCD\\x0A", 1208) +
                para("\\x0AEFGHIJKLmnop\\xC3\\x0A\\x0Aqrstuvwxyz ", 1208));
  EXPECT_EQ(printOf("ucs2", std::string("\xFF\xFE" "a\0\n\0\n\0b\0", 10)),
            para("a\\x00\\x0A\\x00", 65501) + para("\\x0A\\x00b\\x00", 65501));
  EXPECT_EQ(printOf("ucs2", std::string("\0a\0\t", 4)), para("\\x00a\\x00 ", 65500));
  // A byte-order mark counts only at offset 0; an odd byte at the end is dropped (here the
  // closing zero byte completes a unit, a control unit that becomes a blank).
  EXPECT_EQ(printOf("ucs2", std::string("\0a\xFF\xFE\0", 5)), para("\\x00a\\xFF\\xFE\\x00 ", 65500));
  EXPECT_EQ(printOf("ucs2", std::string("\0a\xFF\xFE", 4)), para("\\x00a\\xFF\\xFE", 65500));
}

TEST(UnicodeText, Utf8StopBytesAtEveryPlaceOfALongRun) {
  // Long runs are tested many bytes at a time: a byte that does not pass unchanged must be found
  // wherever it stands, alone or after a line end. printOf compares the print of 3-byte segments
  // (byte by byte) with the print of one segment.
  const char *stops[] = {"\n", "\n\n", "\r\n", "\n\r\n", "\t", "\x01", "\x1F", "\xC3\xA9",
                         "\xC0", "\xFF", "\xC3\n", "\xC3\n\n", "\x7F", "\x80", "\xBF", "\x1A",
                         "\n\n\n", "\n\t\n"};
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (const char *stop : stops)
    for (size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(testing::Message() << "stop " << testing::PrintToString(std::string(stop)) << " at " << at);
      const std::string in = letters.substr(0, at) + stop + letters.substr(at, 40);
      (void)printOf("utf8", in);
    }
  // Plain bytes at both ends of the passing range and line ends at block edges.
  const std::string del(16, '\x7F'), high(20, '\x80');
  auto esc = [](const std::string &b) {
    return fmtEscape(reinterpret_cast<const unsigned char *>(b.data()), b.size());
  };
  EXPECT_EQ(printOf("utf8", std::string(15, ' ') + "\n" + del + "\xBF\n\n" + high),
            para(std::string(15, ' ') + "\\x0A" + esc(del) + "\\xBF\\x0A", 1208) +
                para("\\x0A" + esc(high), 1208));
}

TEST(DoubleByteText, ShiftedLineEndsDoNotEndTheParagraph) {
  EXPECT_EQ(printOf("dbcs", "\xC1\x0E\x15\x15\x0F\x15\x15\xC2"),
            para("\\xC1\\x0E\\x15\\x15\\x0F\\x15", 933) + para("\\xC2", 933));
  EXPECT_EQ(printOf("dbcs", "a\n\nb", 932), para("a\\x0A", 932) + para("b", 932));
  // Without a double-byte description the reader fails with a reason, never "CD000".
  FmtParser parser(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_SYSTEM, 14);
  FmtBlockInput in("x", 4);
  QSXParserBuffer out(100, 1, nullptr);
  EXPECT_EQ(readDbcsText(parser, in, out), 1);
  EXPECT_EQ(std::string(parser.get_reason(), 5), "CD250");
}

TEST(ModelText, TagsDirectivesAndFailures) {
  // Sections of the test model "fuzz": title 2, TITLE 3, body 4, Tqzz 5; model "other": head 6.
  EXPECT_EQ(printOf("model", "x<title>T<nope>y<toolongtag>z"),
            para("x") + para("T<nope>y<toolongtag>z", 819, 2));
  EXPECT_EQ(printOf("model", "a<!DOCMOD other><head>h<title>t<!DOCX>"),
            para("a") + para("h<title>t<!DOCX>", 819, 6));
  EXPECT_EQ(printOf("model", "a\n\nb<ti"), para("a\\x0A") + para("b<ti"));
  // Runs of text longer than sixteen bytes, carriage returns and tags inside them.
  EXPECT_EQ(printOf("model", "0123456789abcdefghij\r\nklmnopqrstuvwxyz0123<title>ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n\r\nend"),
            para("0123456789abcdefghij\\x0Aklmnopqrstuvwxyz0123") + para("ABCDEFGHIJKLMNOPQRSTUVWXYZ\\x0A", 819, 2) +
                para("end", 819, 2));
  EXPECT_EQ(printOf("model", std::string("\0<\0t\0i\0t\0l\0e\0>\0x", 16), 13488),
            para("\\x00x", 65500, 2));

  // EBCDIC model text: its own tag, directive and line-end bytes, names read through 819.
  QSXString ebcdic("x<title>t\n<!DOCMOD other><head>h", QSX_CCSID_SYSTEM);
  ebcdic.convertToCodepage500(); // the line feed becomes 0x25: text; 0x15 is the line end
  EXPECT_EQ(printOf("model", ebcdic.text() + "\x15\x15" + "\xC5", 500),
            para("\\xA7", 500) + para("\\xA3%", 500, 2) + para("\\x88\\x15", 500, 6) +
                para("\\xC5", 500, 6));

  const FmtReaderRow &row = *fmtFindReader("model");
  QSXDocumentModel *model = fmtFuzzModel();
  (void)model->setDocumentModel("fuzz");
  unsigned long warning = 0;
  try {
    fmtRun(row, "<!DOCMOD nosuch>", 64, 0, 0, 6011, model);
  } catch (const QSXWarningException &w) {
    warning = w.errorId();
  }
  EXPECT_EQ(warning, 448u); // a warning: the update run passes over the document
  QSXDocumentModel empty;
  EXPECT_EQ(errorIdOf([&] { fmtRun(row, "x", 64, 0, 0, 6011, &empty); }), 1033u);
  EXPECT_EQ(errorIdOf([&] { fmtRun(row, "x", 64, 0, 1, 6011, model); }), 1073u);
}

TEST(MarkerText, MarkersOpenSections) {
  EXPECT_EQ(printOf("marker", "a Tqzz b Tqzy c\nd\n\ne"),
            para("a ") + para(" b Tqzy c\\x0Ad\\x0A", 819, 5) + para("e", 819, 5));
  EXPECT_EQ(printOf("marker", "Xqzz Tq"), para("Xqzz Tq"));
}

} // namespace
