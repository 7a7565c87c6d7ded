// Byte order of buffers of 16-bit units. The host is little-endian (checked at compile time), so
// conversions to and from little-endian do nothing and those to and from big-endian swap the two
// bytes of every complete unit in place, from the last unit to the first; an odd last byte stays.
#include "common/fs/byteorder.h"

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host must be little-endian");

namespace {

void swapUnits(void *buffer, unsigned byteCount) {
  if (!buffer || byteCount < 2) return;
  uint8_t *p = static_cast<uint8_t *>(buffer);
  for (unsigned i = byteCount / 2; i-- > 0;) {
    uint8_t t = p[2 * i];
    p[2 * i] = p[2 * i + 1];
    p[2 * i + 1] = t;
  }
}

} // namespace

void osEndianConvertW16LittleToHost(void *, unsigned) {}
void osEndianConvertW16HostToLittle(void *, unsigned) {}
void osEndianConvertW16BigToHost(void *buffer, unsigned byteCount) { swapUnits(buffer, byteCount); }
void osEndianConvertW16HostToBig(void *buffer, unsigned byteCount) { swapUnits(buffer, byteCount); }
void osEndianConvertW16BigToLittle(void *buffer, unsigned byteCount) { swapUnits(buffer, byteCount); }
void osEndianConvertW16LittleToBig(void *buffer, unsigned byteCount) { swapUnits(buffer, byteCount); }
