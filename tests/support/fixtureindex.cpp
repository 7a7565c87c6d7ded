// KovFixtureIndex: writes a test index through the kernel's table writers.
//
// Design: the documents of a copy are turned into an in-memory inverted form first
// (word -> section -> sorted postings {document, paragraph, sentence, word}); the candidate blocks
// are packed in memory too, so that the pair-record length is known before the FIX copy is
// created. Then one kernel session (update access, no engine) writes per copy:
//   1. creates DOX, COX, DIC, DIX, DEX, ADX, CAN, FIX (pre-formatted), DIL and writes headers;
//   2. per word and section: per slice a COX list, then the slice record into the word's DOX
//      list; then the word and its section items into DIC (and DIL for list words);
//   3. attribute lists and ADX range records, the document-list chains, DIX, DEX, CAN blocks;
//   4. closes all, reopens DOX and FIX for update: control values, pair records, value 19.
// A failing writer or an abend ends build() with its reason; the files are then incomplete.
#include "tests/support/fixtureindex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"

namespace {

constexpr uint32_t kUnit = 2048;
constexpr int kCanData = 16370;
constexpr int kFixDimension = 64;
constexpr uint16_t kLanguage = 6011;

struct Posting {
  uint32_t doc;
  uint16_t paragraph;
  uint8_t sentence, word;
  bool operator<(const Posting &o) const {
    if (doc != o.doc) return doc < o.doc;
    if (paragraph != o.paragraph) return paragraph < o.paragraph;
    if (sentence != o.sentence) return sentence < o.sentence;
    return word < o.word;
  }
  bool operator==(const Posting &o) const {
    return doc == o.doc && paragraph == o.paragraph && sentence == o.sentence && word == o.word;
  }
};
using Sections = std::map<uint16_t, std::vector<Posting>>;
using Terms = std::map<std::string, Sections>;
using Map = std::array<uint8_t, 256>;
using Chain = std::map<uint32_t, Map>;

struct Failure {
  std::string what;
};

void setBit(Chain &chain, uint32_t number) {
  Map &m = chain.try_emplace(number / kUnit, Map{}).first->second;
  m[(number % kUnit) / 8] |= static_cast<uint8_t>(0x80 >> (number % 8));
}

std::string wide(const std::string &narrow) {
  std::string w;
  for (char ch : narrow) {
    w.push_back('\0');
    w.push_back(ch);
  }
  return w;
}

uint32_t documentsOf(const std::vector<Posting> &ps) {
  uint32_t n = 0;
  for (size_t i = 0; i < ps.size(); ++i)
    if (i == 0 || ps[i].doc != ps[i - 1].doc) ++n;
  return n;
}

// One kernel session that writes the tables of one index.
class Writer {
public:
  Writer(uint32_t slot, const std::string &id8, uint8_t family) {
    std::memset(&cb_, 0, sizeof cb_);
    rb_ = qsx_new_request_block();
    cb_.requestBlock = rb_;
    cb_.area61 = slot;
    cb_.indexFamily = family;
    cb_.sectionIds = 1;
    cb_.sixTimesSectionIds = 6;
    if (!rb_ || qsx_dbar_create(&cb_, id8.c_str()) != 0) throw Failure{"no storage"};
    cb_.dbar->accessState = 'A';
    cb_.dbar->firstDB = 'A';
    cb_.dbar->secondDB = '0';
    cb_.dbar->docIdLength = -1;
    cb_.dbar->coxUsed = 'Y';
    entry_ = block(QSX_DOX_ENTRY);
    positions_ = block(8 * kPositions);
    docArea_ = block(1 << 16);
    can_ = block(kCanData);
    fix_ = block(kCanData);
  }
  ~Writer() {
    if (cb_.dbar) {
      uint8_t r = 0;
      try {
        qsxdsa03_close_table(&cb_, &r);
      } catch (...) {
      }
    }
    g_free_all(&cb_);
    qsx_free_pointer(&rb_);
  }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  Zebsyscb *cb() { return &cb_; }

