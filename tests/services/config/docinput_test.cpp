// The document input table: file bytes, lookups, the request forms, refused input and the
// fuzz replay of the entry checker.

#include <cerrno>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/syscalls.h"
#include "services/buffer/buffer.h"
#include "services/config/docinput.h"
#include "test_util.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/syscallguard.h"

namespace {
const std::string kEmpty("KOVDOCIN\0\0", 10);
const std::string kGeneral16("\x00\x0C\x01\x00\x10\x03\x52\x17\x7B\xFF\xFF\xFF", 12);

std::string sizeField(const std::string &file) { return hexOf(file.substr(8, 2)); }

// A buffer holding one character item with `data`, positioned at its start.
void putTableItem(QSXNormalBuffer &b, const std::string &data) {
  QSXDsCharItem item(0x811, 0x41, data.data(), static_cast<unsigned short>(data.size()), 0);
  b.put(item);
  b.resetPosition();
}

class DocInputTable : public ::testing::Test {
protected:
  std::string file() const { return dir.file("kovdocin.dat"); }
  std::string bytes() const { return readFile(file()); }
  TempDir dir;
};
}  // namespace

TEST_F(DocInputTable, CreateWritesTheHeaderOnce) {
  QSXDocumentInputTable t(dir.location());
  EXPECT_EQ(file(), t.getFileName());
  t.create();
  EXPECT_EQ(kEmpty, bytes());
  t.create();  // an existing good table is left alone
  EXPECT_EQ(kEmpty, bytes());
  writeFile(file(), "KOVDOCIX\0\0");
  EXPECT_EQ(1002u, errorIdOf([&] { t.create(); }));
  writeFile(file(), "KOVDOC");
  EXPECT_EQ(1002u, errorIdOf([&] { t.open(QSX_FSTREAM_READ); }));
  TempDir other;
  QSXDocumentInputTable missing(other.location());
  EXPECT_EQ(1000u, errorIdOf([&] { missing.open(QSX_FSTREAM_READWRITE); }));
  EXPECT_FALSE(fileExists(other.file("kovdocin.dat")));  // opening does not create it
}

TEST_F(DocInputTable, GeneralDefaultAndExcludeEntryBytes) {
  QSXDocumentInputTable t(dir.location());
  t.create();
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 16, 850, 6011);
  EXPECT_EQ(1, general.isGeneralDefault());
  t.setIndexingRules(general);
  std::string b = bytes();
  ASSERT_EQ(22u, b.size());
  EXPECT_EQ("0C 00", sizeField(b));
  EXPECT_EQ(hexOf(kGeneral16), hexOf(b.substr(10)));

  // Setting it again overwrites the same 12 bytes.
  QSXDefaultDitEntry again(QSXDefaultDitEntry::generalExtension, 17, 819, 2511);
  t.setIndexingRules(again);
  b = bytes();
  ASSERT_EQ(22u, b.size());
  EXPECT_EQ("00 0C 01 00 11 03 33 09 CF FF FF FF", hexOf(b.substr(10)));

  QSXExcludeDitEntry tmp("tmp");
  t.setIndexingRules(tmp);
  b = bytes();
  ASSERT_EQ(28u, b.size());
  EXPECT_EQ("12 00", sizeField(b));
  EXPECT_EQ("00 06 02 74 6D 70", hexOf(b.substr(22)));
  t.setIndexingRules(tmp);  // the same exclude entry again: nothing grows
  EXPECT_EQ(28u, bytes().size());

  // set(entry) makes the table that one entry and cuts the file behind it.
  t.set(general);
  EXPECT_EQ(kEmpty.substr(0, 8) + std::string("\x0C\x00", 2) + kGeneral16, bytes());
}

TEST_F(DocInputTable, IndexingRulesByExactExtension) {
  QSXDocumentInputTable t(dir.location());
  t.create();
  QSXDefaultDitEntry txt("txt", 1, 850, 2511);
  t.setIndexingRules(txt);
  QSXDefaultDitEntry html("html", 2, 1208, 2511);
  t.setIndexingRules(html);

  QSXDefaultDitEntry upper("TXT", 9, 9, 9);
  EXPECT_EQ(0, t.getIndexingRules(upper));
  EXPECT_EQ(9, upper.get_format());
  QSXDefaultDitEntry gen(QSXDefaultDitEntry::generalExtension, 7, 7, 7);
  EXPECT_EQ(0, t.getIndexingRules(gen));  // no fallback to a general default
  EXPECT_EQ(7, gen.get_ccsid());

  QSXDefaultDitEntry query("html", 0, 0, 0);
  ASSERT_EQ(1, t.getIndexingRules(query));
  EXPECT_EQ(2, query.get_format());
  EXPECT_EQ(1208, query.get_ccsid());
  EXPECT_EQ(2511, query.get_language());
  EXPECT_STREQ("html", query.get_extension());

  // An exclude entry for txt does not answer a default query for txt.
  QSXExcludeDitEntry ex("log");
  t.setIndexingRules(ex);
  QSXDefaultDitEntry log("log", 0, 0, 0);
  EXPECT_EQ(0, t.getIndexingRules(log));
}

