// The general trace facility's circular in-process buffer: CoClTraceBufferManager and its guard.
#pragma once
#include <cstddef>
#include <cstdint>

class CoClTraceEntry;
class OsClResourceKeySemaphore;

// Receives the unsaved part of the buffer: one piece (piece2 null, length2 0) or two pieces in
// order. Must not write into the same buffer.
using CoTraceOverflowCallback = void (*)(void *context, const uint8_t *piece1, size_t length1,
                                         const uint8_t *piece2, size_t length2);

// The buffer: a 24-byte header and the data area after it (little-endian 32-bit fields):
//    0 tag "QLBT"       4 data-area size (buffer size - 24)
//    8 start of the data area          12 last byte of the data area
//   16 saved position (where unsaved data begins)   20 write position
// The four positions are 32-bit offsets from the first byte of the buffer (start is always 24),
// never addresses, so the header keeps its size on a 64-bit host and never holds a pointer.
class CoClTraceBufferManager {
public:
  static constexpr size_t HEADER_SIZE = 24;
  static constexpr uint32_t MAX_BUFFER_SIZE = 16777216;

  // Takes over a buffer whose first 4 bytes are "QLBT" and whose header is consistent with
  // bufferSize; otherwise writes the tag and a fresh header (saved = write = start).
  // A buffer of at most 24 or more than MAX_BUFFER_SIZE bytes (or null) gives a manager whose
  // writes do nothing.
  // REQUIRES: the buffer and the owning environment (may be null) outlive the manager.
  CoClTraceBufferManager(const OsClResourceKeySemaphore *environment, uint8_t *buffer,
                         size_t bufferSize);
  ~CoClTraceBufferManager();
  CoClTraceBufferManager(const CoClTraceBufferManager &) = delete;
  CoClTraceBufferManager &operator=(const CoClTraceBufferManager &) = delete;

  // The callback that receives the unsaved region on each wrap and flush (null: none).
  void setOverflowCallback(CoTraceOverflowCallback callback, void *context);

  // Inside the access guard: sets the dirty flag and writes the record, then its data.
  void write(const CoClTraceEntry &entry);
  // Circular copy at the write position; each time the copy reaches the end of the data area
  // the overflow handler runs and writing goes on at the start.
  void write(const void *bytes, size_t count);
  // Hands the unsaved region to the callback (nothing when none is set or nothing is unsaved),
  // then the saved position becomes the write position.
  void overflow();
  // Inside the guard: when dirty, runs the overflow handler and clears the flag.
  void flush();

  uint32_t getDataAreaSize() const;
  // Offsets from the data area's start.
  uint32_t getWriteOffset() const;
  uint32_t getSavedOffset() const;
  bool isDirty() const { return m_dirty; }
  const OsClResourceKeySemaphore *getEnvironment() const { return m_environment; }
  const uint8_t *getBuffer() const { return m_buffer; }

private:
  uint32_t field(size_t offset) const;
  void setField(size_t offset, uint32_t value);

  const OsClResourceKeySemaphore *m_environment;
  uint8_t *m_buffer;
  CoTraceOverflowCallback m_callback = nullptr;
  void *m_context = nullptr;
  bool m_dirty = false;
  bool m_inOverflow = false;
};

// Scoped guard around every buffer write and flush, named by the environment's resource key.
// It takes no operating-system lock: each process has its own buffer, and the processes that
// use the facility are single-threaded (a multi-threaded user serialises its trace calls).
class CoClTraceBufferAccessSemaphore {
public:
  explicit CoClTraceBufferAccessSemaphore(const OsClResourceKeySemaphore *environment)
      : m_environment(environment) {}
  ~CoClTraceBufferAccessSemaphore() = default;
  CoClTraceBufferAccessSemaphore(const CoClTraceBufferAccessSemaphore &) = delete;
  CoClTraceBufferAccessSemaphore &operator=(const CoClTraceBufferAccessSemaphore &) = delete;

private:
  const OsClResourceKeySemaphore *m_environment;
};
