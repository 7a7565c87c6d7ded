// The update road of the storage kernel: the allocation table and work area, the update run's
// work files, the update merge, the clear and clean-up scans and the DEX rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/btidx.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/qsxup44.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/workarea.h"
#include "engine/update/docstatus.h"
#include "engine/update/ixengine.h"
#include "engine/update/scheduledrequests.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

// Equality takes both id and number, so comparing two vectors checks the entries and their order
// at once.
struct Doc {
  std::string id;
  uint32_t number;
  bool operator==(const Doc &o) const { return id == o.id && number == o.number; }
};
// Lets a failed comparison print entries as doc/a=1 instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Doc &d) { return os << d.id << "=" << d.number; }

// An index engine whose slot 19 counts its calls.
class TestEngine : public QSXIndexEngineInterface {
public:
  // Counts the calls instead of cancelling anything, so a test can tell whether a failure made the
  // engine give up its run.
  void cancelUpdate() override { ++cancels; }
  // The number startCollection loads from the update copy's highest.
  void setDocumentNumber(int32_t n) { docNumber_ = n; }
  // startCollection after the update access.
  void begin() { beginCollection(); }
  int cancels = 0;
};

// An engine for slot 1 with its work-file registry and an access record set up by hand, as the
// update access leaves it; tables are written and read through the engine's control block.
class UpdateRoad : public ::testing::Test {
public:
  // The order matters: the control block comes from the engine's init, and the access record and
  // the area are then created on that block.
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_1, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
                QSXACTIVE);
    cb = engine.get_syscb();
    cb->requestBlock = engine.get_requestBlock(); // as every kernel call leaves it
    ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
    ASSERT_EQ(qsx_dbar_create(cb, "IDX1    "), 0);
    cb->dbar->accessState = 'A';
    cb->dbar->firstDB = 'A';
    cb->dbar->secondDB = '1';
    cb->dbar->docIdLength = -1;
    std::memcpy(cb->dbar->primaryStamp, "\x20\x26\x34\x70\x10\x20\x30\x00", 8);
    std::memcpy(cb->dbar->updateStamp, "\x20\x26\x34\x70\x11\x20\x30\x00", 8);
    // The area carries entries to and from the kernel calls: ids from the front, their numbers
    // from the back. Its size includes the block header, which is why the helpers take
    // QSX_BLOCK_DATA off.
    ASSERT_EQ(qsx_get_block(cb, &area, 1 << 16, nullptr, 'n', 1, "TESTAREA"), 0);
  }
  // Closes what a test that stopped early left open; the return code has no use here.
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA; }
  // Address of the last number slot. Entry n has its number 4 * n bytes before it, so the numbers
  // grow down towards the ids.
  uint8_t *trailer() {
    uint8_t *d, *t;
    qsx_block_bounds(area, &d, &t);
    return t;
  }
  // Resets an area before it is filled or read into. The fill offset counts from the block's
  // start, so an empty area has QSX_BLOCK_DATA and not 0.
  void clearArea() {
    std::memset(data(), 0, area->size - QSX_BLOCK_DATA);
    area->fill = QSX_BLOCK_DATA;
    area->count = 0;
  }
  // The header is tried after a successful open and overwrites the code, so 0 means that both
  // steps worked.
  uint8_t create(const char *tag) {
    uint8_t r = 0xEE;
    qsxdsa01_open_table(cb, tag, &r, 'C');
    if (r == 0) qsxdsa02_write_header(cb, tag, &r, 99, 0);
    return r;
  }
  uint8_t closeAll() {
    uint8_t r = 0xEE;
    qsxdsa03_close_table(cb, &r);
    return r;
  }
  // Writes a DEX copy (entries in key order; `word` false) or a DIX copy (entries by ascending
  // number, word count 7) in area-sized batches, and closes it.
  void writeDoc(const char *tag, const std::vector<Doc> &docs, bool word) {
    // Splits the entries into as many areas as they need and hands them over one by one. Each id
    // must fit into an empty area, since a batch without entries would not move i forward.
    ASSERT_EQ(create(tag), 0);
    size_t i = 0;
    while (i < docs.size()) {
      clearArea();
      size_t at = 0, n = 0;
      const size_t room = area->size - QSX_BLOCK_DATA - 16;
      for (; i < docs.size(); ++i, ++n) {
        size_t len = docs[i].id.size() + 2 + (word ? 4 : 0);
        // Ids and numbers share the area, so the test counts the bytes used, the new entry and n +
        // 1 slots. For doc/a in a DIX copy that is 7 + 4 bytes and one slot of 4.
        if (at + len + 4 * (n + 1) > room) break;
        // The stored length includes its own two bytes: the five characters of doc/a give 7.
        store_u16le(data() + at, static_cast<uint16_t>(docs[i].id.size() + 2));
        std::memcpy(data() + at + 2, docs[i].id.data(), docs[i].id.size());
        if (word) store_u32le(data() + at + 2 + docs[i].id.size(), 7);
        at += len;
        store_u32le(trailer() - 4 * n, docs[i].number);
      }
      area->count = static_cast<uint16_t>(n);
      uint8_t rc = 0xEE;
      if (word) qsxdsa32_write_dix(cb, tag, &rc, area);
      else qsxdsa30_write_dex(cb, tag, &rc, area);
      ASSERT_EQ(rc, 0);
    }
    ASSERT_EQ(closeAll(), 0);
  }
  void writeDex(const char *tag, const std::vector<Doc> &docs) { writeDoc(tag, docs, false); }
  void writeDix(const char *tag, const std::vector<Doc> &docs) { writeDoc(tag, docs, true); }
  // Opens a table for reading; false (a test failure) when it cannot.
  bool openRead(const char *tag) {
    uint8_t r = 0xEE;
    qsxdsa01_open_table(cb, tag, &r, 'R');
    EXPECT_EQ(r, 0) << tag;
    return r == 0;
  }
  // Appends the entries the area holds: ids with their 2-byte length from the front, each
  // followed by `extra` bytes, and their numbers from the trailer backwards.
  void takeEntries(std::vector<Doc> *all, size_t extra) {
    // The length covers its own two bytes, so the id has l - 2 characters and l leads to the end
    // of the id. In a DIX area the 4-byte word count follows, and extra skips it.
    size_t at = 0;
    for (uint32_t i = 0; i < area->count; ++i) {
      uint16_t l = load_u16le(data() + at);
      all->push_back({std::string(reinterpret_cast<char *>(data()) + at + 2, l - 2u), load_u32le(trailer() - 4 * i)});
      at += l + extra;
    }
  }
  // Every entry of a DEX copy in key order.
  std::vector<Doc> readDex(const char *tag) {
    // Reads area by area, passing the last id received as the start of the next call, which goes
    // on after it. An area with no entries ends the loop.
    std::vector<Doc> all;
    if (!openRead(tag)) return all;
    std::string start;
    // The limit turns a reader that does not come to an end into a failed comparison instead of a
    // hanging test.
    for (int call = 0; call < 1000; ++call) {
      clearArea();
      std::vector<uint8_t> s(start.size() + 2);
      // Start from the beginning is a length of 0, not the length 2 that an empty id would have.
      store_u16le(s.data(), static_cast<uint16_t>(start.empty() ? 0 : start.size() + 2));
      std::memcpy(s.data() + 2, start.data(), start.size());
      uint8_t rc = 0xEE;
      qsxdsa31_read_dex(cb, tag, &rc, s.data(), area, 'Y');
      EXPECT_EQ(rc, 0);
      if (rc != 0 || area->count == 0) break;
      takeEntries(&all, 0);
      start = all.back().id;
    }
    EXPECT_EQ(closeAll(), 0);
    return all;
  }
  // Every entry of a DIX copy by number.
  std::vector<Doc> readDix(const char *tag) {
    std::vector<Doc> all;
    if (!openRead(tag)) return all;
    uint32_t start = 0;
    // Marks the first call of a scan. It is set once before the loop; the later calls go on from
    // the number in start.
    cb->requestBlock->bytes[Wubsreqb::kFirstCall] = 'f';
    for (int call = 0; call < 1000; ++call) {
      clearArea();
      uint8_t rc = 0xEE;
      qsxdsa33_read_dix(cb, tag, &rc, &start, area);
      EXPECT_EQ(rc, 0);
      if (rc != 0 || area->count == 0) break;
      takeEntries(&all, 4);
      start = all.back().number;
    }
    EXPECT_EQ(closeAll(), 0);
    return all;
  }
  std::string workFile(const char *name) {
    char path[300];
    EXPECT_EQ(qsx_temp_file_path(path, name, cb), 0);
    return readFileBytes(path);
  }
  // A run context as startCollection leaves it: the table, the CWA (update form) and the target.
  void makeRun(char mode, char target) {
    // The table owns the blocks of the run, the work area among them. The test frees it with
    // qsx_alct_free, after which cwa and ctx must not be used.
    table = qsx_alct_create(cb);
    ASSERT_NE(table, nullptr);
    Wubseqrb rb{};
    ASSERT_EQ(qsx_cwa_allocate_update(cb, cb, cb->dbar, &cwa, table, &rb), 0);
    cwa->dbd->mode = mode;
    cwa->dbd->target = target;
    ctx = Wubactx{cb, cb, table, 0};
  }
  // Writes "kovexin" with the given records {number, key}.
  void writeExin(const std::vector<Doc> &records, const std::string &tail = "") {
    // Lets a test feed the merge without running the engine. The records go out in the order
    // given, as the merge has to cope with unsorted keys.
    QSXWorkFile f;
    ASSERT_TRUE(qsx_work_open(&f, "kovexin", "wb", cb));
    // The header is 22 bytes: the name, a zero byte and 14 blanks. The length is given because the
    // literal would otherwise end at the zero.
    std::string bytes("kovexin\0              ", 22);
    for (const Doc &d : records) {
      uint8_t fixed[10];
      store_u32le(fixed, d.number);
      store_u32le(fixed + 4, 3);
      store_u16le(fixed + 8, static_cast<uint16_t>(d.id.size() + 2));
      bytes += std::string(reinterpret_cast<char *>(fixed), 10) + d.id;
    }
    // Raw bytes after the last record let a test end the file in the middle of a record.
    bytes += tail;
    ASSERT_EQ(qsx_work_write(&f, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    ASSERT_EQ(qsx_work_close(&f), 0);
  }
  void TearDownRun() { qsx_alct_free(table); }
  void runThreeDocuments(uint32_t first);

  TestIndexDirs dirs;
  TestEngine engine;
  Zebsyscb *cb = nullptr;
  QSXKBlockHeader *area = nullptr;
  Wubalct *table = nullptr;
  QSXCWA *cwa = nullptr;
  Wubactx ctx{};
};

// A 16-byte deletion record. In kovdln1 the number is in bytes 4 to 7 with the mark 'Y', in
// kovdlo1 in bytes 0 to 3 with 'D'. It is big-endian, unlike the numbers of kovexin.
std::string dlRecord(uint32_t number, bool dln) {
  uint8_t r[16] = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(dln ? 'Y' : 'D'), ' ', ' ', ' ', ' ', 0, 0, 0};
  store_u32be(r + (dln ? 4 : 0), number);
  return std::string(reinterpret_cast<char *>(r), 16);
}
// Number, word count and key length, little-endian, then the id without a zero: a record for doc/b
// has 15 bytes.
std::string exinRecord(uint32_t number, uint32_t words, const std::string &key) {
  uint8_t f[10];
  store_u32le(f, number);
  store_u32le(f + 4, words);
  store_u16le(f + 8, static_cast<uint16_t>(key.size() + 2));
  return std::string(reinterpret_cast<char *>(f), 10) + key;
}

