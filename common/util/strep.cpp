// Printable forms of an address and of one hex-dump line, and the tagged console print.
//
// Layout of a hex-dump line (78 characters with the offset, 68 without; always below 81):
//   [offset: 8 hex digits ": "] 8 x "hh " "| " 8 x "hh " "| " 16 characters.
// Invariant (1): at most 16 bytes are read from the data, however large the count.
#include "common/util/strep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

CoClStrepAddress::CoClStrepAddress(const void *address) {
  std::ostringstream out;
  out << address;
  std::snprintf(text_, sizeof text_, "%s", out.str().c_str());
}

CoClStrepHexDump::CoClStrepHexDump(const void *data, unsigned int count) { build(nullptr, data, count); }

CoClStrepHexDump::CoClStrepHexDump(unsigned int offset, const void *data, unsigned int count) {
  build(&offset, data, count);
}

void CoClStrepHexDump::build(const unsigned int *offset, const void *data, unsigned int count) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  if (!bytes) count = 0;
  if (count > 16) count = 16;
  char *p = text_;
  if (offset) {
    unsigned int v = *offset;
    for (int i = 7; i >= 0; --i) {
      p[i] = kHex[v & 0xF];
      v >>= 4;
    }
    p += 8;
    *p++ = ':';
    *p++ = ' ';
  }
  for (unsigned int i = 0; i < 16; ++i) {
    if (i < count) {
      *p++ = kHex[bytes[i] >> 4];
      *p++ = kHex[bytes[i] & 0xF];
    } else {
      *p++ = '_';
      *p++ = '_';
    }
    *p++ = ' ';
    if (i == 7 || i == 15) {
      *p++ = '|';
      *p++ = ' ';
    }
  }
  for (unsigned int i = 0; i < 16; ++i) {
    if (i >= count)
      *p++ = '_';
    else
      *p++ = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
  }
  *p = '\0';
}

extern "C" void co_tprintf(const char *tag, const char *format, ...) {
  std::printf("[%s] ", tag ? tag : "");
  if (format) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  }
  if (!format || !std::strchr(format, '\n')) std::putchar('\n');
  std::fflush(stdout);
}
