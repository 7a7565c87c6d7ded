// The document error table "kovdocer.dat": file layout, the sequence digit, the data-stream
// form, deletion, corrupt and torn files, and kills at every step of append and deleteEntries.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "formats/docerrtable.h"
#include "services/buffer/buffer.h"
#include "services/error/holders.h"
#include "services/records/documentid.h"
#include "tests/support/killstep.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

QSXSMEnvironment &environment() {
  static char storage[16];
  return *reinterpret_cast<QSXSMEnvironment *>(storage); // kept, never used by the table
}

std::string idOf(const QSXDETDocEntry &e) {
  return std::string(reinterpret_cast<const char *>(e.get_id()), e.get_idLength());
}

struct TableFixture : ::testing::Test {
  void SetUp() override {
    location = QSXLocation(dir.path().c_str());
    table.init(environment(), location);
  }
  std::string file() { return dir.file("kovdocer.dat"); }
  std::vector<std::string> ids() {
    QSXDETDocEntryList all;
    QSXDocumentErrorTable t;
    t.init(environment(), location);
    t.read(all);
    std::vector<std::string> out;
    for (const QSXDETDocEntry &e : all) out.push_back(idOf(e));
    return out;
  }
  KovTempDir dir;
  QSXLocation location;
  QSXDocumentErrorTable table;
};

TEST_F(TableFixture, FileLayout) {
  EXPECT_EQ(readFileBytes(file()), std::string("kovdocer.dat\0\0\0\0", 16));
  table.add(QSXDocumentID(std::string(300, 'x').c_str()), "diagnosis text..", "CD601");
  table.add(QSXDocumentID("doc2"), "short", "RD212");  // shorter than the traced 16
  EXPECT_EQ(table.get_addedCount(), 2u);
  EXPECT_EQ(table.append(), 2u);
  EXPECT_TRUE(table.get_pending().empty());
  std::string bytes = readFileBytes(file());
  ASSERT_EQ(bytes.size(), 16u + 272u + 21u);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
  EXPECT_EQ(load_u32le(p + 12), 2u);
  EXPECT_EQ(bytes.substr(16, 5), "CD601");
  EXPECT_EQ(load_u16le(p + 16 + 15), 255); // the first 255 bytes of the id
  EXPECT_EQ(p[16 + 13 + 1], 0);            // sequence, little-endian 16-bit
  EXPECT_EQ(bytes.substr(16 + 272, 5), "RD212");
  EXPECT_EQ(bytes.substr(16 + 272 + 17), "doc2");
  EXPECT_EQ(table.append(), 2u); // nothing pending: the count
  EXPECT_EQ(ids(), (std::vector<std::string>{std::string(255, 'x'), "doc2"}));
}

TEST_F(TableFixture, SequenceDigitsCountModuloTen) {
  // The process's counter: each entry takes the next digit, 9 is followed by 0.
  std::string digits;
  for (int i = 0; i < 11; ++i)
    digits += static_cast<char>('0' + QSXDETDocEntry(QSXDocumentID("d"), "CD601").get_sequence());
  for (int i = 1; i < 11; ++i) EXPECT_EQ(digits[i] - '0', (digits[i - 1] - '0' + 1) % 10) << digits;
  // A fresh process starts at 1.
  FILE *p = popen(FMT_SEQ_CHILD, "r");
  ASSERT_NE(p, nullptr);
  char line[32] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_STREQ(line, "12345678901\n");
}