// The documents of an update run over an index whose doc/b is number 2: doc/b again (5 words,
// numbered `first`), doc/d cancelled (its number `first` + 1 deleted at once) and doc/e (9
// words). Writes the deletion lists, closes the work files and checks them against their golden
// bytes.
void UpdateRoad::runThreeDocuments(uint32_t first) {
  engine.startDocument(QSXDocumentID("doc/b")); // replaces the indexed doc/b
  engine.set_documentWords(5);
  engine.endDocument();
  engine.startDocument(QSXDocumentID("doc/d"));
  // The cancelled document has already used up its number, first + 1, so doc/e gets first + 2 and
  // the gap stays.
  engine.cancelDocument();
  engine.startDocument(QSXDocumentID("doc/e"));
  engine.set_documentWords(9);
  engine.endDocument();
  Wubseqrb rb{};
  // Old numbers are looked up through a buffer of ids; this handles the ids still waiting in it,
  // so it has to come before the files are closed.
  engine.writeDLO(&rb);
  EXPECT_EQ(rb.rc, 0);
  // The work files are buffered, so their bytes can be compared with the golden ones after the
  // close.
  engine.closeFiles();
  EXPECT_EQ(engine.cancels, 0);
  // There is no record for doc/d: a cancelled document leaves its trace in kovdln1 alone.
  EXPECT_EQ(hexOf(workFile("kovexin")),
            hexOf(std::string("kovexin\0              ", 22) + exinRecord(first, 5, "doc/b") +
                  exinRecord(first + 2, 9, "doc/e")));
  EXPECT_EQ(hexOf(workFile("kovdln1")),
            hexOf(std::string("kovdln1\0        ", 16) + dlRecord(first + 1, true)));
  // Number 2 is what the index gives for doc/b, so callers must set up an index where doc/b has
  // that number.
  EXPECT_EQ(hexOf(workFile("kovdlo1")),
            hexOf(std::string("kovdlo1\0        ", 16) + dlRecord(2, false)));
}

} // namespace

TEST(UpdateWorkArea, AllocationTableGrowsAndReleasesByType) {
  BareSession s;
  Wubalct *t = qsx_alct_create(&s.cb);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->capacity, 30u);
  // One more than the first capacity, so the last call has to grow the table from 30 to 60. Even i
  // are run blocks, 16 of them, and odd i are step blocks, 15.
  for (int i = 0; i < 31; ++i) {
    void *p = g_eye_calloc(&s.cb, 1, 16, "");
    t->setValues(16, i % 2 ? QSX_ALLOC_STEP : QSX_ALLOC_RUN, p);
  }
  EXPECT_EQ(t->count, 31u);
  EXPECT_EQ(t->capacity, 60u);
  qsx_alct_release(t, QSX_ALLOC_STEP);
  // Releasing the step blocks closes the gaps: the 16 run entries stand at the front, where the
  // loop below finds them.
  ASSERT_EQ(t->count, 16u);
  for (uint32_t i = 0; i < t->count; ++i) EXPECT_EQ(t->entries[i].type, 'A');
  qsx_alct_free(t); // the `A` blocks go back to the pool
  // An anchor that points to itself is an empty list, so no block was left behind.
  EXPECT_EQ(s.cb.storAnchor.next, &s.cb.storAnchor);
}

