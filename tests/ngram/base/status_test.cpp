// The status block's filling rules and VLTgetMessage's texts and inserts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ngram/base/vltmessage.h"
#include "ngram/base/vltstatus.h"

namespace {

// The local record starts with undefined bytes and vlt_SetError keeps a failure that is already
// there, so it has to be cleared first or a stray return code would block the new one.
VLT_STATUS status(int rc, int ec, const char *f1 = "", const char *f2 = "") {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  vlt_SetError(&s, rc, ec, f1, f2);
  return s;
}

// The buffer is filled with 'x' so that a message without its terminator shows up as trailing
// letters. The copy is needed because VLTgetMessage takes a pointer to a status it may change.
std::string message(int cp, const VLT_STATUS &s) {
  char buf[VLT_MESSAGE_MAX + 8];
  std::memset(buf, 'x', sizeof buf);
  VLT_STATUS copy = s;
  VLTgetMessage(static_cast<unsigned char>(cp), &copy, buf);
  return buf;
}

// The offsets fix the name fields at 192 bytes each (9 to 201, 201 to 393): 191 characters and a
// terminator. The 400-character name below is cut to that length.
TEST(VltStatus, LayoutAndFirstFailureWins) {
  EXPECT_EQ(sizeof(VLT_STATUS), 428u);
  EXPECT_EQ(offsetof(VLT_STATUS, retrieve_status), 8u);
  EXPECT_EQ(offsetof(VLT_STATUS, errfname1), 9u);
  EXPECT_EQ(offsetof(VLT_STATUS, errfname2), 201u);
  EXPECT_EQ(offsetof(VLT_STATUS, processed_index), 393u);
  VLT_STATUS s;
  // Starts from a pattern other than zero, so the loop proves that the clear reaches each byte,
  // padding included.
  std::memset(&s, 0xAB, sizeof s);
  vlt_StatusClear(&s);
  for (size_t i = 0; i < sizeof s; ++i) ASSERT_EQ(reinterpret_cast<unsigned char *>(&s)[i], 0);
  EXPECT_EQ(vlt_SetError(&s, 3, 77, "a.KEY"), 3);
  EXPECT_EQ(vlt_SetError(&s, 10, 5, "b.KEY"), 3);  // a later close failure is not reported
  EXPECT_EQ(s.errcode, 77);
  EXPECT_STREQ(s.errfname1, "a.KEY");
  vlt_MarkProcessed(&s, VLT_PROCESSED_TEXT);
  vlt_MarkProcessed(&s, VLT_PROCESSED_ITEM);
  // The two marks add up in one byte; the second does not replace the first.
  EXPECT_EQ(s.processed_index, 0xC0);
  std::string longName(400, 'n');
  VLT_STATUS t = status(3, 1, longName.c_str());
  EXPECT_EQ(std::strlen(t.errfname1), 191u);
}

// The code page number is judged before the status: 0, 37 and 255 give the code page text even
// when the status holds no error, while 2 and 36 are accepted. Texts are compared byte for byte,
// spacing and spelling included.
TEST(VltMessage, EnglishTextsAndInserts) {
  struct Case {
    int cp;
    VLT_STATUS s;
    const char *text;
  } cases[] = {
      {0, status(2, 5), "Codepage parameter cannot be interpreted."},
      {37, status(2, 5), "Codepage parameter cannot be interpreted."},
      {255, status(0, 0), "Codepage parameter cannot be interpreted."},
      {2, status(2, 1633), "Parameter error. errcode = 1633"},
      {36, status(2, 1633), "Parameter error. errcode = 1633"},
      {7, status(9, 12, "from.KEY", "to.KEY"), "Rename error. From: from.KEY  To: to.KEY  errcode = 12"},
      {5, status(6, 3, "x.POS"), "x.POS Seek errorr. errcode = 3"},
      {5, status(5, 4, "x.POS"), "x.POS Write error.errcode = 4"},
      {5, status(23, 0), "VLT version error. V2_4"},
      {5, status(30, 300000000), "Document number is too large. Document No. = 300000000, Max.= 268435455"},
      {5, status(31, 7), "Document is too large. Number of char. = 7, Max.= 1073741823"},
      {5, status(33, 9), "Error has occurred. (retcode, errcode) = (33, 9)"},
      {5, status(34, 1120), "Start position error."},
      {5, status(115, 1601), "NULL must be set in the reserved parameter."},
      {5, status(129, 299), "Work area overflown due to big data.Error-Number = 299"},
      {5, status(20, 0), "Index does not exist."},
      {5, status(0, 0), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message(c.cp, c.s), c.text);
  }
  VLT_STATUS warn = status(0, 0);
  // With both codes 0 the message would be empty, as in the last case above; this field alone
  // brings up the warning.
  warn.retrieve_status = 1;
  EXPECT_EQ(message(3, warn), "Search has been stopped because of too many results.");
}

TEST(VltMessage, JapaneseCatalogueIsShiftJis) {
  // "索引がありません。" in Shift-JIS.
  const char expected[] = "\x8D\xF5\x88\xF8\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
  EXPECT_EQ(message(1, status(20, 0)), expected);
  std::string rename = message(1, status(9, 4, "src", "dst"));
  // Nine bytes: "src", a blank, two characters of two bytes each and another blank.
  EXPECT_EQ(rename.compare(0, 9, "src \x82\xA9\x82\xE7 "), 0) << rename;
  EXPECT_NE(rename.find("dst"), std::string::npos);
  EXPECT_NE(rename.find("= 4"), std::string::npos);
  // Two names of 191 bytes: the longest message fits the caller's 452 bytes exactly.
  std::string n(191, 'f');
  // The largest int has ten digits, which makes the number insert as long as a positive value can
  // be.
  VLT_STATUS s = status(9, 2147483647, n.c_str(), n.c_str());
  char buf[VLT_MESSAGE_MAX + 16];
  std::memset(buf, 'x', sizeof buf);
  VLTgetMessage(1, &s, buf);
  size_t len = std::strlen(buf);
  EXPECT_LT(len, static_cast<size_t>(VLT_MESSAGE_MAX));
  // The bytes behind the limit must keep their filling, which shows that nothing was written past
  // it.
  for (size_t i = VLT_MESSAGE_MAX; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'x');
  // A bounded variant cuts rather than overruns.
  char small[16];
  vlt_FormatMessage(5, &s, small, sizeof small);
  // Fifteen characters and the terminator fill the 16 bytes.
  EXPECT_EQ(std::strlen(small), 15u);
}

}  // namespace
