// The attribute index update: the sorted attribute records of an update collection merged with
// the attribute index (ADX) of the update copy into the ADX of the new copy.
//
// Purpose: the ADX keeps one value entry per distinct attribute value; per attribute section an
// item names the chain of DOX units (2048 documents each, no occurrence data) of the documents
// that carry the value. The update writes the new copy's ADX from both inputs in one pass.
//
// Design: both inputs are in ascending value order (the records by value, then section and
// document). Per value: new only -> its records become items, section by section, units built
// from the documents; old only -> its entry is copied, every item's chain copied unit by unit into
// the new DOX; both -> the sections are merged in ascending order, a section in both copies the
// old chain, keeps its last unit in hand and goes on with the new documents (new documents carry
// numbers above every indexed one, so a chain stays in ascending unit order).
//
// Invariants:
//   (1) Only the new copy (the CWA's target letter) is written; the update copy is only read.
//   (2) Values compare as floats (-0.0 equals 0.0); a NaN sorts after every number and equals
//       another NaN, as the attribute sort orders them.
//   (3) A document is counted once per item: when its bit in the unit was clear.
//   (4) Entry items are written ascending by section; the entry buffer grows in steps of 20 items.
//   (5) A chain's first write starts it ('Y') and gives the item's position; later units append.
//
// Value entry (little-endian): u16 length 8 + 10 n, f32 value, u16 n, n items {u16 section, u32
// first DOX unit position, u32 document count}: the item layout the ADX range lookup reads (the
// chain's position in the first word). DOX unit: {u32 unit, u32 0xFFFFFFFF (no occurrence data),
// 256-byte bit map, number n at byte (n & 0x7FF) >> 3, bit 0x80 >> (n & 7)}.
//
// Failure: every failure throws; the new copy's tables are then incomplete and the run's failure
// keeps the current copies in use.
#include "engine/update/attributeprocessor.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxattrp";
const char kFunction[] = "QSXAttributeProcessor";
constexpr uint32_t kUnitBatch = 32;

int compareValues(float a, float b) { return compareAttributeValues(a, b); }

float floatAt(const uint8_t *p) {
  const uint32_t bits = load_u32le(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void storeFloat(uint8_t *p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  store_u32le(p, bits);
}

uint8_t *dataOf(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

} // namespace

// Invariant (2).
int compareAttributeValues(float a, float b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

QSXAttributeProcessor::QSXAttributeProcessor(Zebsyscb *cb, QSXAttributeHandler *handler,
                                             uint8_t kind)
    : cb_(cb), handler_(handler), kind_(kind) {}

QSXAttributeProcessor::~QSXAttributeProcessor() {
  if (poolOpen_) (void)qsxsd07_close_dataset(cb_, "QSXSDU01", 8, 'N');
  if (unit_) g_free(cb_, unit_);
  if (oldUnits_) g_free(cb_, oldUnits_);
  freeWork(work_);
}

void QSXAttributeProcessor::fail(unsigned long message, const char *tag, int line, int result) {
  const std::string t(tag, 4);
  if (result >= 0)
    ::qsxRaise(QSXException(message, t.c_str(), std::to_string(result).c_str()), kModule, kFunction,
               static_cast<unsigned long>(line));
  ::qsxRaise(QSXException(message, t.c_str()), kModule, kFunction, static_cast<unsigned long>(line));
}

void QSXAttributeProcessor::getAdxMemory() {
  uint32_t capacity = capacity_ == 0 ? kGrowth : capacity_;
  while (capacity <= items_) capacity += kGrowth; // invariant (4)
  if (capacity == capacity_) return;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity * kItem + kHead]);
  if (!grown) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::getAdxMemory()");
  if (entry_) std::memcpy(grown.get(), entry_.get(), capacity_ * kItem + kHead);
  entry_ = std::move(grown);
  capacity_ = capacity;
}

uint8_t *QSXAttributeProcessor::item(uint32_t i) { return entry_.get() + kHead + kItem * i; }

void QSXAttributeProcessor::addItem(uint16_t section, uint32_t position, uint32_t count) {
  uint8_t *it = item(items_++);
  store_u16le(it, section);
  store_u32le(it + 2, position);
  store_u32le(it + 6, count);
  if (items_ >= capacity_) getAdxMemory(); // invariant (4)
}

void QSXAttributeProcessor::nextRecord() { newEnded_ = handler_->getAttribute(record_, kind_) != 0; }

void QSXAttributeProcessor::createAndInitNewAdxIndex() {
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, newAdx_, &r, 'C');
  if (r != 0) fail(150, newAdx_, __LINE__);
  qsxdsa02_write_header(cb_, newAdx_, &r, 99, 0);
  if (r != 0) fail(153, newAdx_, __LINE__);
}

