// The page-list codec.
//
// Purpose: the access lists ("ACCSOCCL", "ACCSDELS"), deletion lists and query occurrence lists
// of a session are chains of list records in the session datasets: directory blocks of at most
// 32 items, each naming a page entry by (record sequence, offset). One writer and one reader serve
// them all. Layout: pagelist.h.
//
// Writer layout: the first directory block lies at 50 of record 0 with room for its items; the
// page entries follow it, a new record (data from 30) being begun when an entry does not fit.
// Every further directory block begins a new record at 30, linked from the block before.
//
// Invariants:
//   (1) The reader never reads outside a record's used length: a directory block, item or page
//       entry that would, an item count above 32, a state other than '0', '1', 'X', pages not
//       ascending, or a directory chain longer than the list's records could hold, is PT001.
//   (2) Pages come out in ascending order, exactly as they were added.
#include "engine/kernel/pagelist.h"

#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/sdataset.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {
const char kModule[] = "QSXPOINT";
}

void qsx_list_header(uint8_t *r, int16_t listNumber, const char name8[8], int16_t sequence,
                     uint16_t usedLength) {
  std::memset(r, 0, QSX_LIST_DATA); // the data of records after the first starts at 30
  store_u16le(r, usedLength);
  store_u16le(r + 8, static_cast<uint16_t>(listNumber));
  std::memcpy(r + 10, name8, 8);
  store_u16le(r + 18, static_cast<uint16_t>(sequence));
}

void qsx_list_key(uint8_t key[12], int16_t listNumber, const char name8[8], int16_t sequence) {
  store_u16le(key, static_cast<uint16_t>(listNumber));
  std::memcpy(key + 2, name8, 8);
  store_u16le(key + 10, static_cast<uint16_t>(sequence));
}

QSXPageListWriter::QSXPageListWriter(int16_t listNumber, const char name8[8],
                                     const char indexId8[8])
    : listNumber_(listNumber) {
  std::memcpy(name_, name8, 8);
  std::memcpy(indexId_, indexId8, 8);
}

bool QSXPageListWriter::addState(int32_t page, char state) {
  if ((state != '0' && state != '1') || page < 0 || (!pages_.empty() && page <= pages_.back().page))
    return false;
  pages_.push_back({page, state, {}});
  return true;
}

bool QSXPageListWriter::addPage(int32_t page, const uint8_t map[QSX_PAGE_BYTES]) {
  int last = -1;
  bool all = true;
  for (int i = 0; i < QSX_PAGE_BYTES; ++i) {
    if (map[i]) last = i;
    if (map[i] != 0xFF) all = false;
  }
  if (last < 0) return addState(page, '0');
  if (all) return addState(page, '1');
  if (page < 0 || (!pages_.empty() && page <= pages_.back().page)) return false;
  pages_.push_back({page, 'X', std::vector<uint8_t>(map, map + last + 1)});
  return true;
}

