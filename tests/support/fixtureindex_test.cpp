// The test index builder: what it writes reads back through the kernel's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "services/buffer/qsxsvst.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"

namespace {

// A reading session over the index of slot 1 (search access, both copies when there is an
// update copy).
class Reader {
public:
  // The tables must be open before any helper runs, so the constructor opens every kind for each
  // copy and leaves the tags in `opened` for the test to check.
  explicit Reader(bool update) {
    s.cb.area61 = 1;
    s.cb.sectionIds = 1;
    s.cb.sixTimesSectionIds = 6;
    EXPECT_EQ(qsx_dbar_create(&s.cb, "IDX1    "), 0);
    QSXDBAR *d = s.cb.dbar;
    d->accessState = 'Q';
    d->firstDB = 'A';
    d->secondDB = update ? '1' : '0';
    d->docIdLength = -1;
    d->primaryHighest = 0x7FFFFFFF; // set from the control values below
    d->updateHighest = 0x7FFFFFFF;
    std::memcpy(d->primaryStamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8);
    std::memcpy(d->updateStamp, KovFixtureIndex::defaultUpdateStamp().data(), 8);
    // For each kind copy A is opened before copy 1, so `opened` keeps the order of this list. A
    // table that fails to open leaves "-" in place of its tag.
    for (const char *k : {"DIC", "DOX", "COX", "DIX", "DEX", "ADX", "CAN", "FIX", "DIL"})
      for (char c : std::string(update ? "A1" : "A")) {
        char tag[5] = {c, k[0], k[1], k[2], 0};
        uint8_t r = 0;
        qsxdsa01_open_table(&s.cb, tag, &r, 'R');
        opened += r == 0 ? tag : std::string("-");
        if (r == 0 && k[1] == 'F') { // FIX: the record length comes with the control values
          int rc = 0;
          qsxdsa19_get_values(&s.cb, tag, &rc, {{99, nullptr}});
        }
      }
    // This reads through the DOX tables opened above, so it cannot move before the loop; until
    // here the largest positive number serves as the limit.
    d->primaryHighest = static_cast<int32_t>(value("ADOX", 14));
    if (update) d->updateHighest = static_cast<int32_t>(value("1DOX", 14));
  }
  // The tables are closed here because the destructor body runs before the member `s` is
  // destroyed.
  ~Reader() {
    uint8_t r;
    qsxdsa03_close_table(&s.cb, &r);
  }
  // The size is that of the data alone; the header is added here. The helpers below give their
  // area back with g_free before they return.
  QSXKBlockHeader *area(uint32_t bytes) {
    QSXKBlockHeader *a = nullptr;
    EXPECT_EQ(qsx_get_block(&s.cb, &a, QSX_BLOCK_DATA + bytes, nullptr, 'n', 0, "TEST"), 0);
    return a;
  }
  static uint8_t *data(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

  uint32_t value(const char *tag, int code) {
    // The preset value and the rc of -1 make a call that stores nothing show up as a failed
    // expectation.
    uint32_t v = 0xEEEEEEEE;
    int rc = -1;
    qsxdsa19_get_values(&s.cb, tag, &rc, {{code, &v}, {99, nullptr}});
    EXPECT_EQ(rc, 0);
    return v;
  }
  // Section items {section, documents, DOX address} of a word of a dictionary ("ADIC", "ADIL").
  // The key is the word's two-byte form, as the search runtime gives it.
  std::vector<std::vector<uint32_t>> sections(const char *tag, const std::string &narrow) {
    // Each character gets a zero byte in front, so "alpha" becomes a key of ten bytes.
    std::string word;
    for (char ch : narrow) word += std::string(1, '\0') + ch;
    std::vector<uint8_t> a(1024);
    // The buffer carries its own size in its first two bytes, which must be set before the cursor
    // call.
    store_u16le(a.data(), 1024);
    int end = 0;
    bool list = tag[1] == 'D' && tag[2] == 'I' && tag[3] == 'L';
    const uint8_t *k = reinterpret_cast<const uint8_t *>(word.data());
    int rc = list ? qsxdsa06_open_cursor(&s.cb, tag, static_cast<int>(word.size()), 'N', 'E', k, 'Y', a.data(), &end)
                  : qsxdsa04_open_cursor(&s.cb, tag, static_cast<int>(word.size()), 'N', 'E', k, 'Y', a.data(), &end);
    std::vector<std::vector<uint32_t>> out;
    // An empty result stands for a word that was not found; the tests for "omega" and "nothing"
    // rely on it.
    if (rc != 0) return out;
    // The item count is at byte 265 and the items of 12 bytes start at 268, so the second one is
    // at 280. The buffer of 1024 bytes has room for 63 items.
    for (uint16_t i = 0; i < load_u16le(a.data() + 265); ++i) {
      const uint8_t *e = a.data() + 268 + 12 * i;
      out.push_back({load_u16le(e), load_u32le(e + 4), load_u32le(e + 8)});
    }
    return out;
  }
  // Slices {slice, value, documents...} of a DOX list.
  std::vector<std::vector<uint32_t>> slices(const char *tag, int32_t address) {
    // One call returns at most 20 slices. A longer list, such as the 30 slices of 60000 documents,
    // comes in several calls.
    QSXKBlockHeader *a = area(20 * QSX_DOX_ENTRY);
    QSXReadOption opts[] = {{2, 0}, {4, 1}, {99, 0}};
    std::vector<std::vector<uint32_t>> out;
    char cont = 'N';
    // The guard ends the loop even if the reader keeps answering 4.
    for (int guard = 0; guard < 1000; ++guard) {
      int rc = -1;
      qsxdsa15_read_dox(&s.cb, tag, &rc, address, cont, a, opts);
      EXPECT_LE(rc, 4);
      for (uint32_t i = 0; i < a->count; ++i) {
        const uint8_t *e = data(a) + i * QSX_DOX_ENTRY;
        std::vector<uint32_t> v{load_u32le(e), load_u32le(e + 4)};
        // Document d of the slice is bit 0x80 >> (d % 8) of byte d / 8, so document 6 is 0x02 in
        // the first byte. The numbers are relative to the slice: add 2048 times the slice for the
        // document number.
        for (uint32_t d = 0; d < 2048; ++d)
          if (e[8 + d / 8] & (0x80 >> (d % 8))) v.push_back(d);
        out.push_back(v);
      }
      // An rc of 4 means that more slices follow; the next call then continues the list with 'Y'
      // instead of starting it again.
      if (rc != 4) break;
      cont = 'Y';
    }
    g_free(&s.cb, a);
    return out;
  }
  // Positions "document.paragraph.sentence.word" of a COX list for the documents of a slice.
  std::string positions(const char *tag, int32_t address, const std::vector<uint32_t> &docs) {
    // The map selects the documents whose positions are wanted. It covers one slice, so the
    // numbers in `docs` must be relative to the slice and below 2048.
    uint8_t map[256] = {};
    for (uint32_t d : docs) map[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    QSXKBlockHeader *out = area(8 * 64);
    out->zero = 64;
    QSXReadOption opts[] = {{2, 0}, {7, 0, map}, {99, 0}};
    int rc = -1;
    qsxdsa18_read_cox(&s.cb, tag, &rc, address, 'N', out, opts);
    EXPECT_EQ(rc, 0);
    std::string got;
    for (uint32_t i = 0; i < out->count; ++i) {
      // Entries come back in another layout than coxList in the index writer hands in: here the
      // word is at byte 2, the sentence at 3 and the paragraph at 4, while the writer puts the
      // paragraph at 2, the sentence at 4 and the word at 5.
      const uint8_t *e = data(out) + 8 * i;
      got += (got.empty() ? "" : " ") + std::to_string(load_u16le(e)) + "." + std::to_string(load_u16le(e + 4)) +
             "." + std::to_string(e[3]) + "." + std::to_string(e[2]);
    }
    g_free(&s.cb, out);
    return got;
  }
  // "id/companion" of numbers through the combined document number index.
  std::vector<std::string> ids(const std::vector<uint32_t> &numbers) {
    QSXKBlockHeader *a = area(1 << 16);
    uint8_t *d, *t;
    qsx_block_bounds(a, &d, &t);
    // The numbers go in from the trailer downwards, number i at t - 4 * i, while the answers are
    // read from the start of the data in the same area.
    for (size_t i = 0; i < numbers.size(); ++i) store_u32le(t - 4 * i, numbers[i]);
    a->count = static_cast<uint16_t>(numbers.size());
    s.rb->bytes[Wubsreqb::kFirstCall] = 'f';
    uint8_t rc = 0xEE;
    qsxdsa33_read_dix(&s.cb, "XDIX", &rc, nullptr, a);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> out;
    size_t at = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
      // The length counts its own two bytes but not the companion. For "docs/a.txt" it is 12: ten
      // bytes of id from offset 2, the companion at 12 and the next entry at 16.
      uint16_t l = load_u16le(d + at);
      if (l <= 2) { // absent: {2, companion}
        out.push_back("-");
        at += 6;
        continue;
      }
      out.push_back(std::string(reinterpret_cast<char *>(d + at + 2), l - 2u) + "/" +
                    std::to_string(load_u32le(d + at + l)));
      at += l + 4u;
    }
    g_free(&s.cb, a);
    return out;
  }
  // Numbers of ids through the document id index (both copies).
  std::vector<uint32_t> numbers(const std::vector<std::string> &idList) {
    QSXKBlockHeader *a = area(1 << 16);
    uint8_t *d, *t;
    qsx_block_bounds(a, &d, &t);
    size_t at = 0;
    for (size_t i = 0; i < idList.size(); ++i) {
      // Ids are packed from the data start with a length that includes its own two bytes; the slot
      // for the number of id i lies at t - 4 * i, counted down from the trailer.
      store_u16le(d + at, static_cast<uint16_t>(idList[i].size() + 2));
      std::memcpy(d + at + 2, idList[i].data(), idList[i].size());
      at += idList[i].size() + 2;
      // The preset differs from the 0 expected for an unknown id, so a slot the call did not fill
      // can be told from an id that was not found.
      store_u32le(t - 4 * i, 0xEEEE);
    }
    a->count = static_cast<uint16_t>(idList.size());
    uint8_t rc = 0xEE;
    qsxdsa31_read_dex(&s.cb, s.cb.dbar->secondDB == '0' ? "PDEX" : "XDEX", &rc, nullptr, a, 'Y');
    EXPECT_EQ(rc, 0);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < idList.size(); ++i) out.push_back(load_u32le(t - 4 * i));
    g_free(&s.cb, a);
    return out;
  }

