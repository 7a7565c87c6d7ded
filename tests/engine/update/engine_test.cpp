// The native indexing engine and the sequencers: word entries into the word files, collections
// that end into searchable copies, reorganisations into the other primary copy, and the
// sequencers' failure paths.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/update/ixengine.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "engine/ling/lingservices.h"
#include "engine/update/indexingengine.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/config/zylconfig.h"
#include "services/records/documentid.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/kernelquery.h"
#include "tests/support/killstep.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// A word entry as the linguistic processing gives it: 16-bit units in the machine's order.
QSXWordEntry unitsEntry(const std::vector<uint16_t> &units, uint32_t document, bool singleByte = false) {
  QSXWordEntry e;
  e.WLen = static_cast<uint8_t>(2 * units.size());
  std::memcpy(e.word, units.data(), 2 * units.size());
  e.singleByte = singleByte ? 1 : 0;
  e.SecId = 1;
  e.Doc = document;
  e.Lang = 6011;
  e.paragraphCounter = 1;
  e.sentenceCounter = 1;
  e.wordCounter = 1;
  return e;
}
std::vector<uint16_t> unitsOf(const std::string &text) { return std::vector<uint16_t>(text.begin(), text.end()); }

// The time of the runs: each run of a test a minute after the one before, so that a copy written
// later carries a later stamp.
int64_t gClock = 1893456000;
int64_t testClock() { return gClock; }

// An engine of slot 1 over a temporary index directory.
class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    qsx_set_clock(testClock);
  }
  void TearDown() override { qsx_set_clock(nullptr); }
  // An engine for the current copies (primary 'A'/'B'/'0', update '1'/'2'/'0').
  static void initEngine(QSXIndexingEngine &e, char primary, char update) {
    e.init(primary == 'A' ? QSX_ACTIVE_DB_1 : primary == 'B' ? QSX_ACTIVE_DB_2 : QSX_ACTIVE_DB_NONE,
           update == '1' ? QSX_ACTIVE_DB_1 : update == '2' ? QSX_ACTIVE_DB_2 : QSX_ACTIVE_DB_NONE, QSX_PREC,
           QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
  }
  // An engine for the primary copy 'A' with its word files open for writing (null on failure).
  static Zebsyscb *openWordFiles(QSXIndexingEngine &e) {
    initEngine(e, 'A', '0');
    Zebsyscb *cb = e.get_syscb();
    if (qsx_temp_files_init(cb, 1) != 0) return nullptr;
    e.openWORFiles();
    return cb;
  }
  // One collection over the current copies: each document {id, text} with one entry per word.
  void collect(char primary, char update, const std::vector<std::pair<std::string, std::string>> &docs,
               long *p, long *u) {
    QSXIndexingEngine e;
    initEngine(e, primary, update);
    gClock += 60;
    e.startCollection();
    for (const auto &d : docs) {
      e.startDocument(QSXDocumentID(d.first.c_str()));
      uint32_t word = 0;
      size_t at = 0;
      while (at < d.second.size()) {
        size_t end = d.second.find(' ', at);
        if (end == std::string::npos) end = d.second.size();
        if (end > at) {
          QSXWordEntry entry = unitsEntry(unitsOf(d.second.substr(at, end - at)), 0);
          entry.Doc = static_cast<uint32_t>(e.get_documentNumber());
          entry.wordCounter = ++word;
          e.putWordEntry(entry);
        }
        at = end + 1;
      }
      e.set_documentWords(static_cast<int32_t>(word));
      e.endDocument();
    }
    e.endCollection(p, u);
  }
  void reorganise(char primary, char update, long *p, long *u) {
    QSXIndexingEngine e;
    initEngine(e, primary, update);
    *p = *u = -7;
    gClock += 60;
    e.reorg(p, u);
  }

  TestIndexDirs dirs;
};

