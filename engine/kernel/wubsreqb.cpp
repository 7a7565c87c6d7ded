// The session request block: creation and release.
#include "engine/kernel/wubsreqb.h"

#include <new>

// Builds a blank-filled request block with its numeric header fields set, and releases it through
// the caller's own pointer.
Wubsreqb *qsx_new_request_block(uint32_t size) {
  if (size < Wubsreqb::kHeader) return nullptr;
  Wubsreqb *b = new (std::nothrow) Wubsreqb;
  if (!b) return nullptr;
  std::memset(b->bytes, ' ', sizeof b->bytes);
  b->bytes[Wubsreqb::kFirstCall] = 0;
  b->bytes[Wubsreqb::kContinue] = 0;
  // The size check above keeps this subtraction from wrapping; size 1,052 gives capacity 1,000,
  // though the full block is allocated.
  uint32_t room = size - Wubsreqb::kHeader;
  b->setCapacity(room < Wubsreqb::kOutputArea ? room : Wubsreqb::kOutputArea);
  store_u32le(b->bytes + Wubsreqb::kZero12, 0);
  b->setRc(0);
  store_u16le(b->bytes + Wubsreqb::kZero22, 0);
  b->setOutLength(0);
  return b;
}

void qsx_free_pointer(Wubsreqb **block) {
  if (!block || !*block) return;
  delete *block;
  *block = nullptr;
}