  void create(const char *tag, int option = 99, uint16_t value = 0) {
    uint8_t r = 0;
    qsxdsa01_open_table(&cb_, tag, &r, 'C');
    if (r != 0) throw Failure{std::string("open ") + tag};
    qsxdsa02_write_header(&cb_, tag, &r, option, value);
    if (r != 0) throw Failure{std::string("header ") + tag};
  }
  void open(const char *tag, char mode) {
    uint8_t r = 0;
    qsxdsa01_open_table(&cb_, tag, &r, mode);
    if (r != 0) throw Failure{std::string("reopen ") + tag};
  }
  void closeAll() {
    uint8_t r = 0;
    qsxdsa03_close_table(&cb_, &r);
    if (r != 0) throw Failure{"close"};
  }

  // Writes one DOX list of the postings (with a COX list per slice when `positions`); its address.
  int32_t list(char copy, const std::vector<Posting> &ps, bool positions) {
    char dox[5] = {copy, 'D', 'O', 'X', 0}, cox[5] = {copy, 'C', 'O', 'X', 0};
    int32_t address = -1;
    size_t i = 0;
    bool first = true;
    while (i < ps.size()) {
      uint32_t slice = ps[i].doc / kUnit;
      size_t end = i;
      while (end < ps.size() && ps[end].doc / kUnit == slice) ++end;
      uint32_t value = QSX_DOX_NO_VALUE;
      if (positions) value = static_cast<uint32_t>(coxList(cox, ps, i, end));
      uint8_t *e = data(entry_);
      std::memset(e, 0, QSX_DOX_ENTRY);
      store_u32le(e, slice);
      store_u32le(e + 4, value);
      for (size_t k = i; k < end; ++k) {
        uint32_t d = ps[k].doc % kUnit;
        e[8 + d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
      }
      entry_->fill = QSX_DOX_ENTRY;
      int rc = 0;
      int32_t a = 0;
      qsxdsa16_write_dox(&cb_, dox, &rc, first ? 'Y' : 'N', entry_, &a);
      if (rc != 0) throw Failure{std::string("DOX list of ") + dox};
      if (first) address = a;
      first = false;
      i = end;
    }
    return address;
  }
  // A DOX list of the units of a chain (no values); -1 when the chain is empty.
  int32_t chain(char copy, const Chain &c) {
    char dox[5] = {copy, 'D', 'O', 'X', 0};
    int32_t address = -1;
    bool first = true;
    for (const auto &u : c) {
      uint8_t *e = data(entry_);
      store_u32le(e, u.first);
      store_u32le(e + 4, QSX_DOX_NO_VALUE);
      std::memcpy(e + 8, u.second.data(), 256);
      entry_->fill = QSX_DOX_ENTRY;
      int rc = 0;
      int32_t a = 0;
      qsxdsa16_write_dox(&cb_, dox, &rc, first ? 'Y' : 'N', entry_, &a);
      if (rc != 0) throw Failure{"DOX chain"};
      if (first) address = a;
      first = false;
    }
    return address;
  }

  // Entries {number, id, companion} in ascending number order into DIX; ids into DEX.
  void documents(char copy, const std::vector<const KovFixtureDocument *> &docs,
                 const std::vector<uint32_t> &companions) {
    char dix[5] = {copy, 'D', 'I', 'X', 0}, dex[5] = {copy, 'D', 'E', 'X', 0};
    std::vector<size_t> order(docs.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return docs[a]->number < docs[b]->number; });
    batch(order, [&](size_t k) { return docs[k]->id.size() + 6 + 4; },
          [&](uint8_t *at, size_t k) {
            store_u16le(at, static_cast<uint16_t>(docs[k]->id.size() + 2));
            std::memcpy(at + 2, docs[k]->id.data(), docs[k]->id.size());
            store_u32le(at + 2 + docs[k]->id.size(), companions[k]);
            return docs[k]->id.size() + 6;
          },
          [&](size_t k) { return docs[k]->number; },
          [&] {
            uint8_t rc = 0;
            qsxdsa32_write_dix(&cb_, dix, &rc, docArea_);
            if (rc != 0) throw Failure{"DIX write"};
          });
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return docs[a]->id < docs[b]->id; });
    batch(order, [&](size_t k) { return docs[k]->id.size() + 2 + 4; },
          [&](uint8_t *at, size_t k) {
            store_u16le(at, static_cast<uint16_t>(docs[k]->id.size() + 2));
            std::memcpy(at + 2, docs[k]->id.data(), docs[k]->id.size());
            return docs[k]->id.size() + 2;
          },
          [&](size_t k) { return docs[k]->number; },
          [&] {
            uint8_t rc = 0;
            qsxdsa30_write_dex(&cb_, dex, &rc, docArea_);
            if (rc != 0) throw Failure{"DEX write"};
          });
  }

  void canRecord(char copy, const std::vector<uint8_t> &record) {
    char tag[5] = {copy, 'C', 'A', 'N', 0};
    std::memset(data(can_), 0, kCanData);
    std::memcpy(data(can_), record.data(), std::min<size_t>(record.size(), kCanData));
    can_->fill = kCanData;
    int rc = 0;
    qsxdsa25_write_can(&cb_, tag, &rc, can_);
    if (rc != 0) throw Failure{"CAN write"};
  }
  void fixRecord(char copy, uint8_t x, uint8_t y, const std::vector<uint8_t> &bits, int32_t L) {
    char tag[5] = {copy, 'F', 'I', 'X', 0};
    uint8_t *d = data(fix_);
    std::memset(d, 0, static_cast<size_t>(L));
    d[0] = x;
    d[1] = y;
    d[2] = 1;
    std::memcpy(d + 3, bits.data(), std::min<size_t>(bits.size(), static_cast<size_t>(L - 3)));
    fix_->fill = static_cast<uint32_t>(L);
    int rc = 0;
    qsxdsa23_write(&cb_, tag, &rc, fix_, x, y, L, 1, L - 3, kFixDimension);
    if (rc != 0) throw Failure{"FIX record"};
  }

