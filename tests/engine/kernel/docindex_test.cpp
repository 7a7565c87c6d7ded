// The document number index DIX, the document id index DEX and the document length lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/docsides.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

struct DixEntry {
  uint32_t number;
  std::string id;
  uint32_t word;
};
struct DexEntry {
  std::string id;
  uint32_t number;
};

class DocIndex : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    cb.area61 = 1;
    ASSERT_EQ(qsx_dbar_create(&cb, "IDX1    "), 0);
    cb.dbar->accessState = 'A';
    cb.dbar->firstDB = 'A';
    cb.dbar->secondDB = '0';
    cb.dbar->docIdLength = -1;
    std::memcpy(cb.dbar->primaryStamp, "\x20\x26\x34\x70\x10\x20\x30\x00", 8);
    std::memcpy(cb.dbar->updateStamp, "\x20\x26\x34\x70\x11\x20\x30\x00", 8);
    ASSERT_EQ(qsx_get_block(&cb, &area, 1 << 16, nullptr, 'n', 1, "TESTAREA"), 0);
  }
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(&cb, &r);
  }
  uint8_t open(const char *tag, char mode) {
    uint8_t r = 0xEE;
    qsxdsa01_open_table(&cb, tag, &r, mode);
    if (r == 0 && mode == 'C') qsxdsa02_write_header(&cb, tag, &r, 99, 0);
    return r;
  }
  uint8_t close() {
    uint8_t r = 0xEE;
    qsxdsa03_close_table(&cb, &r);
    return r;
  }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA; }
  uint8_t *trailer() {
    uint8_t *d, *t;
    qsx_block_bounds(area, &d, &t);
    return t;
  }
  void setNumber(uint32_t i, uint32_t n) { store_u32le(trailer() - 4 * i, n); }
  uint32_t numberAt(uint32_t i) { return load_u32le(trailer() - 4 * i); }
  void clearArea() {
    std::memset(data(), 0, area->size - QSX_BLOCK_DATA);
    area->fill = QSX_BLOCK_DATA;
    area->count = 0;
  }
  // Puts entry `i` into the area at *at: the id with its 2-byte length, then the companion word
  // when one is given; its number goes into the trailer.
  void putEntry(size_t i, size_t *at, const std::string &id, uint32_t number, const uint32_t *word = nullptr) {
    store_u16le(data() + *at, static_cast<uint16_t>(id.size() + 2));
    std::memcpy(data() + *at + 2, id.data(), id.size());
    *at += id.size() + 2;
    if (word) {
      store_u32le(data() + *at, *word);
      *at += 4;
    }
    setNumber(static_cast<uint32_t>(i), number);
  }
  // Fills the area with DIX entries and writes them.
  uint8_t writeDix(const char *tag, const std::vector<DixEntry> &es) {
    clearArea();
    size_t at = 0;
    for (size_t i = 0; i < es.size(); ++i) putEntry(i, &at, es[i].id, es[i].number, &es[i].word);
    area->count = static_cast<uint16_t>(es.size());
    uint8_t rc = 0xEE;
    qsxdsa32_write_dix(&cb, tag, &rc, area);
    return rc;
  }
  uint8_t writeDex(const char *tag, const std::vector<DexEntry> &es) {
    clearArea();
    size_t at = 0;
    for (size_t i = 0; i < es.size(); ++i) putEntry(i, &at, es[i].id, es[i].number);
    area->count = static_cast<uint16_t>(es.size());
    uint8_t rc = 0xEE;
    qsxdsa30_write_dex(&cb, tag, &rc, area);
    return rc;
  }
  // By-number read: the answers {L - 2 id bytes or "-" when absent, companion word}.
  std::vector<DixEntry> readDix(const char *tag, const std::vector<uint32_t> &numbers, uint8_t *rc) {
    clearArea();
    for (size_t i = 0; i < numbers.size(); ++i) setNumber(static_cast<uint32_t>(i), numbers[i]);
    area->count = static_cast<uint16_t>(numbers.size());
    rb()->bytes[Wubsreqb::kFirstCall] = 'f';
    qsxdsa33_read_dix(&cb, tag, rc, nullptr, area);
    std::vector<DixEntry> out;
    if (*rc != 0) return out;
    size_t at = 0;
    for (uint32_t i = 0; i < area->count; ++i) {
      uint16_t l = load_u16le(data() + at);
      if (l < 2) break;
      if (l == 2) {
        out.push_back({numbers[i], "-", 0});
        at += 6;
        continue;
      }
      out.push_back({numbers[i], std::string(reinterpret_cast<char *>(data()) + at + 2, l - 2u),
                     load_u32le(data() + at + l)});
      at += l + 4u;
    }
    return out;
  }
  // Sequential DIX read of everything, in portions.
  std::vector<DixEntry> pageDix(const char *tag, bool expectOk = true, int maxCalls = 10000) {
    std::vector<DixEntry> all;
    uint32_t start = 0;
    rb()->bytes[Wubsreqb::kFirstCall] = 'f';
    for (int call = 0; call < maxCalls; ++call) {
      clearArea();
      uint8_t rc = 0xEE;
      qsxdsa33_read_dix(&cb, tag, &rc, &start, area);
      if (expectOk) {
        EXPECT_EQ(rc, 0);
      }
      if (rc != 0 || area->count == 0) break;
      size_t at = 0;
      for (uint32_t i = 0; i < area->count; ++i) {
        uint16_t l = load_u16le(data() + at);
        all.push_back({numberAt(i), std::string(reinterpret_cast<char *>(data()) + at + 2, l - 2u),
                       load_u32le(data() + at + l)});
        at += l + 4u;
      }
      start = all.back().number;
    }
    return all;
  }
  std::vector<uint32_t> lookupDex(const char *tag, const std::vector<std::string> &ids, char sorted,
                                  uint8_t *rc) {
    clearArea();
    size_t at = 0;
    for (const std::string &id : ids) {
      store_u16le(data() + at, static_cast<uint16_t>(id.size() + 2));
      std::memcpy(data() + at + 2, id.data(), id.size());
      at += id.size() + 2;
    }
    area->count = static_cast<uint16_t>(ids.size());
    qsxdsa31_read_dex(&cb, tag, rc, nullptr, area, sorted);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < ids.size(); ++i) out.push_back(numberAt(i));
    return out;
  }
  std::vector<DexEntry> pageDex(const char *tag, uint32_t areaBytes = 0, bool expectOk = true,
                               int maxCalls = 10000) {
    std::vector<DexEntry> all;
    std::string start;
    for (int call = 0; call < maxCalls; ++call) {
      clearArea();
      uint32_t saved = area->size;
      if (areaBytes) area->size = areaBytes;
      std::vector<uint8_t> s(start.size() + 2);
      store_u16le(s.data(), static_cast<uint16_t>(start.empty() ? 0 : start.size() + 2));
      std::memcpy(s.data() + 2, start.data(), start.size());
      uint8_t rc = 0xEE;
      qsxdsa31_read_dex(&cb, tag, &rc, s.data(), area, 'Y');
      area->size = saved;
      if (expectOk) {
        EXPECT_EQ(rc, 0);
      }
      if (rc != 0 || area->count == 0) break;
      size_t at = 0;
      uint8_t *t = data() + ((areaBytes ? areaBytes : saved) - QSX_BLOCK_DATA) - 8;
      for (uint32_t i = 0; i < area->count; ++i) {
        uint16_t l = load_u16le(data() + at);
        all.push_back({std::string(reinterpret_cast<char *>(data()) + at + 2, l - 2u), load_u32le(t - 4 * i)});
        at += l;
      }
      start = all.back().id;
    }
    return all;
  }
  Wubsreqb *rb() { return session.rb; }
  std::string dataFile(const char *tag) {
    char d[16], i[16];
    int kind;
    EXPECT_TRUE(qsx_table_files(0, tag, d, i, &kind));
    return dirs.dir.file(d);
  }
  std::string indexFile(const char *tag) {
    char d[16], i[16];
    int kind;
    EXPECT_TRUE(qsx_table_files(0, tag, d, i, &kind));
    return dirs.dir.file(i);
  }

  TestIndexDirs dirs;
  BareSession session;
  Zebsyscb &cb = session.cb;
  QSXKBlockHeader *area = nullptr;
};