TEST_F(DocInputTable, RequestForms) {
  QSXDocumentInputTable t(dir.location());
  t.create();
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 16, 850, 6011);
  t.setIndexingRules(general);

  QSXNormalBuffer out;
  t.write(out);
  EXPECT_EQ("00 11 08 11 41 " + hexOf(kGeneral16), hexOf(writtenBytes(out)));

  // The default entry as three items, and back.
  QSXNormalBuffer items;
  QSXDefaultDitEntry e("doc", 16, 850, 6011);
  e.write(items);
  EXPECT_EQ("00 07 02 2C C1 00 10 00 07 00 73 C1 03 52 00 07 00 74 C1 17 7B",
            hexOf(writtenBytes(items)));
  items.resetPosition();
  QSXDefaultDitEntry back;
  back.read(items);
  EXPECT_EQ(1, back.isGeneralDefault());
  EXPECT_EQ(16, back.get_format());
  EXPECT_EQ(6011, back.get_language());

  // A first item with the code point 0x73 is refused and the buffer stays where it was.
  QSXNormalBuffer wrong;
  wrong.put(QSXDsUShortItem(0x73, 0xC1, 1));
  wrong.put(QSXDsUShortItem(0x73, 0xC1, 2));
  wrong.put(QSXDsUShortItem(0x74, 0xC1, 3));
  wrong.resetPosition();
  QSXDefaultDitEntry refused;
  EXPECT_EQ(116u, errorIdOf([&] { refused.read(wrong); }));
  EXPECT_EQ(0u, wrong.getCurrentLength());
  // So is a wrong code point in the last item, after two good ones.
  QSXNormalBuffer late;
  late.put(QSXDsUShortItem(0x22C, 0xC1, 1));
  late.put(QSXDsUShortItem(0x73, 0xC1, 2));
  late.put(QSXDsUShortItem(0x75, 0xC1, 3));
  late.resetPosition();
  EXPECT_EQ(116u, errorIdOf([&] { refused.read(late); }));
  EXPECT_EQ(0u, late.getCurrentLength());

  // set(buffer) replaces the entries; a shorter table cuts the file.
  QSXExcludeDitEntry a("aaaaaaaa");
  t.setIndexingRules(a);
  ASSERT_EQ(33u, bytes().size());
  QSXNormalBuffer in;
  putTableItem(in, std::string("\x00\x05\x02pdf", 5));
  t.set(in);
  EXPECT_EQ(kEmpty.substr(0, 8) + std::string("\x05\x00\x00\x05\x02pdf", 7), bytes());
  QSXExcludeDitEntry stale("aaaaaaaa");
  t.open(QSX_FSTREAM_READ);
  EXPECT_EQ(0, t.locate(stale));  // nothing of the longer table stays visible
  t.close();
}

TEST_F(DocInputTable, MalformedRequestEntriesAreRefused) {
  QSXDocumentInputTable t(dir.location());
  t.create();
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 16, 850, 6011);
  t.setIndexingRules(general);
  const std::string before = bytes();

  struct Case {
    const char *name;
    std::string data;
  } cases[] = {
      {"cut header", std::string("\x00", 1)},
      {"length 0", std::string("\x00\x00\x02", 3)},
      {"length below header", std::string("\x00\x02\x02", 3)},
      {"default shorter than its fixed part", std::string("\x00\x05\x01\x00\x10", 5)},
      {"unknown kind", std::string("\x00\x04\x09x", 4)},
      {"runs past the data", std::string("\x00\x09\x02txt", 6)},
      {"good then bad", std::string("\x00\x05\x02pdf\x00\x01", 7)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXNormalBuffer in;
    putTableItem(in, c.data);
    EXPECT_EQ(116u, errorIdOf([&] { t.set(in); }));
    EXPECT_EQ(before, bytes());
    EXPECT_NE(0u, qsxDitCheckEntries(reinterpret_cast<const uint8_t *>(c.data.data()),
                                     c.data.size()));
  }
  EXPECT_EQ(0u, qsxDitCheckEntries(nullptr, 0));
  EXPECT_EQ(0u, qsxDitCheckEntries(reinterpret_cast<const uint8_t *>(kGeneral16.data()), 12));
}

