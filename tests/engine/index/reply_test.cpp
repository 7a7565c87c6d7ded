// The found-document list and the search reply: native and n-gram blocks into items, the limit,
// term records through handles, item 2062, slices of 60, the single- and multi-index layouts.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/foundlist.h"
#include "engine/index/srlwrapper.h"
#include "engine/kernel/handles.h"
#include "engine/server/environment.h"
#include "services/buffer/zebsyscb.h"
#include "services/error/fstream.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testdsbuffer.h"
#include "tests/support/testutil.h"

namespace {

// The items of a reply as text: "50S", "2053E", numbers as "2051=150", ids as "106:D1", other
// atomic items as "2062#" with their data in hex. Fails when the stream is not well formed.
std::string itemsOf(TestDsBuffer &b) {
  const std::string bytes = writtenBytes(b);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
  EXPECT_EQ(0u, qsxDsCheckStream(p, bytes.size()));
  std::string out;
  for (size_t i = 0; i + 5 <= bytes.size();) {
    const unsigned len = p[i] << 8 | p[i + 1], cp = p[i + 2] << 8 | p[i + 3];
    const uint8_t t = p[i + 4];
    if (len < 5) break;
    if (!out.empty()) out += ' ';
    out += std::to_string(cp);
    if (t == 0xE2) out += 'S';
    else if (t == 0xC5) out += 'E';
    else if (cp == 106 || cp == 60) out += ":" + bytes.substr(i + 5, len - 5);
    else if (len == 7) out += "=" + std::to_string(p[i + 5] << 8 | p[i + 6]);
    else if (len == 9 && cp != 3002) out += "=" + std::to_string(uint32_t(p[i + 5]) << 24 | p[i + 6] << 16 | p[i + 7] << 8 | p[i + 8]);
    else out += "#" + compactHex(p + i + 5, len - 5);
    i += len;
  }
  return out;
}

// A native answer block in machine order: total length, then per entry L, the id, the tail.
class NativeBlock {
public:
  NativeBlock &entry(const std::string &id, std::initializer_list<uint32_t> tail) {
    const uint16_t L = static_cast<uint16_t>(id.size() + 2);
    bytes_.append(reinterpret_cast<const char *>(&L), 2);
    bytes_ += id;
    for (uint32_t v : tail) bytes_.append(reinterpret_cast<const char *>(&v), 4);
    return *this;
  }
  // The block with its total length in front.
  std::string bytes() const {
    const uint16_t T = static_cast<uint16_t>(bytes_.size() + 2);
    return std::string(reinterpret_cast<const char *>(&T), 2) + bytes_;
  }

private:
  std::string bytes_;
};

class FoundListTest : public ::testing::Test {
protected:
  void TearDown() override { qsx_free_handle_table(&cb_); }
  // Writes one native block; answers how far the cursor went.
  size_t feed(const std::string &block) {
    data_ = block;
    char *cursor = &data_[0];
    list_.readEngineOutput(cursor);
    return static_cast<size_t>(cursor - &data_[0]);
  }
  // A fresh list over a reply of its own, limited to ten documents of one result type.
  void prepare(QSXFoundDocumentList &list, TestDsBuffer &reply, char type) {
    list.set_reply(&reply);
    list.set_session(&cb_);
    list.set_limit(10);
    list.set_resultType(type);
  }
  Zebsyscb cb_{};
  TestDsBuffer reply_;
  QSXFoundDocumentList list_;
  std::string data_;
};

TEST_F(FoundListTest, NativeBlocksStopAtTheLimit) {
  list_.set_reply(&reply_);
  list_.set_limit(3);
  // Total length 0: nothing, 2055 not opened, cursor unchanged.
  EXPECT_EQ(0u, feed(std::string(2, '\0')));
  EXPECT_EQ(0, list_.get_listOpened());
  NativeBlock five;
  for (const char *id : {"D1", "D2", "D3", "D4", "D5"}) five.entry(id, {7});
  // Five entries, limit 3: three written, the cursor at the fourth entry (2 + 3 * 8).
  EXPECT_EQ(26u, feed(five.bytes()));
  EXPECT_EQ(3u, list_.get_written());
  // Every item brackets itself; a document's items are held together: the count returns to 0
  // after 2055 S and after each of the three documents only.
  EXPECT_EQ(4, reply_.sendChances);
  EXPECT_EQ(0, reply_.nesting);
  // At the limit a further block writes nothing more.
  EXPECT_EQ(2u, feed(five.bytes()));
  reply_.put(QSXDsItemHdr(2055, QSX_DS_END));
  EXPECT_EQ("2055S 106:D1 2056=7 106:D2 2056=7 106:D3 2056=7 2055E", itemsOf(reply_));
}

TEST_F(FoundListTest, EntryLayoutsByResultType) {
  // Term records: count 0 skipped, marker 0 ends the array even with records behind it.
  QSXTermRecord records[] = {{11, 1, 4}, {12, 1, 0}, {13, 1, 9}, {0, 0, 0}, {14, 1, 5}};
  const uint32_t h = qsx_register_block(&cb_, records, QSX_BLOCK_RANKING, sizeof records);
  ASSERT_NE(0u, h);
  struct Row {
    char type;
    std::string block;
    std::string items;
  } rows[] = {
      // An empty block (total length 2) still opens 2055.
      {'B', NativeBlock().bytes(), "2055S"},
      {'F', NativeBlock().entry("F1", {0x414243u}).bytes(), "2055S 106:F1 2064#43"},
      {'R', NativeBlock().entry("R1", {500, 0}).bytes(), "2055S 106:R1 2056=500"},
      {'R', NativeBlock().entry("R2", {9, h}).bytes(), "2055S 106:R2 2056=9 2058=11 2059=4 2058=13 2059=9"},
      // An unknown result type writes no document.
      {'X', NativeBlock().entry("X1", {1}).bytes(), "2055S"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.items);
    TestDsBuffer reply;
    QSXFoundDocumentList list;
    prepare(list, reply, r.type);
    std::string data = r.block;
    char *cursor = &data[0];
    list.readEngineOutput(cursor);
    reply.put(QSXDsItemHdr(2055, QSX_DS_END));
    EXPECT_EQ(r.items + " 2055E", itemsOf(reply));
  }
}

TEST_F(FoundListTest, BadBlocksAndHandlesAreRefused) {
  QSXTermRecord records[] = {{1, 1, 1}, {0, 0, 0}};
  const uint32_t live = qsx_register_block(&cb_, records, QSX_BLOCK_RANKING, sizeof records);
  const uint32_t other = qsx_register_block(&cb_, records, QSX_BLOCK_CALLER, sizeof records);
  std::string shortEntry = NativeBlock().entry("ABCDEF", {1}).bytes();
  shortEntry.resize(shortEntry.size() - 1);
  shortEntry[0] = static_cast<char>(shortEntry.size()); // the total no longer holds the tail
  struct Row {
    const char *what;
    char type;
    std::string block;
  } rows[] = {
      {"entry past the block", 'B', shortEntry},
      {"total length 1", 'B', std::string("\x01\x00", 2)},
      {"handle of another kind", 'R', NativeBlock().entry("R", {1, other}).bytes()},
      {"handle naming no block", 'R', NativeBlock().entry("R", {1, live + 7}).bytes()},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    TestDsBuffer reply;
    QSXFoundDocumentList list;
    prepare(list, reply, r.type);
    std::string data = r.block;
    char *cursor = &data[0];
    EXPECT_EQ(1509u, errorIdOf([&] { list.readEngineOutput(cursor); }));
    EXPECT_EQ(0u, list.get_written());
    EXPECT_EQ(0, reply.nesting);
  }
}

TEST_F(FoundListTest, TheDocumentsBeforeABadEntryAreWritten) {
  for (char type : {'B', 'R'}) {
    SCOPED_TRACE(type);
    // A ranked entry has a handle behind its number (0: no term records).
    const bool ranked = type == 'R';
    NativeBlock b;
    for (uint32_t n : {7u, 8u, 9u}) {
      if (ranked) b.entry("D" + std::to_string(n - 6), {n, 0});
      else b.entry("D" + std::to_string(n - 6), {n});
    }
    std::string block = b.bytes();
    // The third entry claims more bytes than the block holds.
    block[2 + 2 * (ranked ? 12 : 8)] = 40;
    TestDsBuffer reply;
    QSXFoundDocumentList list;
    prepare(list, reply, type);
    char *cursor = &block[0];
    EXPECT_EQ(1509u, errorIdOf([&] { list.readEngineOutput(cursor); }));
    EXPECT_EQ(2u, list.get_written());
    reply.put(QSXDsItemHdr(2055, QSX_DS_END));
    EXPECT_EQ("2055S 106:D1 2056=7 106:D2 2056=8 2055E", itemsOf(reply));
  }
}

// An n-gram search result whose rank file answers rank 100 + document and one term record.
class FakeVltResult : public QSXVLTSearchResult {
public:
  int readRankInfo(QSXFstream &, uint32_t document, uint32_t &rank, std::vector<QSXTermRecord> &r) override {
    rank = 100 + document;
    r = {{3, 1, 2}, {4, 0, 8}};
    return 0;
  }
};

// An n-gram hit block: total length, then per entry L, the id and the hit-table index.
std::string hitBlock(const std::vector<std::pair<std::string, uint32_t>> &entries) {
  std::string body;
  for (const auto &e : entries) {
    const uint16_t L = static_cast<uint16_t>(e.first.size() + 2);
    body.append(reinterpret_cast<const char *>(&L), 2);
    body += e.first;
    body.append(reinterpret_cast<const char *>(&e.second), 4);
  }
  const uint16_t T = static_cast<uint16_t>(body.size() + 2);
  return std::string(reinterpret_cast<const char *>(&T), 2) + body;
}

TEST(VltFoundList, PlainAndRankedHitBlocks) {
  KovTempDir dir;
  FakeVltResult result;
  result.rankFile = dir.file("rank");
  std::array<unsigned char, 16> occ{};
  occ[0] = 0xAB;
  occ[15] = 0xCD;
  result.occurrences = {occ};
  result.hits = {{5, 0, 0}, {6, 1, 0}, {7, 2, 0}}; // the third claims more records than there are
  struct Row {
    char type;
    std::vector<std::pair<std::string, uint32_t>> entries;
    std::string items;
  } rows[] = {
      {'B', {{"N0", 0}, {"N1", 1}},
       "2055S 106:N0 3000S 3001=0 3000E 106:N1 3000S 3001=1 3002#ab0000000000000000000000000000cd 3000E"},
      {'R', {{"R0", 0}}, "2055S 106:R0 2056=105 2058=3 2059=2 3000S 3001=0 3000E"},
  };
  ASSERT_TRUE(writeFileBytes(result.rankFile, "x"));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.items);
    TestDsBuffer reply;
    QSXFoundDocumentList list;
    list.set_reply(&reply);
    list.set_limit(10);
    list.set_resultType(r.type);
    std::string data = hitBlock(r.entries);
    char *block = &data[0];
    list.writeDocumentInfo(result, block);
    reply.put(QSXDsItemHdr(2055, QSX_DS_END));
    EXPECT_EQ(r.items + " 2055E", itemsOf(reply));
    EXPECT_EQ(r.entries.size(), list.get_written());
  }
  // Refusals: an index past the hit table, occurrence records past the table, no rank file.
  for (uint32_t index : {3u, 2u}) {
    TestDsBuffer reply;
    QSXFoundDocumentList list;
    list.set_reply(&reply);
    list.set_limit(10);
    std::string data = hitBlock({{"Z", index}});
    char *block = &data[0];
    EXPECT_EQ(1509u, errorIdOf([&] { list.writeDocumentInfo(result, block); }));
  }
  result.rankFile = dir.file("missing");
  TestDsBuffer reply;
  QSXFoundDocumentList list;
  list.set_reply(&reply);
  list.set_limit(10);
  list.set_resultType('R');
  std::string data = hitBlock({{"R0", 0}});
  char *block = &data[0];
  QSXException e = exceptionOf([&] { list.writeDocumentInfo(result, block); });
  EXPECT_EQ(1000u, e.errorId());
  ASSERT_GE(e.locationCount(), 1u);
  EXPECT_EQ(433u, e.locationAtIndex(0)->lineNumber());
}

