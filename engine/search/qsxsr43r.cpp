// qsxsr43r: ranking data collection of "(XR)" queries.
//
// Purpose: for every document of the query result, which query terms occur in it and how often
// (occurrences summed over the document's sections), stored per slice of 2,048 documents in the
// lists "RANKOCCL" that the ranking list access reads back for the result document list. No
// score is computed here.
//
// Design: the collection walks the slices of the query result list "QURYOCCL". The first slice
// builds the term table from the argument list "QUARGUML" (plain arguments) and the expanded word
// list "QURWORDL" (words of masked, range and expanded arguments), with each term's section
// entries from its word document list "SQRYOCCL". Per slice and term: the term's DOX slice record
// of each section, and-ed with the slice's result bitmap; for the documents in both, the number of
// positions of the document in the term's COX data (one pass over the slice's groups, whole
// groups counted by their header and position widths, never decoded). The frequency table holds
// one 1,024-byte slot per document of the slice; only the slots a slice touched are reset.
//
// States: no ranking data (cb->rankingData null) until the first slice has built the term table;
// the collection of an earlier query's lists is released first; a failed read releases what this
// collection wrote and leaves no ranking data.
//
// Invariants:
//   (1) A slot holds at most 127 terms; a term takes one entry per document whatever the number
//       of its sections, in term-table order.
//   (2) A "RANKOCCL" entry never spans records: an entry not smaller than the room left starts
//       the next record.
//   (3) Each term's DOX list is read ahead across slices through a cursor of its own, restarted
//       only when its buffered slices are used up.
//   (4) Every list record read (QUARGUML, QURWORDL, SQRYOCCL) is checked against its used length
//       before an entry of it is used; DOX and COX data come through the kernel's checked readers.
#include "engine/search/ranking.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/querylists.h"
#include "engine/search/wordlookup.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr43r";
const char kRank[8] = {'R', 'A', 'N', 'K', 'O', 'C', 'C', 'L'};
constexpr int kSlot = 1024;
constexpr int kSlots = QSX_PAGE_DOCS;
constexpr uint32_t kDoxAhead = 32;         // DOX slice records a cursor reads ahead
constexpr uint32_t kCoxBuffer = 16384 + 64; // raw COX groups of one read

// One section entry of a term: its DOX list keys and the cursor over the list.
struct SectionCursor {
  int32_t key[2];                        // primary, update (-1: none)
  int32_t copy = -1;                     // copy the buffered records come from (0 P, 1 U)
  std::vector<uint8_t> ahead;            // buffered slice records {slice, value, map}
  size_t next = 0;                       // first buffered record not used yet
  bool finished = false;                 // the list holds no record after the buffered ones
};

struct TermState {
  std::vector<SectionCursor> sections;
};

// What one collection works with.
struct Collection {
  Zebsyscb *cb;
  QSXRankArea *area;
  int16_t query;
  std::vector<TermState> terms;
  QSXKBlockHeader *dox = nullptr;
  QSXKBlockHeader *cox = nullptr;
  const char *failed = nullptr;          // what a failed read was reading
  ~Collection() {
    if (dox) rel_stor(cb, dox);
    if (cox) rel_stor(cb, cox);
  }
};

int16_t currentQuery(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  return static_cast<int16_t>((s ? s->lastQuery : 0) + 1);
}

// Reads record `seq` of a list into `rec` (resized to `size`); false when missing or its used
// length is out of range (invariant 4).
bool readList(Zebsyscb *cb, int16_t list, const char *name, int16_t seq, std::vector<uint8_t> *rec,
              uint32_t size, uint32_t minUsed) {
  rec->assign(size, 0);
  uint8_t key[12];
  qsx_list_key(key, list, name, seq);
  uint8_t *buf = rec->data();
  if (qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(size), 24) != 0) return false;
  const uint32_t used = load_u16le(rec->data());
  return used >= minUsed && used <= size;
}

