// Loading traces for the trace control tool, and the information block.
//
// Purpose: inf, fmt and flw read the live trace buffer (source "-") or a binary trace file
// through trcReadTrace; inf prints the information block of its header.
//
// Binary trace file, little-endian:
//   offset 0      2812 bytes   the trace header, byte for byte as in the shared memory
//   offset 2812   the rest     the record area (a dump holds the header's record area size; a
//                              trace file of the file destination the records written so far)
// Readers take the file size minus 2812 as the record area size.
//
// Design: the result is always a private copy, header and record area together. A file is read
// whole (its size measured first, the read stopping when the file turns out shorter); the live
// buffer is copied by the trace back end under the trace mutex, with the record area clamped to
// the real mapping. Every header field is read by its offset with an explicit little-endian
// load; every check of the image happens before any field past it is read.
//
// Errors end the program with the message the failure names (400, 402, 405, 406, 413, 202, 207,
// 417); nothing is left open (descriptors are closed and the lock released before the exit).
#include "programs/trace/trcload.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>

#include "common/base/coding.h"
#include "common/fs/filename.h"
#include "programs/trace/trcmask.h"
#include "programs/trace/trcmsg.h"
#include "programs/trace/trcnames.h"
#include "services/trace/tracecontrol.h"
#include "services/trace/tracelock.h"

namespace {

constexpr size_t kPiece = 16384;
// The largest trace file the tool loads: well above the largest record area (12 MB) and its
// header; a larger file is refused as too large to hold.
constexpr int64_t kMaxTraceFile = 256LL * 1024 * 1024;

// Fixed-width header texts, copied with a terminator.
std::string headerText(const uint8_t *header, size_t offset, size_t width) {
  const char *p = reinterpret_cast<const char *>(header + offset);
  size_t n = 0;
  while (n < width && p[n]) ++n;
  return std::string(p, n);
}

// Closes a descriptor on every exit path.
class ReadGuard {
public:
  ~ReadGuard() {
    if (fd >= 0) (void)trcCloseFile(fd);
  }
  int fd = -1;
};

}  // namespace

bool TrcSink::print(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  return write(buffer, len);
}

bool TrcFileSink::write(const char *data, size_t length) {
  if (length == 0) return true;
  return std::fwrite(data, 1, length, stream_) == length;
}

int32_t trcHeaderField(const uint8_t *header, size_t offset) {
  return static_cast<int32_t>(load_u32le(header + offset));
}

int trcCheckImage(const uint8_t *data, size_t size, std::string *version) {
  if (size < 8 || std::memcmp(data, "@TRACE@", 8) != 0) return TRC_MSG_INVALID_FILE;
  if (size < 12) return TRC_MSG_INVALID_FILE;
  if (trcHeaderField(data, offsetof(TrcHeader, layout)) != TRC_LAYOUT_VALUE) {
    if (version) {
      size_t have = size > offsetof(TrcHeader, formatVersion)
                        ? size - offsetof(TrcHeader, formatVersion)
                        : 0;
      *version = headerText(data, offsetof(TrcHeader, formatVersion), have < 8 ? have : 8);
    }
    return TRC_MSG_OTHER_VERSION;
  }
  if (size < TRC_HEADER_SIZE) return TRC_MSG_INVALID_FILE;
  // A dump that ends before the record area its header names was cut short: it is read as far
  // as it goes, and the formatter reports the cut (trcAreaIsCut).
  return 0;
}

