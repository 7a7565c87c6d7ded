// Memory for large working arrays of bulk jobs (index building): each block is mapped on its
// own and, where the system allows, backed by huge pages, so that its first touch costs one page
// fault per 2 MiB instead of one per 4 KiB. Small blocks come from the ordinary heap.
#pragma once
#include <cstddef>
#include <new>

// A zero-filled block of at least `bytes` bytes, or null when the system has no memory for it.
[[nodiscard]] void *coBulkAllocate(size_t bytes);
// Gives back a block of coBulkAllocate with the size it was asked for; nothing for null.
void coBulkFree(void *block, size_t bytes);

// A zero-filled block of at least `bytes` bytes (null when the system has no memory for it) whose
// pages hold no resident memory until they are written: blocks of kCoZeroedMapped bytes and more
// are mapped on their own in ordinary pages, since calloc clears a reused heap area byte by byte
// and so makes every page of it resident; smaller blocks come from calloc.
constexpr size_t kCoZeroedMapped = size_t{16} << 10;
[[nodiscard]] void *coZeroedAllocate(size_t bytes);
// Gives back a block of coZeroedAllocate with the size it was asked for; nothing for null.
void coZeroedFree(void *block, size_t bytes);

// A bulk block owned by a scope: null data() when there was no memory for it.
class CoBulkBlock {
public:
  explicit CoBulkBlock(size_t bytes) : data_(static_cast<unsigned char *>(coBulkAllocate(bytes))), bytes_(bytes) {}
  ~CoBulkBlock() { coBulkFree(data_, bytes_); }
  CoBulkBlock(const CoBulkBlock &) = delete;
  CoBulkBlock &operator=(const CoBulkBlock &) = delete;
  unsigned char *data() const { return data_; }

private:
  unsigned char *data_;
  size_t bytes_;
};

// An allocator for standard containers that takes blocks of 1 MiB and more
// from coBulkAllocate and smaller ones from operator new.
template <class T>
struct CoBulkAllocator {
  using value_type = T;
  static constexpr size_t kBulk = size_t{1} << 20;
  CoBulkAllocator() = default;
  template <class U>
  CoBulkAllocator(const CoBulkAllocator<U> &) {}
  T *allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void *p = bytes >= kBulk ? coBulkAllocate(bytes) : ::operator new(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kBulk) coBulkFree(p, bytes);
    else ::operator delete(p);
  }
  template <class U>
  bool operator==(const CoBulkAllocator<U> &) const { return true; }
  template <class U>
  bool operator!=(const CoBulkAllocator<U> &) const { return false; }
};