private:
  static constexpr uint32_t kPositions = 4096;
  static uint8_t *data(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }
  QSXKBlockHeader *block(uint32_t bytes) {
    QSXKBlockHeader *b = nullptr;
    if (qsx_get_block(&cb_, &b, QSX_BLOCK_DATA + bytes, nullptr, 'n', 1, "FIXTURE ") != 0 || !b)
      throw Failure{"no storage"};
    return b;
  }
  // The positions of postings [i, end) (one slice) as a new COX list; its address.
  int32_t coxList(const char *tag, const std::vector<Posting> &ps, size_t i, size_t end) {
    int32_t address = -1;
    bool first = true;
    while (i < end) {
      size_t n = std::min<size_t>(end - i, kPositions);
      uint8_t *d = data(positions_);
      for (size_t k = 0; k < n; ++k) {
        const Posting &p = ps[i + k];
        uint8_t *e = d + 8 * k;
        store_u16le(e, static_cast<uint16_t>(p.doc % kUnit));
        store_u16le(e + 2, p.paragraph);
        e[4] = p.sentence;
        e[5] = p.word;
        e[6] = e[7] = 0;
      }
      positions_->count = static_cast<uint16_t>(n);
      positions_->fill = static_cast<uint32_t>(8 * n);
      int rc = 0;
      int32_t a = 0;
      qsxdsa17_write_cox(&cb_, tag, &rc, first ? 'Y' : 'N', 'N', positions_, &a);
      if (rc != 0) throw Failure{"COX write"};
      if (first) address = a;
      first = false;
      i += n;
    }
    return address;
  }
  // Fills the document area with entries (front parts from the data start, numbers down from the
  // trailer) and flushes it whenever the next entry would not fit.
  template <class Size, class Put, class Number, class Flush>
  void batch(const std::vector<size_t> &order, Size size, Put put, Number number, Flush flush) {
    uint8_t *d, *trailer;
    qsx_block_bounds(docArea_, &d, &trailer);
    const size_t room = static_cast<size_t>(trailer + 4 - d) - 16;
    size_t used = 0, at = 0;
    uint16_t count = 0;
    for (size_t k : order) {
      if (count > 0 && (used + size(k) > room || count == 0xFFFF)) {
        docArea_->count = count;
        flush();
        used = at = 0;
        count = 0;
      }
      at += put(d + at, k);
      store_u32le(trailer - 4 * count, number(k));
      used += size(k);
      ++count;
    }
    if (count > 0) {
      docArea_->count = count;
      flush();
    }
  }

  Zebsyscb cb_;
  Wubsreqb *rb_ = nullptr;
  QSXKBlockHeader *entry_ = nullptr, *positions_ = nullptr, *docArea_ = nullptr, *can_ = nullptr,
                  *fix_ = nullptr;
};