TEST(UpdateWorkArea, CommonWorkAreaForms) {
  BareSession s;
  ASSERT_EQ(qsx_dbar_create(&s.cb, "IDX1    "), 0);
  struct Case {
    const char *name;
    bool reorg;
  } cases[] = {{"update", false}, {"reorganisation", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Wubalct *t = qsx_alct_create(&s.cb);
    Wubseqrb rb{};
    QSXCWA *cwa = nullptr;
    // Both forms fill the same areas over the same access record. They differ in the
    // reorganisation mark and in whether the access record allows a fix open.
    int rc = c.reorg ? qsx_cwa_allocate_reorg(&s.cb, &s.cb, s.cb.dbar, &cwa, t, &rb)
                     : qsx_cwa_allocate_update(&s.cb, &s.cb, s.cb.dbar, &cwa, t, &rb);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(s.cb.cwa, cwa);
    EXPECT_EQ(cwa->dbar, s.cb.dbar);
    EXPECT_EQ(std::string(cwa->dbd->eye, 16), "+ CWA DBD-Area +");
    EXPECT_EQ(cwa->dbd->length, 2884);
    EXPECT_EQ(cwa->dbd->flag878, 'N');
    EXPECT_EQ(cwa->dbd->reorgMark, c.reorg ? ' ' : 0);
    EXPECT_EQ(std::string(cwa->cso->eye, 16), "+ CWA CSO-Area +");
    EXPECT_EQ(cwa->cso->length, 348);
    EXPECT_EQ(s.cb.dbar->length, 3732);
    EXPECT_EQ(s.cb.dbar->stampCheck, 'N');
    EXPECT_EQ(s.cb.dbar->canFixOpen == 'Y', c.reorg);
    // One run-type entry covers the work area with its sub-areas, so freeing the table is enough
    // to release it between the two rounds.
    ASSERT_EQ(t->count, 1u);
    EXPECT_EQ(t->entries[0].type, 'A');
    qsx_alct_free(t);
  }
}

TEST(UpdateWorkArea, KeyComparisons) {
  // Puts the 2-byte length, which counts itself, in front of the text, the form in which keys are
  // compared.
  auto key = [](const std::string &s) {
    std::string k(2, 0);
    store_u16le(reinterpret_cast<uint8_t *>(&k[0]), static_cast<uint16_t>(s.size() + 2));
    return k + s;
  };
  // With a separator the comparison ends at it, so a#1 and a#2 are equal, and so are a and a#2. A
  // key that is the start of a longer one sorts first, and bytes compare unsigned: FF is above 01.
  struct Case {
    const char *a, *b;
    char sep;
    int sign;
  } cases[] = {
      {"abc", "abd", 0, -1},   {"ab", "abc", 0, -1},     {"b", "abc", 0, 1},
      {"a#1", "a#2", '#', 0},  {"a#1", "a#2", 0, -1},    {"a", "a#2", '#', 0},
      {"a#9", "b#1", '#', -1}, {"\xff", "\x01", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    std::string a = key(c.a), b = key(c.b);
    int n = qsx_compare_keys(reinterpret_cast<const uint8_t *>(a.data()),
                             reinterpret_cast<const uint8_t *>(b.data()), c.sep);
    // The contract is the sign, not the size of the result, so it is reduced to -1, 0 or 1.
    EXPECT_EQ(n < 0 ? -1 : n > 0 ? 1 : 0, c.sign);
  }
}

// Three documents of an update run against an index with primary A and update copy 1: one
// replaces an indexed id, one is cancelled. The work files are golden; the merge then writes 2DEX
// and 2DIX.
TEST_F(UpdateRoad, RunWritesGoldenWorkFilesAndMergesIntoTheOtherCopy) {
  writeDex("ADEX", {{"doc/a", 1}, {"doc/b", 2}});
  writeDex("1DEX", {{"doc/c", 2049}});
  writeDix("1DIX", {{"doc/c", 2049}});
  cb->dbar->updateHighest = 2049;
  // Update copy 1 is in use and must stay readable during the run, so the new copy is 2.
  makeRun('U', '2');
  engine.openFiles(table);
  uint8_t r = 0;
  // startDocument looks up replaced ids in the open primary and update copies, so both must be
  // open before the first document comes.
  qsxdsa01_open_table(cb, "PDEX", &r, 'R');
  ASSERT_EQ(r, 0);
  qsxdsa01_open_table(cb, "UDEX", &r, 'R');
  ASSERT_EQ(r, 0);
  // Document numbers continue from the update copy's highest.
  engine.setDocumentNumber(2049);
  runThreeDocuments(2050);

  Wubseqrb rb{};
  ASSERT_EQ(qsxup44_update(&ctx, &rb), 0) << std::string(rb.reason, 5);
  // doc/a is missing because it stays in the primary copy, and doc/d because it was cancelled. The
  // new copy holds the old update copy's doc/c and the documents of this run.
  EXPECT_EQ(readDex("2DEX"), (std::vector<Doc>{{"doc/b", 2050}, {"doc/c", 2049}, {"doc/e", 2052}}));
  // The same three entries ordered by number: 2049, 2050, 2052, with the cancelled 2051 left out.
  EXPECT_EQ(readDix("2DIX"), (std::vector<Doc>{{"doc/c", 2049}, {"doc/b", 2050}, {"doc/e", 2052}}));
  char path[300];
  ASSERT_EQ(qsx_temp_file_path(path, "kovexin", cb), 0);
  EXPECT_FALSE(fileExists(path)) << "the merge deletes kovexin";
  qsx_alct_free(table);
}

TEST_F(UpdateRoad, KeysOverTheBufferLimitAreRefusedBeforeAnythingChanges) {
  // A create run with no index to look in, so the limit is tested on the id alone.
  makeRun('C', 'A');
  engine.openFiles(table);
  int32_t before = engine.get_documentNumber();
  EXPECT_EQ(errorIdOf([&] { engine.startDocument(QSXDocumentID(std::string(1025, 'k').c_str())); }),
            2042u);
  // The refusal comes before a number is taken, so a refused id leaves no gap in the numbering.
  EXPECT_EQ(engine.get_documentNumber(), before);
  engine.startDocument(QSXDocumentID(std::string(1024, 'k').c_str()));
  engine.endDocument();
  engine.closeFiles();
  // The longest id allowed: a 22-byte header, 10 fixed bytes and the 1024 characters. Nothing of
  // the refused id is in the file.
  EXPECT_EQ(workFile("kovexin").size(), 22u + 10u + 1024u);
  qsx_alct_free(table);
}

TEST_F(UpdateRoad, TheFirstEntryThatDoesNotFitFlushesTheEarlierOnes) {
  std::vector<Doc> indexed;
  for (int i = 0; i < 40; ++i) {
    char b[64];
    // Gives 4 + 1 + 40 = 45 characters, or 47 bytes with the length. Forty of them take 1880
    // bytes, so it is the slots that bring the total over 2000.
    std::snprintf(b, sizeof b, "k%03d-%040d", i, 0);
    indexed.push_back({b, static_cast<uint32_t>(i + 1)});
  }
  writeDex("ADEX", indexed);
  cb->dbar->secondDB = '0';
  makeRun('U', '1');
  engine.openFiles(table);
  uint8_t r = 0;
  qsxdsa01_open_table(cb, "PDEX", &r, 'R');
  ASSERT_EQ(r, 0);
  // Each key entry takes 47 bytes and a slot: the 2000-byte buffer holds fewer than 40.
  Wubseqrb rb{};
  Wubactx run{cb, cb, table, 0};
  // A template with the mark 'D'; the lookup puts the number it finds in the first four bytes for
  // each id.
  uint8_t record[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'D', ' ', ' ', ' ', ' ', 0, 0, 0};
  QSXWorkFile dlo;
  ASSERT_TRUE(qsx_work_open(&dlo, "kovsdlo", "wb", cb));
  // This copies the descriptor and not the block, so the entries go into the engine's own buffer.
  QSXKeyBuffer kb = engine.get_dsagexin();
  int flushedAt = -1;
  for (int i = 0; i < 40; ++i) {
    std::string e(2, 0);
    store_u16le(reinterpret_cast<uint8_t *>(&e[0]), static_cast<uint16_t>(indexed[i].id.size() + 2));
    e += indexed[i].id;
    qsx_key_buffer_add(reinterpret_cast<const uint8_t *>(e.data()), &dlo, record, &kb, &rb, &run);
    ASSERT_EQ(rb.rc, 0);
    // A count of 1 after a later id means that the buffer was emptied just before that id was
    // added. The first such i is kept.
    if (kb.block->count == 1 && i > 0 && flushedAt < 0) flushedAt = i;
  }
  ASSERT_GT(flushedAt, 0);
  ASSERT_EQ(qsx_work_flush(&dlo), 0);
  char path[300];
  ASSERT_EQ(qsx_temp_file_path(path, "kovsdlo", cb), 0);
  std::string expect;
  // The id that caused the flush is itself still in the buffer, so the records stop at flushedAt -
  // 1. The numbers are i + 1, as written to ADEX.
  for (int i = 0; i < flushedAt; ++i) expect += dlRecord(static_cast<uint32_t>(i + 1), false);
  EXPECT_EQ(hexOf(readFileBytes(path)), hexOf(expect));
  ASSERT_EQ(qsx_work_close(&dlo), 0);
  engine.closeFiles();
  qsx_alct_free(table);
}

TEST_F(UpdateRoad, AFailedWorkFileCloseIsAnErrorAndTheOthersAreStillClosed) {
  makeRun('C', 'A');
  engine.openFiles(table);
  engine.startDocument(QSXDocumentID("doc/a"));
  engine.endDocument();
  engine.startDocument(QSXDocumentID("doc/b"));
  engine.cancelDocument();
  {
    // The guard puts the system calls back at the end of the block, so the checks after it read
    // the files normally.
    KovSysCallsGuard guard;
    // The last flush of "kovexin" fails (its buffer starts with the file's header).
    coSysCalls().write = [](int fd, const void *b, size_t n) -> ptrdiff_t {
      if (n >= 7 && std::memcmp(b, "kovexin", 7) == 0) {
        errno = ENOSPC;
        return -1;
      }
      return coRealSysCalls().write(fd, b, n);
    };
    // Both write and pwrite are replaced, so the test does not depend on which of them the
    // buffered file uses for its flush.
    coSysCalls().pwrite = [](int fd, const void *b, size_t n, int64_t o) -> ptrdiff_t {
      if (n >= 7 && std::memcmp(b, "kovexin", 7) == 0) {
        errno = ENOSPC;
        return -1;
      }
      return coRealSysCalls().pwrite(fd, b, n, o);
    };
    // The write error surfaces as an exception from the close, since the buffered data had not
    // reached the file before.
    EXPECT_EQ(reasonOf([&] { engine.closeFiles(); }), "BII48");
  }
  EXPECT_EQ(engine.cancels, 1);
  // Closing went on after the failure: the list of cancelled numbers was still flushed, with 2 for
  // the second document of a create run.
  EXPECT_EQ(hexOf(workFile("kovdln1")),
            hexOf(std::string("kovdln1\0        ", 16) + dlRecord(2, true)));
  EXPECT_EQ(workFile("kovdlo1"), std::string("kovdlo1\0        ", 16));
  engine.closeFiles(); // every file is closed already: nothing left to fail
  EXPECT_EQ(engine.cancels, 1);
  qsx_alct_free(table);
}

// The merge on hand-made inputs, one row per case.
TEST_F(UpdateRoad, MergeRows) {
  struct Case {
    const char *name;
    char separator;
    char current;               // current update copy
    std::vector<Doc> old;       // its DEX entries
    std::vector<Doc> exin;      // kovexin records in file order
    // In the short-read row the tail announces number 2099 and a key length of 5, so three
    // characters should follow, but there is just one.
    std::string tail;           // bytes after the records
    std::string reason;         // expected reason, empty on success
    // Where an id is in both inputs, the new number wins. In the queue-order row z comes twice,
    // and the later number 2052 is kept.
    std::vector<Doc> dex;       // new DEX copy
    // Numbers superseded within the run itself, like 2050 for the first z. Replacing an entry of
    // the old copy adds nothing here, as the separator row shows with 2049.
    std::string dln;            // records appended to kovdln1
  } cases[] = {
      {"separator joins keys", '#', '1', {{"a#1", 2049}, {"b", 2050}}, {{"a#2", 2051}}, "", "",
       {{"a#2", 2051}, {"b", 2050}}, ""},
      {"no separator keeps both", 0, '1', {{"a#1", 2049}, {"b", 2050}}, {{"a#2", 2051}}, "", "",
       {{"a#1", 2049}, {"a#2", 2051}, {"b", 2050}}, ""},
      {"queue order, named twice", 0, '1', {{"m", 2049}}, {{"z", 2050}, {"a", 2051}, {"z", 2052}},
       "", "", {{"a", 2051}, {"m", 2049}, {"z", 2052}}, dlRecord(2050, true)},
      {"header only keeps the old copy", 0, '1', {{"a", 2049}, {"b", 2050}}, {}, "", "",
       {{"a", 2049}, {"b", 2050}}, ""},
      {"no current update copy", 0, '0', {}, {{"b", 2}, {"a", 3}}, "", "", {{"a", 3}, {"b", 2}},
       ""},
      {"short read inside a record", 0, '1', {{"a", 2049}}, {{"b", 2050}},
       std::string("\x33\x08\x00\x00\x01\x00\x00\x00\x05\x00x", 11), "UP407", {}, ""},
      {"key over 1024 bytes", 0, '1', {{"a", 2049}}, {{std::string(1025, 'k'), 2050}}, "",
       "UP407", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cb->dbar->secondDB = c.current;
    cb->docIdSeparator = c.separator;
    if (c.current != '0') {
      writeDex("1DEX", c.old);
      std::vector<Doc> byNumber = c.old;
      // The DIX copy is written by ascending number, while old is in key order, so a sorted copy
      // is needed.
      std::sort(byNumber.begin(), byNumber.end(),
                [](const Doc &a, const Doc &b) { return a.number < b.number; });
      writeDix("1DIX", byNumber);
    }
    // The target is the update copy that is not in use: 1 when there is none, otherwise 2.
    makeRun('U', c.current == '0' ? '1' : '2');
    writeExin(c.exin, c.tail);
    QSXWorkFile dln;
    // Created without a header, so afterwards the file holds just what the merge appended.
    ASSERT_TRUE(qsx_work_open(&dln, "kovdln1", "wb", cb));
    ASSERT_EQ(qsx_work_close(&dln), 0);
    Wubseqrb rb{};
    int rc = qsxup44_update(&ctx, &rb);
    if (!c.reason.empty()) {
      EXPECT_EQ(rc, 8);
      EXPECT_EQ(std::string(rb.reason, 5), c.reason);
      // A failed merge must leave neither its input nor its output open, or the next row could not
      // open them again.
      EXPECT_EQ(qsxdsa_table(cb, "2DEX"), nullptr) << "tables closed";
      EXPECT_EQ(qsxdsa_table(cb, "1DEX"), nullptr);
    } else {
      ASSERT_EQ(rc, 0) << std::string(rb.reason, 5);
      const char *tag = c.current == '0' ? "1DEX" : "2DEX";
      EXPECT_EQ(readDex(tag), c.dex);
      EXPECT_EQ(hexOf(workFile("kovdln1")), hexOf(c.dln));
      std::vector<Doc> dix = readDix(c.current == '0' ? "1DIX" : "2DIX");
      // The DIX copy also keeps superseded numbers. The queue-order row has one old and three new
      // records, so four entries here against three in the DEX copy.
      EXPECT_EQ(dix.size(), c.old.size() + c.exin.size()) << "every record keeps its DIX entry";
    }
    qsx_alct_free(table);
    table = nullptr;
    // The work area was released with the table, so the pointer to it must go before the next row
    // starts.
    cb->cwa = nullptr;
  }
}

TEST_F(UpdateRoad, MergeOfManyDocumentsCrossesBufferBoundaries) {
  std::vector<Doc> old, exin, expect;
  // 3,000 old and 4,500 new entries: every buffer is written and refilled more than once.
  for (uint32_t i = 0; i < 9000; ++i) {
    char b[64];
    // The directory comes from i % 97, so rising i does not give rising ids, and the new records
    // reach the merge unsorted.
    std::snprintf(b, sizeof b, "/srv/docs/dir%03u/file%05u.txt", i % 97, i);
    if (i % 3 == 0) old.push_back({b, 2049 + i});
  }
  std::sort(old.begin(), old.end(), [](const Doc &a, const Doc &b) { return a.id < b.id; });
  std::map<std::string, uint32_t> model;
  for (const Doc &d : old) model[d.id] = d.number;
  // Higher than the highest old number, 2049 + 8997, so old and new numbers cannot collide.
  uint32_t next = 2049 + 9000;
  // New ids have even i and old ones i divisible by 3, so 1500 ids occur in both and 6000
  // different ones remain.
  for (uint32_t i = 0; i < 9000; i += 2) {
    char b[64];
    std::snprintf(b, sizeof b, "/srv/docs/dir%03u/file%05u.txt", i % 97, i);
    exin.push_back({b, next});
    // The model is the expected result: a later assignment replaces the old number, and the map
    // keeps the ids in byte order.
    model[b] = next++;
  }
  for (auto &m : model) expect.push_back({m.first, m.second});
  writeDex("1DEX", old);
  std::vector<Doc> byNumber = old;
  std::sort(byNumber.begin(), byNumber.end(), [](const Doc &a, const Doc &b) { return a.number < b.number; });
  writeDix("1DIX", byNumber);
  makeRun('U', '2');
  writeExin(exin);
  Wubseqrb rb{};
  ASSERT_EQ(qsxup44_update(&ctx, &rb), 0) << std::string(rb.reason, 5);
  EXPECT_EQ(readDex("2DEX"), expect);
  // Replaced ids keep their old entry as well, so the count is 7500 and not 6000.
  EXPECT_EQ(readDix("2DIX").size(), old.size() + exin.size());
  qsx_alct_free(table);
}

// The scans over DEX data files written by the document id index writer.
TEST_F(UpdateRoad, ScansReadTheIndexFilesBlockByBlock) {
  writeDex("ADEX", {{"doc/a", 1}, {"doc/b", 2}, {"doc/c", 3}});
  // Collects the entries in memory. As writeEntry is overridden, the location that does not exist
  // is not written to.
  struct Recorder : QSXLibDocStatusHandler {
    Recorder() : QSXLibDocStatusHandler(QSXLocation("/nonexistent/")) {}
    void writeEntry(const QSXDocStatEntry &e) override {
      ids.push_back(std::string(e.get_DID()->get_data(), e.get_DID()->get_length()));
      states.push_back(e.get_state());
    }
    std::vector<std::string> ids;
    std::vector<unsigned short> states;
  };
  QSXLocation where(dirs.dir.path().c_str());
  std::string header(QSX_DOC_BLOCK, '\0');
  std::string primary = readFileBytes(dirs.dir.file("kovdexp1.dat"));
  ASSERT_GT(primary.size(), static_cast<size_t>(QSX_DOC_BLOCK));
  // The primary file stays the same and the update file varies. A file that ends inside a block
  // gives 281, as does an entry count larger than the block can hold, and a missing file gives
  // 280.
  struct Case {
    const char *name;
    std::string update;  // contents of "kovdexu1.dat" (empty: no file)
    unsigned long error;
    int result;
  } cases[] = {
      {"header only", header, 0, 0},
      {"short first block", header + std::string(100, '\0'), 281, 0},
      {"short header", std::string(100, '\0'), 281, 0},
      {"short block after a full one", primary + std::string(10, '\0'), 281, 0},
      {"count overruns the block",
       header + std::string(144, '\0') + std::string("\xff\xff\x00\x00", 4) +
           std::string(QSX_DOC_BLOCK - 148, '\x05'),
       281, 0},
      {"no file", "", 280, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the row before must not survive into a row that wants none.
    std::remove(dirs.dir.file("kovdexu1.dat").c_str());
    if (!c.update.empty()) {
      ASSERT_TRUE(writeFileBytes(dirs.dir.file("kovdexu1.dat"), c.update));
    }
    Recorder r;
    // Starts at -1, so the 0 that is compared has to come from the call.
    int result = -1;
    EXPECT_EQ(errorIdOf([&] { result = engine.clearIndex(where, r); }), c.error);
    if (!c.error) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(r.ids, (std::vector<std::string>{"doc/a", "doc/b", "doc/c"}));
      EXPECT_EQ(r.states, (std::vector<unsigned short>{1502, 1502, 1502}));
    }
  }
  {
    SCOPED_TRACE("the second index family reads its own files");
    TestEngine zqn;
    zqn.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
             QSXFAMILYZQN);
    Recorder r;
    // The files with the kov names are all there, and still nothing is found: this family opens
    // zqndexp1.dat.
    EXPECT_EQ(errorIdOf([&] { zqn.clearIndex(where, r); }), 280u);
    ASSERT_TRUE(writeFileBytes(dirs.dir.file("zqndexp1.dat"), primary));
    EXPECT_EQ(zqn.clearIndex(where, r), 0);
    EXPECT_EQ(r.ids.size(), 3u);
  }
  {
    SCOPED_TRACE("no active database reads nothing");
    TestEngine none;
    none.init(QSX_ACTIVE_DB_NONE, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1,
              nullptr, QSXACTIVE);
    Recorder r;
    EXPECT_EQ(none.clearIndex(where, r), 0);
    EXPECT_TRUE(r.ids.empty());
  }
}

TEST_F(UpdateRoad, CleanUpSchedulesTheDocumentsTheLibraryNoLongerHas) {
  writeDex("ADEX", {{"doc/a", 1}, {"doc/b", 2}, {"doc/c", 3}});
  // The engine has an active update copy, so the scan needs its file; a header block alone stands
  // for a copy without documents.
  ASSERT_TRUE(writeFileBytes(dirs.dir.file("kovdexu1.dat"), std::string(QSX_DOC_BLOCK, '\0')));
  // Answers 1507 for a document that is gone, 1503 for another failure and 1501 with a handle for
  // one that was opened. Each opened document must come back through closeDoc, which open keeps
  // count of.
  struct Library : QSXDocumentProbe {
    unsigned short accessDoc(QSXDocumentID &id, QSXVarChar &, void **h) override {
      std::string s(id.get_data(), id.get_length());
      *h = this;
      if (gone.count(s)) return 1507;
      if (s == "doc/c") return 1503; // a failure is ignored
      ++open;
      return 1501;
    }
    void closeDoc(void *) override { --open; }
    std::set<std::string> gone;
    int open = 0;
  };
  // Copies the text and status out of the list, so the test does not rely on the list after the
  // call.
  struct Scheduler : QSXDeleteScheduler {
    void schedule(const QSXLocation &, const QSXDIDSequence &list) override {
      for (unsigned long i = 0; i < list.numberOfElements(); ++i) {
        const QSXDIDListEntry &e = list.elementAt(i);
        requests.push_back(std::string(e.get_DID().get_data(), e.get_DID().get_length()));
        statuses.push_back(e.status());
      }
      ++calls;
    }
    std::vector<std::string> requests;
    std::vector<int32_t> statuses;
    int calls = 0;
  };
  QSXLocation where(dirs.dir.path().c_str());
  {
    Library lib;
    Scheduler out;
    EXPECT_EQ(engine.cleanUp(where, lib, out), 0);
    // With nothing to delete the scheduler is not called at all, not even with an empty list.
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(lib.open, 0);
  }
  {
    Library lib;
    lib.gone = {"doc/b"};
    Scheduler out;
    EXPECT_EQ(engine.cleanUp(where, lib, out), 1);
    // doc/c answered with a failure and is not scheduled: a document that cannot be read for the
    // moment must not lose its index entry.
    EXPECT_EQ(out.requests, std::vector<std::string>{"doc/b"});
    EXPECT_EQ(out.statuses, std::vector<int32_t>{0xC4});
  }
  {
    SCOPED_TRACE("the delete requests reach the index's request queue");
    struct QueueOut : QSXDeleteScheduler {
      void schedule(const QSXLocation &at, const QSXDIDSequence &list) override {
        QSXScheduledRequests q(at, at);
        q.init("koviq.dat", true);
        q.schedule(list);
        // Ends the batch; the queue is then opened again through another object, so what is read
        // came from the file.
        q.endSchedule();
      }
    } out;
    Library lib;
    lib.gone = {"doc/b", "doc/a"};
    // Two documents are gone and the result is still 1: it says that something was scheduled, not
    // how much.
    EXPECT_EQ(engine.cleanUp(where, lib, out), 1);
    QSXScheduledRequests q(where, where);
    q.init("koviq.dat", true);
    EXPECT_EQ(q.get_queueEntry(), 2u);
    q.read();
    q.sort();
    QSXDIDListEntry e;
    std::vector<std::string> got;
    while (q.getNextDIDListEntry(e))
      got.push_back(std::string(e.get_DID().get_data(), e.get_DID().get_length()) + ":" +
                    std::to_string(e.status()));
    EXPECT_EQ(got, (std::vector<std::string>{"doc/a:196", "doc/b:196"}));
  }
}

TEST(UpdateFront, RequestQueueBatchAndStatusFile) {
  KovTempDir dir("kovfront");
  QSXLocation where(dir.path().c_str());
  QSXScheduledRequests q(where, where);
  q.init("koviq.dat", true);
  EXPECT_EQ(q.get_queueEntry(), 0u);
  QSXDIDSequence list;
  list.add(QSXDIDListEntry(QSXDocumentID("doc/b"), QSX_SCHEDULE_DELETE));
  q.schedule(list);
  q.endSchedule();
  EXPECT_EQ(q.get_queueEntry(), 1u);
  std::string f = readFileBytes(dir.file("koviq.dat"));
  // The count, then a request of 26 bytes and the five of the id, then an end record of 32 bytes:
  // 67 in all.
  ASSERT_EQ(f.size(), 4u + (26u + 5u) + 32u);
  EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t *>(f.data())), 1u);
  EXPECT_EQ(f[4], 'B');
  // The id's length counts its own two bytes, so doc/b gives 7; the status byte comes straight
  // after the id at 31.
  EXPECT_EQ(f.substr(24, 2), std::string("\x07\x00", 2));
  EXPECT_EQ(f.substr(26, 5), "doc/b");
  EXPECT_EQ(static_cast<uint8_t>(f[31]), 0xC4);
  EXPECT_EQ(f[35], 'E');
  // Request and end record both have the stamp 4 bytes in, at 8 and at 39, and the two must match.
  EXPECT_EQ(f.substr(4 + 4, 16), f.substr(35 + 4, 16)) << "one time stamp per batch";
  EXPECT_EQ(f.substr(35 + 22), std::string(10, '\xff'));

  QSXLibDocStatusHandler h(where);
  h.setup();
  h.openStatusFileAppend();
  QSXDocumentID id("doc/a");
  QSXDocStatEntry e(&id, false, 1502);
  h.writeEntry(e);
  h.closeStatusFile();
  std::string s = readFileBytes(dir.file("kovdocst.dat"));
  // The file starts with the count. Then come 8 zero bytes, the entry's fields with length 7 and
  // the id, and state 1502 as DE 05 at the end.
  EXPECT_EQ(hexOf(s), hexOf(std::string("\x01\0\0\0" "\0\0\0\0\0\0\0\0" "\x01\0\0\0" "\x07\0" "doc/a"
                                        "\0\0\0\0" "\xde\x05\0\0", 31)));
}