std::string pathId(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "/srv/docs/dir%03d/file%05d.txt", i / 37, i);
  return b;
}

// 10,000 ids into the primary copies, 1,000 (300 of them again) into the update copies; every
// read agrees with a model.
TEST_F(DocIndex, PrimaryAndUpdateCopiesAgreeWithModel) {
  std::map<uint32_t, DixEntry> byNumber;
  std::map<std::string, uint32_t> byId, primaryIds;
  std::vector<DixEntry> dix;
  for (int i = 1; i <= 10000; ++i) dix.push_back({static_cast<uint32_t>(i), pathId(i), static_cast<uint32_t>(i * 3)});
  ASSERT_EQ(open("ADIX", 'C'), 0);
  ASSERT_EQ(open("ADEX", 'C'), 0);
  for (size_t i = 0; i < dix.size(); i += 700) {
    std::vector<DixEntry> part(dix.begin() + static_cast<long>(i), dix.begin() + static_cast<long>(std::min(dix.size(), i + 700)));
    ASSERT_EQ(writeDix("ADIX", part), 0);
  }
  for (const DixEntry &e : dix) {
    byNumber[e.number] = e;
    byId[e.id] = e.number;
  }
  primaryIds = byId;
  std::vector<DexEntry> dex;
  for (auto &p : byId) dex.push_back({p.first, p.second});
  for (size_t i = 0; i < dex.size(); i += 900) {
    std::vector<DexEntry> part(dex.begin() + static_cast<long>(i), dex.begin() + static_cast<long>(std::min(dex.size(), i + 900)));
    ASSERT_EQ(writeDex("ADEX", part), 0);
  }
  // Update copies: number 10000 again (another companion word), then 10001 ... 11000: 300 old
  // ids and 700 new ones.
  std::vector<DixEntry> upd = {{10000, pathId(10000), 77}};
  for (int i = 0; i < 1000; ++i) {
    std::string id = i < 300 ? pathId(1 + i * 33) : pathId(20000 + i);
    upd.push_back({static_cast<uint32_t>(10001 + i), id, static_cast<uint32_t>(5000 + i)});
  }
  ASSERT_EQ(open("1DIX", 'C'), 0);
  ASSERT_EQ(open("1DEX", 'C'), 0);
  ASSERT_EQ(writeDix("1DIX", upd), 0);
  std::map<std::string, uint32_t> updIds;
  for (size_t i = 1; i < upd.size(); ++i) updIds[upd[i].id] = upd[i].number;
  std::vector<DexEntry> udex;
  for (auto &p : updIds) udex.push_back({p.first, p.second});
  ASSERT_EQ(writeDex("1DEX", udex), 0);
  ASSERT_EQ(close(), 0);
  for (size_t i = 1; i < upd.size(); ++i) {
    byNumber[upd[i].number] = upd[i];
    byId[upd[i].id] = upd[i].number;
  }
  EXPECT_GT(readFileBytes(dataFile("ADEX")).size(), 3u * QSX_DOC_BLOCK);
  EXPECT_GT(readFileBytes(dataFile("ADIX")).size(), 3u * QSX_DOC_BLOCK);

  cb.dbar->accessState = 'Q';
  cb.dbar->primaryHighest = 10000;
  cb.dbar->secondDB = '1';
  for (const char *t : {"ADIX", "1DIX", "ADEX", "1DEX"}) ASSERT_EQ(open(t, 'R'), 0) << t;

  std::mt19937 gen(7);
  // By number through X: the update side answers above the primary's highest number.
  std::vector<uint32_t> numbers = {0, 1, 9999, 10000, 10001, 11000, 11001, 4242};
  for (int i = 0; i < 400; ++i) numbers.push_back(gen() % 11500);
  uint8_t rc = 0xEE;
  std::vector<DixEntry> got = readDix("XDIX", numbers, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(got.size(), numbers.size());
  for (const DixEntry &e : got) {
    SCOPED_TRACE(e.number);
    auto it = byNumber.find(e.number);
    if (it == byNumber.end()) {
      EXPECT_EQ(e.id, "-");
    } else {
      EXPECT_EQ(e.id, it->second.id);
      EXPECT_EQ(e.word, e.number == 10000 ? 30000u : it->second.word);
    }
  }
  EXPECT_EQ(rb()->bytes[Wubsreqb::kFirstCall], 'n');
  // Sequential through X: every number once, ascending.
  std::vector<DixEntry> all = pageDix("XDIX");
  ASSERT_EQ(all.size(), byNumber.size());
  size_t k = 0;
  for (auto &p : byNumber) {
    EXPECT_EQ(all[k].number, p.first);
    EXPECT_EQ(all[k].id, p.second.id);
    ++k;
  }
  // DEX lookups, in order ('Y') and shuffled ('N'); the update copy answers first.
  std::vector<std::string> ids;
  for (auto &p : byId) ids.push_back(p.first);
  ids.push_back("/srv/docs/unknown");
  ids.push_back("");
  ids.push_back("/srv/docs/dir000/file00001.txt/more");
  std::vector<std::string> sample;
  for (size_t i = 0; i < ids.size(); i += 7) sample.push_back(ids[i]);
  sample.push_back("/srv/docs/unknown");
  for (char sorted : {'Y', 'N'}) {
    SCOPED_TRACE(sorted);
    std::vector<std::string> ask = sample;
    if (sorted == 'N') std::shuffle(ask.begin(), ask.end(), gen);
    std::vector<uint32_t> nums = lookupDex("XDEX", ask, sorted, &rc);
    ASSERT_EQ(rc, 0);
    for (size_t i = 0; i < ask.size(); ++i) {
      auto it = byId.find(ask[i]);
      EXPECT_EQ(nums[i], it == byId.end() ? 0u : it->second) << ask[i];
    }
  }
  // An id in both copies answers the update copy's number; the primary copy alone its own.
  std::vector<uint32_t> both = lookupDex("XDEX", {pathId(1)}, 'Y', &rc);
  EXPECT_EQ(both[0], 10001u);
  std::vector<uint32_t> prim = lookupDex("ADEX", {pathId(1)}, 'Y', &rc);
  EXPECT_EQ(prim[0], 1u);
  // Sequential DEX through X: one ascending order, each id once, small portions too.
  for (uint32_t bytes : {0u, 2000u}) {
    std::vector<DexEntry> ds = pageDex("XDEX", bytes);
    ASSERT_EQ(ds.size(), byId.size()) << bytes;
    size_t j = 0;
    for (auto &p : byId) {
      EXPECT_EQ(ds[j].id, p.first);
      EXPECT_EQ(ds[j].number, p.second);
      ++j;
    }
  }
  std::vector<DexEntry> onlyA = pageDex("ADEX");
  EXPECT_EQ(onlyA.size(), primaryIds.size());

  // Document lengths: the update word first, 1 when in no copy.
  clearArea();
  const uint32_t ask[] = {10000, 5, 10500, 99999};
  const uint32_t want[] = {77, 15, 5499, 1};
  for (int i = 0; i < 4; ++i) store_u32le(data() + 8 * i, ask[i]);
  area->count = 4;
  qsxdsa70_read_doc_lengths(&cb, "XDIX", &rc, 0, area);
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(load_u32le(data() + 8 * i + 4), want[i]) << ask[i];
  // The reset call changes nothing in the area.
  area->fill = 1;
  store_u32le(data() + 4, 12345);
  qsxdsa70_read_doc_lengths(&cb, "XDIX", &rc, 0, area);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(load_u32le(data() + 4), 12345u);

  // Without an update copy, a number above the primary's highest is absent; X with first
  // letter '0' reads A.
  cb.dbar->secondDB = '0';
  cb.dbar->firstDB = '0';
  got = readDix("XDIX", {10500, 17}, &rc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "-");
  EXPECT_EQ(got[1].id, pathId(17));
  EXPECT_EQ(reasonOf([&] { (void)readDix("XDEX", {1}, &rc); }), "DS001");
  cb.dbar->firstDB = 'C';
  EXPECT_EQ(reasonOf([&] { (void)readDix("XDIX", {1}, &rc); }), "DS001");
  cb.dbar->firstDB = 'A';
  EXPECT_EQ(reasonOf([&] { (void)readDix("BDIX", {1}, &rc); }), "DS002");
}

TEST_F(DocIndex, DixWriterAndReaderRows) {
  ASSERT_EQ(open("ADIX", 'C'), 0);
  EXPECT_EQ(writeDix("ADIX", {{5, "a", 1}}), 0);
  EXPECT_EQ(writeDix("ADIX", {{6, "b", 1}, {5, "c", 1}}), 8);  // DS32A; 6 stays
  EXPECT_EQ(writeDix("ADIX", {{6, "d", 1}}), 8);
  EXPECT_EQ(reasonOf([&] { (void)writeDix("1DIX", {{9, "x", 1}}); }), "DS004");
  EXPECT_EQ(reasonOf([&] { (void)writeDix("XDIX", {{9, "x", 1}}); }), "DS001");
  ASSERT_EQ(close(), 0);

  // An entry that exactly fills the block stays in it; one byte more starts a new block.
  struct Row {
    const char *name;
    size_t lastId;
    size_t blocks;  // data blocks after the close
  } rows[] = {{"exact fill", 2, 1}, {"one byte more", 3, 2}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(open("BDIX", 'C'), 0);
    std::vector<DixEntry> es;
    for (uint32_t i = 0; i < 614; ++i) es.push_back({i + 1, std::string(90, 'x'), i});  // 100 bytes each
    es.push_back({1000, std::string(r.lastId, 'y'), 7});  // 2 + 2 + 8 = the 12 bytes left
    ASSERT_EQ(writeDix("BDIX", es), 0);
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(readFileBytes(dataFile("BDIX")).size(), (1 + r.blocks) * QSX_DOC_BLOCK);
  }
  // A by-number read whose answers overflow the area: rc 0 and the count answered.
  cb.dbar->accessState = 'Q';
  cb.dbar->firstDB = 'B';
  cb.dbar->primaryHighest = 1000;
  ASSERT_EQ(open("BDIX", 'R'), 0);
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < 700; ++i) numbers.push_back(1 + i % 614);
  uint8_t rc = 0xEE;
  std::vector<DixEntry> got = readDix("PDIX", numbers, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_GT(got.size(), 100u);
  EXPECT_LT(got.size(), 700u);
  for (const DixEntry &e : got) EXPECT_EQ(e.id, std::string(90, 'x'));
  std::vector<DixEntry> all = pageDix("PDIX");
  ASSERT_EQ(all.size(), 615u);
  EXPECT_EQ(all.back().number, 1000u);
  EXPECT_EQ(all.back().id, "yyy");
}

// A DIX copy kept open from one search to the next (each search a new read state and a first
// call) answers like the model whatever its block cache may keep: numbers in blocks, absent
// between blocks and past the end, sequential walks, and the length lookup sharing the copy's
// blocks, with the default limit, a limit of one block and one of a few blocks.
TEST_F(DocIndex, KeptDixCopyAnswersAsAFreshOne) {
  std::map<uint32_t, DixEntry> model;
  std::vector<DixEntry> dix;
  for (uint32_t i = 1; i <= 6000; ++i) dix.push_back({i * 3, pathId(static_cast<int>(i)), i});
  for (const DixEntry &e : dix) model[e.number] = e;
  ASSERT_EQ(open("ADIX", 'C'), 0);
  for (size_t i = 0; i < dix.size(); i += 1000)
    ASSERT_EQ(writeDix("ADIX", std::vector<DixEntry>(dix.begin() + static_cast<long>(i), dix.begin() + static_cast<long>(i + 1000))), 0);
  ASSERT_EQ(close(), 0);
  ASSERT_GE(readFileBytes(dataFile("ADIX")).size(), 5u * QSX_DOC_BLOCK);
  cb.dbar->accessState = 'Q';
  cb.dbar->primaryHighest = 100000;
  struct Row {
    const char *name;
    size_t limit;
  } rows[] = {{"default", 4u << 20}, {"one block", 1}, {"three blocks", 3 * QSX_DOC_BLOCK}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    size_t saved = qsxdoc::setDixCacheLimit(row.limit);
    ASSERT_EQ(open("ADIX", 'R'), 0);
    std::mt19937 gen(11);
    for (int search = 0; search < 40; ++search) {
      SCOPED_TRACE(search);
      cb.dixRead = nullptr;  // every search makes its read states anew
      cb.lengthRead = nullptr;
      std::vector<uint32_t> numbers = {0, 1, 3, 18000, 18001, 0xFFFFFFFFu};
      for (int i = 0; i < 30; ++i) numbers.push_back(gen() % 18010);
      // the numbers around every block's ends
      for (const DixEntry &e : dix)
        if (e.number % 2000 < 6 || gen() % 500 == 0) numbers.push_back(e.number + gen() % 3);
      std::shuffle(numbers.begin(), numbers.end(), gen);
      numbers.resize(std::min<size_t>(numbers.size(), 200));
      uint8_t rc = 0xEE;
      std::vector<DixEntry> got = readDix("ADIX", numbers, &rc);
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(got.size(), numbers.size());
      for (const DixEntry &e : got) {
        auto it = model.find(e.number);
        ASSERT_EQ(e.id, it == model.end() ? "-" : it->second.id) << e.number;
      }
      // the length lookup between the number reads, on the same copy
      clearArea();
      for (int i = 0; i < 8; ++i) store_u32le(data() + 8 * i, numbers[static_cast<size_t>(i)]);
      area->count = 8;
      qsxdsa70_read_doc_lengths(&cb, "ADIX", &rc, 0, area);
      ASSERT_EQ(rc, 0);
      for (int i = 0; i < 8; ++i) {
        auto it = model.find(numbers[static_cast<size_t>(i)]);
        ASSERT_EQ(load_u32le(data() + 8 * i + 4), it == model.end() ? 1u : it->second.word);
      }
      if (search % 8 == 0) {
        std::vector<DixEntry> all = pageDix("ADIX");
        ASSERT_EQ(all.size(), model.size());
        for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k].number, dix[k].number);
      }
    }
    ASSERT_EQ(close(), 0);
    qsxdoc::setDixCacheLimit(saved);
  }
}

