// qsxsocc: the slice producers over the index tables and the session's lists.
//
// Purpose: the attribute conditions of a query and the query-result access of a QUER pass work
// on document sets delivered slice by slice (2,048 consecutive document numbers). This module
// builds them from the document occurrence table (one list per attribute value and section),
// from the attribute index (every value of a section within a range, or-ed), from the query's
// occurrence list "QURYOCCL" and from the access lists "ACCSOCCL" and "ACCSDELS".
//
// Design: every producer hands out slice s, s + 1, ... one per getNextSpan; restartAt sets s
// (an evaluation pass starts its producers at its first slice). A document occurrence list is
// read in groups of slice records (kEntries a table read) whose covered range the producer
// remembers, so a pass over n slices costs about n / kEntries table reads per list, and a
// restart inside the covered range costs none. The attribute range builds its or-ed lists
// per part of the index (primary, update) on first use and keeps them for the query.
//
// Invariants:
//   (1) An attribute range delivers every slice from its next one up to the highest document
//       number's slice, empty ones included, and only then 0: a part of the index without an
//       attribute table or without values in range gives empty slices, never an early end.
//   (2) A range whose lower bound lies above its upper bound (after strict bounds) matches no
//       document and never reaches the attribute index's lookup, which refuses it.
//   (3) A slice is copied from a document occurrence list only when the list holds that very
//       slice; a later slice of the list never stands in for it.
//
// Errors: a table read answering above 4 throws QSXException 1811 with the module and the
// method; the list readers end the request with their reason ids on damaged lists.
#include "engine/search/occurrences.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/sdataset.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxsocc";

int32_t sliceOf(int32_t highest) { return highest < 0 ? -1 : highest / QSX_PAGE_DOCS; }

// Frees a kernel storage block when it leaves scope.
struct BlockGuard {
  Zebsyscb *cb;
  QSXKBlockHeader *block = nullptr;
  ~BlockGuard() {
    if (block) g_free(cb, block);
  }
};
} // namespace

void qsx_resolve_version(const QSXDBAR *dbar, char tag[4]) {
  if (tag[0] == 'P') {
    tag[0] = dbar->firstDB == 'B' ? 'B' : 'A';
    return;
  }
  tag[0] = dbar->updateHighest > dbar->primaryHighest ? dbar->secondDB : ' ';
}

// ---- document occurrence lists ----------------------------------------------------------------

QSXDoxOccurrences::QSXDoxOccurrences(Zebsyscb *cb, uint16_t section, int32_t reference,
                                     int32_t sliceBase)
    : cb_(cb), section_(section), reference_(reference), next_(sliceBase) {
  std::memset(&area_, 0, sizeof area_);
  std::memcpy(area_.header.eye, "*DOX SLICE AREA*", 16);
  area_.header.size = sizeof area_;
  area_.header.fill = QSX_BLOCK_DATA;
}

int QSXDoxOccurrences::getNextSpan(QSXBitString &span) {
  const int32_t slice = next_++;
  uint8_t bits[QSX_PAGE_BYTES];
  if (!getSpan(bits, slice)) {
    span.newEmpty();
    return 0;
  }
  span.newFromWords(bits, slice * QSX_PAGE_DOCS);
  return 1;
}

int QSXDoxOccurrences::getSpan(uint8_t *bits, int32_t span) {
  if (span < 0 || static_cast<uint32_t>(span) > QSX_DOX_MAX_SLICE) return 0;
  const QSXDBAR *d = cb_->dbar;
  const char version = d && span > sliceOf(d->primaryHighest) ? 'U' : 'P';
  const uint8_t *entries = area_.entries;
  const auto lastRead = [&]() -> int32_t {
    return area_.header.count ? static_cast<int32_t>(load_u32le(entries + (area_.header.count - 1) * QSX_DOX_ENTRY)) : -1;
  };
  const bool covered = tag_ == version && span >= from_ && (finished_ || span <= lastRead());
  if (!covered) {
    const char tag[4] = {version, 'D', 'O', 'X'};
    const QSXReadOption options[] = {{2, span}, {3, section_ > 0 ? section_ - 1 : 0}, {4, 1}, {99, 0}};
    int rc = 0;
    qsxdsa15_read_dox(cb_, tag, &rc, reference_, 'N', &area_.header, options);
    if (rc > 4) {
      tag_ = 0;
      QSX_THROW(kModule, "QSXDoxOccurrences::getSpan(char*,int)", 1811, std::to_string(rc).c_str());
    }
    tag_ = version;
    from_ = span;
    finished_ = rc == 0;
  }
  const uint32_t count = area_.header.count <= kEntries ? area_.header.count : kEntries;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = entries + i * QSX_DOX_ENTRY;
    const uint32_t slice = load_u32le(e);
    if (slice < static_cast<uint32_t>(span)) continue;
    if (slice > static_cast<uint32_t>(span)) return 0; // invariant (3)
    std::memcpy(bits, e + 8, QSX_PAGE_BYTES);
    return 1;
  }
  return 0;
}

// ---- attribute ranges -------------------------------------------------------------------------

QSXAttribRangeOccurrences::QSXAttribRangeOccurrences(Zebsyscb *cb, uint16_t section)
    : cb_(cb), section_(section) {}

QSXAttribRangeOccurrences::~QSXAttribRangeOccurrences() {
  delete primary_;
  delete update_;
}

