// KovIndexWriter: the tables of one native index copy from postings in memory.
//
// Design: one kernel session (update access, copies A and 1 as the index has them) writes per
// copy: creates DOX, COX, DIC, DIX, DEX, ADX, CAN, DIL (optional) and FIX (pre-formatted for 64 x 64
// records) with their headers; per word and section per slice a COX list and the slice record
// of the word's DOX list; the word with its section items and list value in DIC (DIL for list
// words); the attribute lists and ADX records; the chains; DIX, DEX; the candidate blocks. Then
// all tables are closed and DOX and FIX are opened for update: control values, pair records,
// value 19. The candidate blocks are counted and the pair maps built first, so that the pair
// record length is known before the FIX copy is created; each block is packed as it is written.
// The words come from the content's term list or from its term source (KovTermSource).
// A failing writer or an abend ends write() with its reason; the copy's files are then incomplete.
#include "tests/support/indexwriter.h"

#include <algorithm>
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

struct Failure {
  std::string what;
};

std::string wide(std::string_view narrow) {
  std::string w;
  w.reserve(2 * narrow.size());
  for (char ch : narrow) {
    w.push_back('\0');
    w.push_back(ch);
  }
  return w;
}

uint32_t documentsOf(const KovPosting *ps, size_t count) {
  uint32_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (i == 0 || ps[i].doc != ps[i - 1].doc) ++n;
  return n;
}

