// Data-stream items: the wire format of every request and reply.
//
// Byte layout of one item (numbers big-endian):
//   offset 0  size 2  length     bytes of the whole item, header included (5 .. 65535)
//   offset 2  size 2  codepoint  what the item is
//   offset 4  size 1  type       0xE2 'S' start of structure, 0xC5 'E' end, 0xC1 'A' atomic
//   offset 5  size length-5      data (a 16-bit number: length 7; a 32-bit number: length 9)
// A structure is a start item of length 5, its member items, and an end item of length 5 with
// the same codepoint. Items follow each other without padding.
//
// Reading is input from the network and trusts nothing:
//   (1) a header needs 5 bytes before the buffer's end;
//   (2) its length is at least 5 and the item ends at or before the buffer's end;
//   (3) a numeric item has exactly its length (7 or 9);
//   (4) a failed read leaves the position where it was (the reader reports the error from there);
//   (5) the open-structure stack of a writer holds at most 8 levels; a ninth start, or an end with
//       nothing open, is refused and leaves the buffer unchanged.
// Every refusal is QSXException 116 with the reader's or writer's method text as insert.
#include "services/buffer/dsitem.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/base/coding.h"
#include "services/buffer/buffer.h"
#include "services/buffer/bytestream.h"
#include "services/error/exception.h"

namespace {
const char *const kModule = "dsitem";
} // namespace

#define DS_ERROR(fn) QSX_THROW(kModule, fn, 116, fn)

// ---------------------------------------------------------------------------------------------
// Flat writers

void QSXDsCharItem::write(char *dest) const {
  QSXDsItemHdr::write(dest);
  unsigned short n = dataLength();
  if (n && data) std::memcpy(dest + 5, data, n);
}