// What one copy holds, gathered from its documents.
struct CopyContent {
  Terms terms;
  Terms listTerms;  // list words: the union of their texts' postings
  std::map<std::string, std::vector<std::string>> listTexts;
  std::map<float, Sections> attributes;  // value -> section -> documents (positions unused)
  std::vector<const KovFixtureDocument *> docs;
  std::vector<uint32_t> companions;
  std::vector<std::vector<uint8_t>> canRecords;
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> pairs;
  int32_t fixLength = 13;
};

CopyContent gather(const std::vector<KovFixtureDocument> &docs,
                   const std::map<std::string, std::vector<std::string>> &listWords) {
  CopyContent c;
  for (const KovFixtureDocument &d : docs) {
    c.docs.push_back(&d);
    c.companions.push_back(d.companion >= 0 ? static_cast<uint32_t>(d.companion)
                                            : static_cast<uint32_t>(d.words.size()));
    for (const KovFixtureWord &w : d.words)
      c.terms[w.text][w.section].push_back({d.number, w.paragraph, w.sentence, w.word});
    for (const KovFixtureAttribute &a : d.attributes)
      c.attributes[a.value][a.section].push_back({d.number, 0, 0, 0});
  }
  auto tidy = [](Sections &s) {
    for (auto &e : s) {
      std::sort(e.second.begin(), e.second.end());
      e.second.erase(std::unique(e.second.begin(), e.second.end()), e.second.end());
    }
  };
  for (auto &t : c.terms) tidy(t.second);
  for (auto &a : c.attributes) {
    for (auto &e : a.second) {
      std::sort(e.second.begin(), e.second.end());
      e.second.erase(std::unique(e.second.begin(), e.second.end(),
                                 [](const Posting &x, const Posting &y) { return x.doc == y.doc; }),
                     e.second.end());
    }
  }
  for (const auto &lw : listWords) {
    Sections &s = c.listTerms[lw.first];
    for (const std::string &text : lw.second) {
      auto it = c.terms.find(text);
      if (it == c.terms.end()) continue;
      for (const auto &e : it->second) s[e.first].insert(s[e.first].end(), e.second.begin(), e.second.end());
    }
    tidy(s);
    c.listTexts[lw.first] = lw.second;
  }
  // Candidate blocks: every word of two or more characters, packed in word order.
  std::vector<uint8_t> rec(2, 0);
  uint16_t n = 0;
  uint32_t r = 0;
  for (const auto &t : c.terms) {
    const std::string &w = t.first;
    if (w.size() < 2) continue;
    if (rec.size() + w.size() + 3 > static_cast<size_t>(kCanData)) {
      store_u16le(rec.data(), n);
      c.canRecords.push_back(rec);
      rec.assign(2, 0);
      n = 0;
      ++r;
    }
    uint8_t head[3];
    store_u16le(head, static_cast<uint16_t>(w.size()));
    head[2] = 1;
    rec.insert(rec.end(), head, head + 3);
    rec.insert(rec.end(), w.begin(), w.end());
    ++n;
    for (size_t k = 0; k + 1 < w.size(); ++k) {
      std::vector<uint8_t> &bits = c.pairs[{static_cast<uint8_t>(static_cast<uint8_t>(w[k]) & 0x3F),
                                            static_cast<uint8_t>(static_cast<uint8_t>(w[k + 1]) & 0x3F)}];
      if (bits.size() <= r / 8) bits.resize(r / 8 + 1, 0);
      bits[r / 8] |= static_cast<uint8_t>(0x80 >> (r % 8));
    }
  }
  if (n > 0) {
    store_u16le(rec.data(), n);
    c.canRecords.push_back(rec);
  }
  int32_t count = static_cast<int32_t>(c.canRecords.size()) + 1;
  c.fixLength = std::max<int32_t>(13, (count >> 3) + 4);
  return c;
}

struct CopyValues {
  int32_t chain12 = -1, chain13 = -1, chain15 = -1;
  uint32_t highest = 0, live = 0, counter = 0;
  uint16_t value16 = 0;
};