void trcReadTraceFile(const char *name, TrcLoaded &loaded) {
  ReadGuard guard;
  // The back end's open for reading also creates a missing file; a trace file is only read,
  // so a missing one is refused before the open (and never created).
  if (!OsClFilename(name).isExistent()) trcFatal(trcMessageText(TRC_MSG_OPEN_READ), name);
  guard.fd = trcOpenFile(name, 0);
  if (guard.fd < 0) trcFatal(trcMessageText(TRC_MSG_OPEN_READ), name);
  int64_t size = trcSeekFile(guard.fd, 0, 2);
  if (size < 0 || trcSeekFile(guard.fd, 0, 0) < 0) trcFatal(trcMessageText(TRC_MSG_READ), name);
  if (size > kMaxTraceFile) trcFatal("%s", trcMessageText(TRC_MSG_NOMEM_TRACE));
  try {
    loaded.image.assign(static_cast<size_t>(size) + kPiece, 0);
  } catch (const std::bad_alloc &) {
    trcFatal("%s", trcMessageText(TRC_MSG_NOMEM_TRACE));
  }
  size_t done = 0;
  while (done < static_cast<size_t>(size)) {
    size_t want = static_cast<size_t>(size) - done;
    if (want > kPiece) want = kPiece;
    int n = trcReadFile(guard.fd, loaded.image.data() + done, static_cast<uint32_t>(want));
    // A failed read, or a file that shrank while it was read, stops the reading.
    if (n <= 0) trcFatal(trcMessageText(TRC_MSG_READ), name);
    done += static_cast<size_t>(n);
  }
  std::string version;
  int check = trcCheckImage(loaded.image.data(), done, &version);
  if (check == TRC_MSG_INVALID_FILE) trcFatal(trcMessageText(TRC_MSG_INVALID_FILE), name);
  if (check == TRC_MSG_OTHER_VERSION) {
    trcFatal(trcMessageText(TRC_MSG_OTHER_VERSION), version.c_str());
  }
  loaded.image.resize(done);
  loaded.areaSize = static_cast<uint32_t>(done - TRC_HEADER_SIZE);
  loaded.live = false;
}

TrcLoaded trcReadTrace(const char *source, bool formatting) {
  TrcLoaded loaded;
  const bool live = std::strcmp(source, "-") == 0;
  // The live buffer may have lost its mutex (an on killed before its daemon took over): for the
  // live source the control attach makes it reachable again.
  TrcHeader *attached = live ? trcControlAttach() : trcChange(0, 0, nullptr);
  if (live) {
    if (!attached) {
      if (trcLastReason() == TRC_REASON_NOTFOUND) {
        trcFatal("%s", trcMessageText(TRC_MSG_TRACE_OFF));
      }
      trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
    }
    TrcHeader header;
    std::vector<uint8_t> area;
    int got = formatting ? trcReadRecordArea(&header, &area) : trcReadHeader(&header);
    if (got != 0) {
      if (trcLastReason() == TRC_REASON_NOTFOUND) {
        trcFatal("%s", trcMessageText(TRC_MSG_TRACE_OFF));
      }
      trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
    }
    if (formatting && (header.flags & TRC_FLAG_NATIVE)) {
      trcFatal("%s", trcMessageText(TRC_MSG_FORMAT_NATIVE));
    }
    if (formatting && (header.flags & TRC_FLAG_FILE) && !(header.flags & TRC_FLAG_SHARED)) {
      // The records are in the trace file; read it while the writers wait.
      char name[sizeof header.fileName + 1];
      std::memcpy(name, header.fileName, sizeof header.fileName);
      name[sizeof header.fileName] = 0;
      TrcMutexGuard lock;
      trcReadTraceFile(name, loaded);
      loaded.live = true;
      return loaded;
    }
    loaded.image.resize(TRC_HEADER_SIZE);
    std::memcpy(loaded.image.data(), &header, TRC_HEADER_SIZE);
    loaded.image.insert(loaded.image.end(), area.begin(), area.end());
    loaded.areaSize = static_cast<uint32_t>(area.size());
    loaded.live = true;
    return loaded;
  }
  std::optional<TrcMutexGuard> lock;
  if (formatting && attached && (attached->flags & TRC_FLAG_FILE)) {
    // The live trace may be writing this very file.
    lock.emplace();
  }
  trcReadTraceFile(source, loaded);
  return loaded;
}

