// TestDsBuffer: an in-memory stand-in for the data-stream reply buffer of the dispatch layer,
// for tests that write reply items.
#pragma once
#include <cstdint>

#include "common/base/coding.h"
#include "services/buffer/buffer.h"
#include "services/buffer/bytestream.h"
#include "services/buffer/dsitem.h"

// The reply buffer's item hooks as the dispatch layer has them: openItem writes the header and
// remembers where it starts, closeItem writes the real length; denySwapping and allowSwapping
// keep a nesting count, and every return of the count to 0 is a chance to send (counted, nothing
// is sent). The bytes stay in memory segments of the given size.
class TestDsBuffer : public QSXBuffer {
public:
  explicit TestDsBuffer(unsigned long size = 65535)
      : QSXBuffer(new QSXBytestream(QSXBufferLength(0, size))) {}
  int openItem(const QSXDsItemHdr &hdr) override {
    open_ = position;
    uint8_t bytes[5];
    store_u16be(bytes, hdr.length);
    store_u16be(bytes + 2, hdr.codepoint);
    bytes[4] = hdr.type;
    Put(reinterpret_cast<const char *>(bytes), 5);
    return 0;
  }
  void closeItem() override {
    unsigned long n = storage->getLengthBetween(open_, position);
    uint8_t bytes[2];
    store_u16be(bytes, static_cast<uint16_t>(n));
    QSXBufferLength p = open_;
    storage->put(bytes, 2, p);
  }
  void denySwapping() override {
    ++nesting;
    ++denials;
  }
  void allowSwapping() override {
    --nesting;
    if (nesting == 0) ++sendChances;
  }
  unsigned long curLength() { return getCurrentLength(); }

  int nesting = 0;      // denySwapping calls not yet matched by allowSwapping
  int denials = 0;      // denySwapping calls in all
  int sendChances = 0;  // returns of the nesting count to 0

private:
  QSXBufferLength open_;
};
