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

// Many paragraphs of mixed lengths and attributes, some in pieces, others sharing a part with
// the paragraphs before them: every way of reading gives back each paragraph with its own
// attributes, and a run with its pointers splits into exactly those paragraphs.
TEST(ParserBuffer, EveryParagraphKeepsItsTextAndAttributesWhateverItsNeighbours) {
  struct Para {
    std::string text; // with its separator
    unsigned language, ccsid, section;
  };
  const unsigned kAttrs[][3] = {{6011, 819, 1}, {6011, 819, 2}, {2511, 819, 2}, {6011, 500, 1}};
  for (unsigned long seg : {5UL, 16UL, 61UL, 50000UL}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(seg) + " mode " + std::to_string(mode));
      KovTempDir dir;
      QSXLocation swap(dir.path().c_str());
      QSXParserBuffer b(seg, 3, seg == 16 ? &swap : nullptr);
      std::vector<Para> want;
      unsigned rnd = 12345;
      auto next = [&](unsigned n) { return (rnd = rnd * 1103515245u + 12345u) / 65536 % n; };
      for (int p = 0; p < 400; ++p) {
        // Mostly short paragraphs, in runs of one attribute set, now and then a long one.
        unsigned len = next(10) == 0 ? 1 + next(3 * static_cast<unsigned>(seg)) : 1 + next(4);
        const unsigned *a = kAttrs[next(4) == 0 ? next(4) : p / 50 % 4];
        std::string text;
        for (unsigned i = 0; i < len; ++i) text += static_cast<char>('a' + (p + i) % 26);
        if (next(2)) b.Put(text.data(), text.size());
        else put(b, text);
        b.endParagraph(static_cast<QSXEnumLanguage>(a[0]), static_cast<QSXEnumCCSID>(a[1]),
                       static_cast<unsigned short>(a[2]));
        b.endParagraph(static_cast<QSXEnumLanguage>(a[0]), static_cast<QSXEnumCCSID>(a[1]),
                       static_cast<unsigned short>(a[2])); // nothing written: nothing happens
        want.push_back({text + (a[1] == 500 ? "%%" : "\n\n"), a[0], a[1], a[2]});
      }
      std::vector<unsigned long> ends;
      std::vector<Part> got = readAll(b, mode, &ends);
      // Split the runs into paragraphs: mode 0 hands out paragraphs, mode 2 has the pointers,
      // mode 1 only the runs (checked whole).
      std::vector<Para> paras;
      size_t e = 0;
      for (const Part &run : got) {
        if (mode != 2) {
          paras.push_back({run.text, run.language, run.ccsid, run.section});
          continue;
        }
        unsigned long from = 0;
        while (from < run.text.size()) {
          ASSERT_LT(e, ends.size());
          unsigned long to = ends[e++] + 1;
          ASSERT_LE(to, run.text.size());
          paras.push_back({run.text.substr(from, to - from), run.language, run.ccsid, run.section});
          from = to;
        }
      }
      std::string all, allWant;
      for (const Para &p : want) allWant += p.text;
      for (const Para &p : paras) all += p.text;
      EXPECT_EQ(all, allWant);
      if (mode == 1) {
        // A run covers whole paragraphs of one attribute set.
        size_t w = 0;
        for (const Para &run : paras) {
          size_t covered = 0;
          while (covered < run.text.size() && w < want.size()) {
            EXPECT_EQ(want[w].section, run.section) << w;
            EXPECT_EQ(want[w].language, run.language) << w;
            EXPECT_EQ(want[w].ccsid, run.ccsid) << w;
            covered += want[w++].text.size();
          }
          EXPECT_EQ(covered, run.text.size());
        }
        continue;
      }
      ASSERT_EQ(paras.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(paras[i].text, want[i].text);
        EXPECT_EQ(paras[i].language, want[i].language);
        EXPECT_EQ(paras[i].ccsid, want[i].ccsid);
        EXPECT_EQ(paras[i].section, want[i].section);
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
