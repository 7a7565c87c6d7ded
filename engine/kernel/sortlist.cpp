// Record sort lists: collect variable-length records, hand them back sorted (or in writing
// order), spilling sorted runs to one scratch file when they do not fit in memory.
//
// Design: the collection buffer holds records {int16 length counting itself, data} and a 4-byte
// slot per record (the pointer space of the buffer); when a record does not fit, the buffer is
// spilled as a run {int32 run length, records} to the scratch file. Reading merges the runs
// through one stream per run (one stream over all runs in writing order).
//
// Invariants:
//   (1) A stream's buffer always holds at least the longest record of its run, so a refill can
//       always complete the next record (a stream that could not would loop for ever); a buffer
//       that cannot be grown is error 7.
//   (2) Equal records of different runs come back in run order.
//   (3) A record pointer handed out stays valid until the next read; refills happen at the start
//       of the next read.
//   (4) Lengths read back from the scratch file are checked against the run and the buffer: a
//       bad one is error 5, never a read past a buffer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/tempfiles.h"

namespace {

// An allocator whose vectors grow without clearing their bytes: a buffer's pages are touched only
// as far as records fill it.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U> &) {}
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

} // namespace

struct QSXSortList {
  struct Run {
    int32_t offset;    // first record byte in the scratch file
    uint32_t length;   // record bytes
    uint16_t longest;  // longest stored record (length word included)
  };
  struct Stream {
    Bytes buf;
    size_t pos = 0, left = 0;
    uint32_t runLeft = 0;   // bytes of the run not read yet
    int32_t fileOffset = 0; // where they start
    size_t run = 0;         // run being read (writing-order stream)
  };

  void *callerValue = nullptr;
  bool order = false;
  QSXListCompare compare = nullptr;
  std::string directory;
  uint32_t slot = 0;
  Bytes buffer;                // collection buffer: record space
  size_t capacity = 0;         // record space + pointer space
  std::vector<uint32_t> records; // offsets of the collected records in `buffer`
  size_t fill = 0;
  uint16_t longest = 0;
  QSXScratchFile *scratch = nullptr;
  int32_t scratchEnd = 0;
  std::vector<Run> runs;
  std::vector<Stream> streams;
  Bytes spillArea;
  bool reading = false;
  int last = -1; // stream of the record handed out last
  int error = 0;
};

namespace {

// The most a spill stages before a write to the scratch file.
constexpr size_t kSpillStage = 65536;

QSXSortList *create(void *callerValue, bool order, QSXListCompare compare, uint32_t size) {
  QSXSortList *l = new (std::nothrow) QSXSortList;
  if (!l) return nullptr;
  l->callerValue = callerValue;
  l->order = order;
  l->compare = compare;
  for (;;) {
    try {
      l->buffer.resize(size);
      break;
    } catch (const std::bad_alloc &) {
      if (size <= QSX_LIST_BUFFER_MIN) {
        delete l;
        return nullptr;
      }
      size /= 2;
      if (size < QSX_LIST_BUFFER_MIN) size = QSX_LIST_BUFFER_MIN;
    }
  }
  // 12-byte head and the top of the pointer array 1 to 16 bytes below the end.
  l->capacity = size > 28 ? size - 28 : 0;
  return l;
}

const uint8_t *dataAt(const Bytes &buf, size_t offset) { return buf.data() + offset + 2; }

bool writeScratch(QSXSortList *l, const uint8_t *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t piece = n - done > 0xFFFF ? 0xFFFF : n - done;
    int32_t at = l->scratchEnd;
    if (qsx_file_write(&at, static_cast<uint16_t>(piece), data + done, l->scratch->handle) != 0) return false;
    l->scratchEnd += static_cast<int32_t>(piece);
    done += piece;
  }
  return true;
}

// The collected records in reading order (sorted unless the order flag is set).
void orderRecords(QSXSortList *l) {
  if (l->order) return;
  std::stable_sort(l->records.begin(), l->records.end(), [l](uint32_t a, uint32_t b) {
    return l->compare(dataAt(l->buffer, a), dataAt(l->buffer, b), l) < 0;
  });
}