std::vector<std::vector<uint8_t>> QSXPageListWriter::encode() const {
  std::vector<std::vector<uint8_t>> recs;
  std::vector<uint16_t> used;
  auto newRecord = [&] {
    recs.emplace_back(QSX_LIST_RECORD, 0);
    used.push_back(QSX_LIST_DATA);
    return static_cast<int16_t>(recs.size() - 1);
  };
  (void)newRecord();
  used[0] = QSX_LIST_DATA0;
  int16_t cur = 0;
  int16_t prevDirSeq = -1, prevDirOff = 0;
  size_t i = 0;
  do {
    size_t k = pages_.size() - i < static_cast<size_t>(QSX_DIR_ITEMS) ? pages_.size() - i
                                                                        : static_cast<size_t>(QSX_DIR_ITEMS);
    if (prevDirSeq >= 0) cur = newRecord();
    int16_t dirSeq = cur, dirOff = static_cast<int16_t>(used[static_cast<size_t>(cur)]);
    uint8_t *dir = recs[static_cast<size_t>(dirSeq)].data() + dirOff;
    store_u16le(dir, static_cast<uint16_t>(k));
    used[static_cast<size_t>(cur)] = static_cast<uint16_t>(dirOff + 8 + 12 * k);
    if (prevDirSeq >= 0) {
      uint8_t *prev = recs[static_cast<size_t>(prevDirSeq)].data() + prevDirOff;
      store_u16le(prev + 2, static_cast<uint16_t>(dirSeq));
      store_u16le(prev + 4, static_cast<uint16_t>(dirOff));
    }
    for (size_t j = 0; j < k; ++j) {
      const Page &p = pages_[i + j];
      size_t size = 12 + p.bytes.size();
      if (used[static_cast<size_t>(cur)] + size > static_cast<size_t>(QSX_LIST_RECORD)) cur = newRecord();
      int16_t off = static_cast<int16_t>(used[static_cast<size_t>(cur)]);
      uint8_t *e = recs[static_cast<size_t>(cur)].data() + off;
      e[10] = static_cast<uint8_t>(p.state);
      e[11] = static_cast<uint8_t>(p.bytes.empty() ? 0 : p.bytes.size() - 1);
      if (!p.bytes.empty()) std::memcpy(e + 12, p.bytes.data(), p.bytes.size());
      used[static_cast<size_t>(cur)] = static_cast<uint16_t>(off + size);
      uint8_t *item = dir + 8 + 12 * j;
      store_u32le(item, static_cast<uint32_t>(p.page) * QSX_PAGE_DOCS);
      store_u16le(item + 4, static_cast<uint16_t>(cur));
      store_u16le(item + 6, static_cast<uint16_t>(off));
    }
    prevDirSeq = dirSeq;
    prevDirOff = dirOff;
    i += k;
  } while (i < pages_.size());
  int16_t highest = static_cast<int16_t>(recs.size() - 1);
  for (size_t r = 0; r < recs.size(); ++r) {
    uint8_t *rec = recs[r].data();
    uint8_t keep[QSX_LIST_RECORD];
    std::memcpy(keep, rec, QSX_LIST_RECORD);
    qsx_list_header(rec, listNumber_, name_, static_cast<int16_t>(r), used[r]);
    std::memcpy(rec + 32, keep + 32, QSX_LIST_RECORD - 32);
    recs[r].resize(used[r]);
  }
  uint8_t *r0 = recs[0].data();
  store_u16le(r0 + 28, static_cast<uint16_t>(highest));
  r0[32] = 'F';
  std::memcpy(r0 + 36, indexId_, 8);
  store_u16le(r0 + 46, 0);
  store_u16le(r0 + 48, QSX_LIST_DATA0);
  return recs;
}

int QSXPageListWriter::write(Zebsyscb *cb) const {
  uint8_t key[12];
  qsx_list_key(key, listNumber_, name_, 0);
  (void)qsxsd04_release_records(cb, key, 10); // 4 when there was no list yet
  int worst = 0;
  for (const std::vector<uint8_t> &r : encode()) {
    int rc = qsxsd03_put_record(cb, r.data());
    if (rc > worst) worst = rc;
  }
  return worst;
}

QSXPageListReader::QSXPageListReader(Zebsyscb *cb, int16_t listNumber, const char name8[8])
    : cb_(cb), listNumber_(listNumber) {
  std::memcpy(name_, name8, 8);
}

void QSXPageListReader::damaged(int16_t sequence, int16_t offset) {
  uint8_t t[24] = {};
  qsx_list_key(t, listNumber_, name_, sequence);
  store_u16le(t + 12, static_cast<uint16_t>(sequence));
  store_u16le(t + 14, static_cast<uint16_t>(offset));
  store_u16le(t + 16, QSX_LIST_RECORD);
  g_trace_write(cb_, "X0103", t, sizeof t, kModule, __LINE__, 137);
  g_abend_func(cb_, "PT001", nullptr, kModule, __LINE__);
}