TEST_F(UpdateRoad, DexRebuildWritesTheOtherPrimaryCopy) {
  // Makes the sort list the rebuild reads: number, length and id per record. The rebuild takes the
  // list over, so the test does not free it.
  auto list = [&](const std::vector<Doc> &docs) {
    QSXSortList *l = qsx_list_file_open_read(nullptr, true, nullptr, 1);
    for (const Doc &d : docs) {
      std::string r(6, 0);
      store_u32le(reinterpret_cast<uint8_t *>(&r[0]), d.number);
      store_u16le(reinterpret_cast<uint8_t *>(&r[4]), static_cast<uint16_t>(d.id.size() + 2));
      r += d.id;
      int w = qsx_list_file_write(l, r.data(), static_cast<uint16_t>(r.size()));
      EXPECT_EQ(w, 0);
    }
    return l;
  };
  std::vector<Doc> many;
  for (uint32_t i = 0; i < 5000; ++i) {
    char b[64];
    // The zero-padded number makes the order of creation also the order of the keys, so docs can
    // serve as the expected result.
    std::snprintf(b, sizeof b, "/srv/docs/file%06u.txt", i);
    many.push_back({b, i + 1});
  }
  struct Case {
    const char *name;
    char primary;
    std::vector<Doc> docs;
    std::string reason;
    const char *target;
  } cases[] = {
      {"empty list, A to B", 'A', {}, "", "BDEX"},
      {"B to A", 'B', {{"a", 1}, {"b", 5}}, "", "ADEX"},
      {"many entries", 'A', many, "", "BDEX"},
      {"no primary copy", '0', {{"a", 1}}, "RI706", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cb->dbar->firstDB = c.primary;
    Wubrcpo ctl{cb, list(c.docs)};
    char reason[5] = {' ', ' ', ' ', ' ', ' '};
    int rc = qsxri44b_reorg_dex(&ctl, reason);
    // The list is used up and the pointer cleared on failure as well, so a caller has nothing to
    // release on either way out.
    EXPECT_EQ(ctl.list, nullptr);
    if (!c.reason.empty()) {
      EXPECT_EQ(rc, 8);
      EXPECT_EQ(std::string(reason, 5), c.reason);
      // This row has no target, so the lines below must not be reached with it.
      continue;
    }
    ASSERT_EQ(rc, 0) << std::string(reason, 5);
    cb->dbar->firstDB = c.target[0];
    EXPECT_EQ(readDex(c.target), c.docs);
  }
}

TEST_F(UpdateRoad, DocumentOccurrenceControlValuesOfARun) {
  // The table is created and closed first, then opened again with 'U', because the values are set
  // in a header record that already exists.
  auto setValues = [&](const char *tag, uint32_t highest, uint16_t v16) {
    ASSERT_EQ(create(tag), 0);
    ASSERT_EQ(closeAll(), 0);
    uint8_t r = 0;
    qsxdsa01_open_table(cb, tag, &r, 'U');
    ASSERT_EQ(r, 0);
    int rc = -1;
    // The requests are pairs of a value number and an address, ended by 99.
    qsxdsa20_set_values(cb, tag, &rc, {{14, &highest}, {16, &v16}, {99, nullptr}});
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(closeAll(), 0);
  };
  setValues("ADOX", 5000, 0x3130);
  setValues("1DOX", 6143, 0x3131);
  makeRun('U', '2');
  const uint8_t stamp[8] = {0x20, 0x26, 0x34, 0x80, 0x10, 0x20, 0x30, 0};
  Wubseqrb rb{};
  struct Case {
    char second;
    int32_t updateHighest;
    int16_t v16;
  } cases[] = {{'1', 6143, 0x3131}, {'0', 5000 | 0x7FF, 0x3130}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    cb->dbar->secondDB = c.second;
    qsx_refresh_dox_values(cb, stamp, &rb, cwa, cb->dbar);
    ASSERT_EQ(rb.rc, 0) << std::string(rb.reason, 5);
    EXPECT_EQ(cb->dbar->primaryHighest, 5000);
    EXPECT_EQ(cb->dbar->updateHighest, c.updateHighest);
    // The run's own counter has to match the access record, since new numbers continue from it.
    EXPECT_EQ(cwa->dbd->highest, c.updateHighest);
    EXPECT_EQ(cb->dbar->cv16, c.v16);
    EXPECT_EQ(hexOf(cb->dbar->updateStamp, 8), hexOf(stamp, 8));
    EXPECT_EQ(qsxdsa_table(cb, "ADOX"), nullptr) << "tables closed";
  }
  struct Stats {
    char mode, target;
    int32_t highest, c1, c2, c3;
    uint32_t count, v20;
  } stats[] = {{'C', 'A', 10, 2, 0, 0, 8, 2}, {'U', '1', 100, 1, 2, 3, 95, 4}};
  for (const Stats &s : stats) {
    SCOPED_TRACE(s.mode);
    cwa->dbd->mode = s.mode;
    cwa->dbd->target = s.target;
    cwa->dbd->highest = s.highest;
    cwa->cso->docCount1 = s.c1;
    cwa->cso->docCount2 = s.c2;
    cwa->cso->docCount3 = s.c3;
    qsx_update_dox_stats(cb, &rb, cwa, cb->dbar);
    ASSERT_EQ(rb.rc, 0) << std::string(rb.reason, 5);
    // Four letters without a closing zero, so the calls it goes to must read exactly four
    // characters.
    const char tag[4] = {s.target, 'D', 'O', 'X'};
    uint8_t r = 0;
    qsxdsa01_open_table(cb, tag, &r, 'R');
    ASSERT_EQ(r, 0);
    uint32_t v14 = 0, v17 = 0, v20 = 0;
    int rc = -1;
    qsxdsa19_get_values(cb, tag, &rc, {{14, &v14}, {17, &v17}, {20, &v20}, {99, nullptr}});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v14, static_cast<uint32_t>(s.highest));
    EXPECT_EQ(v17, s.count);
    EXPECT_EQ(v20, s.v20);
    ASSERT_EQ(closeAll(), 0);
  }
  // Copy 2 of the DOX table was not created, so the open fails and the reason must come back in rb
  // instead of being lost.
  cwa->dbd->target = '2'; // no such copy
  qsx_update_dox_stats(cb, &rb, cwa, cb->dbar);
  EXPECT_EQ(rb.rc, 8);
  EXPECT_EQ(std::string(rb.reason, 5), "BIS02");
  qsx_alct_free(table);
}