// The next value entry of a side's ADX into side.value and a copy of its items; side.ended at
// the end mark. A range record [v, v] (as a copy written by a test builder keeps its values)
// counts as the value entry of v; any other range record ends the value entries.
void QSXAttributeProcessor::readNextIndexAttribute(Side &side) {
  const QSXAdxDescriptor d{{side.adx[0], 'A', 'D', 'X'}, side.adx[0]};
  int rc = 0;
  const uint8_t *view = nullptr;
  int32_t address = 0;
  const uint8_t *r = side.ended ? qsxdsa27_first_adx(cb_, &d, &view, &address, &rc)
                                : qsxdsa27_next_adx_value(cb_, &d, &view, &rc);
  if (rc != 0) fail(154, side.adx, __LINE__);
  side.ended = r == nullptr;
  if (!r) return;
  const uint32_t length = load_u16le(r);
  uint32_t n = 0;
  const uint8_t *items = nullptr;
  if (length >= kHead && (length - kHead) % kItem == 0 && load_u16le(r + 6) * kItem + kHead == length) {
    side.value = floatAt(r + 2);
    n = load_u16le(r + 6);
    items = r + 8;
  } else if (length >= 12 && (length - 12) % kItem == 0 && load_u16le(r + 10) * kItem + 12 == length &&
             compareValues(floatAt(r + 2), floatAt(r + 6)) == 0) {
    side.value = floatAt(r + 2);
    n = load_u16le(r + 10);
    items = r + 12;
  } else {
    side.ended = true;
    return;
  }
  if (n > side.capacity) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n * kItem]);
    if (!grown) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::readNextIndexAttribute()");
    side.bytes = std::move(grown);
    side.capacity = n;
  }
  std::memcpy(side.bytes.get(), items, n * kItem);
  side.items = n;
}

// Opens a side's ADX for reading and reads its first entry: false (side ended) when the copy has
// no ADX (result 23) or no entry. With an entry, or with needDox, its DOX is opened for reading
// too. Failures: 151 (open), 154 (keyword values or entry read).
bool QSXAttributeProcessor::openSide(Side &side, bool needDox) {
  side.ended = true;
  uint8_t r = 0;
  int rc = 0;
  qsxdsa01_open_table(cb_, side.adx, &r, 'R');
  if (r != 0 && r != 23) fail(151, side.adx, __LINE__);
  if (r == 0) {
    qsxdsa19_get_values(cb_, side.adx, &rc, {{99, nullptr}});
    if (rc != 0) fail(154, side.adx, __LINE__);
    readNextIndexAttribute(side);
  }
  if (!side.ended || needDox) {
    qsxdsa01_open_table(cb_, side.dox, &r, 'R');
    if (r != 0) fail(151, side.dox, __LINE__);
    if (!needDox) {
      qsxdsa19_get_values(cb_, side.dox, &rc, {{99, nullptr}});
      if (rc != 0) fail(154, side.dox, __LINE__);
    }
  }
  return !side.ended;
}

void QSXAttributeProcessor::writeNextDoxSpan(bool first, uint32_t *position) {
  unit_->fill = QSX_DOX_ENTRY;
  int rc = 0;
  int32_t address = 0;
  qsxdsa16_write_dox(cb_, newDox_, &rc, first ? 'Y' : 'N', unit_, &address);
  if (rc == 8) fail(161, newDox_, __LINE__);
  if (rc != 0) fail(170, newDox_, __LINE__, rc);
  if (first && position) *position = static_cast<uint32_t>(address); // invariant (5)
  std::memset(dataOf(unit_), 0, 4);
  std::memset(dataOf(unit_) + 8, 0, 256);
  unitOpen_ = false;
}