const uint8_t *QSXPageListReader::record(int16_t sequence, int slot) {
  for (int s = 0; s < 2; ++s)
    if (inHand_[s] == sequence) return records_[s];
  if (sequence < 0 || (started_ && sequence > highest_)) damaged(sequence, 0);
  uint8_t key[12];
  qsx_list_key(key, listNumber_, name_, sequence);
  uint8_t *buf = records_[slot];
  int rc = qsxsd02_get_record(cb_, key, &buf, QSX_LIST_RECORD, 24);
  if (rc != 0) g_abend_func(cb_, "RA099", "06.08", kModule, __LINE__);
  uint16_t used = load_u16le(buf);
  if (used < 32 || used > QSX_LIST_RECORD) damaged(sequence, 0);
  inHand_[slot] = sequence;
  used_[slot] = used;
  return buf;
}

uint16_t QSXPageListReader::usedOf(int16_t sequence) const {
  return inHand_[0] == sequence ? used_[0] : used_[1];
}

int QSXPageListReader::next(QSXPageEntry *entry) {
  if (!started_) {
    const uint8_t *r0 = record(0, 0);
    if (used_[0] < QSX_LIST_DATA0) damaged(0, 0);
    highest_ = static_cast<int16_t>(load_u16le(r0 + 28));
    format_ = static_cast<char>(r0[32]);
    std::memcpy(indexId_, r0 + 36, 8);
    started_ = true;
    dirSeq_ = static_cast<int16_t>(load_u16le(r0 + 46));
    dirOff_ = static_cast<int16_t>(load_u16le(r0 + 48));
    dirItems_ = -1;
  }
  for (;;) {
    if (dirItems_ < 0) { // load the directory block head (invariant 1)
      if (++blocksSeen_ > static_cast<uint32_t>(highest_ + 1) * (QSX_LIST_RECORD / 8)) damaged(dirSeq_, dirOff_);
      const uint8_t *r = record(dirSeq_, 0);
      uint16_t used = usedOf(dirSeq_);
      if (dirOff_ < QSX_LIST_DATA || dirOff_ + 8 > used) damaged(dirSeq_, dirOff_);
      int items = load_u16le(r + dirOff_);
      if (items > QSX_DIR_ITEMS || dirOff_ + 8 + 12 * items > used) damaged(dirSeq_, dirOff_);
      dirItems_ = items;
      dirNext_ = 0;
    }
    if (dirNext_ < dirItems_) break;
    const uint8_t *r = record(dirSeq_, 0);
    int16_t nextSeq = static_cast<int16_t>(load_u16le(r + dirOff_ + 2));
    int16_t nextOff = static_cast<int16_t>(load_u16le(r + dirOff_ + 4));
    if (nextOff == 0) return 1;
    dirSeq_ = nextSeq;
    dirOff_ = nextOff;
    dirItems_ = -1;
  }
  const uint8_t *dir = record(dirSeq_, 0);
  const uint8_t *item = dir + dirOff_ + 8 + 12 * dirNext_;
  uint32_t first = load_u32le(item);
  int16_t seq = static_cast<int16_t>(load_u16le(item + 4));
  int16_t off = static_cast<int16_t>(load_u16le(item + 6));
  ++dirNext_;
  int32_t page = static_cast<int32_t>(first / QSX_PAGE_DOCS);
  if (first % QSX_PAGE_DOCS != 0 || first > 0x7FFFFFFFu || page <= lastPage_) damaged(dirSeq_, dirOff_);
  lastPage_ = page;
  const uint8_t *rec = record(seq, 1);
  uint16_t used = usedOf(seq);
  // A '1' entry of a query occurrence list stops before its count byte (11 bytes).
  if (off < QSX_LIST_DATA || off + 11 > used) damaged(seq, off);
  const uint8_t *e = rec + off;
  char state = static_cast<char>(e[10]);
  entry->page = page;
  entry->state = state;
  entry->count = 0;
  entry->bytes = nullptr;
  if (state == 'X') {
    if (off + 12 > used || off + 12 + e[11] + 1 > used) damaged(seq, off);
    entry->count = e[11];
    entry->bytes = e + 12;
  } else if (state != '0' && state != '1') {
    damaged(seq, off);
  }
  return 0;
}
