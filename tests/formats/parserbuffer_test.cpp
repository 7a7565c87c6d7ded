// QSXParserBuffer: separators by CCSID, no empty paragraphs, parts that never mix language,
// CCSID or section, paragraphs longer than a storage segment, and the pointer lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/parserbuffer.h"
#include "services/error/holders.h"
#include "tests/formats/fmtreaders.h"
#include "tests/support/testutil.h"

namespace {

void put(QSXParserBuffer &b, const std::string &s) {
  for (char c : s) b.putChar(static_cast<unsigned char>(c));
}

struct Part {
  std::string text;
  unsigned language, ccsid, section;
};

std::vector<Part> readAll(QSXParserBuffer &b, int mode, std::vector<unsigned long> *ends = nullptr) {
  b.setEndToPosition();
  b.resetPosition();
  std::vector<Part> out;
  for (;;) {
    unsigned char *text = nullptr;
    unsigned long length = 0;
    QSXEnumLanguage language;
    QSXEnumCCSID ccsid;
    unsigned short section = 0;
    QSXArrayOfCharPointers ptrs;
    if (mode == 0) b.getNextParagraph(text, length, language, ccsid, section);
    else if (mode == 1) b.getConsistentDocumentPart(text, length, language, ccsid, section);
    else b.getConsistentDocumentPartWithParagraphInfo(ptrs, text, length, language, ccsid, section);
    if (!text) break;
    out.push_back({std::string(reinterpret_cast<char *>(text), length), language, ccsid, section});
    for (unsigned short i = 0; ends && i < ptrs.get_count(); ++i)
      ends->push_back(static_cast<unsigned long>(ptrs[i] - text));
  }
  EXPECT_EQ(b.isAtEnd(), 1);
  return out;
}

TEST(ParserBuffer, SeparatorFollowsTheCcsid) {
  struct Case {
    unsigned short ccsid;
    std::string sep;
  } cases[] = {
      {819, "\x0A\x0A"},
      {500, "\x25\x25"},
      {65500, std::string("\x00\x0A\x00\x0A", 4)},
      {65501, std::string("\x0A\x00\x0A\x00", 4)},
      {13488, std::string("\x0A\x00\x0A\x00", 4)}, // low byte first
      {1208, "\x0A\x0A"},
      {933, "\x25\x25"}, // EBCDIC double-byte
      {932, "\x0A\x0A"}, // ASCII double-byte
      {1, ""},           // no known kind: no separator
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ccsid);
    QSXParserBuffer b(1000, 3, nullptr);
    put(b, "ab");
    b.endParagraph(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(c.ccsid), 1);
    std::vector<Part> parts = readAll(b, 0);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(hexOf(parts[0].text), hexOf("ab" + c.sep));
    EXPECT_EQ(parts[0].ccsid, c.ccsid);
  }
}

TEST(ParserBuffer, EmptyParagraphsDoNotExistAndRunsNeverMix) {
  QSXParserBuffer b(1000, 3, nullptr);
  QSXEnumLanguage en = static_cast<QSXEnumLanguage>(6011), de = static_cast<QSXEnumLanguage>(2511);
  b.endParagraph(en, QSX_CCSID_SYSTEM, 1); // nothing written: nothing happens
  put(b, "a");
  b.endParagraph(en, QSX_CCSID_SYSTEM, 1);
  b.endParagraph(en, QSX_CCSID_SYSTEM, 1); // a second close in a row does nothing
  put(b, "b");
  b.endParagraph(en, QSX_CCSID_SYSTEM, 1);
  put(b, "c");
  b.endParagraph(en, QSX_CCSID_SYSTEM, 2); // another section
  put(b, "d");
  b.endParagraph(de, QSX_CCSID_SYSTEM, 2); // another language
  put(b, "e");
  b.endParagraph(de, QSX_CCSID_EBCDIC_INTERNATIONAL, 2); // another CCSID
  put(b, "f");
  b.endParagraph(de, QSX_CCSID_EBCDIC_INTERNATIONAL, 2);
  put(b, "tail"); // never closed: handed out as the open last part

  std::vector<unsigned long> ends;
  std::vector<Part> runs = readAll(b, 2, &ends);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].text, "a\n\nb\n\n");
  EXPECT_EQ(runs[1].text, "c\n\n");
  EXPECT_EQ(runs[1].section, 2u);
  EXPECT_EQ(runs[2].language, 2511u);
  EXPECT_EQ(runs[3].text, "e%%f%%");
  EXPECT_EQ(runs[3].ccsid, 500u);
  EXPECT_EQ(runs[4].text, "tail");
  // One pointer per paragraph, to its last byte.
  std::vector<unsigned long> want = {2, 5, 2, 2, 2, 5, 3};
  ASSERT_EQ(ends.size(), want.size());
  EXPECT_EQ(ends, want);
}

TEST(ParserBuffer, ParagraphLongerThanASegmentIsJoined) {
  for (unsigned long seg : {7UL, 16UL, 1000UL}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::to_string(seg) + " mode " + std::to_string(mode));
      KovTempDir dir;
      QSXLocation swap(dir.path().c_str());
      QSXParserBuffer b(seg, 2, seg == 7 ? &swap : nullptr);
      std::string longText, expect;
      for (int i = 0; i < 100; ++i) longText += static_cast<char>('a' + i % 26);
      for (int p = 0; p < 5; ++p) {
        put(b, "x");
        b.endParagraph(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_SYSTEM, 1);
        put(b, longText.substr(0, 10 + p * 20));
        b.endParagraph(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_SYSTEM, 1);
        expect += "x\n\n" + longText.substr(0, 10 + p * 20) + "\n\n";
      }
      // Reading releases what it handed out: each way of reading gets a buffer of its own.
      std::vector<Part> parts = readAll(b, mode);
      std::string got;
      for (const Part &part : parts) got += part.text;
      EXPECT_EQ(got, expect);
      if (mode == 0) {
        ASSERT_EQ(parts.size(), 10u);
        EXPECT_EQ(parts[9].text, longText.substr(0, 90) + "\n\n");
      }
    }
  }
}

TEST(ParserBuffer, RunOfBytesAndPrint) {
  QSXParserBuffer b(8, 3, nullptr);
  b.Put("hello, \"world\"\\", 15);
  b.putChar(0x01);
  b.endParagraph(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_SYSTEM, 3);
  b.Put("ebcdic", 6);
  b.endParagraph(static_cast<QSXEnumLanguage>(2511), QSX_CCSID_EBCDIC_INTERNATIONAL, 1);
  b.setEndToPosition();
  b.resetPosition();
  EXPECT_EQ(fmtPrint(b), "0073=819 0074=6011 01B8=\"hello, \\\"world\\\"\\\\\\x01\" section=3\n"
                         "0073=500 0074=2511 01B8=\"ebcdic\" section=1\n");
  b.resetPosition();
  std::string items = fmtItemStream(b);
  EXPECT_EQ(hexOf(items.substr(0, 10)), "00 05 01 9A E2 00 05 01 A4 E2");
  EXPECT_EQ(hexOf(items.substr(10, 19)), "00 07 00 73 C1 03 33 00 07 00 74 C1 17 7B 00 05 01 AE E2");
}

} // namespace