void QSXAttributeProcessor::addDocumentToSpan(uint32_t document, bool *first, uint32_t *position,
                                              uint32_t *count) {
  uint8_t *d = dataOf(unit_);
  const uint32_t unit = document >> 11;
  if (!unitOpen_ || load_u32le(d) != unit) {
    if (unitOpen_) {
      writeNextDoxSpan(*first, position);
      *first = false;
    }
    store_u32le(d, unit);
    store_u32le(d + 4, QSX_DOX_NO_VALUE);
    unitOpen_ = true;
  }
  const uint32_t at = document & 0x7FF;
  uint8_t &byte = d[8 + (at >> 3)];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (at & 7));
  if (!(byte & bit)) { // invariant (3)
    byte |= bit;
    ++*count;
  }
}

// The new records of one value and section (from the record in hand) into the item items_ and
// its chain; a unit in hand (the old chain's last) goes on with them.
void QSXAttributeProcessor::newSection(float value, uint16_t section) {
  uint8_t *it = item(items_);
  uint32_t position = load_u32le(it + 2), count = load_u32le(it + 6);
  bool first = !chainStarted_;
  while (!newEnded_ && compareValues(record_.value, value) == 0 && record_.sectionId == section) {
    addDocumentToSpan(record_.documentNumber, &first, &position, &count);
    nextRecord();
  }
  if (unitOpen_) {
    writeNextDoxSpan(first, &position);
    first = false;
  }
  chainStarted_ = !first;
  store_u32le(it + 2, position);
  store_u32le(it + 6, count);
}

// Copies the old chain at `address` into a new chain; with keepLast the last unit stays in hand.
void QSXAttributeProcessor::copyChain(uint32_t address, bool keepLast, uint32_t *position) {
  const char *tag = old_.dox;
  bool held = false;
  for (char cont = 'N';; cont = 'Y') {
    int rc = 0;
    qsxdsa15_read_dox(cb_, tag, &rc, static_cast<int32_t>(address), cont, oldUnits_, nullptr);
    if (rc == 8) fail(160, old_.dox, __LINE__);
    if (rc != 0 && rc != 4) fail(170, old_.dox, __LINE__, rc);
    const uint8_t *e = dataOf(oldUnits_);
    for (uint32_t i = 0; i < oldUnits_->count; ++i, e += QSX_DOX_ENTRY) {
      if (held) {
        writeNextDoxSpan(!chainStarted_, position);
        chainStarted_ = true;
      }
      std::memcpy(dataOf(unit_), e, QSX_DOX_ENTRY);
      store_u32le(dataOf(unit_) + 4, QSX_DOX_NO_VALUE);
      held = true;
      unitOpen_ = true;
    }
    if (rc == 0) break;
  }
  if (held && !keepLast) {
    writeNextDoxSpan(!chainStarted_, position);
    chainStarted_ = true;
  }
}

void QSXAttributeProcessor::writeEntry(float value) {
  uint8_t *e = entry_.get();
  store_u16le(e, static_cast<uint16_t>(kHead + kItem * items_));
  storeFloat(e + 2, value);
  store_u16le(e + 6, static_cast<uint16_t>(items_));
  const QSXAdxDescriptor d{{newAdx_[0], 'A', 'D', 'X'}, newAdx_[0]};
  int rc = 0;
  qsxdsa26_access_adx(cb_, e, &d, &rc);
  if (rc != 0) fail(153, newAdx_, __LINE__);
}

void QSXAttributeProcessor::updateNewAttribute() {
  const float value = record_.value;
  items_ = 0;
  while (!newEnded_ && compareValues(record_.value, value) == 0) {
    const uint16_t section = record_.sectionId;
    uint8_t *it = item(items_);
    store_u16le(it, section);
    store_u32le(it + 2, 0);
    store_u32le(it + 6, 0);
    chainStarted_ = false;
    newSection(value, section);
    if (++items_ >= capacity_) getAdxMemory(); // invariant (4)
  }
  writeEntry(value);
}

