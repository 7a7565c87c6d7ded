// Tests of the code-page converters: known bytes per routine family, the error mapping, invalid
// UTF-8, the two-stage converters, and a sweep of the single-byte tables against iconv.
#include "common/codepage/converter.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <string>
#include <vector>

#include "common/codepage/tables.h"

namespace {

using E = CoClCCSID::CoEnCCSID;

// Turns pairs of hex digits into bytes and lets blanks stand between the pairs, so "4100 00D8"
// becomes 41 00 00 D8. A blank inside a pair is not skipped but read as part of the number, and a
// pair that is no number makes std::stoi throw.
std::string unhex(const std::string &hex) {
  std::string out;
  // Writing the bound as i + 1 keeps an empty text from wrapping below zero, and it drops a single
  // digit left over at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      // Stepping back one before the loop adds two moves on by one character in all: a blank at 4
      // leads to 3 and then to 5. For a blank at 0 the unsigned index wraps round and still
      // arrives at 1.
      --i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string tohex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable has to be unsigned: as a signed char, 0xC3 would be negative and so would
  // the index made from its upper half. As it is, 0xC3 picks digits[12] and digits[3], giving
  // "C3".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

enum class Kind { toUcs2, fromUcs2, toUtf8 };

// The one CCSID is the source for toUcs2 and toUtf8 but the target for fromUcs2; the other side is
// fixed by the converter type. The caller owns the result. The default branch serves toUtf8, so a
// new Kind without its own case would silently get that converter.
std::unique_ptr<CoClConverterABase> make(Kind kind, uint16_t ccsid) {
  CoClCCSID id{E(ccsid)};
  switch (kind) {
  case Kind::toUcs2: return std::make_unique<CoClCodePage2UnicodeConverter>(id);
  case Kind::fromUcs2: return std::make_unique<CoClUnicode2CodePageConverter>(id);
  default: return std::make_unique<CoClCodePage2UTF8Converter>(id);
  }
}

struct Case {
  const char *name;
  Kind kind;
  uint16_t ccsid;       // source (toUcs2, toUtf8) or target (fromUcs2)
  const char *input;    // hex; UCS-2 input low byte first
  // Serves twice: as the limit passed to convertBytes and as the offset at which the guard bytes
  // start.
  unsigned long size;   // target size
  const char *output;   // hex
  uint32_t errorId;
  uint16_t errorClass;
};

// Four failures recur in the rows: 1000091 for a pair with no conversion, 1000092 for invalid or
// unmappable input, 1000093 for a full target and 1000094 for input that ends too early. In the
// single-stage rows the output holds what was converted before the failure. A worked row: F0908080
// is U+10000, whose surrogates D800 and DC00 appear low byte first as 00D800DC.
const Case kCases[] = {
    // single-byte tables and the simple routines
    {"37 C1 is A", Kind::toUcs2, 37, "C1", 16, "4100", 0, 0},
    {"1252 euro", Kind::toUcs2, 1252, "80", 16, "AC20", 0, 0},
    {"UCS-2 copy", Kind::toUcs2, 13488, "41004200", 16, "41004200", 0, 0},
    {"65501 copy", Kind::toUcs2, 65501, "4100", 16, "4100", 0, 0},
    {"65500 swap", Kind::toUcs2, 65500, "004100E9FF", 16, "4100E900", 0, 0},
    {"65500 single byte", Kind::toUcs2, 65500, "00", 16, "", 0, 0},
    {"819 low byte", Kind::fromUcs2, 819, "0001E900", 16, "00E9", 0, 0},
    {"500 table", Kind::fromUcs2, 500, "4100E900004E", 16, "C1513F", 0, 0},
    {"850 table", Kind::fromUcs2, 850, "E900004E", 16, "827F", 0, 0},
    {"copy target full", Kind::toUcs2, 13488, "41004200", 3, "410042", 1000093, 203},
    {"table target full", Kind::toUcs2, 37, "C1C2", 3, "4100", 1000093, 203},
    // UTF-8 decoding
    {"UTF-8 surrogate pair", Kind::toUcs2, 1208, "F0908080", 16, "00D800DC", 0, 0},
    {"UTF-8 two and three bytes", Kind::toUcs2, 1208, "C3A9E282AC", 16, "E900AC20", 0, 0},
    {"UTF-8 U+10FFFF", Kind::toUcs2, 1208, "F48FBFBF", 16, "FFDBFFDF", 0, 0},
    {"UTF-8 above U+10FFFF", Kind::toUcs2, 1208, "F4908080", 16, "FDFF", 0, 0},
    {"UTF-8 five bytes", Kind::toUcs2, 1208, "F888808080", 16, "FDFF", 0, 0},
    {"UTF-8 cut at end", Kind::toUcs2, 1208, "41C3", 16, "4100", 1000094, 101},
    {"UTF-8 cut three bytes", Kind::toUcs2, 1208, "E282", 16, "", 1000094, 101},
    {"UTF-8 lone continuation", Kind::toUcs2, 1208, "4180", 16, "4100", 1000092, 101},
    {"UTF-8 bad continuation", Kind::toUcs2, 1208, "C328", 16, "", 1000092, 101},
    {"UTF-8 bad third byte", Kind::toUcs2, 1208, "E28228", 16, "", 1000092, 101},
    {"UTF-8 bad byte then cut", Kind::toUcs2, 1208, "E228", 16, "", 1000092, 101},
    {"UTF-8 overlong NUL", Kind::toUcs2, 1208, "C080", 16, "", 1000092, 101},
    {"UTF-8 overlong slash", Kind::toUcs2, 1208, "E080AF", 16, "", 1000092, 101},
    {"UTF-8 byte FE", Kind::toUcs2, 1208, "FE", 16, "", 1000092, 101},
    {"UTF-8 pair does not fit", Kind::toUcs2, 1208, "41F0908080", 4, "4100", 1000093, 203},
    {"UTF-8 odd target", Kind::toUcs2, 1208, "4142", 3, "4100", 1000093, 203},
    // runs of ASCII bytes around eight-byte steps
    {"UTF-8 ASCII runs around two bytes", Kind::toUcs2, 1208, "414243444546474849C3A94A4B4C4D4E4F505152", 64,
     "410042004300440045004600470048004900E9004A004B004C004D004E004F00500051005200", 0, 0},
    {"UTF-8 ASCII run does not fit", Kind::toUcs2, 1208, "41424344454647484950", 12,
     "410042004300440045004600", 1000093, 203},
    {"UTF-8 continuation after eight ASCII", Kind::toUcs2, 1208, "414243444546474880", 32,
     "41004200430044004500460047004800", 1000092, 101},
    // UTF-8 encoding
    {"UCS-2 pair to UTF-8", Kind::fromUcs2, 1208, "00D800DC", 16, "F0908080", 0, 0},
    {"UCS-2 to UTF-8 lengths", Kind::fromUcs2, 1208, "4100E900AC20", 16, "41C3A9E282AC", 0, 0},
    {"U+00E9 in one byte", Kind::fromUcs2, 1208, "E900", 1, "", 1000093, 203},
    {"UTF-8 keeps what fit", Kind::fromUcs2, 1208, "4100E900", 2, "41", 1000093, 203},
    {"high surrogate then A", Kind::fromUcs2, 1208, "4100 00D8 4100", 16, "41", 1000092, 101},
    {"high surrogate at end", Kind::fromUcs2, 1208, "4100 00D8", 16, "41", 1000094, 101},
    {"lone low surrogate", Kind::fromUcs2, 1208, "4100 00DC 4100", 16, "41", 1000092, 101},
    {"low surrogate at end", Kind::fromUcs2, 1208, "4100 FFDF", 16, "41", 1000092, 101},
    {"low surrogate first", Kind::fromUcs2, 1208, "00DC", 16, "", 1000092, 101},
    // double-byte and EUC tables
    {"930 single byte", Kind::toUcs2, 930, "81", 16, "71FF", 0, 0},
    {"930 pair", Kind::toUcs2, 930, "C10E44810F C1", 16, "410042304100", 0, 0},
    {"930 ends in double-byte mode", Kind::toUcs2, 930, "0E4481", 16, "4230", 1000094, 101},
    {"930 ends inside a pair", Kind::toUcs2, 930, "0E448144", 16, "4230", 1000094, 101},
    {"5026 uses the 930 tables", Kind::toUcs2, 5026, "810E44810F", 16, "71FF4230", 0, 0},
    {"932 pair", Kind::toUcs2, 932, "4182A0", 16, "41004230", 0, 0},
    {"932 lead byte at end", Kind::toUcs2, 932, "4182", 16, "4100", 1000094, 101},
    {"950 pair", Kind::toUcs2, 950, "A440", 16, "004E", 0, 0},
    {"33722 code sets 1 to 3", Kind::toUcs2, 33722, "41A4A28EB18FB0A1", 16, "4100423071FF024E", 0, 0},
    {"954 uses the 33722 tables", Kind::toUcs2, 954, "A4A2", 16, "4230", 0, 0},
    {"33722 code set 3 cut", Kind::toUcs2, 33722, "8FB0", 16, "", 1000094, 101},
    {"964 plane 2", Kind::toUcs2, 964, "8EA2A1A1", 16, "424E", 0, 0},
    {"970 pair", Kind::toUcs2, 970, "B0A1", 16, "00AC", 0, 0},
    {"1383 pair", Kind::toUcs2, 1383, "B0A1", 16, "4A55", 0, 0},
    // the platform conversion
    {"platform UCS-2 to 1252", Kind::fromUcs2, 1252, "AC204100", 16, "8041", 0, 0},
    {"platform unmappable", Kind::fromUcs2, 1252, "4100004E", 16, "41", 1000092, 101},
    {"platform target full", Kind::fromUcs2, 1252, "41004200", 1, "41", 1000093, 203},
    {"platform incomplete input", Kind::toUcs2, 936, "4181", 16, "4100", 1000094, 101},
    {"platform stateful target closes", Kind::fromUcs2, 930, "4100 4230", 16, "C10E44810F", 0, 0},
    {"platform big-endian UCS-2", Kind::fromUcs2, 65500, "4100", 16, "0041", 0, 0},
    {"unsupported pair", Kind::toUcs2, 259, "41", 16, "", 1000091, 301},
    {"unknown CCSID is not the locale set", Kind::toUcs2, 12345, "41", 16, "", 1000091, 301},
    {"to an unknown CCSID", Kind::fromUcs2, 12345, "4100", 16, "", 1000091, 301},
    // two-stage conversions
    {"1252 to UTF-8", Kind::toUtf8, 1252, "41E980", 16, "41C3A9E282AC", 0, 0},
    {"930 to UTF-8", Kind::toUtf8, 930, "0E44810F", 16, "E38182", 0, 0},
    {"first half fails", Kind::toUtf8, 1208, "41C3", 16, "", 1000094, 101},
    {"second half target full", Kind::toUtf8, 37, "C1C2", 1, "41", 1000093, 203},
    {"unsupported source", Kind::toUtf8, 259, "41", 16, "", 1000091, 301},
};

TEST(Converter, KnownBytesAndErrors) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto conv = make(c.kind, c.ccsid);
    std::string in = unhex(c.input);
    // Filling the whole buffer with 0xA5 makes a write past c.size visible, as the last eight
    // bytes must still hold that value afterwards.
    std::string out(c.size + 8, '\xA5');  // guard bytes behind the target
    unsigned long n = conv->convertBytes(&out[0], c.size, in.data(), in.size());
    // A count above the limit ends the test here, since the comparison below would otherwise take
    // guard bytes for output.
    ASSERT_LE(n, c.size);
    EXPECT_EQ(tohex(out.substr(0, n)), c.output);
    EXPECT_EQ(out.substr(c.size), std::string(8, '\xA5')) << "wrote past the target";
    EXPECT_EQ(conv->getError().errorId, c.errorId);
    EXPECT_EQ(conv->getError().errorClass, c.errorClass);
    // The next call clears the error record.
    conv->convertBytes(&out[0], c.size, in.data(), 0);
    // Rows that expect 1000091 are left out, so nothing is demanded of the error record after an
    // empty call on an unsupported pair.
    if (c.errorId != 1000091) {
      EXPECT_FALSE(conv->getError().isError());
    }
  }
}

