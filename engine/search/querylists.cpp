// The query list buffer: appends entries to a list of 1,024-byte records and reaches records
// already written through the session's query datasets.
//
// Design: the tail is the record the parse appends to (the search control block's buffer for the
// list); a record that no longer fits is put into the dataset and a new tail started. A second
// buffer holds one earlier record at a time for reading and changing it (the reductions reach
// nodes written before); a changed record is written back before another one is read.
//
// Invariants:
//   (1) No byte outside a record's used length is read or changed: every position is checked
//       against the used length of its record, and a bad one ends the request with the list's
//       read abend.
//   (2) The record sequence never passes 32767 (a list that would ends with the write abend).
#include "engine/search/querylists.h"

#include <cstring>

#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "services/error/reason.h"

namespace {
const char kModule[] = "qsxsr11";
}

void qsx_query_list_header(uint8_t *record, uint32_t headerSize, int16_t listNumber,
                           const char name8[8], int16_t sequence) {
  std::memset(record, 0, headerSize);
  qsx_list_header(record, listNumber, name8, sequence, static_cast<uint16_t>(headerSize));
}

QSXQueryList::QSXQueryList(Zebsyscb *cb, uint8_t *tail, uint32_t headerSize,
                           const char *writeAbend, const char *readAbend)
    : cb_(cb), tail_(tail), header_(headerSize), writeAbend_(writeAbend), readAbend_(readAbend) {}

void QSXQueryList::put(const uint8_t *record, const char *abendId, const char *tracePoint) {
  if (qsxsd03_put_record(cb_, record) > 4) g_abend_func(cb_, abendId, tracePoint, kModule, __LINE__);
}

void QSXQueryList::get(int16_t sequence, uint8_t *into, const char *abendId) {
  uint8_t key[12];
  std::memcpy(key, tail_ + 8, 10); // list number and name of this list
  store_u16le(key + 10, static_cast<uint16_t>(sequence));
  uint8_t *buf = into;
  int rc = qsxsd02_get_record(cb_, key, &buf, QSXQueryListHeader::kRecord, 24);
  uint16_t used = load_u16le(into);
  if (rc != 0 || used < header_ || used > QSXQueryListHeader::kRecord)
    g_abend_func(cb_, abendId, "11.03", kModule, __LINE__);
}

QSXListPosition QSXQueryList::reserve(uint32_t length, const char *tracePoint) {
  uint16_t used = tailUsed();
  if (used + length > QSXQueryListHeader::kRecord) {
    int16_t seq = tailSequence();
    if (seq >= 32767) g_abend_func(cb_, writeAbend_, tracePoint, kModule, __LINE__); // (2)
    put(tail_, writeAbend_, tracePoint);
    char name[8];
    std::memcpy(name, tail_ + 10, 8);
    int16_t number = static_cast<int16_t>(load_u16le(tail_ + 8));
    qsx_query_list_header(tail_, header_, number, name, static_cast<int16_t>(seq + 1));
    used = tailUsed();
  }
  return {tailSequence(), static_cast<int16_t>(used)};
}

void QSXQueryList::commit(uint32_t length) {
  store_u16le(tail_, static_cast<uint16_t>(tailUsed() + length));
}

uint8_t *QSXQueryList::at(QSXListPosition pos, uint32_t length, bool forWrite) {
  uint8_t *record;
  if (pos.record == tailSequence()) {
    record = tail_;
  } else {
    if (pos.record < 0 || pos.record > tailSequence())
      g_abend_func(cb_, readAbend_, "11.03", kModule, __LINE__);
    if (otherSeq_ != pos.record) {
      flush("11.03");
      get(pos.record, other_, readAbend_);
      otherSeq_ = pos.record;
    }
    record = other_;
    if (forWrite) otherDirty_ = true;
  }
  uint16_t used = load_u16le(record);
  if (pos.offset < static_cast<int32_t>(header_) || pos.offset + length > used)
    g_abend_func(cb_, readAbend_, "11.03", kModule, __LINE__); // invariant (1)
  return record + pos.offset;
}

void QSXQueryList::flush(const char *tracePoint) {
  if (otherDirty_ && otherSeq_ >= 0) put(other_, writeAbend_, tracePoint);
  otherDirty_ = false;
}

void QSXQueryList::finishImpl(const char *abendWrite, const char *abendLast,
                              void (*fill)(uint8_t *, void *), void *arg) {
  flush("11.03");
  otherSeq_ = -1;
  int16_t highest = tailSequence();
  if (highest > 0) {
    if (qsxsd03_put_record(cb_, tail_) > 4) g_abend_func(cb_, abendWrite, "10.07", kModule, __LINE__);
    get(0, tail_, abendWrite);
    store_u16le(tail_ + QSXQueryListHeader::kHighest, static_cast<uint16_t>(highest));
  }
  fill(tail_, arg);
  if (qsxsd03_put_record(cb_, tail_) > 4) g_abend_func(cb_, abendLast, "10.07", kModule, __LINE__);
}
