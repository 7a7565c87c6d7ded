// The word update kernel: new words alone and merged with an update copy, read back through the
// kernel's readers and compared with a model {word -> section -> document -> positions}; the
// word list "kovunw"; the limits of occurrence writes, candidate records, languages and units.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/workarea.h"
#include "engine/update/attributehandler.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/qsxup42.h"
#include "engine/update/wordhandler.h"
#include "services/buffer/qsxsvst.h"
#include "tests/engine/update/updatetest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

using Position = std::tuple<uint16_t, uint8_t, uint8_t>; // paragraph, sentence, word
struct SectionModel {
  uint32_t documents = 0;
  std::map<uint32_t, std::set<Position>> docs;
  bool operator==(const SectionModel &o) const { return documents == o.documents && docs == o.docs; }
};
struct WordModel {
  uint32_t total = 0;
  std::set<uint16_t> languages;
  std::map<uint16_t, SectionModel> sections;
  bool operator==(const WordModel &o) const {
    return total == o.total && languages == o.languages && sections == o.sections;
  }
};
// Key: the width flag (1 single-byte, 0 two-byte) and the stored word bytes.
using Model = std::map<std::string, WordModel>;

std::ostream &operator<<(std::ostream &os, const WordModel &w) {
  os << "{total " << w.total << " langs";
  for (uint16_t l : w.languages) os << " " << l;
  for (const auto &s : w.sections) {
    os << " [sec " << s.first << " n " << s.second.documents;
    for (const auto &d : s.second.docs) {
      os << " d" << d.first << ":";
      for (const Position &p : d.second)
        os << std::get<0>(p) << "." << int(std::get<1>(p)) << "." << int(std::get<2>(p)) << ",";
    }
    os << "]";
  }
  return os << "}";
}

std::string key(const std::string &word, bool single) { return std::string(1, single ? '\1' : '\0') + word; }

// Adds one occurrence to a model.
void add(Model &m, const std::string &k, uint16_t section, uint32_t doc, Position p, uint16_t language) {
  WordModel &w = m[k];
  if (language != 0) w.languages.insert(language);
  w.sections[section].docs[doc].insert(p);
}
// Counts documents per section and the totals.
void count(Model &m) {
  for (auto &w : m) {
    w.second.total = 0;
    for (auto &s : w.second.sections) {
      s.second.documents = static_cast<uint32_t>(s.second.docs.size());
      w.second.total += s.second.documents;
    }
  }
}

// A run of the kernel over slot 1: the access record (update copy `digit`, COX kept), the CWA
// with target `target`, the allocation table and a word handler in its write phase.
class KernelRun : public UpdateRunBase {
public:
  KernelRun(char digit, char target) : UpdateRunBase(digit, target) {
    if (!ok) return;
    cb->dbar->docIdLength = -1;
    cb->dbar->coxUsed = 'Y';
    words.openAndInitWordFiles(cb);
    // The session's dataset directory (the attribute update's span pool is a session dataset).
    std::memset(&session, 0, sizeof session);
    cb->sessionCb = &session;
    ok = qsx_dataset_control(cb, 0, nullptr) == 0;
  }
  ~KernelRun() {
    if (cb->sessionCb) {
      (void)qsx_dataset_control(cb, 8, nullptr);
      qsxsd_free_all(cb);
      cb->sessionCb = nullptr;  // `session` goes before the base closes the tables
    }
  }
  void put(const QSXWordEntry &e) {
    words.putWord(e);
    expectNew(e);
  }
  // Records an entry in the model of the new words.
  void expectNew(const QSXWordEntry &e) {
    const std::string k = key(wordOf(e), e.compacted == 1);
    add(model, k, e.SecId, e.Doc, Position{e.Par, e.Sen, e.WorNo}, e.Lang);
    newDocs[k].insert({e.SecId, e.Doc});
  }
  // Adds the documents of a built copy's documents to the model.
  void expectOld(const std::vector<KovFixtureDocument> &docs) {
    for (const KovFixtureDocument &d : docs)
      for (const KovFixtureWord &w : d.words)
        add(model, key(w.text, true), w.section, d.number, Position{w.paragraph, w.sentence, w.word}, 6011);
  }
  QSXSESCB session;
  int run() {
    words.sortWords(cb);
    Wubseqrb rb{};
    int rc = qsxup42_update_words(&ctx, &words, &rb, &counts);
    EXPECT_EQ(rb.rc, rc);
    reason = std::string(rb.reason, 5);
    qsx_alct_release(table, QSX_ALLOC_STEP);
    return rc;
  }