void QSXAttribRangeOccurrences::setRange(float lower, float upper) {
  lower_ = lower;
  upper_ = upper;
}

int QSXAttribRangeOccurrences::getNextSpan(QSXBitString &span) {
  span.newEmpty();
  const QSXDBAR *d = cb_->dbar;
  if (!d || next_ < 0 || next_ > sliceOf(d->updateHighest)) return 0;
  const int32_t slice = next_++;
  QSXOccurrences *producer = nullptr;
  if (slice > sliceOf(d->primaryHighest)) {
    if (!update_ && !updateDone_) {
      update_ = oredList(false);
      updateDone_ = update_ == nullptr;
    }
    producer = update_;
  } else {
    if (!primary_ && !primaryDone_) {
      primary_ = oredList(true);
      primaryDone_ = primary_ == nullptr;
    }
    producer = primary_;
  }
  if (producer) { // invariant (1): its answer only says whether the slice holds documents
    producer->restartAt(slice);
    (void)producer->getNextSpan(span);
  }
  if (span.block().base == -1) span.mutableBlock().base = slice * QSX_PAGE_DOCS;
  return 1;
}

QSXOccurrences *QSXAttribRangeOccurrences::oredList(bool primary) {
  const QSXDBAR *d = cb_->dbar;
  if (!d || !(lower_ <= upper_)) return nullptr; // invariant (2)
  char tag[4] = {primary ? 'P' : 'U', 'A', 'D', 'X'};
  qsx_resolve_version(d, tag);
  if (!std::strchr("AB12", tag[0]) || tag[0] == 0 || !qsxdsa_table(cb_, tag)) return nullptr;
  const QSXAdxDescriptor descriptor = {{tag[0], tag[1], tag[2], tag[3]}, tag[0]};
  int found = 0, rc = 0;
  BlockGuard list{cb_};
  qsxdsa27_read_adx(cb_, &found, &rc, lower_, upper_, &descriptor, section_, &list.block);
  if (rc > 4)
    QSX_THROW(kModule, "QSXAttribRangeOccurrences::oredList(bool)", 1811, std::to_string(rc).c_str());
  if (rc != 0 || !list.block) return nullptr;
  const uint8_t *head = reinterpret_cast<const uint8_t *>(list.block) + QSX_BLOCK_DATA;
  const uint32_t room = (list.block->size - QSX_BLOCK_DATA - QSX_ADX_LIST_HEAD) / QSX_ADX_ITEM;
  uint32_t count = load_u32le(head + 16);
  if (count > room) count = room;
  const int32_t base = primary ? 0 : sliceOf(d->primaryHighest) + 1;
  std::unique_ptr<QSXOccurrences> joined;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = head + QSX_ADX_LIST_HEAD + i * QSX_ADX_ITEM;
    std::unique_ptr<QSXOccurrences> one(
        new QSXDoxOccurrences(cb_, section_, static_cast<int32_t>(load_u32le(e + 4)), base));
    if (!joined) {
      joined = std::move(one);
    } else {
      QSXOccurrences *op = new QSXOperationOccurrences('|', joined.get(), one.get());
      (void)joined.release(); // both operands now belong to op
      (void)one.release();
      joined.reset(op);
    }
  }
  return joined.release();
}

// ---- the query's occurrence list and the access lists -----------------------------------------

QSXTextQueryOccurrences::QSXTextQueryOccurrences(Zebsyscb *cb, int16_t listNumber, int32_t firstSlice)
    : cb_(cb), listNumber_(listNumber), firstSlice_(firstSlice) {}

QSXTextQueryOccurrences::~QSXTextQueryOccurrences() { delete inner_; }

int QSXTextQueryOccurrences::access() {
  uint8_t key[12];
  qsx_list_key(key, listNumber_, "QURYOCCL", 0);
  uint8_t record[QSX_LIST_RECORD];
  uint8_t *buffer = record;
  const int rc = qsxsd02_get_record(cb_, key, &buffer, sizeof record, 24);
  const int reason = qsxsd_reason(cb_);
  if (rc == 4 && reason == 0) return 0;
  if (rc != 0)
    QSX_THROW(kModule, "QSXTextQueryOccurrences::access()", 1811, std::to_string(rc).c_str(),
              std::to_string(reason).c_str());
  delete inner_;
  inner_ = nullptr;
  // A list without slices (kind 'S', or no directory) holds no document.
  if (load_u16le(record) >= QSX_LIST_DATA0 && record[32] != 'S' && load_u16le(record + 48) != 0)
    inner_ = new QSXListOccurrences(cb_, listNumber_, "QURYOCCL", firstSlice_);
  return 1;
}

int QSXTextQueryOccurrences::getNextSpan(QSXBitString &span) {
  if (inner_) return inner_->getNextSpan(span);
  span.newEmpty();
  return 0;
}

QSXAccessListOccurrences::QSXAccessListOccurrences(Zebsyscb *cb)
    : inner_(cb, cb->dbar ? cb->dbar->accessListNumber : 0, "ACCSOCCL") {}

QSXDeletionListOccurrences::QSXDeletionListOccurrences(Zebsyscb *cb)
    : inner_(cb, cb->dbar ? cb->dbar->accessListNumber : 0, "ACCSDELS") {}
