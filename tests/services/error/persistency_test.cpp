// The file stream: binary round trip in hex, open modes, size, remove, rename, copies; records
// written through it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "services/error/fstream.h"
#include "services/error/holders.h"
#include "services/error/timestamp.h"
#include "tests/support/testutil.h"

namespace {

// Bytes become two lowercase hex digits each, with one blank between them and none at the ends, so
// {0x01, 0x2f} gives "01 2f" and an empty string gives "".
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xfe indexes digits with 15 and 14; a
  // signed char would shift to a negative index.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class FstreamTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path(const char *name) const { return dir_.file(name); }
  // GoogleTest builds a new fixture object for each test, so dir_ is constructed anew and the
  // fixed file names do not carry over between tests.
  KovTempDir dir_{"kov_error_test_"};
};

TEST_F(FstreamTest, BinaryNumbersRoundTripInHex) {
  std::string file = path("nums.dat");
  {
    QSXFstream out;
    ASSERT_EQ(1, out.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
    // Integers go out with the low byte first: 258 is 0x102 and becomes 02 01 00 00. The long
    // values take four bytes in the file, even where long has eight, and "ab" goes out without a
    // NUL or a length.
    out << 258ul << static_cast<unsigned short>(0x1234) << -2 << static_cast<short>(-1) << 'Z'
        << "ab" << 7L << 0xFFFFFFFFu;
    out.write("\x01\x02", 2);
    EXPECT_TRUE(out.good());
    EXPECT_EQ(0, out.close());
  }
  EXPECT_EQ("02 01 00 00 34 12 fe ff ff ff ff ff 5a 61 62 07 00 00 00 ff ff ff ff 01 02",
            hex(readFileBytes(file)));
  QSXFstream in(file.c_str());
  ASSERT_EQ(1, in.open(0x8004, QSX_SHARE_ALL));
  unsigned long ul = 0;
  unsigned short us = 0;
  int i = 0;
  short s = 0;
  char c = 0;
  char two[2];
  long l = 0;
  unsigned int ui = 0;
  in >> ul >> us >> i >> s >> c;
  in.read(two, 2);
  in >> l >> ui;
  EXPECT_EQ(258ul, ul);
  EXPECT_EQ(0x1234, us);
  EXPECT_EQ(-2, i);
  EXPECT_EQ(-1, s);
  EXPECT_EQ('Z', c);
  EXPECT_EQ(0, std::memcmp(two, "ab", 2));
  EXPECT_EQ(7L, l);
  EXPECT_EQ(0xFFFFFFFFu, ui);
  char tail[3];
  in.read(tail, 3); // only two bytes are left
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(nullptr, static_cast<void *>(in));
}

TEST_F(FstreamTest, OpenModes) {
  std::string file = path("modes.dat");
  QSXFstream missing;
  EXPECT_EQ(0, missing.open(file.c_str(), 0x8004, QSX_SHARE_ALL));
  EXPECT_TRUE(missing.fail());
  EXPECT_TRUE(!missing);
  EXPECT_EQ(nullptr, static_cast<void *>(missing));
  // A failed open does not take over the name it was given, and size has nothing to measure, so it
  // reports -1.
  EXPECT_EQ("", missing.get_name());
  EXPECT_EQ(-1, missing.size());

  QSXFstream created;
  ASSERT_EQ(1, created.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
  EXPECT_EQ(file, created.get_name());
  created << 1;
  created.close();

  // Exclusive create of an existing file fails and keeps the name.
  QSXFstream again(path("other.dat").c_str());
  EXPECT_EQ(0, again.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
  EXPECT_EQ(path("other.dat"), again.get_name());

  // Read-and-write alone needs an existing file; truncate empties it; append adds at the end.
  QSXFstream rw;
  EXPECT_EQ(0, rw.open(path("absent.dat").c_str(), 0x8002, QSX_SHARE_NONE));
  EXPECT_FALSE(QSXFstream(path("absent.dat").c_str()).exists());
  QSXFstream app;
  ASSERT_EQ(1, app.open(file.c_str(), 0x8008 | 0x8001, QSX_SHARE_ALL));
  app << 2;
  app.close();
  EXPECT_EQ("01 00 00 00 02 00 00 00", hex(readFileBytes(file)));
  QSXFstream tr;
  ASSERT_EQ(1, tr.open(file.c_str(), 0x8302, QSX_SHARE_NONE));
  EXPECT_EQ(0, tr.size());
  tr.close();
}

TEST_F(FstreamTest, SizeSeekRemoveRenameAndCopies) {
  std::string file = path("s.dat");
  QSXFstream f;
  ASSERT_EQ(1, f.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
  f.write("0123456789", 10);
  EXPECT_EQ(5, f.seekPosition(5));
  EXPECT_EQ(10, f.size());
  EXPECT_EQ(5, f.get_offset()); // size leaves the position
  char c[2];
  f.read(c, 2);
  EXPECT_EQ('5', c[0]);
  // Three back from the end of ten bytes is offset 7, so "xy" replaces '7' and '8' and the '9'
  // stays.
  f.seekPositionRel(-3, QSXMediaInterface::end);
  f.write("xy", 2); // overwrite inside the file
  f.seekPosition(0);
  char all[10];
  f.read(all, 10);
  EXPECT_EQ(std::string("0123456xy9"), std::string(all, 10));
  EXPECT_EQ(1, f.setFileSize(4));
  EXPECT_EQ(4, f.size());
  f.close();
  EXPECT_EQ(4, f.size()); // closed: the file system's size

  // The copy takes neither the name nor the open file from f, though f was named and its file
  // exists.
  QSXFstream copy(f);
  EXPECT_EQ("", copy.get_name());
  EXPECT_FALSE(copy.is_open());

  // Renaming also changes the name the stream holds, so the remove below deletes t.dat.
  EXPECT_EQ(1, f.renameFile(path("t.dat").c_str()));
  EXPECT_EQ(path("t.dat"), f.get_name());
  EXPECT_EQ(1, f.remove());
  EXPECT_TRUE(f.good());
  EXPECT_EQ(0, f.remove()); // missing now
  EXPECT_TRUE(f.fail());
  f.clear();
  EXPECT_TRUE(f.good());
}

TEST_F(FstreamTest, FailedStreamWritesNothing) {
  std::string file = path("f.dat");
  QSXFstream f;
  ASSERT_EQ(1, f.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
  f << 1;
  // clear with an argument sets the state to that value instead of resetting it. The 2 is dropped
  // for good, not held back: after the plain clear the 3 follows the 1 directly.
  f.clear(QSXMediaInterface::failbit);
  f << 2;
  f.clear();
  f << 3;
  f.close();
  EXPECT_EQ("01 00 00 00 03 00 00 00", hex(readFileBytes(file)));
}

// The usual "open, else create" sequence: after a failed open, a later successful open leaves a
// clean, named stream that writes.
TEST_F(FstreamTest, SuccessfulOpenAfterFailedOpenClearsState) {
  struct Case {
    const char *name;
    int firstMode;  // fails on the state the case sets up
    int secondMode; // succeeds
    bool fileExists;
  };
  const Case cases[] = {
      {"read-write of a missing file, then exclusive create", 0x8002, 0x8502, false},
      {"exclusive create of an existing file, then read-write", 0x8502, 0x8002, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use one file name, so a leftover is unlinked first; otherwise the file made by
    // the first case would make the exclusive create in the second case's setup fail.
    std::string file = path("reopen.dat");
    ::unlink(file.c_str());
    if (c.fileExists) {
      QSXFstream made;
      ASSERT_EQ(1, made.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
      made.close();
    }
    QSXFstream f;
    EXPECT_EQ(0, f.open(file.c_str(), c.firstMode, QSX_SHARE_NONE));
    EXPECT_TRUE(f.fail());
    // No clear comes between the two opens. The successful open has to reset the fail state
    // itself, or the 7 below would be dropped, as on a failed stream.
    ASSERT_EQ(1, f.open(file.c_str(), c.secondMode, QSX_SHARE_NONE));
    EXPECT_TRUE(f.good());
    EXPECT_EQ(file, f.get_name());
    f << 7;
    EXPECT_FALSE(f.fail());
    f.close();
    EXPECT_EQ("07 00 00 00", hex(readFileBytes(file)));
  }
}

TEST_F(FstreamTest, TextExtraction) {
  std::string file = path("t.txt");
  {
    std::ofstream out(file, std::ios::binary);
    out << "  first second\nline two\nx";
  }
  QSXFstream f(file.c_str());
  ASSERT_EQ(1, f.open(0x4, QSX_SHARE_ALL));
  char word[32];
  f >> word;
  EXPECT_STREQ("first", word);
  char c;
  f >> c;
  EXPECT_EQ('s', c);
  char line[64];
  f.getline(line, sizeof line, '\n');
  EXPECT_STREQ("econd", line);
  f.getline(line, 5, '\n'); // "line two" does not fit in 4 characters
  EXPECT_STREQ("line", line);
  EXPECT_TRUE(f.fail());
  // The failed getline left the rest of the line in the stream; after the clear it is read as "
  // two".
  f.clear();
  f.getline(line, sizeof line, '\n');
  EXPECT_STREQ(" two", line);
  f.getline(line, sizeof line, '\n');
  EXPECT_STREQ("x", line);
  EXPECT_TRUE(f.eof());
  // One character was read before the end was met, so a last line without a newline sets eof but
  // not fail.
  EXPECT_FALSE(f.fail());
  // A word is bounded by the stream's width.
  f.clear();
  f.seekPosition(0);
  // Width 4 counts the NUL, which leaves three characters of "first".
  f.width(4);
  f >> word;
  EXPECT_STREQ("fir", word);
}

// Records written through the file stream: holders, time stamps, and a damaged length.
TEST_F(FstreamTest, RecordsRoundTrip) {
  std::string file = path("r.dat");
  QSXIndexID id("IX1", 3);
  QSXLocation loc("/data", 5);
  QSXIdxTitle title("T", 1, 850);
  QSXTime time(2000, 1, 2, 3, 4, 5);
  QSXTime16 t16(time);
  {
    QSXFstream out;
    ASSERT_EQ(1, out.open(file.c_str(), 0x8502, QSX_SHARE_NONE));
    id.write(out);
    loc.write(out);
    title.write(out);
    time.write(out);
    t16.write(out);
    QSXPersistentRef<QSXIndexID> ref(id);
    // Written through the base class, the reference adds 12 bytes, the size of the id record it
    // wraps and the last term of the sum below.
    const QSXPersistency &asBase = ref;
    asBase.write(out);
    ASSERT_EQ(0, out.close());
  }
  std::string bytes = readFileBytes(file);
  ASSERT_EQ(12u + 256 + 258 + 8 + 16 + 12, bytes.size());
  EXPECT_EQ("03 00 00 00 49 58 31 20 20 20 20 20", hex(bytes.substr(0, 12)));
  // The location has gained a trailing slash, and the length 7 counts six characters plus the NUL.
  EXPECT_EQ("07 00 00 00 2f 64 61 74 61 2f 00", hex(bytes.substr(12, 11)));
  EXPECT_EQ("52 03 00 00", hex(bytes.substr(12 + 256 + 254, 4)));
  // Unlike the lengths, the year is stored high byte first: 2000 is 0x07d0.
  EXPECT_EQ("07 d0 01 02 03 04 05 00", hex(bytes.substr(12 + 256 + 258, 8)));

  QSXFstream in(file.c_str());
  ASSERT_EQ(1, in.open(0x8004, QSX_SHARE_ALL));
  QSXIndexID id2;
  QSXLocation loc2;
  QSXIdxTitle title2;
  QSXTime time2;
  QSXTime16 t162;
  // The records stand one after another without separators, so they must be read in the order
  // written.
  id2.read(in);
  loc2.read(in);
  title2.read(in);
  time2.read(in);
  t162.read(in);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(id, id2);
  EXPECT_EQ(loc, loc2);
  EXPECT_EQ(title, title2);
  EXPECT_EQ(time, time2);
  EXPECT_TRUE(t16 == t162);
}

TEST_F(FstreamTest, DamagedLengthIsRejected) {
  std::string file = path("bad.dat");
  {
    std::ofstream out(file, std::ios::binary);
    const char rec[12] = {9, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}; // length 9 > 8
    out.write(rec, 12);
    // The length 3 covers "/a/", so its last counted byte is '/' and not a NUL; the 8 bytes are
    // also far short of the 256 a location takes.
    const char loc[8] = {3, 0, 0, 0, '/', 'a', '/', 'b'}; // text without its NUL
    out.write(loc, 8);
  }
  QSXFstream in(file.c_str());
  ASSERT_EQ(1, in.open(0x8004, QSX_SHARE_ALL));
  QSXIndexID id;
  id.read(in);
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(0u, id.get_length());
  // Without this clear, the fail checked below could stem from the first record.
  in.clear();
  QSXLocation loc;
  loc.read(in); // truncated and unterminated
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(0u, loc.get_length());
}

} // namespace
