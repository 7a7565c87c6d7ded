// QSXVarChar: an owned, counted byte string that can be written to a media interface.
#pragma once
#include <cstdint>

#include "services/error/persistency.h"

// Bytes whose length is known only at run time: attribute areas that a document library fills,
// a parser's diagnostic text, byte values taken from query input.
//
// Invariant (1): data points to an allocation of at least the length the string was constructed
// with (capacity); the length may be lowered by its owner and never exceeds the capacity.
// One thread at a time.
class QSXVarChar : public QSXPersistency {
public:
  // An area of `size` bytes for another component to fill (zeroed here); length = size.
  explicit QSXVarChar(unsigned long size);
  // A copy of `length` bytes (zero bytes inside stay).
  QSXVarChar(const char *bytes, unsigned long length);
  // A copy of a zero-terminated text without its terminator (null: empty).
  explicit QSXVarChar(const char *text);
  QSXVarChar(const QSXVarChar &other);
  QSXVarChar &operator=(const QSXVarChar &) = delete;
  ~QSXVarChar() override;

  // Writes the length (the medium's unsigned-long output), the bytes, then flushes the medium.
  void write(QSXMediaInterface &medium) const override;
  // Does nothing: the string is never read back from a medium.
  void read(QSXMediaInterface &medium) override;
  // A new string of this one's current bytes (owned by the caller).
  virtual QSXVarChar *clone() const;

  char *get_data() { return data_; }
  const char *get_data() const { return data_; }
  unsigned long get_length() const { return length_; }
  unsigned long get_capacity() const { return capacity_; }
  // Sets the length; a value above the capacity is cut to the capacity (invariant (1)).
  void set_length(unsigned long n) { length_ = static_cast<uint32_t>(n > capacity_ ? capacity_ : n); }

private:
  char *data_;
  uint32_t length_;
  uint32_t capacity_;
};
