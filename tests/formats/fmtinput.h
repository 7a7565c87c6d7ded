// Test support of the format readers: an input buffer over bytes in memory that hands them out
// in blocks through the buffer's load-more hook, as a document library does, in segments of any
// size.
#pragma once
#include <string>

#include "services/buffer/buffer.h"

// A buffer over `bytes` in segments of `segmentSize` bytes. With `blockSize` 0 everything is
// loaded at once; otherwise blocks of that many bytes are loaded on demand. `loads()` counts
// the hook's calls that brought bytes.
class FmtBlockInput : public QSXBuffer {
public:
  FmtBlockInput(const std::string &bytes, unsigned long segmentSize, unsigned long blockSize = 0);
  unsigned long loads() const { return loads_; }

protected:
  int loadMore(unsigned long wanted) override;

private:
  int loadBlock(unsigned long n);
  std::string bytes_;
  unsigned long next_ = 0;
  unsigned long block_;
  unsigned long loads_ = 0;
};
