// Kernel sessions: the temporary-file registry, SIGN and SOFF, scratch files and the session
// datasets with their work files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/fs/filename.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "engine/search/engine.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

std::string pidDigits() {
  char d[6] = {};
  qsx_lower_base37(d, static_cast<uint32_t>(getpid()), 5);
  return d;
}

// An engine for slot 1 with its registry, signed on through the dispatcher.
class Session : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
                QSXACTIVE);
    cb = engine.get_syscb();
    ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
  }
  int call(const char *code) {
    Wubsreqb *rb = engine.get_requestBlock();
    rb->setCode(code);
    return qsx_engine_call(cb, engine.get_userId(), rb, engine.get_dataArea());
  }
  void signOn() { ASSERT_EQ(call("SIGN"), 0); }
  std::string workFile(const char *logical) {
    char path[264];
    EXPECT_EQ(qsx_temp_file_path(path, logical, cb), 0);
    return path;
  }
  std::string msgId() { return std::string(engine.get_requestBlock()->msgId(), 5); }

  TestIndexDirs dirs;
  QSXEngine engine;
  Zebsyscb *cb = nullptr;
};

TEST_F(Session, RegistryNamesWorkFiles) {
  const char *tc = cb->area51->names.threadCode;
  std::string pid = pidDigits();
  struct Case {
    const char *logical;
    std::string file;
  } cases[] = {
      {"ZQKSDQ01", std::string("kov") + tc + "q01." + pid},
      {"kovsdd01", std::string("kov") + tc + "d01." + pid},
      {"KOVBLSRTX", std::string("kov") + tc + "srt." + pid}, // cut to 8
      {"zqnwor1", "kovwor1." + pid},
      {"kovlarvs", "kovlarvs." + pid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logical);
    EXPECT_EQ(workFile(c.logical), dirs.work() + c.file);
  }
  char path[264];
  EXPECT_EQ(qsx_temp_file_path(path, "kovnone", cb), 8);
  EXPECT_EQ(qsx_temp_file_activate("kovnone", cb), 8);
  EXPECT_EQ(qsx_temp_file_open("kovnone", CO_KOPEN_CREATE, cb), -1);
  EXPECT_EQ(QSXSVFO("kovnone", "w+b", cb), -1);
  EXPECT_EQ(qsx_temp_file_path(path, "ko", cb), 8);
}