// The good character before the bad sequence does not come through: the call returns 0, so a
// failure in the first half discards what that half had already converted. The error can be read
// from the outer converter as well as from the half in which it arose.
TEST(Converter, TwoStageFirstHalfErrorInBothRecords) {
  CoClCodePage2UTF8Converter conv{CoClCCSID(E(1208))};
  char out[16];
  std::string in = unhex("41C328");  // an invalid sequence after one good character
  EXPECT_EQ(conv.convertBytes(out, sizeof out, in.data(), in.size()), 0u);
  EXPECT_EQ(conv.getError().errorId, 1000092u);
  EXPECT_EQ(conv.getFirstHalf().getError().errorId, 1000092u);
  // A clean call clears both.
  EXPECT_EQ(conv.convertBytes(out, sizeof out, "AB", 2), 2u);
  EXPECT_FALSE(conv.getError().isError());
  EXPECT_FALSE(conv.getFirstHalf().getError().isError());
}

// The 10001 input bytes need 20002 bytes of UCS-2 between the two halves. The byte C1 means the
// same in both pages, so the run alone could not tell a conversion from a plain copy; the
// differing last byte does that, and shows that the tail of the text was converted too.
TEST(Converter, TwoStageGrowsItsBuffer) {
  CoClCodePage2CodePageConverter conv{CoClCCSID(E(37)), CoClCCSID(E(500))};
  std::string in(10000, '\xC1');  // 37 'A'
  in += '\x4A';                    // 37 cent sign: 500 has it at 0xB0
  // Both pages are single-byte, so the result is exactly as long as the input and this size leaves
  // no slack.
  std::string out(in.size(), '\0');
  ASSERT_EQ(conv.convertBytes(&out[0], out.size(), in.data(), in.size()), in.size());
  EXPECT_FALSE(conv.getError().isError());
  EXPECT_EQ(out.substr(0, 10000), std::string(10000, '\xC1'));
  EXPECT_EQ(static_cast<unsigned char>(out[10000]), 0xB0);
}

