// The n-gram engine's trace.
//
// Design: every traced export calls vlt_TraceProbe at its start, which opens "VLTtrc" in the
// current directory for reading and closes it at once; the switch stays as the last probe left it
// for the calls that do not probe. Items are formatted into bounded local buffers (snprintf) and
// written to standard error; nothing here can fail the caller.
// Layout of an item:
//   banner:  8 blanks "=== " text " === " calendar time with its line feed
//   value:   8 blanks name " (" 8 lower-case hex digits of the address ") = " value
//   dump:    14 blanks, offset (8 upper-case hex), ":", 2 blanks, 4 groups of 8 hex digits, one
//            blank, 16 characters ('.' below 32 or above 127), one blank, line feed (79 bytes).
#include "ngram/base/vlttrace.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/fs/plainfile.h"

char vlt_TraceSwitch = 'N';

bool vlt_TraceProbe() {
  vlt_TraceSwitch = CoPlainFile::canRead("VLTtrc") ? 'Y' : 'N';
  return vlt_TraceSwitch == 'Y';
}

void vlt_TimeString(long t, char *out) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (const std::tm *p = std::localtime(&tt)) tmv = *p;
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
  if (n == 0 || n > 25) n = 0;
  std::memcpy(out, buf, n);
  out[n] = '\0';
}

size_t vlt_TraceHexDump(const void *addr, size_t size, char *out, size_t outSize) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char *p = static_cast<const unsigned char *>(addr);
  size_t written = 0;
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  for (size_t off = 0; p && off < size; off += 16) {
    char line[80];
    std::memset(line, ' ', sizeof line);
    char o[20];
    std::snprintf(o, sizeof o, "%08lX", static_cast<unsigned long>(off & 0xFFFFFFFFu));
    std::memcpy(line + 14, o, 8);
    line[22] = ':';
    line[23] = line[24] = ' ';
    for (size_t i = 0; i < 16; ++i) {
      size_t col = 25 + (i / 4) * 9 + (i % 4) * 2;
      size_t ch = 25 + 36 + i;
      if (off + i < size) {
        unsigned char b = p[off + i];
        line[col] = hex[b >> 4];
        line[col + 1] = hex[b & 15];
        line[ch] = b < 32 || b > 127 ? '.' : static_cast<char>(b);
      }
    }
    line[77] = ' ';
    line[78] = '\n';
    if (written + 79 + 1 > outSize) break;
    std::memcpy(out + written, line, 79);
    written += 79;
    out[written] = '\0';
  }
  return written;
}

void vlt_TraceItem(const char *banner, const char *name, const void *addr, long size, int dump) {
  if (!vlt_Tracing()) return;
  if (banner) {
    char now[32];
    vlt_TimeString(static_cast<long>(std::time(nullptr)), now);
    std::fprintf(stderr, "%s=== %.79s === %s", "        ", banner, now);
  }
  if (name) {
    unsigned long a = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr) & 0xFFFFFFFFu);
    if (addr && (size == 1 || size == 2 || size == 4)) {
      std::fprintf(stderr, "%s %.79s (%08lx) = ", "        ", name, a);
      if (size == 1) {
        std::fprintf(stderr, "%6d\n", *static_cast<const unsigned char *>(addr));
      } else if (size == 2) {
        int16_t v;
        std::memcpy(&v, addr, 2);
        std::fprintf(stderr, "%6d\n", v);
      } else {
        int32_t v;
        std::memcpy(&v, addr, 4);
        std::fprintf(stderr, "%10ld\n", static_cast<long>(v));
      }
    } else {
      std::fprintf(stderr, "%s %.79s (%08lx)\n", "        ", name, a);
    }
  }
  if (dump && addr && size > 0) {
    char buf[79 * 16 + 1];
    const unsigned char *p = static_cast<const unsigned char *>(addr);
    for (long off = 0; off < size; off += 16 * 16) {
      long chunk = size - off < 256 ? size - off : 256;
      size_t n = vlt_TraceHexDump(p + off, static_cast<size_t>(chunk), buf, sizeof buf);
      // Offsets continue across chunks: rewrite them.
      for (size_t line = 0; line * 79 < n; ++line) {
        char o[20];
        std::snprintf(o, sizeof o, "%08lX",
                      static_cast<unsigned long>(off + static_cast<long>(line) * 16) & 0xFFFFFFFFul);
        std::memcpy(buf + line * 79 + 14, o, 8);
      }
      std::fwrite(buf, 1, n, stderr);
    }
  }
  std::fflush(stdout);
}

void vlt_Trace(const char *banner, const char *name, const void *addr, long size) {
  vlt_TraceItem(banner, name, addr, size, 1);
}

void vlt_TraceBanner(const char *text, const char *suffix) {
  if (!vlt_Tracing()) return;
  char b[96];
  std::snprintf(b, sizeof b, "%s %s", text, suffix);
  vlt_TraceItem(b, nullptr, nullptr, 0, 0);
}

void vlt_TraceText(const char *name, const char *text) {
  if (!vlt_Tracing() || !text) return;
  vlt_Trace(nullptr, name, text, static_cast<long>(std::strlen(text)));
}

void vlt_TraceStatus(const VLT_STATUS *gsp) {
  if (!vlt_Tracing() || !gsp) return;
  vlt_Trace(nullptr, "(gsp)->retcode", &gsp->retcode, 4);
  vlt_Trace(nullptr, "(gsp)->errcode", &gsp->errcode, 4);
  vlt_Trace(nullptr, "(gsp)->errfname1", gsp->errfname1, static_cast<long>(strnlen(gsp->errfname1, 192)));
  vlt_Trace(nullptr, "(gsp)->errfname2", gsp->errfname2, static_cast<long>(strnlen(gsp->errfname2, 192)));
  vlt_Trace(nullptr, "(gsp)->retrieve_status", &gsp->retrieve_status, 1);
  vlt_Trace(nullptr, "(gsp)->processed_index", &gsp->processed_index, 1);
}
