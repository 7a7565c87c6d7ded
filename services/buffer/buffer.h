// QSXBuffer, a window with start, position and end on segmented storage, with raw and data-stream
// item reads and writes; and QSXNormalBuffer, a buffer over its own in-memory byte stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/buffer/bufferlength.h"
#include "services/buffer/dsitem.h"
#include "services/buffer/storagehandler.h"

// A buffer is a window [start, end) on a storage handler that it shares with other buffers
// through a counted link, with a current position. Writes make room in the storage, move the
// position and raise the end; reads never go behind the end: Get, get and peek raise
// QSXException 116 and leave the position unchanged when the bytes are not there.
//
// The item operations keep a stack of the open structures (depth and up to 8 saved headers):
// each structure start put pushes, each structure end put pops; a ninth nesting level or an end
// with nothing open raises QSXException 116 and leaves the buffer unchanged.
//
// Every operation that touches storage needs a linked handler (a derived class links one, or
// init() does); without one it raises QSXException 116. One thread at a time.
class QSXBuffer {
public:
  // No storage; start, position and end are byte 0 with segment size `size`.
  explicit QSXBuffer(unsigned long size = QSXBufferLength::defaultSegmentSize);
  // No storage; start and position byte 0 with segment size `size`, end `e`.
  QSXBuffer(const QSXBufferLength &e, unsigned long size);
  // Links h; start and position byte 0 with h's segment size; end h's extent.
  explicit QSXBuffer(QSXStorageHandler *h);
  // The same storage, start, position and end (the open-structure stack starts empty).
  QSXBuffer(const QSXBuffer &src);
  // Views on src's storage: start and position p, end src's end.
  QSXBuffer(const QSXBuffer &src, const QSXBufferLength &p);
  // Start and position src's start + n, end src's end.
  QSXBuffer(const QSXBuffer &src, const unsigned long n);
  // Start and position src's start + n, end src's start + n + len.
  QSXBuffer(const QSXBuffer &src, const unsigned long n, const unsigned long len);
  // Start and position p, end p + len.
  QSXBuffer(const QSXBuffer &src, const QSXBufferLength &p, const unsigned long len);
  QSXBuffer &operator=(const QSXBuffer &) = delete;

  virtual ~QSXBuffer();
  // Replaces the storage by a new, empty in-memory byte stream of this buffer's segment size.
  virtual void init();
  // Bytes from start to end.
  virtual unsigned long getLength();
  // Bytes from start to position.
  virtual unsigned long getCurrentLength();
  // Bytes from position to end; 0 when the position lies behind the end.
  virtual unsigned long getRemainingLength();
  // 1 when the position is not before the end.
  virtual int isAtEnd();
  virtual void setEndToPosition();
  virtual void resetPosition();
  virtual void setPositionToEnd();
  // Moves the position forward by n bytes.
  virtual void skip(unsigned long n);
  // Hooks of derived buffers: bracket every item write (no effect here).
  virtual void denySwapping();
  virtual void allowSwapping();
  // Hook: writes nothing and returns 0 here; a data-stream buffer writes the header.
  virtual int openItem(const QSXDsItemHdr &hdr);
  virtual void closeItem();
  virtual void keepEnsured();
  // Raw write of n bytes at the position (room is made first); raises the end to the position
  // rounded up to a segment start when the position passed it. Returns 0.
  virtual unsigned long Put(const char *src, unsigned long n);
  // Raw read of n bytes at the position. Raises QSXException 116 (position unchanged) when fewer
  // than n bytes remain before the end.
  virtual void Get(char *dst, unsigned long n);
  // Writes `count` units that lie one after another from `bytes` (unit i ends before byte
  // ends[i], ascending) as if each were one raw write between denySwapping and allowSwapping: a
  // buffer that sends when its bracket count returns to 0 sends between the same units, so the
  // written bytes and every send are those of the unit-by-unit writes. Here: exactly those
  // writes; a derived buffer may write runs of units at once. Raises what Put and the hooks
  // raise; the units before a failing one are written.
  virtual void putUnits(const char *bytes, const size_t *ends, size_t count);

  unsigned long Put(const void *src, unsigned long n) {
    return Put(static_cast<const char *>(src), n);
  }
  // The room a raw write of n bytes takes: n.
  unsigned long Size(const char *, unsigned long n) const { return n; }
  // The address of the buffer's first byte.
  void getSegment(unsigned char *&p);
  // When the position is not behind the end: p = the address at the position, len = the bytes
  // from there to the end of its segment (never past the end), and the position moves by len.
  // Otherwise len = 0. At the loaded end it asks loadMore first; inside a joined segment (see
  // joinSegments) p points into the joined copy.
  void getCurrentSegment(unsigned char *&p, unsigned long &len);

