// The trace mask language: text to 128-byte mask and back, and the pid[.tid] option value.
//
// Byte layout of a mask: four levels of 32 bytes (products, event types, components, functions;
// for a crash mask event types, components, functions, trace points); bit n of a level is bit
// (n mod 8) of byte (n div 8), least significant bit first.
#include "programs/trace/trcmask.h"

#include <cstring>

#include "programs/trace/trcmsg.h"
#include "services/trace/tracebuffer.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number 0..255 at *p; false when there is no digit or the value is above 255.
bool readLevelNumber(const char *&p, unsigned *value) {
  if (!isDigit(*p)) return false;
  unsigned v = 0;
  while (isDigit(*p)) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 255) return false;
    ++p;
  }
  *value = v;
  return true;
}

void setRange(uint8_t level[32], unsigned first, unsigned last) {
  for (unsigned n = first; n <= last; ++n) trcSetBit(level, n);
}

}  // namespace

int trcParseMask(const char *text, uint8_t mask[128]) {
  if (!text) return -1;
  std::memset(mask, 0, 128);
  int level = 0;
  const char *p = text;
  for (;;) {
    uint8_t *bits = mask + 32 * level;
    // One element.
    if (*p == '*') {
      setRange(bits, 0, 255);
      ++p;
    } else {
      unsigned a = 0;
      if (!readLevelNumber(p, &a)) return -1;
      if (*p == '-') {
        ++p;
        unsigned b = 0;
        if (!readLevelNumber(p, &b) || a > b) return -1;
        setRange(bits, a, b);
      } else {
        trcSetBit(bits, a);
      }
    }
    // What follows the element.
    if (*p == ',') {
      ++p;
    } else if (*p == '.') {
      if (++level == 4) return -1;
      ++p;
    } else if (*p == 0) {
      break;
    } else {
      return -1;
    }
  }
  for (int rest = level + 1; rest < 4; ++rest) std::memset(mask + 32 * rest, 0xFF, 32);
  return 0;
}

int trcParseCrashMask(const char *text, uint8_t mask[128]) {
  if (!text) return -1;
  const char *p = text;
  while (*p && (isDigit(*p) || *p == ',' || *p == '-' || *p == '*')) ++p;
  if (*p != '.') return -1;
  return trcParseMask(p + 1, mask);
}

size_t trcMaskText(const uint8_t mask[128], std::string &out) {
  out.clear();
  char number[32];
  for (int level = 0; level < 4; ++level) {
    if (level > 0) out += '.';
    const uint8_t *bits = mask + 32 * level;
    bool first = true;
    unsigned n = 0;
    while (n < 256) {
      if (!trcBitIsSet(bits, n)) {
        ++n;
        continue;
      }
      unsigned start = n;
      while (n < 256 && trcBitIsSet(bits, n)) ++n;
      unsigned end = n - 1;
      if (!first) out += ',';
      first = false;
      if (end == 255) {
        if (start == 0) std::snprintf(number, sizeof number, "*");
        else if (start == 255) std::snprintf(number, sizeof number, "255");
        else std::snprintf(number, sizeof number, "%u-255", start);
      } else if (start == end) {
        std::snprintf(number, sizeof number, "%u", start);
      } else {
        std::snprintf(number, sizeof number, "%u-%u", start, end);
      }
      out += number;
    }
  }
  return out.size();
}

int trcParsePidTid(const char *text, int32_t *pid, int32_t *tid) {
  const char *end = text;
  long value = trcReadNumber(text, &end);
  *pid = static_cast<int32_t>(value);
  if (end != text && *end == '.') {
    const char *tidText = end + 1;
    const char *tidEnd = tidText;
    long t = trcReadNumber(tidText, &tidEnd);
    if (*tidEnd != 0) return TRC_MSG_INCORRECT_TID;
    *tid = static_cast<int32_t>(t);
    return 0;
  }
  if (*end != 0) return TRC_MSG_INCORRECT_PID;
  return 0;
}