// Writes one copy (letter 'A' or '1') and its control values.
void writeCopy(Writer &w, char copy, const CopyContent &c, bool dil, const Chain &deleted,
               const Chain &unused, const Chain *updateDeleted, const CopyValues &base) {
  auto tag = [&](const char *kind) {
    static char t[5];
    t[0] = copy;
    std::memcpy(t + 1, kind, 3);
    t[4] = 0;
    return t;
  };
  w.create(tag("DOX"));
  w.create(tag("COX"));
  w.create(tag("DIC"));
  w.create(tag("DIX"));
  w.create(tag("DEX"));
  w.create(tag("ADX"));
  w.create(tag("CAN"));
  if (dil) w.create(tag("DIL"));
  w.create(tag("FIX"), 1, static_cast<uint16_t>(c.fixLength));
  {
    int rc = 0;
    qsxdsa22_write(w.cb(), tag("FIX"), &rc, kFixDimension);
    if (rc != 0) throw Failure{"FIX fill"};
  }
  char dic[5], dilTag[5];
  std::memcpy(dic, tag("DIC"), 5);
  std::memcpy(dilTag, tag("DIL"), 5);
  auto putTerm = [&](const char *t, const std::string &word, const Sections &sections, bool list,
                     const std::vector<std::string> *texts) {
    std::vector<std::pair<uint16_t, std::pair<uint32_t, int32_t>>> items;
    uint32_t total = 0;
    for (const auto &s : sections) {
      if (s.second.empty()) continue;
      uint32_t n = documentsOf(s.second);
      total += n;
      items.push_back({s.first, {n, w.list(copy, s.second, true)}});
    }
    // A word has at least one section, and list values or entries follow its sections: a list
    // word without hits or texts is left out.
    if (items.empty() || (list && (!texts || texts->empty()))) return;
    // The dictionary list takes its words and texts in the two-byte form and narrows them itself.
    std::string given = list ? wide(word) : word;
    QSXDicWord dw{reinterpret_cast<const uint8_t *>(given.data()), static_cast<uint16_t>(given.size()),
                  static_cast<uint8_t>(list ? 0 : 1), total};
    if ((list ? qsxdsa06_put_word(w.cb(), t, dw) : qsxdsa04_put_word(w.cb(), t, dw)) != 0)
      throw Failure{"put word " + word};
    for (const auto &it : items) {
      int rc = list ? qsxdsa06_put_section(w.cb(), t, it.first, it.second.first,
                                           static_cast<uint32_t>(it.second.second))
                    : qsxdsa04_put_section(w.cb(), t, it.first, it.second.first,
                                           static_cast<uint32_t>(it.second.second));
      if (rc != 0) throw Failure{"put section " + word};
    }
    // Readers take the group after the sections as the list: every word carries one list value
    // (a language value, as the update writes the languages of a word).
    const uint16_t language = kLanguage;
    if (!list && qsxdsa04_put_list(w.cb(), t, 1, &language) != 1) throw Failure{"put list " + word};
    if (texts)
      for (const std::string &x : *texts) {
        std::string wx = wide(x);
        if (qsxdsa06_put_entry(w.cb(), t, reinterpret_cast<const uint8_t *>(wx.data()),
                               static_cast<uint16_t>(wx.size())) != 0)
          throw Failure{"put entry " + word};
      }
  };
  for (const auto &t : c.terms) putTerm(dic, t.first, t.second, false, nullptr);
  if (dil)
    for (const auto &t : c.listTerms) putTerm(dilTag, t.first, t.second, true, &c.listTexts.at(t.first));
  // Attributes: per value one keyed range record [v, v].
  QSXAdxDescriptor adx{{copy, 'A', 'D', 'X'}, copy};
  for (const auto &a : c.attributes) {
    std::vector<uint8_t> rec(12);
    uint32_t bits;
    std::memcpy(&bits, &a.first, 4);
    store_u32le(rec.data() + 2, bits);
    store_u32le(rec.data() + 6, bits);
    uint16_t n = 0;
    for (const auto &s : a.second) {
      int32_t address = w.list(copy, s.second, false);
      uint8_t item[10];
      store_u16le(item, s.first);
      store_u32le(item + 2, static_cast<uint32_t>(address));
      store_u32le(item + 6, static_cast<uint32_t>(s.second.size()));
      rec.insert(rec.end(), item, item + 10);
      ++n;
    }
    store_u16le(rec.data(), static_cast<uint16_t>(rec.size()));
    store_u16le(rec.data() + 10, n);
    int rc = 0;
    qsxdsa26_read_adx(w.cb(), rec.data(), &adx, 0, &rc);
    if (rc != 0) throw Failure{"ADX record"};
  }
  {
    uint8_t end[2] = {0, 0};
    int rc = 0;
    qsxdsa26_access_adx(w.cb(), end, &adx, &rc);
    if (rc != 0) throw Failure{"ADX end"};
  }
  CopyValues v = base;
  v.chain12 = w.chain(copy, deleted);
  v.chain13 = w.chain(copy, unused);
  if (updateDeleted) v.chain15 = w.chain(copy, *updateDeleted);
  w.documents(copy, c.docs, c.companions);
  for (const auto &r : c.canRecords) w.canRecord(copy, r);
  w.closeAll();

  w.open(tag("DOX"), 'U');
  int rc = 0;
  qsxdsa19_get_values(w.cb(), tag("DOX"), &rc, {{99, nullptr}});
  if (rc != 0) throw Failure{"DOX values read"};
  qsxdsa20_set_values(w.cb(), tag("DOX"), &rc,
                      {{12, &v.chain12}, {13, &v.chain13}, {15, &v.chain15}, {14, &v.highest},
                       {16, &v.value16}, {17, &v.live}, {20, &v.counter}, {99, nullptr}});
  if (rc != 0) throw Failure{"DOX values write"};
  w.open(tag("FIX"), 'U');
  uint8_t table[257] = {};
  qsxdsa19_get_values(w.cb(), tag("FIX"), &rc, {{19, table}, {99, nullptr}});
  if (rc != 0) throw Failure{"FIX values read"};
  for (const auto &p : c.pairs) w.fixRecord(copy, p.first.first, p.first.second, p.second, c.fixLength);
  table[0] = kFixDimension;
  std::memset(table + 1, 0, 256);
  qsxdsa20_set_values(w.cb(), tag("FIX"), &rc, {{19, table}, {99, nullptr}});
  if (rc != 0) throw Failure{"FIX values write"};
  w.closeAll();
}

} // namespace