// Ascending runs of numbers, as result lists ask them, answer as the model wherever they fall:
// every number of the copy, runs with absent numbers and gaps that skip whole blocks, a run
// that ends at the copy's last entry or past it, a repeated number, and a run that starts again
// lower, under the default cache limit and under one of a single block.
TEST_F(DocIndex, AscendingRunsAnswerAsTheModel) {
  std::map<uint32_t, DixEntry> model;
  std::vector<DixEntry> dix;
  // Runs of consecutive numbers with a number left out after each third.
  for (uint32_t i = 1; i <= 5000; ++i) dix.push_back({i + i / 3, pathId(static_cast<int>(i)), i});
  for (const DixEntry &e : dix) model[e.number] = e;
  ASSERT_EQ(open("ADIX", 'C'), 0);
  for (size_t i = 0; i < dix.size(); i += 1000)
    ASSERT_EQ(writeDix("ADIX", std::vector<DixEntry>(dix.begin() + static_cast<long>(i), dix.begin() + static_cast<long>(i + 1000))), 0);
  ASSERT_EQ(close(), 0);
  ASSERT_GE(readFileBytes(dataFile("ADIX")).size(), 4u * QSX_DOC_BLOCK);
  cb.dbar->accessState = 'Q';
  cb.dbar->primaryHighest = 100000;
  const uint32_t last = dix.back().number;
  std::vector<std::vector<uint32_t>> runs;
  std::vector<uint32_t> every, sparse, tail, again;
  for (uint32_t n = 0; n <= last + 3; ++n) every.push_back(n);
  for (uint32_t n = 1; n <= last; n += 1 + (n % 7 == 0 ? 1500 : n % 5)) sparse.push_back(n);
  for (uint32_t n = last - 40; n <= last; ++n) tail.push_back(n);
  for (uint32_t n : {2u, 4u, 4u, 9u, 4000u, 4002u, 2u, 6u, 9998u, last, last, last + 1})
    again.push_back(n);
  runs = {every, sparse, tail, again};
  for (size_t limit : {size_t(4) << 20, size_t(1)}) {
    SCOPED_TRACE(limit);
    size_t saved = qsxdoc::setDixCacheLimit(limit);
    ASSERT_EQ(open("ADIX", 'R'), 0);
    for (size_t r = 0; r < runs.size(); ++r) {
      SCOPED_TRACE(r);
      // In portions, as the area holds them; the read state stays from one call to the next.
      for (size_t from = 0; from < runs[r].size(); from += 600) {
        std::vector<uint32_t> part(runs[r].begin() + static_cast<long>(from),
                                   runs[r].begin() + static_cast<long>(std::min(runs[r].size(), from + 600)));
        uint8_t rc = 0xEE;
        std::vector<DixEntry> got = readDix("ADIX", part, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(got.size(), part.size());
        for (const DixEntry &e : got) {
          auto it = model.find(e.number);
          ASSERT_EQ(e.id, it == model.end() ? "-" : it->second.id) << e.number;
          if (it != model.end()) {
            ASSERT_EQ(e.word, it->second.word) << e.number;
          }
        }
      }
    }
    ASSERT_EQ(close(), 0);
    qsxdoc::setDixCacheLimit(saved);
  }
}

// A copy kept open still reports what a fresh read reports: a stamp that no longer matches
// the access record's fails every read (kept block or not), and a damaged block fails each
// read of it and breaks the side, while the blocks before it answered.
TEST_F(DocIndex, KeptDixCopyStillReportsFaults) {
  std::vector<DixEntry> dix;
  for (uint32_t i = 1; i <= 3000; ++i) dix.push_back({i, pathId(static_cast<int>(i)), i});
  ASSERT_EQ(open("ADIX", 'C'), 0);
  ASSERT_EQ(writeDix("ADIX", std::vector<DixEntry>(dix.begin(), dix.begin() + 1500)), 0);
  ASSERT_EQ(writeDix("ADIX", std::vector<DixEntry>(dix.begin() + 1500, dix.end())), 0);
  ASSERT_EQ(close(), 0);
  std::string f = readFileBytes(dataFile("ADIX"));
  ASSERT_GE(f.size(), 3u * QSX_DOC_BLOCK);  // two data blocks
  const uint32_t firstHigh = load_u32le(reinterpret_cast<const uint8_t *>(f.data()) + QSX_DOC_BLOCK + 4);
  cb.dbar->accessState = 'Q';
  cb.dbar->primaryHighest = 100000;
  ASSERT_EQ(open("ADIX", 'R'), 0);
  uint8_t rc = 0xEE;
  ASSERT_EQ(readDix("ADIX", {1, firstHigh}, &rc).size(), 2u);
  ASSERT_EQ(rc, 0);
  uint8_t saved[8];
  std::memcpy(saved, cb.dbar->primaryStamp, 8);
  cb.dbar->primaryStamp[7] = 0x55;
  (void)readDix("ADIX", {1}, &rc);
  EXPECT_EQ(rc, 8);
  std::memcpy(cb.dbar->primaryStamp, saved, 8);
  std::vector<DixEntry> got = readDix("ADIX", {1}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, pathId(1));
  ASSERT_EQ(close(), 0);

  // The second data block's entry count runs past the block.
  store_u32le(reinterpret_cast<uint8_t *>(&f[2 * QSX_DOC_BLOCK + 20]), 60000);
  ASSERT_TRUE(writeFileBytes(dataFile("ADIX"), f));
  ASSERT_EQ(open("ADIX", 'R'), 0);
  got = readDix("ADIX", {1, firstHigh}, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(got.size(), 2u);
  (void)readDix("ADIX", {firstHigh + 1}, &rc);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(qsxdsa_table(&cb, "ADIX")->status, 1);
  (void)readDix("ADIX", {1}, &rc);
  EXPECT_EQ(rc, 8);  // a broken side answers nothing more
  (void)close();
}

// A DEX copy records the separator it was written with: header byte 160 and control value 21.
TEST_F(DocIndex, DexHeaderRecordsTheSeparator) {
  for (char sep : {'#', '\0'}) {
    SCOPED_TRACE(int(sep));
    cb.docIdSeparator = sep;
    ASSERT_EQ(open("ADEX", 'C'), 0);
    ASSERT_EQ(writeDex("ADEX", {{"AB#2", 1}, {"AC", 2}}), 0);
    ASSERT_EQ(close(), 0);
    cb.docIdSeparator = 'x';
    EXPECT_EQ(readFileBytes(dataFile("ADEX")).at(160), sep);
    ASSERT_EQ(open("ADEX", 'R'), 0);
    int rc = -1;
    char value = 'x';
    qsxdsa19_get_values(&cb, "PDEX", &rc, {{21, &value}, {99, nullptr}});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(value, sep);
    ASSERT_EQ(close(), 0);
  }
  cb.docIdSeparator = 0;
}

TEST_F(DocIndex, DexWriterRows) {
  struct Row {
    const char *name;
    char sep;
    std::vector<std::string> ids;
    uint8_t rc;
  } rows[] = {
      {"descending", 0, {"ABCX", "ABCD"}, 8},
      {"equal", 0, {"ABCD", "ABCD"}, 8},
      {"proper prefix after", 0, {"ABCD", "ABC"}, 8},
      {"longer after", 0, {"ABCD", "ABCDE"}, 0},
      {"separator relaxes", '#', {"AB#2", "AB"}, 0},
      {"no separator", 0, {"AB#2", "AB"}, 8},
      {"separator elsewhere", '#', {"AB#2", "AA"}, 8},
      {"cut id descends", '#', {"AB!", "AB#1"}, 8},
      {"id over 1,024 bytes", 0, {"A", std::string(1025, 'B')}, 8},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    cb.docIdSeparator = r.sep;
    ASSERT_EQ(open("ADEX", 'C'), 0);
    std::vector<DexEntry> es;
    for (size_t i = 0; i < r.ids.size(); ++i) es.push_back({r.ids[i], static_cast<uint32_t>(i + 1)});
    EXPECT_EQ(writeDex("ADEX", es), r.rc);
    ASSERT_EQ(close(), 0);
  }
  cb.docIdSeparator = 0;
  // Front compression: ABCDE after ABCD is {S 4, k 4, 'E'}; the key prefix is the last id.
  ASSERT_EQ(open("ADEX", 'C'), 0);
  ASSERT_EQ(writeDex("ADEX", {{"ABCD", 1}, {"ABCDE", 2}}), 0);
  ASSERT_EQ(close(), 0);
  std::string f = readFileBytes(dataFile("ADEX"));
  ASSERT_EQ(f.size(), 2u * QSX_DOC_BLOCK);
  std::string b = f.substr(QSX_DOC_BLOCK);
  EXPECT_EQ(hexOf(b.substr(148, 11)), "07 00 00 41 42 43 44 04 00 04 45");
  EXPECT_EQ(b.substr(0, 7), std::string("\x01" "ABCDE\0", 7));
  EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t *>(b.data()) + 144), 2u);
  EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t *>(b.data()) + 61428), 2u);
  // A block's first entry shares nothing with the previous block's last id.
  ASSERT_EQ(open("ADEX", 'C'), 0);
  std::vector<DexEntry> many;
  for (uint32_t i = 0; i < 200; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04u", i);
    many.push_back({std::string(500, 'p') + tail + std::string(400, 'q'), i + 1});
  }
  for (size_t i = 0; i < many.size(); i += 50)
    ASSERT_EQ(writeDex("ADEX", std::vector<DexEntry>(many.begin() + static_cast<long>(i), many.begin() + static_cast<long>(i + 50))), 0);
  ASSERT_EQ(close(), 0);
  f = readFileBytes(dataFile("ADEX"));
  ASSERT_GE(f.size(), 3u * QSX_DOC_BLOCK);
  for (size_t blk = 1; blk < f.size() / QSX_DOC_BLOCK; ++blk) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(f.data()) + blk * QSX_DOC_BLOCK;
    EXPECT_EQ(p[150], 0) << blk;  // k of the first entry
    EXPECT_EQ(p[129], blk - 1) << blk;  // one 128-byte prefix: sequences 0, 1, 2 ...
  }
}

