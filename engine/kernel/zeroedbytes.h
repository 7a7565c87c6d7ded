// A zero-filled byte area taken with calloc: the allocator hands fresh pages over as they are
// (already zero) instead of writing every byte, so the parts of a large record area that a
// table never reaches (the spare buffers of a search open, kept-record slots not yet filled)
// cost no resident memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class QSXZeroedBytes {
public:
  // Replaces the area by n zero bytes; false (the area left empty) when storage is short.
  [[nodiscard]] bool assign(size_t n) {
    bytes_.reset();
    size_ = 0;
    void *p = std::calloc(n ? n : 1, 1);
    if (!p) return false;
    bytes_.reset(static_cast<uint8_t *>(p));
    size_ = n;
    return true;
  }
  void clear() {
    bytes_.reset();
    size_ = 0;
  }
  uint8_t *data() { return bytes_.get(); }
  const uint8_t *data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t &operator[](size_t i) { return bytes_.get()[i]; }

private:
  struct Free {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};