// A search session over the given copies: the ids of the documents a word finds.
class Searcher {
public:
  Searcher(char primary, char update) : primary_(primary), update_(update) {
    engine_.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
    cb_ = engine_.get_syscb();
    if (qsx_temp_files_init(cb_, 1) != 0 || call("SIGN", "") != 0) return;
    signedOn_ = true;
    readIds(primary_);
    if (update_ != '0') readIds(update_);
    const int rc = call("ACCS", std::string("S IDX1 ") + primary + " " + update + " -1 Y");
    failure_ = rc > 4 ? "ACCS " + std::string(engine_.get_requestBlock()->msgId(), 5) : "";
  }
  ~Searcher() {
    if (!signedOn_) return;
    (void)call("LEAV", "IDX1");
    (void)call("SOFF", "");
    qsx_temp_files_cleanup(cb_, 1);
  }
  const std::string &failure() const { return failure_; }
  std::set<std::string> find(const std::string &word) {
    const std::string form = kov_kernel_term(word);
    std::set<std::string> out;
    if (call("QUER", "IDX1 " + form) > 4) {
      out.insert("QUER " + std::string(engine_.get_requestBlock()->msgId(), 5));
      return out;
    }
    const uint8_t *o = engine_.get_requestBlock()->bytes + Wubsreqb::kOutLength;
    const std::string q = std::to_string(load_u16le(o + 2));
    uint32_t found = load_u32le(o + 24);
    int rc = found ? call("GETL", q) : 0;
    while (found) {
      if (rc > 4) {
        out.insert("GETL failed");
        break;
      }
      const Wubsreqb *rb = engine_.get_requestBlock();
      if (rb->outLength() >= 52)
        for (uint32_t k = 0, n = load_u32le(o + 48); k < n && 52 + 12 * (k + 1) <= static_cast<uint32_t>(rb->outLength()); ++k) {
          auto it = ids_.find(load_u32le(o + 52 + 12 * k));
          out.insert(it == ids_.end() ? "#" + std::to_string(load_u32le(o + 52 + 12 * k)) : it->second);
        }
      if (rc != 4 || (rb->bytes[Wubsreqb::kContinue] & Wubsreqb::kContinues) == 0) break;
      rc = call("GETL", "");
    }
    (void)call("PURQ", q);
    return out;
  }
  // Every number -> id of the copies (the newest copy's entry wins).
  const std::map<uint32_t, std::string> &ids() const { return ids_; }

private:
  int call(const char *code, const std::string &parms) {
    Wubsreqb *rb = engine_.get_requestBlock();
    ReqParms *dp = engine_.get_dataArea();
    rb->setCode(code);
    rb->setCapacity(Wubsreqb::kOutputArea);
    std::memcpy(dp->text, parms.data(), parms.size());
    dp->length = static_cast<uint16_t>(parms.size());
    return qsx_engine_call(cb_, engine_.get_userId(), rb, dp);
  }
  void readIds(char copy) {
    if (qsx_dbar_create(cb_, "IDX1    ") != 0) return;
    QSXDBAR *d = cb_->dbar;
    d->accessState = 'A';
    d->firstDB = primary_;
    d->secondDB = update_;
    d->docIdLength = -1;
    d->stampCheck = 'N'; // the copies' stamps are not known here
    const char tag[5] = {copy, 'D', 'I', 'X', 0};
    uint8_t r = 0;
    qsxdsa01_open_table(cb_, tag, &r, 'R');
    QSXKBlockHeader *a = nullptr;
    if (r == 0 && qsx_get_block(cb_, &a, 8000, nullptr, 'n', 1, "TESTAREA") == 0) {
      uint8_t *data = nullptr, *trailer = nullptr;
      qsx_block_bounds(a, &data, &trailer);
      uint32_t start = 0;
      cb_->requestBlock->bytes[Wubsreqb::kFirstCall] = 'f';
      for (int call = 0; call < 10000; ++call) {
        a->count = 0;
        a->fill = QSX_BLOCK_DATA;
        qsxdsa33_read_dix(cb_, tag, &r, &start, a);
        if (r != 0 || a->count == 0) break;
        const uint8_t *e = data;
        for (uint32_t i = 0; i < a->count; ++i) {
          const uint16_t l = load_u16le(e);
          start = load_u32le(trailer - 4 * i);
          ids_[start] = std::string(reinterpret_cast<const char *>(e + 2), l - 2u);
          e += l + 4;
        }
      }
      g_free(cb_, a);
    }
    qsxdsa03_close_table(cb_, &r);
    qsx_dbar_free(cb_);
  }

