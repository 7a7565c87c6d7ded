// Document storage: parts of document text over a segment array that can swap to a file.
//
// Design. QSXDocParts is a storage handler whose positions name a document part by its number
// (parts are numbered 0, 1, ... in sequence order, so the number is the index), the byte inside
// that part's segment, and the part's end as segment size. A part is the stretch [begin, end) of
// one logical segment of the QSXAdvancedByteArray; the document text is the parts' bytes in
// order. Writing past a part's end either moves the part's bytes to the start of a new segment
// (when that gives room) or cuts the part at the position and continues in new parts.
//
// QSXAdvancedByteArray keeps `slotCount` memory slots. Without a swap directory a full array
// grows by the initial slot count. With one, logical segments get numbers through the index and
// a full array writes the oldest logical segment after 0 to the swap file and reuses its memory;
// addressing a segment that is out reads it back (which may push out another).
//
// Swap file layout: logical segment k (k >= 1) at byte (k - 1) * segmentSize, segmentSize raw
// bytes each. Created exclusively in the swap directory ("kovbuf" + two drawn characters + "." +
// three process-id digits, O_CREAT | O_EXCL, mode 0600; a name that exists is never reused or
// followed), at the first swap; closed and removed by the array's destructor. A crash leaves the
// file behind; it holds only copies of document text.
//
// Invariants:
//   (1) Every part's end is at most the segment size, and every copy into or out of a part stays
//       inside [offset, end) of that part's segment memory, so no position reaches outside a
//       segment; reads behind the last part raise QSXException 116 with the position unchanged.
//   (2) Parts are only appended; part i has number i.
//   (3) Logical segment 0 is never swapped out.
//   (4) A pointer to segment memory is used only until the next allocation or swap.
//
// Locks: none; the storage and its swap file belong to one thread.
#include "services/buffer/docparts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "services/error/exception.h"
#include "services/error/holders.h"
#include "services/trace/trace.h"

namespace {
const char *const kModule = "docparts";
// Trace ids of the swap methods: component 6 (common services), class QSXAdvancedByteArray.
const unsigned short kTraceComponent = 6;
const unsigned short kTraceFunction = 8;
} // namespace

#define PARTS_ERROR(fn) QSX_THROW(kModule, fn, 116, fn)

// ---------------------------------------------------------------------------------------------
// QSXByteArrayIndex

QSXByteArrayIndex::QSXByteArrayIndex(unsigned long n)
    : capacity(static_cast<uint32_t>(n)), used(0), growth(static_cast<uint32_t>(n)), entries(n, -1) {}

long QSXByteArrayIndex::getIndexEntryAtPosition(unsigned long p) const {
  if (!hasIndex()) return static_cast<long>(p);
  return p < used ? entries[p] : -1;
}

unsigned long QSXByteArrayIndex::setNextIndexEntry(long v) {
  if (!hasIndex()) return static_cast<unsigned long>(v);
  if (used >= capacity) expand();
  entries[used] = static_cast<int32_t>(v);
  return used++;
}

void QSXByteArrayIndex::setIndexEntryAtPosition(unsigned long &p, long v) {
  if (!hasIndex()) {
    p = static_cast<unsigned long>(v);
    return;
  }
  if (p == 0 && used == 0) {
    p = setNextIndexEntry(v);
    return;
  }
  if (p == 0) {
    // Logical segment 0 exists already: p 0 asks for a new logical segment.
    p = setNextIndexEntry(v);
    return;
  }
  while (p >= used) setNextIndexEntry(-1);
  entries[p] = static_cast<int32_t>(v);
}

unsigned long QSXByteArrayIndex::getFirstSwappablePosition() const {
  if (used < 2) return 1;
  for (unsigned long p = 1; p < used; ++p)
    if (entries[p] != -1) return p;
  return used;
}

void QSXByteArrayIndex::expand() {
  uint32_t by = growth ? growth : 10;
  capacity += by;
  entries.resize(capacity, -1);
}

// ---------------------------------------------------------------------------------------------
// QSXAdvancedByteArray

QSXAdvancedByteArray::QSXAdvancedByteArray(unsigned long slots, unsigned long segmentSize,
                                           const QSXLocation *swapDir)
    : QSXAdvancedByteArray(slots, segmentSize, swapDir ? swapDir->get_value() : nullptr) {}