TEST_F(DocIndex, TheSequenceLimitLeavesNoCopy) {
  ASSERT_EQ(open("ADEX", 'C'), 0);
  std::string reason;
  uint32_t number = 1;
  for (int call = 0; call < 400 && reason.empty(); ++call) {
    std::vector<DexEntry> es;
    for (int i = 0; i < 60; ++i, ++number) {
      char mid[16];
      std::snprintf(mid, sizeof mid, "%07u", number);
      es.push_back({std::string(130, 's') + mid + std::string(880, 't'), number});
    }
    reason = reasonOf([&] { (void)writeDex("ADEX", es); });
  }
  EXPECT_EQ(reason, "DS030");
  EXPECT_GT(number, 256u * 60u);  // about 68 ids a block: the 257th block, not an earlier one
  uint8_t rc = 0xEE;
  qsxdsa30_write_dex(&cb, "ADEX", &rc, area);
  EXPECT_EQ(rc, 8);  // the copy is failed
  EXPECT_EQ(close(), 8);
  EXPECT_FALSE(fileExists(dataFile("ADEX")));
  EXPECT_FALSE(fileExists(indexFile("ADEX")));
}

// Damaged blocks: every read ends in an answer or a failed block read, never a crash or a read
// outside a block (run under the sanitizers).
TEST_F(DocIndex, DamagedBlocksFuzz) {
  ASSERT_EQ(open("ADIX", 'C'), 0);
  ASSERT_EQ(open("ADEX", 'C'), 0);
  std::vector<DixEntry> dix;
  std::vector<DexEntry> dex;
  for (int i = 1; i <= 6000; ++i) {
    dix.push_back({static_cast<uint32_t>(i), pathId(i), 1});
    dex.push_back({pathId(i), static_cast<uint32_t>(i)});
  }
  std::sort(dex.begin(), dex.end(), [](const DexEntry &a, const DexEntry &b) { return a.id < b.id; });
  for (size_t i = 0; i < 6000; i += 1000) {
    ASSERT_EQ(writeDix("ADIX", std::vector<DixEntry>(dix.begin() + static_cast<long>(i), dix.begin() + static_cast<long>(i + 1000))), 0);
    ASSERT_EQ(writeDex("ADEX", std::vector<DexEntry>(dex.begin() + static_cast<long>(i), dex.begin() + static_cast<long>(i + 1000))), 0);
  }
  ASSERT_EQ(close(), 0);
  const std::string goodDix = readFileBytes(dataFile("ADIX"));
  const std::string goodDex = readFileBytes(dataFile("ADEX"));
  cb.dbar->stampCheck = 'N';
  cb.dbar->accessState = 'Q';
  cb.dbar->primaryHighest = 100000;
  unsigned seed = fuzzSeed("DocIndex.DamagedBlocksFuzz");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 100; ++round) {
    std::string x = goodDix, y = goodDex;
    for (std::string *s : {&x, &y}) {
      int flips = 1 + static_cast<int>(gen() % 6);
      for (int i = 0; i < flips; ++i) {
        size_t blk = 1 + gen() % (s->size() / QSX_DOC_BLOCK - 1);
        size_t at = blk * QSX_DOC_BLOCK + (gen() % 2 ? gen() % 400 : gen() % QSX_DOC_BLOCK);
        (*s)[at] = static_cast<char>(gen() % 2 ? gen() : (*s)[at] ^ 0x01);
      }
    }
    ASSERT_TRUE(writeFileBytes(dataFile("ADIX"), x));
    ASSERT_TRUE(writeFileBytes(dataFile("ADEX"), y));
    try {
      ASSERT_EQ(open("ADIX", 'R'), 0);
      ASSERT_EQ(open("ADEX", 'R'), 0);
      uint8_t rc = 0;
      (void)readDix("ADIX", {1, 500, 2500, 5999, 6000}, &rc);
      (void)pageDix("ADIX", false, 20);
      (void)lookupDex("ADEX", {pathId(1), pathId(3000), pathId(5999), "zzz"}, 'N', &rc);
      (void)pageDex("ADEX", 0, false, 20);
      clearArea();
      store_u32le(data(), 4000);
      area->count = 1;
      qsxdsa70_read_doc_lengths(&cb, "ADIX", &rc, 0, area);
    } catch (const QSXException &) {
    }
    (void)close();
  }
}