  QSXEngine engine_;
  Zebsyscb *cb_ = nullptr;
  char primary_, update_;
  bool signedOn_ = false;
  std::string failure_ = "SIGN";
  std::map<uint32_t, std::string> ids_;
};

using Ids = std::set<std::string>;

} // namespace

// The word forms putWordEntry writes: single bytes when every unit fits (or the single-byte flag
// asks for it), big-endian units otherwise; the entry is cleared for the next word.
TEST_F(EngineTest, WordEntriesGoToTheWordFilesOfTheirForm) {
  struct Case {
    const char *name;
    std::vector<uint16_t> units;
    bool singleByte;
    std::string bytes;  // as written
    bool compacted;
  } cases[] = {
      {"ascii", unitsOf("abc"), false, "abc", true},
      {"latin-1 units", {0x63, 0xE9, 0xFF}, false, "c\xE9\xFF", true},
      {"one unit above 255", {0x61, 0x100, 0x62}, false, std::string("\0a\x01\0\0b", 6), false},
      {"single-byte flag keeps the low bytes", {0x141, 0x42}, true, "AB", true},
      // The longest words of the short files and the first of the longer ones.
      {"nine latin-1 units", {0xE9, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0xFF}, false, "\xE9" "bcdefgh\xFF", true},
      {"ten units, single-byte flag", {0x161, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x16A}, true, "abcdefghij", true},
      // Units are looked at four at a time, then one by one: a unit above 255 among the first
      // four, behind them, and in the last of eight.
      {"five units, the third above 255", {0x61, 0x62, 0x3A9, 0x63, 0x64}, false,
       std::string("\0a\0b\x03\xA9\0c\0d", 10), false},
      {"five units, the fifth above 255", {0x61, 0x62, 0x63, 0x64, 0x3A9}, false,
       std::string("\0a\0b\0c\0d\x03\xA9", 10), false},
      {"eight units, the eighth above 255", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x100}, false,
       std::string("\0a\0b\0c\0d\0e\0f\0g\x01\0", 16), false},
      {"eight latin-1 units", {0xC0, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0xFE}, false, "\xC0" "bcdefg\xFE", true},
      // Words of up to sixteen units are looked at sixteen at a time: the last unit of sixteen
      // above 255, sixteen and seventeen Latin-1 units, seventeen with the flag.
      {"sixteen units, the sixteenth above 255",
       {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x170}, false,
       std::string("\0a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\x01\x70", 32), false},
      {"sixteen latin-1 units",
       {0xE1, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xF0}, false,
       "\xE1" "bcdefghijklmno\xF0", true},
      {"seventeen latin-1 units",
       {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0xF1}, false,
       "abcdefghijklmnop\xF1", true},
      {"seventeen units, single-byte flag",
       {0x161, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x171}, true,
       "abcdefghijklmnopq", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXIndexingEngine e;
    Zebsyscb *cb = openWordFiles(e);
    ASSERT_NE(cb, nullptr);
    QSXWordEntry entry = unitsEntry(c.units, 7, c.singleByte);
    entry.paragraphCounter = 3;
    entry.sentenceCounter = 2;
    entry.wordCounter = 5;
    const uint8_t length = entry.WLen;
    EXPECT_EQ(e.putWordEntry(entry), 0);
    EXPECT_EQ(e.get_documentWords(), 1);
    EXPECT_EQ(entry.compacted, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(entry.word), length), std::string(length, '\0')) << "cleared";
    QSXWordHandler *words = e.get_wordHandler();
    words->sortWords(cb);
    ASSERT_EQ(words->get_dataCount(), 1);
    EXPECT_EQ(words->get_dataFile(0) < 9, c.compacted) << "ordinary or 16-bit files";
    QSXWordEntry out;
    ASSERT_EQ(words->getWord(out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.word), out.WLen), c.bytes);
    EXPECT_EQ(out.compacted, c.compacted ? 1 : 0);
    EXPECT_EQ(out.Doc, 7u);
    EXPECT_EQ(out.Par, 3);
    EXPECT_EQ(out.Sen, 2);
    EXPECT_EQ(out.WorNo, 5);
    EXPECT_EQ(words->getWord(out), 1);
    qsx_temp_files_cleanup(cb, 1);
  }
}