TEST_F(TableFixture, ThousandPendingEntriesAreWrittenAtOnce) {
  for (int i = 0; i < 999; ++i) table.add(QSXDocumentID(("d" + std::to_string(i)).c_str()), nullptr, "CD601");
  EXPECT_EQ(ids().size(), 0u);
  table.add(QSXDocumentID("last"), nullptr, "CD601");
  EXPECT_TRUE(table.get_pending().empty());
  EXPECT_EQ(ids().size(), 1000u);
  // With a spill the table leaves the write to it (its owner holds the file's lock then).
  int spills = 0;
  table.set_spill([&] {
    ++spills;
    EXPECT_EQ(ids().size(), 1000u);
    EXPECT_EQ(table.append(), 2000u);
  });
  for (int i = 0; i < 999; ++i) table.add(QSXDocumentID("again"), nullptr, "CD601");
  EXPECT_EQ(spills, 0);
  table.add(QSXDocumentID("again"), nullptr, "CD601");
  EXPECT_EQ(spills, 1);
  EXPECT_EQ(ids().size(), 2000u);
}

TEST_F(TableFixture, DataStreamForm) {
  QSXDETDocEntry ad(QSXDocumentID("doc-a"), "AD210");
  QSXDETDocEntry cd(QSXDocumentID("doc-c"), "CD601");
  QSXNormalBuffer buf(4096);
  buf.resetPosition();
  ad.write(buf);
  cd.write(buf);
  buf.Put("\x00\x05\x07\xD7\xC5", 5); // the list's end item
  buf.setEndToPosition();
  buf.resetPosition();
  unsigned char head[30];
  buf.getBytes(head, 30);
  // 550 S, 551 with the message number, 552 the time, then the id under 108 for AD210.
  EXPECT_EQ(hexOf(head, 10), "00 05 02 26 E2 00 09 02 27 C1");
  EXPECT_EQ(hexOf(head + 27, 3), "00 0A 00");
  unsigned char cp[2];
  buf.resetPosition();
  buf.skip(5 + 9 + 13 + 2);
  buf.getBytes(cp, 2);
  EXPECT_EQ(load_u16be(cp), 108);
  buf.resetPosition();

  QSXDETDocEntry back;
  ASSERT_TRUE(back.read(buf));
  EXPECT_EQ(idOf(back), "doc-a");
  EXPECT_TRUE(back.sameFailure(ad));
  ASSERT_TRUE(back.read(buf));
  EXPECT_EQ(std::string(back.get_reason(), 5), "CD601");
  EXPECT_TRUE(back.sameFailure(cd));
  EXPECT_FALSE(back == cd); // the sequence digit does not travel
  EXPECT_FALSE(back.read(buf)); // the end item

  // Entries out of form restore the position and raise 116; so does an id of 256 bytes.
  QSXNormalBuffer bad(4096);
  bad.resetPosition();
  bad.put(QSXDsItemHdr(550, QSX_DS_START));
  bad.put(QSXDsULongItem(551, QSX_DS_ATOMIC, 2005));
  bad.put(QSXDsCharItem(552, QSX_DS_ATOMIC, "12345678", 8, 1));
  std::string longId(256, 'i');
  bad.put(QSXDsCharItem(106, QSX_DS_ATOMIC, longId.data(), 256, 1));
  bad.put(QSXDsItemHdr(550, QSX_DS_END));
  bad.setEndToPosition();
  bad.resetPosition();
  EXPECT_EQ(errorIdOf([&] { (void)back.read(bad); }), 116u);
  EXPECT_EQ(bad.getCurrentLength(), 0u);
}

TEST_F(TableFixture, DeleteMatchesWithoutTheSequenceDigit) {
  for (const char *id : {"a", "b", "c"}) table.add(QSXDocumentID(id), nullptr, "CD601");
  QSXDETDocEntryList stored;
  ASSERT_EQ(table.append(), 3u);
  table.read(stored);
  QSXDETDocEntry fromRequest = stored[1];
  fromRequest.set_sequence(0); // as a delete request built from a data stream
  unsigned long remaining = 99;
  table.deleteEntries(QSXDETDocEntryEqualityList{fromRequest}, remaining);
  EXPECT_EQ(remaining, 2u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(readFileBytes(file()).size(), 16u + 2 * 18u);
  EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t *>(readFileBytes(file()).data()) + 12), 2u);
  EXPECT_EQ(errorIdOf([&] { table.deleteEntries({}, remaining); }), 1087u);

  table.deleteAll();
  EXPECT_FALSE(fileExists(file()));
  table.deleteAll(); // nothing there: nothing happens
  QSXDETDocEntryList none;
  table.read(none);
  EXPECT_TRUE(none.empty());
  table.deleteEntries(QSXDETDocEntryEqualityList{fromRequest}, remaining);
  EXPECT_EQ(remaining, 0u);
}