  // Public, because the tests also call the kernel readers directly with this session's control
  // block.
  BareSession s;
  std::string opened;
};

// The test framework makes a new object for each test, so `dirs` exists before the test body
// builds an index and outlasts the Reader in it.
class Fixture : public ::testing::Test {
protected:
  TestIndexDirs dirs;
};

TEST_F(Fixture, WordsPositionsDocumentsAndControlValuesReadBack) {
  KovFixtureIndex fx;
  KovFixtureDocument a;
  a.id = "docs/a.txt";
  a.words = {{"alpha", 1, 1, 1, 1}, {"beta", 1, 1, 1, 2}, {"alpha", 1, 2, 3, 4}, {"gamma", 2, 1, 1, 1}};
  a.attributes = {{5, 3.5f}};
  EXPECT_EQ(fx.add(a), 1u);
  KovFixtureDocument b;
  b.id = "docs/b.txt";
  b.words = {{"beta", 1, 1, 1, 1}};
  b.attributes = {{5, 3.5f}, {6, 0.0f}};
  // Without a companion of its own a document is expected to carry its number of words: 4 for
  // docs/a.txt and 2 for gone.txt below.
  b.companion = 77;
  b.number = 5; // numbers 2 to 4 stay unused
  EXPECT_EQ(fx.add(b), 5u);
  EXPECT_EQ(fx.add("gone.txt", "alpha delta"), 6u);
  EXPECT_TRUE(fx.markDeleted(6));
  // Number 4 lies in the gap before document 5, so there is no document to mark.
  EXPECT_FALSE(fx.markDeleted(4));
  fx.addListWord("greek", {"alpha", "gamma", "omega"});
  // "omega" occurs in no document, so this list word has no postings and the writer leaves it out
  // of DIL.
  fx.addListWord("nothing", {"omega"});
  ASSERT_EQ(fx.build(1), "");

  Reader r(false);
  ASSERT_EQ(r.opened, "ADICADOXACOXADIXADEXAADXACANAFIXADIL");
  // Code 14 is the highest number, 17 the live documents (three added, one deleted) and 20 the
  // counter, in which the deleted one still counts.
  EXPECT_EQ(r.value("ADOX", 14), 6u);
  EXPECT_EQ(r.value("ADOX", 17), 2u);
  EXPECT_EQ(r.value("ADOX", 20), 3u);
  // alpha: documents 1 and 6 in section 1; positions by document in the slice.
  auto alpha = r.sections("ADIC", "alpha");
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0][0], 1u);
  // Document 1 holds alpha twice but counts once. Document 6 counts although it is deleted:
  // deletion is recorded in a chain and the word's lists stay as they are.
  EXPECT_EQ(alpha[0][1], 2u);
  auto sl = r.slices("ADOX", static_cast<int32_t>(alpha[0][2]));
  ASSERT_EQ(sl.size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(sl[0].begin() + 2, sl[0].end()), (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(r.positions("ACOX", static_cast<int32_t>(sl[0][1]), {1, 6}), "1.1.1.1 1.2.3.4 6.1.1.1");
  auto gamma = r.sections("ADIC", "gamma");
  ASSERT_EQ(gamma.size(), 1u);
  EXPECT_EQ(gamma[0][0], 2u);
  EXPECT_TRUE(r.sections("ADIC", "omega").empty());
  // The list word: the union of alpha and gamma, by section; its texts as entries.
  auto greek = r.sections("ADIL", "greek");
  ASSERT_EQ(greek.size(), 2u);
  EXPECT_EQ(greek[0][1], 2u);
  EXPECT_EQ(greek[1][0], 2u);
  // The entries are read from the place where the cursor opened by the "greek" lookup stands, so
  // no other ADIL lookup may come between. All three texts count, also "omega", which has no
  // postings.
  uint8_t buf[256];
  int32_t len = 0;
  int entries = 0;
  while (qsxdsa06_read_entries(&r.s.cb, "ADIL", buf, &len) == 1) ++entries;
  EXPECT_EQ(entries, 3);
  EXPECT_TRUE(r.sections("ADIL", "nothing").empty());
  // Document number and id indexes.
  EXPECT_EQ(r.ids({1, 3, 5, 6}), (std::vector<std::string>{"docs/a.txt/4", "-", "docs/b.txt/77", "gone.txt/2"}));
  EXPECT_EQ(r.numbers({"docs/b.txt", "gone.txt", "nope"}), (std::vector<uint32_t>{5, 6, 0}));
  // Chains: deleted 6; without a document 0, 2-4 and 7-2047.
  auto deleted = r.slices("ADOX", static_cast<int32_t>(r.value("ADOX", 12)));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], (std::vector<uint32_t>{0, QSX_DOX_NO_VALUE, 6}));
  auto unused = r.slices("ADOX", static_cast<int32_t>(r.value("ADOX", 13)));
  ASSERT_EQ(unused.size(), 1u);
  // The slice number and value come first, then document 0, the three numbers 2 to 4 and the 2041
  // numbers 7 to 2047: the chain runs to the end of the unit, beyond the highest number 6.
  EXPECT_EQ(unused[0].size(), 2u + 1 + 3 + 2041);
  // All bits set is the address -1, which the writer stores for an empty chain; no update copy
  // means no deleted update documents.
  EXPECT_EQ(r.value("ADOX", 15), 0xFFFFFFFFu);
  // Attributes: 3.5 in section 5 for documents 1 and 5; 0.0 in section 6 is found too.
  QSXAdxDescriptor adx{{'A', 'A', 'D', 'X'}, 'A'};
  QSXKBlockHeader *list = nullptr;
  int found = 0, rc = -1;
  // The writer stores 3.5 as the range [3.5, 3.5], which the search from 3.0 to 4.0 must find.
  qsxdsa27_read_adx(&r.s.cb, &found, &rc, 3.0f, 4.0f, &adx, 5, &list);
  ASSERT_EQ(rc, 0);
  const uint8_t *head = Reader::data(list);
  ASSERT_EQ(load_u32le(head + 16), 1u);
  auto docs = r.slices("ADOX", static_cast<int32_t>(load_u32le(head + QSX_ADX_LIST_HEAD + 4)));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(std::vector<uint32_t>(docs[0].begin() + 2, docs[0].end()), (std::vector<uint32_t>{1, 5}));
  qsxdsa27_read_adx(&r.s.cb, &found, &rc, 0.0f, 0.0f, &adx, 6, &list);
  EXPECT_EQ(rc, 0);
  qsxdsa27_read_adx(&r.s.cb, &found, &rc, 3.0f, 4.0f, &adx, 6, &list);
  EXPECT_EQ(rc, 4);
  // Pattern tables: the candidate block holds the words of two or more letters; the pair "al"
  // (codes 0x21, 0x2C) names block 1.
  QSXKBlockHeader *can = r.area(16370);
  qsxdsa24_read_can(&r.s.cb, "PCAN", &rc, can, 1);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(load_u16le(Reader::data(can)), 4u); // alpha beta delta gamma
  QSXKBlockHeader *fix = r.area(64);
  qsxdsa21_read(&r.s.cb, "PFIX", &rc, fix, 64, 0x21, 0x2C);
  ASSERT_EQ(rc, 0);
  // The record holds the two codes, the flag 1 and then the bit map of the blocks, in which 0x80
  // is the first block.
  EXPECT_EQ(hexOf(Reader::data(fix), 4), "21 2C 01 80");
  qsxdsa21_read(&r.s.cb, "PFIX", &rc, fix, 64, 0x2C, 0x21);
  EXPECT_EQ(Reader::data(fix)[2], 0); // "la" occurs nowhere
}