TEST_F(DocInputTable, DamagedFilesStopTheScan) {
  QSXDocumentInputTable t(dir.location());
  struct Case {
    const char *name;
    std::string entries;
  } cases[] = {
      {"stored length 0", std::string("\x00\x00\x01", 3)},
      {"stored length 2", std::string("\x00\x02\x02", 3)},
      {"default of length 5", std::string("\x00\x05\x01xx", 5)},
      {"past the end", kGeneral16.substr(0, 11)},
      {"cut header", std::string("\x00", 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = kEmpty.substr(0, 8) + std::string(2, '\0') + c.entries;
    writeFile(this->file(), file);
    QSXDefaultDitEntry q("doc", 0, 0, 0);
    EXPECT_EQ(1002u, errorIdOf([&] { t.getIndexingRules(q); }));
    QSXExcludeDitEntry ex("doc");
    EXPECT_EQ(1002u, errorIdOf([&] { t.setIndexingRules(ex); }));
    EXPECT_EQ(file, bytes());
  }
}

TEST_F(DocInputTable, SizeFieldCannotOverflow) {
  // One exclude entry of 65000 bytes: a further 603-byte entry would pass 65535.
  std::string big("\xFD\xE8\x02", 3);
  big += std::string(65000 - 3, 'a');
  std::string file = kEmpty.substr(0, 8) + std::string("\xE8\xFD", 2) + big;
  writeFile(this->file(), file);
  QSXDocumentInputTable t(dir.location());
  QSXExcludeDitEntry more(std::string(600, 'b').c_str());
  EXPECT_EQ(1003u, errorIdOf([&] { t.setIndexingRules(more); }));
  EXPECT_EQ(file, bytes());
  QSXExcludeDitEntry fits(std::string(500, 'c').c_str());
  t.setIndexingRules(fits);
  EXPECT_EQ(65010u + 503u, bytes().size());
}

TEST_F(DocInputTable, FailedRewriteKeepsTheOldTable) {
  QSXDocumentInputTable t(dir.location());
  t.create();
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 16, 850, 6011);
  t.setIndexingRules(general);
  const std::string before = bytes();
  // Fail the data sync, then the rename, of the new file: the change is reported, the old
  // table stays whole.
  KovSysCallsGuard saved;
  coSysCalls().fdatasync = [](int) -> int {
    errno = EIO;
    return -1;
  };
  QSXExcludeDitEntry ex("tmp");
  unsigned long e1 = errorIdOf([&] { t.setIndexingRules(ex); });
  saved.restore();
  coSysCalls().rename = [](const char *, const char *) -> int {
    errno = ENOSPC;
    return -1;
  };
  unsigned long e2 = errorIdOf([&] { t.set(general); });
  saved.restore();
  EXPECT_EQ(1003u, e1);
  EXPECT_EQ(1003u, e2);
  EXPECT_EQ(before, bytes());
  QSXDefaultDitEntry q(QSXDefaultDitEntry::generalExtension, 0, 0, 0);
  EXPECT_EQ(1, t.getIndexingRules(q));  // the object stays usable
}

TEST(DocInputFuzz, ReplaySeeds) {
  std::string dirName = std::string(KOV_FIXTURE_DIR) + "/fuzz/docin/";
  ASSERT_TRUE(fileExists(dirName)) << dirName;
  int files = 0;
  for (const std::string &n : dirEntries(dirName)) {
    SCOPED_TRACE(n);
    std::string data = readFile(dirName + n);
    EXPECT_EQ(0, qsxDitEntryFuzzEntry(reinterpret_cast<const uint8_t *>(data.data()), data.size()));
    // Every prefix too: cut entries must be handled as cleanly as whole ones.
    for (size_t k = 0; k < data.size() && k < 64; ++k)
      qsxDitEntryFuzzEntry(reinterpret_cast<const uint8_t *>(data.data()), k);
    ++files;
  }
  EXPECT_GT(files, 0);
}
