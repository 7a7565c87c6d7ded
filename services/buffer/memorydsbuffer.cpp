// The in-memory data-stream reply buffer: item headers with their real lengths, no sending.
#include "services/buffer/memorydsbuffer.h"

#include <cstdint>

#include "common/base/coding.h"
#include "services/buffer/bytestream.h"

QSXMemoryDsBuffer::QSXMemoryDsBuffer(unsigned long size)
    : QSXBuffer(new QSXBytestream(QSXBufferLength(0, size))) {}

int QSXMemoryDsBuffer::openItem(const QSXDsItemHdr &hdr) {
  // Only one start is remembered, so an item must be closed before the next one is opened.
  open_ = position;
  uint8_t bytes[5];
  store_u16be(bytes, hdr.length);
  store_u16be(bytes + 2, hdr.codepoint);
  bytes[4] = hdr.type;
  Put(reinterpret_cast<const char *>(bytes), 5);
  return 0;
}

void QSXMemoryDsBuffer::closeItem() {
  // The item's length counts from its header to the position (16 bits, as on the wire).
  uint8_t bytes[2];
  store_u16be(bytes, static_cast<uint16_t>(storage->getLengthBetween(open_, position)));
  // put moves the position it is given, so a copy goes in; open_ and the write position stay put.
  // A header plus 2 data bytes stores 7.
  QSXBufferLength p = open_;
  storage->put(bytes, 2, p);
}

void QSXMemoryDsBuffer::denySwapping() {
  ++nesting;
  ++denials;
}

void QSXMemoryDsBuffer::allowSwapping() {
  --nesting;
  if (nesting == 0) ++sendChances;
}

void QSXMemoryDsBuffer::putUnits(const char *bytes, const size_t *ends, size_t count) {
  if (count == 0) return;
  // ends holds running end offsets, so the last is the total: ends {7, 16} writes 16 bytes and
  // counts two denials.
  Put(bytes, static_cast<unsigned long>(ends[count - 1]));
  denials += static_cast<int>(count);
  // Inside an outer bracket the nesting count would never return to 0, so no chance is counted.
  if (nesting == 0) sendChances += static_cast<int>(count);
}

std::string qsxWrittenBytes(QSXBuffer &b) {
  const QSXBufferLength saved = b.get_position();
  const unsigned long n = b.getCurrentLength();
  std::string out(n, '\0');
  // The length runs up to the position, so it must be taken before this rewind.
  b.resetPosition();
  if (n) b.Get(&out[0], n);
  b.set_position(saved);
  return out;
}
