// The document-list units of an update collection (biUp70): create and update runs over list
// files and previous chains, the failures of the step, and a whole update run over a built index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxup44.h"
#include "engine/kernel/updpath.h"
#include "engine/update/ixengine.h"
#include "engine/update/qsxup70.h"
#include "services/records/documentid.h"
#include "tests/engine/update/updatetest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"

namespace {

// An index engine whose type and start of a collection the tests set.
class TestEngine : public QSXIndexEngineInterface {
public:
  TestEngine() = default;
  explicit TestEngine(QSXIndexType type) : QSXIndexEngineInterface(NoKernelSession{}) { indexType_ = type; }
  void begin() { beginCollection(); }
};

std::string listHeader(const char *name) { return std::string(name, 7) + std::string(1, '\0') + std::string(8, ' '); }

// A "kovdlo1" ('D') or "kovdln1" ('Y') record of the number with the given marker.
std::string listRecord(uint32_t number, char marker) {
  uint8_t r[16] = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(marker), ' ', ' ', ' ', ' ', 0, 0, 0};
  store_u32be(r + (marker == 'D' ? 0 : 4), number);
  return std::string(reinterpret_cast<char *>(r), 16);
}

// The numbers of a DLU chain as "u<unit>:<ranges>" per DLU ("" for an empty chain).
std::string chainOf(Zebsyscb *cb, const char *tag, int32_t start, int32_t stream) {
  std::vector<uint8_t> area(QSX_BLOCK_DATA + 8 * QSX_DOX_ENTRY);
  auto *h = reinterpret_cast<QSXKBlockHeader *>(area.data());
  h->size = static_cast<uint32_t>(area.size());
  const QSXReadOption options[] = {{4, stream}, {99, 0}};
  std::string out;
  char cont = 'N';
  for (int call = 0; call < 1000; ++call) {
    int rc = -1;
    qsxdsa15_read_dox(cb, tag, &rc, start, cont, h, options);
    EXPECT_TRUE(rc == 0 || rc == 4) << tag << " rc " << rc;
    for (uint32_t e = 0; e < h->count; ++e) {
      const uint8_t *u = area.data() + QSX_BLOCK_DATA + e * QSX_DOX_ENTRY;
      EXPECT_EQ(load_u32le(u + 4), QSX_DOX_NO_VALUE);
      const uint32_t base = load_u32le(u) * 2048;
      out += (out.empty() ? "u" : " u") + std::to_string(load_u32le(u)) + ":";
      bool firstRange = true;
      for (uint32_t b = 0; b < 2048;) {
        if (!(u[8 + (b >> 3)] & (0x80u >> (b & 7)))) {
          ++b;
          continue;
        }
        uint32_t end = b;
        while (end + 1 < 2048 && (u[8 + ((end + 1) >> 3)] & (0x80u >> ((end + 1) & 7)))) ++end;
        out += (firstRange ? "" : ",") + std::to_string(base + b);
        if (end > b) out += "-" + std::to_string(base + end);
        firstRange = false;
        b = end + 1;
      }
    }
    if (rc != 4) break;
    cont = 'Y';
  }
  return out;
}

// The written copy's chains (keywords 12, 15, 13) and whether they start where they should.
struct Chains {
  std::string low, high, tail;
  int32_t v12 = 0, v15 = 0, v13 = 0;
};

Chains readChains(Zebsyscb *cb, const char *tag) {
  Chains c;
  uint8_t r = 0;
  qsxdsa01_open_table(cb, tag, &r, 'R');
  EXPECT_EQ(r, 0) << tag;
  if (r != 0) return c;
  int rc = 0;
  uint32_t v12 = 0, v15 = 0, v13 = 0;
  qsxdsa19_get_values(cb, tag, &rc, {{12, &v12}, {15, &v15}, {13, &v13}, {99, nullptr}});
  EXPECT_EQ(rc, 0);
  c.v12 = static_cast<int32_t>(v12);
  c.v15 = static_cast<int32_t>(v15);
  c.v13 = static_cast<int32_t>(v13);
  c.low = chainOf(cb, tag, c.v12, 3);
  c.high = chainOf(cb, tag, c.v15, 1);
  c.tail = chainOf(cb, tag, c.v13, 2);
  qsxdsa03_close_table(cb, &r);
  return c;
}