// The section entries {section, primary key, update key} of a word document list.
bool readSections(Collection &c, int16_t list, TermState *t) {
  std::vector<uint8_t> rec;
  if (!readList(c.cb, list, "SQRYOCCL", 0, &rec, QSX_LIST_RECORD, QSX_OCCL_HEADER0)) return false;
  const int16_t highest = static_cast<int16_t>(load_u16le(rec.data() + 28));
  int16_t seq = static_cast<int16_t>(load_u16le(rec.data() + 46));
  uint32_t at = load_u16le(rec.data() + 48);
  if (seq != 0) {
    if (seq < 0 || seq > highest || !readList(c.cb, list, "SQRYOCCL", seq, &rec, QSX_LIST_RECORD, QSX_OCCL_HEADER))
      return false;
  }
  uint32_t used = load_u16le(rec.data());
  if (at < QSX_OCCL_HEADER || at + 4 > used) return false;
  uint32_t entries = load_u16le(rec.data() + at);
  at += 4;
  for (uint32_t k = 0; k < entries; ++k) {
    if (at + QSX_OCCL_ENTRY > used) { // the entries go on in the next record
      if (++seq > highest || !readList(c.cb, list, "SQRYOCCL", seq, &rec, QSX_LIST_RECORD, QSX_OCCL_HEADER))
        return false;
      used = load_u16le(rec.data());
      at = QSX_OCCL_HEADER;
      if (at + QSX_OCCL_ENTRY > used) return false;
    }
    SectionCursor s;
    s.key[0] = static_cast<int32_t>(load_u32le(rec.data() + at + 4));
    s.key[1] = static_cast<int32_t>(load_u32le(rec.data() + at + 8));
    t->sections.push_back(std::move(s));
    at += QSX_OCCL_ENTRY;
  }
  return true;
}

// Appends the words of an expansion in "QURWORDL" at (record, offset) as 'W' terms.
bool addExpansion(Collection &c, int16_t record, uint32_t offset, int32_t recordSize) {
  std::vector<uint8_t> rec;
  if (!readList(c.cb, c.query, "QURWORDL", record, &rec, static_cast<uint32_t>(recordSize), QSX_WORDL_HEADER))
    return false;
  auto entryEnd = [&] {
    const uint32_t end = load_u16le(rec.data() + 32);
    const uint32_t used = load_u16le(rec.data());
    return end < used ? end : used;
  };
  if (offset < QSX_WORDL_HEADER || offset + QSX_WORDL_ENTRY > entryEnd()) return false;
  const uint32_t words = load_u16le(rec.data() + offset + 4);
  for (uint32_t k = 0; k < words; ++k) {
    offset += QSX_WORDL_ENTRY;
    if (offset + QSX_WORDL_ENTRY > entryEnd()) { // the expansion goes on in the next record
      ++record;
      if (!readList(c.cb, c.query, "QURWORDL", record, &rec, static_cast<uint32_t>(recordSize), QSX_WORDL_HEADER))
        return false;
      offset = QSX_WORDL_HEADER;
      if (offset + QSX_WORDL_ENTRY > entryEnd()) return false;
    }
    const uint8_t *w = rec.data() + offset;
    if (w[0] != 'W') return false;
    if (c.area->terms.size() > static_cast<size_t>(QSX_RANK_TABLE_TERMS)) return true;
    c.area->terms.push_back({static_cast<int16_t>(load_u16le(w + 16)),
                             static_cast<int16_t>(load_u16le(w + 14)), 'W'});
  }
  return true;
}

// Builds the term table of the query and the section entries of its terms.
bool buildTerms(Collection &c) {
  QSXRankArea *a = c.area;
  a->terms.clear();
  QSXSESCB *s = c.cb->currentSession ? c.cb->currentSession : c.cb->sessionCb;
  const int32_t wordRecordSize = s && s->searchControl && s->searchControl->wordListRecordSize >= QSX_WORDL_MIN_RECORD
                                     ? s->searchControl->wordListRecordSize
                                     : QSX_WORDL_MIN_RECORD;
  std::vector<uint8_t> rec;
  int16_t highest = 0;
  for (int16_t seq = 0; seq <= highest; ++seq) {
    if (!readList(c.cb, c.query, "QUARGUML", seq, &rec, QSXQueryListHeader::kRecord, QSXArgEntry::kHeader)) {
      c.failed = "QUARGUML";
      return false;
    }
    if (seq == 0) highest = static_cast<int16_t>(load_u16le(rec.data() + QSXQueryListHeader::kHighest));
    const uint32_t used = load_u16le(rec.data());
    for (uint32_t at = QSXArgEntry::kHeader; at + QSXArgEntry::kSize <= used; at += QSXArgEntry::kSize) {
      if (a->terms.size() > static_cast<size_t>(QSX_RANK_TABLE_TERMS)) break;
      const uint8_t *e = rec.data() + at;
      const char kind = static_cast<char>(e[0]);
      const int16_t expRecord = static_cast<int16_t>(load_u16le(e + 20));
      const uint16_t expOffset = load_u16le(e + 22);
      const bool expanded = expOffset != 0;
      if ((kind == 'W' || kind == 'A') && !expanded) {
        const int16_t list = static_cast<int16_t>(load_u16le(e + 18));
        if (list > 0) a->terms.push_back({static_cast<int16_t>(load_u16le(e + QSXArgEntry::kTerm)), list, 'A'});
      } else if (kind == 'M' || kind == 'R' || expanded) {
        if (expanded && !addExpansion(c, expRecord, expOffset, wordRecordSize)) {
          c.failed = "QURWORDL";
          return false;
        }
      } else {
        break; // any other kind ends the record's entries
      }
    }
    if (a->terms.size() > static_cast<size_t>(QSX_RANK_TABLE_TERMS)) break;
  }
  if (a->terms.size() > static_cast<size_t>(QSX_RANK_TABLE_TERMS)) a->terms.resize(QSX_RANK_TABLE_TERMS);
  c.terms.assign(a->terms.size(), TermState());
  for (size_t i = 0; i < a->terms.size(); ++i)
    if (!readSections(c, a->terms[i].wordList, &c.terms[i])) {
      c.failed = "SQRYOCCL";
      return false;
    }
  return true;
}