bool trcInfo(const uint8_t *h, TrcSink &out) {
  bool ok = true;
  const struct {
    int message;
    size_t offset;
  } texts[] = {{307, offsetof(TrcHeader, formatVersion)},
               {308, offsetof(TrcHeader, system)},
               {309, offsetof(TrcHeader, systemVersion)},
               {310, offsetof(TrcHeader, platform)}};
  for (const auto &t : texts) {
    ok &= out.print("%s%8.8s\n", trcMessageText(t.message), headerText(h, t.offset, 8).c_str());
  }
  static const uint8_t kNoVersion[8] = {'.', '.', '.', '.', '.', '.', '.', 0};
  for (int i = 0; i < 256; ++i) {
    const uint8_t *entry = h + offsetof(TrcHeader, productVersion) + 8 * i;
    if (std::memcmp(entry, kNoVersion, 8) == 0) continue;
    ok &= out.print(trcMessageText(311), i);
    ok &= out.print("%8.8s", headerText(entry, 0, 8).c_str());
    ok &= out.print("  (%s)\n", trcProductName(i));
  }
  ok &= out.print("\n");
  std::string maskText;
  trcMaskText(h + offsetof(TrcHeader, masks), maskText);
  ok &= out.print("%s%s\n", trcMessageText(312), maskText.c_str());

  int32_t pid = trcHeaderField(h, offsetof(TrcHeader, pidFilter));
  int32_t tid = trcHeaderField(h, offsetof(TrcHeader, tidFilter));
  int32_t cpid = trcHeaderField(h, offsetof(TrcHeader, cpidFilter));
  int32_t rc = trcHeaderField(h, offsetof(TrcHeader, sysErrorRc));
  int32_t maxSys = trcHeaderField(h, offsetof(TrcHeader, maxSysErrors));
  int32_t maxRec = trcHeaderField(h, offsetof(TrcHeader, maxRecordSize));
  uint32_t flags = static_cast<uint32_t>(trcHeaderField(h, offsetof(TrcHeader, flags)));
  uint32_t area = static_cast<uint32_t>(trcHeaderField(h, offsetof(TrcHeader, areaSize)));
  int32_t full = trcHeaderField(h, offsetof(TrcHeader, fullFlag));
  int32_t off = trcHeaderField(h, offsetof(TrcHeader, stopFlag));

  ok &= out.print("%s", trcMessageText(313));
  if (pid == -1) ok &= out.print("%s\n", trcMessageText(326));
  else if (tid == -1) ok &= out.print("%d\n", pid);
  else ok &= out.print("%d.%d\n", pid, tid);
  ok &= out.print("%s", trcMessageText(314));
  if (cpid == -1) ok &= out.print("%s\n", trcMessageText(326));
  else ok &= out.print("%d\n", cpid);
  ok &= out.print("%s", trcMessageText(315));
  if (rc == 0) ok &= out.print("%s\n", trcMessageText(325));
  else ok &= out.print("%d (%#06x)\n", rc, static_cast<unsigned>(rc));
  ok &= out.print("%s", trcMessageText(316));
  if (maxSys == -1) ok &= out.print("%s\n", trcMessageText(327));
  else ok &= out.print("%d\n", maxSys);
  ok &= out.print(trcMessageText(317), maxRec);
  ok &= out.print("\n");
  ok &= out.print("%s", trcMessageText(318));
  int dest = (flags & TRC_FLAG_SHARED) ? 328
             : (flags & TRC_FLAG_NATIVE) ? 329
             : (flags & TRC_FLAG_FILE)   ? 330
                                         : 331;
  ok &= out.print("%s\n", trcMessageText(dest));
  if (flags & TRC_FLAG_NATIVE) return ok;
  if (flags & TRC_FLAG_FILE) {
    ok &= out.print("%s%s\n", trcMessageText(319),
                    headerText(h, offsetof(TrcHeader, fileName), sizeof(TrcHeader::fileName)).c_str());
  }
  ok &= out.print("%s", trcMessageText(320));
  int keep = (flags & TRC_FLAG_KEEPLAST) ? 332 : (flags & TRC_FLAG_KEEPFIRST) ? 333 : 331;
  ok &= out.print("%s\n", trcMessageText(keep));
  if (flags & (TRC_FLAG_KEEPLAST | TRC_FLAG_KEEPFIRST)) {
    ok &= out.print(trcMessageText(321), static_cast<long>(area));
    ok &= out.print("\n");
  }
  if (full) ok &= out.print("%s\n", trcMessageText(334));
  if (off) ok &= out.print("%s\n", trcMessageText(335));
  ok &= out.print(trcMessageText(339), trcMessageText((flags & TRC_FLAG_NOCHECK) ? 324 : 323));
  return ok;
}

FILE *trcOpenOutput(const char *dest) {
  if (!dest) return stdout;
  FILE *stream = std::fopen(dest, "we");
  if (!stream) trcFatal(trcMessageText(TRC_MSG_CREATE), dest);
  return stream;
}