  // Reading on demand. A buffer whose content arrives in blocks (a document read from its
  // library) overrides loadMore; every read, skip and join below calls it at the loaded end, so
  // a reader sees one stream of bytes whatever the block and segment sizes are.
  //
  // Makes up to n bytes readable from the position, asking loadMore while fewer remain before
  // the end. Returns the bytes readable from the position, at most n.
  unsigned long makeAvailable(unsigned long n);
  // The bytes at the position up to the end of its segment (or of the joined segment that covers
  // the position), never past the end, loading a block first when the position stands at the
  // loaded end. The position does not move. p null and len 0 when no byte remains.
  void getSegmentAtPosition(unsigned char *&p, unsigned long &len);
  // Makes n bytes contiguous at the position: when the segment at the position holds fewer, the
  // rest of it and the start of the following bytes are copied into one joined segment (at least
  // n bytes, at most one segment size or n), which getSegmentAtPosition serves while the position
  // lies inside it. Returns 0, or 4 when fewer than n bytes remain. The position does not move.
  int joinSegments(unsigned long n);
  // Moves the position back n bytes within the window: 0, or 4 (unchanged) when fewer than n
  // bytes lie between the start and the position.
  int stepBack(unsigned long n);
  // Copies up to n bytes from the position (loading as needed), moves the position behind them
  // and returns their count (less than n only at the end of the content).
  unsigned long getBytes(unsigned char *dst, unsigned long n);
  // The byte at the position, then moves past it: 0, or 4 (c unchanged) at the end.
  int getByte(unsigned char &c);
  // Appends other's bytes from its start to its end at this buffer's position.
  void Append(QSXBuffer &other);

  // Item writes (Returns 0). Room for the whole item is made before any byte is written.
  int put(const QSXDsItemHdr &hdr);
  int put(const QSXDsUShortItem &item);
  int put(const QSXDsULongItem &item);
  int put(const QSXDsCharItem &item);
  // Item reads. Each checks before it reads: the 5 header bytes must remain, the length must be
  // at least 5 and the item must end at or before the buffer's end; a numeric item must have its
  // exact length (7 or 9). A bad item raises QSXException 116 with the reader's method text and
  // leaves the position where it was.
  void get(QSXDsItemHdr &hdr);
  void get(QSXDsUShortItem &item);
  void get(QSXDsULongItem &item);
  void get(QSXDsCharItem &item);
  // Fills hdr from the next 5 bytes without moving the position and returns the type byte;
  // checks as get(QSXDsItemHdr&).
  char peek(QSXDsItemHdr &hdr);

  // Positions and storage.
  const QSXBufferLength &get_start() const { return start; }
  const QSXBufferLength &get_position() const { return position; }
  const QSXBufferLength &get_end() const { return end; }
  // Sets the position (a reader restores a saved position with it).
  void set_position(const QSXBufferLength &p) { position = p; }
  QSXStorageHandler *get_storage() const { return storage.get(); }
  // The number of open structures.
  unsigned short get_depth() const { return depth_; }

protected:
  // The linked handler; raises QSXException 116 when there is none.
  QSXStorageHandler *handler(const char *function) const;
  // Links h in place of the current storage.
  void set_storage(QSXStorageHandler *h) { storage = QSXStorageLink(h); }
  // Reads and checks the next header at the position without moving it (see get).
  void readHeader(QSXDsItemHdr &hdr, const char *function);
  // Makes room for an item of `length` bytes at the position and raises the end to it.
  void ensureItem(unsigned long length);
  // Hook of buffers whose content arrives on demand: called when a read, skip or join needs
  // bytes at or behind the loaded end (`wanted` is a hint of how many). An override appends at
  // least one byte behind the end, raises the end and returns 1, or returns 0 when the content
  // has ended. It must not move the position or change loaded bytes at or behind the position;
  // it may release storage before the position. The base has no more content: 0.
  virtual int loadMore(unsigned long wanted);
  // Forgets the joined segment (a derived buffer that replaces its content calls it).
  void dropJoin() { joinLen_ = 0; }
  // The saved header of open structure i (0 the outermost, depth - 1 the innermost).
  const QSXDsItemHdr &openStructureAt(unsigned short i) const { return open_[i]; }
  // Empties the open-structure stack (a buffer that sent its content writes the headers again).
  void clearOpenStructures() { depth_ = 0; }

  QSXStorageLink storage;
  QSXBufferLength start;
  QSXBufferLength position;
  QSXBufferLength end;

private:
  void pushStructure(const QSXDsItemHdr &hdr);
  void popStructure();
  void raiseEndAfterWrite();

  // The offset of the position inside the joined segment; false when it lies outside.
  bool positionInJoin(unsigned long &offset);

  uint16_t depth_;
  QSXDsItemHdr open_[QSX_DS_MAX_DEPTH];
  // The joined segment: a copy of the joinLen_ bytes from joinStart_ (none while joinLen_ is 0).
  std::vector<unsigned char> join_;
  QSXBufferLength joinStart_;
  unsigned long joinLen_ = 0;
};

// A buffer over a new in-memory byte stream of one full segment: a new QSXNormalBuffer(size) has
// getLength() == size. Copies share the stream.
class QSXNormalBuffer : public QSXBuffer {
public:
  explicit QSXNormalBuffer(unsigned long size = QSXBufferLength::defaultSegmentSize);
  QSXNormalBuffer(const QSXNormalBuffer &other) : QSXBuffer(other) {}
};