TEST_F(Session, CleanupDeletesActiveFilesOnceAndNeverFollowsLinks) {
  std::string w1 = workFile("kovwor1"), w2 = workFile("kovwor2"), w3 = workFile("kovwor3");
  // A planted link at a work-file name is replaced, not followed.
  std::string target = dirs.dir.file("target");
  ASSERT_TRUE(writeFileBytes(target, "keep"));
  ASSERT_EQ(symlink(target.c_str(), w1.c_str()), 0);
  QSXFileHandle h = qsx_temp_file_open("kovwor1", CO_KOPEN_CREATE, cb);
  ASSERT_GE(h, 0);
  int32_t at = -1;
  ASSERT_EQ(qsx_file_write(&at, 3, "new", h), 0);
  ASSERT_EQ(qsx_file_close(&h), 0);
  struct stat st;
  ASSERT_EQ(lstat(w1.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFileBytes(target), "keep");
  // A leftover of a dead process with the same id is replaced too.
  ASSERT_TRUE(writeFileBytes(w2, "leftover"));
  h = QSXSVFO("kovwor2", "w+b", cb);
  ASSERT_GE(h, 0);
  ASSERT_EQ(qsx_file_close(&h), 0);
  EXPECT_EQ(readFileBytes(w2), "");
  qsx_temp_file_remove("kovwor2", cb); // 'E'
  EXPECT_FALSE(fileExists(w2));
  ASSERT_TRUE(writeFileBytes(w2, "someone else's")); // must not be deleted a second time
  ASSERT_TRUE(writeFileBytes(w3, "registered only")); // ' ': not ours to delete
  qsx_temp_files_cleanup(cb, 1);
  EXPECT_EQ(cb->area51, nullptr);
  EXPECT_FALSE(fileExists(w1));
  EXPECT_TRUE(fileExists(w2));
  EXPECT_TRUE(fileExists(w3));
  EXPECT_TRUE(fileExists(target));
}

TEST_F(Session, ScratchFilesAreUniqueAndLeaveNothing) {
  QSXScratchFile *a = nullptr, *b = nullptr;
  QSXFileHandle ha = qsx_scratch_file_create(&a, 0); // slot 0 is taken as 1
  QSXFileHandle hb = qsx_scratch_file_create(&b, 1);
  ASSERT_GE(ha, 0);
  ASSERT_GE(hb, 0);
  std::string na = a->name->getAsCString(), nb = b->name->getAsCString();
  EXPECT_NE(na, nb);
  EXPECT_EQ(na.rfind(dirs.work() + "kov$$", 0), 0u);
  int32_t at = -1;
  EXPECT_EQ(qsx_file_write(&at, 2, "ab", ha), 0);
  EXPECT_EQ(qsx_scratch_file_free(a), 0);
  EXPECT_EQ(qsx_scratch_file_free(b), 0);
  EXPECT_EQ(qsx_scratch_file_free(nullptr), 0);
  EXPECT_FALSE(fileExists(na));
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
  QSXScratchFile *c = nullptr;
  EXPECT_EQ(qsx_scratch_file_create_in(&c, "/nonexistent/dir/"), -1);
  EXPECT_EQ(c, nullptr);
}

std::string headerBytes(const char *logical, uint8_t state, uint16_t largest) {
  std::string h(80, '\0');
  h[1] = 80;
  h.replace(20, 20, "*SESS.DATA-AUX.CNTL*");
  std::string name = logical;
  name.resize(8, ' ');
  h.replace(40, 8, name);
  h[64] = static_cast<char>(state);
  h[66] = static_cast<char>(largest & 0xFF);
  h[67] = static_cast<char>(largest >> 8);
  return h;
}

TEST_F(Session, SignOnOpensTheSignOnDatasetsAndSignOffRemovesThem) {
  signOn();
  const char *open[] = {"kovsdd01", "kovsdq01", "kovsdr01", "kovsdw01"};
  for (const char *l : open) {
    SCOPED_TRACE(l);
    EXPECT_EQ(hexOf(readFileBytes(workFile(l))), hexOf(headerBytes(l, 0x80, 0) + "\xFF\xFF"));
  }
  EXPECT_FALSE(fileExists(workFile("kovsds01")));
  EXPECT_EQ(dirEntries(dirs.work()).size(), 4u);
  // A dataset opened later (as a query opens its lists' datasets) makes its work file only when
  // a record must reach it: closed without keeping, it leaves no file behind.
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDS01"), 0);
  EXPECT_FALSE(fileExists(workFile("kovsds01")));
  ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDS01"), 0);
  EXPECT_FALSE(fileExists(workFile("kovsds01")));
  // Kept at close, it is written: header marked closed and the end mark.
  cb->sessionCb->sdDirectory->entries[4].closeMode = 'K';
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDS01"), 0);
  ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDS01"), 0);
  EXPECT_EQ(hexOf(readFileBytes(workFile("kovsds01"))), hexOf(headerBytes("kovsds01", '@', 0) + "\xFF\xFF"));
  // Reopened from its file and closed without keeping, the file goes.
  cb->sessionCb->sdDirectory->entries[4].openMode = 'K';
  cb->sessionCb->sdDirectory->entries[4].closeMode = 'N';
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDS01"), 0);
  ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDS01"), 0);
  EXPECT_FALSE(fileExists(workFile("kovsds01")));
  EXPECT_EQ(call("SIGN"), 20);
  EXPECT_EQ(msgId(), "SRE11");
  EXPECT_EQ(call("SOFF"), 0);
  EXPECT_EQ(cb->sessionCb, nullptr);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
}

TEST_F(Session, SignOnWithoutWorkDirectoryFailsCleanly) {
  ASSERT_EQ(rmdir(dirs.work().c_str()), 0);
  EXPECT_EQ(errorIdOf([&] { (void)call("SIGN"); }), reasexc::getExcID("CSA2A"));
  EXPECT_EQ(cb->sessionCb, nullptr);
  EXPECT_EQ(cb->currentSession, nullptr);
}

// A list record: used length, 6 zero bytes, key {number, name, sequence}, then `fill` bytes.
std::vector<uint8_t> listRecord(int16_t number, const char *name, int16_t seq, size_t length,
                                uint8_t fill = 0xA5) {
  std::vector<uint8_t> r(length, fill);
  store_u16le(r.data(), static_cast<uint16_t>(length));
  std::memset(r.data() + 2, 0, 6);
  store_u16le(r.data() + 8, static_cast<uint16_t>(number));
  std::memcpy(r.data() + 10, name, 8);
  store_u16le(r.data() + 18, static_cast<uint16_t>(seq));
  return r;
}

TEST_F(Session, DatasetRows) {
  signOn();
  // Mapping: a number code decides whatever the name.
  uint8_t dcKey[12] = {'D', 'C', 'Q', 'U', 'R', 'E', 'S', 'U', 'L', 'T', 0, 0};
  EXPECT_EQ(qsxsd_dataset_of_key(cb, dcKey), 0);
  std::vector<uint8_t> q = listRecord(3, "QURESULT", 1, 40);
  EXPECT_EQ(qsxsd_dataset_of_key(cb, q.data() + 8), 1);
  uint8_t wub[12] = {'W', 'U', 'B', 'S', 'P', 'A', 'N', ' ', 1, 0, 0, 0};
  EXPECT_EQ(qsxsd_dataset_of_key(cb, wub), 10);
  uint8_t unknown[12] = {1, 0, 'N', 'O', 'S', 'U', 'C', 'H', 'L', 'S', 0, 0};
  EXPECT_EQ(qsxsd_dataset_of_key(cb, unknown), -1);
  // Every list name finds its dataset; one changed byte finds none.
  struct Row {
    const char *name;
    int dataset;
  };
  const Row names[] = {{"ACCSOCCL", 0}, {"ACCSDELS", 0}, {"CANDDELS", 0}, {"NEWSDELS", 0}, {"QURYTEXT", 1},
                       {"QUARGUML", 1}, {"QURYOCCL", 1}, {"QURESULT", 1}, {"QURYDOCL", 1}, {"QUROPRTR", 2},
                       {"QURYPNDL", 2}, {"QURYFDLT", 2}, {"QURWORDL", 3}, {"SQRYOCCL", 4}, {"IQRYOCCL", 5},
                       {"JQRYOCCL", 6}, {"RANKOCCL", 11}};
  for (const auto &n : names) {
    std::vector<uint8_t> k = listRecord(7, n.name, 1, 40);
    EXPECT_EQ(qsxsd_dataset_of_key(cb, k.data() + 8), n.dataset) << n.name;
    k[17] ^= 0x20;
    EXPECT_EQ(qsxsd_dataset_of_key(cb, k.data() + 8), -1) << n.name;
  }
  const Row wubs[] = {{"WUBPDLU ", 7}, {"WUBUDLU ", 8}, {"WUBSECR ", 9}, {"WUBSPAN ", 10}};
  for (const auto &w : wubs) {
    uint8_t k[12] = {};
    std::memcpy(k, w.name, 8);
    EXPECT_EQ(qsxsd_dataset_of_key(cb, k), w.dataset) << w.name;
  }

  // Record length limits.
  std::vector<uint8_t> r20 = listRecord(3, "QURESULT", 1, 20), r21 = listRecord(3, "QURESULT", 1, 21);
  EXPECT_EQ(qsxsd03_put_record(cb, r20.data()), 8);
  EXPECT_EQ(qsxsd_reason(cb), 16);
  EXPECT_EQ(qsxsd03_put_record(cb, r21.data()), 0);
  EXPECT_EQ(qsxsd03_put_record(cb, r21.data()), 4); // SD012: replaced
  std::vector<uint8_t> big = listRecord(3, "QURESULT", 2, 8193);
  EXPECT_EQ(qsxsd03_put_record(cb, big.data()), 8);
  EXPECT_EQ(qsxsd03_put_record(cb, nullptr), 8);
  std::vector<uint8_t> reserved(24, 0);
  store_u16le(reserved.data(), 24);
  EXPECT_EQ(qsxsd03_put_record(cb, reserved.data()), 8); // maps to no dataset
  std::vector<uint8_t> notOpen = listRecord(3, "SQRYOCCL", 1, 30);
  EXPECT_EQ(qsxsd03_put_record(cb, notOpen.data()), 8); // SD015

  // A short buffer gets the start of the record with rc 4, reason 4.
  std::vector<uint8_t> r60 = listRecord(3, "QURYDOCL", 1, 60);
  ASSERT_EQ(qsxsd03_put_record(cb, r60.data()), 0);
  std::vector<uint8_t> buf(64, 0);
  uint8_t *p = buf.data();
  EXPECT_EQ(qsxsd02_get_record(cb, r60.data() + 8, &p, 56, 20), 4);
  EXPECT_EQ(qsxsd_reason(cb), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 56),
            std::vector<uint8_t>(r60.begin(), r60.begin() + 56));
  EXPECT_EQ(buf[56], 0);
  EXPECT_EQ(qsxsd02_get_record(cb, r60.data() + 8, &p, 0, 20), 8); // SD011
  uint8_t *fresh = nullptr;
  EXPECT_EQ(qsxsd02_get_record(cb, r60.data() + 8, &fresh, 0, 24), 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(fresh, fresh + 60), r60);
  std::vector<uint8_t> missing = listRecord(3, "QURYDOCL", 9, 21);
  EXPECT_EQ(qsxsd02_get_record(cb, missing.data() + 8, &p, 64, 20), 4); // SD007

  // Release of {3, QURESULT} keeps query 30's list.
  for (int16_t query : {3, 30})
    for (int16_t seq = 1; seq <= 3; ++seq) {
      std::vector<uint8_t> r = listRecord(query, "QURESULT", seq, 50);
      ASSERT_LE(qsxsd03_put_record(cb, r.data()), 4);
    }
  EXPECT_EQ(qsxsd04_release_records(cb, q.data() + 8, 10), 0);
  for (int16_t seq = 1; seq <= 3; ++seq) {
    std::vector<uint8_t> k3 = listRecord(3, "QURESULT", seq, 21), k30 = listRecord(30, "QURESULT", seq, 21);
    EXPECT_EQ(qsxsd02_get_record(cb, k3.data() + 8, &p, 64, 20), 4);
    EXPECT_EQ(qsxsd02_get_record(cb, k30.data() + 8, &p, 64, 20), 0);
  }
  EXPECT_EQ(qsxsd04_release_records(cb, q.data() + 8, 10), 4); // SD019: none left
  EXPECT_EQ(qsxsd04_release_records(cb, q.data() + 8, 13), 8); // SD017
  EXPECT_EQ(qsxsd04_release_records(cb, q.data() + 8, 0), 8);
  EXPECT_EQ(call("SOFF"), 0);
}