// The DOX slice record of slice b of a section cursor (invariant 3): null when the term has no
// record for b; *ok false after a failed read.
const uint8_t *doxRecord(Collection &c, SectionCursor &s, int copy, int32_t b, bool *ok) {
  *ok = true;
  const int32_t key = s.key[copy];
  if (key == -1) return nullptr;
  if (s.copy != copy) {
    s.ahead.clear();
    s.next = 0;
    s.finished = false;
    s.copy = copy;
  }
  for (int round = 0; round < 2; ++round) {
    while (s.next * QSX_DOX_ENTRY < s.ahead.size()) {
      const uint8_t *r = s.ahead.data() + s.next * QSX_DOX_ENTRY;
      const int32_t slice = static_cast<int32_t>(load_u32le(r));
      if (slice > b) return nullptr;
      if (slice == b) return r;
      ++s.next;
    }
    if (s.finished) return nullptr;
    // Refill from slice b on.
    c.dox->zero = static_cast<uint16_t>(kDoxAhead);
    c.dox->count = 0;
    c.dox->fill = QSX_BLOCK_DATA;
    const QSXReadOption options[] = {{2, b}, {99, 0}};
    int rc = 0;
    qsxdsa15_read_dox(c.cb, copy == 0 ? "PDOX" : "UDOX", &rc, key, 'N', c.dox, options);
    if (rc > 4) {
      *ok = false;
      return nullptr;
    }
    const uint8_t *data = reinterpret_cast<const uint8_t *>(c.dox) + QSX_BLOCK_DATA;
    const uint32_t n = std::min<uint32_t>(c.dox->count, (c.dox->size - QSX_BLOCK_DATA) / QSX_DOX_ENTRY);
    s.ahead.assign(data, data + n * QSX_DOX_ENTRY);
    s.next = 0;
    s.finished = rc == 0;
  }
  return nullptr;
}

// Counts the positions of every document group of the COX data at `address` for the slice's
// DOX map: counts[k] for the k-th document of the map. False after a failed or damaged read.
bool countPositions(Collection &c, const char *tag, int32_t address, const uint8_t *map,
                    std::vector<uint16_t> *counts, size_t documents) {
  counts->assign(documents, 0);
  const QSXReadOption options[] = {{6, 'Y'}, {7, 0, map}, {8, 0}, {9, static_cast<int32_t>(documents)}, {99, 0}};
  char cont = 'N';
  long doc = -1;
  for (;;) {
    int rc = 0;
    c.cox->fill = 0;
    qsxdsa18_read_cox(c.cb, tag, &rc, address, cont, c.cox, options);
    if (rc > 4) return false;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(c.cox) + QSX_BLOCK_DATA;
    const uint32_t n = std::min<uint32_t>(c.cox->fill, c.cox->size - QSX_BLOCK_DATA);
    for (uint32_t at = 0; at < n;) {
      const uint8_t h = p[at];
      const uint32_t len = h & 0x3Fu;
      if ((h & 0xC0u) == 0xC0u || at + 1 + len > n) return false;
      if ((h & 0xC0u) != 0 || doc < 0) ++doc; // a group that begins the next document
      if (doc >= static_cast<long>(documents)) return false;
      uint32_t q = at + 1;
      const uint32_t end = at + 1 + len;
      uint32_t positions = 0;
      while (q < end) {
        const uint8_t b = p[q];
        q += b < 0x80 ? 2 : b < 0xC0 ? 3 : b < 0xE0 ? 4 : 5;
        ++positions;
      }
      if (q != end) return false;
      uint16_t &k = (*counts)[static_cast<size_t>(doc)];
      k = static_cast<uint16_t>(std::min<uint32_t>(0xFFFFu, k + positions));
      at = end;
    }
    if (rc == 0) return true;
    cont = 'Y';
  }
}