TEST(Converter, Properties) {
  struct P {
    const char *name;
    std::unique_ptr<CoClConverterABase> conv;
    // The two flags are independent: 259 needs the external routine and is still unsupported,
    // while 936 needs it and is supported. Code that wants to know whether a conversion can run
    // must ask isSupported().
    bool supported, external;
    uint16_t source, target;
    // The maximum is an upper bound and not the expected length. Ten bytes of UCS-2 hold five
    // units, which make at most five bytes of 1252, yet 20 is reported; a UTF-8 target reports 40.
    unsigned long maxFor10;
  };
  P cases[] = {
      {"37 to UCS-2", make(Kind::toUcs2, 37), true, false, 37, 13488, 20},
      {"936 to UCS-2", make(Kind::toUcs2, 936), true, true, 936, 13488, 20},
      {"259 to UCS-2", make(Kind::toUcs2, 259), false, true, 259, 13488, 20},
      {"UCS-2 to UTF-8", make(Kind::fromUcs2, 1208), true, false, 13488, 1208, 40},
      {"UCS-2 to 1252", make(Kind::fromUcs2, 1252), true, true, 13488, 1252, 20},
      {"930 to UTF-8", make(Kind::toUtf8, 930), true, false, 930, 1208, 40},
      {"936 to UTF-8", make(Kind::toUtf8, 936), true, true, 936, 1208, 40},
      {"259 to UTF-8", make(Kind::toUtf8, 259), false, true, 259, 1208, 40},
  };
  for (const P &p : cases) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.conv->isSupported(), p.supported);
    EXPECT_EQ(p.conv->requiresExternalICONVRoutine(), p.external);
    EXPECT_EQ(p.conv->getSourceCCSID().getCCSID(), p.source);
    EXPECT_EQ(p.conv->getTargetCCSID().getCCSID(), p.target);
    EXPECT_EQ(p.conv->getMaximumSizeForLength(10), p.maxFor10);
  }
  // The source page 37 is fine on its own, so this shows that an unsupported target half is enough
  // to make the whole converter unsupported.
  CoClCodePage2CodePageConverter toUnknown{CoClCCSID(E(37)), CoClCCSID(E(259))};
  EXPECT_FALSE(toUnknown.isSupported());
}