TEST(CollectionCounts, PrimaryAndUpdateCounts) {
  struct Case {
    char mode;
    int32_t d, h, f1, f2;
    long primary, update;
  } cases[] = {
      {'C', 3, 3, 0, 2045, 3, 0},        // a created index: its documents, no update
      {'U', 6150, 4096, 0, 0, 6144, 6},  // the unit of number 4096 counted whole
      {'U', 5, 3, 1, 2045, 2, 3},        // one primary document deleted
      {'U', 2049, 2047, 0, 1, 2047, 2},  // a full first unit but number 0
  };
  for (const Case &c : cases) {
    long p = -1, u = -1;
    qsx_collection_counts(c.mode, c.d, c.h, c.f1, c.f2, &p, &u);
    EXPECT_EQ(p, c.primary) << c.mode << " " << c.d << " " << c.h;
    EXPECT_EQ(u, c.update) << c.mode << " " << c.d << " " << c.h;
  }
}

// The document-list unit count the word update leaves for the attribute update.
TEST_F(EngineTest, UpdateWordsSetsTheUnitCountOfTheHighestNumber) {
  for (const auto &c : std::vector<std::pair<int32_t, uint32_t>>{{1, 1}, {4095, 2}, {4096, 3}}) {
    QSXIndexingEngine e;
    initEngine(e, '0', '0');
    e.startCollection();
    e.startDocument(QSXDocumentID("d"));
    e.set_documentNumber(c.first);
    QSXWordEntry w = unitsEntry(unitsOf("word"), static_cast<uint32_t>(c.first));
    e.putWordEntry(w);
    e.endDocument();
    e.closeFiles();
    Wubseqrb rb{0, {' ', ' ', ' ', ' ', ' '}};
    e.get_syscb()->cwa->dbd->highest = c.first;
    e.sortWORFiles(&rb);
    e.updateWords(&rb);
    EXPECT_EQ(e.get_syscb()->docListUnits, c.second) << c.first;
    e.signOffAndLeave();
  }
}