// Collects the frequencies of slice b (its result bitmap `result`) into the frequency table.
bool collectSlice(Collection &c, int32_t b, const uint8_t *result) {
  QSXRankArea *a = c.area;
  for (uint16_t slot : a->touched) std::memset(a->frequencies + static_cast<size_t>(slot) * kSlot, 0, 8);
  a->touched.clear();
  const QSXDBAR *d = c.cb->dbar;
  const int copy = b < d->primaryHighest / QSX_PAGE_DOCS + 1 ? 0 : 1;
  const char *coxTag = copy == 0 ? "PCOX" : "UCOX";
  const bool positions = d->coxUsed == 'Y';
  std::vector<uint8_t> marked(kSlots, 0);
  std::vector<uint16_t> markedSlots, counts;
  std::vector<uint16_t> docs; // the documents of a DOX map, in bit order
  uint8_t both[QSX_PAGE_BYTES];
  for (size_t t = 0; t < a->terms.size(); ++t) {
    const QSXRankTerm &term = a->terms[t];
    for (SectionCursor &s : c.terms[t].sections) {
      bool ok = true;
      const uint8_t *r = doxRecord(c, s, copy, b, &ok);
      if (!ok) {
        c.failed = "DOX";
        return false;
      }
      if (!r) continue;
      const uint8_t *map = r + 8;
      bool any = false;
      for (int j = 0; j < QSX_PAGE_BYTES; ++j) any |= (both[j] = map[j] & result[j]) != 0;
      if (!any) continue;
      docs.clear();
      for (int j = 0; j < QSX_PAGE_BYTES; ++j)
        for (int k = 0; map[j] && k < 8; ++k)
          if (map[j] & (0x80 >> k)) docs.push_back(static_cast<uint16_t>(8 * j + k));
      const uint32_t cox = load_u32le(r + 4);
      const bool hasPositions = positions && cox != QSX_DOX_NO_VALUE;
      if (hasPositions && !countPositions(c, coxTag, static_cast<int32_t>(cox), map, &counts, docs.size())) {
        c.failed = "COX";
        return false;
      }
      for (size_t k = 0; k < docs.size(); ++k) {
        const uint16_t doc = docs[k];
        if (!(both[doc >> 3] & (0x80 >> (doc & 7)))) continue;
        const uint32_t freq = hasPositions ? counts[k] : 1;
        if (freq == 0) continue;
        uint8_t *slot = a->frequencies + static_cast<size_t>(doc) * kSlot;
        const uint32_t n = load_u32le(slot + 4);
        if (n >= static_cast<uint32_t>(QSX_RANK_MAX_TERMS)) continue; // invariant (1)
        if (n == 0 && !marked[doc]) a->touched.push_back(doc); // first term of the document
        store_u32le(slot, static_cast<uint32_t>(b) * QSX_PAGE_DOCS + doc);
        uint8_t *e = slot + 8 + QSX_RANK_ITEM * n;
        if (!marked[doc]) {
          marked[doc] = 1;
          markedSlots.push_back(doc);
          store_u16le(e, static_cast<uint16_t>(term.term));
          store_u16le(e + 2, static_cast<uint16_t>(term.wordList));
          store_u32le(e + 4, freq);
        } else {
          store_u32le(e + 4, load_u32le(e + 4) + freq);
        }
      }
    }
    for (uint16_t doc : markedSlots) {
      uint8_t *slot = a->frequencies + static_cast<size_t>(doc) * kSlot;
      store_u32le(slot + 4, load_u32le(slot + 4) + 1);
      marked[doc] = 0;
    }
    markedSlots.clear();
  }
  return true;
}

// Writes the "RANKOCCL" list of slice b from the touched slots (invariant 2).
bool writeSlice(Collection &c, int32_t b) {
  QSXRankArea *a = c.area;
  std::sort(a->touched.begin(), a->touched.end());
  std::vector<uint8_t> rec(QSX_RANK_RECORD, 0);
  int16_t seq = 0;
  uint32_t used = QSX_RANK_HEADER;
  auto put = [&]() {
    qsx_list_header(rec.data(), static_cast<int16_t>(b), kRank, seq, static_cast<uint16_t>(used));
    return qsxsd03_put_record(c.cb, rec.data()) <= 4;
  };
  for (uint16_t doc : a->touched) {
    const uint8_t *slot = a->frequencies + static_cast<size_t>(doc) * kSlot;
    const uint32_t n = load_u32le(slot + 4);
    if (n == 0) continue;
    const uint32_t size = 8 + QSX_RANK_ITEM * n;
    if (size >= QSX_RANK_RECORD - used) {
      if (!put()) return false;
      ++seq;
      std::fill(rec.begin(), rec.end(), 0);
      used = QSX_RANK_HEADER;
    }
    std::memcpy(rec.data() + used, slot, size);
    used += size;
  }
  if (!put()) return false;
  a->written.push_back({b, static_cast<int16_t>(seq + 1)});
  return true;
}