int spill(QSXSortList *l) {
  if (l->records.empty()) return 0;
  if (!l->scratch) {
    QSXFileHandle h = l->directory.empty() ? qsx_scratch_file_create(&l->scratch, l->slot)
                                           : qsx_scratch_file_create_in(&l->scratch, l->directory.c_str());
    if (h < 0) return l->error = QSX_LIST_NO_SCRATCH;
  }
  orderRecords(l);
  // The run goes out through a staging area of at most kSpillStage bytes: the records are
  // copied in reading order into it and written each time it fills.
  try {
    if (l->spillArea.empty()) l->spillArea.resize(std::min<size_t>(kSpillStage, 4 + l->capacity));
  } catch (const std::bad_alloc &) {
    return l->error = QSX_LIST_WRITE;
  }
  uint8_t *p = l->spillArea.data();
  const size_t stage = l->spillArea.size();
  const int32_t start = l->scratchEnd + 4;
  store_u32le(p, static_cast<uint32_t>(l->fill));
  size_t at = 4;
  for (uint32_t off : l->records) {
    const uint16_t n = load_u16le(l->buffer.data() + off);
    for (uint16_t done = 0; done < n;) { // a record longer than what is left of the area is split
      if (at == stage) {
        if (!writeScratch(l, p, at)) return l->error = QSX_LIST_WRITE;
        at = 0;
      }
      const size_t piece = std::min<size_t>(n - done, stage - at);
      std::memcpy(p + at, l->buffer.data() + off + done, piece);
      at += piece;
      done = static_cast<uint16_t>(done + piece);
    }
  }
  if (!writeScratch(l, p, at)) return l->error = QSX_LIST_WRITE;
  l->runs.push_back({start, static_cast<uint32_t>(l->fill), l->longest});
  l->records.clear();
  l->fill = 0;
  l->longest = 0;
  return 0;
}

// Makes the stream's buffer hold the next whole record if the run has one (invariants 1, 4).
int refill(QSXSortList *l, QSXSortList::Stream &s) {
  if (s.left >= 2 && s.left >= load_u16le(s.buf.data() + s.pos)) return 0;
  if (s.runLeft == 0) {
    if (s.left != 0) return l->error = QSX_LIST_READ; // a record cut short in its run
    return 0;
  }
  std::memmove(s.buf.data(), s.buf.data() + s.pos, s.left);
  s.pos = 0;
  size_t room = s.buf.size() - s.left;
  uint32_t want = s.runLeft < room ? s.runLeft : static_cast<uint32_t>(room);
  int32_t got = static_cast<int32_t>(want);
  int rc = qsx_file_read(s.fileOffset, &got, s.buf.data() + s.left, l->scratch->handle);
  if (rc != 0 || got != static_cast<int32_t>(want)) return l->error = QSX_LIST_READ;
  s.left += want;
  s.runLeft -= want;
  s.fileOffset += static_cast<int32_t>(want);
  if (s.left >= 2) {
    uint16_t n = load_u16le(s.buf.data());
    if (n < 2 || n > s.buf.size()) return l->error = QSX_LIST_READ;
    if (n > s.left) return refill(l, s);
  }
  return 0;
}

// Starts a stream on run r with a buffer of at least `size` bytes.
int startRun(QSXSortList *l, QSXSortList::Stream &s, size_t r, size_t size) {
  const QSXSortList::Run &run = l->runs[r];
  size = std::max<size_t>(size, run.longest); // invariant (1)
  try {
    if (s.buf.size() < size) s.buf.resize(size);
  } catch (const std::bad_alloc &) {
    return l->error = QSX_LIST_NO_MEMORY;
  }
  s.run = r;
  s.pos = s.left = 0;
  s.runLeft = run.length;
  s.fileOffset = run.offset;
  return refill(l, s);
}

int startReading(QSXSortList *l) {
  l->reading = true;
  if (l->runs.empty()) {
    if (l->records.empty()) {
      Bytes().swap(l->buffer);
      return QSX_LIST_END;
    }
    // Everything stayed in memory: one stream over the ordered records.
    orderRecords(l);
    QSXSortList::Stream s;
    try {
      s.buf.resize(l->fill);
    } catch (const std::bad_alloc &) {
      return l->error = QSX_LIST_NO_MEMORY;
    }
    size_t at = 0;
    for (uint32_t off : l->records) {
      uint16_t n = load_u16le(l->buffer.data() + off);
      std::memcpy(s.buf.data() + at, l->buffer.data() + off, n);
      at += n;
    }
    s.left = at;
    l->streams.push_back(std::move(s));
  } else {
    if (int rc = spill(l)) return rc;
    // The collection buffer and the staging area go before the streams take the same amount.
    const size_t bufferSize = l->buffer.size();
    Bytes().swap(l->buffer);
    Bytes().swap(l->spillArea);
    std::vector<uint32_t>().swap(l->records);
    size_t count = l->order ? 1 : l->runs.size();
    size_t each = bufferSize / count;
    try {
      l->streams.resize(count);
    } catch (const std::bad_alloc &) {
      return l->error = QSX_LIST_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i)
      if (int rc = startRun(l, l->streams[i], i, each)) return rc;
  }
  Bytes().swap(l->buffer);
  std::vector<uint32_t>().swap(l->records);
  return 0;
}