  // Reads every word of the copy through the dictionary cursor and its units and positions;
  // `order` gets the keys in dictionary order.
  Model read(char copy, std::vector<std::string> *order = nullptr,
             std::map<std::string, std::map<uint16_t, std::vector<uint32_t>>> *units = nullptr) {
    Model m;
    char dic[5] = {copy, 'D', 'I', 'C', 0}, dox[5] = {copy, 'D', 'O', 'X', 0}, cox[5] = {copy, 'C', 'O', 'X', 0};
    for (const char *t : {dic, dox, cox}) {
      uint8_t r = 0xEE;
      qsxdsa01_open_table(cb, t, &r, 'R');
      EXPECT_EQ(r, 0) << t;
      if (r != 0) return m;
    }
    std::vector<uint8_t> area(12 * 4 + 300);
    const uint8_t k0[1] = {0};
    int end = 0;
    store_u16le(area.data(), static_cast<uint16_t>(area.size()));
    int rc = qsxdsa04_open_cursor(cb, dic, 1, 'N', 'F', k0, 'Y', area.data(), &end);
    QSXKBlockHeader *dArea = block(8 * QSX_DOX_ENTRY), *cArea = block(8 * 512);
    for (int guard = 0; guard < 100000 && !(rc == 4 && end == 1); ++guard) {
      EXPECT_TRUE(rc == 0 || rc == 4) << rc;
      if (rc != 0 && rc != 4) break;
      const std::string k(1, static_cast<char>(area[260] == 1 ? 1 : 0));
      const std::string kw = k + std::string(reinterpret_cast<char *>(area.data()) + 6, load_u16le(area.data() + 4));
      WordModel &w = m[kw];
      if (order) order->push_back(kw);
      w.total = load_u32le(area.data() + 261);
      std::vector<std::tuple<uint16_t, uint32_t, int32_t>> sections;
      for (;;) {
        for (uint16_t i = 0; i < load_u16le(area.data() + 265); ++i) {
          const uint8_t *e = area.data() + 268 + 12 * i;
          sections.emplace_back(load_u16le(e), load_u32le(e + 4), static_cast<int32_t>(load_u32le(e + 8)));
        }
        if (rc != 4) break;
        store_u16le(area.data(), static_cast<uint16_t>(area.size()));
        rc = qsxdsa04_open_cursor(cb, dic, 1, 'Y', 'C', k0, 'Y', area.data(), &end);
      }
      uint16_t values[6];
      for (int n = 6; n == 6;) {
        n = qsxdsa04_read_list(cb, dic, 6, values);
        EXPECT_GE(n, 0);
        for (int i = 0; i < n; ++i)
          if (values[i] != 0) w.languages.insert(values[i]);
      }
      for (const auto &s : sections) {
        SectionModel &sm = w.sections[std::get<0>(s)];
        sm.documents = std::get<1>(s);
        for (char cont = 'N';; cont = 'Y') {
          int drc = -1;
          qsxdsa15_read_dox(cb, dox, &drc, std::get<2>(s), cont, dArea, nullptr);
          EXPECT_LE(drc, 4);
          for (uint32_t i = 0; i < dArea->count; ++i) {
            const uint8_t *e = data(dArea) + i * QSX_DOX_ENTRY;
            const uint32_t slice = load_u32le(e);
            if (units) (*units)[kw][std::get<0>(s)].push_back(slice);
            std::vector<uint32_t> docs;
            for (uint32_t d = 0; d < 2048; ++d)
              if (e[8 + d / 8] & (0x80 >> (d % 8))) docs.push_back(d);
            for (uint32_t d : docs) sm.docs[slice * 2048 + d];
            if (load_u32le(e + 4) == QSX_DOX_NO_VALUE) continue;
            QSXReadOption opts[] = {{2, 0}, {7, 0, e + 8}, {99, 0}};
            for (char ccont = 'N';; ccont = 'Y') {
              cArea->zero = 512;
              int crc = -1;
              qsxdsa18_read_cox(cb, cox, &crc, static_cast<int32_t>(load_u32le(e + 4)), ccont, cArea, opts);
              EXPECT_LE(crc, 4);
              for (uint32_t j = 0; j < cArea->count; ++j) {
                const uint8_t *p = data(cArea) + 8 * j;
                sm.docs[slice * 2048 + load_u16le(p)].insert(Position{load_u16le(p + 4), p[3], p[2]});
              }
              if (crc != 4) break;
            }
          }
          if (drc != 4) break;
        }
      }
      store_u16le(area.data(), static_cast<uint16_t>(area.size()));
      rc = qsxdsa04_open_cursor(cb, dic, 1, 'N', 'C', k0, 'Y', area.data(), &end);
    }
    uint8_t r = 0;
    qsxdsa03_close_table(cb, &r);
    EXPECT_EQ(r, 0);
    return m;
  }
  // The expected "kovunw": header, then per word of `order` its record.
  std::string wordList(const std::vector<std::string> &order) {
    std::string out("kovunw\0\0", 8);
    for (const std::string &k : order) {
      uint8_t head[8] = {static_cast<uint8_t>(k[0]), 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(k.size() - 1)};
      auto it = newDocs.find(k);
      store_u32le(head + 1, it == newDocs.end() ? 0 : static_cast<uint32_t>(it->second.size()));
      out += std::string(reinterpret_cast<char *>(head), 8) + k.substr(1);
    }
    return out;
  }

  static uint8_t *data(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }
  QSXKBlockHeader *block(uint32_t bytes) {
    QSXKBlockHeader *a = nullptr;
    EXPECT_EQ(qsx_get_block(cb, &a, QSX_BLOCK_DATA + bytes, nullptr, 'n', 0, "TEST"), 0);
    return a;
  }