TEST_F(UpdateRoad, KernelFailuresBecomeExceptionsAndSequencerStepsNeedARun) {
  // A return code of 0 must raise nothing, whatever the reason field holds; errorIdOf gives 0 when
  // no exception came.
  Wubseqrb ok{0, {' ', ' ', ' ', ' ', ' '}};
  EXPECT_EQ(errorIdOf([&] { engine.checkGCallRc(&ok, "qsxtest", 12); }), 0u);
  Wubseqrb failed{8, {'B', 'I', 'S', '0', '2'}};
  try {
    engine.checkGCallRc(&failed, "qsxtest", 12);
    ADD_FAILURE() << "no exception";
  } catch (const QSXException &e) {
    // A known reason has its own message number, while one that is not in the table falls back to
    // 1079.
    EXPECT_EQ(e.errorId(), 625u);
  }
  Wubseqrb unknown{8, {'Z', 'Z', '9', '9', '9'}};
  EXPECT_EQ(errorIdOf([&] { engine.checkGCallRc(&unknown, "qsxtest", 12); }), 1079u);
  Wubseqrb rb{};
  long primary = -1, update = -1;
  // These steps work on the context of a run, and none was started, so each must refuse with 996
  // before it touches that context.
  std::vector<std::function<void()>> steps = {
      [&] { engine.updateUP44(&rb, &rb); },
      [&] { engine.updateUP70(&rb, &rb); },
      [&] { engine.endCollection(&primary, &update); },
  };
  for (auto &s : steps) EXPECT_EQ(errorIdOf(s), 996u) << "a step without a run";
  // Deleting for a reorganisation differs from the steps above: without a run it returns 0 and
  // raises nothing.
  EXPECT_EQ(engine.reorgDeleteDocument(), 0);
}