// Collections and reorganisations over one index: a created index, an update copy that replaces a
// document, a reorganisation into B, another update and a reorganisation back into A. Every word
// finds the same documents by id through each step; the counts follow the copies.
TEST_F(EngineTest, CollectionsAndReorganisationsKeepEveryAnswer) {
  long p = -1, u = -1;
  collect('0', '0', {{"d1", "alpha beta"}, {"d2", "beta gamma"}, {"d3", "gamma delta alpha"}}, &p, &u);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(u, 0);
  std::map<std::string, Ids> want = {
      {"alpha", {"d1", "d3"}}, {"beta", {"d1", "d2"}}, {"gamma", {"d2", "d3"}}, {"delta", {"d3"}}, {"omega", {}}};
  auto check = [&](char primary, char update, const char *step) {
    SCOPED_TRACE(step);
    Searcher s(primary, update);
    ASSERT_EQ(s.failure(), "");
    for (const auto &w : want) EXPECT_EQ(s.find(w.first), w.second) << w.first;
  };
  check('A', '0', "created");

  collect('A', '0', {{"d2", "omega beta"}, {"d4", "alpha omega"}}, &p, &u);
  EXPECT_EQ(p, 2) << "d1 and d3 in the primary copy";
  EXPECT_EQ(u, 2);
  want = {{"alpha", {"d1", "d3", "d4"}}, {"beta", {"d1", "d2"}}, {"gamma", {"d3"}}, {"delta", {"d3"}}, {"omega", {"d2", "d4"}}};
  check('A', '1', "updated");

  reorganise('A', '1', &p, &u);
  EXPECT_EQ(p, 4);
  EXPECT_EQ(u, 0);
  check('B', '0', "reorganised into B");
  {
    // Tables of the new copy under 'B'; the old primary copy is still there, untouched.
    Searcher old('A', '1');
    EXPECT_EQ(old.failure(), "");
    EXPECT_EQ(old.find("omega"), (Ids{"d2", "d4"}));
  }

  collect('B', '0', {{"d5", "delta"}}, &p, &u);
  want["delta"] = {"d3", "d5"};
  EXPECT_EQ(u, 1);
  check('B', '1', "updated over B");
  reorganise('B', '1', &p, &u);
  EXPECT_EQ(p, 5);
  EXPECT_EQ(u, 0);
  check('A', '0', "reorganised back into A");
}

// A reorganisation whose third session dataset cannot be opened (the session holds it open
// already): 545, the two datasets it opened are closed again, the third one (not its own) stays
// open, no table stays open, and the current copies still answer.
TEST_F(EngineTest, AFailedDatasetOpenClosesOnlyTheDatasetsOpened) {
  long p = -1, u = -1;
  collect('0', '0', {{"d1", "alpha"}, {"d2", "beta"}}, &p, &u);
  collect('A', '0', {{"d3", "alpha"}}, &p, &u);
  {
    QSXIndexingEngine e;
    initEngine(e, 'A', '1');
    QSXAccessMode mode = {{'R', ' ', 'Y'}};
    e.signOnAndAccess(mode);
    Zebsyscb *cb = e.get_syscb();
    ASSERT_EQ(qsxsd01_open_dataset(cb, "QSXSDZ01", 8, 'N'), 0);
    gClock += 60;
    EXPECT_EQ(errorIdOf([&] { e.reorgSequencer(&p, &u); }), 545u);
    ASSERT_TRUE(cb->sessionCb && cb->sessionCb->sdDirectory);
    const QSXSDDirectory *directory = cb->sessionCb->sdDirectory;
    std::map<std::string, bool> open;
    for (int i = 0; i < QSXSDDirectory::kDatasets; ++i)
      open[std::string(directory->entries[i].id, 8)] = directory->open[i] != nullptr;
    EXPECT_FALSE(open["QSXSDX01"]);
    EXPECT_FALSE(open["QSXSDY01"]);
    EXPECT_TRUE(open["QSXSDZ01"]);
    for (const QSXDBARSlot &s : cb->dbar->slots) EXPECT_EQ(s.table, nullptr) << std::string(s.name, 8);
    e.signOffAndLeave();
  }
  Searcher s('A', '1');
  EXPECT_EQ(s.failure(), "");
  EXPECT_EQ(s.find("alpha"), (Ids{"d1", "d3"}));
}