  QSXWordHandler words;
  QSXUp42Counts counts;
  Model model;
  std::map<std::string, std::set<std::pair<uint16_t, uint32_t>>> newDocs;
};

std::string wide(const std::string &s) {
  std::string w;
  for (char ch : s) w += std::string(1, '\x01') + ch; // units above 255: stays two-byte
  return w;
}

} // namespace

// Without an update copy every word is new; nothing of an old copy exists or is opened.
TEST(WordUpdateKernel, NewWordsWithoutUpdateCopy) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  k.put(wordEntry("apple", true, 1, 3, 1, 1, 1));
  k.put(wordEntry("apple", true, 1, 3, 2, 1, 4));
  k.put(wordEntry("apple", true, 1, 7, 1, 2, 3, 1031));
  k.put(wordEntry("apple", true, 2, 3, 5, 1, 1));
  k.put(wordEntry("pear", true, 1, 5000, 1, 1, 1));
  k.put(wordEntry(wide("ab"), false, 1, 9, 1, 1, 2));
  k.put(wordEntry("a", true, 3, 4095, 1, 1, 1, 0)); // no language: the list holds a 0
  ASSERT_EQ(k.run(), 0) << k.reason;
  EXPECT_EQ(k.reason, "     ");
  count(k.model);
  std::vector<std::string> order;
  Model got = k.read('1', &order);
  EXPECT_EQ(got, k.model);
  EXPECT_EQ(order, (std::vector<std::string>{key("a", true), key("apple", true), key("pear", true),
                                             key(wide("ab"), false)}));
  EXPECT_EQ(hexOf(k.u.bytes("kovunw")), hexOf(k.wordList(order)));
  EXPECT_EQ(k.cwa->cso->wordRecords, 4);
  EXPECT_EQ(k.cwa->cso->candidateRecords, 1);
  EXPECT_EQ(k.counts.words, 4u);
  EXPECT_EQ(k.counts.doxUnits, 5u);
}