TEST_F(Session, UpdateDatasetsKeepRecordNumbersNative) {
  signOn();
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDX01"), 0);
  EXPECT_EQ(qsx_dataset_control(cb, 1, "QSXSDX01"), 4); // SD002: already open
  EXPECT_EQ(qsx_dataset_control(cb, 1, "QSXSDQ99"), 4); // no such dataset
  for (uint32_t n : {256u, 1u, 255u}) {
    std::vector<uint8_t> r(30, 0x11);
    store_u16le(r.data(), 30);
    std::memcpy(r.data() + 8, "WUBPDLU ", 8);
    store_u32le(r.data() + 16, n);
    ASSERT_EQ(qsxsd03_put_record(cb, r.data()), 0);
  }
  uint8_t key[12];
  std::memcpy(key, "WUBPDLU ", 8);
  store_u32le(key + 8, 256);
  std::vector<uint8_t> buf(30);
  uint8_t *p = buf.data();
  ASSERT_EQ(qsxsd02_get_record(cb, key, &p, 30, 24), 0);
  EXPECT_EQ(load_u32le(buf.data() + 16), 256u);
  // Mode 20: the first record at or above the number, within the same list name.
  const struct {
    uint32_t from;
    int rc;
    uint32_t found;
  } generic[] = {{0, 0, 1}, {2, 0, 255}, {256, 0, 256}, {257, 4, 0}};
  for (const auto &g : generic) {
    store_u32le(key + 8, g.from);
    EXPECT_EQ(qsxsd02_get_record(cb, key, &p, 30, 20), g.rc) << g.from;
    if (g.rc == 0) {
      EXPECT_EQ(load_u32le(buf.data() + 16), g.found) << g.from;
    }
  }
  ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDX01"), 0);
  EXPECT_EQ(qsxsd02_get_record(cb, key, &p, 30, 24), 8); // SD006: closed
  EXPECT_EQ(call("SOFF"), 0);
}

