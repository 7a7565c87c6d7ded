// The first phases of a reorganisation: the document-list phase (reorgDox with genprime and
// genupdat), the key-index phase (reorgDixDex) and its key list, checked against a model of the
// renumbering computed from the fixture's documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/filesort.h"
#include "engine/update/ixengine.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/workarea.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/qsxri42.h"
#include "engine/update/qsxri44a.h"
#include "engine/update/qsxridln.h"
#include "engine/update/renumber.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"

namespace {

// Builds small fixture indexes on disk, runs the phases of a reorganisation over them and compares
// the tables written for copy B with results computed separately from the fixture's document list.
// The path of a test is open(), then dox(), whose emptied, lastMoved and sdmi are handed through
// ctl to dix(), words() or the attribute phase, so dox() has to come before them. The reader
// methods turn the binary tables into plain sets and maps, and model() supplies the number each
// live id must have. Tests with several cases reuse one test object and call TearDown() between
// cases.
constexpr uint32_t kUnit = 2048;

// The renumbering a reorganisation must give, from the documents alone: live primary numbers
// stay; the primary's free numbers (0 excepted) take the live update numbers in order; a later
// update number moves down by one unit for every update unit before it that keeps no live
// document.
struct Model {
  std::map<std::string, uint32_t> ids;  // live id -> new number
  std::set<uint32_t> used;              // new numbers
  // Old number of the last update document that took a primary hole, 0 when none did. It is
  // compared with the lastMoved that reorgDox reports.
  uint32_t lastMoved = 0;
};

Model model(const KovFixtureIndex &f) {
  Model m;
  // Last unit of the primary copy: a highest number of 2047 gives 0, 4100 gives 2. Units from P +
  // 1 on belong to the update copy.
  const uint32_t P = f.primaryHighest() / kUnit;
  std::set<uint32_t> livePrimary;
  // Keyed by number, so the walk below meets the update documents in ascending order however the
  // fixture added them.
  std::map<uint32_t, std::string> liveUpdate;
  for (const KovFixtureDocument &d : f.documents(0))
    if (!d.deleted) {
      livePrimary.insert(d.number);
      m.ids[d.id] = d.number;
    }
  for (const KovFixtureDocument &d : f.documents(1))
    if (!d.deleted) liveUpdate[d.number] = d.id;
  std::vector<uint32_t> holes;
  // The holes run to the end of the last primary unit, not to the highest primary number, so the
  // unused tail is filled as well. With primary numbers 1 to 2040, the holes 2041 to 2047 take
  // seven update documents. Number 0 is never given to a document.
  for (uint32_t n = 1; n < (P + 1) * kUnit; ++n)
    if (!livePrimary.count(n)) holes.push_back(n);
  auto it = liveUpdate.begin();
  // Stops when either side runs out. The iterator is then on the first update document that found
  // no hole, and the two loops below go on from there.
  for (size_t i = 0; i < holes.size() && it != liveUpdate.end(); ++i, ++it) {
    m.ids[it->second] = holes[i];
    m.lastMoved = it->first;
  }
  // Built only from documents left over after the filling, so a unit whose live documents all went
  // into holes counts as gone, just like one whose documents were all deleted.
  std::set<uint32_t> keeping; // update units that keep a live document
  for (auto k = it; k != liveUpdate.end(); ++k) keeping.insert(k->first / kUnit);
  for (auto k = it; k != liveUpdate.end(); ++k) {
    uint32_t unit = k->first / kUnit, gone = 0;
    // Example with P = 0: holes 5, 6 and 7 take 2048, 2049 and 4096. For 4097 in unit 2, unit 1
    // keeps nothing, so gone is 1 and the new number is 4097 - 2048 = 2049.
    for (uint32_t u = P + 1; u < unit; ++u) gone += keeping.count(u) ? 0 : 1;
    m.ids[k->second] = k->first - gone * kUnit;
  }
  for (const auto &e : m.ids) m.used.insert(e.second);
  return m;
}

// The free numbers of one unit of 2048 document numbers; position p of unit u stands for number u
// * 2048 + p.
struct Dlu {
  uint32_t unit;
  std::set<uint32_t> free; // positions with the bit set
};
bool operator==(const Dlu &a, const Dlu &b) { return a.unit == b.unit && a.free == b.free; }
// Lets a failed comparison print units readably: unit 0 with positions 0, 3, 11, 12 and 13 prints
// as 0:{0,3,11-13,}.
std::ostream &operator<<(std::ostream &os, const Dlu &d) {
  os << d.unit << ":{";
  // The header has no step because the inner while advances the iterator, leaving it on the first
  // position after the run.
  for (auto it = d.free.begin(); it != d.free.end();) { // runs as first-last
    uint32_t first = *it, last = first;
    while (++it != d.free.end() && *it == last + 1) ++last;
    os << first;
    if (last != first) os << "-" << last;
    os << ",";
  }
  return os << "}";
}
// Expects the layout of a DOX entry: the unit number in the first four bytes, a four-byte value
// that is skipped here, and the bit map from byte 8. Unit records hold the same layout from their
// byte 20, which is why records() can use this too.
Dlu dluOf(const uint8_t *d) {
  Dlu u{load_u32le(d), {}};
  for (uint32_t p = 0; p < kUnit; ++p)
    if (qsx_unit_bit(d + 8, p)) u.free.insert(p);
  return u;
}
// Both ends are included, so range(2, 0, 2047) is a unit with every number free; more adds single
// positions outside the run, as in range(0, 11, 2047, {0, 3}).
Dlu range(uint32_t unit, uint32_t from, uint32_t to, std::set<uint32_t> more = {}) {
  Dlu u{unit, std::move(more)};
  for (uint32_t p = from; p <= to; ++p) u.free.insert(p);
  return u;
}

// One word of a dictionary: width, list values and per section its documents with their
// positions {paragraph, sentence, word}.
struct WordInfo {
  bool single = true;
  std::vector<uint16_t> languages;
  // Section, then document number, then positions. A document whose unit has no occurrence chain
  // still gets an entry, with an empty position list.
  std::map<uint16_t, std::map<uint32_t, std::vector<std::array<uint32_t, 3>>>> sections;
};

// An engine for slot 1 over a fixture index (primary A, update copy 1 when it has update
// documents), with the session datasets of the unit records open.
class Reorg : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dirs.dir.path().empty()); }
  // Runs after each test and is also called by tests between cases. Before the first open() cb is
  // still null and there is nothing to release, so a loop can call it at the top of every round.
  void TearDown() override {
    if (!cb) return;
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
    // Frees the key list that dix() left in ctl. checkAgainstModel clears ctl.list when it takes
    // the list over, so that the list is not freed a second time here.
    qsx_list_file_free(ctl.list);
    (void)qsx_dataset_control(cb, 8, nullptr);
    qsxsd_free_all(cb);
    // Detached after the dataset calls, which are given only cb and so need the session block to
    // stay reachable through it until they are done.
    cb->sessionCb = nullptr;
  }
  void open(KovFixtureIndex &f, QSXIndexType type = QSX_PREC, bool datasets = true) {
    ASSERT_EQ(f.build(1), "");
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_1, type, QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
    cb = engine.get_syscb();
    cb->requestBlock = engine.get_requestBlock();
    cb->area61 = 1;
    ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
    ASSERT_EQ(qsx_dbar_create(cb, "IDX1    "), 0);
    QSXDBAR *d = cb->dbar;
    d->accessState = 'A';
    // With A as the primary copy the reorganisation writes copy B, which is why the readers open
    // BDOX, BDIX and so on, while the update tables are those of copy 1.
    d->firstDB = 'A';
    d->secondDB = f.hasUpdate() ? '1' : '0';
    d->docIdLength = -1;
    std::memcpy(d->primaryStamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8);
    std::memcpy(d->updateStamp, KovFixtureIndex::defaultUpdateStamp().data(), 8);
    // The session block is a member reused by every case of a test, so it is cleared before each
    // index is opened.
    std::memset(&session, 0, sizeof session);
    cb->sessionCb = &session;
    ASSERT_EQ(qsx_dataset_control(cb, 0, nullptr), 0);
    // Leaving the datasets closed is how a test makes the put of the unit records fail.
    if (datasets) {
      ASSERT_EQ(qsxsd01_open_dataset(cb, "QSXSDX01", 8, 'N'), 0);
      ASSERT_EQ(qsxsd01_open_dataset(cb, "QSXSDY01", 8, 'N'), 0);
      ASSERT_EQ(qsxsd01_open_dataset(cb, "QSXSDZ01", 8, 'N'), 0);
    }
  }
  // reorgDox; false (with the message number in `failure`) when it threw.
  bool dox() {
    try {
      // Fills the four members that the later phases and the checks read. A nonzero result is
      // recorded as a test failure but the method still answers true; only a thrown exception
      // gives false.
      EXPECT_EQ(engine.reorgDox(&emptied, &lastMoved, &count, &sdmi, reason), 0);
      return true;
    } catch (const QSXException &e) {
      failure = e.errorId();
      return false;
    }
  }
  int dix() {
    // The block is replaced as a whole, so a list still held in ctl.list must have been freed or
    // taken over before this call. On success the phase leaves its new key list there.
    ctl = Wubrcpo{cb, nullptr};
    ctl.storage = cb;
    ctl.sdmi = &sdmi;
    ctl.emptied = static_cast<int32_t>(emptied);
    ctl.lastMoved = static_cast<int32_t>(lastMoved);
    std::memcpy(reason, "     ", 5);
    return engine.reorgDixDex(&ctl, reason);
  }
  // Opens a table for reading and hands `step` an area of `size` bytes (emptied before each
  // call, with its data start and trailer) until it answers false; then closes the tables.
  template <class Step> void scan(const char *tag, uint32_t size, Step step) {
    uint8_t r = 0;
    qsxdsa01_open_table(cb, tag, &r, 'R');
    EXPECT_EQ(r, 0) << tag;
    QSXKBlockHeader *a = nullptr;
    if (r == 0 && qsx_get_block(cb, &a, size, nullptr, 'n', 1, "TESTAREA") == 0) {
      uint8_t *data = nullptr, *trailer = nullptr;
      qsx_block_bounds(a, &data, &trailer);
      // The limit ends the test with a mismatch instead of a hang if a reader keeps reporting more
      // data.
      for (int call = 0; call < 10000; ++call) {
        a->count = 0;
        a->fill = QSX_BLOCK_DATA;
        if (!step(a, data, trailer)) break;
      }
      g_free(cb, a);
    }
    qsxdsa03_close_table(cb, &r);
  }
  // The DLU chain of a DOX copy from its keyword 13, with its control values.
  std::vector<Dlu> chain(const char *tag, std::map<int, int32_t> *values = nullptr) {
    std::vector<Dlu> out;
    int32_t v12 = 0, v13 = -1, v14 = 0, v15 = 0, v17 = 0;
    uint16_t v16 = 0;
    // Tells the rounds apart: 0 before the control values are read, then N for the first read of
    // the chain and Y for each read that goes on with it.
    char cont = 0;
    scan(tag, QSX_BLOCK_DATA + 8 * QSX_DOX_ENTRY, [&](QSXKBlockHeader *a, uint8_t *data, uint8_t *) {
      int rc = 0;
      if (cont == 0) {
        qsxdsa19_get_values(cb, tag, &rc, {{12, &v12}, {13, &v13}, {14, &v14}, {15, &v15}, {16, &v16}, {17, &v17}, {99, nullptr}});
        EXPECT_EQ(rc, 0);
        if (values) *values = {{12, v12}, {13, v13}, {14, v14}, {15, v15}, {16, v16}, {17, v17}};
        cont = 'N';
      }
      // A start of -1 means that the chain is empty, so there is nothing to read and the result
      // stays empty.
      if (v13 == -1) return false;
      qsxdsa15_read_dox(cb, tag, &rc, v13, cont, a, nullptr);
      EXPECT_LE(rc, 4);
      for (uint32_t i = 0; i < a->count; ++i) {
        const uint8_t *e = data + i * QSX_DOX_ENTRY;
        // Units of the document lists carry no occurrence chain, so their value field must hold
        // the no-value mark.
        EXPECT_EQ(load_u32le(e + 4), QSX_DOX_NO_VALUE);
        out.push_back(dluOf(e));
      }
      cont = 'Y';
      // Result 4 says that the chain goes on. The area holds eight entries, so a chain of ten
      // units takes two reads.
      return rc == 4;
    });
    return out;
  }
  // The unit records of one name, in unit order.
  std::vector<Dlu> records(const char *name) {
    std::vector<Dlu> out;
    // The key is the eight-character name, padded with a blank as in "WUBUDLU ", followed by the
    // unit number in four bytes.
    uint8_t key[12], rec[QSX_DLU_RECORD];
    std::memcpy(key, name, 8);
    // A get can find a higher unit than the one asked for: the update records of a fixture with
    // one primary unit begin at unit 1 although the search begins at 0. The next key is therefore
    // the found unit plus one, and a nonzero result ends the walk.
    for (uint32_t unit = 0;;) {
      store_u32le(key + 8, unit);
      uint8_t *to = rec;
      if (qsxsd02_get_record(cb, key, &to, QSX_DLU_RECORD, 20) != 0) break;
      EXPECT_EQ(load_u16le(rec), QSX_DLU_RECORD);
      // The unit number stands twice in a record, once before the DLU and once as its first field,
      // and both must agree.
      EXPECT_EQ(load_u32le(rec + 16), load_u32le(rec + 20));
      out.push_back(dluOf(rec + 20));
      unit = out.back().unit + 1;
    }
    return out;
  }
  // Id -> number of every entry of a DIX copy (ascending numbers) or of a DEX copy.
  std::map<std::string, uint32_t> readDix(const char *tag) {
    std::map<std::string, uint32_t> all;
    // Carries the highest number read so far into the next call. Each entry must be greater, so a
    // batch that repeated entries would fail.
    uint32_t start = 0;
    scan(tag, 8000, [&](QSXKBlockHeader *a, uint8_t *data, uint8_t *trailer) {
      uint8_t r = 0;
      cb->requestBlock->bytes[Wubsreqb::kFirstCall] = 'f';
      qsxdsa33_read_dix(cb, tag, &r, &start, a);
      EXPECT_EQ(r, 0);
      const uint8_t *e = data;
      for (uint32_t i = 0; r == 0 && i < a->count; ++i) {
        uint16_t l = load_u16le(e);
        // The entries grow upwards from the data start while their numbers grow downwards from the
        // trailer: entry 0 has its number at the trailer itself, entry 1 four bytes below it.
        uint32_t n = load_u32le(trailer - 4 * i);
        EXPECT_GT(n, start) << "ascending numbers";
        start = n;
        EXPECT_TRUE(all.emplace(std::string(reinterpret_cast<const char *>(e + 2), l - 2u), n).second);
        // The length counts its own two bytes but not the four that follow the id in a DIX entry.
        // A DEX entry has no such four bytes, so readDex steps by the length alone.
        e += l + 4;
      }
      return r == 0 && a->count != 0;
    });
    return all;
  }
  std::map<std::string, uint32_t> readDex(const char *tag) {
    std::map<std::string, uint32_t> all;
    std::string start;
    scan(tag, 8000, [&](QSXKBlockHeader *a, uint8_t *data, uint8_t *trailer) {
      std::vector<uint8_t> s(start.size() + 2);
      // The last key read is passed on as a length-prefixed key whose length includes the prefix:
      // "p/1" gives 5. Length 0 asks for the beginning of the index.
      store_u16le(s.data(), static_cast<uint16_t>(start.empty() ? 0 : start.size() + 2));
      std::memcpy(s.data() + 2, start.data(), start.size());
      uint8_t r = 0;
      qsxdsa31_read_dex(cb, tag, &r, s.data(), a, 'Y');
      EXPECT_EQ(r, 0);
      const uint8_t *e = data;
      for (uint32_t i = 0; r == 0 && i < a->count; ++i) {
        uint16_t l = load_u16le(e);
        start.assign(reinterpret_cast<const char *>(e + 2), l - 2u);
        all[start] = load_u32le(trailer - 4 * i);
        e += l;
      }
      return r == 0 && a->count != 0;
    });
    return all;
  }
  // Checks the outputs of both phases against the model of the fixture.
  void checkAgainstModel(const KovFixtureIndex &f) {
    // Call it after a successful dox(). It runs dix() itself, uses up the key list and rebuilds
    // the DEX, so a test needs no further call for these phases.
    Model m = model(f);
    EXPECT_EQ(static_cast<uint32_t>(lastMoved), m.lastMoved);
    EXPECT_EQ(static_cast<size_t>(count), m.ids.size()) << "document count";
    // The new DLUs mark exactly the free numbers up to the last unit in use.
    uint32_t lastUnit = m.used.empty() ? 0 : *m.used.rbegin() / kUnit;
    std::map<uint32_t, Dlu> dlus;
    uint32_t previous = 0;
    bool first = true;
    for (const Dlu &d : chain("BDOX")) {
      EXPECT_TRUE(first || d.unit > previous) << "ascending units";
      first = false;
      previous = d.unit;
      dlus[d.unit] = d;
    }
    for (uint32_t u = 0; u <= lastUnit; ++u) {
      Dlu want{u, {}};
      for (uint32_t p = 0; p < kUnit; ++p)
        if (!m.used.count(u * kUnit + p)) want.free.insert(p);
      auto it = dlus.find(u);
      // A unit missing from the chain counts as one without free numbers. For primary numbers 1 to
      // 4100 with 7 deleted, unit 1 has no DLU and the model must find it full.
      EXPECT_EQ(it == dlus.end() ? (Dlu{u, {}}) : it->second, want);
    }
    EXPECT_TRUE(dlus.empty() || dlus.rbegin()->first <= lastUnit) << "no DLU past the last unit in use";
    // The new DIX: every live id under its new number, deleted ids gone.
    ASSERT_EQ(dix(), 0) << std::string(reason, 5);
    EXPECT_EQ(readDix("BDIX"), m.ids);
    // The key list in key order, then the DEX rebuilt from it.
    std::string previousKey;
    size_t records = 0;
    QSXSortList *list = ctl.list;
    // The list now belongs to this method; clearing the field keeps TearDown from freeing it
    // again.
    ctl.list = nullptr;
    QSXSortList *again = qsx_list_file_open_read(nullptr, true, nullptr, 1);
    for (const uint8_t *rec = nullptr; qsx_list_file_read(list, &rec) == 0; ++records) {
      // A record is the number in four bytes, the length in two and then the key, with the length
      // counting itself. For "p/1" the length is 5 and the copy below writes 4 + 5 = 9 bytes.
      uint16_t l = load_u16le(rec + 4);
      std::string key(reinterpret_cast<const char *>(rec + 6), l - 2u);
      // Strictly less, so a key listed twice fails as well as one out of order.
      EXPECT_LT(previousKey, key);
      EXPECT_EQ(m.ids[key], load_u32le(rec));
      previousKey = key;
      ASSERT_EQ(qsx_list_file_write(again, rec, static_cast<uint16_t>(4 + l)), 0);
    }
    qsx_list_file_free(list);
    EXPECT_EQ(records, m.ids.size());
    Wubrcpo dex{cb, again};
    ASSERT_EQ(qsxri44b_reorg_dex(&dex, reason), 0) << std::string(reason, 5);
    EXPECT_EQ(readDex("BDEX"), m.ids);
  }


  // The word phase over the document-list phase's outputs, with occurrence positions.
  int words() {
    // Has to be set before the word phase starts. This phase takes its input from dox() alone;
    // dix() need not have run.
    cb->dbar->coxUsed = 'Y';
    ctl = Wubrcpo{cb, nullptr};
    ctl.storage = cb;
    ctl.sdmi = &sdmi;
    ctl.emptied = static_cast<int32_t>(emptied);
    ctl.lastMoved = static_cast<int32_t>(lastMoved);
    std::memcpy(reason, "     ", 5);
    return qsxri42(&ctl, reason);
  }
  // Every word of the new copy B (keyed by its characters), with its documents and positions per
  // section, its width and its list values; the word values are checked on the way.
  std::map<std::string, WordInfo> readWords() {
    std::map<std::string, WordInfo> out;
    uint8_t r = 0;
    for (const char *tag : {"BDIC", "BDOX", "BCOX"}) {
      qsxdsa01_open_table(cb, tag, &r, 'R');
      EXPECT_EQ(r, 0) << tag;
    }
    // At least one section item must fit, even when the control block has no section ids;
    // otherwise the items of a word could not be read.
    const uint32_t chunk = cb->sectionIds > 0 ? static_cast<uint32_t>(cb->sectionIds) : 1;
    std::vector<uint8_t> area(12 * chunk + 300);
    QSXKBlockHeader *units = nullptr, *occ = nullptr;
    EXPECT_EQ(qsx_get_block(cb, &units, QSX_BLOCK_DATA + 8 * QSX_DOX_ENTRY, nullptr, 'n', 1, "TESTAREA"), 0);
    EXPECT_EQ(qsx_get_block(cb, &occ, 1032, nullptr, 'n', 1, "TESTAREA"), 0);
    static const uint8_t key[1] = {0};
    for (bool first = true;; first = false) {
      // The first two bytes hand the size of the area to the call. They are set again before every
      // call because the same area receives the result.
      store_u16le(area.data(), static_cast<uint16_t>(area.size()));
      int end = 0;
      int rc = qsxdsa04_open_cursor(cb, "BDIC", 1, 'N', first ? 'F' : 'C', key, 'Y', area.data(), &end);
      // Result 4 has two meanings: with end set the dictionary is finished, without it the current
      // word has more section items than the area could hold and the inner loop fetches the rest.
      if (rc == 4 && end == 1) break;
      EXPECT_LE(rc, 4);
      if (rc > 4) break;
      const uint32_t length = load_u16le(area.data() + 4);
      const bool single = area[260] == 1;
      std::string text;
      // A 16-bit word keeps its high byte first, so taking every second byte from offset 1 gives
      // plain text: 00 63 00 61 00 74 becomes "cat", the same key as the single-byte form.
      for (uint32_t i = single ? 0 : 1; i < length; i += single ? 1 : 2) text += static_cast<char>(area[6 + i]);
      WordInfo &w = out[text];
      w.single = single;
      const uint32_t total = load_u32le(area.data() + 261);
      std::vector<std::array<uint32_t, 3>> items;
      for (;;) {
        for (uint32_t i = 0; i < load_u16le(area.data() + 265); ++i) {
          const uint8_t *e = area.data() + QSX_DIC_AREA_HEAD + 12 * i;
          items.push_back({load_u16le(e), load_u32le(e + 4), load_u32le(e + 8)});
        }
        if (rc != 4) break;
        store_u16le(area.data(), static_cast<uint16_t>(area.size()));
        rc = qsxdsa04_open_cursor(cb, "BDIC", 1, 'Y', 'C', key, 'Y', area.data(), &end);
        EXPECT_LE(rc, 4);
      }
      uint16_t values[6];
      // Reads the list values six at a time; fewer than six end the loop. The call names no word,
      // so it has to be made while the cursor is still on this entry. A negative result fails the
      // check, adds nothing and also ends the loop.
      for (int n = 6; n == 6;) {
        n = qsxdsa04_read_list(cb, "BDIC", 6, values);
        EXPECT_GE(n, 0);
        w.languages.insert(w.languages.end(), values, values + std::max(n, 0));
      }
      uint32_t sum = 0;
      for (const auto &item : items) {
        auto &docs = w.sections[static_cast<uint16_t>(item[0])];
        uint32_t counted = 0;
        for (char cont = 'N';; cont = 'Y') {
          int drc = 0;
          // Cleared first, so that a failing read cannot make the loop below count the previous
          // units again.
          units->count = 0;
          qsxdsa15_read_dox(cb, "BDOX", &drc, static_cast<int32_t>(item[2]), cont, units, nullptr);
          EXPECT_LE(drc, 4);
          for (uint32_t i = 0; i < units->count; ++i) {
            const uint8_t *u = reinterpret_cast<uint8_t *>(units) + QSX_BLOCK_DATA + i * QSX_DOX_ENTRY;
            const uint32_t base = load_u32le(u) * kUnit;
            EXPECT_NE(qsx_unit_count(u + 8), 0u) << "a written unit has a document";
            for (uint32_t p = qsx_unit_next_set(u + 8, 0); p < kUnit; p = qsx_unit_next_set(u + 8, p + 1)) {
              // The access alone creates the entry, which records the document even when no
              // position follows.
              docs[base + p];
              ++counted;
            }
            const QSXReadOption options[2] = {{7, 0, u + 8}, {99, 0}};
            for (char ccont = 'N';; ccont = 'Y') {
              int crc = 0;
              occ->zero = static_cast<uint16_t>((occ->size - QSX_BLOCK_DATA) / 8);
              // Without an occurrence chain there is no address to read from, so the unit is left
              // with its documents only.
              if (load_u32le(u + 4) == QSX_DOX_NO_VALUE) break;
              qsxdsa18_read_cox(cb, "BCOX", &crc, static_cast<int32_t>(load_u32le(u + 4)), ccont, occ, options);
              EXPECT_LE(crc, 4);
              for (uint32_t k = 0; k < occ->count; ++k) {
                const uint8_t *e = reinterpret_cast<uint8_t *>(occ) + QSX_BLOCK_DATA + 8 * k;
                // An occurrence entry holds the position in the unit at byte 0, the word at 2, the
                // sentence at 3 and the paragraph in two bytes from 4. They are stored in the
                // order that expectedWords uses.
                docs[base + load_u16le(e)].push_back({load_u16le(e + 4), e[3], e[2]});
              }
              if (crc != 4) break;
            }
          }
          if (drc != 4) break;
        }
        // Checks the counts at both levels: the documents found in the chains against the section
        // item, and below, the sum of the items against the total of the word.
        EXPECT_EQ(counted, item[1]) << text << " section " << item[0];
        sum += item[1];
      }
      EXPECT_EQ(total, sum) << text;
    }
    g_free(cb, units);
    g_free(cb, occ);
    qsxdsa03_close_table(cb, &r);
    return out;
  }
  // The words of "kovunw" after its header, with the header checked.
  std::vector<std::string> wordList() {
    std::vector<std::string> out;
    auto file = std::make_unique<QSXWorkFile>();
    if (!qsx_work_open(file.get(), "kovunw", "rb", cb)) {
      ADD_FAILURE() << "kovunw";
      return out;
    }
    int rc = 0;
    const uint8_t *h = qsx_work_next(file.get(), 8, &rc);
    EXPECT_TRUE(h && std::memcmp(h, "WUBUNW  ", 8) == 0);
    // Each record is an eight-byte head, with the width flag in byte 0 and the text length in byte
    // 7, followed by that many bytes of text.
    for (const uint8_t *rec; (rec = qsx_work_next(file.get(), 8, &rc)) != nullptr;) {
      const bool single = rec[0] == 1;
      const uint32_t l = rec[7];
      const uint8_t *t = qsx_work_next(file.get(), l, &rc);
      if (!t) break;
      std::string text;
      for (uint32_t i = single ? 0 : 1; i < l; i += single ? 1 : 2) text += static_cast<char>(t[i]);
      out.push_back(text);
    }
    (void)qsx_work_close(file.get());
    return out;
  }
  // The words, sections, documents (new numbers) and positions the model expects.
  std::map<std::string, WordInfo> expectedWords(const KovFixtureIndex &f) {
    Model m = model(f);
    std::map<std::string, WordInfo> out;
    for (int copy = 0; copy < 2; ++copy)
      for (const KovFixtureDocument &d : f.documents(copy)) {
        if (d.deleted) continue;
        for (const KovFixtureWord &w : d.words)
          out[w.text].sections[w.section][m.ids[d.id]].push_back({w.paragraph, w.sentence, w.word});
      }
    return out;
  }
  // The word phase's output against the model: documents and positions per word and section,
  // and "kovunw" listing exactly the new dictionary's words in its order.
  void checkWords(const KovFixtureIndex &f) {
    ASSERT_EQ(words(), 0) << std::string(reason, 5);
    std::map<std::string, WordInfo> got = readWords(), want = expectedWords(f);
    // Reduces both sides to sections with sorted positions, because the order in which positions
    // were collected carries no meaning. Width and list values are left out of this comparison.
    auto sections = [](std::map<std::string, WordInfo> &w) {
      std::map<std::string, std::map<uint16_t, std::map<uint32_t, std::vector<std::array<uint32_t, 3>>>>> s;
      for (auto &e : w) {
        for (auto &sec : e.second.sections)
          for (auto &doc : sec.second) { // the index keeps a position once
            std::sort(doc.second.begin(), doc.second.end());
            doc.second.erase(std::unique(doc.second.begin(), doc.second.end()), doc.second.end());
          }
        s[e.first] = e.second.sections;
      }
      return s;
    };
    auto g = sections(got), w = sections(want);
    // The first pass goes over the expected documents so that a failure names the word, section
    // and document. The comparison after it catches whatever the index has in addition.
    for (const auto &e : w)
      for (const auto &sec : e.second)
        for (const auto &doc : sec.second) {
          auto &have = g[e.first][sec.first];
          auto it = have.find(doc.first);
          ASSERT_TRUE(it != have.end()) << e.first << " section " << sec.first << " document " << doc.first << " missing";
          ASSERT_EQ(it->second, doc.second) << e.first << " section " << sec.first << " document " << doc.first;
        }
    EXPECT_TRUE(g == w) << "documents beyond the model's";
    std::vector<std::string> listed = wordList(), dic;
    for (const auto &e : got) dic.push_back(e.first);
    // Both lists are compared sorted, so this checks which words are listed, and that none is
    // listed twice, but not their order in the file.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, dic);
    if (cb->cwa && cb->cwa->cso) {
      EXPECT_EQ(static_cast<size_t>(cb->cwa->cso->wordRecords), dic.size());
    }
  }

  // Declared before the engine: members are destroyed in reverse order, so the directories outlive
  // the engine that works in them.
  TestIndexDirs dirs;
  QSXIndexEngineInterface engine;
  Zebsyscb *cb = nullptr;
  QSXSESCB session;
  Sdmibuff sdmi;
  Wubrcpo ctl{nullptr, nullptr};
  // Starts at -1 because 0 is a valid result of reorgDox and would not show that a value was never
  // set.
  long emptied = -1, lastMoved = -1, count = -1;
  char reason[5] = {' ', ' ', ' ', ' ', ' '};
  // Meaningful only after dox() has answered false; a later success does not reset it.
  unsigned long failure = 0;
};

