// QSXShSegment and QSXShSeq<Entry,Key>: a fixed-capacity table of plain records that every
// process of one instance shares through one named shared-memory segment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "services/shm/sharedkey.h"
#include "services/shm/sharedmemory.h"

// How a process attaches a shared table: 0 creates it (the process that starts the instance),
// 1 opens it (every other process); any other value attaches nothing.
enum QSXProxySrvAccessMode : int { QSX_PROXY_SERVER = 0, QSX_PROXY_CLIENT = 1 };

// Throws QSXException `errorId` from the sequence module with the method text
// "<seqName>::<method>"; the insert (may be null) says what was wrong.
[[noreturn]] void qsxShSeqThrow(unsigned long errorId, const char *seqName, const char *method,
                                unsigned long line, const char *insert = nullptr);

// The 12-byte allocator prefix that starts every segment (32-bit little-endian words, the host
// order here). Shared memory: plain words, changed only under the owner's lock.
struct QSXShSegmentPrefix {
  uint32_t reservedSize;   // size of the segment in bytes, prefix included
  uint32_t usedBytes;      // offset of the next byte the allocator hands out
  uint32_t committedBytes; // bytes committed, counted from offset 0
};
static_assert(sizeof(QSXShSegmentPrefix) == 12 && offsetof(QSXShSegmentPrefix, usedBytes) == 4 &&
                  offsetof(QSXShSegmentPrefix, committedBytes) == 8,
              "allocator prefix layout");

// The in-process handle of one segment: reserves it, hands out its bytes from the front and
// commits memory page by page. Owned by value by its sequence or by the master base; the mapping
// lives as long as the handle. Not copyable.
class QSXShSegment {
public:
  QSXShSegment() = default;
  QSXShSegment(const QSXShSegment &) = delete;
  QSXShSegment &operator=(const QSXShSegment &) = delete;

  void set_key(const QSXSharedKey &key) { key_ = key; }
  const QSXSharedKey &get_key() const { return key_; }

  // Creates the named segment for `size` bytes behind the prefix (reserved, not committed) and
  // writes the prefix. False when it cannot be created (also when a live process holds one of
  // that name) or the size does not fit in 32 bits.
  bool create(uint64_t size);
  // Hands out `n` bytes from the front, committing whole pages as needed (when less than a page
  // is left, the rest of the segment at once). Null when they do not fit or cannot be committed.
  void *allocate(uint32_t n);
  // Opens the existing segment: the address behind the prefix, or null when it does not exist
  // or its prefix does not describe the mapping (a damaged or foreign segment).
  void *open();
  // Unmaps the segment in this process (the segment stays for the others).
  void close();

  bool isAttached() const { return base_ != nullptr; }
  unsigned char *base() const { return base_; }
  // The reserved size from the prefix (0 when not attached).
  uint32_t reservedSize() const { return prefix_ ? prefix_->reservedSize : 0; }

private:
  QSXSharedKey key_;
  std::unique_ptr<QSXSharedMemory> memory_;
  unsigned char *base_ = nullptr;
  QSXShSegmentPrefix *prefix_ = nullptr;
};

// The 16-byte control header of a sequence, at segment offset 12.
struct QSXShSeqControl {
  uint32_t capacity;   // maxNumberOfElements
  uint32_t highWater;  // slots taken so far (free or in use)
  uint32_t count;      // slots in use
  uint32_t headerSize; // user header size H
};
static_assert(sizeof(QSXShSeqControl) == 16, "sequence control header layout");

// Iterator of forEach: answers false to stop the walk at that entry.
template <class Entry> class QSXShSeqIterator {
public:
  virtual ~QSXShSeqIterator() = default;
  virtual bool applyTo(Entry &entry) = 0;
};