// With an update copy: old-only, new-only and common words; common sections keep the old units
// and go on with the new documents (one in the last old unit, one in a later unit); the update
// copy's dictionary is read in chunks of one section.
TEST(WordUpdateKernel, MergesNewWordsWithTheUpdateCopy) {
  KernelRun k('1', '2');
  ASSERT_TRUE(k.ok);
  KovFixtureIndex fx;
  fx.add("doc/p", "primary only");
  KovFixtureDocument a;
  a.id = "doc/a";
  a.words = {{"beta", 1, 1, 1, 1}, {"alpha", 1, 1, 1, 2}, {"gamma", 2, 2, 1, 1}, {"beta", 1, 3, 1, 1}};
  KovFixtureDocument b;
  b.id = "doc/b";
  b.words = {{"beta", 1, 1, 1, 1}, {"beta", 3, 1, 1, 2}, {"alpha", 2, 1, 1, 1}};
  const uint32_t na = fx.addUpdate(a), nb = fx.addUpdate(b);
  ASSERT_EQ(na, 2048u);
  ASSERT_EQ(nb, 2049u);
  ASSERT_EQ(fx.build(1), "");
  k.expectOld(fx.documents(1));
  k.put(wordEntry("beta", true, 1, 2050, 4, 1, 1));    // joins the last old unit of section 1
  k.put(wordEntry("beta", true, 2, 2051, 1, 1, 1, 1031)); // a new section between old ones
  k.put(wordEntry("beta", true, 3, 7000, 1, 1, 1));    // section 3 goes on in a later unit
  k.put(wordEntry("aardvark", true, 1, 2050, 1, 1, 1));
  k.put(wordEntry("delta", true, 5, 2051, 9, 9, 9));
  k.put(wordEntry("zulu", true, 1, 7001, 1, 1, 1));
  k.put(wordEntry(wide("xy"), false, 1, 7001, 1, 1, 2));
  ASSERT_EQ(k.run(), 0) << k.reason;
  count(k.model);
  std::vector<std::string> order;
  std::map<std::string, std::map<uint16_t, std::vector<uint32_t>>> units;
  Model got = k.read('2', &order, &units);
  EXPECT_EQ(got.size(), k.model.size());
  for (const auto &w : k.model) {
    SCOPED_TRACE(w.first.substr(1));
    EXPECT_EQ(got[w.first], w.second);
  }
  EXPECT_EQ(units[key("beta", true)][1], (std::vector<uint32_t>{1})) << "the new document joined the old unit";
  EXPECT_EQ(units[key("beta", true)][3], (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(hexOf(k.u.bytes("kovunw")), hexOf(k.wordList(order)));
  // The update copy is only read: its tables are as the fixture wrote them.
  k.model.clear();
  k.expectOld(fx.documents(1));
  count(k.model);
  EXPECT_EQ(k.read('1'), k.model);
}

// Words with many entries: their positions come in batches that end inside a document, a unit
// or a section, and the sections, units, documents, positions and languages come out whole.
TEST(WordUpdateKernel, LongWordsAcrossSectionsUnitsAndDocuments) {
  struct Row {
    const char *word;
    uint16_t sections;  // sections 1..n
    uint32_t documents; // per section
    uint32_t stride;    // between document numbers
    uint16_t positions; // per document
    uint32_t units;     // units of all sections together
  };
  const Row rows[] = {{"a", 1, 300, 1, 1, 1},     {"bb", 2, 90, 37, 5, 4},   {"ccc", 3, 40, 2048, 9, 120},
                      {"dddd", 1, 1, 1, 700, 1}, {"eeeeee", 2, 513, 4, 2, 4}, {"ffffffffffffffffffff", 1, 260, 100, 3, 13}};
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  uint32_t units = 0;
  for (const Row &r : rows) {
    units += r.units;
    for (uint16_t sec = 1; sec <= r.sections; ++sec)
      for (uint32_t d = 0; d < r.documents; ++d)
        for (uint16_t p = 1; p <= r.positions; ++p) {
          const uint32_t doc = 1 + d * r.stride;
          const uint16_t language = static_cast<uint16_t>(p % 3 == 0 ? 1031 : d % 50 == 7 ? 0 : 6011);
          k.put(wordEntry(r.word, true, sec, doc, p, static_cast<uint8_t>(1 + p % 4), static_cast<uint8_t>(p % 7), language));
          if (p % 5 == 0) k.put(wordEntry(r.word, true, sec, doc, p, static_cast<uint8_t>(1 + p % 4), static_cast<uint8_t>(p % 7), language));
        }
  }
  ASSERT_EQ(k.run(), 0) << k.reason;
  count(k.model);
  std::vector<std::string> order;
  Model got = k.read('1', &order);
  ASSERT_EQ(got.size(), k.model.size());
  for (const auto &w : k.model) {
    SCOPED_TRACE(w.first.substr(1));
    EXPECT_EQ(got[w.first], w.second);
  }
  EXPECT_EQ(hexOf(k.u.bytes("kovunw")), hexOf(k.wordList(order)));
  EXPECT_EQ(k.counts.words, sizeof rows / sizeof rows[0]);
  EXPECT_EQ(k.counts.doxUnits, units);
}

TEST(WordUpdateKernel, Limits) {
  // Occurrence entries of one unit go to the COX in writes of up to 8187.
  for (uint32_t n : {8187u, 8188u}) {
    SCOPED_TRACE(n);
    KernelRun k('0', '1');
    ASSERT_TRUE(k.ok);
    for (uint32_t i = 0; i < n; ++i)
      k.put(wordEntry("w", true, 1, 10, static_cast<uint16_t>(1 + i / 200), 1, static_cast<uint8_t>(1 + i % 200)));
    ASSERT_EQ(k.run(), 0) << k.reason;
    EXPECT_EQ(k.counts.coxWrites, n == 8187u ? 1u : 2u);
    count(k.model);
    EXPECT_EQ(k.read('1'), k.model);
  }
  // Candidate records: words of length 5 take 8 bytes each; 2046 fit the first record.
  for (int n : {2046, 2047}) {
    SCOPED_TRACE(n);
    KernelRun k('0', '1');
    ASSERT_TRUE(k.ok);
    for (int i = 0; i < n; ++i) {
      char w[16];
      std::snprintf(w, sizeof w, "w%04d", i % 10000);
      k.words.putWord(wordEntry(w, true, 1, 1));
    }
    ASSERT_EQ(k.run(), 0) << k.reason;
    EXPECT_EQ(k.cwa->cso->wordRecords, n);
    EXPECT_EQ(k.cwa->cso->candidateRecords, n == 2046 ? 1 : 2);
  }
  // A word holds 255 distinct languages; the 256th ends the run.
  for (int n : {255, 256}) {
    SCOPED_TRACE(n);
    KernelRun k('0', '1');
    ASSERT_TRUE(k.ok);
    for (int i = 0; i < n; ++i)
      k.put(wordEntry("lang", true, 1, 1, static_cast<uint16_t>(1 + i), 1, 1, static_cast<uint16_t>(100 + i)));
    if (n == 255) {
      ASSERT_EQ(k.run(), 0) << k.reason;
      count(k.model);
      EXPECT_EQ(k.read('1'), k.model);
    } else {
      EXPECT_EQ(reasonOf([&] { (void)k.run(); }), "UP208");
      EXPECT_EQ(qsxdsa_table(k.cb, "1DIC"), nullptr) << "the abend closed the tables";
    }
  }
  // A section with documents in units 0 and 3: one chain of two units.
  {
    KernelRun k('0', '1');
    ASSERT_TRUE(k.ok);
    k.put(wordEntry("unit", true, 1, 5));
    k.put(wordEntry("unit", true, 1, 3 * 2048 + 7));
    ASSERT_EQ(k.run(), 0) << k.reason;
    std::map<std::string, std::map<uint16_t, std::vector<uint32_t>>> units;
    count(k.model);
    EXPECT_EQ(k.read('1', nullptr, &units), k.model);
    EXPECT_EQ(units[key("unit", true)][1], (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(k.counts.doxUnits, 2u);
  }
  // A failed close of "kovunw": UP206, return code 12, the tables closed.
  {
    KernelRun k('0', '1');
    ASSERT_TRUE(k.ok);
    k.put(wordEntry("close", true, 1, 5));
    k.words.sortWords(k.cb);
    KovSysCallsGuard g;
    coSysCalls().close = [](int fd) {
      char link[64], target[512] = {};
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, target, sizeof target - 1);
      const int rc = coRealSysCalls().close(fd);
      if (n > 0 && std::strstr(target, "kovunw")) {
        errno = EIO;
        return -1;
      }
      return rc;
    };
    Wubseqrb rb{};
    EXPECT_EQ(qsxup42_update_words(&k.ctx, &k.words, &rb, nullptr), 12);
    g.restore();
    EXPECT_EQ(rb.rc, 12);
    EXPECT_EQ(std::string(rb.reason, 5), "UP206");
    EXPECT_EQ(qsxdsa_table(k.cb, "1DIC"), nullptr);
    EXPECT_EQ(qsxdsa_table(k.cb, "1DOX"), nullptr);
    qsx_alct_release(k.table, QSX_ALLOC_STEP);
  }
}

// ---- the attribute index update ----

namespace {

using AdxModel = std::map<float, std::map<uint16_t, std::set<uint32_t>>>;

// The collection's word step (no words: the new copy's DIC, DOX and COX are made empty), then
// the attribute update of `records` {value, section, document}.
void attributeCollection(KernelRun &k, char digit, char target,
                         const std::vector<QSXAttributeEntry> &records, uint32_t *capacity = nullptr,
                         uint32_t units = 64) {
  k.cb->docListUnits = units;
  k.cb->dbar->secondDB = digit;
  k.cwa->dbd->target = target;
  k.words.openAndInitWordFiles(k.cb);
  ASSERT_EQ(k.run(), 0) << k.reason;
  QSXAttributeHandler h;
  h.openAndInitAttributeFiles(k.cb);
  for (const QSXAttributeEntry &e : records) h.writeAttributeEntry(e);
  h.sortAttributes(k.cb);
  QSXAttributeProcessor p(k.cb, &h, 2);
  p.updateAttributes();
  if (capacity) *capacity = p.get_itemCapacity();
}

// The value entries of a copy's ADX with their chains' documents; the units of each chain in
// `units` ({value, section} -> unit numbers). Item counts are checked against the chains.
struct Summary {
  float low, high;
  std::map<uint16_t, std::set<uint32_t>> docs;
  bool operator==(const Summary &o) const { return low == o.low && high == o.high && docs == o.docs; }
};
std::ostream &operator<<(std::ostream &os, const Summary &s) {
  os << "[" << s.low << ", " << s.high << "]";
  for (const auto &d : s.docs) os << " s" << d.first << ":" << d.second.size();
  return os;
}

// The documents of the DOX chain at `position`; the unit numbers in order into `units`. Checks
// that attribute units carry no occurrence data.
std::set<uint32_t> chainDocs(KernelRun &k, const char *dox, uint32_t position, QSXKBlockHeader *area,
                             std::vector<uint32_t> *units = nullptr) {
  std::set<uint32_t> docs;
  for (char cont = 'N';; cont = 'Y') {
    int drc = -1;
    qsxdsa15_read_dox(k.cb, dox, &drc, static_cast<int32_t>(position), cont, area, nullptr);
    EXPECT_LE(drc, 4);
    for (uint32_t j = 0; j < area->count; ++j) {
      const uint8_t *e = KernelRun::data(area) + j * QSX_DOX_ENTRY;
      EXPECT_EQ(load_u32le(e + 4), QSX_DOX_NO_VALUE);
      if (units) units->push_back(load_u32le(e));
      for (uint32_t b = 0; b < 2048; ++b)
        if (e[8 + b / 8] & (0x80 >> (b % 8))) docs.insert(load_u32le(e) * 2048 + b);
    }
    if (drc != 4) break;
  }
  return docs;
}

float floatOf(const uint8_t *p) {
  float v;
  uint32_t bits = load_u32le(p);
  std::memcpy(&v, &bits, 4);
  return v;
}

AdxModel readAdx(KernelRun &k, char copy, std::map<std::pair<float, uint16_t>, std::vector<uint32_t>> *units = nullptr,
                 std::vector<Summary> *summaries = nullptr) {
  AdxModel m;
  char adx[5] = {copy, 'A', 'D', 'X', 0}, dox[5] = {copy, 'D', 'O', 'X', 0};
  uint8_t r = 0xEE;
  qsxdsa01_open_table(k.cb, adx, &r, 'R');
  if (r != 0) return m;
  qsxdsa01_open_table(k.cb, dox, &r, 'R');
  EXPECT_EQ(r, 0);
  const QSXAdxDescriptor d{{copy, 'A', 'D', 'X'}, copy};
  QSXKBlockHeader *area = k.block(8 * QSX_DOX_ENTRY);
  int rc = 0;
  const uint8_t *view = nullptr;
  int32_t address = 0;
  float last = -INFINITY;
  for (const uint8_t *rec = qsxdsa27_first_adx(k.cb, &d, &view, &address, &rc); rec;
       rec = qsxdsa27_next_adx_value(k.cb, &d, &view, &rc)) {
    const uint16_t n = load_u16le(rec + 6);
    EXPECT_EQ(load_u16le(rec), 8 + 10 * n);
    float value;
    uint32_t bits = load_u32le(rec + 2);
    std::memcpy(&value, &bits, 4);
    EXPECT_LT(last, value) << "values ascend";
    last = value;
    uint16_t lastSection = 0;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t *it = rec + 8 + 10 * i;
      const uint16_t section = load_u16le(it);
      EXPECT_LT(lastSection, section) << "sections ascend";
      lastSection = section;
      std::set<uint32_t> &docs = m[value][section];
      docs = chainDocs(k, dox, load_u32le(it + 2), area, units ? &(*units)[{value, section}] : nullptr);
      EXPECT_EQ(load_u32le(it + 6), docs.size()) << value << "/" << section;
    }
    if (rc != 0) break;
  }
  EXPECT_EQ(rc, 0);
  // Behind the end mark: the range summaries, first level then second.
  for (const uint8_t *rec = summaries ? qsxdsa27_next_adx_key(k.cb, &d, &view, &rc) : nullptr; rec;
       rec = qsxdsa27_next_adx_key(k.cb, &d, &view, &rc)) {
    const uint16_t n = load_u16le(rec + 10);
    EXPECT_EQ(load_u16le(rec), 12 + 10 * n);
    Summary sum{floatOf(rec + 2), floatOf(rec + 6), {}};
    uint16_t lastSection = 0;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t *it = rec + 12 + 10 * i;
      EXPECT_LT(lastSection, load_u16le(it)) << "summary sections ascend";
      lastSection = load_u16le(it);
      std::vector<uint32_t> order;
      sum.docs[lastSection] = chainDocs(k, dox, load_u32le(it + 2), area, &order);
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) &&
                  std::adjacent_find(order.begin(), order.end()) == order.end())
          << "one unit each, ascending";
      EXPECT_EQ(load_u32le(it + 6), sum.docs[lastSection].size()) << sum;
    }
    summaries->push_back(sum);
  }
  EXPECT_EQ(rc, 0);
  qsxdsa03_close_table(k.cb, &r);
  return m;
}