bool exhausted(const QSXSortList::Stream &s) { return s.left == 0 && s.runLeft == 0; }

} // namespace

QSXSortList *qsx_list_file_open_read(void *callerValue, bool order, QSXListCompare compare,
                                     uint32_t slot, uint32_t bufferSize) {
  QSXSortList *l = create(callerValue, order, compare, bufferSize);
  if (l) l->slot = slot;
  return l;
}

QSXSortList *qsx_list_file_open_write(void *callerValue, bool order, QSXListCompare compare,
                                      const char *directory, uint32_t bufferSize) {
  QSXSortList *l = create(callerValue, order, compare, bufferSize);
  if (l && directory) l->directory = directory;
  return l;
}

int qsx_list_file_write(QSXSortList *l, const void *data, uint16_t length) {
  if (l->error) return l->error;
  if (l->reading) return l->error = QSX_LIST_WRITE;
  size_t need = static_cast<size_t>(length) + 2 + 4;
  if (length > 0xFFFD) return l->error = QSX_LIST_TOO_LONG;
  if (l->fill + 4 * l->records.size() + need > l->capacity) {
    if (int rc = spill(l)) return rc;
    if (need > l->capacity) return l->error = QSX_LIST_TOO_LONG;
  }
  uint8_t *p = l->buffer.data() + l->fill;
  uint16_t stored = static_cast<uint16_t>(length + 2);
  store_u16le(p, stored);
  std::memcpy(p + 2, data, length);
  l->records.push_back(static_cast<uint32_t>(l->fill));
  l->fill += stored;
  if (stored > l->longest) l->longest = stored;
  return 0;
}

int qsx_list_file_read(QSXSortList *l, const uint8_t **record) {
  *record = nullptr;
  if (l->error) return l->error;
  if (!l->reading) {
    if (int rc = startReading(l)) return rc;
  } else if (l->last >= 0) { // invariant (3)
    QSXSortList::Stream &s = l->streams[static_cast<size_t>(l->last)];
    if (int rc = refill(l, s)) return rc;
  }
  // Drop exhausted streams; the writing-order stream moves on to the next run.
  for (size_t i = 0; i < l->streams.size();) {
    QSXSortList::Stream &s = l->streams[i];
    if (!exhausted(s)) {
      ++i;
      continue;
    }
    if (l->order && s.run + 1 < l->runs.size()) {
      if (int rc = startRun(l, s, s.run + 1, s.buf.size())) return rc;
      continue;
    }
    l->streams.erase(l->streams.begin() + static_cast<long>(i));
  }
  if (l->streams.empty()) {
    if (l->scratch) {
      (void)qsx_scratch_file_free(l->scratch);
      l->scratch = nullptr;
    }
    l->last = -1;
    return QSX_LIST_END;
  }
  size_t best = 0; // invariant (2): a later stream wins only when strictly smaller
  for (size_t i = 1; i < l->streams.size(); ++i) {
    const QSXSortList::Stream &a = l->streams[i], &b = l->streams[best];
    if (l->compare(a.buf.data() + a.pos + 2, b.buf.data() + b.pos + 2, l) < 0) best = i;
  }
  QSXSortList::Stream &s = l->streams[best];
  uint16_t n = load_u16le(s.buf.data() + s.pos);
  if (n < 2 || n > s.left) return l->error = QSX_LIST_READ;
  *record = s.buf.data() + s.pos + 2;
  s.pos += n;
  s.left -= n;
  l->last = static_cast<int>(best);
  return 0;
}

void qsx_list_file_free(QSXSortList *l) {
  if (!l) return;
  if (l->scratch) (void)qsx_scratch_file_free(l->scratch);
  delete l;
}

void *qsx_list_file_caller_value(const QSXSortList *l) { return l->callerValue; }

bool qsx_list_file_spilled(const QSXSortList *l) { return l->scratch != nullptr; }