TEST(Converter, ByteOrderMarks) {
  EXPECT_TRUE(CoClConverterABase::isUCS2LittleEndianId("\xFF\xFE"));
  EXPECT_FALSE(CoClConverterABase::isUCS2LittleEndianId("\xFE\xFF"));
  EXPECT_TRUE(CoClConverterABase::isUCS2BigEndianId("\xFE\xFF"));
  EXPECT_FALSE(CoClConverterABase::isUCS2BigEndianId(nullptr));
  // The host mark is expected to equal the little-endian one, so this check holds only on a
  // little-endian machine.
  EXPECT_STREQ(CoClConverterABase::getUCS2HostEndianId(), "\xFF\xFE");
  EXPECT_STREQ(CoClConverterABase::getUCS2LittleEndianId(), "\xFF\xFE");
  EXPECT_STREQ(CoClConverterABase::getUCS2BigEndianId(), "\xFE\xFF");
}

// iconv's UCS-2 value of one byte of a code page (flushed: 1255 holds back a base letter that
// may combine), or -1 when it has none.
int iconvByte(iconv_t cd, unsigned char b) {
  // Puts the descriptor back into its initial state, so that nothing left from the byte tried
  // before can affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[1] = {static_cast<char>(b)};
  char out[8];
  char *ip = in, *op = out;
  size_t il = 1, ol = sizeof out;
  // A byte that is invalid, or only the start of a longer character, makes iconv return -1 and
  // counts as unmapped.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return -1;
  // The flush writes out a character that iconv still holds back. Accepting exactly two bytes
  // rejects a byte that yields no unit or more than one.
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1) || op - out != 2) return -1;
  // Joins the bytes low one first, so AC 20 gives 0x20AC. Without the casts a byte from 0x80 up
  // could be sign-extended and spoil the upper half.
  return static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8;
}

