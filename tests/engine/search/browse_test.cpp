// The result document list "QURYDOCL" built from hand-made query occurrence lists.
#include <vector>

#include "engine/search/browse.h"
#include "tests/engine/search/searchtest.h"

namespace {

class BrowseTest : public SearchSession {
protected:
  int16_t list() const { return static_cast<int16_t>(cb->sessionCb->lastQuery + 1); }
  // Writes the query occurrence list: pages given as (page, state, documents of an 'X' page).
  struct Page {
    int32_t page;
    char state;
    std::vector<int> docs; // offsets within the page
  };
  void writeOccurrences(const std::vector<Page> &pages) {
    QSXPageListWriter w(list(), "QURYOCCL", "IDX1    ");
    for (const Page &p : pages) {
      if (p.state == 'X') {
        uint8_t map[QSX_PAGE_BYTES] = {};
        for (int d : p.docs) map[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
        ASSERT_TRUE(w.addPage(p.page, map));
      } else {
        ASSERT_TRUE(w.addState(p.page, p.state));
      }
    }
    ASSERT_EQ(w.write(cb), 0);
  }
  void build() {
    EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'O'), 0);
    EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'P'), 0);
    EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'C'), 0);
  }
  // Record n of the document list, empty when it is missing.
  std::vector<uint8_t> record(int16_t n) {
    uint8_t key[12];
    qsx_list_key(key, list(), "QURYDOCL", n);
    std::vector<uint8_t> rec(QSX_DOCL_RECORD);
    uint8_t *buf = rec.data();
    int rc = qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(rec.size()), 24);
    if (rc != 0) return {};
    rec.resize(load_u16le(rec.data()));
    return rec;
  }
  // All document numbers of the list's data records, checking each record's layout.
  std::vector<uint32_t> documents(int16_t last) {
    std::vector<uint32_t> out;
    for (int16_t n = 1; n <= last; ++n) {
      std::vector<uint8_t> r = record(n);
      EXPECT_GE(r.size(), 32u);
      if (r.size() < 32) break;
      uint16_t count = load_u16le(r.data() + 30);
      EXPECT_EQ(r.size(), 32u + 12u * count);
      EXPECT_EQ(load_u16le(r.data() + 18), static_cast<uint16_t>(n));
      for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *e = r.data() + 32 + 12 * i;
        out.push_back(load_u32le(e));
        EXPECT_EQ(load_u32le(e + 4), 0u);
        EXPECT_EQ(e[8], 255);
      }
    }
    return out;
  }
};

TEST_F(BrowseTest, RecordsFillWith250EntriesAndTheHeaderCountsThem) {
  struct Case {
    const char *name;
    std::vector<Page> pages;
    int32_t documents;
    int16_t lastRecord;
    std::vector<uint32_t> exact; // the documents in order, when given
  };
  std::vector<int> d250, d251;
  for (int i = 0; i < 251; ++i) {
    if (i < 250) d250.push_back(1 + i);
    d251.push_back(1 + i);
  }
  const std::vector<Case> cases = {
      {"empty list", {}, 0, 0, {}},
      {"exactly 250", {{0, 'X', d250}}, 250, 1, {}},
      {"251 starts record 2", {{0, 'X', d251}}, 251, 2, {}},
      {"'1' slice gives 2048 numbers", {{1, '1', {}}}, 2048, 9, {}},
      {"'0' slice and a later map", {{0, '0', {}}, {3, 'X', {0, 7, 2047}}}, 3, 1, {6144, 6151, 8191}},
      // A map stored in fewer bytes than a word of eight, and bits at both ends of a byte.
      {"map of three bytes", {{2, 'X', {8, 15, 16, 23}}}, 4, 1, {4104, 4111, 4112, 4119}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeOccurrences(c.pages);
    build();
    std::vector<uint8_t> h = record(0);
    ASSERT_EQ(h.size(), 60u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.data() + 10), 8), "QURYDOCL");
    EXPECT_EQ(load_u16le(h.data() + 28), static_cast<uint16_t>(c.lastRecord));
    EXPECT_EQ(static_cast<int32_t>(load_u32le(h.data() + 48)), c.documents);
    EXPECT_EQ(static_cast<int32_t>(load_u32le(h.data() + 52)), c.documents);
    EXPECT_EQ(load_u32le(h.data() + 56), 250u);
    EXPECT_TRUE(record(static_cast<int16_t>(c.lastRecord + 1)).empty());
    std::vector<uint32_t> docs = documents(c.lastRecord);
    ASSERT_EQ(docs.size(), static_cast<size_t>(c.documents));
    for (size_t i = 1; i < docs.size(); ++i) EXPECT_LT(docs[i - 1], docs[i]);
    if (c.documents == 2048) {
      EXPECT_EQ(docs.front(), 2048u);
      EXPECT_EQ(docs.back(), 4095u);
    }
    if (!c.exact.empty()) {
      EXPECT_EQ(docs, c.exact);
    }
    if (c.documents == 251) {
      EXPECT_EQ(docs.back(), 251u);
    }
  }
}

TEST_F(BrowseTest, AppendsFromCallersAndReopeningReplacesTheList) {
  writeOccurrences({{0, 'X', {1, 2, 3}}});
  build();
  ASSERT_EQ(load_u32le(record(0).data() + 48), 3u);
  // A caller appends its own documents with its flag; number 0 only flushes.
  ASSERT_EQ(qsxbr00_release_browse(cb, "CREL", 'O'), 0);
  EXPECT_EQ(qsxbr10_append(cb, 70, 4), 0);
  EXPECT_EQ(qsxbr10_append(cb, 0, 4), 0);
  EXPECT_EQ(qsxbr10_append(cb, 80, 4), 0);
  ASSERT_EQ(qsxbr00_release_browse(cb, "CREL", 'C'), 0);
  std::vector<uint8_t> h = record(0);
  EXPECT_EQ(load_u32le(h.data() + 48), 2u);
  EXPECT_EQ(load_u16le(h.data() + 28), 2u); // the flush closed record 1 early
  std::vector<uint8_t> r1 = record(1), r2 = record(2);
  ASSERT_EQ(r1.size(), 44u);
  ASSERT_EQ(r2.size(), 44u);
  EXPECT_EQ(load_u32le(r1.data() + 32), 70u);
  EXPECT_EQ(r1[40], 4);
  EXPECT_EQ(load_u32le(r2.data() + 32), 80u);
  // Closed: further appends have no list to go to.
  EXPECT_EQ(qsxbr10_append(cb, 90, 4), 8);
}

TEST_F(BrowseTest, SoffWithoutCrelAndUnknownCodes) {
  EXPECT_EQ(qsxbr00_release_browse(cb, "SOFF", ' '), 0);
  EXPECT_EQ(qsxbr00_release_browse(cb, "SOFF", ' '), 0);
  EXPECT_THROW((void)qsxbr00_release_browse(cb, "XXXX", 'O'), QSXException);
  // A pass that wrote no occurrence list adds no document.
  build();
  EXPECT_EQ(load_u32le(record(0).data() + 48), 0u);
}

} // namespace