int put_llidit(unsigned long *room, char **cursor, unsigned short codepoint, unsigned char type,
               unsigned short n, const void *data) {
  if (n > QSX_DS_MAX_DATA || *room < static_cast<unsigned long>(n) + 5) return 0;
  if (n && !data) return 0;
  QSXDsItemHdr h(static_cast<unsigned short>(n + 5), codepoint, type);
  h.write(*cursor);
  if (n) std::memcpy(*cursor + 5, data, n);
  *cursor += n + 5;
  *room -= n + 5;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Item classes

QSXDsUShortItem::QSXDsUShortItem(QSXBuffer &buffer) : QSXDsUShortItem() { buffer.get(*this); }

QSXDsCharItem::QSXDsCharItem(unsigned short cp, unsigned char t, const char *bytes,
                             unsigned short n, char borrowedFlag)
    : QSXDsItemHdr(5, cp, t), data(nullptr), borrowed(0), cap_(0) {
  static const char *const fn =
      "QSXDsCharItem::QSXDsCharItem(unsigned short,unsigned char,const char*,unsigned short,char)";
  if (n > QSX_DS_MAX_DATA || (n && !bytes)) DS_ERROR(fn);
  length = static_cast<uint16_t>(n + 5);
  if (borrowedFlag) {
    data = const_cast<char *>(bytes);
    borrowed = 1;
  } else {
    data = new char[n + 1];
    if (n) std::memcpy(data, bytes, n);
    data[n] = 0;
    cap_ = n;
  }
}

QSXDsCharItem::QSXDsCharItem(QSXBuffer &buffer) : QSXDsCharItem() { buffer.get(*this); }

QSXDsCharItem::QSXDsCharItem(const QSXDsCharItem &other)
    : QSXDsItemHdr(other), data(nullptr), borrowed(0), cap_(0) {
  unsigned short n = other.dataLength();
  data = new char[n + 1];
  if (n && other.data) std::memcpy(data, other.data, n);
  data[n] = 0;
  cap_ = n;
}

QSXDsCharItem &QSXDsCharItem::operator=(const QSXDsCharItem &other) {
  if (this != &other) {
    QSXDsCharItem copy(other);
    freeData();
    static_cast<QSXDsItemHdr &>(*this) = copy;
    data = copy.data;
    cap_ = copy.cap_;
    borrowed = 0;
    copy.data = nullptr;
    copy.cap_ = 0;
  }
  return *this;
}

QSXDsCharItem::~QSXDsCharItem() { freeData(); }

void QSXDsCharItem::freeData() {
  if (!borrowed) delete[] data;
  data = nullptr;
  cap_ = 0;
  borrowed = 0;
}

// ---------------------------------------------------------------------------------------------
// Item writes into a buffer

void QSXBuffer::ensureItem(unsigned long length) {
  QSXStorageHandler *h = handler("QSXBuffer::put(const QSXDsItemHdr&)");
  if (length < QSX_DS_HDR_SIZE) length = QSX_DS_HDR_SIZE;
  QSXBufferLength out(0, position.segmentSize);
  h->ensure(position, length, out);
  if (out > end) end = out;
}

void QSXBuffer::pushStructure(const QSXDsItemHdr &hdr) { open_[depth_++] = hdr; }

void QSXBuffer::popStructure() { open_[--depth_] = QSXDsItemHdr(); }

int QSXBuffer::put(const QSXDsItemHdr &hdr) {
  static const char *const fn = "QSXBuffer::put(const QSXDsItemHdr&)";
  if (hdr.type == QSX_DS_START && depth_ >= QSX_DS_MAX_DEPTH) DS_ERROR(fn); // invariant (5)
  if (hdr.type == QSX_DS_END && depth_ == 0) DS_ERROR(fn);
  ensureItem(hdr.length);
  char bytes[5];
  hdr.write(bytes);
  denySwapping();
  Put(bytes, 5);
  // The stack follows the header before allowSwapping may send: a buffer that sends there
  // writes the open structures again, which must include this start and not this end.
  if (hdr.type == QSX_DS_START) pushStructure(hdr);
  else if (hdr.type == QSX_DS_END) popStructure();
  allowSwapping();
  return 0;
}

int QSXBuffer::put(const QSXDsUShortItem &item) {
  ensureItem(item.length);
  char bytes[7];
  item.write(bytes);
  denySwapping();
  Put(bytes, 7);
  allowSwapping();
  return 0;
}

int QSXBuffer::put(const QSXDsULongItem &item) {
  ensureItem(item.length);
  char bytes[9];
  item.write(bytes);
  denySwapping();
  Put(bytes, 9);
  allowSwapping();
  return 0;
}

int QSXBuffer::put(const QSXDsCharItem &item) {
  static const char *const fn = "QSXBuffer::put(const QSXDsCharItem&)";
  unsigned short n = item.dataLength();
  if (n && !item.data) DS_ERROR(fn);
  ensureItem(item.length);
  char bytes[5];
  item.QSXDsItemHdr::write(bytes);
  denySwapping();
  Put(bytes, 5);
  if (n) Put(item.data, n);
  allowSwapping();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Item reads from a buffer

void QSXBuffer::readHeader(QSXDsItemHdr &hdr, const char *function) {
  QSXStorageHandler *h = handler(function);
  // A buffer whose content arrives on demand loads the header and then the whole item.
  if (makeAvailable(QSX_DS_HDR_SIZE) < QSX_DS_HDR_SIZE) DS_ERROR(function); // invariant (1)
  uint8_t bytes[5];
  QSXBufferLength p = position;
  h->get(bytes, 5, p);
  uint16_t length = load_u16be(bytes);
  if (length < QSX_DS_HDR_SIZE || makeAvailable(length) < length)
    DS_ERROR(function); // invariant (2)
  hdr.length = length;
  hdr.codepoint = load_u16be(bytes + 2);
  hdr.type = bytes[4];
}

char QSXBuffer::peek(QSXDsItemHdr &hdr) {
  readHeader(hdr, "QSXBuffer::peek(QSXDsItemHdr&)");
  return static_cast<char>(hdr.type);
}

void QSXBuffer::get(QSXDsItemHdr &hdr) {
  QSXDsItemHdr h;
  readHeader(h, "QSXBuffer::get(QSXDsItemHdr&)");
  storage->getBufferLengthSkip(position, QSX_DS_HDR_SIZE);
  hdr = h;
}

void QSXBuffer::get(QSXDsUShortItem &item) {
  static const char *const fn = "QSXBuffer::get(QSXDsUShortItem&)";
  QSXDsItemHdr h;
  readHeader(h, fn);
  if (h.length != 7) DS_ERROR(fn); // invariant (3)
  uint8_t bytes[7];
  QSXBufferLength p = position;
  storage->get(bytes, 7, p);
  position = p;
  static_cast<QSXDsItemHdr &>(item) = h;
  item.value = load_u16be(bytes + 5);
}

void QSXBuffer::get(QSXDsULongItem &item) {
  static const char *const fn = "QSXBuffer::get(QSXDsULongItem&)";
  QSXDsItemHdr h;
  readHeader(h, fn);
  if (h.length != 9) DS_ERROR(fn); // invariant (3)
  uint8_t bytes[9];
  QSXBufferLength p = position;
  storage->get(bytes, 9, p);
  position = p;
  static_cast<QSXDsItemHdr &>(item) = h;
  item.value = load_u32be(bytes + 5);
}

void QSXBuffer::get(QSXDsCharItem &item) {
  static const char *const fn = "QSXBuffer::get(QSXDsCharItem&)";
  QSXDsItemHdr h;
  readHeader(h, fn);
  unsigned long n = h.length - QSX_DS_HDR_SIZE;
  // The data area is reused only when it is owned and large enough; borrowed bytes are never
  // written (they may be the caller's constant data).
  if (item.borrowed || n > item.cap_ || (n && !item.data)) {
    char *area = new char[n ? n : 1];
    item.freeData();
    item.data = area;
    item.cap_ = n ? n : 1;
  }
  QSXBufferLength p = position;
  storage->getBufferLengthSkip(p, QSX_DS_HDR_SIZE);
  if (n) storage->get(reinterpret_cast<unsigned char *>(item.data), n, p);
  position = p;
  static_cast<QSXDsItemHdr &>(item) = h;
}

// ---------------------------------------------------------------------------------------------
// Checked flat reader and fuzz entry

size_t qsxDsCheckStream(const uint8_t *data, size_t size, unsigned maxDepth, size_t *items) {
  std::vector<uint16_t> open;
  size_t count = 0;
  CoByteReader r(data, size);
  size_t bad = 0;
  while (r.left() > 0) {
    size_t at = size - r.left();
    uint16_t length = 0, codepoint = 0;
    uint8_t type = 0;
    if (!r.get_u16be(length) || !r.get_u16be(codepoint) || !r.get_u8(type)) {
      bad = at + 1; // header cut short
      break;
    }
    if (length < QSX_DS_HDR_SIZE || !r.skip(length - QSX_DS_HDR_SIZE)) {
      bad = at + 1; // length below the header or running past the data
      break;
    }
    ++count;
    if (type == QSX_DS_START) {
      if (length != QSX_DS_HDR_SIZE || open.size() >= maxDepth) {
        bad = at + 1;
        break;
      }
      open.push_back(codepoint);
    } else if (type == QSX_DS_END) {
      if (length != QSX_DS_HDR_SIZE || open.empty() || open.back() != codepoint) {
        bad = at + 1;
        break;
      }
      open.pop_back();
    }
  }
  if (!bad && !open.empty()) bad = size + 1; // a structure left open at the end
  if (items) *items = count;
  return bad;
}

namespace {

// Walks a buffer as a reader does: peek, then take the item by its type and length. Returns the
// number of items read; stops at the first refused item.
size_t walkBuffer(QSXBuffer &b) {
  size_t n = 0;
  QSXDsCharItem text;
  while (!b.isAtEnd()) {
    QSXDsItemHdr h;
    try {
      bool atomic = static_cast<unsigned char>(b.peek(h)) == QSX_DS_ATOMIC;
      if (h.length == 5) {
        b.get(h);
      } else if (atomic && h.length == 7) {
        QSXDsUShortItem u(b);
      } else if (atomic && h.length == 9) {
        QSXDsULongItem l;
        b.get(l);
      } else {
        b.get(text);
      }
    } catch (const QSXException &) {
      break;
    }
    ++n;
  }
  return n;
}

} // namespace

extern "C" int qsxDsItemFuzzEntry(const uint8_t *data, size_t size) {
  try {
    size_t flatItems = 0;
    size_t bad = qsxDsCheckStream(data, size, QSX_DS_MAX_DEPTH, &flatItems);
    // The same bytes through a buffer, with a small segment size so that headers and data cross
    // segment borders.
    QSXBytestream *s = new QSXBytestream(QSXBufferLength(0, 7));
    QSXBuffer b(s);
    if (size) b.Put(reinterpret_cast<const char *>(data), static_cast<unsigned long>(size));
    b.setEndToPosition();
    b.resetPosition();
    size_t bufItems = walkBuffer(b);
    // A well-formed stream reads item for item the same way both ways.
    if (!bad && bufItems != flatItems) __builtin_trap();
  } catch (const std::bad_alloc &) {
  } catch (const QSXException &) {
  }
  return 0;
}