// Kill loops: a child that runs the end of a collection, or a reorganisation, dies at its Nth
// file-changing call. The current copies answer as before; the same run repeated afterwards
// ends as an unkilled run does.
TEST_F(EngineTest, KilledRunsLeaveTheCurrentCopiesAndRepeatOverTheirLeftovers) {
  long p = -1, u = -1;
  collect('0', '0', {{"d1", "alpha beta"}, {"d2", "beta"}, {"d3", "gamma"}}, &p, &u);
  collect('A', '0', {{"d2", "gamma"}, {"d4", "alpha delta"}}, &p, &u);
  const std::map<std::string, Ids> before = {
      {"alpha", {"d1", "d4"}}, {"beta", {"d1"}}, {"gamma", {"d2", "d3"}}, {"delta", {"d4"}}};
  auto answers = [&](char primary, char update, const std::map<std::string, Ids> &want, const std::string &step) {
    Searcher s(primary, update);
    ASSERT_EQ(s.failure(), "") << step;
    for (const auto &w : want) ASSERT_EQ(s.find(w.first), w.second) << step << " " << w.first;
  };
  const std::vector<std::pair<std::string, std::string>> third = {{"d1", "delta"}, {"d5", "beta"}};
  const std::map<std::string, Ids> afterUpdate = {
      {"alpha", {"d4"}}, {"beta", {"d5"}}, {"gamma", {"d2", "d3"}}, {"delta", {"d1", "d4"}}};
  struct Kind {
    const char *name;
    std::function<void()> run;
    char primary, update;               // the copies to search after a success
    std::map<std::string, Ids> after;   // their answers
    long p, u;                          // the counts of an unkilled run
  } kinds[] = {
      {"end of collection", [&] { long a, b; collect('A', '1', third, &a, &b); }, 'A', '2', afterUpdate, 1, 4},
      {"reorganisation", [&] { long a, b; reorganise('A', '1', &a, &b); }, 'B', '0', before, 4, 0},
  };
  for (Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    int finished = 0, killed = 0;
    for (int n = 1; n < 100000 && !finished; n += 1 + n / 6) {
      const int r = kovRunKilledAt(n, k.run);
      if (r == 0) {
        finished = n;
      } else {
        ASSERT_EQ(r, 9) << "call " << n;
        ++killed;
      }
      answers('A', '1', before, "after a kill at call " + std::to_string(n));
    }
    EXPECT_GT(killed, 10);
    EXPECT_GT(finished, 0);
    // The run repeated over the leftovers of the last killed child.
    long a = -1, b = -1;
    if (std::string(k.name) == "reorganisation") reorganise('A', '1', &a, &b);
    else collect('A', '1', third, &a, &b);
    EXPECT_EQ(a, k.p);
    EXPECT_EQ(b, k.u);
    answers(k.primary, k.update, k.after, "repeated");
    // The killed children's work files went when the next run signed on; the runs' own at their
    // sign-off.
    std::vector<std::string> left;
    if (DIR *d = ::opendir(dirs.work().c_str())) {
      while (dirent *e = ::readdir(d))
        if (std::strncmp(e->d_name, "kov", 3) == 0) left.push_back(e->d_name);
      ::closedir(d);
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// The linguistic services under the master file's precise update key write every token through
// putWordEntry into the word files: Latin-1 words narrowed to single bytes, a word with a
// character above 255 kept as big-endian 16-bit units.
TEST_F(EngineTest, LinguisticServicesWriteTokensIntoTheWordFiles) {
  auto ucs2 = [](const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
      const uint16_t u = c == '#' ? 0x0142 : c; // '#' stands for a letter above 255
      out += static_cast<char>(u & 0xFF);  // low byte first
      out += static_cast<char>(u >> 8);
    }
    return out;
  };
  KovTempDir dir("lingeng");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename(dir.file("kovzyl.tcf").c_str())));
  struct Case {
    const char *name;
    std::string bytes;
    unsigned short ccsid;
    std::vector<std::string> words;  // as written (16-bit words big-endian)
  } cases[] = {
      {"single bytes", "Abc cde. Efg\n\nghi", 819, {"Abc", "cde", "Efg", "ghi"}},
      {"UCS-2", ucs2("Abc cd#"), 13488, {"Abc", std::string("\0c\0d\x01\x42", 6)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXIndexingEngine e;
    Zebsyscb *cb = openWordFiles(e);
    ASSERT_NE(cb, nullptr);
    QSXLocation here(dir.path().c_str()), index(dir.file("index").c_str());
    QSXLingServices ling(here, here, here);
    ling.updateInit(index, QSX_PREC);  // no file of the index's own: the master file
    ling.updateDocStart();
    EXPECT_EQ(ling.updateDocProcessAndGenerateWordEntries(c.bytes.data(), c.bytes.size(), QSXEnumLanguage(0),
                                                          QSXEnumCCSID(c.ccsid), 3, 9, e),
              c.words.size());
    ling.updateDocEnd();
    EXPECT_EQ(e.get_documentWords(), static_cast<int32_t>(c.words.size()));
    e.get_wordHandler()->sortWords(cb);
    std::multiset<std::string> got, want(c.words.begin(), c.words.end());
    QSXWordEntry out;
    while (e.get_wordHandler()->getWord(out) == 0) {
      got.insert(std::string(reinterpret_cast<char *>(out.word), out.WLen));
      EXPECT_EQ(out.SecId, 3);
      EXPECT_EQ(out.Doc, 9u);
    }
    EXPECT_EQ(got, want);
    qsx_temp_files_cleanup(cb, 1);
  }
}

// Property over random fixtures with an update copy and deleted documents: after the whole
// reorganisation through the engine, every word and every prefix mask (through the rebuilt
// candidate and pair tables) finds exactly the live documents of the model, by id.
TEST_F(EngineTest, ReorganisedIndexesAnswerWordsAndMasksAsTheModel) {
  const char *vocabulary[] = {"a", "ab", "abc", "b", "bb", "cc", "ddd", "every", "fox", "jump"};
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestIndexDirs fresh; // each fixture in its own index directory
    std::mt19937 rng(seed);
    KovFixtureIndex f;
    std::map<std::string, Ids> model;
    auto document = [&](const std::string &id, uint32_t number, bool deleted) {
      KovFixtureDocument d;
      d.id = id;
      d.number = number;
      d.deleted = deleted;
      for (uint32_t k = 0, n = 1 + rng() % 4; k < n; ++k) { // section 1: a word query's sections
        const std::string w = vocabulary[rng() % 10];
        d.words.push_back({w, 1, static_cast<uint16_t>(1 + k), 1, 1});
        if (!deleted) model[w].insert(id);
      }
      return d;
    };
    const uint32_t end = 2047 - rng() % 1500;
    for (uint32_t n = 1; n <= end; ++n) {
      const uint32_t r = rng() % 100;
      if (r < 3) continue; // unused
      f.add(document("p/" + std::to_string(n), n, r < 15));
    }
    const uint32_t first = 2048;
    for (uint32_t u = 0; u < 2; ++u) {
      const uint32_t mode = rng() % 3; // 0 none, 1 sparse, 2 all deleted
      if (mode == 0) continue;
      const uint32_t start = first + u * 2048 + rng() % 8;
      for (uint32_t k = 0, n = 1 + rng() % 40; k < n; ++k)
        f.addUpdate(document("u/" + std::to_string(start + k), start + k, mode == 2 || rng() % 8 == 0));
    }
    ASSERT_EQ(f.build(1), "");
    long p = -1, u = -1;
    reorganise('A', f.hasUpdate() ? '1' : '0', &p, &u);
    size_t live = 0;
    for (int copy = 0; copy < 2; ++copy)
      for (const KovFixtureDocument &d : f.documents(copy)) live += d.deleted ? 0 : 1;
    EXPECT_EQ(p, static_cast<long>(live));
    EXPECT_EQ(u, 0);
    Searcher s('B', '0');
    ASSERT_EQ(s.failure(), "");
    for (const char *w : vocabulary) {
      EXPECT_EQ(s.find(w), model[w]) << w;
      Ids prefixed;
      for (const auto &m : model)
        if (m.first.compare(0, std::strlen(w), w) == 0) prefixed.insert(m.second.begin(), m.second.end());
      EXPECT_EQ(s.find(std::string(w) + "*"), prefixed) << w << "*";
    }
  }
}