// An update run over a built index with primary A and update copy 1, from the start of the run
// (after the update access) to the merge.
TEST_F(UpdateRoad, UpdateRunOverABuiltIndexTargetsTheOtherUpdateCopy) {
  KovFixtureIndex fx;
  fx.add("doc/a", "alpha one");
  fx.add("doc/b", "beta two");
  // The number given to doc/c is kept, as the merged copy must still show it.
  uint32_t c = fx.addUpdate("doc/c", "gamma");
  ASSERT_EQ(fx.build(1), "");
  // The clock stands still during begin alone, so the copy stamp can be compared with one made
  // from the same second.
  qsx_set_clock([]() -> int64_t { return 1893456000; }); // the run's copy stamp, UTC
  engine.begin();
  qsx_set_clock(nullptr);
  uint8_t stamp[8];
  qsx_make_timestamp_at(stamp, 1893456000);
  QSXCWA *run = cb->cwa;
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->dbd->mode, 'U');
  EXPECT_EQ(run->dbd->target, '2');
  EXPECT_EQ(cb->dbar->primaryHighest, static_cast<int32_t>(fx.primaryHighest()));
  // Here the start of the run opens both copies itself, which the tests with hand-made tables have
  // to do first.
  EXPECT_NE(qsxdsa_table(cb, "PDEX"), nullptr);
  EXPECT_NE(qsxdsa_table(cb, "UDEX"), nullptr);
  EXPECT_EQ(hexOf(cb->dbar->updateStamp, 8), hexOf(stamp, 8));
  const uint32_t h = static_cast<uint32_t>(cb->dbar->updateHighest);
  EXPECT_EQ(static_cast<uint32_t>(engine.get_documentNumber()), h);
  EXPECT_EQ(static_cast<uint32_t>(run->dbd->highest), h);
  // New numbers start above h, so h must not lie below a number already in use in the update copy.
  ASSERT_GE(h, c);

  // This relies on doc/b being number 2 in the built index, where it was added second.
  runThreeDocuments(h + 1);

  Wubseqrb rb{};
  ASSERT_EQ(qsxup44_update(engine.get_updateContext(), &rb), 0) << std::string(rb.reason, 5);
  // Gives back the blocks of the merge step; those of the run stay until the run ends.
  qsx_alct_release(engine.get_updateContext()->alct, QSX_ALLOC_STEP);
  EXPECT_EQ(readDex("2DEX"), (std::vector<Doc>{{"doc/b", h + 1}, {"doc/c", c}, {"doc/e", h + 3}}));
  EXPECT_EQ(readDix("2DIX"), (std::vector<Doc>{{"doc/c", c}, {"doc/b", h + 1}, {"doc/e", h + 3}}));
}