// Documents without words: only the document lists and the document indexes matter here.
void addNumbers(KovFixtureIndex &f, bool update, uint32_t from, uint32_t to, const char *prefix,
                std::set<uint32_t> deleted = {}) {
  // A number in deleted is still added as a document, marked as deleted, whereas an unused number
  // is one that is not added at all. Both end up free in the new copy.
  for (uint32_t n = from; n <= to; ++n) {
    KovFixtureDocument d;
    d.id = std::string(prefix) + std::to_string(n);
    d.number = n;
    d.deleted = deleted.count(n) != 0;
    if (update) f.addUpdate(d);
    else f.add(d);
  }
}

} // namespace

TEST(Renumber, UnitScansAndCounts) {
  uint8_t map[QSX_UNIT_MAP] = {};
  EXPECT_EQ(qsx_unit_next_set(map, 0), kUnit);
  EXPECT_EQ(qsx_unit_next_clear(map, 5), 5u);
  // The two ends of the map and the pair 63 and 64, which lie on either side of a byte boundary.
  // Position 0 is the highest bit of the first byte and 2047 the lowest bit of the last.
  for (uint32_t p : {0u, 63u, 64u, 2047u}) qsx_unit_set(map, p);
  EXPECT_EQ(map[0], 0x80);
  EXPECT_EQ(map[255], 0x01);
  EXPECT_EQ(qsx_unit_next_set(map, 1), 63u);
  EXPECT_EQ(qsx_unit_next_set(map, 65), 2047u);
  // A start behind the last position is allowed and finds nothing. readWords relies on this when
  // it goes on with p + 1 after position 2047.
  EXPECT_EQ(qsx_unit_next_set(map, 2048), kUnit);
  EXPECT_EQ(qsx_unit_count(map), 4u);
  std::memset(map, 0xFF, sizeof map);
  qsx_unit_clear(map, 1000);
  EXPECT_EQ(qsx_unit_next_clear(map, 0), 1000u);
  EXPECT_EQ(qsx_unit_next_clear(map, 1001), kUnit);
}