// The runs of a range and their postings, checked against the store before use.
class Runs {
public:
  Runs(const KovPostingStore &store, KovRunRange r) : store_(store), r_(r) {
    if (r.firstRun > store.runs.size() || r.runCount > store.runs.size() - r.firstRun)
      throw Failure{"run range outside the store"};
    for (uint32_t k = 0; k < r.runCount; ++k) {
      const KovRun &run = store.runs[r.firstRun + k];
      if (run.first > store.postings.size() || run.count > store.postings.size() - run.first)
        throw Failure{"postings outside the store"};
    }
  }
  const KovRun *begin() const { return store_.runs.data() + r_.firstRun; }
  const KovRun *end() const { return begin() + r_.runCount; }
  const KovPosting *postings(const KovRun &run) const { return store_.postings.data() + run.first; }

private:
  const KovPostingStore &store_;
  KovRunRange r_;
};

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
  int32_t list(char copy, const KovPosting *ps, size_t count, bool positions) {
    char dox[5] = {copy, 'D', 'O', 'X', 0}, cox[5] = {copy, 'C', 'O', 'X', 0};
    int32_t address = -1;
    size_t i = 0;
    bool first = true;
    while (i < count) {
      uint32_t slice = ps[i].doc / kUnit;
      size_t end = i;
      while (end < count && ps[end].doc / kUnit == slice) ++end;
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
  int32_t chain(char copy, const KovChain &c) {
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
  void documents(char copy, const std::vector<KovDocumentEntry> &docs) {
    char dix[5] = {copy, 'D', 'I', 'X', 0}, dex[5] = {copy, 'D', 'E', 'X', 0};
    std::vector<size_t> order(docs.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return docs[a].number < docs[b].number; });
    batch(order, [&](size_t k) { return docs[k].id.size() + 6 + 4; },
          [&](uint8_t *at, size_t k) {
            store_u16le(at, static_cast<uint16_t>(docs[k].id.size() + 2));
            std::memcpy(at + 2, docs[k].id.data(), docs[k].id.size());
            store_u32le(at + 2 + docs[k].id.size(), docs[k].companion);
            return docs[k].id.size() + 6;
          },
          [&](size_t k) { return docs[k].number; },
          [&] {
            uint8_t rc = 0;
            qsxdsa32_write_dix(&cb_, dix, &rc, docArea_);
            if (rc != 0) throw Failure{"DIX write"};
          });
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return docs[a].id < docs[b].id; });
    batch(order, [&](size_t k) { return docs[k].id.size() + 2 + 4; },
          [&](uint8_t *at, size_t k) {
            store_u16le(at, static_cast<uint16_t>(docs[k].id.size() + 2));
            std::memcpy(at + 2, docs[k].id.data(), docs[k].id.size());
            return docs[k].id.size() + 2;
          },
          [&](size_t k) { return docs[k].number; },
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
  void fixRecord(char copy, uint8_t x, uint8_t y, const uint8_t *bits, size_t bytes, int32_t L) {
    char tag[5] = {copy, 'F', 'I', 'X', 0};
    uint8_t *d = data(fix_);
    std::memset(d, 0, static_cast<size_t>(L));
    d[0] = x;
    d[1] = y;
    d[2] = 1;
    std::memcpy(d + 3, bits, std::min<size_t>(bytes, static_cast<size_t>(L - 3)));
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
  int32_t coxList(const char *tag, const KovPosting *ps, size_t i, size_t end) {
    int32_t address = -1;
    bool first = true;
    while (i < end) {
      size_t n = std::min<size_t>(end - i, kPositions);
      uint8_t *d = data(positions_);
      for (size_t k = 0; k < n; ++k) {
        const KovPosting &p = ps[i + k];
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

// Candidate blocks and pair records of a copy's words.
struct Patterns {
  // Per candidate block its first word (words of fewer than two bytes hold no place), and the
  // end of the words.
  std::vector<uint32_t> firstWord;
  // Per pair of codes (first * 64 + second) a row of `rowBytes` bytes: the bit map of the blocks
  // holding it (bit 0x80 >> (block % 8) of byte block / 8); `used` marks the pairs some word has.
  size_t rowBytes = 1;
  std::vector<uint8_t> bits;
  std::vector<uint8_t> used = std::vector<uint8_t>(kFixDimension * kFixDimension, 0);
  int32_t length = 13;
  size_t blocks() const { return firstWord.size() - 1; }
};

// The bytes a word of two or more bytes takes in a candidate block: length, flag, text.
size_t candidateBytes(std::string_view w) { return w.size() + 3; }

Patterns patternsOf(const KovTermSource &terms) {
  Patterns p;
  // The blocks first (their number sizes the bit maps): each is filled while the next word fits.
  const uint32_t count = terms.count();
  size_t fill = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view w = terms.word(i);
    if (w.size() < 2) continue;
    if (fill == 0 || fill + candidateBytes(w) > static_cast<size_t>(kCanData)) {
      p.firstWord.push_back(i);
      fill = 2;
    }
    fill += candidateBytes(w);
  }
  p.firstWord.push_back(count);
  // Then the pairs of each block's words.
  p.rowBytes = p.blocks() / 8 + 1;
  p.bits.assign(p.used.size() * p.rowBytes, 0);
  for (size_t r = 0; r < p.blocks(); ++r) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (r % 8));
    for (uint32_t i = p.firstWord[r]; i < p.firstWord[r + 1]; ++i) {
      const std::string_view w = terms.word(i);
      for (size_t k = 0; k + 1 < w.size(); ++k) {
        const size_t pair =
            (static_cast<uint8_t>(w[k]) & 0x3F) * kFixDimension + (static_cast<uint8_t>(w[k + 1]) & 0x3F);
        p.used[pair] = 1;
        p.bits[pair * p.rowBytes + r / 8] |= bit;
      }
    }
  }
  int32_t records = static_cast<int32_t>(p.blocks()) + 1;
  p.length = std::max<int32_t>(13, (records >> 3) + 4);
  return p;
}

// Candidate block r of the words: {u16 words, then per word {u16 length, flag 1, text}} in one
// reused buffer.
void candidateBlock(const KovTermSource &terms, const Patterns &p, size_t r, std::vector<uint8_t> *rec) {
  rec->assign(2, 0);
  uint16_t n = 0;
  for (uint32_t i = p.firstWord[r]; i < p.firstWord[r + 1]; ++i) {
    const std::string_view w = terms.word(i);
    if (w.size() < 2) continue;
    uint8_t head[3];
    store_u16le(head, static_cast<uint16_t>(w.size()));
    head[2] = 1;
    rec->insert(rec->end(), head, head + 3);
    rec->insert(rec->end(), w.begin(), w.end());
    ++n;
  }
  store_u16le(rec->data(), n);
}

// The words of a content's term list, with their runs in the content's store.
class ContentTerms : public KovTermSource {
public:
  explicit ContentTerms(const KovCopyContent &c) : c_(c) {}
  uint32_t count() const override { return static_cast<uint32_t>(c_.terms.size()); }
  std::string_view word(uint32_t r) const override { return c_.terms[r].word; }
  const KovTerm *term(uint32_t r) const override { return &c_.terms[r]; }
  const KovPostingStore &postings(uint32_t r, KovRunRange *range) override {
    *range = c_.terms[r].sections;
    return c_.store;
  }

private:
  const KovCopyContent &c_;
};

void writeCopy(Writer &w, char copy, const KovCopyContent &c, bool dil) {
  char t[9][5];
  const char *kinds[9] = {"DOX", "COX", "DIC", "DIX", "DEX", "ADX", "CAN", "DIL", "FIX"};
  for (int k = 0; k < 9; ++k) {
    t[k][0] = copy;
    std::memcpy(t[k] + 1, kinds[k], 3);
    t[k][4] = 0;
  }
  const char *dox = t[0], *cox = t[1], *dic = t[2], *dix = t[3], *dex = t[4], *adxTag = t[5],
             *can = t[6], *dilTag = t[7], *fix = t[8];
  (void)cox, (void)dix, (void)dex, (void)adxTag;
  ContentTerms listed(c);
  KovTermSource &terms = c.termSource ? *c.termSource : listed;
  Patterns pt = patternsOf(terms);
  for (int k = 0; k < 7; ++k) w.create(t[k]);
  if (dil) w.create(dilTag);
  w.create(fix, 1, static_cast<uint16_t>(pt.length));
  {
    int rc = 0;
    qsxdsa22_write(w.cb(), fix, &rc, kFixDimension);
    if (rc != 0) throw Failure{"FIX fill"};
  }
  // Reused by every word: its section items {section, {documents, DOX address}}.
  std::vector<std::pair<uint16_t, std::pair<uint32_t, int32_t>>> items;
  auto putTerm = [&](const char *tag, std::string_view word, const KovPostingStore &store, KovRunRange sections,
                     const std::vector<std::string> *texts, const KovTerm *term) {
    // A word has at least one section, and list values (entries) follow its sections: a list
    // word without postings or texts is left out.
    const bool list = texts != nullptr;
    if (list && texts->empty()) return;
    items.clear();
    uint32_t total = 0;
    const Runs runs(store, sections);
    for (const KovRun &s : runs) {
      if (s.count == 0) continue;
      uint32_t n = documentsOf(runs.postings(s), s.count);
      total += n;
      items.push_back({s.section, {n, w.list(copy, runs.postings(s), s.count, true)}});
    }
    if (items.empty()) return;
    // The dictionary list takes its words and texts in the two-byte form and narrows them.
    const std::string widened = list ? wide(word) : std::string();
    const std::string_view given = list ? std::string_view(widened) : word;
    QSXDicWord dw{reinterpret_cast<const uint8_t *>(given.data()), static_cast<uint16_t>(given.size()),
                  static_cast<uint8_t>(list || (term && term->wide) ? 0 : 1), total};
    if ((list ? qsxdsa06_put_word(w.cb(), tag, dw) : qsxdsa04_put_word(w.cb(), tag, dw)) != 0)
      throw Failure{"put word " + std::string(word)};
    for (const auto &it : items) {
      int rc = list ? qsxdsa06_put_section(w.cb(), tag, it.first, it.second.first,
                                           static_cast<uint32_t>(it.second.second))
                    : qsxdsa04_put_section(w.cb(), tag, it.first, it.second.first,
                                           static_cast<uint32_t>(it.second.second));
      if (rc != 0) throw Failure{"put section " + std::string(word)};
    }
    if (!list) {
      // Readers take the group after the sections as the list: every word carries one list
      // value (a language value, as the update writes the languages of a word).
      const uint16_t language = kLanguage;
      const bool own = term && !term->languages.empty();
      const int n = own ? static_cast<int>(term->languages.size()) : 1;
      if (qsxdsa04_put_list(w.cb(), tag, n, own ? term->languages.data() : &language) != n)
        throw Failure{"put list " + std::string(word)};
      return;
    }
    for (const std::string &x : *texts) {
      std::string wx = wide(x);
      if (qsxdsa06_put_entry(w.cb(), tag, reinterpret_cast<const uint8_t *>(wx.data()),
                             static_cast<uint16_t>(wx.size())) != 0)
        throw Failure{"put entry " + std::string(word)};
    }
  };
  for (uint32_t r = 0, count = terms.count(); r < count; ++r) {
    KovRunRange range;
    const KovPostingStore &store = terms.postings(r, &range);
    putTerm(dic, terms.word(r), store, range, nullptr, terms.term(r));
  }
  if (dil)
    for (const KovTerm &term : c.listTerms) putTerm(dilTag, term.word, c.store, term.sections, &term.texts, nullptr);
  // Attributes: per value one keyed range record [v, v].
  QSXAdxDescriptor adx{{copy, 'A', 'D', 'X'}, copy};
  for (const auto &a : c.attributes) {
    std::vector<uint8_t> rec(12);
    uint32_t bits;
    std::memcpy(&bits, &a.value, 4);
    store_u32le(rec.data() + 2, bits);
    store_u32le(rec.data() + 6, bits);
    uint16_t n = 0;
    const Runs runs(c.store, a.sections);
    for (const KovRun &s : runs) {
      if (s.count == 0) continue;
      int32_t address = w.list(copy, runs.postings(s), s.count, false);
      uint8_t item[10];
      store_u16le(item, s.section);
      store_u32le(item + 2, static_cast<uint32_t>(address));
      store_u32le(item + 6, documentsOf(runs.postings(s), s.count));
      rec.insert(rec.end(), item, item + 10);
      ++n;
    }
    if (n == 0) continue;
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
  int32_t chain12 = w.chain(copy, c.deleted);
  int32_t chain13 = w.chain(copy, c.unused);
  int32_t chain15 = w.chain(copy, c.updateDeleted);
  w.documents(copy, c.documents);
  {
    std::vector<uint8_t> rec;
    rec.reserve(kCanData);
    for (size_t r = 0; r < pt.blocks(); ++r) {
      candidateBlock(terms, pt, r, &rec);
      w.canRecord(copy, rec);
    }
  }
  w.closeAll();

  w.open(dox, 'U');
  int rc = 0;
  qsxdsa19_get_values(w.cb(), dox, &rc, {{99, nullptr}});
  if (rc != 0) throw Failure{"DOX values read"};
  uint32_t highest = c.highest, live = c.live, counter = c.counter;
  uint16_t value16 = c.value16;
  qsxdsa20_set_values(w.cb(), dox, &rc,
                      {{12, &chain12}, {13, &chain13}, {15, &chain15}, {14, &highest}, {16, &value16},
                       {17, &live}, {20, &counter}, {99, nullptr}});
  if (rc != 0) throw Failure{"DOX values write"};
  w.open(fix, 'U');
  uint8_t table[257] = {};
  qsxdsa19_get_values(w.cb(), fix, &rc, {{19, table}, {99, nullptr}});
  if (rc != 0) throw Failure{"FIX values read"};
  for (size_t k = 0; k < pt.used.size(); ++k)
    if (pt.used[k])
      w.fixRecord(copy, static_cast<uint8_t>(k / kFixDimension), static_cast<uint8_t>(k % kFixDimension),
                  pt.bits.data() + k * pt.rowBytes, pt.rowBytes,
                  pt.length);
  table[0] = kFixDimension;
  std::memset(table + 1, 0, 256);
  qsxdsa20_set_values(w.cb(), fix, &rc, {{19, table}, {99, nullptr}});
  if (rc != 0) throw Failure{"FIX values write"};
  w.closeAll();
  (void)can;
}

} // namespace

void kov_chain_set(KovChain &chain, uint32_t number) {
  std::array<uint8_t, 256> &m = chain.try_emplace(number / kUnit, std::array<uint8_t, 256>{}).first->second;
  m[(number % kUnit) / 8] |= static_cast<uint8_t>(0x80 >> (number % 8));
}

struct KovIndexWriter::Session {
  std::unique_ptr<Writer> writer;
  std::string failure;
};

KovIndexWriter::KovIndexWriter(uint32_t slot, const std::string &indexId8, uint8_t family,
                               const std::string &primaryStamp, const std::string &updateStamp,
                               bool update)
    : s_(new Session) {
  try {
    s_->writer.reset(new Writer(slot, (indexId8 + "        ").substr(0, 8), family));
    QSXDBAR *d = s_->writer->cb()->dbar;
    std::memcpy(d->primaryStamp, (primaryStamp + std::string(8, '\0')).data(), 8);
    std::memcpy(d->updateStamp, (updateStamp + std::string(8, '\0')).data(), 8);
    d->secondDB = update ? '1' : '0';
  } catch (const Failure &f) {
    s_->writer.reset();
    s_->failure = f.what;
  }
}

KovIndexWriter::~KovIndexWriter() = default;

bool KovIndexWriter::ready() const { return s_->writer != nullptr; }

std::string KovIndexWriter::write(char copy, const KovCopyContent &content, bool dictionaryList) {
  if (!s_->writer) return s_->failure.empty() ? "no session" : s_->failure;
  try {
    writeCopy(*s_->writer, copy, content, dictionaryList);
  } catch (const Failure &f) {
    return f.what;
  } catch (const QSXException &e) {
    return std::string("abend ") + reasexc::getReasonCode(e.errorId());
  }
  return "";
}
