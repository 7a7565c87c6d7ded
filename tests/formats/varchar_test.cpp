// QSXVarChar and the parser base: the byte string's length rules and what reaches a medium;
// the reason states of a parser and of the error parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/varchar.h"
#include "services/error/fstream.h"
#include "tests/support/testutil.h"

namespace {

TEST(VarChar, LengthsAndCopies) {
  QSXVarChar empty("");
  EXPECT_EQ(empty.get_length(), 0u);
  QSXVarChar withZero("a\0b", 3);
  EXPECT_EQ(std::string(withZero.get_data(), withZero.get_length()), std::string("a\0b", 3));
  QSXVarChar text("a\0b");
  EXPECT_EQ(text.get_length(), 1u);

  QSXVarChar area(50);
  std::memcpy(area.get_data(), "attrib!and more", 15);
  area.set_length(7);
  std::unique_ptr<QSXVarChar> copy(area.clone());
  EXPECT_EQ(std::string(copy->get_data(), copy->get_length()), "attrib!");
  area.set_length(500); // never beyond what was allocated
  EXPECT_EQ(area.get_length(), 50u);
}

TEST(VarChar, WritesLengthThenBytesAndNeverReads) {
  KovTempDir dir;
  std::string name = dir.file("vc.bin");
  {
    QSXFstream f(name.c_str());
    ASSERT_EQ(f.open(QSX_FSTREAM_WRITE | QSX_FSTREAM_BINARY, QSX_SHARE_ALL), 1);
    QSXVarChar area(50);
    std::memcpy(area.get_data(), "1234567", 7);
    area.set_length(7);
    area.write(f);
    QSXVarChar("").write(f);
    ASSERT_EQ(f.close(), 0);
  }
  EXPECT_EQ(hexOf(readFileBytes(name)), "07 00 00 00 31 32 33 34 35 36 37 00 00 00 00");
  QSXFstream f(name.c_str());
  ASSERT_EQ(f.open(QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL), 1);
  QSXVarChar v("xy");
  v.read(f);
  EXPECT_EQ(std::string(v.get_data(), v.get_length()), "xy");
  EXPECT_EQ(f.get_offset(), 0);
}

TEST(Parser, ReasonStates) {
  QSXErrorParser p("CD192");
  EXPECT_FALSE(p.isUsable());
  EXPECT_FALSE(p.isDone());
  EXPECT_EQ(std::string(p.get_reason(), 5), "CD192");
  EXPECT_EQ(p.get_format(), 1);
  EXPECT_EQ(p.get_CCSID(), 850);
  p.set_diagnosticText("converter said no", 17);
  p.set_additionalRC(12);
  EXPECT_EQ(std::string(p.get_reason(), 5), "CD192"); // traced, unchanged

  // Parsing a failed error parser changes nothing; after reinit it is usable and its parse
  // finishes without text.
  QSXNormalBuffer in(16);
  QSXParserBuffer out(100, 1, nullptr);
  p.parse(in, out);
  EXPECT_EQ(std::string(p.get_reason(), 5), "CD192");
  p.reinit(static_cast<QSXEnumLanguage>(2511), QSX_CCSID_SYSTEM, 14);
  EXPECT_TRUE(p.isUsable());
  EXPECT_EQ(p.get_diagnosticText(), nullptr);
  EXPECT_EQ(p.get_additionalRC(), 0);
  p.parse(in, out);
  EXPECT_TRUE(p.isDone());
  EXPECT_EQ(out.get_writtenLength(), 0u);

  p.set_reason("RD");
  EXPECT_EQ(std::string(p.get_reason(), 5), "RD   ");
}

} // namespace