TEST_F(Reorg, PrimaryWithoutUpdateCopy) {
  struct Case {
    const char *name;
    std::function<void(KovFixtureIndex &)> make;
    std::vector<Dlu> dlus;
    long count;
    int32_t highest;
  } cases[] = {
      // chains 3 {3} and 4 {0, 11-2047} on one unit: one DLU with both
      {"deleted and unused numbers on one unit",
       [](KovFixtureIndex &f) { addNumbers(f, false, 1, 10, "p/", {3}); },
       {range(0, 11, 2047, {0, 3})}, 9, 10},
      // unit 1 has no free numbers: no DLU, and it counts 2048 documents
      {"a full unit has no DLU",
       [](KovFixtureIndex &f) { addNumbers(f, false, 1, 4100, "p/", {7}); },
       {Dlu{0, {0, 7}}, range(2, 5, 2047)}, 4099, 4100},
      // units 1 and 2 hold no live document: the trailing run is dropped
      {"a trailing all-set run is dropped",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 5, "p/");
         addNumbers(f, false, 4096, 4096, "q/", {4096});
       },
       {range(0, 6, 2047, {0})}, 5, 2047},
      // an all-set unit between live units stays
      {"an inner all-set unit is written",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 5, "p/");
         addNumbers(f, false, 4096, 4097, "q/");
       },
       {range(0, 6, 2047, {0}), range(1, 0, 2047), range(2, 2, 2047)}, 7, 4097},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    KovFixtureIndex f;
    // A recognisable value that must turn up unchanged as keyword 16 of the new copy.
    f.primaryValues.value16 = 0x3130;
    c.make(f);
    open(f);
    ASSERT_TRUE(dox()) << failure;
    EXPECT_EQ(emptied, 0);
    EXPECT_EQ(lastMoved, 0);
    EXPECT_EQ(count, c.count);
    std::map<int, int32_t> v;
    EXPECT_EQ(chain("BDOX", &v), c.dlus);
    // The new copy starts without deletions of its own: all free numbers are on chain 13, and
    // chains 12 and 15 are empty.
    EXPECT_EQ(v[12], -1);
    EXPECT_EQ(v[15], -1);
    EXPECT_EQ(v[16], 0x3130);
    // Keyword 14 keeps the highest primary number unless trailing units are dropped. In the third
    // case the highest was 4096, but only unit 0 remains, so it becomes that unit's last number,
    // 2047.
    EXPECT_EQ(v[14], c.highest);
    EXPECT_EQ(v[17], c.count);
    EXPECT_TRUE(records("WUBUDLU ").empty());
    EXPECT_FALSE(records("WUBPDLU ").empty());
    checkAgainstModel(f);
  }
}

