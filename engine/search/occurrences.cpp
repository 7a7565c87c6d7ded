// Slice producers of the attribute conditions and the query-result access.
#include "engine/search/occurrences.h"

#include <cstring>
#include <new>

#include "services/error/reason.h"
#include "services/error/exception.h"

namespace {
// Zeroing the whole block also sets refCount to 0, which already means one owner, so callers fill
// in only the base and the flags or map.
QSXBitStringBuffer *allocate() {
  QSXBitStringBuffer *b = new QSXBitStringBuffer();
  std::memset(b, 0, sizeof *b);
  return b;
}
} // namespace

QSXBitString::QSXBitString() { newEmpty(); }

QSXBitString::QSXBitString(const QSXBitString &other) : b_(other.b_) { ++b_->refCount; }

QSXBitString &QSXBitString::operator=(const QSXBitString &other) {
  // Needed for self-assignment: drop() nulls b_, so the last assignment would otherwise copy that
  // null back.
  if (other.b_ == b_) return *this;
  ++other.b_->refCount;
  drop();
  b_ = other.b_;
  return *this;
}

QSXBitString::~QSXBitString() { drop(); }

// refCount counts the handles beyond the first: after one copy it is 1, the first drop lowers it
// to 0 and the second deletes the block.
void QSXBitString::drop() {
  if (!b_) return;
  if (b_->refCount > 0)
    --b_->refCount;
  else
    delete b_;
  b_ = nullptr;
}

void QSXBitString::newEmpty() {
  QSXBitStringBuffer *b = allocate();
  b->base = -1;
  b->allClear = 1;
  drop();
  b_ = b;
}

// The bytes are copied before drop(), so `bits` may point into the block this handle is about to
// give up.
void QSXBitString::newFromWords(const uint8_t *bits, int32_t base) {
  QSXBitStringBuffer *b = allocate();
  b->base = base;
  b->expanded = 1;
  std::memcpy(b->bits, bits, sizeof b->bits);
  drop();
  b_ = b;
}

void QSXBitString::newFromState(char state, int32_t base) {
  QSXBitStringBuffer *b = allocate();
  b->base = base;
  if (state == '1')
    b->allSet = 1;
  else
    b->allClear = 1;
  drop();
  b_ = b;
}

void QSXBitString::unique() {
  if (b_->refCount == 0) return;
  QSXBitStringBuffer *b = allocate();
  std::memcpy(b, b_, sizeof *b);
  // The copy brought the shared block's count along; the new block has just this handle.
  b->refCount = 0;
  --b_->refCount;
  b_ = b;
}

void QSXBitString::materialise() {
  unique();
  if (b_->expanded && !b_->allSet && !b_->allClear) return;
  // The fill value depends on allSet, so the flags may be cleared only afterwards.
  std::memset(b_->bits, b_->allSet ? 0xFF : 0x00, sizeof b_->bits);
  b_->allSet = b_->allClear = 0;
  b_->expanded = 1;
}

bool QSXBitString::empty() const {
  if (b_->allSet) return false;
  if (b_->allClear) return true;
  for (unsigned char c : b_->bits)
    if (c) return false;
  return true;
}

bool QSXBitString::test(int d) const {
  if (d < 0 || d >= QSX_PAGE_DOCS) return false;
  if (b_->allSet) return true;
  if (b_->allClear) return false;
  // The highest bit comes first: document 10 is bit 0x20 of byte 1.
  return (b_->bits[d / 8] & (0x80 >> (d % 8))) != 0;
}

int QSXOccurrences::getNextSpan(QSXBitString &) { return 0; }
void QSXOccurrences::setRange(float, float) {}
void QSXOccurrences::restartAt(int32_t) {}

namespace {
// The lists a slice producer may read; any other name is a fault of the caller.
const char *checkedListName(Zebsyscb *cb, const char name8[8]) {
  for (const char *allowed : {"QURYOCCL", "ACCSOCCL", "ACCSDELS"})
    if (std::memcmp(name8, allowed, 8) == 0) return name8;
  g_abend_func(cb, "CSA2A", nullptr, "qsxsocc", __LINE__);
}
} // namespace