TEST_F(Fixture, UpdateCopyNumbersAboveThePrimaryUnitsWithALaterStamp) {
  KovFixtureIndex fx;
  fx.add("p/1", "alpha");
  fx.add("p/2", "beta");
  fx.markDeleted(2);
  // The primary copy ends at number 2, but its unit runs to 2047, so the update copy starts with
  // the next unit.
  EXPECT_EQ(fx.addUpdate("u/1", "alpha zeta"), 2048u);
  EXPECT_EQ(fx.addUpdate("u/2", "zeta"), 2049u);
  fx.markDeleted(2049);
  ASSERT_EQ(fx.build(1), "");
  Reader r(true);
  EXPECT_EQ(r.value("1DOX", 14), 2049u);
  // The live count spans both copies: p/1 and u/1 remain of the four documents that the counter
  // gives.
  EXPECT_EQ(r.value("1DOX", 17), 2u);
  EXPECT_EQ(r.value("1DOX", 20), 4u);
  uint8_t stamp[8];
  int rc = -1;
  qsxdsa19_get_values(&r.s.cb, "1DOX", &rc, {{11, stamp}, {99, nullptr}});
  EXPECT_GT(std::memcmp(stamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8), 0);
  auto zeta = r.sections("1DIC", "zeta");
  ASSERT_EQ(zeta.size(), 1u);
  auto sl = r.slices("1DOX", static_cast<int32_t>(zeta[0][2]));
  ASSERT_EQ(sl.size(), 1u);
  // The address of the position list is compared with itself, which leaves it open; slice 1 with
  // documents 0 and 1 stands for 2048 and 2049.
  EXPECT_EQ(sl[0], (std::vector<uint32_t>{1, sl[0][1], 0, 1}));
  // In the update copy code 12 leads to the deleted primary documents (2) and code 15 to its own
  // deleted ones (2049, document 1 of slice 1).
  EXPECT_EQ(r.slices("1DOX", static_cast<int32_t>(r.value("1DOX", 12)))[0],
            (std::vector<uint32_t>{0, QSX_DOX_NO_VALUE, 2}));
  EXPECT_EQ(r.slices("1DOX", static_cast<int32_t>(r.value("1DOX", 15)))[0],
            (std::vector<uint32_t>{1, QSX_DOX_NO_VALUE, 1}));
  // The unused numbers cover just the update unit: 2048 less the two documents in use.
  EXPECT_EQ(r.slices("1DOX", static_cast<int32_t>(r.value("1DOX", 13)))[0].size(), 2u + 2046);
  EXPECT_EQ(r.ids({1, 2048, 2049, 2050}), (std::vector<std::string>{"p/1/1", "u/1/2", "u/2/1", "-"}));
  EXPECT_EQ(r.numbers({"u/2", "p/1"}), (std::vector<uint32_t>{2049, 1}));
}

TEST_F(Fixture, LargeIndexOfSixtyThousandDocuments) {
  KovFixtureIndex fx;
  fx.addLarge(60000);
  ASSERT_EQ(fx.build(1), "");
  Reader r(false);
  EXPECT_EQ(r.value("ADOX", 14), 60000u);
  auto every = r.sections("ADIC", "every");
  ASSERT_EQ(every.size(), 1u);
  EXPECT_EQ(every[0][1], 60000u);
  auto c07 = r.sections("ADIC", "c07");
  ASSERT_EQ(c07.size(), 1u);
  EXPECT_EQ(c07[0][1], 600u);
  // Slices 0 to 29 are in use, as 60000 / 2048 is 29 with a remainder; this also tests the
  // continued reading in slices().
  EXPECT_EQ(r.slices("ADOX", static_cast<int32_t>(every[0][2])).size(), 60000u / 2048 + 1);
  EXPECT_EQ(r.ids({7, 60000}), (std::vector<std::string>{"large/000007/4", "large/060000/4"}));
  EXPECT_EQ(r.numbers({"large/031415"}), (std::vector<uint32_t>{31415}));
}

} // namespace
