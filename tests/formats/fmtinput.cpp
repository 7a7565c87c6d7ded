// FmtBlockInput: bytes in memory served in blocks through the load-more hook.
#include "tests/formats/fmtinput.h"

#include "services/buffer/bytestream.h"

// Keeps its own copy of the bytes and appends them to the storage at `end`, all at once in the
// constructor or one block per loadMore call, with `next_` counting what was handed over.
FmtBlockInput::FmtBlockInput(const std::string &bytes, unsigned long segmentSize,
                             unsigned long blockSize)
    : QSXBuffer(segmentSize), bytes_(bytes), block_(blockSize) {
  set_storage(new QSXBytestream(QSXBufferLength(0, segmentSize)));
  start = QSXBufferLength(0, segmentSize);
  position = start;
  end = start;
  if (block_ == 0) (void)loadBlock(bytes_.size());
}

int FmtBlockInput::loadBlock(unsigned long n) {
  if (next_ >= bytes_.size()) return 0;
  // Ten bytes in blocks of 4 arrive as 4, 4 and 2; the next call returns 0.
  if (n > bytes_.size() - next_) n = bytes_.size() - next_;
  if (n == 0) return 0;
  QSXBufferLength at = end;
  get_storage()->put(reinterpret_cast<const unsigned char *>(bytes_.data() + next_), n, at);
  end = at;
  next_ += n;
  ++loads_;
  return 1;
}

int FmtBlockInput::loadMore(unsigned long) { return loadBlock(block_ ? block_ : bytes_.size()); }