void QSXAttributeProcessor::updateOldAttribute() {
  items_ = 0;
  for (uint32_t i = 0; i < old_.items; ++i) {
    const uint8_t *old = old_.bytes.get() + kItem * i;
    uint32_t position = 0;
    chainStarted_ = false;
    copyChain(load_u32le(old + 2), false, &position);
    addItem(load_u16le(old), position, load_u32le(old + 6));
  }
  writeEntry(old_.value);
  readNextIndexAttribute(old_);
}

void QSXAttributeProcessor::updateMixNewAndOldAttribute() {
  const float value = old_.value;
  items_ = 0;
  uint32_t o = 0;
  for (;;) {
    const bool newHere = !newEnded_ && compareValues(record_.value, value) == 0;
    const bool oldHere = o < old_.items;
    if (!newHere && !oldHere) break;
    const uint8_t *old = oldHere ? old_.bytes.get() + kItem * o : nullptr;
    const uint16_t oldSection = oldHere ? load_u16le(old) : 0;
    chainStarted_ = false;
    if (oldHere && (!newHere || oldSection < record_.sectionId)) {
      uint32_t position = 0;
      copyChain(load_u32le(old + 2), false, &position);
      addItem(oldSection, position, load_u32le(old + 6));
      ++o;
      continue;
    }
    const uint16_t section = record_.sectionId;
    uint8_t *it = item(items_);
    store_u16le(it, section);
    store_u32le(it + 2, 0);
    store_u32le(it + 6, 0);
    if (oldHere && oldSection == section) { // the old chain, its last unit kept in hand
      uint32_t position = 0;
      copyChain(load_u32le(old + 2), true, &position);
      store_u32le(it + 2, position);
      store_u32le(it + 6, load_u32le(old + 6));
      ++o;
    }
    newSection(value, section);
    if (++items_ >= capacity_) getAdxMemory(); // invariant (4)
  }
  writeEntry(value);
  readNextIndexAttribute(old_);
}

// The DOX unit buffer of the chains written and the batch buffer of the chains read.
void QSXAttributeProcessor::allocUnits(const char *method) {
  if (unit_) return;
  if (qsx_get_block(cb_, &unit_, QSX_BLOCK_DATA + QSX_DOX_ENTRY, "*ATTR SPAN BUFF*", 'n', 1, "WUBSPAN ") != 0 || !unit_)
    QSX_OUT_OF_STORAGE(kModule, method);
  if (qsx_get_block(cb_, &oldUnits_, QSX_BLOCK_DATA + kUnitBatch * QSX_DOX_ENTRY, "*ATTR SPAN READ*", 'n', 1,
                    "WUBSPAN ") != 0 ||
      !oldUnits_)
    QSX_OUT_OF_STORAGE(kModule, method);
}

void QSXAttributeProcessor::updateAttributes() {
  QSXCWA *cwa = cb_->cwa;
  QSXDBAR *dbar = cwa && cwa->dbar ? cwa->dbar : cb_->dbar;
  if (!cwa || !dbar) fail(150, newAdx_, __LINE__);
  newAdx_[0] = newDox_[0] = cwa->dbd->target; // invariant (1)
  nextRecord();
  const char digit = dbar->secondDB;
  old_.ended = true;
  if (digit == '1' || digit == '2') {
    old_.adx[0] = old_.dox[0] = digit;
    (void)openSide(old_, false);
  }
  if (old_.ended && newEnded_) return;
  getAdxMemory();
  allocUnits("QSXAttributeProcessor::updateAttributes()");
  createAndInitNewAdxIndex();
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, newDox_, &r, 'W');
  if (r != 0) fail(152, newDox_, __LINE__);
  while (!old_.ended || !newEnded_) {
    const int order = newEnded_ ? 1 : old_.ended ? -1 : compareValues(record_.value, old_.value);
    if (order < 0) updateNewAttribute();
    else if (order > 0) updateOldAttribute();
    else updateMixNewAndOldAttribute();
  }
  generateRangeSummaries();
  qsxdsa03_close_table(cb_, &r);
  if (r != 0) fail(155, newAdx_, __LINE__);
}

