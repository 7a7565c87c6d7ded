// qsxgu00: result collection building, the QUEF pass of search control.
//
// Purpose: builds the collection of a ranked search, gathers the occurrences of the query's terms
// in it, writes the terms as a query text of groups and runs the weighted collection search
// (gu20); its best documents become the query's result document list "QURYDOCL", each with the
// low byte of its rounded score as flag byte, and the result kind 'F'.
//
// Steps: (1) optional argument: an earlier query number whose arguments are ranked; (2) the
// collection: the documents of list 1 "QURYOCCL" (the session's first, Boolean query) or, without
// it, the access list less the deletion list; (3) registration with the document lengths, read in
// batches of 4091 through the document length lookup; (4) the terms of the argument list, each
// with its occurrences; (5) the weighted search; (6) the result list.
//
// Invariants:
//   (1) Registration stops once more than 50,000 documents are registered; the limit is tested
//       against completed batches only, so at most 53,184 documents enter. When documents were
//       left out, the request ends with warning GU001 (severity 4) naming the limit.
//   (2) A term keeps at most six occurrences per document, over all its sections.
//   (3) A term's document occurrence list is read with the table's stream for its section, whose
//       checkpoint moves with the slices (never re-read from the list head for each slice); its
//       position list is read once per slice, documents in ascending order.
//   (4) Every count, offset and length read from a list record is checked against the record's
//       used length; a damaged list ends the request with its abend, never a read outside it.
//   (5) When the request is the session's first query there is no Boolean result: the access
//       lists give the collection. An empty collection ranks nothing and finds 0 documents.
//   (6) Everything but the result list lives only for the call (containers and guarded storage
//       blocks), also when an abend unwinds it.
//
// Argument entries (36 bytes in "QUARGUML"): kind at 0, alternative mark '1' at 1 (an alternative
// of the term before it), sub-number at 3 (uint8), argument number at 4 (int16), document count
// at 8 (int32), occurrence-list number at 18 (int16). Term number = argument number + sub-number.
//
// Failures: abend "GU00" with the inserts "00.01" to "00.32".
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/browse.h"
#include "engine/search/collection.h"
#include "engine/search/querylists.h"
#include "engine/search/searchsteps.h"
#include "engine/search/wordlookup.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"

namespace {

const char kModule[] = "qsxgu00";
constexpr int32_t kBatch = 4091;
constexpr int32_t kRegisterLimit = 50000;
constexpr int32_t kPerDocument = 6;
constexpr int32_t kCoxEntries = 512;

[[noreturn]] void abend(Zebsyscb *cb, const char *insert, int line) {
  g_abend_func(cb, "GU00", insert, kModule, line);
}

// A kernel storage block released when the owner goes (also on an abend).
class KBlock {
public:
  KBlock(Zebsyscb *cb, uint32_t size, const char *insert) : cb_(cb) {
    if (qsx_get_block(cb, &b_, size, "*COLLECTION BLK*", ' ', 1, "QSXGU00 ") != 0 || !b_)
      abend(cb, insert, __LINE__);
  }
  ~KBlock() {
    if (b_) (void)rel_stor(cb_, b_);
  }
  KBlock(const KBlock &) = delete;
  KBlock &operator=(const KBlock &) = delete;
  QSXKBlockHeader *get() const { return b_; }
  uint8_t *data() const { return reinterpret_cast<uint8_t *>(b_) + QSX_BLOCK_DATA; }

private:
  Zebsyscb *cb_;
  QSXKBlockHeader *b_ = nullptr;
};

// Reads one list record; false when the list has no such record. Other failures abend.
bool readRecord(Zebsyscb *cb, int16_t list, const char *name, int16_t seq, uint8_t *buffer,
                const char *insert) {
  uint8_t key[12];
  qsx_list_key(key, list, name, seq);
  std::memset(buffer, 0, QSX_LIST_RECORD);
  uint8_t *buf = buffer;
  const int rc = qsxsd02_get_record(cb, key, &buf, QSX_LIST_RECORD, 24);
  if (rc == 4 && qsxsd_reason(cb) == 0) return false;
  if (rc != 0) abend(cb, insert, __LINE__);
  const uint32_t used = load_u16le(buffer);
  if (used < 30 || used > QSX_LIST_RECORD) abend(cb, insert, __LINE__); // invariant (4)
  return true;
}

class Builder {
public:
  explicit Builder(Zebsyscb *cb) : cb_(cb) {}