// Many records through a small pool, releases past the compaction threshold, then a keeping
// close and a reopen: every record comes back unchanged and the file holds no released area.
TEST_F(Session, PoolOverflowAndCompactionKeepEveryRecord) {
  signOn();
  // QSXSDJ01: 65,536-byte pool, compaction after 9 released areas.
  QSXSDDirectory *dir = cb->sessionCb->sdDirectory;
  dir->entries[6].closeMode = 'K';
  dir->entries[6].openMode = 'K';
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDJ01"), 0);
  std::map<int, std::vector<uint8_t>> model;
  for (int i = 0; i < 400; ++i) { // about 600 KB, ten times the pool
    std::vector<uint8_t> r = listRecord(1, "JQRYOCCL", static_cast<int16_t>(i), 1000 + (i % 7) * 100,
                                        static_cast<uint8_t>(i));
    ASSERT_EQ(qsxsd03_put_record(cb, r.data()), 0);
    model[i] = r;
  }
  // Rewrites that grow and shrink, and single releases.
  for (int i = 0; i < 400; i += 3) {
    std::vector<uint8_t> r = listRecord(1, "JQRYOCCL", static_cast<int16_t>(i), 700 + (i % 5) * 300,
                                        static_cast<uint8_t>(i + 1));
    ASSERT_EQ(qsxsd03_put_record(cb, r.data()), 4);
    model[i] = r;
  }
  for (int i = 1; i < 400; i += 10) {
    std::vector<uint8_t> k = listRecord(1, "JQRYOCCL", static_cast<int16_t>(i), 21);
    ASSERT_EQ(qsxsd04_release_records(cb, k.data() + 8, 12), 0);
    model.erase(i);
  }
  auto checkAll = [&] {
    std::vector<uint8_t> buf(8192);
    for (auto &e : model) {
      uint8_t *p = buf.data();
      ASSERT_EQ(qsxsd02_get_record(cb, e.second.data() + 8, &p, 8192, 24), 0) << e.first;
      ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(e.second.size())),
                e.second)
          << e.first;
    }
  };
  checkAll();
  // While open: the records went to the file (the pool holds a tenth of them) and the file was
  // compacted on the way (far more areas were released than the threshold of 9 lets stand).
  std::string open = readFileBytes(workFile("kovsdj01"));
  EXPECT_GT(open.size(), 300000u);
  size_t released = 0;
  for (size_t at = 80; at + 2 <= open.size();) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(open.data() + at);
    if (b[0] == 0xFE) {
      ++released;
      ++at;
      continue;
    }
    uint16_t n = load_u16be(b);
    if (n == 0xFFFF) break;
    ASSERT_GE(n, 3);
    if (b[2] == 0xFE) ++released;
    at += n;
  }
  EXPECT_LT(released, 20u);
  ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDJ01"), 0);
  std::string file = readFileBytes(workFile("kovsdj01"));
  // Walk the closed file: only records, no released area, the end mark last.
  size_t at = 80, records = 0;
  EXPECT_EQ(file[64], '@');
  while (at + 2 <= file.size()) {
    uint16_t n = load_u16be(reinterpret_cast<const uint8_t *>(file.data() + at));
    if (n == 0xFFFF) break;
    ASSERT_NE(static_cast<uint8_t>(file[at]), 0xFE);
    ASSERT_NE(static_cast<uint8_t>(file[at + 2]), 0xFE);
    at += n;
    ++records;
  }
  EXPECT_EQ(records, model.size());
  EXPECT_EQ(at + 2, file.size());
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDJ01"), 0);
  checkAll();
  dir->entries[6].closeMode = 'N';
  EXPECT_EQ(call("SOFF"), 0);
}