// ---- range summaries ----
//
// After the value entries: first level, one summary per 10 consecutive values (the last group
// fewer), keyed {low, high} at the address of the group's first value entry; second level, per
// index entry of the ADX tree (a leaf page of first-level keys), one summary of the first-level
// summaries of the page. A summary item holds, per section, the union of the documents of its
// range as its own DOX chain. The unions are built in the span pool (session dataset
// "QSXSDU01"): one record per (slot, unit) numbered slot x U + unit, so that one slot's units come
// back in unit order by walking the numbers upward; bit maps are ORed 64 bits at a time.

namespace {

// Set bits per byte value.
struct BitCounts {
  uint16_t n[256];
  constexpr BitCounts() : n() {
    for (int i = 0; i < 256; ++i) n[i] = static_cast<uint16_t>((i & 1) + n[i >> 1]);
  }
};
constexpr BitCounts kBitCounts;

constexpr uint32_t kSpanRecord = 284;
constexpr uint32_t kSpanData = 20;

} // namespace

void QSXAttributeProcessor::getAdxSumMemory() {
  uint32_t capacity = sumCapacity_ ? sumCapacity_ : capacity_ ? capacity_ : kGrowth;
  while (capacity <= sumItems_) capacity += kGrowth;
  if (capacity == sumCapacity_ && summary_) return;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity * kItem + kSumHead]);
  std::unique_ptr<uint16_t[]> sections(new (std::nothrow) uint16_t[capacity]);
  if (!grown || !sections) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::getAdxSumMemory()");
  if (summary_) {
    std::memcpy(grown.get(), summary_.get(), sumItems_ * kItem + kSumHead);
    std::memcpy(sections.get(), sumSections_.get(), sumItems_ * sizeof(uint16_t));
  }
  summary_ = std::move(grown);
  sumSections_ = std::move(sections);
  sumCapacity_ = capacity;
}

uint32_t QSXAttributeProcessor::spanNumber(uint32_t slot, uint32_t unit) {
  const uint64_t n = static_cast<uint64_t>(slot) * units_ + unit;
  if (unit >= units_ || n > kMaxSpanNumber) // a number past the slot would alias the next one
    ::qsxRaise(QSXException(582, "WUBSPAN ", std::to_string(kMaxSpanNumber).c_str()), kModule, kFunction,
               __LINE__);
  return static_cast<uint32_t>(n);
}

bool QSXAttributeProcessor::getSdmSpanPool(uint32_t *number, int mode) {
  store_u32le(span_ + 16, *number);
  uint8_t key[12];
  std::memcpy(key, span_ + 8, 12);
  uint8_t *to = span_;
  const int rc = qsxsd02_get_record(cb_, key, &to, kSpanRecord, mode);
  if (rc == 4) return false; // no such record
  if (rc != 0 || load_u16le(span_) != kSpanRecord)
    ::qsxRaise(QSXException(583, "QSXSDU01", std::to_string(rc).c_str()), kModule, kFunction, __LINE__);
  *number = load_u32le(span_ + 16);
  return true;
}

void QSXAttributeProcessor::putSdmSpanPool(uint32_t number) {
  store_u16le(span_, kSpanRecord);
  std::memcpy(span_ + 8, "WUBSPAN ", 8);
  store_u32le(span_ + 16, number);
  const int rc = qsxsd03_put_record(cb_, span_);
  if (rc >= 5) ::qsxRaise(QSXException(582, "QSXSDU01", std::to_string(rc).c_str()), kModule, kFunction, __LINE__);
}

void QSXAttributeProcessor::relSdmSpanPool(uint32_t number) {
  uint8_t key[12];
  std::memcpy(key, "WUBSPAN ", 8);
  store_u32le(key + 8, number);
  const int rc = qsxsd04_release_records(cb_, key, 12);
  if (rc != 0) ::qsxRaise(QSXException(584, "QSXSDU01", std::to_string(rc).c_str()), kModule, kFunction, __LINE__);
}