std::string KovFixtureIndex::defaultPrimaryStamp() {
  return std::string("\x20\x26\x34\x70\x10\x20\x30\x00", 8);
}
std::string KovFixtureIndex::defaultUpdateStamp() {
  return std::string("\x20\x26\x34\x70\x10\x21\x30\x00", 8);
}

uint32_t KovFixtureIndex::addTo(int copy, KovFixtureDocument doc) {
  if (doc.number == 0) {
    if (copy == 0) doc.number = highest_[0] + 1;
    else doc.number = std::max(highest_[1] + 1, (highest_[0] / kUnit + 1) * kUnit);
  }
  highest_[copy] = std::max(highest_[copy], doc.number);
  docs_[copy].push_back(std::move(doc));
  return docs_[copy].back().number;
}

uint32_t KovFixtureIndex::add(KovFixtureDocument doc) { return addTo(0, std::move(doc)); }
uint32_t KovFixtureIndex::addUpdate(KovFixtureDocument doc) { return addTo(1, std::move(doc)); }

namespace {
KovFixtureDocument plain(const std::string &id, const std::string &text, uint16_t section) {
  KovFixtureDocument d;
  d.id = id;
  size_t at = 0;
  uint32_t k = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      KovFixtureWord w;
      w.text = text.substr(at, end - at);
      w.section = section;
      w.sentence = static_cast<uint8_t>(1 + k / 127);
      w.word = static_cast<uint8_t>(1 + k % 127);
      d.words.push_back(w);
      ++k;
    }
    at = end + 1;
  }
  return d;
}
} // namespace

uint32_t KovFixtureIndex::add(const std::string &id, const std::string &text, uint16_t section) {
  return add(plain(id, text, section));
}
uint32_t KovFixtureIndex::addUpdate(const std::string &id, const std::string &text, uint16_t section) {
  return addUpdate(plain(id, text, section));
}

bool KovFixtureIndex::markDeleted(uint32_t number) {
  for (auto &copy : docs_)
    for (KovFixtureDocument &d : copy)
      if (d.number == number) {
        d.deleted = true;
        return true;
      }
  return false;
}