TEST_F(TableFixture, TornAndCorruptFiles) {
  for (const char *id : {"a", "b"}) table.add(QSXDocumentID(id), nullptr, "CD601");
  table.append();
  std::string whole = readFileBytes(file());
  // A torn last entry ends the table; the next append cuts it off. The stored count is ignored.
  std::string torn = whole + whole.substr(16, 10);
  store_u32le(reinterpret_cast<uint8_t *>(&torn[12]), 77);
  writeFileBytes(file(), torn);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  table.add(QSXDocumentID("c"), nullptr, "CD601");
  EXPECT_EQ(table.append(), 3u);
  EXPECT_EQ(readFileBytes(file()).size(), whole.size() + 18u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));

  // An idLength above 255 is corruption.
  std::string corrupt = readFileBytes(file());
  store_u16le(reinterpret_cast<uint8_t *>(&corrupt[16 + 18 + 15]), 256);
  writeFileBytes(file(), corrupt);
  QSXDETDocEntryList entries;
  EXPECT_EQ(errorIdOf([&] { table.read(entries); }), 1002u);

  // A header cut short counts as an empty table and is made whole again.
  writeFileBytes(file(), "kovdoc");
  QSXDocumentErrorTable again;
  again.init(environment(), location);
  EXPECT_EQ(readFileBytes(file()).size(), 16u);
}

// Kills at every step (tests/support/killstep.h): true when the child was killed.
template <class Op> bool runKilledAt(int n, Op op) { return kovRunKilledAt(n, op) == 9; }

TEST_F(TableFixture, KillAtAnyStepLeavesATableThatReads) {
  for (const char *id : {"old1", "old2"}) table.add(QSXDocumentID(id), nullptr, "CD601");
  table.append();
  std::string before = readFileBytes(file());
  const std::vector<std::string> old = {"old1", "old2"};
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("append killed at call " + std::to_string(n));
    writeFileBytes(file(), before);
    bool killed = runKilledAt(n, [&] {
      QSXDocumentErrorTable t;
      t.init(environment(), location);
      for (const char *id : {"new1", "new2", "new3"}) t.add(QSXDocumentID(id), nullptr, "CD602");
      t.append();
    });
    std::vector<std::string> got = ids();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2), old);
    for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], "new" + std::to_string(i - 1));
    // The next append cuts whatever a kill left torn.
    table.add(QSXDocumentID("after"), nullptr, "CD603");
    EXPECT_EQ(table.append(), got.size() + 1);
    EXPECT_EQ(ids().back(), "after");
    if (!killed) break;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(n, 3);

  for (n = 1;; ++n) {
    SCOPED_TRACE("deleteEntries killed at call " + std::to_string(n));
    writeFileBytes(file(), before);
    QSXDETDocEntryList stored;
    table.read(stored);
    bool killed = runKilledAt(n, [&] {
      QSXDocumentErrorTable t;
      t.init(environment(), location);
      unsigned long remaining = 0;
      t.deleteEntries(QSXDETDocEntryEqualityList{stored[0]}, remaining);
    });
    std::vector<std::string> got = ids();
    EXPECT_TRUE(got == old || got == std::vector<std::string>{"old2"});
    coRemoveReplaceLeftovers(file());
    if (!killed) {
      EXPECT_EQ(got, std::vector<std::string>{"old2"});
      break;
    }
    ASSERT_LT(n, 100);
  }
}

} // namespace
