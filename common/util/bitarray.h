// The abstract persistent object CoClPersistencyABase and the bit array CoClBitArray.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>

// An object that writes itself to and reads itself from a binary stream.
class CoClPersistencyABase {
public:
  virtual ~CoClPersistencyABase() = default;
  // Writes the object's stream form; failures stay in the stream's state.
  virtual void write(std::ostream &out) const = 0;
  // Reads the object's stream form; failures stay in the stream's state.
  virtual void read(std::istream &in) = 0;
};

// A fixed number of bits held in count / 8 + 1 bytes, all zero after construction.
// Stream form: the count as 4 bytes low byte first, then the count / 8 + 1 bytes.
class CoClBitArray : public CoClPersistencyABase {
public:
  explicit CoClBitArray(unsigned int count);
  CoClBitArray(const CoClBitArray &other);
  CoClBitArray &operator=(const CoClBitArray &other);
  ~CoClBitArray() override;

  // 1 when both arrays have the same count and equal bytes, else 0.
  int operator==(const CoClBitArray &other) const;

  // Writes the stream form; a short write sets the stream's error state.
  void write(std::ostream &out) const override;
  // Reads the stream form into this array. The stored count must equal this array's count: a
  // different count (or a short read) sets the stream's fail state and leaves the array as it was.
  void read(std::istream &in) override;

  unsigned int getCount() const { return count_; }
  // Number of bytes held: count / 8 + 1.
  unsigned int getByteCount() const { return count_ / 8 + 1; }
  const unsigned char *getBytes() const { return bytes_.get(); }
  unsigned char *getBytes() { return bytes_.get(); }

  // Bit i lives in byte i / 8, bit i % 8 (value 1 << (i % 8)). i must be below the count;
  // out-of-range numbers are ignored (set) or answer false (test).
  void setBit(unsigned int i, bool on = true);
  bool testBit(unsigned int i) const;

private:
  uint32_t count_;
  std::unique_ptr<unsigned char[]> bytes_;
};
