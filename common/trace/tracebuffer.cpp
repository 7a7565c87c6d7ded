// The general trace facility's circular in-process buffer.
//
// Purpose: CoClTraceBufferManager writes trace records into a ring in the process's own memory
// and hands the part not yet saved to an overflow callback (the trace-file writer) whenever the
// ring wraps or is flushed, so that with autosave the trace file receives every byte once, in
// order.
//
// Byte layout of the buffer header (little-endian 32-bit fields):
//   offset field
//    0     tag "QLBT"
//    4     data-area size (buffer size - 24)
//    8     start of the data area (offset 24)
//   12     last byte of the data area (24 + size - 1)
//   16     saved position: where unsaved data begins
//   20     write position
// The positions are offsets from the buffer's first byte rather than addresses, so the header
// has the same 4-byte fields on a 64-bit host and never holds a pointer.
//
// States and invariants:
//   (1) start <= saved <= end and start <= write <= end, end = start + data-area size; while no
//       write is in progress, write < end (a write that reaches the end wraps to the start);
//   (2) with a callback set, [saved, write) (or [saved, end) + [start, write) after a wrap) is
//       exactly the data written since the last hand-over; equal positions mean nothing is
//       unsaved, so a flush after a wrap never hands the whole ring over again;
//   (3) a write of any length touches only bytes inside the data area: it is copied in chunks,
//       each ending at the end of the area at the latest.
// Locks: CoClTraceBufferAccessSemaphore marks every write and flush; it takes no OS lock (one
// buffer per process, single-threaded users).
#include "common/trace/tracebuffer.h"

#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "common/trace/traceentry.h"

namespace {
constexpr size_t kTag = 0, kSize = 4, kStart = 8, kLast = 12, kSaved = 16, kWrite = 20;
const char kTagText[4] = {'Q', 'L', 'B', 'T'};
}  // namespace

CoClTraceBufferManager::CoClTraceBufferManager(const OsClResourceKeySemaphore *environment,
                                               uint8_t *buffer, size_t bufferSize)
    : m_environment(environment), m_buffer(buffer) {
  if (!buffer || bufferSize <= HEADER_SIZE || bufferSize > MAX_BUFFER_SIZE) {
    m_buffer = nullptr;  // unusable: every write is a no-op
    return;
  }
  const uint32_t dataSize = static_cast<uint32_t>(bufferSize - HEADER_SIZE);
  const uint32_t end = static_cast<uint32_t>(HEADER_SIZE) + dataSize;
  bool takeOver = std::memcmp(buffer + kTag, kTagText, 4) == 0 && field(kSize) == dataSize &&
                  field(kStart) == HEADER_SIZE && field(kLast) == end - 1;
  if (takeOver) {
    uint32_t saved = field(kSaved), write = field(kWrite);
    takeOver = saved >= HEADER_SIZE && saved <= end && write >= HEADER_SIZE && write < end;
  }
  if (takeOver) return;
  std::memcpy(buffer + kTag, kTagText, 4);
  setField(kSize, dataSize);
  setField(kStart, static_cast<uint32_t>(HEADER_SIZE));
  setField(kLast, end - 1);
  setField(kSaved, static_cast<uint32_t>(HEADER_SIZE));
  setField(kWrite, static_cast<uint32_t>(HEADER_SIZE));
}

CoClTraceBufferManager::~CoClTraceBufferManager() {
  m_buffer = nullptr;  // the buffer belongs to the environment
  m_callback = nullptr;
  m_context = nullptr;
}

uint32_t CoClTraceBufferManager::field(size_t offset) const { return load_u32le(m_buffer + offset); }
void CoClTraceBufferManager::setField(size_t offset, uint32_t value) {
  store_u32le(m_buffer + offset, value);
}

void CoClTraceBufferManager::setOverflowCallback(CoTraceOverflowCallback callback, void *context) {
  m_callback = callback;
  m_context = context;
}

uint32_t CoClTraceBufferManager::getDataAreaSize() const { return m_buffer ? field(kSize) : 0; }
uint32_t CoClTraceBufferManager::getWriteOffset() const {
  return m_buffer ? field(kWrite) - static_cast<uint32_t>(HEADER_SIZE) : 0;
}
uint32_t CoClTraceBufferManager::getSavedOffset() const {
  return m_buffer ? field(kSaved) - static_cast<uint32_t>(HEADER_SIZE) : 0;
}

void CoClTraceBufferManager::write(const CoClTraceEntry &entry) {
  CoClTraceBufferAccessSemaphore guard(m_environment);
  if (!m_buffer) return;
  m_dirty = true;
  write(entry.getRecord(), entry.getRecordSize());
  if (entry.getData()) write(entry.getData(), entry.getDataLength());
}

void CoClTraceBufferManager::write(const void *bytes, size_t count) {
  if (!m_buffer || !bytes) return;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  const uint32_t end = field(kStart) + field(kSize);
  while (count > 0) {  // invariant (3)
    const uint32_t pos = field(kWrite);
    const size_t room = end - pos;
    const size_t chunk = std::min(count, room);
    std::memcpy(m_buffer + pos, p, chunk);
    p += chunk;
    count -= chunk;
    if (chunk == room) {
      setField(kWrite, end);
      overflow();
      setField(kWrite, static_cast<uint32_t>(HEADER_SIZE));
      if (field(kSaved) == end) setField(kSaved, static_cast<uint32_t>(HEADER_SIZE));
    } else {
      setField(kWrite, pos + static_cast<uint32_t>(chunk));
    }
  }
}

void CoClTraceBufferManager::overflow() {
  if (!m_buffer || !m_callback || m_inOverflow) return;
  const uint32_t start = field(kStart), end = start + field(kSize);
  const uint32_t saved = field(kSaved), write = field(kWrite);
  m_inOverflow = true;  // a callback that traces must not hand the same region over again
  if (saved < write) {
    m_callback(m_context, m_buffer + saved, write - saved, nullptr, 0);
  } else if (saved > write) {
    if (saved < end)
      m_callback(m_context, m_buffer + saved, end - saved, write > start ? m_buffer + start : nullptr,
                 write - start);
    else if (write > start)
      m_callback(m_context, m_buffer + start, write - start, nullptr, 0);
  }
  m_inOverflow = false;
  setField(kSaved, write);
}

void CoClTraceBufferManager::flush() {
  CoClTraceBufferAccessSemaphore guard(m_environment);
  if (!m_dirty) return;
  overflow();
  m_dirty = false;
}