// The summaries a model's values call for: groups of 10 values, then, level by level while a
// level's keys fill more than one index page of `perPage` keys, one per page over its keys.
std::vector<Summary> expectedSummaries(const AdxModel &m, size_t perPage = 101) {
  std::vector<Summary> level;
  size_t n = 0;
  for (const auto &v : m) {
    if (n++ % 10 == 0) level.push_back({v.first, v.first, {}});
    level.back().high = v.first;
    for (const auto &s : v.second) level.back().docs[s.first].insert(s.second.begin(), s.second.end());
  }
  std::vector<Summary> all = level;
  while (level.size() > perPage) {
    std::vector<Summary> above;
    for (size_t p = 0; p < level.size(); p += perPage) {
      Summary s{level[p].low, level[std::min(level.size(), p + perPage) - 1].high, {}};
      for (size_t i = p; i < std::min(level.size(), p + perPage); ++i)
        for (const auto &d : level[i].docs) s.docs[d.first].insert(d.second.begin(), d.second.end());
      above.push_back(s);
    }
    all.insert(all.end(), above.begin(), above.end());
    level = std::move(above);
  }
  return all;
}

// The documents a range lookup of the copy's ADX finds for [low, high] in `section`.
std::set<uint32_t> lookupDocs(KernelRun &k, char copy, float low, float high, uint16_t section) {
  char adx[5] = {copy, 'A', 'D', 'X', 0}, dox[5] = {copy, 'D', 'O', 'X', 0};
  uint8_t r = 0xEE;
  qsxdsa01_open_table(k.cb, adx, &r, 'R');
  EXPECT_EQ(r, 0);
  qsxdsa01_open_table(k.cb, dox, &r, 'R');
  EXPECT_EQ(r, 0);
  const QSXAdxDescriptor d{{copy, 'A', 'D', 'X'}, copy};
  int found = -1, rc = -1;
  QSXKBlockHeader *list = nullptr;
  qsxdsa27_read_adx(k.cb, &found, &rc, low, high, &d, section, &list);
  EXPECT_NE(rc, 8);
  std::set<uint32_t> docs;
  QSXKBlockHeader *area = k.block(8 * QSX_DOX_ENTRY);
  const uint8_t *h = KernelRun::data(list);
  for (uint32_t i = 0; rc == 0 && i < load_u32le(h + 16); ++i) {
    std::set<uint32_t> more = chainDocs(k, dox, load_u32le(h + QSX_ADX_LIST_HEAD + 12 * i + 4), area);
    docs.insert(more.begin(), more.end());
  }
  qsxdsa03_close_table(k.cb, &r);
  return docs;
}

