// Data-stream items: the item header and the ushort, ulong and character items, the flat writer
// put_llidit, and the checked flat reader of an item stream (also the fuzz entry of the reader).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/base/coding.h"

class QSXBuffer;

// The type byte of an item (EBCDIC letters; the numbers are on the wire and never change).
enum QSXDsItemType : unsigned char {
  QSX_DS_START = 0xE2,  // 'S': start of a structure (length 5)
  QSX_DS_END = 0xC5,    // 'E': end of a structure (length 5, the structure's codepoint)
  QSX_DS_ATOMIC = 0xC1  // 'A': atomic data
};

// Size of an item header on the wire: length (2, big-endian, header included), codepoint (2,
// big-endian), type (1).
const unsigned short QSX_DS_HDR_SIZE = 5;
// The most data one item can carry (65535 - 5).
const unsigned short QSX_DS_MAX_DATA = 65530;
// The depth of the open-structure stack of a buffer.
const unsigned short QSX_DS_MAX_DEPTH = 8;

// One item header in memory, in machine order; converted to big-endian when written.
class QSXDsItemHdr {
public:
  QSXDsItemHdr() : length(0), codepoint(0), type(0) {}
  // A header without data (a structure start or end, or a flag item): length 5.
  QSXDsItemHdr(unsigned short cp, unsigned char t) : length(QSX_DS_HDR_SIZE), codepoint(cp), type(t) {}
  QSXDsItemHdr(unsigned short len, unsigned short cp, unsigned char t)
      : length(len), codepoint(cp), type(t) {}

  // Writes the 5 header bytes at dest (inline: every item of a reply goes through it).
  void write(char *dest) const {
    uint8_t *p = reinterpret_cast<uint8_t *>(dest);
    store_u16be(p, length);
    store_u16be(p + 2, codepoint);
    p[4] = type;
  }

  uint16_t length;
  uint16_t codepoint;
  uint8_t type;
};

// An item carrying an unsigned 16-bit number (length 7).
class QSXDsUShortItem : public QSXDsItemHdr {
public:
  QSXDsUShortItem() : QSXDsItemHdr(7, 0, QSX_DS_ATOMIC), value(0) {}
  QSXDsUShortItem(unsigned short cp, unsigned char t, unsigned short v)
      : QSXDsItemHdr(7, cp, t), value(v) {}
  // Reads the next item from the buffer's position, as QSXBuffer::get(QSXDsUShortItem&).
  explicit QSXDsUShortItem(QSXBuffer &buffer);

  // Writes the header and the value (big-endian) at dest (7 bytes).
  void write(char *dest) const {
    QSXDsItemHdr::write(dest);
    store_u16be(reinterpret_cast<uint8_t *>(dest) + 5, value);
  }

  uint16_t value;
};

// An item carrying an unsigned 32-bit number (length 9).
class QSXDsULongItem : public QSXDsItemHdr {
public:
  QSXDsULongItem() : QSXDsItemHdr(9, 0, QSX_DS_ATOMIC), value(0) {}
  QSXDsULongItem(unsigned short cp, unsigned char t, unsigned long v)
      : QSXDsItemHdr(9, cp, t), value(static_cast<uint32_t>(v)) {}

  // Writes the header and the value (big-endian) at dest (9 bytes).
  void write(char *dest) const {
    QSXDsItemHdr::write(dest);
    store_u32be(reinterpret_cast<uint8_t *>(dest) + 5, value);
  }

  uint32_t value;
};

// An item carrying raw bytes (length n + 5). The data are either the caller's (borrowed 1, never
// freed here) or owned by the item. Copies are deep: a copy owns its own data.
class QSXDsCharItem : public QSXDsItemHdr {
public:
  QSXDsCharItem() : QSXDsItemHdr(5, 0, QSX_DS_ATOMIC), data(nullptr), borrowed(0), cap_(0) {}
  // With borrowed 0 the item copies the n bytes into an owned area of n + 1 bytes with a NUL
  // behind them (not part of the item); otherwise it keeps the caller's pointer, which must
  // outlive the item. n above 65530 cannot be expressed: QSXException 116.
  QSXDsCharItem(unsigned short cp, unsigned char t, const char *bytes, unsigned short n,
                char borrowedFlag);
  // Reads the next character item from the buffer's position (owned data of exactly length - 5
  // bytes, no NUL), as QSXBuffer::get(QSXDsCharItem&).
  explicit QSXDsCharItem(QSXBuffer &buffer);
  QSXDsCharItem(const QSXDsCharItem &other);
  QSXDsCharItem &operator=(const QSXDsCharItem &other);
  ~QSXDsCharItem();

  // The number of data bytes (length - 5; 0 for a length below 5).
  unsigned short dataLength() const {
    return length > QSX_DS_HDR_SIZE ? static_cast<unsigned short>(length - QSX_DS_HDR_SIZE) : 0;
  }
  // Writes the header and the data bytes at dest (length bytes).
  void write(char *dest) const;

  char *data;
  char borrowed;

private:
  friend class QSXBuffer;
  void freeData();
  // Bytes of the owned data area (0 while the data are borrowed or absent). A read reuses the
  // area only when the new data fit in it, whatever the public length says.
  unsigned long cap_;
};

// Writes one item at *cursor when room allows: header (length n + 5, codepoint, type, big-endian)
// and n data bytes. Advances the cursor and lowers *room by n + 5 and returns 1; returns 0 and
// changes nothing when *room is below n + 5 or n is above 65530.
int put_llidit(unsigned long *room, char **cursor, unsigned short codepoint, unsigned char type,
               unsigned short n, const void *data);

// The checked reader of a flat item stream: walks the items of [data, data + size), following
// structures. Answers 0 when the stream is well formed, otherwise the offset + 1 of the item that
// is bad: a header cut short, a length below 5 or running past the data, a structure start whose
// length is not 5, a structure end that closes nothing or names another codepoint, nesting deeper
// than maxDepth, or a structure left open at the end. Never reads outside the bytes given.
// `items` (may be null) receives the number of items read.
size_t qsxDsCheckStream(const uint8_t *data, size_t size, unsigned maxDepth = QSX_DS_MAX_DEPTH,
                        size_t *items = nullptr);

// The libFuzzer-shaped entry of the item readers: runs the bytes through qsxDsCheckStream and,
// over a buffer that holds them, through QSXBuffer's peek/get walk. Never crashes; returns 0.
extern "C" int qsxDsItemFuzzEntry(const uint8_t *data, size_t size);