class ExistingFile : public Session {
protected:
  // Writes the J dataset's work file and reopens it (open mode 'K').
  int reopen(const std::string &bytes) {
    EXPECT_TRUE(writeFileBytes(workFile("kovsdj01"), bytes));
    cb->sessionCb->sdDirectory->entries[6].openMode = 'K';
    return qsx_dataset_control(cb, 1, "QSXSDJ01");
  }
  static std::string rec(const std::vector<uint8_t> &r) {
    std::string s(r.begin(), r.end());
    s[0] = static_cast<char>(r.size() >> 8);
    s[1] = static_cast<char>(r.size() & 0xFF);
    return s;
  }
};

TEST_F(ExistingFile, OnlyAProperlyClosedFileIsRead) {
  signOn();
  std::vector<uint8_t> r = listRecord(1, "JQRYOCCL", 1, 30);
  std::string good = headerBytes("kovsdj01", '@', 30) + rec(r) + "\xFE\xFE" + "\xFF\xFF";
  std::vector<uint8_t> buf(64);
  uint8_t *p = buf.data();
  struct Case {
    const char *name;
    std::string bytes;
    int found;
  } cases[] = {
      {"closed properly", good, 0},
      {"still open", headerBytes("kovsdj01", 0x80, 30) + rec(r) + "\xFF\xFF", 4},
      {"another name", headerBytes("kovsdq01", '@', 30) + rec(r) + "\xFF\xFF", 4},
      {"short header", good.substr(0, 60), 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(reopen(c.bytes), 0);
    EXPECT_EQ(qsxsd02_get_record(cb, r.data() + 8, &p, 64, 24), c.found);
    ASSERT_EQ(qsx_dataset_control(cb, 7, "QSXSDJ01"), 0);
  }
  EXPECT_EQ(call("SOFF"), 0);
}

TEST_F(ExistingFile, DamagedRecordsAreRefused) {
  signOn();
  std::vector<uint8_t> r = listRecord(1, "JQRYOCCL", 1, 30);
  std::string head = headerBytes("kovsdj01", '@', 30);
  std::string shortRec = rec(r).substr(0, 20);
  shortRec[1] = 20;
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;
  } cases[] = {
      {"record below 21", head + shortRec + "\xFF\xFF", "SD00A"},
      {"record past the end", head + rec(r).substr(0, 25), "SD00A"},
      {"length word cut", head + std::string("\x00", 1), "SD00A"},
      {"released area past the end", head + std::string("\x00\x40\xFE", 3), "SD00A"},
      {"repeated key", head + rec(r) + rec(r) + "\xFF\xFF", "SD00A"},
      {"largest above the maximum", headerBytes("kovsdj01", '@', 9000) + "\xFF\xFF", "SD00A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorIdOf([&] { (void)reopen(c.bytes); }), reasexc::getExcID(c.reason));
    EXPECT_EQ(cb->sessionCb->sdDirectory->open[6], nullptr);
  }
  EXPECT_EQ(call("SOFF"), 0);
}

} // namespace