// Every single-byte page that the platform carries: each byte the table maps agrees with iconv,
// and its UCS-2 value converts back (through the UCS-2 → code page converter) to a byte with the
// same value.
TEST(Converter, SingleByteSweepAgreesWithIconv) {
  ASSERT_EQ(coSbcsTableCount, 63u);
  unsigned compared = 0;
  for (unsigned t = 0; t < coSbcsTableCount; ++t) {
    const CoSbcsTable &table = coSbcsTables[t];
    SCOPED_TRACE(table.ccsid);
    // The first table has no predecessor, and t - 1 would wrap round to a huge index.
    if (t > 0) {
      EXPECT_LT(coSbcsTables[t - 1].ccsid, table.ccsid);
    }
    CoClCCSID id{E(table.ccsid)};
    if (!id.isValid()) continue;  // no row in the code-page table: built-in direction only
    iconv_t cd = iconv_open("UCS-2LE", id.getName());
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // a page only our tables carry
    ++compared;
    CoClCodePage2UnicodeConverter toUcs2(id);
    CoClUnicode2CodePageConverter back(id);
    ASSERT_TRUE(toUcs2.isSupported());
    ASSERT_TRUE(back.isSupported());
    for (unsigned b = 0; b < 256; ++b) {
      uint16_t u = table.toUcs2[b];
      // U+FFFD marks a byte that the table does not map, so there is nothing to compare.
      if (u == 0xFFFD) continue;
      SCOPED_TRACE(b);
      EXPECT_EQ(iconvByte(cd, static_cast<unsigned char>(b)), u);
      char byte = static_cast<char>(b), units[2], again[4];
      ASSERT_EQ(toUcs2.convertBytes(units, 2, &byte, 1), 2u);
      EXPECT_EQ((static_cast<unsigned char>(units[0]) | static_cast<unsigned char>(units[1]) << 8), u);
      // The target has room for four bytes but exactly one must come back, so a longer answer
      // shows up here as a wrong count and not as a full target.
      ASSERT_EQ(back.convertBytes(again, sizeof again, units, 2), 1u);
      // The published 1046 table maps four Arabic presentation forms one way only.
      if (table.ccsid == 1046 && b >= 0x83 && b <= 0x86) continue;
      // Compares the characters and not the byte numbers, because two bytes of a page may map to
      // the same character and the way back can return only one of them.
      EXPECT_EQ(table.toUcs2[static_cast<unsigned char>(again[0])], u);
    }
    iconv_close(cd);
  }
  // Pages that iconv cannot open are skipped without a failure, so without this floor a platform
  // that knew none of them would pass with nothing compared.
  EXPECT_GE(compared, 55u);
}

}  // namespace