std::set<uint32_t> modelDocs(const AdxModel &m, float low, float high, uint16_t section) {
  std::set<uint32_t> docs;
  for (const auto &v : m) {
    if (v.first < low || v.first > high) continue;
    auto s = v.second.find(section);
    if (s != v.second.end()) docs.insert(s->second.begin(), s->second.end());
  }
  return docs;
}

} // namespace

TEST(AttributeIndexUpdate, NewValuesThenAMergeWithTheUpdateCopy) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  std::vector<QSXAttributeEntry> first = {{5, 1, 3},  {5, 1, 2050}, {5, 3, 4}, {5, 1, 3}, // a repeat: one document
                                          {-1, 2, 7}, {0.0f, 1, 1},  {-0.0f, 1, 2}};
  for (uint16_t s = 1; s <= 21; ++s) first.push_back({9, s, 10u + s}); // the buffer grows to 40 items
  uint32_t capacity = 0;
  attributeCollection(k, '0', '1', first, &capacity);
  EXPECT_EQ(capacity, 40u);
  AdxModel want;
  for (const QSXAttributeEntry &e : first) want[e.value][e.sectionId].insert(e.documentNumber);
  EXPECT_EQ(readAdx(k, '1'), want);

  // The second collection over copy 1: old {1, 3} and new {1, 2, 3} under 5; 7 only new; -1 and
  // 9 only old.
  const std::vector<QSXAttributeEntry> second = {{5, 2, 5000}, {5, 3, 4100}, {5, 1, 2051}, {7, 4, 4200}};
  attributeCollection(k, '1', '2', second);
  for (const QSXAttributeEntry &e : second) want[e.value][e.sectionId].insert(e.documentNumber);
  std::map<std::pair<float, uint16_t>, std::vector<uint32_t>> units;
  std::vector<Summary> summaries;
  EXPECT_EQ(readAdx(k, '2', &units, &summaries), want);
  EXPECT_EQ(units[std::make_pair(5.0f, uint16_t{1})], (std::vector<uint32_t>{0, 1})) << "2051 joined the old unit";
  EXPECT_EQ(units[std::make_pair(5.0f, uint16_t{3})], (std::vector<uint32_t>{0, 2})) << "4100 in a later unit";
  EXPECT_EQ(summaries, expectedSummaries(want));
  EXPECT_EQ(readAdx(k, '1').size(), 4u) << "the update copy is only read";
  // The new copy's values are found by range and equality lookups, 0.0 and -1 included.
  const struct {
    float low, high;
    uint16_t section;
  } conditions[] = {{5, 5, 1}, {5, 5, 3}, {0, 0, 1}, {-0.0f, -0.0f, 1}, {-1, -1, 2}, {-2, 6, 1},
                    {-2, 6, 2}, {6, 100, 4}, {5.5f, 6.5f, 1}, {9, 9, 21}, {10, 20, 1}};
  for (const auto &c : conditions) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " s" + std::to_string(c.section));
    EXPECT_EQ(lookupDocs(k, '2', c.low, c.high, c.section), modelDocs(want, c.low, c.high, c.section));
  }
}