namespace {

int gSearchReleases = 0, gBrowseReleases = 0;
void countSearch(Zebsyscb *) { ++gSearchReleases; }
void countBrowse(Zebsyscb *) { ++gBrowseReleases; }

TEST(SessionLifetime, SignOffRunsTheReleasesAndAnEngineLeavesNoWorkFile) {
  TestIndexDirs dirs;
  qsx_set_session_hooks(countSearch, countBrowse);
  {
    QSXEngine engine;
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
                QSXACTIVE);
    Zebsyscb *cb = engine.get_syscb();
    QSXAccessMode mode = {{'S', ' ', 'Y'}};
    // The registry is built before SIGN; ACCS is refused until the index access is built.
    EXPECT_EQ(errorIdOf([&] { engine.signOnAndAccess(mode); }), 994u);
    ASSERT_NE(cb->area51, nullptr);
    EXPECT_EQ(dirEntries(dirs.work()).size(), 4u);
    Wubsreqb *rb = engine.get_requestBlock();
    rb->setCode("SOFF");
    EXPECT_EQ(qsx_engine_call(cb, engine.get_userId(), rb, engine.get_dataArea()), 0);
    EXPECT_EQ(gSearchReleases, 1);
    EXPECT_EQ(gBrowseReleases, 1);
    rb->setCode("SIGN");
    EXPECT_EQ(qsx_engine_call(cb, engine.get_userId(), rb, engine.get_dataArea()), 0);
    EXPECT_EQ(dirEntries(dirs.work()).size(), 4u);
  } // destroyed while signed on
  qsx_set_session_hooks(nullptr, nullptr);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 0u);
}

} // namespace