QSXAdvancedByteArray::QSXAdvancedByteArray(unsigned long slots, unsigned long segmentSize,
                                           const char *swapDir)
    : initialSlots_(static_cast<uint32_t>(slots ? slots : 1)), slotCount_(initialSlots_),
      nextSlot_(0), segmentSize_(static_cast<uint32_t>(segmentSize ? segmentSize : 1)),
      slots_(initialSlots_) {
  if (swapDir && *swapDir) {
    swapDir_ = swapDir;
    if (swapDir_.back() != '/') swapDir_ += '/';
    index_ = QSXByteArrayIndex(10UL * initialSlots_);
  }
}

QSXAdvancedByteArray::~QSXAdvancedByteArray() {
  if (swapFd_.valid()) {
    swapFd_.reset();
    (void)coSysCalls().unlink(swapName_.c_str());
  }
}

unsigned long QSXAdvancedByteArray::slotOf(unsigned long k) const {
  long e = index_.getIndexEntryAtPosition(k);
  return e < 0 ? slotCount_ : static_cast<unsigned long>(e);
}

unsigned char *QSXAdvancedByteArray::getSegmentAddress(unsigned long k) {
  unsigned long slot = slotOf(k);
  if (slot >= slotCount_) {
    if (swapDir_.empty() || k == 0 || k >= index_.used) return nullptr;
    swapIn(k);
    slot = slotOf(k);
    if (slot >= slotCount_) return nullptr;
  }
  return slots_[slot].memory.get();
}

void QSXAdvancedByteArray::takeSlot(unsigned long slot, unsigned long &k) {
  QSXByteArrayEntry &e = slots_[slot];
  if (!e.memory) e.memory.reset(new unsigned char[segmentSize_]());
  e.inUse = true;
  index_.setIndexEntryAtPosition(k, static_cast<long>(slot));
  nextSlot_ = static_cast<uint32_t>((slot + 1) % slotCount_);
}

int QSXAdvancedByteArray::allocate(unsigned long &k) {
  for (;;) {
    if (nextSlot_ < slotCount_ && !slots_[nextSlot_].inUse) {
      takeSlot(nextSlot_, k);
      return 1;
    }
    for (unsigned long i = 0; i < slotCount_; ++i) {
      if (!slots_[i].inUse) {
        takeSlot(i, k);
        return 1;
      }
    }
    if (swapDir_.empty()) {
      enlarge();
      continue;
    }
    return swapOut(k);
  }
}

int QSXAdvancedByteArray::insertSegment(unsigned long &slot, unsigned char *memory) {
  for (unsigned long i = 0; i < slotCount_; ++i) {
    if (!slots_[i].inUse) {
      slots_[i].memory.reset(memory);
      slots_[i].inUse = true;
      slot = i;
      return 1;
    }
  }
  return 0;
}

unsigned long QSXAdvancedByteArray::adoptSegment(unsigned char *memory) {
  unsigned long slot = 0;
  if (!insertSegment(slot, memory)) {
    enlarge();
    (void)insertSegment(slot, memory);
  }
  if (!index_.hasIndex()) return slot;
  return index_.setNextIndexEntry(static_cast<long>(slot));
}

void QSXAdvancedByteArray::freeSegment(unsigned long k, int release) {
  unsigned long slot = slotOf(k);
  if (slot < slotCount_) {
    if (release) slots_[slot].memory.reset();
    slots_[slot].inUse = false;
    if (!release) nextSlot_ = static_cast<uint32_t>(slot);
  }
  if (k > 0 && index_.hasIndex() && k < index_.used) index_.entries[k] = -1;
}

void QSXAdvancedByteArray::enlarge() {
  nextSlot_ = slotCount_;
  slotCount_ += initialSlots_;
  slots_.resize(slotCount_);
}

namespace {

// Two characters of the temporary-name alphabet, drawn at random.
std::string drawnCharacters() {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@#!%_";
  static std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<int> d(0, 40);
  std::string s;
  s += alphabet[d(gen)];
  s += alphabet[d(gen)];
  return s;
}

} // namespace

void QSXAdvancedByteArray::createSwapFile() {
  unsigned pid = static_cast<unsigned>(getpid());
  std::string digits;
  digits += static_cast<char>('0' + pid % 10);
  digits += static_cast<char>('0' + pid / 10 % 10);
  digits += static_cast<char>('0' + pid / 100 % 10);
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = swapDir_ + "kovbuf" + drawnCharacters() + "." + digits;
    int fd = coSysOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      swapFd_.reset(fd);
      swapName_ = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  QSX_THROW(kModule, "QSXAdvancedByteArray::swapOut(unsigned long&)", 1007, name.c_str());
}

