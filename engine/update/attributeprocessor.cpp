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
#include "engine/kernel/utilities.h"
#include "engine/kernel/workarea.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxattrp";
const char kFunction[] = "QSXAttributeProcessor";
constexpr uint32_t kUnitBatch = 32;

// Invariant (2): -1, 0 or 1.
int compareValues(float a, float b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

float floatAt(const uint8_t *p) {
  const uint32_t bits = load_u32le(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint8_t *dataOf(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

} // namespace

QSXAttributeProcessor::QSXAttributeProcessor(Zebsyscb *cb, QSXAttributeHandler *handler,
                                             uint8_t kind)
    : cb_(cb), handler_(handler), kind_(kind) {}

QSXAttributeProcessor::~QSXAttributeProcessor() {
  if (unit_) g_free(cb_, unit_);
  if (oldUnits_) g_free(cb_, oldUnits_);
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

// The next value entry of the old ADX into oldValue_ and a copy of its items; oldEnded_ at the
// end mark. A range record [v, v] (as a copy written by a test builder keeps its values) counts
// as the value entry of v; any other range record ends the value entries.
void QSXAttributeProcessor::readNextIndexAttribute() {
  const QSXAdxDescriptor d{{oldAdx_[0], 'A', 'D', 'X'}, oldAdx_[0]};
  int rc = 0;
  const uint8_t *view = nullptr;
  int32_t address = 0;
  const uint8_t *r = oldEnded_ ? qsxdsa27_first_adx(cb_, &d, &view, &address, &rc)
                               : qsxdsa27_next_adx_value(cb_, &d, &view, &rc);
  if (rc != 0) fail(154, oldAdx_, __LINE__);
  oldEnded_ = r == nullptr;
  if (!r) return;
  const uint32_t length = load_u16le(r);
  uint32_t n = 0;
  const uint8_t *items = nullptr;
  if (length >= kHead && (length - kHead) % kItem == 0 && load_u16le(r + 6) * kItem + kHead == length) {
    oldValue_ = floatAt(r + 2);
    n = load_u16le(r + 6);
    items = r + 8;
  } else if (length >= 12 && (length - 12) % kItem == 0 && load_u16le(r + 10) * kItem + 12 == length &&
             compareValues(floatAt(r + 2), floatAt(r + 6)) == 0) {
    oldValue_ = floatAt(r + 2);
    n = load_u16le(r + 10);
    items = r + 12;
  } else {
    oldEnded_ = true;
    return;
  }
  if (n > oldCapacity_) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[n * kItem]);
    if (!grown) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::readNextIndexAttribute()");
    oldItemBytes_ = std::move(grown);
    oldCapacity_ = n;
  }
  std::memcpy(oldItemBytes_.get(), items, n * kItem);
  oldItems_ = n;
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
  const char *tag = oldDox_;
  bool held = false;
  for (char cont = 'N';; cont = 'Y') {
    int rc = 0;
    qsxdsa15_read_dox(cb_, tag, &rc, static_cast<int32_t>(address), cont, oldUnits_, nullptr);
    if (rc == 8) fail(160, oldDox_, __LINE__);
    if (rc != 0 && rc != 4) fail(170, oldDox_, __LINE__, rc);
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
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  store_u32le(e + 2, bits);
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
  for (uint32_t i = 0; i < oldItems_; ++i) {
    const uint8_t *old = oldItemBytes_.get() + kItem * i;
    uint32_t position = 0;
    chainStarted_ = false;
    copyChain(load_u32le(old + 2), false, &position);
    addItem(load_u16le(old), position, load_u32le(old + 6));
  }
  writeEntry(oldValue_);
  readNextIndexAttribute();
}

void QSXAttributeProcessor::updateMixNewAndOldAttribute() {
  const float value = oldValue_;
  items_ = 0;
  uint32_t o = 0;
  for (;;) {
    const bool newHere = !newEnded_ && compareValues(record_.value, value) == 0;
    const bool oldHere = o < oldItems_;
    if (!newHere && !oldHere) break;
    const uint8_t *old = oldHere ? oldItemBytes_.get() + kItem * o : nullptr;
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
  readNextIndexAttribute();
}

void QSXAttributeProcessor::updateAttributes() {
  QSXCWA *cwa = cb_->cwa;
  QSXDBAR *dbar = cwa && cwa->dbar ? cwa->dbar : cb_->dbar;
  if (!cwa || !dbar) fail(150, newAdx_, __LINE__);
  newAdx_[0] = newDox_[0] = cwa->dbd->target; // invariant (1)
  nextRecord();
  const char digit = dbar->secondDB;
  oldEnded_ = true;
  bool haveOld = false;
  if (digit == '1' || digit == '2') {
    oldAdx_[0] = oldDox_[0] = digit;
    uint8_t r = 0;
    qsxdsa01_open_table(cb_, oldAdx_, &r, 'R');
    if (r != 0 && r != 23) fail(151, oldAdx_, __LINE__);
    if (r == 0) {
      int rc = 0;
      qsxdsa19_get_values(cb_, oldAdx_, &rc, {{99, nullptr}});
      if (rc != 0) fail(154, oldAdx_, __LINE__);
      readNextIndexAttribute();
      haveOld = !oldEnded_;
      if (haveOld) {
        qsxdsa01_open_table(cb_, oldDox_, &r, 'R');
        if (r != 0) fail(151, oldDox_, __LINE__);
        qsxdsa19_get_values(cb_, oldDox_, &rc, {{99, nullptr}});
        if (rc != 0) fail(154, oldDox_, __LINE__);
      }
    }
  }
  if (oldEnded_ && newEnded_) return;
  getAdxMemory();
  if (!unit_) {
    if (qsx_get_block(cb_, &unit_, QSX_BLOCK_DATA + QSX_DOX_ENTRY, "*ATTR SPAN BUFF*", 'n', 1, "WUBSPAN ") != 0 ||
        !unit_)
      QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::updateAttributes()");
    if (qsx_get_block(cb_, &oldUnits_, QSX_BLOCK_DATA + kUnitBatch * QSX_DOX_ENTRY, "*ATTR SPAN READ*", 'n', 1,
                      "WUBSPAN ") != 0 ||
        !oldUnits_)
      QSX_OUT_OF_STORAGE(kModule, "QSXAttributeProcessor::updateAttributes()");
  }
  createAndInitNewAdxIndex();
  uint8_t r = 0;
  qsxdsa01_open_table(cb_, newDox_, &r, 'W');
  if (r != 0) fail(152, newDox_, __LINE__);
  while (!oldEnded_ || !newEnded_) {
    const int order = newEnded_ ? 1 : oldEnded_ ? -1 : compareValues(record_.value, oldValue_);
    if (order < 0) updateNewAttribute();
    else if (order > 0) updateOldAttribute();
    else updateMixNewAndOldAttribute();
  }
  // The end of the value entries.
  const uint8_t end[2] = {0, 0};
  const QSXAdxDescriptor d{{newAdx_[0], 'A', 'D', 'X'}, newAdx_[0]};
  int rc = 0;
  qsxdsa26_access_adx(cb_, end, &d, &rc);
  if (rc != 0) fail(153, newAdx_, __LINE__);
  qsxdsa03_close_table(cb_, &r);
  if (r != 0) fail(155, newAdx_, __LINE__);
}