namespace {

// A second engine on the same index, signed on in the same thread: its thread id is the first
// session's, as two threads whose ids are equal modulo 37² would have.
class TwoSessions : public Session {
protected:
  void SetUp() override {
    Session::SetUp();
    other.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
               QSXACTIVE);
    cb2 = other.get_syscb();
    ASSERT_EQ(qsx_temp_files_init(cb2, 1), 0);
  }
  int call2(const char *code) {
    Wubsreqb *rb = other.get_requestBlock();
    rb->setCode(code);
    return qsx_engine_call(cb2, other.get_userId(), rb, other.get_dataArea());
  }
  // Keeps one record in the J dataset of `c`: opened, written and closed with keeping.
  void keepRecord(Zebsyscb *c, const std::vector<uint8_t> &r) {
    c->sessionCb->sdDirectory->entries[6].closeMode = 'K';
    ASSERT_EQ(qsx_dataset_control(c, 1, "QSXSDJ01"), 0);
    ASSERT_EQ(qsxsd03_put_record(c, r.data()), 0);
    ASSERT_EQ(qsx_dataset_control(c, 7, "QSXSDJ01"), 0);
  }
  QSXEngine other;
  Zebsyscb *cb2 = nullptr;
};

}  // namespace

TEST_F(TwoSessions, KeepSeparateWorkFilesAndRecords) {
  signOn();
  std::string first = workFile("kovsdd01");
  struct stat before;
  ASSERT_EQ(stat(first.c_str(), &before), 0);
  ASSERT_EQ(call2("SIGN"), 0);
  EXPECT_NE(cb->area51->threadCode, cb2->area51->threadCode);
  char path[264];
  ASSERT_EQ(qsx_temp_file_path(path, "kovsdd01", cb2), 0);
  EXPECT_NE(first, path);
  EXPECT_EQ(dirEntries(dirs.work()).size(), 8u);  // four sign-on datasets each
  struct stat after;
  ASSERT_EQ(stat(first.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // the second SIGN left the first session's file alone

  std::vector<uint8_t> mine = listRecord(1, "JQRYOCCL", 1, 40, 0x11);
  std::vector<uint8_t> theirs = listRecord(1, "JQRYOCCL", 1, 40, 0x22);
  keepRecord(cb, mine);
  keepRecord(cb2, theirs);
  // Names without a thread code are the same for both: the one that has the file keeps it.
  QSXFileHandle h = QSXSVFO("kovwor1", "w+b", cb);
  ASSERT_GE(h, 0);
  int32_t at = -1;
  ASSERT_EQ(qsx_file_write(&at, 4, "mine", h), 0);
  ASSERT_EQ(qsx_file_close(&h), 0);
  int err = 0;
  EXPECT_EQ(qsx_temp_file_open("kovwor1", CO_KOPEN_CREATE, cb2, &err), -1);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(qsx_temp_file_activate("kovwor1", cb2), 0);
  // The second session ends as an engine's sign-off ends it: its work files go.
  ASSERT_EQ(call2("SOFF"), 0);
  qsx_temp_files_cleanup(cb2, 1);
  EXPECT_TRUE(fileExists(first));
  EXPECT_EQ(readFileBytes(workFile("kovwor1")), "mine");
  cb->sessionCb->sdDirectory->entries[6].openMode = 'K';
  ASSERT_EQ(qsx_dataset_control(cb, 1, "QSXSDJ01"), 0);
  std::vector<uint8_t> buf(64);
  uint8_t *p = buf.data();
  ASSERT_EQ(qsxsd02_get_record(cb, mine.data() + 8, &p, 64, 24), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 40), mine);
  cb->sessionCb->sdDirectory->entries[6].closeMode = 'N';
  EXPECT_EQ(call("SOFF"), 0);
}

TEST_F(TwoSessions, ThreadCodesRunOutWithAClearErrorAndComeBackAtCleanUp) {
  // The two sessions hold two codes; the others are taken by further registries.
  std::vector<Zebsyscb> more(QSX_THREAD_CODES - 2);
  for (Zebsyscb &c : more) ASSERT_EQ(qsx_temp_files_init(&c, 1), 0);
  Zebsyscb late{};
  EXPECT_EQ(qsx_temp_files_init(&late, 1), QSX_TEMP_NO_THREAD_CODE);
  EXPECT_EQ(late.area51, nullptr);
  QSXEngine engine;
  engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
              QSXACTIVE);
  QSXAccessMode mode = {{'S', ' ', 'Y'}};
  try {
    engine.signOnAndAccess(mode);
    ADD_FAILURE() << "signed on without a thread code";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), 995u);
    ASSERT_NE(e.insert(1), nullptr);
    EXPECT_NE(std::string(e.insert(1)).find("no free work-file thread code"), std::string::npos);
  }
  const int32_t freed = more[7].area51->threadCode;
  qsx_temp_files_cleanup(&more[7], 1);
  EXPECT_FALSE(qsx_thread_code_held(freed));
  ASSERT_EQ(qsx_temp_files_init(&late, 1), 0);
  EXPECT_EQ(late.area51->threadCode, freed);
  qsx_temp_files_cleanup(&late, 1);
  for (Zebsyscb &c : more) qsx_temp_files_cleanup(&c, 1);
  EXPECT_FALSE(qsx_thread_code_held(freed));
}