int QSXAdvancedByteArray::swapOut(unsigned long &k) {
  QSXFunctionTrace trace(kTraceComponent, kTraceFunction, "swapOut");
  unsigned long victim = index_.getFirstSwappablePosition();
  long slot = index_.getIndexEntryAtPosition(victim);
  if (victim == 0 || victim >= index_.used || slot < 0 || static_cast<unsigned long>(slot) >= slotCount_ ||
      !slots_[slot].memory) {
    // Nothing but segment 0 is in memory (invariant (3)): grow instead.
    enlarge();
    return allocate(k);
  }
  if (!swapFd_.valid()) createSwapFile();
  int64_t at = int64_t(victim - 1) * segmentSize_;
  if (!coSysPwriteAll(swapFd_.get(), slots_[slot].memory.get(), segmentSize_, at))
    QSX_THROW(kModule, "QSXAdvancedByteArray::swapOut(unsigned long&)", 1003, swapName_.c_str());
  index_.entries[victim] = -1;
  slots_[slot].inUse = true;
  index_.setIndexEntryAtPosition(k, slot);
  nextSlot_ = static_cast<uint32_t>((slot + 1) % slotCount_);
  return 1;
}

int QSXAdvancedByteArray::swapIn(unsigned long k) {
  QSXFunctionTrace trace(kTraceComponent, kTraceFunction, "swapIn");
  if (k == 0 || swapDir_.empty()) return 0;
  unsigned long kk = k;
  allocate(kk);
  unsigned long slot = slotOf(k);
  if (slot >= slotCount_) return 0;
  int64_t at = int64_t(k - 1) * segmentSize_;
  ptrdiff_t got = swapFd_.valid()
                      ? coSysPreadAll(swapFd_.get(), slots_[slot].memory.get(), segmentSize_, at)
                      : -1;
  if (got != static_cast<ptrdiff_t>(segmentSize_)) {
    freeSegment(k, 0);
    QSX_THROW(kModule, "QSXAdvancedByteArray::swapIn(unsigned long)", 1002, swapName_.c_str());
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// QSXDocPart

QSXBufferLength QSXDocPart::asPosition() const {
  QSXBufferLength p;
  p.segment = number;
  p.offset = begin;
  p.segmentSize = end;
  return p;
}

// ---------------------------------------------------------------------------------------------
// QSXDocParts

QSXDocParts::QSXDocParts(unsigned long segmentSize, unsigned long slots, const QSXLocation *swapDir)
    : array_(new QSXAdvancedByteArray(slots, segmentSize, swapDir)) {
  parts_.reserve(100);
  appendPart();
}

QSXDocParts::QSXDocParts(unsigned long segmentSize, unsigned long slots, const char *swapDir)
    : array_(new QSXAdvancedByteArray(slots, segmentSize, swapDir)) {
  parts_.reserve(100);
  appendPart();
}

QSXDocParts::QSXDocParts(char *block, unsigned long size)
    : array_(new QSXAdvancedByteArray(1, size, static_cast<const char *>(nullptr))) {
  parts_.reserve(100);
  // The part ends where the caller's block ends (an empty block gives an empty part; the array
  // itself never has segments of 0 bytes).
  QSXDocPart part(size);
  part.segment = static_cast<uint32_t>(array_->adoptSegment(reinterpret_cast<unsigned char *>(block)));
  parts_.push_back(part);
}

QSXDocParts::QSXDocParts(const QSXBufferLength &extent, unsigned long segmentSize, unsigned long slots,
                         const QSXLocation *swapDir)
    : array_(new QSXAdvancedByteArray(slots + extent.segment, segmentSize, swapDir)) {
  parts_.reserve(100);
  appendPart();
}

QSXDocParts::~QSXDocParts() = default;

void QSXDocParts::appendPart() {
  unsigned long k = 0;
  array_->allocate(k);
  QSXDocPart part(array_->getSegmentSize());
  part.number = parts_.empty() ? 0 : parts_.back().number + 1;
  part.segment = static_cast<uint32_t>(k);
  parts_.push_back(part);
}

unsigned long QSXDocParts::partIndex(const QSXBufferLength &pos) const {
  unsigned long last = parts_.size() - 1;
  return pos.segment < last ? pos.segment : last;
}

unsigned char *QSXDocParts::partMemory(unsigned long i) {
  const QSXDocPart &part = parts_[i];
  unsigned char *mem = array_->getSegmentAddress(part.segment);
  if (!mem || part.end > array_->getSegmentSize()) // invariant (1)
    PARTS_ERROR("QSXDocParts::getAddress(const QSXBufferLength&)");
  return mem;
}

namespace {
uint32_t clampOffset(uint32_t offset, const QSXDocPart &part) {
  return std::min(std::max(offset, part.begin), std::max(part.begin, part.end));
}
} // namespace

QSXBufferLength QSXDocParts::getExtent() { return parts_.back().asPosition(); }

void QSXDocParts::writePosition(QSXBufferLength &pos) const {
  // A position behind the last part (as a reader's skip or a buffer's rounded end leaves it)
  // writes at the end of the last part, never over its bytes.
  if (pos.segment >= parts_.size()) {
    const QSXDocPart &last = parts_.back();
    pos.segment = static_cast<uint32_t>(parts_.size() - 1);
    pos.offset = last.end;
    pos.segmentSize = last.end;
  }
}

unsigned char *QSXDocParts::getAddress(const QSXBufferLength &pos) {
  unsigned long i = partIndex(pos);
  if (pos.offset >= parts_[i].end) return nullptr;
  unsigned char *mem = array_->getSegmentAddress(parts_[i].segment);
  return mem ? mem + pos.offset : nullptr;
}

void QSXDocParts::getSegment(unsigned char *&p, unsigned long &len, const QSXBufferLength &pos) const {
  p = nullptr;
  len = 0;
  unsigned long i = partIndex(pos);
  const QSXDocPart &part = parts_[i];
  if (pos.segment > i || part.end > array_->getSegmentSize()) return; // behind the last part
  uint32_t off = clampOffset(pos.offset, part);
  if (off >= part.end) return;
  unsigned char *mem = array_->getSegmentAddress(part.segment);
  if (!mem) return;
  p = mem + off;
  len = part.end - off;
}

void QSXDocParts::ensure(const QSXBufferLength &at, const unsigned long n, QSXBufferLength &out) {
  QSXBufferLength pos = at;
  writePosition(pos);
  unsigned long i = partIndex(pos);
  const QSXDocPart &part = parts_[i];
  uint32_t off = clampOffset(pos.offset, part);
  if (uint64_t(off) + n >= part.end) {
    // Append the parts the bytes need behind those that follow, each with a new segment, plus
    // one more when they fill the last of them exactly: as for the first part, bytes that reach
    // a part's end leave the position at the start of a fresh part. For a part that spans its
    // whole segment this is the quotient (offset + n) / end.
    uint64_t avail = part.end - off;
    for (unsigned long j = i + 1; j < parts_.size(); ++j) avail += parts_[j].length();
    if (n >= avail) {
      uint64_t missing = n - avail;
      uint64_t segs = missing / array_->getSegmentSize() + 1;
      for (uint64_t s = 0; s < segs; ++s) appendPart();
    }
    out = pos;
    getBufferLengthSkip(out, n);
  } else {
    out = pos;
    out.offset = static_cast<uint32_t>(off + n);
  }
}

void QSXDocParts::moveOrAppendDocPart(QSXBufferLength &pos, const unsigned long n) {
  writePosition(pos);
  unsigned long i = partIndex(pos);
  QSXDocPart &part = parts_[i];
  uint32_t off = clampOffset(pos.offset, part);
  if (part.begin != 0 && n < part.begin) {
    // Move the part's bytes to the start of a new segment: room behind them.
    unsigned long moved = off - part.begin;
    std::vector<unsigned char> bytes(moved);
    if (moved) std::memcpy(bytes.data(), partMemory(i) + part.begin, moved);
    unsigned long k = 0;
    array_->allocate(k);
    unsigned char *mem = array_->getSegmentAddress(k);
    if (!mem) PARTS_ERROR("QSXDocParts::moveOrAppendDocPart(QSXBufferLength&,const unsigned long)");
    if (moved) std::memcpy(mem, bytes.data(), moved);
    QSXDocPart &p = parts_[i];
    p.segment = static_cast<uint32_t>(k);
    p.begin = 0;
    p.end = static_cast<uint32_t>(array_->getSegmentSize());
    pos.segment = static_cast<uint32_t>(i);
    pos.offset = static_cast<uint32_t>(moved);
    pos.segmentSize = p.end;
    return;
  }
  if (off < part.end) part.end = off; // cut the part at the position
  QSXBufferLength at = pos;
  at.segment = static_cast<uint32_t>(i);
  at.offset = off;
  QSXBufferLength out;
  ensure(at, n, out);
  const QSXDocPart &next = parts_[std::min<unsigned long>(i + 1, parts_.size() - 1)];
  pos = next.asPosition();
  pos.segment = static_cast<uint32_t>(i + 1);
}

unsigned long QSXDocParts::put(const unsigned char *src, unsigned long n, QSXBufferLength &pos) {
  static const char *const fn = "QSXDocParts::put(const unsigned char*,unsigned long,QSXBufferLength&)";
  if (n == 0) return 0;
  writePosition(pos);
  {
    unsigned long i = partIndex(pos);
    if (uint64_t(clampOffset(pos.offset, parts_[i])) + n >= parts_[i].end) moveOrAppendDocPart(pos, n);
  }
  QSXBufferLength from = pos;
  unsigned long i = partIndex(pos);
  uint32_t off = clampOffset(pos.offset, parts_[i]);
  unsigned long left = n;
  while (left > 0) {
    if (i >= parts_.size()) PARTS_ERROR(fn); // cannot happen after ensure; never write past
    const QSXDocPart &part = parts_[i];
    unsigned long piece = std::min<unsigned long>(left, part.end > off ? part.end - off : 0);
    if (piece) {
      unsigned char *mem = partMemory(i);
      std::memcpy(mem + off, src, piece);
      src += piece;
      left -= piece;
    }
    if (++i < parts_.size()) off = parts_[i].begin;
  }
  pos = from;
  getBufferLengthSkip(pos, n);
  return 0;
}

int QSXDocParts::put(const unsigned char c, QSXBufferLength &pos) {
  writePosition(pos);
  unsigned long i = partIndex(pos);
  if (clampOffset(pos.offset, parts_[i]) >= parts_[i].end) moveOrAppendDocPart(pos, 1);
  i = partIndex(pos);
  uint32_t off = clampOffset(pos.offset, parts_[i]);
  if (off >= parts_[i].end) { // an empty part follows: take the general path
    unsigned char b = c;
    put(&b, 1, pos);
    return 1;
  }
  partMemory(i)[off] = c;
  pos.segment = static_cast<uint32_t>(i);
  pos.offset = off + 1;
  pos.segmentSize = parts_[i].end;
  return 1;
}

void QSXDocParts::get(unsigned char *dst, unsigned long n, QSXBufferLength &pos) {
  static const char *const fn = "QSXDocParts::get(unsigned char*,unsigned long,QSXBufferLength&)";
  if (n == 0) return;
  unsigned long i = partIndex(pos);
  if (pos.segment > i) PARTS_ERROR(fn);
  // Check first that the bytes are there (invariant (1)).
  uint32_t off = clampOffset(pos.offset, parts_[i]);
  uint64_t avail = parts_[i].end - off;
  for (unsigned long j = i + 1; j < parts_.size() && avail < n; ++j) avail += parts_[j].length();
  if (avail < n) PARTS_ERROR(fn);
  unsigned long left = n;
  while (left > 0 && i < parts_.size()) {
    const QSXDocPart &part = parts_[i];
    unsigned long piece = std::min<unsigned long>(left, part.end > off ? part.end - off : 0);
    if (piece) {
      std::memcpy(dst, partMemory(i) + off, piece);
      dst += piece;
      left -= piece;
    }
    if (++i < parts_.size()) off = parts_[i].begin;
  }
  getBufferLengthSkip(pos, n);
}

unsigned long QSXDocParts::getLengthBetween(const QSXBufferLength &a, const QSXBufferLength &b) {
  if (b <= a) return 0;
  unsigned long count = parts_.size();
  if (a.segment >= count) return 0;
  unsigned long ia = a.segment;
  uint32_t offA = clampOffset(a.offset, parts_[ia]);
  if (b.segment == ia) {
    uint32_t offB = clampOffset(b.offset, parts_[ia]);
    return offB > offA ? offB - offA : 0;
  }
  uint64_t sum = parts_[ia].end - offA;
  unsigned long ib = std::min<unsigned long>(b.segment, count);
  for (unsigned long j = ia + 1; j < ib; ++j) sum += parts_[j].length();
  if (ib < count) sum += clampOffset(b.offset, parts_[ib]) - parts_[ib].begin;
  return static_cast<unsigned long>(sum);
}

void QSXDocParts::getBufferLengthSkip(QSXBufferLength &pos, unsigned long n) {
  unsigned long count = parts_.size();
  if (pos.segment >= count) {
    pos.segment = static_cast<uint32_t>(count);
    pos.offset = 0;
    return;
  }
  unsigned long i = pos.segment;
  uint32_t off = clampOffset(pos.offset, parts_[i]);
  uint64_t rem = n;
  for (;;) {
    const QSXDocPart &part = parts_[i];
    uint64_t avail = part.end - off;
    if (rem < avail || (rem == avail && i + 1 == count)) {
      pos.segment = static_cast<uint32_t>(i);
      pos.offset = static_cast<uint32_t>(off + rem);
      pos.segmentSize = part.end;
      return;
    }
    rem -= avail;
    if (++i == count) { // behind the last part: offset 0 in the part after it
      pos.segment = static_cast<uint32_t>(count);
      pos.offset = 0;
      pos.segmentSize = parts_.back().end;
      return;
    }
    off = parts_[i].begin;
  }
}

void QSXDocParts::getBufferLengthReset(QSXBufferLength &pos, unsigned long n) {
  if (n == 0) return;
  unsigned long count = parts_.size();
  long i;
  uint64_t d;
  if (pos.segment >= count) {
    i = static_cast<long>(count - 1);
    d = n;
  } else {
    i = static_cast<long>(pos.segment);
    d = uint64_t(n) + (parts_[i].end - clampOffset(pos.offset, parts_[i]));
  }
  while (d >= parts_[i].length()) {
    d -= parts_[i].length();
    if (--i < 0) { // passed the first part: its begin
      pos = parts_[0].asPosition();
      pos.segment = 0;
      return;
    }
  }
  pos.segment = static_cast<uint32_t>(i);
  pos.offset = static_cast<uint32_t>(parts_[i].end - d);
  pos.segmentSize = parts_[i].end;
}

void QSXDocParts::freeSegments(const QSXBufferLength a, const QSXBufferLength b) {
  const QSXDocPart &pa = parts_[partIndex(a)];
  unsigned long from = pa.segment + (pa.begin != 0 ? 1 : 0);
  unsigned long to = parts_[partIndex(b)].segment;
  for (unsigned long k = from; k < to; ++k) array_->freeSegment(k, 0);
}

QSXDocPart &QSXDocParts::getDocPart(const QSXBufferLength &pos) const { return parts_[partIndex(pos)]; }

void QSXDocParts::getBufferLength4Buffer(QSXBufferLength &pos) {
  if (pos.segment >= parts_.size()) {
    const QSXDocPart &last = parts_.back();
    pos.segment = static_cast<uint32_t>(parts_.size());
    pos.offset = last.begin;
    pos.segmentSize = last.end;
    return;
  }
  const QSXDocPart &part = parts_[pos.segment];
  pos.offset = part.begin;
  pos.segmentSize = part.end;
}

void QSXDocParts::addSegment(unsigned char *memory, unsigned long n) {
  if (n > array_->getSegmentSize()) {
    delete[] memory;
    PARTS_ERROR("QSXDocParts::addSegment(unsigned char*,unsigned long)");
  }
  QSXDocPart part(n);
  part.number = parts_.back().number + 1;
  part.segment = static_cast<uint32_t>(array_->adoptSegment(memory));
  parts_.push_back(part);
}

void QSXDocParts::splitLastPart(QSXBufferLength &pos) {
  const QSXDocPart last = parts_.back();
  unsigned long lastIndex = parts_.size() - 1;
  uint32_t off = pos.segment == lastIndex ? clampOffset(pos.offset, last) : last.end;
  QSXDocPart next(array_->getSegmentSize());
  next.number = last.number + 1;
  next.segment = last.segment;
  next.begin = off;
  next.end = std::max(off, last.end);
  parts_.back().end = off;
  parts_.push_back(next);
  pos.segment = static_cast<uint32_t>(lastIndex + 1);
  pos.offset = next.begin;
  pos.segmentSize = next.end;
}