// Reads the next units of the new DOX chain at `position` into oldUnits_: *more 'N' starts the
// chain and comes back 'Y' while units follow.
void QSXAttributeProcessor::readNewDoxSpan(uint32_t position, char *more) {
  int rc = 0;
  qsxdsa15_read_dox(cb_, newDox_, &rc, static_cast<int32_t>(position), *more, oldUnits_, nullptr);
  if (rc == 8) fail(160, newDox_, __LINE__);
  if (rc != 0 && rc != 4) fail(170, newDox_, __LINE__, rc);
  *more = rc == 4 ? 'Y' : 'N';
}

// The units of the chain at `position` into the pool under `slot`: ORed into a record that is
// there (orMode), copied otherwise.
void QSXAttributeProcessor::mergeChain(uint32_t slot, uint32_t position, bool orMode) {
  char more = 'N';
  do {
    readNewDoxSpan(position, &more);
    const uint8_t *e = dataOf(oldUnits_);
    for (uint32_t i = 0; i < oldUnits_->count; ++i, e += QSX_DOX_ENTRY) {
      uint32_t number = spanNumber(slot, load_u32le(e));
      const uint32_t want = number;
      if (orMode && getSdmSpanPool(&number, 24) && number == want) {
        uint8_t *map = span_ + kSpanData + 8;
        for (int w = 0; w < 256; w += 8) {
          uint64_t a, b;
          std::memcpy(&a, map + w, 8);
          std::memcpy(&b, e + 8 + w, 8);
          a |= b;
          std::memcpy(map + w, &a, 8);
        }
      } else {
        std::memcpy(span_ + kSpanData, e, QSX_DOX_ENTRY);
      }
      store_u32le(span_ + kSpanData + 4, QSX_DOX_NO_VALUE);
      putSdmSpanPool(want);
    }
  } while (more == 'Y');
}

void QSXAttributeProcessor::startSummary(float low) {
  sumLow_ = sumHigh_ = low;
  sumItems_ = 0;
}

void QSXAttributeProcessor::addToRangeSummary(const uint8_t *items, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *it = items + kItem * i;
    const uint16_t section = load_u16le(it);
    uint32_t slot = 0;
    while (slot < sumItems_ && sumSections_[slot] != section) ++slot;
    if (slot < sumItems_) {
      mergeChain(slot, load_u32le(it + 2), true);
      continue;
    }
    std::memcpy(summary_.get() + kSumHead + kItem * slot, it, kItem);
    sumSections_[slot] = section;
    ++sumItems_;
    mergeChain(slot, load_u32le(it + 2), false);
    if (sumItems_ >= sumCapacity_) getAdxSumMemory();
  }
}

void QSXAttributeProcessor::writeRangeSummary(int32_t position) {
  uint8_t *h = summary_.get();
  store_u16le(h, static_cast<uint16_t>(kSumHead + kItem * sumItems_));
  storeFloat(h + 2, sumLow_);
  storeFloat(h + 6, sumHigh_);
  store_u16le(h + 10, static_cast<uint16_t>(sumItems_));
  // Items ascending by section: slots in the order of their sections (insertion sort: the
  // sections of a summary come mostly in order already).
  std::unique_ptr<uint32_t[]> order(new (std::nothrow) uint32_t[sumItems_ ? sumItems_ : 1]);
  if (!order) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::writeRangeSummary()");
  for (uint32_t i = 0; i < sumItems_; ++i) {
    uint32_t j = i;
    while (j > 0 && sumSections_[order[j - 1]] > sumSections_[i]) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = i;
  }
  for (uint32_t k = 0; k < sumItems_; ++k) {
    const uint32_t slot = order[k];
    uint32_t count = 0, chain = 0;
    bool first = true;
    uint32_t number = spanNumber(slot, 0);
    const uint64_t end = static_cast<uint64_t>(number) + units_;
    while (number < end && getSdmSpanPool(&number, 20) && number < end) {
      std::memcpy(dataOf(unit_), span_ + kSpanData, QSX_DOX_ENTRY);
      const uint8_t *map = span_ + kSpanData + 8;
      for (int b = 0; b < 256; ++b) count += kBitCounts.n[map[b]];
      unitOpen_ = true;
      writeNextDoxSpan(first, &chain);
      first = false;
      relSdmSpanPool(number);
      ++number;
    }
    // The work record: the items go behind the head in section order.
    uint8_t *it = h + kSumHead + kItem * k;
    store_u16le(it, sumSections_[slot]);
    store_u32le(it + 2, chain);
    store_u32le(it + 6, count);
  }
  for (uint32_t k = 0; k < sumItems_; ++k) sumSections_[k] = load_u16le(h + kSumHead + kItem * k);
  const QSXAdxDescriptor d{{newAdx_[0], 'A', 'D', 'X'}, newAdx_[0]};
  int rc = 0;
  qsxdsa26_write_summary(cb_, h, &d, position, &rc);
  if (rc != 0) fail(153, newAdx_, __LINE__);
}