// The emptied count covers update units whose live documents all moved into holes. A unit that had
// no live document to begin with disappears too but is not counted, which is why some cases expect
// 0 although a unit goes away.
TEST_F(Reorg, UpdateDocumentsFillHolesAndMoveDown) {
  struct Case {
    const char *name;
    std::function<void(KovFixtureIndex &)> make;
    long emptied, lastMoved;
    std::vector<Dlu> dlus;
  } cases[] = {
      // holes 5, 6, 7 take 2048, 2049 and 4096; unit 1 is emptied, 4097 and 4098 move one unit down
      {"an emptied update unit",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 2047, "p/", {5, 6, 7});
         addNumbers(f, true, 2048, 2049, "u/");
         addNumbers(f, true, 4096, 4098, "v/");
       },
       1, 4096, {Dlu{0, {0}}, range(1, 3, 2047, {0})}},
      // hole 5 takes 2048; unit 2 has no live document and disappears, 6144 becomes 4096
      {"an all-set update unit disappears",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 2047, "p/", {5});
         addNumbers(f, true, 2048, 2049, "u/");
         addNumbers(f, true, 6144, 6144, "w/");
       },
       0, 2048, {Dlu{0, {0}}, range(1, 2, 2047, {0}), range(2, 1, 2047)}},
      // deleted update documents on the way are passed over; the update's deleted highest
      // number ends the filling at its unit
      {"deleted update documents",
       [](KovFixtureIndex &f) {
         // Live are 2049 and 2051, which take holes 9 and 10. Hole 11 stays free because only
         // deleted 2052 is left.
         addNumbers(f, false, 1, 2047, "p/", {9, 10, 11});
         addNumbers(f, true, 2048, 2052, "u/", {2048, 2050, 2052});
       },
       1, 2051, {Dlu{0, {0, 11}}}},
      // the last hole takes the last live document of unit 1: unit 1 is emptied all the same
      {"the last hole empties a unit",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 2047, "p/", {5, 6});
         addNumbers(f, true, 2048, 2049, "u/");
         addNumbers(f, true, 4096, 4097, "v/");
       },
       1, 2049, {Dlu{0, {0}}, range(1, 2, 2047)}},
      // no primary hole: the first update unit has no live document and disappears
      {"no hole and an all-set first update unit",
       [](KovFixtureIndex &f) {
         addNumbers(f, false, 1, 2047, "p/");
         addNumbers(f, true, 4096, 4096, "v/");
       },
       0, 0, {Dlu{0, {0}}, range(1, 1, 2047)}},
      // the primary's unused tail takes update documents too
      {"the primary tail is filled",
       [](KovFixtureIndex &f) {
         // Holes 2041 to 2047 take 2048 to 2054; the remaining 2055 to 2057 keep positions 7 to 9
         // of unit 1, so that unit is neither emptied nor shifted.
         addNumbers(f, false, 1, 2040, "p/");
         addNumbers(f, true, 2048, 2057, "u/");
       },
       0, 2054, {Dlu{0, {0}}, range(1, 10, 2047, {0, 1, 2, 3, 4, 5, 6})}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    KovFixtureIndex f;
    c.make(f);
    open(f);
    ASSERT_TRUE(dox()) << failure;
    EXPECT_EQ(emptied, c.emptied);
    EXPECT_EQ(lastMoved, c.lastMoved);
    EXPECT_EQ(chain("BDOX"), c.dlus);
    checkAgainstModel(f);
  }
}

