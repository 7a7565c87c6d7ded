// A zero-filled byte area that holds no resident page until it is written (coZeroedAllocate): the
// parts of a large record area that a table never reaches (the spare buffers of a search open,
// kept-record slots not yet filled) cost no resident memory, even where the heap would hand over
// an area it must clear first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/base/bulkmemory.h"

class QSXZeroedBytes {
public:
  QSXZeroedBytes() = default;
  QSXZeroedBytes(QSXZeroedBytes &&o) noexcept
      : bytes_(std::exchange(o.bytes_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  QSXZeroedBytes &operator=(QSXZeroedBytes &&o) noexcept {
    if (this != &o) {
      clear();
      bytes_ = std::exchange(o.bytes_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  QSXZeroedBytes(const QSXZeroedBytes &) = delete;
  QSXZeroedBytes &operator=(const QSXZeroedBytes &) = delete;
  ~QSXZeroedBytes() { clear(); }

  // Replaces the area by n zero bytes; false (the area left empty) when storage is short.
  [[nodiscard]] bool assign(size_t n) {
    clear();
    void *p = coZeroedAllocate(n);
    if (!p) return false;
    bytes_ = static_cast<uint8_t *>(p);
    size_ = n;
    return true;
  }
  void clear() {
    coZeroedFree(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
  }
  uint8_t *data() { return bytes_; }
  const uint8_t *data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t &operator[](size_t i) { return bytes_[i]; }

private:
  uint8_t *bytes_ = nullptr;
  size_t size_ = 0;
};