  void run();

private:
  // ---- Registration ----
  void registerDocument(int32_t document);
  void processBatch();
  void registerSlice(int32_t slice, const uint8_t *map /* null: every document */);
  void walkQueryList();
  void walkAccessLists();

  // ---- Terms ----
  void walkArguments(int16_t queryList);
  void term(const uint8_t *entry, int16_t record, int16_t queryList);
  void gather(int16_t list, int16_t queryList, std::vector<uint8_t> *occurrences,
              int32_t *documents);
  void gatherSection(int32_t section, int32_t primaryKey, int32_t updateKey,
                     std::vector<uint8_t> *occurrences, std::vector<uint8_t> *kept);

  // ---- Result ----
  void rank();

  Zebsyscb *cb_;
  QSXCollection c_;
  KBlock *batch_ = nullptr;
  int32_t inBatch_ = 0;
  bool leftOut_ = false;
  QSXCollectionText text_;
};

void Builder::processBatch() {
  if (inBatch_ == 0) return;
  QSXKBlockHeader *area = batch_->get();
  area->count = static_cast<uint16_t>(inBatch_);
  area->fill = QSX_BLOCK_DATA + 8u * static_cast<uint32_t>(inBatch_);
  uint8_t rc = 0;
  qsxdsa70_read_doc_lengths(cb_, "XDIX", &rc, 0, area);
  if (rc != 0) abend(cb_, "00.24", __LINE__);
  const uint8_t *e = batch_->data();
  for (int32_t i = 0; i < inBatch_; ++i, e += 8) {
    const int32_t document = static_cast<int32_t>(load_u32le(e));
    const int32_t length = static_cast<int32_t>(load_u32le(e + 4));
    char key[16];
    qsx_document_key(key, document);
    if (c_.documents.insert(key, length, document, 0, 0) < 0) abend(cb_, "00.25", __LINE__);
    c_.totalLength += length;
    ++c_.documentCount;
  }
  inBatch_ = 0;
}

void Builder::registerDocument(int32_t document) {
  if (c_.documentCount > kRegisterLimit) { // invariant (1)
    leftOut_ = true;
    return;
  }
  if (inBatch_ == kBatch) processBatch();
  store_u32le(batch_->data() + 8 * inBatch_, static_cast<uint32_t>(document));
  store_u32le(batch_->data() + 8 * inBatch_ + 4, 0);
  ++inBatch_;
}

void Builder::registerSlice(int32_t slice, const uint8_t *map) {
  const int32_t first = slice * QSX_PAGE_DOCS;
  for (int32_t j = 0; j < QSX_PAGE_BYTES; ++j) {
    const uint8_t byte = map ? map[j] : 0xFF;
    if (!byte) continue;
    for (int k = 0; k < 8; ++k)
      if (byte & (0x80 >> k)) registerDocument(first + 8 * j + k);
  }
}

void Builder::walkQueryList() {
  QSXPageListReader reader(cb_, 1, "QURYOCCL");
  QSXPageEntry page;
  while (reader.next(&page) == 0) {
    if (page.state == '1') {
      registerSlice(page.page, nullptr);
    } else if (page.state == 'X') {
      uint8_t map[QSX_PAGE_BYTES] = {};
      std::memcpy(map, page.bytes, std::min<size_t>(page.count + 1u, QSX_PAGE_BYTES));
      registerSlice(page.page, map);
    }
  }
}

void Builder::walkAccessLists() {
  const int16_t list = cb_->dbar ? cb_->dbar->accessListNumber : 0;
  QSXPageListReader access(cb_, list, "ACCSOCCL");
  QSXPageListReader deletions(cb_, list, "ACCSDELS");
  QSXPageEntry a, d;
  bool haveD = deletions.next(&d) == 0;
  while (access.next(&a) == 0) {
    if (a.state != '1' && a.state != 'X') continue;
    while (haveD && d.page < a.page) haveD = deletions.next(&d) == 0;
    const bool dHere = haveD && d.page == a.page && d.state != '0';
    if (dHere && d.state == '1') continue;
    if (a.state == '1' && !dHere) {
      registerSlice(a.page, nullptr);
      continue;
    }
    uint8_t map[QSX_PAGE_BYTES];
    if (a.state == '1') {
      std::memset(map, 0xFF, sizeof map);
    } else {
      std::memset(map, 0, sizeof map);
      std::memcpy(map, a.bytes, std::min<size_t>(a.count + 1u, QSX_PAGE_BYTES));
    }
    if (dHere) { // 'X': and with the complement of the deletions
      const size_t n = std::min<size_t>(d.count + 1u, QSX_PAGE_BYTES);
      for (size_t j = 0; j < n; ++j) map[j] = static_cast<uint8_t>(map[j] & ~d.bytes[j]);
    }
    registerSlice(a.page, map);
  }
}

// Reads the COX data of one slice for the documents asked in ascending order (invariant 3).
class SlicePositions {
public:
  SlicePositions(Zebsyscb *cb) : cb_(cb), area_(cb, QSX_BLOCK_DATA + 8 * kCoxEntries, "00.30") {}