TEST(AttributeIndexUpdate, RangeSummariesOfTenValuesEach) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  // 25 values; documents 1 and 2 carry every value in section 1 (counted once per summary);
  // section 9 only in the 7th value; section 2's documents in units 0, 39,998 and 39,999 (pool
  // numbers past 32,767 under U = 40,000).
  std::vector<QSXAttributeEntry> records;
  for (int v = 1; v <= 25; ++v) {
    records.push_back({float(v), 1, 1});
    records.push_back({float(v), 1, 2});
    records.push_back({float(v), 1, 100u + v});
  }
  records.push_back({7, 9, 77});
  for (uint32_t unit : {39999u, 0u, 39998u}) records.push_back({float(unit % 25 + 1), 2, unit * 2048 + 5});
  records.push_back({3, 2, 39999u * 2048 + 2047});
  attributeCollection(k, '0', '1', records, nullptr, 40000);
  AdxModel want;
  for (const QSXAttributeEntry &e : records) want[e.value][e.sectionId].insert(e.documentNumber);
  std::vector<Summary> summaries;
  EXPECT_EQ(readAdx(k, '1', nullptr, &summaries), want);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries, expectedSummaries(want));
  EXPECT_EQ(std::make_pair(summaries[2].low, summaries[2].high), std::make_pair(21.0f, 25.0f));
  EXPECT_EQ(summaries[0].docs[1].size(), 12u) << "documents 1 and 2 once, and 101-110";
  EXPECT_EQ(summaries[0].docs[9], (std::set<uint32_t>{77}));
  EXPECT_EQ(summaries[1].docs.count(9), 0u);
  for (const float v : {1.0f, 3.0f, 20.0f})
    EXPECT_EQ(lookupDocs(k, '1', v, v + 4, 2), modelDocs(want, v, v + 4, 2)) << v;
}