QSXListOccurrences::QSXListOccurrences(Zebsyscb *cb, int16_t listNumber, const char name8[8],
                                       int32_t firstSlice)
    : reader_(cb, listNumber, checkedListName(cb, name8)), next_(firstSlice < 0 ? 0 : firstSlice) {}

// A page read ahead stays pending until its slice is due. With next_ at 3 and page 5 pending, two
// calls deliver empty slices 3 and 4, and the third delivers page 5. After the last page the
// answer is 0, without trailing empty slices.
int QSXListOccurrences::getNextSpan(QSXBitString &span) {
  // The next page not below the slice to deliver.
  while (!hasPending_ && !ended_) {
    if (reader_.next(&pending_) != 0)
      ended_ = true;
    else if (pending_.page >= next_)
      hasPending_ = true;
  }
  if (!hasPending_) {
    span.newEmpty();
    return 0;
  }
  const int32_t slice = next_++;
  const int32_t base = slice * QSX_PAGE_DOCS;
  if (slice < pending_.page) { // the list has no documents in this slice
    span.newFromState('0', base);
    return 1;
  }
  hasPending_ = false;
  if (pending_.state == 'X') {
    uint8_t bits[QSX_PAGE_BYTES] = {};
    // count is the index of the last stored byte: 9 copies 10 bytes and the rest of the map stays
    // zero.
    const int n = pending_.count + 1;
    std::memcpy(bits, pending_.bytes, static_cast<size_t>(n < QSX_PAGE_BYTES ? n : QSX_PAGE_BYTES));
    span.newFromWords(bits, base);
  } else {
    span.newFromState(pending_.state, base);
  }
  return 1;
}

QSXOperationOccurrences::QSXOperationOccurrences(char op, QSXOccurrences *left, QSXOccurrences *right)
    : op_(op), left_(left), right_(right) {}

QSXOperationOccurrences::~QSXOperationOccurrences() {
  delete left_;
  delete right_;
}

void QSXOperationOccurrences::setRange(float lower, float upper) {
  if (right_) right_->setRange(lower, upper);
  if (left_) left_->setRange(lower, upper);
}

// Both operands must stand at the same slice, since getNextSpan pairs their results call by call.
void QSXOperationOccurrences::restartAt(int32_t slice) {
  if (right_) right_->restartAt(slice);
  if (left_) left_->restartAt(slice);
}

int QSXOperationOccurrences::getNextSpan(QSXBitString &span) {
  if (op_ != '&' && op_ != '|' && op_ != 'X')
    QSX_THROW("qsxsocc", "QSXOperationOccurrences::getNextSpan(QSXBitString&)", 1812);
  QSXBitString left;
  // Both operands advance on every call, even when one result decides the outcome, so they stay in
  // step.
  const int gotRight = right_ ? right_->getNextSpan(span) : 0;
  const int gotLeft = left_ ? left_->getNextSpan(left) : 0;
  // An exhausted or missing right operand may leave the caller's old slice in span.
  if (!gotRight) span.newEmpty();
  if (!gotRight && !gotLeft) return 0;
  // An empty block has base -1; the slice number then comes from the left operand.
  if (span.block().base == -1 && left.block().base != -1) span.mutableBlock().base = left.block().base;
  if (op_ == '|') {
    if (left.empty()) return 1;
    span.materialise();
    left.materialise();
    for (int j = 0; j < QSX_PAGE_BYTES; ++j) span.mutableBlock().bits[j] |= left.block().bits[j];
  } else {
    // With nothing on the right, both '&' and 'X' give an empty slice. Otherwise, for right 0xF0
    // and left 0x30, '&' gives 0x30 and 'X' gives 0xC0.
    if (span.empty()) return 1;
    span.materialise();
    left.materialise();
    QSXBitStringBuffer &s = span.mutableBlock();
    for (int j = 0; j < QSX_PAGE_BYTES; ++j)
      s.bits[j] = op_ == '&' ? (s.bits[j] & left.block().bits[j])
                             : static_cast<unsigned char>(s.bits[j] & ~left.block().bits[j]);
  }
  return 1;
}