  void start(const char tag[4], int32_t address, int32_t group, const uint8_t *map) {
    std::memcpy(tag_, tag, 4);
    address_ = address;
    group_ = group;
    std::memcpy(map_, map, sizeof map_);
    active_ = false;
  }

  // Appends the positions of document d (within the slice) to `out`, at most `room` of them.
  void positions(int32_t slice, int32_t d, int32_t room, std::vector<uint8_t> *out) {
    if (!active_ || d < last_) read('N', d);
    last_ = d;
    for (;;) {
      const uint8_t *e = area_.data();
      while (pos_ < count_ && static_cast<int32_t>(load_u16le(e + 8 * pos_)) < d) ++pos_;
      while (pos_ < count_ && static_cast<int32_t>(load_u16le(e + 8 * pos_)) == d) {
        if (room > 0) {
          const uint8_t *t = e + 8 * pos_;
          const uint32_t w = static_cast<uint32_t>(t[2]) | static_cast<uint32_t>(t[3]) << 8 |
                             static_cast<uint32_t>((t[4] + 1) & 0xFF) << 16 |
                             static_cast<uint32_t>((t[5] + 1) & 0xFF) << 24;
          uint8_t item[QSX_OCCURRENCE];
          store_u32le(item, static_cast<uint32_t>(slice * QSX_PAGE_DOCS + d));
          store_u32le(item + 4, w);
          out->insert(out->end(), item, item + QSX_OCCURRENCE);
          --room;
        }
        ++pos_;
      }
      if (pos_ < count_ || rc_ != 4) return; // the next document is in hand, or the data ended
      read('Y', d);
    }
  }

private:
  void read(char mode, int32_t lowest) {
    QSXReadOption options[] = {{2, lowest}, {3, group_}, {4, 1}, {7, 0, map_}, {99, 0}};
    QSXKBlockHeader *a = area_.get();
    a->zero = kCoxEntries;
    rc_ = 0;
    qsxdsa18_read_cox(cb_, tag_, &rc_, address_, mode, a, mode == 'N' ? options : options + 4);
    if (rc_ > 4) abend(cb_, mode == 'N' ? "00.30" : "00.31", __LINE__);
    count_ = std::min<int32_t>(a->count, kCoxEntries);
    pos_ = 0;
    active_ = true;
  }