// A DEX data block whose own key was damaged below its index entry: the walk to the next block
// asks for that key plus one and would be led back to the same block (or an earlier one) and
// round again. Lookups and sequential reads through it fail (DS31A, side broken) instead.
TEST_F(DocIndex, DexBlockKeyBelowItsIndexEntryIsDamage) {
  ASSERT_EQ(open("ADEX", 'C'), 0);
  std::vector<DexEntry> dex;
  for (int i = 1; i <= 6000; ++i) dex.push_back({pathId(i), static_cast<uint32_t>(i)});
  std::sort(dex.begin(), dex.end(), [](const DexEntry &a, const DexEntry &b) { return a.id < b.id; });
  for (size_t i = 0; i < 6000; i += 1000)
    ASSERT_EQ(writeDex("ADEX", std::vector<DexEntry>(dex.begin() + static_cast<long>(i), dex.begin() + static_cast<long>(i + 1000))), 0);
  ASSERT_EQ(close(), 0);
  std::string f = readFileBytes(dataFile("ADEX"));
  ASSERT_GE(f.size(), 3u * QSX_DOC_BLOCK);  // two data blocks at least
  ASSERT_EQ(f[QSX_DOC_BLOCK], 1);
  const std::string lastOfFirst = f.substr(QSX_DOC_BLOCK + 1, f.find('\0', QSX_DOC_BLOCK + 1) - QSX_DOC_BLOCK - 1);
  ASSERT_FALSE(lastOfFirst.empty());
  std::fill(f.begin() + QSX_DOC_BLOCK + 1, f.begin() + QSX_DOC_BLOCK + 130, '\0');
  ASSERT_TRUE(writeFileBytes(dataFile("ADEX"), f));
  cb.dbar->stampCheck = 'N';
  // An absent id just after the first block's last one: its key names the first block.
  ASSERT_EQ(open("ADEX", 'R'), 0);
  uint8_t rc = 0;
  (void)lookupDex("ADEX", {lastOfFirst + std::string(1, '\0')}, 'Y', &rc);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(qsxdsa_table(&cb, "ADEX")->status, 1);  // the side is broken
  ASSERT_EQ(close(), 0);
  // A sequential read from the start reads the first block, then asks for the next one.
  ASSERT_EQ(open("ADEX", 'R'), 0);
  std::vector<DexEntry> got = pageDex("ADEX", 0, false, 20);
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].id, got[i].id) << i;
  EXPECT_LT(got.size(), dex.size());
  EXPECT_EQ(qsxdsa_table(&cb, "ADEX")->status, 1);
  (void)close();
}

