// QSXShFixEntry<N>: the persistent text field of fixed capacity N used inside fixed-size records.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "services/error/exception.h"
#include "services/error/persistency.h"

// Throws 1049 (G_ASSERTION_FAILED) from the fixed-entry module with the method text
// "QSXShFixEntry<N>::<method>(const char*,unsigned long)".
[[noreturn]] void qsxFixEntryTooLong(unsigned long capacity, const char *method, unsigned long line);

// A text field of at most N opaque bytes and its used length. Plain data (trivially copyable,
// no pointers, no virtual table): it can sit in shared memory and be copied byte for byte.
//
// Invariant (1): length <= N, for every value that set_value, the constructors or a successful
// read stored. Bytes behind `length` are kept as an earlier, longer value left them.
//
// Persistent form (write/read, 4 + N bytes):
//   offset 0, 4 bytes: length, unsigned, little-endian (the stream's unsigned-long form)
//   offset 4, N bytes: all N value bytes, including those behind the length
template <unsigned long N> class QSXShFixEntry {
public:
  static constexpr unsigned long capacity = N;
  static constexpr unsigned long persistentSize = 4 + N;

  QSXShFixEntry() : length_(0) { std::memset(value_, 0, N); }
  // Throws 1049 when length > N; otherwise zeroes the N bytes and copies `length` bytes.
  QSXShFixEntry(const char *value, unsigned long length) {
    if (length > N) qsxFixEntryTooLong(N, "QSXShFixEntry", __LINE__);
    std::memset(value_, 0, N);
    if (length) std::memcpy(value_, value, length);
    length_ = static_cast<uint32_t>(length);
  }
  QSXShFixEntry(const QSXShFixEntry &) = default;
  QSXShFixEntry &operator=(const QSXShFixEntry &) = default;

  // Throws 1049 and changes nothing when length > N; otherwise copies `length` bytes to the front
  // and sets the length. The bytes behind the new length are not cleared.
  void set_value(const char *value, unsigned long length) {
    if (length > N) qsxFixEntryTooLong(N, "set_value", __LINE__);
    if (length) std::memmove(value_, value, length);
    length_ = static_cast<uint32_t>(length);
  }

  const char *get_value() const { return value_; }
  const char *get_value(unsigned long &length) const {
    length = length_;
    return value_;
  }
  unsigned long get_length() const { return length_; }
  unsigned long size() const { return N; }

  // Equal when the lengths and the used bytes are equal.
  bool operator==(const QSXShFixEntry &o) const {
    return length_ == o.length_ && std::memcmp(value_, o.value_, length_) == 0;
  }
  bool operator!=(const QSXShFixEntry &o) const { return !(*this == o); }
  // Lexicographic order of the used bytes as unsigned bytes; a prefix is the smaller.
  bool operator<(const QSXShFixEntry &o) const { return compare(o) < 0; }
  bool operator<=(const QSXShFixEntry &o) const { return compare(o) <= 0; }
  bool operator>(const QSXShFixEntry &o) const { return compare(o) > 0; }
  bool operator>=(const QSXShFixEntry &o) const { return compare(o) >= 0; }
  int compare(const QSXShFixEntry &o) const {
    unsigned long n = length_ < o.length_ ? length_ : o.length_;
    int c = n ? std::memcmp(value_, o.value_, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return length_ < o.length_ ? -1 : (length_ > o.length_ ? 1 : 0);
  }

  // Writes the length (unsigned long, 4 bytes) and all N bytes.
  void write(QSXMediaInterface &stream) const {
    stream << static_cast<unsigned long>(length_);
    stream.write(value_, static_cast<int>(N));
  }
  // Reads the length and N bytes. A stored length above N marks a damaged record: the entry is
  // then left empty (length 0, bytes zero) and the stream gets its failed state, so the caller's
  // stream check rejects the record.
  void read(QSXMediaInterface &stream) {
    unsigned long length = 0;
    stream >> length;
    stream.read(value_, static_cast<int>(N));
    if (stream.fail()) {
      length_ = 0;
      return;
    }
    if (length > N) {
      length_ = 0;
      std::memset(value_, 0, N);
      stream.clear(stream.rdstate() | QSXMediaInterface::failbit);
      return;
    }
    length_ = static_cast<uint32_t>(length);
  }

private:
  uint32_t length_;
  char value_[N];
};

static_assert(std::is_trivially_copyable<QSXShFixEntry<8>>::value, "shared-memory record");
static_assert(sizeof(QSXShFixEntry<8>) == 12, "layout of QSXShFixEntry<8>");
static_assert(sizeof(QSXShFixEntry<5>) == 12, "layout of QSXShFixEntry<5> (3 bytes of padding)");
static_assert(sizeof(QSXShFixEntry<252>) == 256, "layout of QSXShFixEntry<252>");