void QSXAttributeProcessor::generateRangeSummaries() {
  const QSXAdxDescriptor d{{newAdx_[0], 'A', 'D', 'X'}, newAdx_[0]};
  const uint8_t end[2] = {0, 0};
  int rc = 0;
  qsxdsa26_access_adx(cb_, end, &d, &rc); // the end of the value entries
  if (rc != 0) fail(153, newAdx_, __LINE__);
  getAdxSumMemory();
  if (qsxsd01_open_dataset(cb_, "QSXSDU01", 8, 'N') != 0)
    ::qsxRaise(QSXException(545, "QSXSDU01"), kModule, kFunction, __LINE__);
  poolOpen_ = true;
  std::memset(span_, 0, sizeof span_);
  store_u16le(span_, kSpanRecord);
  std::memcpy(span_ + 8, "WUBSPAN ", 8);
  units_ = cb_->docListUnits;

  // First level: groups of 10 value entries.
  const uint8_t *view = nullptr;
  int32_t at = 0;
  const uint8_t *r = qsxdsa27_first_adx(cb_, &d, &view, &at, &rc);
  if (rc != 0) fail(154, newAdx_, __LINE__);
  while (r) {
    const int32_t groupAt = at;
    startSummary(floatAt(r + 2));
    for (int n = 0; r && n < 10; ++n) {
      sumHigh_ = floatAt(r + 2);
      addToRangeSummary(r + kHead, load_u16le(r + 6));
      r = n < 9 ? qsxdsa27_next_adx_value(cb_, &d, &view, &rc)
                : qsxdsa27_next_adx_free(cb_, &d, &view, &at, &rc);
      if (rc != 0) fail(154, newAdx_, __LINE__);
    }
    writeRangeSummary(groupAt);
  }

  // Second level: per index entry, the first-level summaries of its page.
  int32_t page = 0, position = 0;
  float first = 0, low = 0, high = 0;
  while (qsxdsa27_next_index_entry(cb_, &d, &page, &first, &low, &high, &position) == 0) {
    startSummary(first);
    sumHigh_ = high;
    for (;;) {
      const uint8_t *s = qsxdsa27_next_adx_key(cb_, &d, &view, &rc);
      if (rc != 0) fail(154, newAdx_, __LINE__);
      // Records that run out or pass the entry's last range: the order failure.
      if (!s || load_u16le(s) < kSumHead || (load_u16le(s) - kSumHead) % kItem != 0 ||
          compareValues(floatAt(s + 2), low) > 0)
        fail(157, newAdx_, __LINE__);
      const float sLow = floatAt(s + 2), sHigh = floatAt(s + 6);
      addToRangeSummary(s + kSumHead, load_u16le(s + 10));
      if (compareValues(sLow, low) == 0 && compareValues(sHigh, high) == 0) break;
    }
    writeRangeSummary(position);
  }
  poolOpen_ = false;
  if (qsxsd07_close_dataset(cb_, "QSXSDU01", 8, 'N') != 0)
    ::qsxRaise(QSXException(545, "QSXSDU01"), kModule, kFunction, __LINE__);
}
