// The bit array CoClBitArray and its persistent stream form.
//
// Byte layout of the stream form:
//   offset 0, 4 bytes: bit count, little-endian (low byte first);
//   offset 4, count / 8 + 1 bytes: the bits, bit i in byte i / 8 at value 1 << (i % 8).
// Invariant (1): the buffer always holds count / 8 + 1 bytes; read never resizes it, so a stream
// whose count differs is refused (fail state) instead of filling a buffer of another size.
#include "common/util/bitarray.h"

#include <cstring>
#include <istream>
#include <ostream>

#include "common/base/coding.h"

CoClBitArray::CoClBitArray(unsigned int count)
    : count_(count), bytes_(new unsigned char[count / 8 + 1]()) {}

CoClBitArray::CoClBitArray(const CoClBitArray &other)
    : count_(other.count_), bytes_(new unsigned char[other.getByteCount()]) {
  std::memcpy(bytes_.get(), other.bytes_.get(), getByteCount());
}

CoClBitArray &CoClBitArray::operator=(const CoClBitArray &other) {
  if (this != &other) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[other.getByteCount()]);
    std::memcpy(copy.get(), other.bytes_.get(), other.getByteCount());
    bytes_ = std::move(copy);
    count_ = other.count_;
  }
  return *this;
}

CoClBitArray::~CoClBitArray() = default;

int CoClBitArray::operator==(const CoClBitArray &other) const {
  if (count_ != other.count_) return 0;
  return std::memcmp(bytes_.get(), other.bytes_.get(), getByteCount()) == 0 ? 1 : 0;
}

void CoClBitArray::write(std::ostream &out) const {
  uint8_t head[4];
  store_u32le(head, count_);
  out.write(reinterpret_cast<const char *>(head), 4);
  out.write(reinterpret_cast<const char *>(bytes_.get()), getByteCount());
}

void CoClBitArray::read(std::istream &in) {
  uint8_t head[4];
  if (!in.read(reinterpret_cast<char *>(head), 4)) return;
  if (load_u32le(head) != count_) {
    in.setstate(std::ios::failbit);
    return;
  }
  std::unique_ptr<unsigned char[]> data(new unsigned char[getByteCount()]);
  if (!in.read(reinterpret_cast<char *>(data.get()), getByteCount())) return;
  bytes_ = std::move(data);
}

void CoClBitArray::setBit(unsigned int i, bool on) {
  if (i >= count_) return;
  unsigned char mask = static_cast<unsigned char>(1u << (i % 8));
  if (on)
    bytes_[i / 8] |= mask;
  else
    bytes_[i / 8] &= static_cast<unsigned char>(~mask);
}

bool CoClBitArray::testBit(unsigned int i) const {
  return i < count_ && (bytes_[i / 8] & (1u << (i % 8))) != 0;
}