TEST(QueryProbeForm, Item2062) {
  // The engine's answer record: value 0x0102 at 0, byte at 2, length 3 at 6, word at 8, text at 12.
  char record[16] = {};
  const uint16_t value = 0x0102, length = 3;
  std::memcpy(record, &value, 2);
  record[2] = 9;
  std::memcpy(record + 6, &length, 2);
  std::memcpy(record + 12, "abc", 3);
  QSXQueryProbeFormsList forms;
  forms.add(QSXQueryProbeForm(record));
  TestDsBuffer reply;
  forms.forEach(reply, 0x0A0B, 0x77);
  EXPECT_EQ(hexOf(writtenBytes(reply)),
            "00 13 08 0E C1 46 01 02 0A 0B 00 64 00 03 77 14 61 62 63");
}

// ---------------------------------------------------------------------------------------------
// The result wrapper and the list of results.

// A native-like internal query: doTheSearch hands a 'B' block of `found` documents; every
// getExternalIDs call is recorded and writes that slice through the found-document list.
class SliceQuery : public QSXIntQueryInterface {
public:
  SliceQuery(QSXSMEnvironment &env, QSXSearchScope *scope, uint32_t found, uint32_t limit)
      : QSXIntQueryInterface(env, scope), found_(found), limit_(limit) {}
  void startSearchSession(QSXSMEnvironment &, const QSXProcessingConditions &, QSXSRLWrapper &) override {}
  int doTheSearch(QSXSRLWrapper &w) override {
    w.get_counts().maxFound = found_;
    w.get_foundList().set_limit(limit_);
    w.get_foundList().set_engineCount(found_ + 1000);
    return 0;
  }
  void getExternalIDs(QSXSRLWrapper &w, unsigned long first, unsigned long last) override {
    slices.push_back({first, last});
    NativeBlock b;
    for (unsigned long i = first; i <= last; ++i) b.entry("D" + std::to_string(i), {uint32_t(i)});
    std::string data = b.bytes();
    char *cursor = &data[0];
    w.get_foundList().readEngineOutput(cursor);
  }
  void rewindDictionaryIndex() override {}
  void endSearchSession() override {}
  void search(QSXSMEnvironment &, const QSXProcessingConditions &, QSXBuffer &) override {}
  void prepareSearch(QSXScopeEntryBase *, QSXSRLWrapper &) override {}
  void writeQueryProbes(QSXBuffer &reply) override {
    QSXQueryProbeForm(found_ & 0xFFFF, 0, QSXString("t")).write(reply, 1, 2);
  }
  std::vector<std::pair<unsigned long, unsigned long>> slices;

private:
  uint32_t found_, limit_;
};

class ReplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir_.path().c_str()));
    scope_.add(std::make_unique<QSXDocScope>(QSXIndexID("IX", 2)).get());
  }
  void TearDown() override { QSXSMEnvironment::deleteInstance(); }
  // A wrapper for index `name` served by a new SliceQuery, searched.
  QSXSRLWrapper *searched(const char *name, uint32_t found, uint32_t limit, SliceQuery **q = nullptr) {
    auto *w = new QSXSRLWrapper;
    w->set_indexID(QSXIndexID(name, std::strlen(name)));
    auto *query = new SliceQuery(*env_, &scope_, found, limit);
    w->set_intQuery(QSXRefCountLink<QSXIntQueryInterface>(query));
    query->doTheSearch(*w);
    if (q) *q = query;
    return w;
  }
  KovTempDir dir_;
  QSXSMEnvironment *env_ = nullptr;
  QSXSearchScope scope_;
};

// The document items of D<first>..D<last>.
std::string docs(unsigned first, unsigned last) {
  std::string s;
  for (unsigned i = first; i <= last; ++i)
    s += " 106:D" + std::to_string(i) + " 2056=" + std::to_string(i);
  return s;
}

TEST_F(ReplyTest, SingleIndexReplyInSlicesOf60) {
  struct Row {
    uint32_t found, limit;
    std::vector<std::pair<unsigned long, unsigned long>> slices;
    unsigned written;
  } rows[] = {
      {150, 150, {{1, 60}, {61, 120}, {121, 150}}, 150},
      {61, 61, {{1, 60}, {61, 61}}, 61},
      // A limit below the maximum: every slice is asked for, no more than the limit written.
      {100, 70, {{1, 60}, {61, 100}}, 70},
      {0, 0, {}, 0},
      // Limit 0: the first block opens 2055 without a document; the wrapper still closes it.
      {5, 0, {{1, 5}}, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.found);
    SliceQuery *q = nullptr;
    std::unique_ptr<QSXSRLWrapper> w(searched("IX", r.found, r.limit, &q));
    EXPECT_EQ(417u, errorIdOf([&] { w->getFoundCount(); }));
    TestDsBuffer reply;
    w->write(reply);
    EXPECT_EQ(r.slices, q->slices);
    const std::string head = "50S 2053S 60:IX 2063=0 2054=" + std::to_string(r.found + 1000) +
                             " 2051=" + std::to_string(r.found);
    const std::string n = std::to_string(r.written);
    if (r.found == 0) {
      EXPECT_EQ(head + " 2053E 50E 2061S 2052=0 2061E", itemsOf(reply));
    } else {
      const std::string probes = r.written == 0 ? "" : " 2062#46" + compactHex(std::string{char(r.found >> 8), char(r.found)}) + "000103330001021474";
      EXPECT_EQ(head + " 2055S" + docs(1, r.written) + " 2055E 2051=" + n + " 2053E 50E 2061S 2052=" +
                    n + probes + " 2061E",
                itemsOf(reply));
    }
    EXPECT_EQ(0, reply.nesting);
    EXPECT_EQ('y', w->get_searched());
    // nextDocument only grows: a second fetch asks for nothing.
    const size_t asked = q->slices.size();
    const std::string before = itemsOf(reply);
    w->writeDIDList(reply);
    EXPECT_EQ(asked, q->slices.size());
    EXPECT_EQ(before, itemsOf(reply));
  }
}