// An update run over an index whose primary copy records the document-id separator '#' writes
// its new copy with the same separator.
TEST_F(UpdateRoad, UpdateRunKeepsTheDocumentIdSeparator) {
  KovFixtureIndex fx;
  fx.add("doc/a", "alpha one");
  fx.add("doc/b", "beta two");
  fx.addUpdate("doc/c", "gamma");
  ASSERT_EQ(fx.build(1), "");
  char d[16], i[16];
  int kind = 0;
  // Fetches the names of the data and index files for ADEX; the data file is the one changed
  // below.
  ASSERT_TRUE(qsx_table_files(0, "ADEX", d, i, &kind));
  std::string dex = readFileBytes(dirs.dir.file(d));
  // Byte 160 must exist before it is changed. In a DEX header it follows the 130-byte key, the
  // 2-byte length, the 8-byte stamp and 20 bytes of names.
  ASSERT_GT(dex.size(), 160u);
  dex[160] = '#';  // as the id writer leaves it for an index with a separator
  ASSERT_TRUE(writeFileBytes(dirs.dir.file(d), dex));
  engine.begin();
  EXPECT_EQ(cb->docIdSeparator, '#');
  runThreeDocuments(static_cast<uint32_t>(cb->dbar->updateHighest) + 1);
  Wubseqrb rb{};
  ASSERT_EQ(qsxup44_update(engine.get_updateContext(), &rb), 0) << std::string(rb.reason, 5);
  qsx_alct_release(engine.get_updateContext()->alct, QSX_ALLOC_STEP);
  // Cleared so that the '#' checked below comes from the new copy's header and not from the value
  // the run left in the control block.
  cb->docIdSeparator = 0;
  ASSERT_TRUE(openRead("2DEX"));
  int rc = -1;
  char value = 'x';
  // Value 21 is the separator stored in the copy; the 'x' set before would show a call that
  // answers 0 without filling it in.
  qsxdsa19_get_values(cb, "2DEX", &rc, {{21, &value}, {99, nullptr}});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value, '#');
  EXPECT_EQ(closeAll(), 0);
}