namespace {

// iconv's UCS-2 (low byte first) form of a whole text, or "<fails>".
std::string iconvText(const char *from, const std::string &in) {
  iconv_t cd = iconv_open("UCS-2LE", from);
  // A text that no conversion produces makes the caller's comparison fail, so a missing page is
  // not skipped here as it is in the single-byte sweep.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no such page>";
  // Allows one two-byte unit for each input byte and 16 bytes to spare.
  std::string out(in.size() * 2 + 16, '\0');
  // iconv takes a non-const input pointer but does not change the bytes, so casting the const away
  // is sound.
  char *ip = const_cast<char *>(in.data()), *op = &out[0];
  size_t il = in.size(), ol = out.size();
  // The conversion and the flush must both succeed; the flush runs only when the first call did,
  // and adds anything still held back to the same buffer.
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  // ol counts the unused bytes, so the size less ol is the length written.
  return ok ? out.substr(0, out.size() - ol) : "<fails>";
}

// Every double-byte and EUC page whose table comes from glibc under the page's own name: the
// text of all its defined characters converts exactly as iconv converts it.
TEST(Converter, MultiByteSweepAgreesWithIconv) {
  const uint16_t fromGlibc[] = {930, 932, 933, 935, 937, 939, 943, 950, 1386, 1388,
                                964, 970, 1383, 33722};
  for (uint16_t ccsid : fromGlibc) {
    SCOPED_TRACE(ccsid);
    std::string text;
    // The two lookups share the list of pages: a CCSID without a double-byte table must have an
    // EUC table, or the test stops.
    if (const CoDbcsTable *t = coFindDbcsTable(ccsid)) {
      // EBCDIC text starts in single-byte mode, so 0E has to come before the pairs and 0F after
      // them. Without the closing 0F the converter would report 1000094, as the row "930 ends in
      // double-byte mode" shows.
      if (t->ebcdic) text += '\x0E';
      for (unsigned b = 0; b < 256; ++b) {
        if (!t->rowIndex[b]) continue;
        // Row numbers count from one because zero means that the lead byte has no row. Number 3,
        // for example, starts at entry (3 - 1) * 256 = 512.
        const uint16_t *row = t->rows + (t->rowIndex[b] - 1) * 256;
        for (unsigned c = 0; c < 256; ++c) {
          if (row[c] == 0xFFFD) continue;
          text += static_cast<char>(b);
          text += static_cast<char>(c);
        }
      }
      if (t->ebcdic) text += '\x0F';
    } else {
      const CoEucTable *e = coFindEucTable(ccsid);
      ASSERT_NE(e, nullptr);
      for (unsigned r = 0; r < e->rowCount; ++r) {
        uint32_t key = e->rowKeys[r];
        std::string prefix;
        // Writes the key's bytes from the highest down, leaving out leading zeros. For 0x8FB0 the
        // shift by 16 gives zero and is skipped, then come 8F and B0, and the loop below adds the
        // last byte of the character. The test looks at the whole shifted key, so a zero byte
        // after a non-zero one is kept; a key of zero gives an empty prefix.
        for (int shift = 16; shift >= 0; shift -= 8)
          if ((key >> shift) != 0) prefix += static_cast<char>(key >> shift & 0xFF);
        for (unsigned c = 0; c < 256; ++c)
          if (e->rows[r * 256 + c] != 0xFFFD) text += prefix + static_cast<char>(c);
      }
    }
    // Guards against an almost empty table, for which the comparison below would pass without
    // proving much.
    ASSERT_GT(text.size(), 1000u);
    CoClCodePage2UnicodeConverter conv{CoClCCSID(E(ccsid))};
    std::string out(conv.getMaximumSizeForLength(text.size()), '\0');
    unsigned long n = conv.convertBytes(&out[0], out.size(), text.data(), text.size());
    EXPECT_FALSE(conv.getError().isError());
    out.resize(n);
    std::string expected = iconvText(CoClCCSID(E(ccsid)).getName(), text);
    EXPECT_EQ(out.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full; the size
    // check above still reports the two lengths.
    EXPECT_TRUE(out == expected);
  }
}

}  // namespace
