// Tests of CoClCCSID and its code-page table.
#include "common/codepage/ccsid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using E = CoClCCSID::CoEnCCSID;

// Comparing each row with its neighbour by strict less-than proves the order and also that no
// CCSID has two rows. A new row must therefore go in at its sorted place, and the expected count
// of 353 must rise with it.
TEST(CodePageTable, SortedWithUnknownRowFirst) {
  ASSERT_EQ(coCodePageTableSize, 353u);
  EXPECT_EQ(coCodePageTable[0].ccsid, 0u);
  EXPECT_STREQ(coCodePageTable[0].name, "???");
  EXPECT_EQ(coCodePageTable[0].flags, 0u);
  for (unsigned i = 1; i < coCodePageTableSize; ++i) {
    SCOPED_TRACE(coCodePageTable[i].ccsid);
    EXPECT_LT(coCodePageTable[i - 1].ccsid, coCodePageTable[i].ccsid);
    EXPECT_NE(coCodePageTable[i].name[0], '\0');
  }
}

// A rejected text can still leave a number behind: "codepage850" yields 850 with isValid() false,
// so callers must test validity and not look for zero. A number too large for 16 bits is cut:
// 70000 - 65536 leaves 4464.
TEST(CoClCCSID, FromText) {
  struct Case {
    const char *text;
    uint16_t ccsid;
    bool valid;
    const char *name;  // null: not checked
  } cases[] = {
      {"1252", 1252, true, nullptr},
      {"x", 0, false, "???"},
      {"codepage850", 850, false, "???"},
      {"ibm850", 850, true, "IBM850"},       // the first row that carries 850
      {"utf-8", 1208, true, "UTF-8"},
      {"UCS-2", 13488, true, "UCS-2"},       // 13488 comes before 65500 and 65501
      {"65501", 65501, true, "UCS-2"},
      {"70000", 70000 & 0xFFFF, false, "???"},  // low 16 bits of the number
      {"", 0, false, "???"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CoClCCSID id(c.text);
    EXPECT_EQ(id.getCCSID(), c.ccsid);
    EXPECT_EQ(id.isValid(), c.valid);
    if (c.name) {
      EXPECT_STREQ(id.getName(), c.name);
    }
  }
  // The cast gives the null the type of the text argument, so this runs the same constructor as
  // the cases above.
  EXPECT_EQ(CoClCCSID(static_cast<const char *>(nullptr)).getCCSID(), 0);
}

TEST(CoClCCSID, Flags) {
  struct Case {
    uint16_t ccsid;
    int ascii, ebcdic, dbcs;
  } cases[] = {
      {1252, 1, 0, 0}, {1250, 0, 0, 0}, {37, 0, 1, 0},   {930, 0, 1, 1}, {932, 1, 0, 1},
      {942, 0, 0, 1},  {5026, 0, 0, 0}, {13488, 0, 0, 0}, {12345, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ccsid);
    CoClCCSID id{E(c.ccsid)};
    EXPECT_EQ(id.isASCII(), c.ascii);
    EXPECT_EQ(id.isEBCDIC(), c.ebcdic);
    EXPECT_EQ(id.isDBCS(), c.dbcs);
  }
  EXPECT_TRUE(CoClCCSID(E(65500)).isUnicode());
  EXPECT_FALSE(CoClCCSID(E(12345)).isValid());
  EXPECT_FALSE(CoClCCSID(E(0)).isValid());
  // A row that carries another code page has that page's name.
  EXPECT_STREQ(CoClCCSID(E(5026)).getName(), CoClCCSID(E(930)).getName());
  // Only the equality of the two names is fixed here, so both may be renamed together.
  EXPECT_STREQ(CoClCCSID(E(954)).getName(), CoClCCSID(E(33722)).getName());
}

TEST(CoClCCSID, UnicodeByteOrders) {
  EXPECT_TRUE(CoClCCSID(E(13488)) == E(65501));
  EXPECT_TRUE(CoClCCSID(E(65501)) == E(13488));
  // Equality follows the byte order, not just the name: 13488 and 65501 are both little-endian and
  // compare equal, while 65500 is big-endian and differs from 13488 whichever side it stands on.
  EXPECT_FALSE(CoClCCSID(E(65500)) == E(13488));
  EXPECT_FALSE(CoClCCSID(E(13488)) == E(65500));
  EXPECT_TRUE(CoClCCSID(E(13488)).isUnicodeLittleEndian());
  EXPECT_TRUE(CoClCCSID(E(65501)).isUnicodeLittleEndian());
  EXPECT_TRUE(CoClCCSID(E(65500)).isUnicodeBigEndian());
  EXPECT_FALSE(CoClCCSID(E(65500)).isUnicodeLittleEndian());

  // The mark FF FE yields 65501 and not 13488, although the two compare equal.
  EXPECT_EQ(CoClCCSID::getCCSIDForUCS2EndianId("\xFF\xFE"), 65501);
  EXPECT_EQ(CoClCCSID::getCCSIDForUCS2EndianId("\xFE\xFF"), 65500);
  EXPECT_EQ(CoClCCSID::getCCSIDForUCS2EndianId("AB"), 0);
  EXPECT_EQ(CoClCCSID::getCCSIDForUCS2EndianId(nullptr), 0);
}

}  // namespace