TEST_F(Reorg, PublishedUnitRecords) {
  KovFixtureIndex f;
  addNumbers(f, false, 1, 10, "p/", {4});
  addNumbers(f, true, 2048, 2050, "u/", {2049});
  addNumbers(f, true, 6144, 6145, "v/");
  open(f);
  std::map<std::string, std::string> before; // the old copies are only read
  for (const std::string &name : dirEntries(dirs.dir.path())) before[name] = readFileBytes(dirs.dir.file(name));
  ASSERT_TRUE(dox()) << failure;
  // The merged primary chains before any move; the update units one after the other, units
  // missing from both update chains without free numbers.
  EXPECT_EQ(records("WUBPDLU "), (std::vector<Dlu>{range(0, 11, 2047, {0, 4})}));
  EXPECT_EQ(records("WUBUDLU "),
            (std::vector<Dlu>{range(1, 3, 2047, {2049 - 2048}), range(2, 0, 2047), range(3, 2, 2047)}));
  checkAgainstModel(f);
  // Compared after checkAgainstModel, so the key-index phase and the DEX rebuild are covered as
  // well. Files created by the run are not in the saved map and play no part.
  for (const auto &b : before) EXPECT_TRUE(readFileBytes(dirs.dir.file(b.first)) == b.second) << b.first;
}

TEST_F(Reorg, RandomFixturesKeepEveryLiveDocumentOnce) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    // The generator's sequence is fixed by the C++ standard, and taking remainders avoids
    // library-dependent distributions, so a failing seed can be repeated.
    std::mt19937 rng(seed);
    KovFixtureIndex f;
    const uint32_t primaryUnits = 1 + rng() % 2;
    // Leaves up to 39 numbers at the end of the last primary unit unused, so there is a tail for
    // update documents to fill.
    const uint32_t end = primaryUnits * kUnit - 1 - rng() % 40;
    for (uint32_t n = 1; n <= end; ++n) {
      uint32_t r = rng() % 1000;
      if (r < 3) continue; // unused
      KovFixtureDocument d;
      d.id = "p/" + std::to_string(n);
      d.number = n;
      d.deleted = r < 8;
      f.add(d);
    }
    // First number of the unit after the last primary one, for example 2048 for a highest number
    // of 2030. Update documents never share a unit with primary documents.
    const uint32_t first = (f.primaryHighest() / kUnit + 1) * kUnit;
    for (uint32_t u = 0; u < 4; ++u) {
      uint32_t mode = rng() % 4; // 0 none, 1 sparse, 2 dense, 3 all deleted
      if (mode == 0) continue;
      uint32_t n = mode == 2 ? 1 + rng() % 2040 : 1 + rng() % 30;
      // The offset is at most 7 and a dense unit has at most 2040 documents, so the last position
      // is at most 7 + 2039 = 2046 and the documents stay inside their unit.
      uint32_t start = first + u * kUnit + rng() % 8;
      for (uint32_t k = 0; k < n; ++k) {
        KovFixtureDocument d;
        d.id = "u/" + std::to_string(start + k);
        d.number = start + k;
        d.deleted = mode == 3 || rng() % 10 == 0;
        f.addUpdate(d);
      }
    }
    open(f);
    ASSERT_TRUE(dox()) << failure;
    checkAgainstModel(f);
  }
}

TEST_F(Reorg, NgramTypesMoveNothing) {
  KovFixtureIndex f;
  addNumbers(f, false, 1, 10, "p/", {4});
  addNumbers(f, true, 2048, 2050, "u/", {2049});
  addNumbers(f, true, 6144, 6144, "v/");
  open(f, QSX_VLT);
  ASSERT_TRUE(dox()) << failure;
  EXPECT_EQ(emptied, 0);
  EXPECT_EQ(lastMoved, 0);
  EXPECT_EQ(count, 9 + 2 + 1);
  // the primary unit as merged; the update units under their own numbers, the all-set unit 2
  // written before unit 3 (held back as a run)
  EXPECT_EQ(chain("BDOX"), (std::vector<Dlu>{range(0, 11, 2047, {0, 4}), range(1, 3, 2047, {1}), range(2, 0, 2047),
                                             range(3, 1, 2047)}));
  // n-gram types publish the deleted primary numbers only
  EXPECT_EQ(records("WUBPDLU "), (std::vector<Dlu>{Dlu{0, {4}}}));
  ASSERT_EQ(dix(), 0) << std::string(reason, 5);
  // model() does not apply here, since it would fill hole 4; each live document is expected under
  // its old number.
  std::map<std::string, uint32_t> want;
  for (int k = 0; k < 2; ++k)
    for (const KovFixtureDocument &d : f.documents(k))
      if (!d.deleted) want[d.id] = d.number;
  EXPECT_EQ(readDix("BDIX"), want);
}