  Zebsyscb *cb_;
  KBlock area_;
  char tag_[4] = {};
  int32_t address_ = -1, group_ = 0;
  uint8_t map_[QSX_PAGE_BYTES] = {};
  bool active_ = false;
  int rc_ = 0;
  int32_t count_ = 0, pos_ = 0, last_ = -1;
};

void Builder::gatherSection(int32_t section, int32_t primaryKey, int32_t updateKey,
                            std::vector<uint8_t> *occurrences, std::vector<uint8_t> *kept) {
  const int32_t boundary = cb_->dbar ? cb_->dbar->primaryHighest / QSX_PAGE_DOCS : 0;
  KBlock dox(cb_, QSX_BLOCK_DATA + QSX_DOX_ENTRY, "00.28");
  SlicePositions cox(cb_);
  int32_t lastSlice = -1;
  bool sliceHit = false;
  uint8_t map[QSX_PAGE_BYTES] = {};
  const int32_t n = c_.documents.size();
  for (int32_t i = 0; i < n; ++i) {
    QSXNameTable::Item &doc = c_.documents.at(i);
    if (doc.count == 0) continue;
    const int32_t number = doc.value;
    const int32_t slice = number / QSX_PAGE_DOCS;
    const bool primary = slice <= boundary;
    if (slice != lastSlice) {
      lastSlice = slice;
      sliceHit = false;
      const QSXReadOption options[] = {{2, slice}, {3, section - 1}, {4, 1}, {99, 0}};
      int rc = 0;
      qsxdsa15_read_dox(cb_, primary ? "PDOX" : "UDOX", &rc, primary ? primaryKey : updateKey,
                        'N', dox.get(), options);
      if (rc > 4) abend(cb_, "00.28", __LINE__);
      if (dox.get()->count >= 1 && load_u32le(dox.data()) == static_cast<uint32_t>(slice)) {
        const uint32_t address = load_u32le(dox.data() + 4);
        std::memcpy(map, dox.data() + 8, sizeof map);
        if (address == QSX_DOX_NO_VALUE) abend(cb_, "00.29", __LINE__);
        cox.start(primary ? "PCOX" : "UCOX", static_cast<int32_t>(address), section - 1, map);
        sliceHit = true;
      }
    }
    if (!sliceHit) continue;
    const int32_t d = number % QSX_PAGE_DOCS;
    if (!(map[d / 8] & (0x80 >> (d % 8)))) continue;
    uint8_t &k = (*kept)[static_cast<size_t>(i)];
    const size_t before = occurrences->size();
    cox.positions(slice, d, kPerDocument - k, occurrences); // invariant (2)
    k = static_cast<uint8_t>(k + (occurrences->size() - before) / QSX_OCCURRENCE);
  }
}

void Builder::gather(int16_t list, int16_t queryList, std::vector<uint8_t> *occurrences,
                     int32_t *documents) {
  // A query that is one word keeps the word's list under the query's own number.
  const char *name = list == queryList ? "QURYOCCL" : "SQRYOCCL";
  std::vector<uint8_t> rec(QSX_LIST_RECORD);
  if (list <= 0 || !readRecord(cb_, list, name, 0, rec.data(), "00.26")) return;
  if (rec[32] != 'S') return; // not a word's occurrence list
  std::vector<uint8_t> kept(static_cast<size_t>(c_.documents.size()), 0);
  const int16_t highest = static_cast<int16_t>(load_u16le(rec.data() + 28));
  int16_t seq = static_cast<int16_t>(load_u16le(rec.data() + 46));
  uint32_t at = load_u16le(rec.data() + 48);
  if (seq != 0 && !readRecord(cb_, list, name, seq, rec.data(), "00.26")) abend(cb_, "00.26", __LINE__);
  uint32_t used = load_u16le(rec.data());
  if (at + 4 > used) abend(cb_, "00.26", __LINE__);
  int32_t entries = load_u16le(rec.data() + at);
  at += 4;
  for (int32_t k = 0; k < entries; ++k) {
    if (at + QSX_OCCL_ENTRY > used) { // the entries go on in the next record
      if (seq >= highest || !readRecord(cb_, list, name, ++seq, rec.data(), "00.26"))
        abend(cb_, "00.26", __LINE__);
      used = load_u16le(rec.data());
      at = 32;
      if (at + QSX_OCCL_ENTRY > used) abend(cb_, "00.26", __LINE__);
    }
    const int32_t section = static_cast<int16_t>(load_u16le(rec.data() + at));
    const int32_t primaryKey = static_cast<int32_t>(load_u32le(rec.data() + at + 4));
    const int32_t updateKey = static_cast<int32_t>(load_u32le(rec.data() + at + 8));
    at += QSX_OCCL_ENTRY;
    if (section < 1) continue;
    gatherSection(section, primaryKey, updateKey, occurrences, &kept);
  }
  for (uint8_t k : kept) *documents += k > 0;
}

void Builder::term(const uint8_t *e, int16_t record, int16_t queryList) {
  const int32_t number = static_cast<int16_t>(load_u16le(e + 4)) + e[3];
  if (number > 999) abend(cb_, "00.12", __LINE__);
  char name[16];
  qsx_term_key(name, number);
  text_.term(number, e[1] == '1');
  std::vector<uint8_t> occurrences;
  int32_t documents = 0;
  gather(static_cast<int16_t>(load_u16le(e + 18)), queryList, &occurrences, &documents);
  // Sorted by document, then position (the occurrence comparison).
  const size_t n = occurrences.size() / QSX_OCCURRENCE;
  std::vector<uint64_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  const uint8_t *o = occurrences.data();
  std::sort(order.begin(), order.end(), [o](uint64_t a, uint64_t b) {
    const int c = qsx_compare_occurrences(o + 8 * a, o + 8 * b);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<uint8_t> sorted(occurrences.size());
  for (size_t i = 0; i < n; ++i) std::memcpy(sorted.data() + 8 * i, o + 8 * order[i], 8);
  if (c_.terms.insert(name, static_cast<int32_t>(n), record, documents, 0, &sorted) < 0)
    abend(cb_, "00.11", __LINE__);
}

void Builder::walkArguments(int16_t queryList) {
  std::vector<uint8_t> rec(QSX_LIST_RECORD);
  if (!readRecord(cb_, queryList, "QUARGUML", 0, rec.data(), "00.05")) abend(cb_, "00.05", __LINE__);
  const int16_t highest = static_cast<int16_t>(load_u16le(rec.data() + 28));
  for (int16_t seq = 0; seq <= highest; ++seq) {
    if (seq > 0 && !readRecord(cb_, queryList, "QUARGUML", seq, rec.data(), "00.15"))
      abend(cb_, "00.15", __LINE__);
    const uint32_t used = load_u16le(rec.data());
    const int32_t here = static_cast<int16_t>(load_u16le(rec.data() + QSXArgEntry::kCountHere));
    for (int32_t k = 0; k < here; ++k) {
      const uint32_t at = QSXArgEntry::kHeader + QSXArgEntry::kSize * static_cast<uint32_t>(k);
      if (at + QSXArgEntry::kSize > used) abend(cb_, "00.15", __LINE__); // invariant (4)
      const uint8_t *e = rec.data() + at;
      const int32_t hits = static_cast<int32_t>(load_u32le(e + QSXArgEntry::kHits));
      if (e[0] == 'D') return;
      if (hits <= 0) continue;
      if (e[0] != 'W' && e[0] != 'A') abend(cb_, "00.14", __LINE__);
      term(e, seq, queryList);
    }
    if (seq == 32767) break;
  }
}

void Builder::rank() {
  int32_t n = cb_->limSelection > 0 ? cb_->limSelection : 50;
  // Never more results than documents registered: the record array is sized to what can come.
  const int32_t room = std::max(1, std::min(n, c_.documentCount));
  std::vector<QSXCollectionResult> results;
  try {
    results.resize(static_cast<size_t>(room));
  } catch (const std::bad_alloc &) {
    abend(cb_, "00.16", __LINE__);
  }
  int32_t first = -1, kept = 0, written = 0;
  (void)gu20_search_collections(room, text_.text().data(), text_.text().size(), 0.5, &c_, &first, &kept,
                                results.data(), &written);
  QSXSearchControl *sc = cb_->sessionCb ? cb_->sessionCb->searchControl : nullptr;
  uint8_t *qr = sc ? sc->quresult : nullptr;
  if (written > 0) {
    (void)qsx_search_steps().releaseBrowse(cb_, "CREL", 'O');
    std::sort(results.begin(), results.begin() + written,
              [](const QSXCollectionResult &a, const QSXCollectionResult &b) {
                return a.document < b.document;
              });
    for (int32_t i = 0; i < written; ++i) {
      const uint8_t flag = qsx_score_flag(results[static_cast<size_t>(i)].score);
      if (qsxbr10_append(cb_, static_cast<uint32_t>(results[static_cast<size_t>(i)].document), flag) != 0)
        abend(cb_, "00.16", __LINE__);
    }
    (void)qsx_search_steps().releaseBrowse(cb_, "CREL", 'C');
    if (sc) sc->resultOption = 'F';
  }
  if (qr) {
    store_u32le(qr + QSXQuResult::kFound, static_cast<uint32_t>(written));
    store_u32le(qr + QSXQuResult::kSecond, static_cast<uint32_t>(written));
  }
}

void Builder::run() {
  QSXSearchControl *sc = cb_->sessionCb ? cb_->sessionCb->searchControl : nullptr;
  QSXSESCB *session = cb_->currentSession ? cb_->currentSession : cb_->sessionCb;
  if (!sc || !sc->quresult || !session) abend(cb_, "00.05", __LINE__);
  const int16_t current = static_cast<int16_t>(load_u16le(sc->quresult + QSXQuResult::kQueryNumber));
  int16_t queryList = current;
  // (2) An earlier query named by the request's argument text.
  const ReqParms *dp = cb_->dataArea;
  if (dp && dp->length > 0) {
    const int32_t length = std::min<int32_t>(dp->length, ReqParms::textSize);
    int32_t position = 1;
    QSXScanToken tok;
    qsx_scan_token(dp->text, length, &position, &tok);
    if (tok.kind != ' ' && position != 0) {
      if (tok.kind != 'N') abend(cb_, "00.01", __LINE__);
      if (tok.first < 1 || tok.first > session->lastQuery) abend(cb_, "00.02", __LINE__);
      std::vector<uint8_t> r(QSX_LIST_RECORD);
      if (!readRecord(cb_, static_cast<int16_t>(tok.first), "QURESULT", 0, r.data(), "00.03"))
        abend(cb_, "00.03", __LINE__);
      if (load_u16le(r.data() + QSXQuResult::kRootRecord) == 0 &&
          load_u16le(r.data() + QSXQuResult::kRootOffset) == 0)
        abend(cb_, "00.04", __LINE__);
      std::memcpy(sc->queryId, r.data() + QSXQuResult::kQueryId, 8);
      queryList = static_cast<int16_t>(tok.first);
    }
  }
  // (3) The collection.
  c_.documents.destroy();
  KBlock batch(cb_, QSX_BLOCK_DATA + 8 * kBatch, "00.06");
  batch_ = &batch;
  std::vector<uint8_t> r0(QSX_LIST_RECORD);
  uint8_t key[12];
  qsx_list_key(key, 1, "QURYOCCL", 0);
  uint8_t *buf = r0.data();
  int rc = qsxsd02_get_record(cb_, key, &buf, QSX_LIST_RECORD, 24);
  // The session's first query is this one: there is no Boolean result to rank (a one-word query
  // keeps its own word list under number 1).
  const bool first = current != 1 && rc == 0;
  if (first) {
    if (!c_.documents.create(15000, 256, 20)) abend(cb_, "00.06", __LINE__);
    // A list without slices (no directory) holds no document.
    if (load_u16le(r0.data()) >= QSX_LIST_DATA0 && r0[32] != 'S' && load_u16le(r0.data() + 48) != 0)
      walkQueryList();
  } else if (current == 1 || (rc == 4 && qsxsd_reason(cb_) == 0)) {
    const int16_t list = cb_->dbar ? cb_->dbar->accessListNumber : 0;
    std::vector<uint8_t> r(QSX_LIST_RECORD);
    if (!readRecord(cb_, list, "ACCSOCCL", 0, r.data(), "00.09")) abend(cb_, "00.09", __LINE__);
    if (!readRecord(cb_, list, "ACCSDELS", 0, r.data(), "00.07")) abend(cb_, "00.07", __LINE__);
    if (!c_.documents.create(15000, 256, 20)) abend(cb_, "00.08", __LINE__);
    walkAccessLists();
  } else {
    abend(cb_, "00.10", __LINE__);
  }
  processBatch();
  batch.get()->fill = 1; // resets the length lookup's state
  uint8_t reset = 0;
  qsxdsa70_read_doc_lengths(cb_, "XDIX", &reset, 0, batch.get());
  batch_ = nullptr;
  if (leftOut_)
    (void)qsx_issue_message(kModule, cb_, nullptr, "GU001", 4, 'S',
                            {qsxMsgC("53184 documents", 15)});
  // (4) The terms; an empty collection has nothing to gather or rank.
  if (!c_.terms.create(1000, 256, 20)) abend(cb_, "00.11", __LINE__);
  if (c_.documentCount > 0) walkArguments(queryList);
  text_.close();
  // (5), (6) The ranking and the result list.
  if (!text_.empty()) {
    rank();
  } else {
    store_u32le(sc->quresult + QSXQuResult::kFound, 0);
    store_u32le(sc->quresult + QSXQuResult::kSecond, 0);
  }
}

} // namespace

void QSXCollectionText::open(int32_t number, const char *name) {
  for (int32_t k = lastOpened_ + 1; k < number; ++k) text_ += " a{}";
  text_ += ' ';
  text_ += name;
  text_ += '{';
  text_ += name;
  groupOpen_ = true;
  lastOpened_ = number;
}

void QSXCollectionText::term(int32_t number, bool alternative) {
  char name[16];
  qsx_term_key(name, number);
  if (alternative) {
    if (!groupOpen_) open(number, name);
    text_ += ' ';
    text_ += name;
    return;
  }
  close();
  open(number, name);
}

void QSXCollectionText::close() {
  if (groupOpen_) text_ += '}';
  groupOpen_ = false;
}

uint8_t qsx_score_flag(float score) {
  const double s = std::round(static_cast<double>(score));
  if (!std::isfinite(s) || std::fabs(s) > 9.0e18) return 0;
  return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(s)) & 0xFF);
}

void qsxgu00_build_collection(Zebsyscb *cb) {
  Builder b(cb);
  b.run();
}
