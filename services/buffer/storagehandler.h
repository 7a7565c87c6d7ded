// QSXStorageHandler, the abstract segmented storage behind buffers, and its counted link.
#pragma once
#include <cstdint>

#include "services/buffer/bufferlength.h"

// Abstract storage of equal segments behind one or more buffers. Implementations: the in-memory
// byte stream QSXBytestream and the document storage QSXDocParts.
//
// Reading: get() and getAddress() never read or address outside the storage the handler holds;
// a read behind it raises QSXException 116 (the data stream ends too early).
//
// Use count: the number of counted links (QSXStorageLink) that hold the handler; a 16-bit count
// that refuses to grow past 65535 (QSXException 1, storage exhausted) instead of wrapping. One
// thread at a time; no lock.
class QSXStorageHandler {
public:
  QSXStorageHandler() : useCount_(0) {}
  QSXStorageHandler(const QSXStorageHandler &) : useCount_(0) {}
  QSXStorageHandler &operator=(const QSXStorageHandler &) = delete;

  // The segment size the storage was built with.
  virtual unsigned long getSegmentSize() = 0;
  // The position just behind the storage held.
  virtual QSXBufferLength getExtent() = 0;
  // The address of the byte at a position; null when the position addresses no held byte.
  virtual unsigned char *getAddress(const QSXBufferLength &pos) = 0;
  // The address at a position and the number of bytes from there to the end of its segment
  // (null and 0 when the position addresses nothing held).
  virtual void getSegment(unsigned char *&p, unsigned long &len, const QSXBufferLength &pos) const = 0;
  // Makes the storage hold n bytes from pos; `out` receives the implementation's end of that room.
  virtual void ensure(const QSXBufferLength &pos, const unsigned long n, QSXBufferLength &out) = 0;
  // Copies n bytes in at pos (room is made first) and moves pos behind them; returns 0.
  virtual unsigned long put(const unsigned char *src, unsigned long n, QSXBufferLength &pos) = 0;
  // Copies n bytes out from pos and moves pos behind them. Throws QSXException 116 (pos unchanged)
  // when the bytes are not all held.
  virtual void get(unsigned char *dst, unsigned long n, QSXBufferLength &pos) = 0;
  // The number of bytes from the first to the second position.
  virtual unsigned long getLengthBetween(const QSXBufferLength &a, const QSXBufferLength &b) = 0;
  // Moves a position forward by n bytes.
  virtual void getBufferLengthSkip(QSXBufferLength &pos, unsigned long n) = 0;
  // Moves a position back by n bytes.
  virtual void getBufferLengthReset(QSXBufferLength &pos, unsigned long n) = 0;
  // Moves the first position back by the second.
  virtual void getBufferLengthReset(QSXBufferLength &a, QSXBufferLength &b) = 0;
  virtual ~QSXStorageHandler();
  // Copies the stored bytes into a flat area of n bytes and keeps only the first segment; the
  // base does nothing.
  virtual void copyAndReset(char *dst, unsigned long n, QSXBufferLength &len);
  // Releases the whole segments of a byte range.
  virtual void freeSegments(const QSXBufferLength a, const QSXBufferLength b) = 0;

  // The number of links that hold the handler.
  unsigned short getUseCount() const { return useCount_; }

private:
  friend class QSXStorageLink;
  // Adds one user; throws QSXException 1 when the count stands at 65535.
  void addUse();
  // Removes one user and answers the count left.
  unsigned short removeUse() { return useCount_ ? --useCount_ : 0; }

  uint16_t useCount_;
};

// The counted link to a storage handler: one pointer. Making a link from a handler and copying a
// link add a user; destroying a link removes one and deletes the handler at 0. Assignment takes
// the new handler before it lets go of the old, so assigning a link to itself keeps the handler.
class QSXStorageLink {
public:
  QSXStorageLink() : handler_(nullptr) {}
  // Takes a user of h (null for an empty link). Throws QSXException 1 at the count limit.
  explicit QSXStorageLink(QSXStorageHandler *h);
  QSXStorageLink(const QSXStorageLink &other);
  QSXStorageLink &operator=(const QSXStorageLink &other);
  ~QSXStorageLink();

  QSXStorageHandler *operator->() const { return handler_; }
  QSXStorageHandler *get() const { return handler_; }
  explicit operator bool() const { return handler_ != nullptr; }

private:
  void release();
  QSXStorageHandler *handler_;
};