// Segment layout of a sequence (offsets from the segment start):
//   0   12        allocator prefix
//   12  16        control header (QSXShSeqControl)
//   28  H         user header, laid out by the owner
//   28+H cap x S  slots; slot i at 28 + H + i*S: the entry image (sizeof(Entry) bytes), then a
//                 32-bit free word (1 free, 0 in use)
// Invariants: (1) high-water <= capacity; (2) count <= capacity; (3) exactly `count` slots below
// the high-water mark have free word 0. Slots at or above the high-water mark are not part of the
// table. Every process maps the same build of the entry types (an opened segment whose sizes do
// not match this build is refused).
//
// Entry requirements: a plain record (trivially copyable, or standard layout and trivially
// destructible with an assignment that copies bytes only; no virtual table, no pointers,
// alignment at most 4, size a multiple of 4) with
//   static const char *shSeqName();           e.g. "QSXShSeq<QSXShMtEntry,QSXIndexID>"
//   void shSeqReset();                        the reset of a fresh slot
//   bool shSeqKeyEquals(const Key &) const;   the key test of findKey
//   bool operator==(const Entry &) const;     the equality of findElement
//
// The table takes no lock: callers serialise changes through the master base's lock (or the
// owner's own semaphore). A peer that died while changing it leaves words that are read as
// untrusted: every slot index is checked against the capacity this process validated at attach.
template <class Entry, class Key> class QSXShSeq {
  // A plain record: no virtual table, no base or member that owns anything. Its assignment may
  // be its own (an entry that keeps some fields of the target), as long as it copies bytes only.
  static_assert(!std::is_polymorphic<Entry>::value &&
                    (std::is_trivially_copyable<Entry>::value ||
                     (std::is_standard_layout<Entry>::value &&
                      std::is_trivially_destructible<Entry>::value)),
                "shared-memory entries are plain");
  static_assert(alignof(Entry) <= 4 && sizeof(Entry) % 4 == 0, "entry image keeps slots aligned");

public:
  static constexpr uint32_t slotSize = static_cast<uint32_t>(sizeof(Entry)) + 4;
  static constexpr uint32_t controlOffset = 12;
  static constexpr uint32_t headerOffset = 28;

  // A position in one sequence: 0-based slot index. Valid for the sequence that filled it in.
  class Cursor {
  public:
    explicit Cursor(const QSXShSeq &seq) : seq_(&seq) {}
    uint32_t get_position() const { return index_; }
    void set_position(uint32_t index) { index_ = index; }
    const QSXShSeq &sequence() const { return *seq_; }

  private:
    const QSXShSeq *seq_;
    uint32_t index_ = 0;
  };

  QSXShSeq() = default;
  QSXShSeq(const QSXSharedKey &key, unsigned long maxNumberOfElements)
      : capacity_(static_cast<uint32_t>(maxNumberOfElements)) {
    segment_.set_key(key);
  }
  QSXShSeq(const QSXShSeq &) = delete;
  QSXShSeq &operator=(const QSXShSeq &) = delete;
  virtual ~QSXShSeq() = default;

  void set_sharedKey(const QSXSharedKey &key) { segment_.set_key(key); }
  const QSXSharedKey &get_sharedKey() const { return segment_.get_key(); }
  void set_maxNumberOfElements(unsigned long n) { capacity_ = static_cast<uint32_t>(n); }
  void set_headerSize(unsigned long h) { headerSize_ = static_cast<uint32_t>(h); }
  // The user header (null when H is 0 or the table is not attached).
  void *get_header() const { return header_; }
  bool isAttached() const { return control_ != nullptr; }
  static bool isAccessable(const QSXSharedKey &key) {
    return QSXSharedMemory::isAccessable(key) != 0;
  }

  // Adds a copy of `e`: into the first free slot below the high-water mark, else into the next
  // slot above it. False (nothing changed) when the table is full. Leaves the cursor on the slot.
  virtual bool add(const Entry &e, Cursor &cursor) {
    requireAttached("add(const Entry&,Cursor&)");
    if (control_->count >= capacity_) return false;
    const uint32_t hw = highWater();
    uint32_t i = 0;
    while (i < hw && !slotFree(i)) ++i;
    if (i == hw) {
      if (hw >= capacity_) return false;  // counts damaged by a dead peer: no slot left
      // A new slot: the segment was reserved for the whole capacity, so the allocation only
      // commits memory; when even that fails the table counts as full.
      if (segment_.allocate(slotSize) == nullptr) return false;
      entryAt(i).shSeqReset();
      control_->highWater = hw + 1;
    }
    entryAt(i) = e;
    setFree(i, 0);
    control_->count = control_->count + 1;
    cursor.set_position(i);
    return true;
  }
  virtual bool add(const Entry &e) {
    Cursor c(*this);
    return add(e, c);
  }
  // The entry of a slot in use; 1120 for a free slot or one outside the table.
  virtual const Entry &elementAt(const Cursor &cursor) const {
    return entryAt(usedSlot(cursor, "elementAt(const Cursor&) const"));
  }
  virtual Entry &elementAt(const Cursor &cursor) {
    return entryAt(usedSlot(cursor, "elementAt(const Cursor&)"));
  }
  // Attaches the segment (see the module comment of the server tables for the checks).
  // Create: 1101 when the segment cannot be created, 1102 when its first slot cannot be
  // allocated. Open: 1100 when it does not exist or does not match this build. Other modes: no-op.
  virtual void init(QSXProxySrvAccessMode mode) {
    if (mode == QSX_PROXY_SERVER) {
      const char *m = "init(QSXProxySrvAccessMode)";
      uint64_t size = uint64_t(capacity_) * slotSize + headerSize_ + 16;
      if (capacity_ == 0 || size > 0x7fffffffu - 12u || !segment_.create(size))
        qsxShSeqThrow(1101, Entry::shSeqName(), m, __LINE__, segment_.get_key().get_key());
      if (segment_.allocate(headerSize_ + 16 + slotSize) == nullptr)
        qsxShSeqThrow(1102, Entry::shSeqName(), m, __LINE__, segment_.get_key().get_key());
      bind();
      control_->headerSize = headerSize_;
      entryAt(0).shSeqReset();
      setFree(0, 1);
      control_->capacity = capacity_;
      control_->highWater = 1;
      control_->count = 0;
    } else if (mode == QSX_PROXY_CLIENT) {
      const char *m = "init(QSXProxySrvAccessMode)";
      if (segment_.open() == nullptr)
        qsxShSeqThrow(1100, Entry::shSeqName(), m, __LINE__, segment_.get_key().get_key());
      auto *ctl = reinterpret_cast<QSXShSeqControl *>(segment_.base() + controlOffset);
      uint64_t expected = headerOffset + uint64_t(ctl->headerSize) + uint64_t(ctl->capacity) * slotSize;
      if (segment_.reservedSize() < headerOffset || ctl->capacity == 0 ||
          expected != segment_.reservedSize()) {
        segment_.close();
        qsxShSeqThrow(1100, Entry::shSeqName(), m, __LINE__, "segment layout");
      }
      capacity_ = ctl->capacity;
      headerSize_ = ctl->headerSize;
      bind();
    }
  }
  // Copies `e` into a slot in use; 1120 for a free slot.
  virtual void replaceAt(const Entry &e, const Cursor &cursor) {
    entryAt(usedSlot(cursor, "replaceAt(const Entry&,const Cursor&)")) = e;
  }
  // Marks a slot in use free; 1120 when the table is empty or the slot is free already (a second
  // removal must not lower the count of the others).
  virtual void removeAt(const Cursor &cursor) {
    uint32_t i = usedSlot(cursor, "removeAt(const Cursor&)");
    setFree(i, 1);
    if (control_->count > 0) control_->count = control_->count - 1;
  }

  bool isEmpty() const { return numberOfElements() == 0; }
  unsigned long numberOfElements() const {
    if (!control_) return 0;
    uint32_t n = control_->count;
    return n > capacity_ ? capacity_ : n;
  }
  unsigned long maxNumberOfElements() const { return capacity_; }

  // The lowest slot in use. False when the table is empty; 1121 when it counts elements but no
  // slot below the high-water mark is in use.
  bool setToFirst(Cursor &cursor) const {
    if (numberOfElements() == 0) return false;
    const uint32_t hw = highWater();
    for (uint32_t i = 0; i < hw; ++i)
      if (!slotFree(i)) {
        cursor.set_position(i);
        return true;
      }
    qsxShSeqThrow(1121, Entry::shSeqName(), "setToFirst(Cursor&) const", __LINE__);
  }
  // The next slot in use after the cursor; false (cursor unchanged) when there is none.
  bool setToNext(Cursor &cursor) const {
    if (numberOfElements() == 0) return false;
    const uint32_t hw = highWater();
    for (uint32_t i = cursor.get_position() + 1; i < hw && i != 0; ++i)
      if (!slotFree(i)) {
        cursor.set_position(i);
        return true;
      }
    return false;
  }
  // The nearest slot in use below the cursor; false at slot 0 or when there is none.
  bool setToPrevious(Cursor &cursor) const {
    if (numberOfElements() == 0) return false;
    uint32_t i = cursor.get_position();
    const uint32_t hw = highWater();
    if (i > hw) i = hw;
    while (i > 0) {
      --i;
      if (!slotFree(i)) {
        cursor.set_position(i);
        return true;
      }
    }
    return false;
  }
  // The highest slot in use; false when the table is empty, 1121 as for setToFirst.
  bool setToLast(Cursor &cursor) const {
    if (numberOfElements() == 0) return false;
    for (uint32_t i = highWater(); i > 0; --i)
      if (!slotFree(i - 1)) {
        cursor.set_position(i - 1);
        return true;
      }
    qsxShSeqThrow(1121, Entry::shSeqName(), "setToLast(Cursor&) const", __LINE__);
  }

  bool findKey(const Key &key, Cursor &cursor) const { return findKeyFrom(key, 0, cursor); }
  bool findNextKey(const Key &key, Cursor &cursor) const {
    return findKeyFrom(key, cursor.get_position() + 1, cursor);
  }
  bool findElement(const Entry &e, Cursor &cursor) const {
    if (!control_) return false;
    const uint32_t hw = highWater();
    for (uint32_t i = 0; i < hw; ++i)
      if (!slotFree(i) && entryAt(i) == e) {
        cursor.set_position(i);
        return true;
      }
    return false;
  }
  // Calls applyTo on every entry in use in slot order; false at the first false.
  bool forEach(QSXShSeqIterator<Entry> &it) const {
    if (!control_) return true;
    const uint32_t hw = highWater();
    for (uint32_t i = 0; i < hw; ++i)
      if (!slotFree(i) && !it.applyTo(const_cast<QSXShSeq *>(this)->entryAt(i))) return false;
    return true;
  }

  // The high-water mark, bounded by the capacity.
  uint32_t highWater() const {
    if (!control_) return 0;
    uint32_t hw = control_->highWater;
    return hw > capacity_ ? capacity_ : hw;
  }
  // True when the slot (below the capacity) is free.
  bool slotFree(uint32_t i) const { return i >= highWater() || freeWord(i) != 0; }

protected:
  void requireAttached(const char *method) const {
    if (!control_) qsxShSeqThrow(1120, Entry::shSeqName(), method, __LINE__, "not attached");
  }
  Entry &entryAt(uint32_t i) const { return *reinterpret_cast<Entry *>(slots_ + size_t(i) * slotSize); }
  uint32_t freeWord(uint32_t i) const {
    return *reinterpret_cast<const uint32_t *>(slots_ + size_t(i) * slotSize + sizeof(Entry));
  }
  void setFree(uint32_t i, uint32_t v) {
    *reinterpret_cast<uint32_t *>(slots_ + size_t(i) * slotSize + sizeof(Entry)) = v;
  }
  uint32_t usedSlot(const Cursor &cursor, const char *method) const {
    requireAttached(method);
    uint32_t i = cursor.get_position();
    if (i >= highWater() || freeWord(i) != 0)
      qsxShSeqThrow(1120, Entry::shSeqName(), method, __LINE__);
    return i;
  }
  bool findKeyFrom(const Key &key, uint32_t from, Cursor &cursor) const {
    if (!control_) return false;
    const uint32_t hw = highWater();
    for (uint32_t i = from; i < hw; ++i)
      if (!slotFree(i) && entryAt(i).shSeqKeyEquals(key)) {
        cursor.set_position(i);
        return true;
      }
    return false;
  }
  void bind() {
    unsigned char *b = segment_.base();
    control_ = reinterpret_cast<QSXShSeqControl *>(b + controlOffset);
    header_ = headerSize_ ? b + headerOffset : nullptr;
    slots_ = b + headerOffset + headerSize_;
  }

  QSXShSegment segment_;
  QSXShSeqControl *control_ = nullptr;
  uint32_t capacity_ = 0;
  void *header_ = nullptr;
  uint32_t headerSize_ = 0;
  unsigned char *slots_ = nullptr;
};