TEST_F(ReplyTest, FrequenciesAndAnIndexWithAReturnCode) {
  std::unique_ptr<QSXSRLWrapper> w(searched("IX", 2, 2));
  w->get_docList().push_back({7, 70});
  w->get_docList().push_back({8, 80});
  TestDsBuffer reply;
  w->writeIndexRelatedData(reply);
  EXPECT_EQ("2053S 60:IX 2063=0 2054=1002 2051=2 2055S" + docs(1, 2) +
                " 2055E 2051=2 2060S 2058=7 2059=70 2058=8 2059=80 2060E 2053E",
            itemsOf(reply));
  EXPECT_EQ(0, reply.nesting);
  // A return code: name and code only, nothing fetched, count 0 without 417.
  SliceQuery *q = nullptr;
  std::unique_ptr<QSXSRLWrapper> bad(searched("BAD", 5, 5, &q));
  bad->set_returnCode(113);
  TestDsBuffer r2;
  bad->write(r2);
  EXPECT_EQ("50S 2053S 60:BAD 2063=113 2053E 50E 2061S 2052=0 2061E", itemsOf(r2));
  EXPECT_TRUE(q->slices.empty());
  EXPECT_EQ('n', bad->get_searched());
}

TEST_F(ReplyTest, SeveralIndexesTakeTheWholeQueryDataFromTheFirstAvailable) {
  QSXListOfSRLs list;
  QSXSRLWrapper *first = searched("A", 9, 9);
  first->set_returnCode(113);
  list.add(first);
  list.add(searched("B", 2, 2));
  list.add(searched("C", 1, 1));
  TestDsBuffer reply;
  list.write(reply);
  EXPECT_EQ("50S 2053S 60:A 2063=113 2053E"
            " 2053S 60:B 2063=0 2054=1002 2051=2 2055S" + docs(1, 2) + " 2055E 2051=2 2053E"
            " 2053S 60:C 2063=0 2054=1001 2051=1 2055S" + docs(1, 1) + " 2055E 2051=1 2053E"
            " 50E 2061S 2052=3 2062#4600020001033300010214" "74 2061E",
            itemsOf(reply));
  EXPECT_EQ(3u, list.getDocumentCount());
}

} // namespace