TEST(AttributeIndexUpdate, SecondLevelSummariesOverTheIndexPages) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  // 1,515 values: 152 first-level keys, two leaf pages of the ADX tree; the second level's
  // unions are compared with the model.
  std::vector<QSXAttributeEntry> records;
  for (uint32_t v = 0; v < 1515; ++v) {
    const float value = float(v) - 700.0f;
    records.push_back({value, uint16_t(1 + v % 3), v});
    if (v % 7 == 0) records.push_back({value, 4, 5000 + v % 11});
  }
  attributeCollection(k, '0', '1', records);
  AdxModel want;
  for (const QSXAttributeEntry &e : records) want[e.value][e.sectionId].insert(e.documentNumber);
  std::vector<Summary> summaries;
  EXPECT_EQ(readAdx(k, '1', nullptr, &summaries), want);
  const std::vector<Summary> expected = expectedSummaries(want);
  ASSERT_EQ(expected.size(), 152u + 2u);
  EXPECT_EQ(summaries, expected);
  const struct {
    float low, high;
    uint16_t section;
  } conditions[] = {{-700, -700, 1}, {0, 0, 2}, {-5, 5, 3}, {300, 1000, 4}, {-1000, 1000, 1}, {814, 814, 3}};
  for (const auto &c : conditions)
    EXPECT_EQ(lookupDocs(k, '1', c.low, c.high, c.section), modelDocs(want, c.low, c.high, c.section))
        << c.low << ".." << c.high;
}

TEST(AttributeIndexUpdate, ThirdLevelOverMoreThanOnePageOfSecondLevelKeys) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  // 111,111 values: 11,112 first-level keys on 111 leaf pages, whose 111 second-level keys fill
  // two pages, so a third level joins them under one root. Every value is one document of
  // section 1 (value v: document v), every 1000th also one of section 2.
  std::vector<QSXAttributeEntry> records;
  const uint32_t values = 111111;
  for (uint32_t v = 0; v < values; ++v) {
    records.push_back({float(v) - 1000.0f, 1, v});
    if (v % 1000 == 0) records.push_back({float(v) - 1000.0f, 2, v / 1000});
  }
  attributeCollection(k, '0', '1', records, nullptr, values / 2048 + 1);
  AdxModel want;
  for (const QSXAttributeEntry &e : records) want[e.value][e.sectionId].insert(e.documentNumber);
  std::vector<Summary> summaries;
  EXPECT_EQ(readAdx(k, '1', nullptr, &summaries), want);
  const std::vector<Summary> expected = expectedSummaries(want);
  ASSERT_EQ(expected.size(), 11112u + 111u + 2u);
  ASSERT_EQ(summaries.size(), expected.size());
  EXPECT_EQ(summaries, expected);
  // Keys of the second page of second-level keys are reached from the root.
  const struct {
    float low, high;
    uint16_t section;
  } conditions[] = {{-1000, -1000, 1}, {105000, 105000, 1}, {109999, 110110, 1}, {50000, 50100, 1},
                    {-2000, 200000, 2}, {104500, 110110, 2}, {110110, 110110, 1}, {110111, 120000, 1}};
  for (const auto &c : conditions)
    EXPECT_EQ(lookupDocs(k, '1', c.low, c.high, c.section), modelDocs(want, c.low, c.high, c.section))
        << c.low << ".." << c.high << " s" << c.section;
}

TEST(AttributeIndexUpdate, SpanPoolOverflowGoesToItsWorkFile) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  // One summary whose union spans 60 units of one section: more records than the 10,240-byte
  // pool holds, so the pool writes them to the dataset's work file and reads them back.
  std::vector<QSXAttributeEntry> records;
  for (uint32_t v = 0; v < 10; ++v)
    for (uint32_t u = 0; u < 6; ++u) records.push_back({float(v), 1, (v * 6 + u) * 2048 + v});
  attributeCollection(k, '0', '1', records, nullptr, 64);
  AdxModel want;
  for (const QSXAttributeEntry &e : records) want[e.value][e.sectionId].insert(e.documentNumber);
  std::vector<Summary> summaries;
  EXPECT_EQ(readAdx(k, '1', nullptr, &summaries), want);
  EXPECT_EQ(summaries, expectedSummaries(want));
}

TEST(AttributeIndexUpdate, SpanPoolNumbersBeyondTheLimitFail) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  // Three sections under U = 2^30: slot 2 would number past 2^31 - 1.
  EXPECT_EQ(errorIdOf([&] { attributeCollection(k, '0', '1', {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}}, nullptr, 1u << 30); }),
            582u);
  // A unit at or above U would reach into the next slot's numbers.
  KernelRun k2('0', '1');
  ASSERT_TRUE(k2.ok);
  EXPECT_EQ(errorIdOf([&] { attributeCollection(k2, '0', '1', {{1, 1, 3 * 2048}}, nullptr, 3); }), 582u);
}

TEST(AttributeIndexUpdate, NothingToWriteMakesNoAttributeIndex) {
  KernelRun k('0', '1');
  ASSERT_TRUE(k.ok);
  attributeCollection(k, '0', '1', {});
  uint8_t r = 0;
  qsxdsa01_open_table(k.cb, "1ADX", &r, 'R');
  EXPECT_EQ(r, 23);
}
