// QSXVarChar: owned counted bytes.
//
// Design: one allocation made at construction (new[] of at least one byte, so data is never
// null) and freed by the destructor; the length is open to the owner but held within the
// allocation (invariant (1) of the header). A failed allocation ends in the out-of-storage
// exception of the services' new handler.
#include "formats/varchar.h"

#include <cstring>

namespace {
char *allocate(unsigned long n) { return new char[n ? n : 1](); }
} // namespace

QSXVarChar::QSXVarChar(unsigned long size)
    : data_(allocate(size)), length_(static_cast<uint32_t>(size)),
      capacity_(static_cast<uint32_t>(size)) {}

QSXVarChar::QSXVarChar(const char *bytes, unsigned long length)
    : data_(allocate(length)), length_(static_cast<uint32_t>(length)),
      capacity_(static_cast<uint32_t>(length)) {
  if (bytes && length) std::memcpy(data_, bytes, length);
}

QSXVarChar::QSXVarChar(const char *text)
    : QSXVarChar(text, text ? static_cast<unsigned long>(std::strlen(text)) : 0UL) {}

QSXVarChar::QSXVarChar(const QSXVarChar &other) : QSXVarChar(other.data_, other.length_) {}

QSXVarChar::~QSXVarChar() { delete[] data_; }

void QSXVarChar::write(QSXMediaInterface &medium) const {
  medium << static_cast<unsigned long>(length_);
  medium.write(data_, static_cast<int>(length_));
  medium.flush();
}

void QSXVarChar::read(QSXMediaInterface &) {}

QSXVarChar *QSXVarChar::clone() const { return new QSXVarChar(data_, length_); }
