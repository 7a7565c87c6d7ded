// QSXMemoryDsBuffer: a data-stream reply buffer that keeps its items in memory, for callers that
// run a command without a connection (tests, benchmarks) and read the reply afterwards; and a
// copy of what any buffer holds up to its position.
#pragma once
#include <string>

#include "services/buffer/buffer.h"

// A copy of the bytes of `b` from its start to its position; the position stays where it is.
std::string qsxWrittenBytes(QSXBuffer &b);

// The reply buffer's item hooks as the dispatch layer has them: openItem writes the header and
// remembers where it starts, closeItem writes the real length; denySwapping and allowSwapping
// keep a nesting count, and every return of the count to 0 is a chance to send (counted, nothing
// is sent). The bytes stay in memory segments of the given size.
class QSXMemoryDsBuffer : public QSXBuffer {
public:
  explicit QSXMemoryDsBuffer(unsigned long size = 65535);
  int openItem(const QSXDsItemHdr &hdr) override;
  void closeItem() override;
  void denySwapping() override;
  void allowSwapping() override;
  // One raw write of all units; the counters move as the unit-by-unit brackets move them.
  void putUnits(const char *bytes, const size_t *ends, size_t count) override;
  // The bytes from the start to the position.
  unsigned long curLength() { return getCurrentLength(); }
  // A copy of the bytes from the start to the position; the position stays where it is.
  std::string bytes() { return qsxWrittenBytes(*this); }

  int nesting = 0;      // denySwapping calls not yet matched by allowSwapping
  int denials = 0;      // denySwapping calls in all
  int sendChances = 0;  // returns of the nesting count to 0

private:
  QSXBufferLength open_;
};
