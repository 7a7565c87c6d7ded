// Search scopes: the data-stream form of the ids, the id length limit, clones and the scope list.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/index/searchscope.h"
#include "tests/support/qsxtest.h"

namespace {

// Builds scope entries from short literal ids and checks them through the bytes they write, which
// hexOf turns into readable text. The first two tests cover the record layout and its largest id,
// including what a refused id leaves behind. The last one follows entries through add, addAll and
// clone. A buffer handed out by getDataStream belongs to the caller, so the tests put it into a
// unique_ptr.
QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

std::string hexOf(const char *p, unsigned long n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned long i = 0; i < n; ++i) {
    if (i) out += ' ';
    // Without the cast, a byte of 0x80 or above could be a negative char and index before the
    // digit table.
    out += digits[static_cast<unsigned char>(p[i]) >> 4];
    out += digits[static_cast<unsigned char>(p[i]) & 15];
  }
  return out;
}

} // namespace

TEST(SearchScope, DataStreamOfDocumentAndGroupIds) {
  QSXDocScope docs(idOf("IDX1"));
  QSXDocGroupScope groups(idOf("IDX1"));
  for (const char *id : {"A1", "B22"}) {
    docs.addDocID(QSXVarChar(id));
    groups.addDocGroupID(QSXVarChar(id));
  }
  struct Case {
    const char *name;
    const QSXScopeEntryBase &entry;
    // Each record is a length byte that counts itself, a type byte (51 document, 50 group) and the
    // id: "A1" gives 2 + 2 = 04, "B22" gives 05.
    const char *hex;
  } cases[] = {{"documents", docs, "04 51 41 31 05 51 42 32 32"},
               {"groups", groups, "04 50 41 31 05 50 42 32 32"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // get_dataLength counts four bytes on top of each id, (2 + 4) + (3 + 4) = 13, while the stream
    // adds only two, hence 9 below.
    EXPECT_EQ(13u, c.entry.get_dataLength());
    char *buffer = nullptr;
    const unsigned long n = c.entry.getDataStream(buffer);
    // Taken over before the assertions, since a failing ASSERT returns from the test at once.
    std::unique_ptr<char[]> owned(buffer);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(9u, n);
    EXPECT_EQ(c.hex, hexOf(buffer, n));
  }
  // No ids: nothing written, nothing allocated, the caller's pointer untouched.
  QSXDocScope whole(idOf("IDX1"));
  char marker = 0;
  char *buffer = &marker;
  EXPECT_EQ(0u, whole.getDataStream(buffer));
  EXPECT_EQ(&marker, buffer);
  EXPECT_EQ(0u, whole.write2DS(&marker));
}

TEST(SearchScope, IdsLongerThanTheLengthByteAllowsAreRefused) {
  QSXDocScope docs(idOf("IDX1"));
  // 253 characters plus the length and type bytes make 255, the most one byte can hold; 254 would
  // need 256.
  const std::string longest(253, 'a');
  docs.addDocID(QSXVarChar(longest.data(), longest.size()));
  EXPECT_EQ(257u, docs.get_dataLength());
  const std::string tooLong(254, 'b');
  EXPECT_EQ(116u, errorIdOf([&] { docs.addDocID(QSXVarChar(tooLong.data(), tooLong.size())); }));
  QSXDocGroupScope groups(idOf("IDX1"));
  EXPECT_EQ(116u, errorIdOf([&] { groups.addDocGroupID(QSXVarChar(tooLong.data(), tooLong.size())); }));
  // A refused id must leave the entry as it was, in count and in length.
  EXPECT_EQ(0u, groups.get_dataLength());
  EXPECT_EQ(1u, docs.numberOfIds());
  EXPECT_EQ(257u, docs.get_dataLength());
  char *buffer = nullptr;
  const unsigned long n = docs.getDataStream(buffer);
  std::unique_ptr<char[]> owned(buffer);
  ASSERT_EQ(255u, n);
  EXPECT_EQ(255, static_cast<unsigned char>(buffer[0]));
}

TEST(SearchScope, AddClonesInOrderWithoutTheReturnCode) {
  QSXDocScope a(idOf("A"));
  a.addDocID(QSXVarChar("d1"));
  a.set_accessible(1);
  // Nonzero, so that the 0 expected in the copy shows the code was not carried over.
  a.set_returnCode(12);
  QSXDocGroupScope b(idOf("B"));
  QSXSearchScope first;
  first.add(&a);
  first.add(&b);
  QSXSearchScope all;
  all.addAll(first);
  // The two entries present at the start become four; a loop that followed the growing count would
  // not end.
  all.addAll(all); // a scope added to itself copies each entry once
  ASSERT_EQ(4u, all.numberOfEntries());
  const char *expected[] = {"A", "B", "A", "B"};
  // Index ids are held blank-padded to eight characters, so "A" is compared with seven blanks
  // after it.
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::string(expected[i]) + std::string(7, ' '),
              std::string(all.entryAt(i).get_indexID().get_value(), 8));
  const QSXScopeEntryBase &copy = all.entryAt(0);
  EXPECT_NE(&a, &copy);
  EXPECT_EQ(1, copy.isAccessible());
  EXPECT_EQ(0, copy.get_returnCode());
  EXPECT_EQ(a.get_dataLength(), copy.get_dataLength());
  ASSERT_EQ(1u, copy.numberOfIds());
  // Different addresses show that the clone holds its own id bytes.
  EXPECT_NE(a.idAt(0).get_data(), copy.idAt(0).get_data());
  // A group entry's clone is a group entry.
  b.addDocGroupID(QSXVarChar("g"));
  std::unique_ptr<QSXScopeEntryBase> groupCopy(b.clone());
  char buf[16];
  ASSERT_EQ(3u, groupCopy->write2DS(buf));
  EXPECT_EQ("03 50 67", hexOf(buf, 3));
}