// At SIGN, work files of processes that no longer exist go; those of live processes, files of
// other names and this process's own stay.
TEST_F(Session, SignOnRemovesWorkFilesOfEndedProcesses) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  auto digits = [](uint32_t pid) {
    char d[6] = {};
    qsx_lower_base37(d, pid, 5);
    return std::string(d);
  };
  const std::string gone = digits(static_cast<uint32_t>(dead)), live = digits(1);
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {"kov7fd01." + gone, false}, {"kovwor1." + gone, false},   {"kovblsrt." + gone, false},
      {"kov##srt." + gone, false}, {"kovsdd01." + live, true},   {"kovwor1." + pidDigits(), true},
      {"kovwor10." + gone, true},  {"kovxyz1." + gone, true},    {"kovwor1.d" + gone, true},
      {"notes.txt", true},         {"kovwor1." + gone + "x", true},
  };
  for (const Case &c : cases) ASSERT_TRUE(writeFileBytes(dirs.work() + c.name, "x")) << c.name;
  qsx_temp_files_cleanup(cb, 1);
  ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
  for (const Case &c : cases) EXPECT_EQ(fileExists(dirs.work() + c.name), c.stays) << c.name;
  for (const Case &c : cases) (void)unlink((dirs.work() + c.name).c_str());
}