TEST(DocUtilities, ComparisonsAndMaps) {
  auto occ = [](int32_t d, int16_t p, uint8_t a, uint8_t b) {
    std::vector<uint8_t> v(8);
    store_u32le(v.data(), static_cast<uint32_t>(d));
    store_u16le(v.data() + 4, static_cast<uint16_t>(p));
    v[6] = a;
    v[7] = b;
    return v;
  };
  struct Row {
    std::vector<uint8_t> a, b;
    int want;
  } rows[] = {
      {occ(1, 0, 0, 0), occ(2, 0, 0, 0), -1},   {occ(-1, 0, 0, 0), occ(1, 0, 0, 0), -1},
      {occ(3, -2, 0, 0), occ(3, 1, 0, 0), -1},  {occ(3, 1, 200, 0), occ(3, 1, 5, 0), 1},
      {occ(3, 1, 5, 255), occ(3, 1, 5, 1), 1},  {occ(3, 1, 5, 1), occ(3, 1, 5, 1), 0},
  };
  for (const Row &r : rows) EXPECT_EQ(qsx_compare_occurrences(r.a.data(), r.b.data()), r.want);
  EXPECT_EQ(qsx_compare_numbers(occ(-5, 0, 0, 0).data(), occ(4, 0, 0, 0).data()), -1);
  uint8_t a[256], b[256];
  for (int i = 0; i < 256; ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = static_cast<uint8_t>(0xF0 ^ i * 7);
  }
  uint8_t x[256], y[256];
  std::memcpy(x, a, 256);
  std::memcpy(y, a, 256);
  qsx_map_and(x, b);
  qsx_map_xor(y, b);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(x[i], a[i] & b[i]);
    EXPECT_EQ(y[i], a[i] ^ b[i]);
  }
}

} // namespace