TEST_F(Reorg, FailuresCloseTheTablesAndName) {
  {
    SCOPED_TRACE("no update DOX");
    KovFixtureIndex f;
    addNumbers(f, false, 1, 3, "p/");
    open(f);
    // Points to an update copy that was never built, so opening its DOX fails after the fixture
    // itself was set up correctly.
    cb->dbar->secondDB = '2';
    EXPECT_FALSE(dox());
    EXPECT_EQ(failure, 551u);
    EXPECT_EQ(qsxdsa_table(cb, "ADOX"), nullptr);
  }
  {
    SCOPED_TRACE("no primary DOX");
    TearDown();
    KovFixtureIndex f;
    addNumbers(f, false, 1, 3, "p/");
    open(f);
    cb->dbar->firstDB = 'B';
    EXPECT_FALSE(dox());
    EXPECT_EQ(failure, 553u);
  }
  {
    SCOPED_TRACE("unit records cannot be put");
    TearDown();
    KovFixtureIndex f;
    addNumbers(f, false, 1, 3, "p/");
    open(f, QSX_PREC, false);
    EXPECT_FALSE(dox());
    EXPECT_EQ(failure, 563u);
    EXPECT_EQ(qsxdsa_table(cb, "BDOX"), nullptr);
    // the key-index phase cannot get them either: the service's result, RI608
    emptied = lastMoved = 0;
    // The same reason as in the next block, told apart by the result: above 4 when the dataset
    // service fails, exactly 4 when the record is not there.
    EXPECT_GT(dix(), 4);
    EXPECT_EQ(std::string(reason, 5), "RI608");
    EXPECT_EQ(ctl.list, nullptr);
    EXPECT_EQ(qsxdsa_table(cb, "ADIX"), nullptr);
  }
  {
    SCOPED_TRACE("no unit records published");
    TearDown();
    KovFixtureIndex f;
    addNumbers(f, false, 1, 3, "p/");
    open(f);
    // Set by hand because dox() is left out here on purpose; the datasets are open but hold no
    // unit records.
    emptied = lastMoved = 0;
    EXPECT_EQ(dix(), 4);
    EXPECT_EQ(std::string(reason, 5), "RI608");
    EXPECT_EQ(ctl.list, nullptr);
  }
  {
    SCOPED_TRACE("no update DIX");
    TearDown();
    KovFixtureIndex f;
    addNumbers(f, false, 1, 3, "p/");
    addNumbers(f, true, 2048, 2049, "u/");
    open(f);
    ASSERT_TRUE(dox());
    // Switched only after the document-list phase has succeeded with copy 1, so the missing update
    // DIX is what fails.
    cb->dbar->secondDB = '2';
    EXPECT_EQ(dix(), 8);
    EXPECT_EQ(std::string(reason, 5), "RI604");
    EXPECT_EQ(ctl.list, nullptr);
    EXPECT_EQ(qsxdsa_table(cb, "ADIX"), nullptr);
  }
}

// ---- the attribute phase ----

namespace {

using AdxModel = std::map<float, std::map<uint16_t, std::set<uint32_t>>>;

// The attributes of the live documents under their new numbers.
AdxModel attributeModel(const KovFixtureIndex &f) {
  Model m = model(f);
  // Floats serve as map keys here, which needs exact equality. The tests use multiples of 0.5,
  // which a float holds exactly.
  AdxModel want;
  for (int k = 0; k < 2; ++k)
    for (const KovFixtureDocument &d : f.documents(k))
      if (!d.deleted)
        for (const KovFixtureAttribute &a : d.attributes) want[a.value][a.section].insert(m.ids.at(d.id));
  return want;
}

KovFixtureDocument attributed(uint32_t number, std::vector<KovFixtureAttribute> attributes, bool deleted = false) {
  KovFixtureDocument d;
  d.id = "d/" + std::to_string(number);
  d.number = number;
  d.deleted = deleted;
  d.attributes = std::move(attributes);
  return d;
}

class AttributeReorg : public Reorg {
protected:
  // The document-list phase, then the attribute phase; 0 or the message number it threw.
  unsigned long run(KovFixtureIndex &f) {
    open(f);
    if (!dox()) return failure;
    ctl = Wubrcpo{cb, nullptr};
    ctl.storage = cb;
    ctl.sdmi = &sdmi;
    ctl.emptied = static_cast<int32_t>(emptied);
    ctl.lastMoved = static_cast<int32_t>(lastMoved);
    try {
      reorgEngineAttributes(cb, nullptr, &ctl);
    } catch (const QSXException &e) {
      return e.errorId();
    }
    // A return of 1 stands for a table left open, so a test expecting 0 checks the clean-up too.
    for (const char *tag : {"ADOX", "1ADX", "BADX", "BDOX"}) // every table closed
      if (qsxdsa_table(cb, tag)) return 1;
    return 0;
  }
  // The value entries of the new ADX with their chains' documents; checks the item counts, that
  // values and sections ascend and a chain's units ascend. Empty when there is no "BADX".
  AdxModel readAdx(bool *exists = nullptr) {
    AdxModel m;
    uint8_t r = 0;
    qsxdsa01_open_table(cb, "BADX", &r, 'R');
    // The result is an empty map both for a missing table and for one without value entries; this
    // flag is what tells them apart.
    if (exists) *exists = r == 0;
    if (r != 0) return m;
    qsxdsa01_open_table(cb, "BDOX", &r, 'R');
    EXPECT_EQ(r, 0);
    QSXKBlockHeader *area = nullptr;
    EXPECT_EQ(qsx_get_block(cb, &area, QSX_BLOCK_DATA + 8 * QSX_DOX_ENTRY, nullptr, 'n', 1, "TESTAREA"), 0);
    const QSXAdxDescriptor d{{'B', 'A', 'D', 'X'}, 'B'};
    int rc = 0;
    const uint8_t *view = nullptr;
    int32_t address = 0;
    bool first = true;
    // Zero lies above possible first values such as -1.5, so the first entry has to skip the
    // comparison.
    float last = 0;
    for (const uint8_t *rec = qsxdsa27_first_adx(cb, &d, &view, &address, &rc); rec && rc == 0;
         rec = qsxdsa27_next_adx_value(cb, &d, &view, &rc)) {
      const uint16_t n = load_u16le(rec + 6);
      // A record is its length in two bytes, the value in four, the item count in two and then ten
      // bytes per item, so two items make 28 bytes. An item holds the section, the address of its
      // chain and its document count.
      EXPECT_EQ(load_u16le(rec), 8 + 10 * n);
      float value;
      const uint32_t bits = load_u32le(rec + 2);
      std::memcpy(&value, &bits, 4);
      EXPECT_TRUE(first || last < value) << "values ascend";
      first = false;
      last = value;
      EXPECT_GT(n, 0) << value;
      for (uint16_t i = 0; i < n; ++i) {
        const uint8_t *it = rec + 8 + 10 * i;
        const uint16_t section = load_u16le(it);
        EXPECT_TRUE(i == 0 || load_u16le(it - 10) < section) << "sections ascend";
        std::set<uint32_t> &docs = m[value][section];
        // Signed and wider than a unit number, so that -1 can stand before unit 0.
        int64_t previous = -1;
        for (char cont = 'N';; cont = 'Y') {
          int drc = -1;
          qsxdsa15_read_dox(cb, "BDOX", &drc, static_cast<int32_t>(load_u32le(it + 2)), cont, area, nullptr);
          EXPECT_LE(drc, 4);
          for (uint32_t j = 0; j < area->count; ++j) {
            const uint8_t *e = reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA + j * QSX_DOX_ENTRY;
            EXPECT_EQ(load_u32le(e + 4), QSX_DOX_NO_VALUE);
            EXPECT_LT(previous, static_cast<int64_t>(load_u32le(e))) << "units ascend";
            previous = load_u32le(e);
            EXPECT_NE(qsx_unit_count(e + 8), 0u) << "no empty unit";
            for (uint32_t b = 0; b < kUnit; ++b)
              if (qsx_unit_bit(e + 8, b)) docs.insert(load_u32le(e) * kUnit + b);
          }
          if (drc != 4) break;
        }
        EXPECT_EQ(load_u32le(it + 6), docs.size()) << value << "/" << section;
      }
    }
    EXPECT_EQ(rc, 0);
    g_free(cb, area);
    qsxdsa03_close_table(cb, &r);
    return m;
  }
};

} // namespace

