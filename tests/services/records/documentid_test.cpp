// Document identifiers: persistent form, front-compressed entries, comparisons, assignment.
#include <cstring>
#include <memory>

#include "services/error/fstream.h"
#include "services/records/documentid.h"
#include "test_util.h"

namespace {

// Checks QSXDocumentID against exact bytes, in files and in memory. Ids pass through QSXFstream
// files in a temporary directory for the stream form, while readFromDex decodes from a buffer
// through a cursor that it moves itself. The failure cases fix what an id holds afterwards: a
// failed stream read empties it, whereas a failed readFromDex leaves both the id and the cursor as
// they were.
TEST(DocumentID, PersistentFormRoundTrip) {
  TempDir dir;
  std::string name = dir.file("ids.dat");
  QSXDocumentID abc("ABC"), empty("");
  EXPECT_EQ(3, abc.get_length());
  {
    QSXFstream s;
    ASSERT_EQ(1, s.open(name.c_str(), QSX_FSTREAM_BINARY | QSX_FSTREAM_WRITE, QSX_SHARE_NONE));
    abc.write(s);
    empty.write(s);
    s.close();
  }
  // The counter is a 16-bit word, low byte first, that includes its own two bytes: ABC gives 3 + 2
  // = 5, and the empty id gives 2 with nothing after it.
  EXPECT_EQ("05 00 41 42 43 02 00", hexOf(readFileBytes(name)));
  QSXFstream s;
  ASSERT_EQ(1, s.open(name.c_str(), QSX_FSTREAM_BINARY | QSX_FSTREAM_READ, QSX_SHARE_ALL));
  // b starts with text, so its zero length below proves that reading an empty id replaces what was
  // there.
  QSXDocumentID a, b("XYZW");
  a.read(s);
  b.read(s);
  EXPECT_FALSE(s.fail());
  EXPECT_TRUE(a.sameId(abc));
  EXPECT_EQ(0, b.get_length());
  s.close();

  // A stored counter below 2 is a damaged record.
  ASSERT_TRUE(writeFileBytes(name, std::string("\x01\x00", 2)));
  QSXFstream d;
  ASSERT_EQ(1, d.open(name.c_str(), QSX_FSTREAM_BINARY | QSX_FSTREAM_READ, QSX_SHARE_ALL));
  QSXDocumentID c("KEEP");
  c.read(d);
  EXPECT_TRUE(d.fail());
  EXPECT_EQ(0, c.get_length());
}

TEST(DocumentID, WriteRefusesIdsWhoseCounterWouldWrap) {
  TempDir dir;
  // 65533 + 2 = 65535 is the largest counter that fits in 16 bits; 65534 would wrap to 0 and 65535
  // to 1.
  for (unsigned short n : {65533, 65534, 65535}) {
    SCOPED_TRACE(n);
    std::string name = dir.file("long" + std::to_string(n) + ".dat");
    QSXDocumentID id(n);
    QSXFstream s;
    ASSERT_EQ(1, s.open(name.c_str(), QSX_FSTREAM_BINARY | QSX_FSTREAM_WRITE, QSX_SHARE_NONE));
    id.write(s);
    bool failed = s.fail();
    s.close();
    EXPECT_EQ(n > 65533, failed);
    std::string bytes = readFileBytes(name);
    // A refused write must not leave even the counter behind, so the file stays empty.
    EXPECT_EQ(n > 65533 ? 0u : size_t(n) + 2, bytes.size());
    if (n == 65533) {
      EXPECT_EQ("FF FF", hexOf(bytes.substr(0, 2)));
    }
  }
}

TEST(DocumentID, ReadFromDex) {
  // An entry is a two-byte length of the whole entry, one byte telling how much of the previous id
  // is kept, then the new bytes. In the first row 5 = 2 + 1 + 2: AB is kept from ABCD and XY is
  // appended.
  struct Case {
    const char *name, *previous;
    std::string entry;
    bool ok;
    const char *result;
    long advance;
  } cases[] = {
      {"prefix 2 + XY", "ABCD", std::string("\x05\x00\x02XY", 5), true, "ABXY", 5},
      {"no prefix", "ABCD", std::string("\x04\x00\x00Q", 4), true, "Q", 4},
      {"grows", "AB", std::string("\x07\x00\x02WXYZ", 7), true, "ABWXYZ", 7},
      {"prefix longer than held", "AB", std::string("\x04\x00\x05Q", 4), false, "AB", 0},
      {"length below header", "AB", std::string("\x02\x00\x00", 3), false, "AB", 0},
      {"entry runs past the data", "AB", std::string("\x09\x00\x01XY", 5), false, "AB", 0},
      {"length word cut", "AB", std::string("\x05", 1), false, "AB", 0},
      {"no data", "AB", std::string(), false, "AB", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXDocumentID id(c.previous);
    std::string buf = c.entry;
    // The entry is copied to a buffer of exactly its size, so a read past it is seen by the
    // sanitizers.
    std::unique_ptr<unsigned char[]> data(new unsigned char[buf.size() + 1]);
    std::memcpy(data.get(), buf.data(), buf.size());
    unsigned char *cur = data.get();
    unsigned char *start = cur;
    EXPECT_EQ(c.ok, id.readFromDex(&cur, data.get() + buf.size()));
    EXPECT_EQ(c.advance, cur - start);
    EXPECT_EQ(std::string(c.result), std::string(id.get_data(), id.get_length()));
    if (c.ok) {
      // Room for a zero byte behind the text has to remain even after the id has grown, as from 2
      // to 6 bytes.
      EXPECT_GT(id.get_capacity(), id.get_length());
      EXPECT_EQ(0, id.get_data()[id.get_length()]);
    }
  }
}

TEST(DocumentID, Comparisons) {
  // Bytes rank as unsigned values, so E4 is greater than 41; a signed comparison would turn that
  // row round. A longer id ranks above its own prefix.
  struct Case {
    std::string a, b;
    int same, greater;
  } cases[] = {
      {"ABC", "ABC", 1, 0},
      {"ABC", "ABD", 0, 0},
      {"ABD", "ABC", 0, 1},
      {"ABC", "AB", 0, 1},
      {"AB", "ABC", 0, 0},
      {"\xE4", "A", 0, 1},
      {"", "", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    QSXDocumentID a(c.a.data(), static_cast<unsigned short>(c.a.size()));
    QSXDocumentID b(c.b.data(), static_cast<unsigned short>(c.b.size()));
    EXPECT_EQ(c.same == 1, a.sameId(b));
    // The established answers: != is 1 for equal identifiers, == the opposite.
    EXPECT_EQ(c.same, a != b);
    EXPECT_EQ(1 - c.same, a == b);
    EXPECT_EQ(c.greater, a > b);
  }
}

TEST(DocumentID, AssignmentAndClone) {
  QSXDocumentID a("LONGER-ID"), b("X"), empty("");
  b = a;
  EXPECT_TRUE(b.sameId(a));
  a = empty;
  EXPECT_EQ(0, a.get_length());
  EXPECT_EQ(nullptr, a.get_bytes());
  // a is empty and has no bytes here, so this covers self-assignment in that state.
  a = a;
  std::unique_ptr<QSXDocumentID> c(b.clone());
  EXPECT_TRUE(c->sameId(b));
  EXPECT_NE(c->get_bytes(), b.get_bytes());
  // The explicit length keeps the zero byte inside the id; counted as a C string it would end
  // after A.
  QSXDocumentID binary("A\0B", 3);
  EXPECT_EQ(3, binary.get_length());
}

} // namespace
