// Fixed-length entries and the descriptor holders: values, ordering, exceptions and bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/error/holders.h"

namespace {

// An in-memory media interface that records raw writes and numbers, for byte checks.
class ByteSink : public QSXMediaInterface {
public:
  // Everything written, in order. Reads take from the same bytes, starting at readPos.
  std::string bytes;
  size_t readPos = 0;
  // Holds the stream state bits of the media interface; 0 means that nothing has gone wrong.
  int state = 0;

  // Stores the lowest n bytes of v, low byte first, whatever the byte order of the machine: 850 is
  // 0x352 and gives 52 03 00 00 for n = 4.
  QSXMediaInterface &put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // Reads all n bytes or none. A read past the end sets the end and fail bits and leaves both the
  // target and readPos as they were.
  bool take(void *p, size_t n) {
    if (readPos + n > bytes.size()) {
      state |= eofbit | failbit;
      return false;
    }
    std::memcpy(p, bytes.data() + readPos, n);
    readPos += n;
    return true;
  }
  uint32_t takeU32() {
    // The bytes start at zero, so a failed read yields 0 and not stray memory.
    unsigned char b[4] = {0, 0, 0, 0};
    take(b, 4);
    // The top byte is widened to unsigned before the shift; as an int, a value of 0x80 or more
    // would be shifted into the sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  }

  QSXMediaInterface &operator<<(int v) override { return put(static_cast<uint32_t>(v), 4); }
  // A long takes 4 bytes however wide it is on the platform, so the recorded sizes are the same
  // everywhere. Higher bits are dropped.
  QSXMediaInterface &operator<<(long v) override { return put(static_cast<uint32_t>(v), 4); }
  QSXMediaInterface &operator<<(short v) override { return put(static_cast<uint16_t>(v), 2); }
  QSXMediaInterface &operator<<(unsigned int v) override { return put(v, 4); }
  QSXMediaInterface &operator<<(unsigned long v) override { return put(static_cast<uint32_t>(v), 4); }
  QSXMediaInterface &operator<<(unsigned short v) override { return put(v, 2); }
  // Writes of null-terminated strings record nothing. A record has to use write() with a length
  // for its text to appear in the bytes.
  QSXMediaInterface &operator<<(const signed char *) override { return *this; }
  QSXMediaInterface &operator<<(char c) override { return put(static_cast<unsigned char>(c), 1); }
  QSXMediaInterface &operator<<(const unsigned char *) override { return *this; }
  QSXMediaInterface &operator<<(const char *) override { return *this; }
  QSXMediaInterface &operator<<(unsigned char c) override { return put(c, 1); }
  QSXMediaInterface &operator<<(signed char c) override { return put(static_cast<unsigned char>(c), 1); }
  QSXMediaInterface &operator>>(int &v) override { v = static_cast<int>(takeU32()); return *this; }
  // The cast to int restores the sign: four FF bytes read back as -1, not as 4294967295.
  QSXMediaInterface &operator>>(long &v) override { v = static_cast<int>(takeU32()); return *this; }
  // The readers that only return *this leave their target unset and do not advance readPos.
  QSXMediaInterface &operator>>(short &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned int &v) override { v = takeU32(); return *this; }
  QSXMediaInterface &operator>>(unsigned long &v) override { v = takeU32(); return *this; }
  QSXMediaInterface &operator>>(unsigned short &) override { return *this; }
  QSXMediaInterface &operator>>(char *) override { return *this; }
  QSXMediaInterface &operator>>(unsigned char *) override { return *this; }
  QSXMediaInterface &operator>>(signed char *) override { return *this; }
  QSXMediaInterface &operator>>(signed char &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned char &) override { return *this; }
  QSXMediaInterface &operator>>(char &) override { return *this; }
  int open() override { return 0; }
  int close() override { return 0; }
  QSXMediaInterface &read(signed char *p, int n) override { take(p, n); return *this; }
  QSXMediaInterface &read(char *p, int n) override { take(p, n); return *this; }
  QSXMediaInterface &read(unsigned char *p, int n) override { take(p, n); return *this; }
  // Raw bytes are appended as they are, with neither a length nor a terminator added.
  QSXMediaInterface &write(const unsigned char *p, int n) override {
    bytes.append(reinterpret_cast<const char *>(p), n);
    return *this;
  }
  QSXMediaInterface &write(const signed char *p, int n) override {
    bytes.append(reinterpret_cast<const char *>(p), n);
    return *this;
  }
  QSXMediaInterface &write(const char *p, int n) override {
    bytes.append(p, n);
    return *this;
  }
  int good() const override { return state == 0; }
  int bad() const override { return state & badbit; }
  // The end bit alone is no failure, though good() is already false then.
  int fail() const override { return (state & (failbit | badbit)) != 0; }
  int eof() const override { return state & eofbit; }
  int operator!() const override { return fail(); }
  int rdstate() const override { return state; }
  void clear(int s) override { state = s; }
  // Positioning is not modelled: seeks leave readPos alone and report 0.
  long seekPositionRel(long, QSXMediaInterface::seek_dir) override { return 0; }
  long seekPosition(long) override { return 0; }
  // This is the count of bytes written and does not follow readPos.
  long get_offset() override { return static_cast<long>(bytes.size()); }
  QSXMediaInterface &flush() override { return *this; }
  operator void *() override { return fail() ? nullptr : this; }
  operator const void *() const override { return fail() ? nullptr : this; }
};

// Each call uses a fresh sink, so the result holds the bytes of this one record.
template <class T> std::string persisted(const T &record) {
  ByteSink sink;
  record.write(sink);
  return sink.bytes;
}

TEST(QSXShFixEntry, ValuesLengthsAndTooLong) {
  // Eight characters fill the entry completely; this is the longest value that is accepted.
  QSXShFixEntry<8> exact("ABCDEFGH", 8);
  EXPECT_EQ(8u, exact.get_length());
  try {
    QSXShFixEntry<8> tooLong("ABCDEFGHI", 9);
    // Reached only if the constructor accepted nine characters.
    FAIL();
  } catch (const QSXException &e) {
    EXPECT_EQ(1049u, e.errorId());
    EXPECT_EQ(301, e.getServerRC());
    ASSERT_EQ(1u, e.locationCount());
    EXPECT_STREQ("qsxefixd", e.locationAtIndex(0)->fileName());
    // The recorded function name carries the entry size, so each size of the template reports
    // itself separately.
    EXPECT_STREQ("QSXShFixEntry<8>::QSXShFixEntry(const char*,unsigned long)",
                 e.locationAtIndex(0)->functionName());
  }
  // Only the first two bytes are overwritten. The value area becomes XYCDEFGH, with the old tail
  // still in it, and the length alone tells that two characters count.
  exact.set_value("XY", 2);
  EXPECT_EQ(2u, exact.get_length());
  EXPECT_EQ(0, std::memcmp("XYCDEFGH", exact.get_value(), 8));
  // The record is the length in 4 bytes, then all 8 value bytes with the old tail. The expected
  // string needs its explicit size because it contains null bytes.
  EXPECT_EQ(std::string("\x02\0\0\0XYCDEFGH", 12), persisted(exact));
  try {
    exact.set_value("123456789", 9);
    FAIL();
  } catch (const QSXException &e) {
    EXPECT_STREQ("QSXShFixEntry<8>::set_value(const char*,unsigned long)",
                 e.locationAtIndex(0)->functionName());
  }
  // The length is checked before anything is stored, so a refused value leaves both length and
  // bytes unchanged.
  EXPECT_EQ(2u, exact.get_length());
  EXPECT_EQ(0, std::memcmp("XYCDEFGH", exact.get_value(), 8));
  // An empty entry is written in full too: 4 length bytes and 5 value bytes, all zero.
  EXPECT_EQ(std::string(9, '\0'), persisted(QSXShFixEntry<5>()));
  unsigned long len = 0;
  // Both forms return the same pointer; this one also stores the length in its argument.
  EXPECT_EQ(exact.get_value(), exact.get_value(len));
  EXPECT_EQ(2u, len);
}

// Entries compare byte by byte over the shorter length, and if those bytes are equal the shorter
// entry comes first. "ABD" is above "ABCDEF" at its third byte, whatever the lengths. Trailing
// blanks count, so "ABCD" is below "ABCD" with four blanks.
TEST(QSXShFixEntry, Ordering) {
  struct Case {
    const char *a;
    unsigned long la;
    const char *b;
    unsigned long lb;
    int order;
  } cases[] = {
      {"AB", 2, "ABC", 3, -1},
      {"ABD", 3, "ABCDEF", 6, 1},
      {"ABCD", 4, "ABCD    ", 8, -1},
      {"AB", 2, "AB", 2, 0},
      {"\xff", 1, "A", 1, 1}, // unsigned bytes
      {"", 0, "A", 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a, c.la) + " vs " + std::string(c.b, c.lb));
    QSXShFixEntry<8> a(c.a, c.la), b(c.b, c.lb);
    // Every operator is checked against the one expected sign, so none can disagree with the
    // others.
    EXPECT_EQ(c.order < 0, a < b);
    EXPECT_EQ(c.order > 0, b < a);
    EXPECT_EQ(c.order == 0, a == b);
    EXPECT_EQ(c.order != 0, a != b);
    EXPECT_EQ(c.order <= 0, a <= b);
    EXPECT_EQ(c.order > 0, a > b);
    EXPECT_EQ(c.order >= 0, a >= b);
  }
}

TEST(Holders, PersistentBytes) {
  // The value is padded with blanks to 8 bytes, but the length stays 3.
  EXPECT_EQ(std::string("\x03\0\0\0IX1     ", 12), persisted(QSXIndexID("IX1", 3)));
  QSXIndexID ab("AB", 2), padded("AB      ", 8);
  EXPECT_EQ(0, std::memcmp("AB      ", ab.get_value(), 8));
  // Both hold the same 8 bytes; they differ because their lengths are 2 and 8.
  EXPECT_NE(ab, padded);
  // size() is the full width of the value area, not the length in use.
  EXPECT_EQ(8u, ab.size());
  // Record sizes do not depend on the text: 4 length bytes and 8 value bytes make 12 here, and 4
  // and 5 make 9 for the reason.
  EXPECT_EQ(12u, persisted(QSXLibraryService("LS", 2)).size());
  EXPECT_EQ(9u, persisted(QSXReason("AC200", 5)).size());
  EXPECT_EQ(254u, persisted(QSXLibID("lib", 3)).size());
  EXPECT_EQ(256u, persisted(QSXLocation("/d", 2)).size());
  std::string title = persisted(QSXIdxTitle("T", 1, 850));
  ASSERT_EQ(258u, title.size());
  // The number follows the text area at offset 254, low byte first: 850 is 0x352, so 52 03 00 00.
  EXPECT_EQ(std::string("\x52\x03\0\0", 4), title.substr(254));
  EXPECT_EQ(263u, persisted(QSXIdxDescription("D", 1, 500)).size());
  EXPECT_THROW(QSXReason("AC2001", 6), QSXException);
  EXPECT_THROW(QSXIndexID("123456789", 9), QSXException);
  QSXIndexID keep("OLD", 3);
  EXPECT_THROW(keep.set_value("123456789", 9), QSXException);
  EXPECT_EQ(QSXIndexID("OLD", 3), keep);
}

TEST(Holders, Locations) {
  struct Case {
    std::string path;
    const char *text;
    unsigned long length;
  } cases[] = {
      {"/data", "/data/", 6},
      {"/data/", "/data/", 6},
      {"", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A location ends with a slash: one is added where it is missing and not doubled where it is
    // present. An empty path stays empty and does not become "/".
    QSXLocation loc(c.path.c_str(), c.path.size());
    EXPECT_STREQ(c.text, loc.get_value());
    EXPECT_EQ(c.length, loc.get_length());
  }
  std::string p250(250, 'a'), p251(251, 'a'), p252(251, 'a');
  // p252 starts with 251 letters, so the slash makes it 252 characters long.
  p252 += '/';
  std::string p251s = p250 + '/';
  // The limit is 251 characters with the slash counted. 250 letters gain a slash and just fit, and
  // so do 250 letters that bring their own.
  EXPECT_EQ(251u, QSXLocation(p250.c_str(), 250).get_length());
  EXPECT_EQ(251u, QSXLocation(p251s.c_str(), 251).get_length());
  // 251 letters would need 252 characters once the slash is added, so the path is refused although
  // its own length is within the limit.
  EXPECT_THROW(QSXLocation(p251.c_str(), 251), QSXException);
  EXPECT_THROW(QSXLocation(p252.c_str(), 252), QSXException);
  QSXLocation keep("/old");
  EXPECT_THROW(keep.set_value(p251.c_str(), 251), QSXException);
  EXPECT_STREQ("/old/", keep.get_value());
}

TEST(Holders, TitlesAndLibraryInfo) {
  // The number takes part in the comparison: equal texts with different numbers are different
  // titles.
  EXPECT_NE(QSXIdxTitle("T", 1, 850), QSXIdxTitle("T", 1, 500));
  EXPECT_EQ(QSXIdxTitle("T", 1, 850), QSXIdxTitle("T", 1, 850));
  EXPECT_NE(QSXIdxDescription("D", 1, 850), QSXIdxDescription("D", 1, 500));
  QSXLibraryInfo info;
  // The check gives 1 only once both the server and the client service are set; the server alone
  // still gives 0.
  EXPECT_EQ(0, info.check());
  info.set_serverLS(QSXLibraryService("SRV", 3));
  EXPECT_EQ(0, info.check());
  info.set_clientLS(QSXLibraryService("CL", 2));
  EXPECT_EQ(1, info.check());
  QSXLibraryService c, s;
  QSXLibID id;
  info.set_id(QSXLibID("lib", 3));
  // The results come back through the arguments in the order client, server, library id.
  info.get_info(c, s, id);
  EXPECT_EQ(QSXLibraryService("CL", 2), c);
  EXPECT_EQ(QSXLibID("lib", 3), id);
  QSXLibraryInfo copy = info;
  EXPECT_EQ(info.get_serverLS(), copy.get_serverLS());
}

} // namespace
