// The persistent-record base QSXPersistency and the binary stream interface QSXMediaInterface.
#pragma once

class QSXMediaInterface;

// Base of every record that writes itself to a stream and reads itself back. A record writes
// its fields in order with the stream's binary operators and raw writes and reads them back in
// the same order; it does not check the stream: the caller inspects the stream state afterwards.
//
// Records that live in shared memory or inside other fixed-size records (the fixed entries, the
// descriptor holders, the time stamps) are plain data without a virtual table and do not derive
// from this class; they offer the same write/read pair, and QSXPersistentRef<T> lets them be
// passed wherever a QSXPersistency is expected.
class QSXPersistency {
public:
  QSXPersistency() = default;
  QSXPersistency(const QSXPersistency &) = default;
  // Assignment copies nothing.
  QSXPersistency &operator=(const QSXPersistency &) { return *this; }
  virtual ~QSXPersistency() = default;

  virtual void write(QSXMediaInterface &stream) const = 0;
  virtual void read(QSXMediaInterface &stream) = 0;
};

// A QSXPersistency view of a plain record that has write(QSXMediaInterface&) const and
// read(QSXMediaInterface&). The view borrows the record and must not outlive it.
template <class T> class QSXPersistentRef : public QSXPersistency {
public:
  explicit QSXPersistentRef(T &record) : record_(&record) {}
  void write(QSXMediaInterface &stream) const override { record_->write(stream); }
  void read(QSXMediaInterface &stream) override { record_->read(stream); }
  T &record() const { return *record_; }

private:
  T *record_;
};

// The abstract binary stream that records write to and read from. Numbers go out in the stream's
// binary form (for a file stream: 4 bytes for int/long/unsigned int/unsigned long, 2 bytes for
// short/unsigned short, least significant first; a long is stored as 32 bits); texts through
// raw write/read of a fixed width. State bits: 1 end of file, 2 failed, 4 bad, 0x80 hard failure.
//
// The destructor is not virtual: streams are deleted through their own type.
class QSXMediaInterface {
public:
  enum seek_dir { beg = 0, cur = 1, end = 2 };
  enum { eofbit = 1, failbit = 2, badbit = 4, hardfail = 0x80 };

  QSXMediaInterface() = default;
  QSXMediaInterface(const QSXMediaInterface &) = default;
  // Assignment copies nothing.
  QSXMediaInterface &operator=(const QSXMediaInterface &) { return *this; }

  virtual QSXMediaInterface &operator<<(int) = 0;
  virtual QSXMediaInterface &operator<<(long) = 0;
  virtual QSXMediaInterface &operator<<(short) = 0;
  virtual QSXMediaInterface &operator<<(unsigned int) = 0;
  virtual QSXMediaInterface &operator<<(unsigned long) = 0;
  virtual QSXMediaInterface &operator<<(unsigned short) = 0;
  virtual QSXMediaInterface &operator<<(const signed char *) = 0;
  virtual QSXMediaInterface &operator<<(char) = 0;
  virtual QSXMediaInterface &operator<<(const unsigned char *) = 0;
  virtual QSXMediaInterface &operator<<(const char *) = 0;
  virtual QSXMediaInterface &operator<<(unsigned char) = 0;
  virtual QSXMediaInterface &operator<<(signed char) = 0;
  virtual QSXMediaInterface &operator>>(int &) = 0;
  virtual QSXMediaInterface &operator>>(long &) = 0;
  virtual QSXMediaInterface &operator>>(short &) = 0;
  virtual QSXMediaInterface &operator>>(unsigned int &) = 0;
  virtual QSXMediaInterface &operator>>(unsigned long &) = 0;
  virtual QSXMediaInterface &operator>>(unsigned short &) = 0;
  // Word extraction into a caller's buffer. The caller's buffer must hold the word and its NUL;
  // file streams bound the word by width() (default 256 bytes including the NUL).
  virtual QSXMediaInterface &operator>>(char *) = 0;
  virtual QSXMediaInterface &operator>>(unsigned char *) = 0;
  virtual QSXMediaInterface &operator>>(signed char *) = 0;
  virtual QSXMediaInterface &operator>>(signed char &) = 0;
  virtual QSXMediaInterface &operator>>(unsigned char &) = 0;
  virtual QSXMediaInterface &operator>>(char &) = 0;
  virtual int open() = 0;
  virtual int close() = 0;
  virtual QSXMediaInterface &read(signed char *, int) = 0;
  virtual QSXMediaInterface &read(char *, int) = 0;
  virtual QSXMediaInterface &read(unsigned char *, int) = 0;
  virtual QSXMediaInterface &write(const unsigned char *, int) = 0;
  virtual QSXMediaInterface &write(const signed char *, int) = 0;
  virtual QSXMediaInterface &write(const char *, int) = 0;
  virtual int good() const = 0;
  virtual int bad() const = 0;
  virtual int fail() const = 0;
  virtual int eof() const = 0;
  virtual int operator!() const = 0;
  virtual int rdstate() const = 0;
  virtual void clear(int state = 0) = 0;
  virtual long seekPositionRel(long offset, QSXMediaInterface::seek_dir dir) = 0;
  virtual long seekPosition(long position) = 0;
  virtual long get_offset() = 0;
  virtual QSXMediaInterface &flush() = 0;
  virtual operator void *() = 0;
  virtual operator const void *() const = 0;

protected:
  ~QSXMediaInterface() = default;
};