// A run of the step over slot 1: the list files, the previous copies (a built fixture in update
// mode) and the target copy's DOX.
class DluRun : public UpdateRunBase {
public:
  DluRun(char mode, char digit, char target) : UpdateRunBase(digit, target) {
    if (ok) cwa->dbd->mode = mode;
  }
  void writeList(const char *name, const std::string &bytes) {
    ASSERT_TRUE(writeFileBytes(u.path(name), bytes));
  }
  void writeLists(const std::vector<uint32_t> &deleted, const std::vector<uint32_t> &cancelled) {
    std::string dlo = listHeader("kovdlo1"), dln = listHeader("kovdln1");
    for (uint32_t n : deleted) dlo += listRecord(n, 'D');
    for (uint32_t n : cancelled) dln += listRecord(n, 'Y');
    writeList("kovdlo1", dlo);
    writeList("kovdln1", dln);
  }
  // Creates the target DOX as the word update leaves it for a native index.
  void createTarget() {
    const char tag[4] = {cwa->dbd->target, 'D', 'O', 'X'};
    uint8_t r = 0xEE;
    qsxdsa01_open_table(cb, tag, &r, 'C');
    ASSERT_EQ(r, 0);
    qsxdsa02_write_header(cb, tag, &r, 99, 0);
    ASSERT_EQ(r, 0);
    qsxdsa03_close_table(cb, &r);
    ASSERT_EQ(r, 0);
  }
  int run(QSXIndexEngineInterface *engine = nullptr) {
    Wubseqrb rb{0, {'x', 'x', 'x', 'x', 'x'}};
    int rc = biUp70(engine, &ctx, &rb);
    EXPECT_EQ(rb.rc, rc);
    reason = std::string(rb.reason, 5);
    qsx_alct_release(table, QSX_ALLOC_STEP);
    return rc;
  }
  Chains chains() {
    const char tag[5] = {cwa->dbd->target, 'D', 'O', 'X', 0};
    return readChains(cb, tag);
  }
  std::vector<int32_t> counters() const {
    const QSXCwaCso *c = cwa->cso;
    return {c->docCount1, c->docCount3, c->docCount2, c->docCount4};
  }
};

// Previous copies for the update rows. kNarrow: primary 1, 2 (deleted), 3; kUpdate: also update
// copy 1 with 2048 and 2049 (deleted) (primary chains 12 {2}, 13 {0, 4-2047}; update chains 12
// {2}, 15 {2049}, 13 {2050-4095}); kWide: primary 1, 2, 3, 2050, 4100, 6200 (2, 2050 and 6200
// deleted), update copy 1 with 8192 and 8193 (deleted): chains of several units.
enum Previous { kNarrow, kUpdate, kWide };
std::string buildPrevious(Previous kind) {
  KovFixtureIndex fx;
  fx.add("doc/a", "alpha");
  fx.add("doc/b", "beta");
  fx.add("doc/c", "gamma");
  fx.markDeleted(2);
  if (kind == kWide) {
    for (uint32_t n : {2050u, 4100u, 6200u}) {
      KovFixtureDocument d;
      d.id = "doc/" + std::to_string(n);
      d.number = n;
      d.words = {{"wide"}};
      fx.add(d);
    }
    fx.markDeleted(2050);
    fx.markDeleted(6200);
  }
  if (kind != kNarrow) {
    fx.addUpdate("doc/d", "delta");
    fx.addUpdate("doc/e", "eps");
    fx.markDeleted(kind == kWide ? 8193 : 2049);
  }
  return fx.build(1);
}