TEST_F(AttributeReorg, ValuesAndSectionsFollowTheRenumbering) {
  struct Case {
    const char *name;
    std::function<void(KovFixtureIndex &)> make;
    AdxModel want;
  } cases[] = {
      // update documents 2048 and 2049 take holes 3 and 4; 3.0 is on both sides
      {"primary {1.0, 3.0} and update {2.0, 3.0}",
       [](KovFixtureIndex &f) {
         f.add(attributed(1, {{1, 1.0f}}));
         f.add(attributed(2, {{2, 3.0f}}));
         f.addUpdate(attributed(2048, {{1, 2.0f}}));
         f.addUpdate(attributed(2049, {{2, 3.0f}, {3, 3.0f}}));
       },
       {{1.0f, {{1, {1}}}}, {2.0f, {{1, {3}}}}, {3.0f, {{2, {2, 4}}, {3, {4}}}}}},
      // 5.0 loses section 4 on both sides and keeps section 1; 6.0 loses everything; hole 2
      // (deleted) takes 2049 past the deleted 2048
      {"sections and values without documents",
       [](KovFixtureIndex &f) {
         f.add(attributed(1, {{1, 5.0f}}));
         f.add(attributed(2, {{4, 5.0f}, {4, 6.0f}}, true));
         f.addUpdate(attributed(2048, {{4, 5.0f}, {2, 6.0f}}, true));
         f.addUpdate(attributed(2049, {{1, 7.0f}}));
       },
       {{5.0f, {{1, {1}}}}, {7.0f, {{1, {2}}}}}},
      // no hole: update unit 1 holds no live document and disappears, 4096 becomes 2048; the
      // deleted 4097 is dropped from a merged section
      {"update documents shifted down",
       [](KovFixtureIndex &f) {
         for (uint32_t n = 1; n <= 2047; ++n)
           f.add(attributed(n, n == 7 ? std::vector<KovFixtureAttribute>{{1, 1.0f}} : std::vector<KovFixtureAttribute>{}));
         f.addUpdate(attributed(2048, {{1, 2.0f}}, true));
         f.addUpdate(attributed(4096, {{1, 1.0f}, {2, 2.0f}}));
         f.addUpdate(attributed(4097, {{1, 1.0f}}, true));
       },
       {{1.0f, {{1, {7, 2048}}}}, {2.0f, {{2, {2048}}}}}},
      // holes in two primary units, the moved documents from two update units
      {"holes across units",
       [](KovFixtureIndex &f) {
         // The highest number 4100 lies in unit 2, so the holes are 10, 3000 and then 4101
         // onwards. They take 6144, 6145 and 6146 in that order, next to 5 and 4099, which keep
         // their numbers.
         for (uint32_t n = 1; n <= 4100; ++n)
           f.add(attributed(n, n == 5 || n == 4099 ? std::vector<KovFixtureAttribute>{{3, -1.5f}} : std::vector<KovFixtureAttribute>{},
                            n == 10 || n == 3000));
         for (uint32_t n = 6144; n <= 6146; ++n) f.addUpdate(attributed(n, {{3, -1.5f}}));
       },
       {{-1.5f, {{3, {5, 10, 3000, 4099, 4101}}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    KovFixtureIndex f;
    c.make(f);
    ASSERT_EQ(run(f), 0u);
    // Checks the model itself against results written by hand, since the random test has nothing
    // but the model to compare with.
    EXPECT_EQ(attributeModel(f), c.want) << "model";
    EXPECT_EQ(readAdx(), c.want);
  }
}

TEST_F(AttributeReorg, NothingToCarryWritesNoAttributeIndex) {
  struct Case {
    const char *name;
    std::function<void(KovFixtureIndex &)> make;
    bool written;
  } cases[] = {
      {"no update copy, no primary ADX", [](KovFixtureIndex &f) { f.add(attributed(1, {})); }, false},
      {"only the update copy has values",
       [](KovFixtureIndex &f) {
         f.add(attributed(1, {}));
         f.addUpdate(attributed(2048, {{1, 4.0f}}));
       },
       true},
      // every value loses all its documents: the ADX is made, without value entries
      {"every document deleted", [](KovFixtureIndex &f) { f.add(attributed(1, {{1, 4.0f}}, true)); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    KovFixtureIndex f;
    c.make(f);
    ASSERT_EQ(run(f), 0u);
    bool exists = false;
    EXPECT_EQ(readAdx(&exists), attributeModel(f));
    EXPECT_EQ(exists, c.written);
  }
}

TEST_F(AttributeReorg, AFailedMergeThrowsTheMessageOfItsReason) {
  KovFixtureIndex f;
  f.add(attributed(1, {{1, 2.0f}}));
  f.add(attributed(2, {{1, 3.0f}}, true));
  f.addUpdate(attributed(2048, {{1, 3.0f}}));
  open(f);
  ASSERT_TRUE(dox()) << failure;
  // Closed only now, because dox() needs the dataset to store the records that the merge then
  // looks up.
  ASSERT_EQ(qsxsd07_close_dataset(cb, "QSXSDX01", 8, 'N'), 0); // the primary unit records
  ctl = Wubrcpo{cb, nullptr};
  ctl.storage = cb;
  ctl.sdmi = &sdmi;
  ctl.lastMoved = static_cast<int32_t>(lastMoved);
  unsigned long thrown = 0;
  try {
    reorgEngineAttributes(cb, nullptr, &ctl);
  } catch (const QSXException &e) {
    thrown = e.errorId();
  }
  EXPECT_EQ(thrown, 603u); // RI502: a primary item's unit record cannot be got
}

TEST_F(AttributeReorg, RandomFixturesMatchTheModel) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    std::mt19937 rng(seed);
    KovFixtureIndex f;
    auto attributes = [&]() {
      // None to two attributes from four sections and seven values, few enough that the primary
      // and update sides often share a value and have to be merged.
      std::vector<KovFixtureAttribute> a;
      for (uint32_t k = rng() % 3; k > 0; --k)
        a.push_back({static_cast<uint16_t>(1 + rng() % 4), static_cast<float>(rng() % 7) * 0.5f});
      return a;
    };
    const uint32_t end = (1 + rng() % 2) * kUnit - 1 - rng() % 40;
    for (uint32_t n = 1; n <= end; ++n) {
      const uint32_t r = rng() % 1000;
      if (r < 3) continue; // unused
      f.add(attributed(n, attributes(), r < 10));
    }
    const uint32_t first = (f.primaryHighest() / kUnit + 1) * kUnit;
    for (uint32_t u = 0; u < 4; ++u) {
      const uint32_t mode = rng() % 4; // 0 none, 1 sparse, 2 dense, 3 all deleted
      if (mode == 0) continue;
      const uint32_t n = mode == 2 ? 1 + rng() % 2040 : 1 + rng() % 30;
      const uint32_t start = first + u * kUnit + rng() % 8;
      for (uint32_t k = 0; k < n; ++k) f.addUpdate(attributed(start + k, attributes(), mode == 3 || rng() % 10 == 0));
    }
    ASSERT_EQ(run(f), 0u);
    EXPECT_EQ(readAdx(), attributeModel(f));
  }
}

TEST(ReorgKeyList, ComparesKeysAsTheDocumentIdIndex) {
  auto record = [](uint32_t n, const std::string &key) {
    std::vector<uint8_t> r(6 + key.size());
    store_u32le(r.data(), n);
    store_u16le(r.data() + 4, static_cast<uint16_t>(key.size() + 2));
    std::memcpy(r.data() + 6, key.data(), key.size());
    return r;
  };
  EXPECT_EQ(record(1, "AB").size(), 8u);
  // The list carries the separator for reorgKeyCompareSep, which looks at a key only up to it, so
  // AB#1 equals AB#2. reorgKeyCompare is given the same list and still tells the two apart.
  char separator = '#';
  QSXSortList *list = qsx_list_file_open_read(&separator, false, reorgKeyCompareSep, 1);
  ASSERT_NE(list, nullptr);
  struct Case {
    std::string a, b;
    bool withSeparator;
    int sign;
  } cases[] = {
      {"AB#1", "AB#2", true, 0},  {"AB#1", "AB#2", false, -1}, {"AB", "ABC", false, -1},
      {"ABC", "AB", false, 1},    {"AB#9", "ABC", true, -1},   {"\xff", "a", false, 1},
      {"AB", "AB", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    // The numbers differ on purpose: equal keys must compare as equal whatever document numbers
    // stand before them.
    std::vector<uint8_t> a = record(7, c.a), b = record(3, c.b);
    int n = c.withSeparator ? reorgKeyCompareSep(a.data(), b.data(), list) : reorgKeyCompare(a.data(), b.data(), list);
    EXPECT_EQ((n > 0) - (n < 0), c.sign);
  }
  qsx_list_file_free(list);
}

namespace {
KovFixtureWord word(const std::string &text, uint16_t section, uint16_t paragraph = 1, std::vector<uint16_t> languages = {},
                    bool wide = false) {
  // Sentence and word keep their defaults, so the same text, section and paragraph used twice in
  // one document gives the same position twice; checkWords reduces such repeats to one.
  KovFixtureWord w;
  w.text = text;
  w.section = section;
  w.paragraph = paragraph;
  w.wide = wide;
  w.languages = std::move(languages);
  return w;
}
KovFixtureDocument document(const std::string &id, uint32_t number, std::vector<KovFixtureWord> words,
                            bool deleted = false) {
  KovFixtureDocument d;
  d.id = id;
  d.number = number;
  d.words = std::move(words);
  d.deleted = deleted;
  return d;
}
} // namespace

TEST_F(Reorg, WordPhaseKeepsDropsAndRenumbersDocuments) {
  KovFixtureIndex f;
  // primary 1-6 (2 and 5 deleted); update from 2048 (2049 deleted): 2048 and 2050 move into the
  // holes 2 and 5, 2051 to 7, 4096 onwards to the next unit down.
  f.add(document("p1", 1, {word("alpha", 1), word("beta", 2, 3)}));
  f.add(document("p2", 2, {word("gone", 1), word("beta", 1)}, true));
  f.add(document("p3", 3, {word("alpha", 1, 2), word("late", 1)}));
  f.add(document("p4", 4, {word("cat", 1)}));
  f.add(document("p5", 5, {word("gone", 2), word("late", 4, 9)}, true));
  f.add(document("p6", 6, {word("delta", 3)}));
  f.addUpdate(document("u1", 2048, {word("alpha", 1, 5), word("cat", 1, 1, {}, true)}));
  f.addUpdate(document("u2", 2049, {word("gone", 3), word("omega", 1)}, true));
  f.addUpdate(document("u3", 2050, {word("beta", 2), word("zeta", 1)}));
  f.addUpdate(document("u4", 2051, {word("zeta", 2, 4)}));
  // This document finds a hole too: 2048 and 2050 take 2 and 5, 2051 takes 7, and 6200 takes 8,
  // since everything from 7 to 2047 is free.
  f.addUpdate(document("u5", 6200, {word("alpha", 1, 7), word("zeta", 1)}));
  open(f);
  ASSERT_TRUE(dox()) << failure;
  checkWords(f);
  std::map<std::string, WordInfo> got = readWords();
  // a word only in deleted documents is gone; "late" lost its last section (4) but keeps 1 and is
  // listed (checkWords)
  EXPECT_EQ(got.count("gone"), 0u);
  EXPECT_EQ(got.count("omega"), 0u);
  ASSERT_EQ(got.count("late"), 1u);
  EXPECT_EQ(got["late"].sections.size(), 1u);
  // the single-byte and the 16-bit "cat" are one entry
  ASSERT_EQ(got.count("cat"), 1u);
  // The two documents are 4 from the primary and 2, the new number of update document 2048.
  EXPECT_EQ(got["cat"].sections[1].size(), 2u);
}

TEST_F(Reorg, WordPhaseMergesLanguageLists) {
  auto list = [](uint16_t from, uint16_t to) {
    std::vector<uint16_t> v;
    for (uint16_t l = from; l <= to; ++l) v.push_back(l);
    return v;
  };
  struct Case {
    const char *name;
    std::vector<uint16_t> primary, update;
    std::vector<uint16_t> want;  // empty: RI224
  } cases[] = {
      {"{1, 2} and {2, 3}", {1, 2}, {2, 3}, {1, 2, 3}},
      {"255 distinct", list(1, 200), list(150, 255), list(1, 255)},
      {"a 256th", list(1, 200), list(150, 256), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    KovFixtureIndex f;
    f.add(document("p1", 1, {word("word", 1, 1, c.primary)}));
    f.addUpdate(document("u1", 0, {word("word", 1, 1, c.update)}));
    open(f);
    ASSERT_TRUE(dox()) << failure;
    if (c.want.empty()) {
      // The ranges 1 to 200 and 150 to 256 together give 256 distinct values, one more than a word
      // can have; ending at 255 still fits.
      EXPECT_EQ(words(), 8);
      EXPECT_EQ(std::string(reason, 5), "RI224");
      continue;
    }
    ASSERT_EQ(words(), 0) << std::string(reason, 5);
    // Compared as a sequence, so the merged list must be ascending and must name a value found on
    // both sides once.
    EXPECT_EQ(readWords()["word"].languages, c.want);
  }
}

TEST_F(Reorg, WordPhaseOverRandomFixtures) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TearDown();
    std::mt19937 rng(seed);
    KovFixtureIndex f;
    const char *vocabulary[] = {"a", "bb", "cc", "ddd", "every", "fox", "gg", "hh", "ii", "jump"};
    auto words = [&]() {
      std::vector<KovFixtureWord> ws;
      // Paragraphs go up to 300, beyond what one byte can hold, so the two-byte paragraph field is
      // used in full.
      for (uint32_t k = 0, n = rng() % 5; k < n; ++k)
        ws.push_back(word(vocabulary[rng() % 10], static_cast<uint16_t>(1 + rng() % 3),
                          static_cast<uint16_t>(1 + rng() % 300)));
      return ws;
    };
    const uint32_t end = (1 + rng() % 2) * kUnit - 1 - rng() % 40;
    for (uint32_t n = 1; n <= end; ++n) {
      uint32_t r = rng() % 100;
      if (r < 2) continue; // unused
      f.add(document("p/" + std::to_string(n), n, words(), r < 12));
    }
    const uint32_t first = (f.primaryHighest() / kUnit + 1) * kUnit;
    for (uint32_t u = 0; u < 3; ++u) {
      uint32_t mode = rng() % 4; // 0 none, 1 sparse, 2 dense, 3 all deleted
      if (mode == 0) continue;
      uint32_t n = mode == 2 ? 1 + rng() % 2040 : 1 + rng() % 30;
      uint32_t start = first + u * kUnit + rng() % 8;
      for (uint32_t k = 0; k < n; ++k)
        f.addUpdate(document("u/" + std::to_string(start + k), start + k, words(), mode == 3 || rng() % 10 == 0));
    }
    open(f);
    ASSERT_TRUE(dox()) << failure;
    checkWords(f);
  }
}

// A chain is read in batches of units (16 for words, 32 for attribute values); a word or value in
// more units than one batch holds is read on where the batch ended, on both sides.
TEST_F(Reorg, WordPhaseReadsChainsLongerThanOneBatch) {
  KovFixtureIndex f;
  // With 16 units to a batch, 40 units need three reads on each side.
  constexpr uint32_t kUnits = 40;
  for (uint32_t u = 0; u < kUnits; ++u)
    f.add(document("p/" + std::to_string(u), u * kUnit + 1, {word("every", 1, static_cast<uint16_t>(1 + u))}));
  // The highest primary number is 39 * 2048 + 1 = 79873, so the update copy starts at 81920. All
  // its documents fit into holes 2 to 41, so a chain read from 40 units ends up in unit 0.
  const uint32_t first = (f.primaryHighest() / kUnit + 1) * kUnit;
  for (uint32_t u = 0; u < kUnits; ++u)
    f.addUpdate(document("u/" + std::to_string(u), first + u * kUnit, {word("every", 1, 2), word("late", 2)}));
  open(f);
  ASSERT_TRUE(dox()) << failure;
  checkWords(f);
  EXPECT_EQ(readWords()["every"].sections[1].size(), 2 * kUnits);
}

TEST_F(AttributeReorg, ValuesInMoreUnitsThanOneBatch) {
  KovFixtureIndex f;
  // More than the 32 units of one batch, so each side has to be read on once.
  constexpr uint32_t kUnits = 40;
  for (uint32_t u = 0; u < kUnits; ++u) f.add(attributed(u * kUnit + 1, {{1, 2.5f}}));
  const uint32_t first = (f.primaryHighest() / kUnit + 1) * kUnit;
  for (uint32_t u = 0; u < kUnits; ++u) f.addUpdate(attributed(first + u * kUnit, {{1, 2.5f}}));
  ASSERT_EQ(run(f), 0u);
  const AdxModel want = attributeModel(f);
  // Makes sure that the fixture really has the value in all 80 documents before the index is
  // compared with the model.
  EXPECT_EQ(want.at(2.5f).at(1).size(), 2 * kUnits);
  EXPECT_EQ(readAdx(), want);
}
