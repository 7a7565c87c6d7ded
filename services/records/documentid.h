// QSXDocumentID: the binary identifier of a document in its library (up to 65535 bytes).
#pragma once
#include <cstdint>

class QSXMediaInterface;

// Bytes compared byte by byte as unsigned values; no terminator needed. Persistent form: a 16-bit
// value (length + 2) through the stream's operator<<(unsigned short), then the bytes.
//
// The comparison operators keep their established answers: operator!= answers 1 when the two are
// EQUAL and operator== answers 1 when they DIFFER. New code uses sameId().
class QSXDocumentID {
public:
  // Room for n bytes, length n, bytes zeroed.
  explicit QSXDocumentID(unsigned short n = 0);
  // The bytes of a NUL-terminated text (null: empty); longer than 65535 bytes is cut.
  QSXDocumentID(const char *text);
  QSXDocumentID(const char *bytes, unsigned short n);
  QSXDocumentID(const QSXDocumentID &other);
  QSXDocumentID &operator=(const QSXDocumentID &other);
  virtual ~QSXDocumentID();

  // A heap copy owned by the caller.
  virtual QSXDocumentID *clone() const;
  // The longest identifier the persistent form can hold (its counter is length + 2).
  static constexpr unsigned short kMaxStoredLength = 0xFFFF - 2;
  // Writes the persistent form. An identifier longer than kMaxStoredLength is refused: nothing
  // is written and the stream gets its failed state.
  virtual void write(QSXMediaInterface &stream) const;
  // Reads the persistent form. A stored value below 2 is a damaged record: the identifier
  // becomes empty and the stream gets its failed state.
  void read(QSXMediaInterface &stream);

  // Decodes one front-compressed index entry at *cursor (16-bit LE entry length = 3 + new bytes,
  // one byte shared-prefix length, the new bytes) onto this identifier, which holds the previous
  // one; a NUL is stored behind the bytes and the cursor moves past the entry. `end` is the end
  // of the data the cursor reads. Returns true; an entry that runs past `end`, whose length is
  // below 3 or whose prefix is longer than the held identifier is refused (false, nothing
  // changed, cursor unchanged). The array grows when too short.
  bool readFromDex(unsigned char **cursor, const unsigned char *end);

  // True when both have the same length and bytes.
  bool sameId(const QSXDocumentID &o) const;
  // Established answers: 1 when EQUAL (operator!=), 1 when DIFFERENT (operator==).
  int operator!=(const QSXDocumentID &o) const { return sameId(o) ? 1 : 0; }
  int operator==(const QSXDocumentID &o) const { return sameId(o) ? 0 : 1; }
  // Unsigned byte order; with an equal prefix the longer one is greater.
  int operator>(const QSXDocumentID &o) const;

  const char *get_data() const { return reinterpret_cast<const char *>(bytes_); }
  const unsigned char *get_bytes() const { return bytes_; }
  unsigned short get_length() const { return length_; }
  // The bytes held (length) and the array's room (at least length).
  unsigned long get_capacity() const { return capacity_; }

private:
  void reserve(unsigned long n); // array of at least n bytes, contents dropped

  unsigned char *bytes_ = nullptr;
  unsigned short length_ = 0;
  unsigned long capacity_ = 0;
};