TEST(DocumentListUpdate, CreateAndUpdateRows) {
  struct Row {
    const char *name;
    char mode;
    Previous previous;  // update mode: the copies before the run
    int32_t highest;
    std::vector<uint32_t> deleted, cancelled;
    std::string low, high, tail;
    std::vector<int32_t> counters;  // primary range, update range, first tail, second tail
  };
  const Row rows[] = {
      {"create, H 2047: unit 0 with number 0 only, no tail", 'C', kNarrow, 2047, {}, {},
       "", "", "u0:0", {0, 0, 1, 0}},
      {"create, H 100: number 0 and the tail in one unit", 'C', kNarrow, 100, {}, {},
       "", "", "u0:0,101-2047", {0, 0, 1948, 0}},
      {"create, H 0: the whole first unit", 'C', kNarrow, 0, {}, {}, "", "", "u0:0-2047", {0, 0, 2048, 0}},
      {"create, cancellations out of order and twice", 'C', kNarrow, 5000, {}, {2100, 3, 2100},
       "u0:3 u1:2100", "", "u0:0 u2:5001-6143", {2, 0, 1144, 0}},
      {"update over update copy 1: deletions merged with the previous chains", 'U', kUpdate, 2051,
       {2048, 1}, {2051}, "u0:1-2", "u1:2048-2049,2051", "u1:2052-4095", {2, 3, 2045, 2044}},
      {"update, H & 0x7FF = 0x7FF: no tail", 'U', kUpdate, 4095, {}, {}, "u0:2", "u1:2049", "",
       {1, 1, 2045, 0}},
      {"update without an update copy: the primary's chain", 'U', kNarrow, 2049, {3}, {2049},
       "u0:2-3", "u1:2049", "u1:2050-4095", {2, 1, 2045, 2046}},
      {"update over chains of several units", 'U', kWide, 8195, {4100}, {8195},
       "u0:2 u1:2050 u2:4100 u3:6200", "u4:8193,8195", "u4:8196-10239", {4, 2, 8186, 2044}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const bool update = row.mode == 'U' && row.previous != kNarrow;
    DluRun t(row.mode, update ? '1' : '0', update ? '2' : row.mode == 'C' ? 'A' : '1');
    ASSERT_TRUE(t.ok);
    if (row.mode == 'U') {
      ASSERT_EQ(buildPrevious(row.previous), "");
      const bool wide = row.previous == kWide;
      t.cb->dbar->primaryHighest = wide ? 6200 : 3;
      t.cb->dbar->updateHighest = wide ? 8193 : update ? 2049 : 2047;
    }
    t.cwa->dbd->highest = row.highest;
    t.createTarget();
    t.writeLists(row.deleted, row.cancelled);
    ASSERT_EQ(t.run(), 0) << t.reason;
    EXPECT_EQ(t.reason, "     ");
    const Chains c = t.chains();
    EXPECT_EQ(c.low, row.low);
    EXPECT_EQ(c.high, row.high);
    EXPECT_EQ(c.tail, row.tail);
    EXPECT_EQ(c.v12 == -1, row.low.empty());
    EXPECT_EQ(c.v15 == -1, row.high.empty());
    EXPECT_EQ(c.v13 == -1, row.tail.empty());
    EXPECT_EQ(t.counters(), row.counters);
    for (const char *name : {"kovdln1", "kovsdlo"}) EXPECT_FALSE(t.u.exists(name)) << name;
    EXPECT_EQ(t.u.exists("kovdlo1"), row.mode == 'C') << "sorted and removed in an update";
  }
}

// An n-gram index's DOX is created by the step itself.
TEST(DocumentListUpdate, NgramIndexCreatesItsDocumentTable) {
  DluRun t('C', '0', 'A');
  ASSERT_TRUE(t.ok);
  t.cwa->dbd->highest = 10;
  t.writeLists({}, {5});
  TestEngine ngram(QSX_VLT);
  ASSERT_EQ(t.run(&ngram), 0) << t.reason;
  const Chains c = t.chains();
  EXPECT_EQ(c.low, "u0:5");
  EXPECT_EQ(c.tail, "u0:0,11-2047");
}

TEST(DocumentListUpdate, Failures) {
  struct Row {
    const char *name;
    char mode;
    std::string dlo, dln;  // list file contents; "-" leaves the file out
    bool target;           // the target DOX exists
    unsigned long abend;   // the message of an abend, or 0
    int rc;
    const char *reason;
  };
  const std::string dloH = listHeader("kovdlo1"), dlnH = listHeader("kovdln1");
  std::string blank = listRecord(7, 'Y');
  blank[8] = ' ';
  std::string blankD = listRecord(7, 'D');
  blankD[8] = ' ';
  const Row rows[] = {
      {"a kovdln1 record with a blank marker", 'C', dloH, dlnH + blank, true, 739, 0, ""},
      {"a kovsdlo record with a blank marker", 'U', dloH + blankD, dlnH, true, 740, 0, ""},
      {"an empty kovdln1", 'C', dloH, "", true, 731, 0, ""},
      {"kovdln1 without its header", 'C', dloH, listRecord(7, 'Y'), true, 731, 0, ""},
      {"kovdln1 missing", 'C', dloH, "-", true, 0, 12, "UP702"},
      {"a kovdln1 record cut off", 'C', dloH, dlnH + listRecord(7, 'Y').substr(0, 9), true, 0, 12, "UP705"},
      {"kovdlo1 missing: the sort fails", 'U', "-", dlnH, true, 0, 11, "UP103"},
      {"the target DOX missing", 'C', dloH, dlnH, false, 0, 8, "UP711"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    DluRun t(row.mode, '1', '2');
    ASSERT_TRUE(t.ok);
    if (row.mode == 'U') {
      ASSERT_EQ(buildPrevious(kUpdate), "");
      t.cb->dbar->primaryHighest = 3;
      t.cb->dbar->updateHighest = 2049;
    }
    t.cwa->dbd->highest = 2060;
    if (row.target) t.createTarget();
    if (row.dlo != "-") t.writeList("kovdlo1", row.dlo);
    if (row.dln != "-") t.writeList("kovdln1", row.dln);
    if (row.abend != 0) {
      EXPECT_EQ(errorIdOf([&] { (void)t.run(); }), row.abend);
      continue;
    }
    EXPECT_EQ(t.run(), row.rc);
    EXPECT_EQ(t.reason, row.reason);
    EXPECT_EQ(qsxdsa_table(t.cb, "2DOX"), nullptr) << "the error end closes the tables";
    EXPECT_EQ(qsxdsa_table(t.cb, "1DOX"), nullptr);
  }
}

// An update run over a built index: a replaced, a removed, a cancelled document and one named
// twice. The new chains hold exactly the numbers freed since the primary copy, the counters
// their set bits, and the document count of the copy comes out right.
TEST(DocumentListUpdate, UpdateRunOverABuiltIndex) {
  TestIndexDirs dirs;
  ASSERT_FALSE(dirs.dir.path().empty());
  ASSERT_EQ(buildPrevious(kUpdate), "");  // live: 1, 3; update 2048
  TestEngine engine;
  engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_1, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
  Zebsyscb *cb = engine.get_syscb();
  cb->requestBlock = engine.get_requestBlock();
  ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
  ASSERT_EQ(qsx_dbar_create(cb, "IDX1    "), 0);
  QSXDBAR *d = cb->dbar;
  d->accessState = 'A';
  d->firstDB = 'A';
  d->secondDB = '1';
  d->docIdLength = -1;
  std::memcpy(d->primaryStamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8);
  std::memcpy(d->updateStamp, KovFixtureIndex::defaultUpdateStamp().data(), 8);
  engine.begin();
  QSXCWA *cwa = cb->cwa;
  ASSERT_EQ(cwa->dbd->target, '2');
  ASSERT_EQ(engine.get_documentNumber(), 2049);

  engine.startDocument(QSXDocumentID("doc/b"));  // replaces 2: 2050
  engine.endDocument();
  engine.removeDocument(QSXDocumentID("doc/d"));  // 2048
  engine.startDocument(QSXDocumentID("doc/x"));  // 2051 cancelled
  engine.cancelDocument();
  engine.startDocument(QSXDocumentID("doc/y"));  // 2052, replaced by 2053 in the same run
  engine.endDocument();
  engine.startDocument(QSXDocumentID("doc/y"));
  engine.endDocument();
  engine.startDocument(QSXDocumentID("doc/z"));  // 2054
  engine.endDocument();
  Wubseqrb rb{};
  engine.writeDLO(&rb);
  ASSERT_EQ(rb.rc, 0);
  engine.closeFiles();
  cwa->dbd->highest = engine.get_documentNumber();
  ASSERT_EQ(qsxup44_update(engine.get_updateContext(), &rb), 0) << std::string(rb.reason, 5);
  qsx_alct_release(engine.get_updateContext()->alct, QSX_ALLOC_STEP);

  // The DEX holds doc/y once, with the later number.
  uint8_t r = 0;
  qsxdsa01_open_table(cb, "2DEX", &r, 'R');
  ASSERT_EQ(r, 0);
  QSXKBlockHeader *area = nullptr;
  ASSERT_EQ(qsx_get_block(cb, &area, 1 << 14, nullptr, 'n', 1, "TESTAREA"), 0);
  const uint8_t start[2] = {0, 0};
  qsxdsa31_read_dex(cb, "2DEX", &r, start, area, 'Y');
  ASSERT_EQ(r, 0);
  uint8_t *data, *trailer;
  qsx_block_bounds(area, &data, &trailer);
  std::vector<uint32_t> numbersOfY;
  for (uint32_t i = 0, at = 0; i < area->count; ++i) {
    const uint16_t l = load_u16le(data + at);
    if (std::string(reinterpret_cast<char *>(data) + at + 2, l - 2u) == "doc/y")
      numbersOfY.push_back(load_u32le(trailer - 4 * i));
    at += l;
  }
  EXPECT_EQ(numbersOfY, std::vector<uint32_t>{2053});
  qsxdsa03_close_table(cb, &r);

  // The word update leaves the new DOX; the step adds the document lists.
  qsxdsa01_open_table(cb, "2DOX", &r, 'C');
  ASSERT_EQ(r, 0);
  qsxdsa02_write_header(cb, "2DOX", &r, 99, 0);
  qsxdsa03_close_table(cb, &r);
  ASSERT_EQ(biUp70(&engine, engine.get_updateContext(), &rb), 0) << std::string(rb.reason, 5);
  qsx_alct_release(engine.get_updateContext()->alct, QSX_ALLOC_STEP);

  const Chains c = readChains(cb, "2DOX");
  EXPECT_EQ(c.low, "u0:2");              // primary numbers: 2 deleted before, 2 replaced now
  EXPECT_EQ(c.high, "u1:2048-2049,2051-2052");  // removed, deleted before, cancelled, named again
  EXPECT_EQ(c.tail, "u1:2055-4095");
  const QSXCwaCso *cso = cwa->cso;
  EXPECT_EQ(cso->docCount1, 1);
  EXPECT_EQ(cso->docCount3, 4);
  EXPECT_EQ(cso->docCount2, 2045);  // the primary's tail chain: 0 and 4-2047
  EXPECT_EQ(cso->docCount4, 2041);
  // Live: 1, 3, 2050, 2053, 2054.
  qsx_update_dox_stats(cb, &rb, cwa, d);
  ASSERT_EQ(rb.rc, 0);
  qsxdsa01_open_table(cb, "2DOX", &r, 'R');
  ASSERT_EQ(r, 0);
  int rc = 0;
  uint32_t count = 0;
  qsxdsa19_get_values(cb, "2DOX", &rc, {{17, &count}, {99, nullptr}});
  EXPECT_EQ(count, 5u);
  qsxdsa03_close_table(cb, &r);
  qsx_temp_files_cleanup(cb, 1);
}

} // namespace
