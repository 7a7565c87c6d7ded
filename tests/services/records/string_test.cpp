// QSXString: code-page tests and conversions, string operations, the byte-table functions and
// QSXArrayOfCharPointers.
#include <cstring>
#include <sstream>

#include "services/records/string.h"
#include "test_util.h"

namespace {

// Checks QSXString's conversions and text operations on short strings, comparing in hex where the
// exact bytes matter. Most conversion tests tag bytes with a CCSID, convert the string in place
// and then check both the text and the new tag. Failures come in several forms: numbered
// exceptions from the string's own conversions, false from the UCS-2 converters, and return codes,
// some with a reason text, from the g_ functions. The growth of QSXArrayOfCharPointers is checked
// at the end.
TEST(QSXStringCodepage, SystemCompatibleConversion) {
  // UCS-2 units that do not fit in one byte become a blank: 00 4E, low byte first, is U+4E00 and
  // gives 20, while E9 00 gives E9. UTF-8 and ASCII rows keep their bytes and change only the tag.
  struct Case {
    const char *name;
    std::string in;
    unsigned short ccsid;
    std::string out;
  } cases[] = {
      {"UTF-8 keeps its bytes", "\xC3\xA9", 1208, "\xC3\xA9"},
      {"UCS-2 low byte first", std::string("A\0\xE9\0\x00\x4E", 6), 13488, "A\xE9 "},
      {"UCS-2 high byte first", std::string("\0A\x4E\x00\0B", 6), 65500, "A B"},
      {"UCS-2 ends at a zero", std::string("A\0\0\0B\0", 6), 65501, "A"},
      {"ASCII retagged", "abc\xE9", 850, "abc\xE9"},
      {"ASCII double-byte retagged", "\x81\x40", 932, "\x81\x40"},
      {"EBCDIC 500", "\xC1\xC2\x4A\x5A", 500, "AB[]"},
      {"EBCDIC 37 through the 500 table", "\xBA\xBB", 37, "\xAC|"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The length is passed because the UCS-2 rows contain zero bytes, which would end a C string
    // early.
    QSXString s(c.in.data(), QSXEnumCCSID(c.ccsid), c.in.size());
    s.convertToSystemCompatibleCodepage();
    EXPECT_EQ(819, s.get_CCSID());
    EXPECT_EQ(hexOf(c.out), hexOf(s.text()));
  }
  QSXString unknown("x", QSXEnumCCSID(4711), 1);
  EXPECT_EQ(1073u, errorIdOf([&] { unknown.convertToSystemCompatibleCodepage(); }));
}

TEST(QSXStringCodepage, Tests) {
  EXPECT_TRUE(QSXString::isCodepageEBCDIC(500));
  EXPECT_TRUE(isCodepageEBCDIC(1130));
  EXPECT_FALSE(isCodepageEBCDIC(850));
  EXPECT_TRUE(isCodepageASCII(862));
  EXPECT_TRUE(QSXString::isCodepageASCII(1258));
  EXPECT_FALSE(isCodepageASCII(500));
  EXPECT_TRUE(QSXString::isCodepageUnicodeLittleEndian(65501));
  EXPECT_TRUE(QSXString::isCodepageUnicodeBigEndian(65500));
  EXPECT_TRUE(bLinguisticLanguageSupport(2511));
  EXPECT_TRUE(QSXString::bLinguisticLanguageSupport(19311));
  EXPECT_FALSE(bLinguisticLanguageSupport(2512));
  EXPECT_EQ(819, QSXString::getSystemCCSID());
}

TEST(QSXStringCodepage, Codepage500And819) {
  QSXString s("Hello [x]");
  // The brackets tell the EBCDIC pages apart: 500 has them at 4A and 5A, 37 at BA and BB, so a
  // wrong table would show here.
  s.convertToCodepage500();
  EXPECT_EQ(500, s.get_CCSID());
  EXPECT_EQ("C8 85 93 93 96 40 4A A7 5A", hexOf(s.text()));
  s.convertToCodepage500(); // only from 819: nothing happens
  EXPECT_EQ("C8 85 93 93 96 40 4A A7 5A", hexOf(s.text()));
  s.convertToCodepage819();
  EXPECT_EQ("Hello [x]", s.text());
  s.lowerCase();
  EXPECT_EQ("hello [x]", s.text());
}

TEST(QSXStringCodepage, JuxCodepage) {
  // The language selects the target page: 17919 leads to 866 and 2000 to 850, unless the string's
  // page is accepted as it is, like 852. An 858 string gets only a new label, so its byte D5 is
  // kept.
  struct Case {
    const char *name;
    std::string in;
    unsigned short ccsid, language;
    std::string out;
    unsigned short outCcsid;
  } cases[] = {
      {"858 relabelled", "\xD5x", 858, 2000, "\xD5x", 850},
      {"1252 through the table", "\xE9", 1252, 2000, "\x82", 850},
      {"UTF-8 to 850", "\xC3\xA9" "a", 1208, 2000, "\x82" "a", 850},
      {"UCS-2 to 866 for Russian", std::string("\x10\x04", 2), 13488, 17919, "\x80", 866},
      {"accepted as it is", "abc", 852, 2000, "abc", 852},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXString s(c.in.data(), QSXEnumCCSID(c.ccsid), c.in.size());
    s.convertToJuxCodepage(QSXEnumLanguage(c.language));
    EXPECT_EQ(hexOf(c.out), hexOf(s.text()));
    EXPECT_EQ(c.outCcsid, s.get_CCSID());
  }
  QSXString unknown("x", QSXEnumCCSID(1140), 1);
  unsigned long id = 0;
  try {
    unknown.convertToJuxCodepage(QSXEnumLanguage(2000));
  } catch (const QSXWarningException &w) {
    id = w.errorId();
  }
  EXPECT_EQ(1072u, id);
  // UCS-2 that 862 cannot take (Arabic row) for Hebrew: warning 2000.
  QSXString arabic(std::string("\x00\x06", 2), QSXEnumCCSID(13488));
  EXPECT_EQ(2000u, errorIdOf([&] { arabic.convertToJuxCodepage(QSXEnumLanguage(8422)); }));
  // UCS-2 of an odd byte count cannot be converted either: warning 2000, the text unchanged.
  QSXString odd(std::string("A\0B", 3), QSXEnumCCSID(13488));
  EXPECT_EQ(2000u, errorIdOf([&] { odd.convertToJuxCodepage(QSXEnumLanguage(6011)); }));
  EXPECT_EQ("41 00 42", hexOf(odd.text()));
  EXPECT_EQ(13488, odd.get_CCSID());
}

TEST(QSXStringCodepage, Ucs2Converters) {
  char out[8];
  unsigned long n = 0;
  // High byte first, 23 10 is U+2310, which 862 has at A9. Two input bytes make one output byte,
  // so the count is 1.
  EXPECT_TRUE(QSXString::convertUCS2To862("\x23\x10", 2, QSX_CCSID_UCS2_BIG_ENDIAN, out, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(0xA9, static_cast<unsigned char>(out[0]));
  EXPECT_FALSE(QSXString::convertUCS2To862("\x06\x00", 2, QSX_CCSID_UCS2_BIG_ENDIAN, out, &n));
  EXPECT_FALSE(QSXString::convertUCS2To850("A", 1, QSX_CCSID_UCS2, out, &n)); // odd count
  // Units a page cannot show become that page's substitute: 40 in 500, 20 in 850, 7F in 874. The
  // unit FF41 is looked up by its low byte 41 in row 0, so it comes out as A.
  struct Case {
    const char *name;
    bool (*conv)(const char *, unsigned long, QSXEnumCCSID, char *, unsigned long *);
    std::string in; // little-endian units
    std::string out;
  } cases[] = {
      {"500 latin", &QSXString::convertUCS2To500, std::string("A\0", 2), "\xC1"},
      {"500 other row", &QSXString::convertUCS2To500, std::string("\x00\x4E", 2), "\x40"},
      {"850 dotless i", &QSXString::convertUCS2To850, std::string("\x31\x01", 2), "\xD5"},
      {"850 other row", &QSXString::convertUCS2To850, std::string("\x00\x30", 2), " "},
      {"874 other row", &QSXString::convertUCS2To874, std::string("\x00\x30", 2), "\x7F"},
      {"866 cyrillic", &QSXString::convertUCS2To866, std::string("\x10\x04", 2), "\x80"},
      {"866 row FF via row 0", &QSXString::convertUCS2To866, std::string("A\xFF", 2), "A"},
      {"864 fixed row", &QSXString::convertUCS2To864, std::string("\x14\x20", 2), "\x7F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[8] = {};
    unsigned long count = 0;
    EXPECT_TRUE(c.conv(c.in.data(), c.in.size(), QSX_CCSID_UCS2, buf, &count));
    EXPECT_EQ(hexOf(c.out), hexOf(buf, count));
  }
}

TEST(DocumentText, PlainFunctions) {
  unsigned char out[4];
  const unsigned char in[] = {0x05, 0x41};
  // Row -1 means that no table applies: 41 passes through, while the control byte 05 becomes 40,
  // the EBCDIC blank.
  EXPECT_EQ(0, g_convert_string(in, out, 2, -1, 0x40));
  EXPECT_EQ("40 41", hexOf(out, 2));

  short row = 0;
  unsigned short internal = 0;
  // Reason codes have five characters, so six bytes hold one with its ending zero.
  char reason[6] = {};
  EXPECT_EQ(6, g_search_codepage(1208, &row, &internal, reason));
  EXPECT_STREQ("CD250", reason);
  EXPECT_EQ(0, g_search_codepage(37, &row, &internal, reason));
  // Code page 37 is handled as 500 internally, the same substitution the string conversion above
  // makes.
  EXPECT_EQ(3, row);
  EXPECT_EQ(500, internal);
  EXPECT_EQ(0, g_search_codepage(424, &row, &internal, reason));
  // 424 is accepted but has no table row; -1 is the value g_convert_string takes for that.
  EXPECT_EQ(-1, row);

  // 500 → 850: "A" stays 'A', a control byte becomes a blank.
  const unsigned char ebc[] = {0xC1, 0x05, 0};
  // No length is passed: the input ends at its zero byte, and empty input is refused with 4.
  EXPECT_EQ(0, g_transfrom500(ebc, out, 0));
  EXPECT_EQ("41 20", hexOf(out, 2));
  EXPECT_EQ(4, g_transfrom500(reinterpret_cast<const unsigned char *>(""), out, 0));

  // 437 → 500 by the header's code page.
  const unsigned char header[] = {0, 0, 0x01, 0xB5};
  const unsigned char pc[] = {'A', 0x0A};
  EXPECT_EQ(0, g_transfto500(pc, out, header, 2));
  EXPECT_EQ("C1 40", hexOf(out, 2));
  const unsigned char badHeader[] = {0, 0, 0x04, 0xB8}; // 1208
  EXPECT_EQ(4, g_transfto500(pc, out, badHeader, 2));

  char ucs[16];
  // len goes in as the number of input bytes and comes back as the number written: 2 becomes 4,
  // since each character takes two bytes. That is why it is set again before the next call.
  unsigned long len = 2;
  EXPECT_EQ(0, g_convert_to_int_cpg("A\xE9", ucs, sizeof ucs, len, 819, reason));
  // The reason is filled in on success too, so only the return value tells whether the call
  // worked.
  EXPECT_STREQ("AD020", reason);
  EXPECT_EQ(4u, len);
  EXPECT_EQ("00 41 00 E9", hexOf(ucs, 4));
  len = 1;
  EXPECT_EQ(8, g_convert_to_int_cpg("A", ucs, sizeof ucs, len, 4711, reason));
  EXPECT_STREQ("AD022", reason);

  unsigned char j[2];
  const unsigned char src[] = {0xC1, 0x00};
  // Here the length is given, so the zero byte is converted like the others instead of ending the
  // input.
  QSXString::convertStringCodepage(src, j, 2, 0); // row 0: 500 → 850
  EXPECT_EQ("41 00", hexOf(j, 2));
}

TEST(QSXStringOps, Operations) {
  QSXString s("  the quick  brown fox  ", QSXEnumCCSID(850));
  // Positions count from 1, and 0 means not found; the two leading blanks put "the" at 3.
  EXPECT_EQ(3u, s.indexOf("the"));
  EXPECT_EQ(0u, s.indexOf("cat"));
  // Runs of blanks match whatever their width: three in the phrase meet one in the text. This call
  // answers with the character position, 14, and the next with the word number, 3.
  EXPECT_EQ(14u, s.indexOfPhrase(QSXString("brown   fox")));
  EXPECT_EQ(3u, s.wordIndexOfPhrase(QSXString("brown fox")));
  EXPECT_EQ(3u, s.indexOfAnyBut(" "));
  EXPECT_EQ(22u, s.lastIndexOfAnyBut(" "));
  EXPECT_EQ(20u, s.lastIndexOf("fox"));
  EXPECT_TRUE(s.includes("quick"));
  EXPECT_TRUE(QSXString("report.txt").isLike("*.t?t"));
  EXPECT_FALSE(QSXString("report.txt").isLike("*.doc"));
  // Only the outer blanks go; the double blank between the words stays.
  s.strip();
  EXPECT_EQ("the quick  brown fox", s.text());
  s.change("quick", "slow");
  EXPECT_EQ("the slow  brown fox", s.text());
  QSXString t("abc");
  // insert puts the text behind position 1, whereas overlayWith writes from position 5 on: it
  // replaces the c and lengthens the string to six characters.
  t.insert("XY", 1);
  EXPECT_EQ("aXYbc", t.text());
  t.overlayWith("ZZ", 5);
  EXPECT_EQ("aXYbZZ", t.text());
  // The result takes the CCSID of the left operand.
  QSXString u = s + QSXString("!", QSXEnumCCSID(500));
  EXPECT_EQ(850, u.get_CCSID());
  EXPECT_TRUE(QSXString("a") < QSXString("b"));
  // Equality looks at the text and ignores the CCSID.
  EXPECT_EQ(QSXString("x", QSXEnumCCSID(500), 1), QSXString("x"));
  QSXString blanks(nullptr, 3ul);
  EXPECT_EQ("   ", blanks.text());

  std::ostringstream os;
  os << QSXString("abc", QSXEnumCCSID(850), 3);
  EXPECT_EQ("Value of the String: abc CCSID: 850\n", os.str());
  // Reading takes a whole line as text, blanks included, and the next line as the CCSID. This is
  // not the layout that << writes.
  std::istringstream is("hello world\n1208\n");
  QSXString in;
  is >> in;
  EXPECT_EQ("hello world", in.text());
  EXPECT_EQ(1208, in.get_CCSID());
  // A second line that is no number fails the stream and leaves the target string unchanged.
  std::istringstream bad("text\nxyz\n");
  QSXString keep("keep");
  bad >> keep;
  EXPECT_TRUE(bad.fail());
  EXPECT_EQ("keep", keep.text());
}

TEST(CharPointers, GrowAndReset) {
  QSXArrayOfCharPointers a;
  unsigned char c[21];
  // The first 20 slots are full after 20 appends, so the 21st doubles the capacity to 40.
  for (int i = 0; i < 21; ++i) a.addCharPointer(&c[i]);
  EXPECT_EQ(21, a.get_count());
  EXPECT_EQ(40, a.get_capacity());
  EXPECT_EQ(&c[20], a[20]);
  // reset drops the entries but keeps the storage for reuse.
  a.reset();
  EXPECT_EQ(0, a.get_count());
  EXPECT_EQ(40, a.get_capacity());
  const unsigned char *ptrs[] = {&c[0], &c[1]};
  // init sizes the array to exactly the pointers given, so the next append has to grow it, from 2
  // to 4.
  a.init(ptrs, 2);
  EXPECT_EQ(2, a.get_capacity());
  a.addCharPointer(&c[2]);
  EXPECT_EQ(4, a.get_capacity());
  EXPECT_EQ(&c[1], a[1]);
  // Taken over empty, the array starts with 20 slots on the next append (never writes into a
  // zero-sized array).
  a.init(ptrs, 0);
  EXPECT_EQ(0, a.get_capacity());
  // Doubling a capacity of 0 would give 0 again, hence the fixed start; the 21st append then
  // doubles 20 to 40 as before.
  for (int i = 0; i < 21; ++i) a.addCharPointer(&c[i]);
  EXPECT_EQ(21, a.get_count());
  EXPECT_EQ(40, a.get_capacity());
  EXPECT_EQ(&c[20], a[20]);
}

} // namespace