TEST_F(UpdateRoad, CreateRunOfAnIndexWithoutPrimaryCopy) {
  cb->dbar->firstDB = '0';
  cb->dbar->secondDB = '0';
  // Left-over values that begin must reset, or the first document would get number 78 instead of
  // 1.
  cb->dbar->primaryHighest = 77;
  cb->dbar->updateHighest = 77;
  engine.begin();
  QSXCWA *run = cb->cwa;
  EXPECT_EQ(run->dbd->mode, 'C');
  EXPECT_EQ(run->dbd->target, 'A');
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&cb->dbar->cv16), 2), "01");
  EXPECT_EQ(cb->dbar->primaryHighest, 0);
  EXPECT_EQ(cb->dbar->updateHighest, 0);
  EXPECT_EQ(run->dbd->highest, 0);
  // There is no copy to search, so ids of this run cannot replace anything already indexed.
  EXPECT_EQ(qsxdsa_table(cb, "PDEX"), nullptr) << "no document id index opened";
  EXPECT_EQ(run->dbd->family, 0x40);
  engine.startDocument(QSXDocumentID("doc/a"));
  engine.endDocument();
  engine.startDocument(QSXDocumentID("doc/b"));
  engine.endDocument();
  // The buffer collects ids for the search in the old copies; with none to search, it stays empty
  // and kovdlo1 ends up with its header alone.
  EXPECT_EQ(engine.get_dsagexin().block->count, 0) << "nothing buffered in a create run";
  engine.closeFiles();
  EXPECT_EQ(workFile("kovdlo1"), std::string("kovdlo1\0        ", 16));
  Wubseqrb rb{};
  ASSERT_EQ(qsxup44_update(engine.get_updateContext(), &rb), 0) << std::string(rb.reason, 5);
  // The access record has to name the new primary copy before it is read back.
  cb->dbar->firstDB = 'A';
  EXPECT_EQ(readDex("ADEX"), (std::vector<Doc>{{"doc/a", 1}, {"doc/b", 2}}));
  EXPECT_EQ(readDix("ADIX"), (std::vector<Doc>{{"doc/a", 1}, {"doc/b", 2}}));
}

// A built index whose document id index spans several blocks: every id comes back once, in order,
// from both copies' files.
TEST_F(UpdateRoad, ClearScanOfABuiltIndexReportsEveryDocument) {
  KovFixtureIndex fx;
  fx.addLarge(30000);
  fx.addUpdate("zz/update", "omega");
  ASSERT_EQ(fx.build(1), "");
  // Makes sure that the data file has more than three blocks, so the scan has to go on across
  // block borders.
  ASSERT_GT(readFileBytes(dirs.dir.file("kovdexp1.dat")).size(), 3u * QSX_DOC_BLOCK);
  struct Recorder : QSXLibDocStatusHandler {
    Recorder() : QSXLibDocStatusHandler(QSXLocation("/nonexistent/")) {}
    void writeEntry(const QSXDocStatEntry &e) override {
      ids.push_back(std::string(e.get_DID()->get_data(), e.get_DID()->get_length()));
    }
    std::vector<std::string> ids;
  } r;
  EXPECT_EQ(engine.clearIndex(QSXLocation(dirs.dir.path().c_str()), r), 0);
  // The 30000 primary documents and the one from the update copy; a block read twice or left out
  // would change the count.
  ASSERT_EQ(r.ids.size(), 30001u);
  EXPECT_EQ(r.ids.front(), "large/000001");
  // The last primary id is directly before the update copy's entry, so the primary file was read
  // to its end first.
  EXPECT_EQ(r.ids[29999], "large/030000");
  EXPECT_EQ(r.ids.back(), "zz/update");
}