// Releases the "RANKOCCL" records that the area's last collection wrote.
void releaseWritten(Zebsyscb *cb, QSXRankArea *a) {
  for (const auto &w : a->written) {
    uint8_t key[12];
    qsx_list_key(key, static_cast<int16_t>(w.first), kRank, 0);
    (void)qsxsd04_release_records(cb, key, 10); // 4: already gone with the query's lists
  }
  a->written.clear();
}

// The dataset of the ranking lists is not opened at sign-on.
bool openRankDataset(Zebsyscb *cb) {
  uint8_t key[12];
  qsx_list_key(key, 0, kRank, 0);
  const int i = qsxsd_dataset_of_key(cb, key);
  QSXSDDirectory *dir = cb->sessionCb ? cb->sessionCb->sdDirectory : nullptr;
  if (i < 0 || !dir) return false;
  if (dir->open[i]) return true;
  char id[9] = {};
  std::memcpy(id, dir->entries[i].id, 8);
  return qsx_dataset_control(cb, 1, id) <= 4 && dir->open[i];
}

} // namespace

void qsxsr43r_collect_ranking_data(Zebsyscb *cb) {
  g_trace_write(cb, "X043R", nullptr, 0, kModule, __LINE__, 0);
  QSXRankArea *a = qsxsr_rank_area(cb);
  cb->rankingData = nullptr;
  if (!a || !cb->dbar) return;
  // A ranked query first drops what an earlier one left, so no stale record is read back.
  releaseWritten(cb, a);
  a->slice = -1;
  a->next = a->end = 0;
  a->terms.clear();
  Collection c{cb, a, currentQuery(cb), {}};
  // The result list; a query without one (or without slices) has no ranking data.
  std::vector<uint8_t> r0;
  if (!readList(cb, c.query, "QURYOCCL", 0, &r0, QSX_LIST_RECORD, QSX_LIST_DATA0)) return;
  if (r0[32] != 'F' && r0[32] != 'I') return;
  if (load_u16le(r0.data() + 48) == 0) return;
  if (!a->frequencies) {
    a->frequencies = new (std::nothrow) uint8_t[static_cast<size_t>(kSlots) * kSlot];
    if (!a->frequencies) return;
    std::memset(a->frequencies, 0, static_cast<size_t>(kSlots) * kSlot);
    a->touched.clear();
  }
  if (qsx_get_block(cb, &c.dox, QSX_BLOCK_DATA + kDoxAhead * QSX_DOX_ENTRY + 64, "*RANK DOX AREA *", 'N', 1,
                    "RANKDOXA") != 0 ||
      qsx_get_block(cb, &c.cox, QSX_BLOCK_DATA + kCoxBuffer, "*RANK COX AREA *", 'N', 1, "RANKCOXA") != 0) {
    c.failed = "storage";
  }
  bool built = false;
  bool ok = c.failed == nullptr && openRankDataset(cb);
  if (ok) {
    uint8_t bitmap[QSX_PAGE_BYTES];
    QSXPageListReader reader(cb, c.query, "QURYOCCL");
    QSXPageEntry page;
    while (ok && reader.next(&page) == 0) {
      if (page.state == '0') continue;
      std::memset(bitmap, page.state == '1' ? 0xFF : 0, sizeof bitmap);
      if (page.state == 'X') std::memcpy(bitmap, page.bytes, static_cast<size_t>(page.count) + 1);
      if (!built) {
        ok = buildTerms(c);
        built = true;
        if (!ok) break;
        cb->rankingData = &a->terms;
      }
      ok = collectSlice(c, page.page, bitmap) && writeSlice(c, page.page);
      if (!ok && !c.failed) c.failed = "RANKOCCL";
    }
  }
  if (!ok) {
    // The request ends with an error and keeps no ranking data.
    const char *what = c.failed ? c.failed : "RANKOCCL";
    releaseWritten(cb, a);
    cb->rankingData = nullptr;
    (void)qsx_issue_message(kModule, cb, nullptr, "SR43R", 8, 'S',
                            {qsxMsgC(what, static_cast<int16_t>(std::strlen(what)))});
  }
  g_trace_write(cb, "X043S", nullptr, 0, kModule, __LINE__, 255);
}