void KovFixtureIndex::addListWord(const std::string &word, const std::vector<std::string> &texts) {
  listWords_[0][word] = texts;
  writeDictionaryList = true;
}
void KovFixtureIndex::addUpdateListWord(const std::string &word, const std::vector<std::string> &texts) {
  listWords_[1][word] = texts;
  writeDictionaryList = true;
}

void KovFixtureIndex::addLarge(uint32_t count) {
  docs_[0].reserve(docs_[0].size() + count);
  for (uint32_t k = 1; k <= count; ++k) {
    KovFixtureDocument d;
    char id[32], r[8], c[8];
    std::snprintf(id, sizeof id, "large/%06u", k);
    std::snprintf(r, sizeof r, "r%u", k % 10);
    std::snprintf(c, sizeof c, "c%02u", k % 100);
    d.id = id;
    const char *words[4] = {"every", k % 2 ? "odd" : "even", r, c};
    for (uint8_t i = 0; i < 4; ++i) {
      KovFixtureWord w;
      w.text = words[i];
      w.word = static_cast<uint8_t>(i + 1);
      d.words.push_back(w);
    }
    add(std::move(d));
  }
}

std::string KovFixtureIndex::build(uint32_t slot) {
  std::string id8 = (indexId + "        ").substr(0, 8);
  try {
    Writer w(slot, id8, family);
    QSXDBAR *d = w.cb()->dbar;
    std::string ps = primaryValues.stamp.size() == 8 ? primaryValues.stamp : defaultPrimaryStamp();
    std::string us = updateValues.stamp.size() == 8 ? updateValues.stamp : defaultUpdateStamp();
    std::memcpy(d->primaryStamp, ps.data(), 8);
    std::memcpy(d->updateStamp, us.data(), 8);
    const bool update = hasUpdate();
    d->secondDB = update ? '1' : '0';

    // Document lists: deleted numbers and numbers without a document.
    Chain deletedPrimary, deletedUpdate, unusedPrimary, unusedUpdate;
    std::set<uint32_t> used[2];
    uint32_t live[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      for (const KovFixtureDocument &doc : docs_[k]) {
        if (!used[k].insert(doc.number).second) return "number used twice";
        if (doc.deleted) setBit(k == 0 ? deletedPrimary : deletedUpdate, doc.number);
        else ++live[k];
      }
    uint32_t h0 = highest_[0];
    for (uint32_t n = 0; n < (h0 / kUnit + 1) * kUnit; ++n)
      if (!used[0].count(n)) setBit(unusedPrimary, n);
    if (update) {
      for (uint32_t n = (h0 / kUnit + 1) * kUnit; n < (highest_[1] / kUnit + 1) * kUnit; ++n)
        if (!used[1].count(n)) setBit(unusedUpdate, n);
    }

    CopyValues pv;
    pv.highest = primaryValues.highest >= 0 ? static_cast<uint32_t>(primaryValues.highest) : h0;
    pv.live = primaryValues.live >= 0 ? static_cast<uint32_t>(primaryValues.live) : live[0];
    pv.counter = primaryValues.counter >= 0 ? static_cast<uint32_t>(primaryValues.counter)
                                            : static_cast<uint32_t>(docs_[0].size());
    pv.value16 = primaryValues.value16;
    CopyContent primary = gather(docs_[0], listWords_[0]);
    writeCopy(w, 'A', primary, writeDictionaryList, deletedPrimary, unusedPrimary, nullptr, pv);
    if (update) {
      CopyValues uv;
      uv.highest = updateValues.highest >= 0 ? static_cast<uint32_t>(updateValues.highest) : highest_[1];
      uv.live = updateValues.live >= 0 ? static_cast<uint32_t>(updateValues.live) : live[0] + live[1];
      uv.counter = updateValues.counter >= 0
                       ? static_cast<uint32_t>(updateValues.counter)
                       : static_cast<uint32_t>(docs_[0].size() + docs_[1].size());
      uv.value16 = updateValues.value16;
      CopyContent upd = gather(docs_[1], listWords_[1]);
      writeCopy(w, '1', upd, writeDictionaryList, deletedPrimary, unusedUpdate, &deletedUpdate, uv);
    }
  } catch (const Failure &f) {
    return f.what;
  } catch (const QSXException &e) {
    return std::string("abend ") + reasexc::getReasonCode(e.errorId());
  }
  return "";
}
