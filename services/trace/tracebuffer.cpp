// Trace back end: one circular buffer of trace records in the named shared memory
// "RDXSHMTRACEM" (optionally a trace file), serialised by the named mutex "kovSEMTRACEL".
//
// Purpose. Every traced process writes its records here; the trace control tool creates the
// buffer, fills its header, clears and dumps it. The class trace (trace.cpp) and the plain
// functions (trcplain.cpp) reach the writer through the quick-mask word and the record writers.
//
// Design and states of a process (state of this module, per process):
//   detached --trcAttach/trcInitProcess--> attached --trcDetach--> detached
//   attached --record sees stop flag--> detached (back-off: the writer retries an attach at most
//     once a second, so a trace point costs almost nothing while the trace is off)
//   attached --record sees a new generation--> takes fresh copies under the mutex (the objects
//     stay open: this process may be their last holder)
// On attach the process takes copies of the flags, the record area size, the generation, the
// event-type mask, the crash masks and the system-error return code, and computes its quick
// mask; the quick-mask word is 0 while detached.
//
// Invariants.
//   (1) Every access to the header and the record area happens while holding "kovSEMTRACEL".
//   (2) A record never crosses a 64 KB boundary of the record area: when offset + L + 8 reaches
//       the end of the segment (or of the area), the rest of the segment becomes a filler record
//       and the record starts at the next segment (or at 0: wrap; keep-first: full flag, drop).
//   (3) The area written is always inside the mapping: the area size is checked against the
//       real mapping size at attach and at every new generation (and must be whole 64 KB
//       segments from 64 KB on), the write offset before each record, the data length is cut
//       so that L + 8 < segment size, and a record moved behind a filler is checked against the
//       end of its new segment again.
//   (4) A zero word follows the newest record.
//   (5) Addresses that the header holds (the watched address) are 32-bit values; they are read
//       only through trcCheckedRead, never dereferenced.
//   (6) A writer opens the trace file that the header names only as a regular file of its own
//       user, never through a symbolic link, and never creates it (trcOpenWriterFile); when a
//       new generation names another file, the writer moves to it.
//
// Locks. The process lock (a recursive in-process mutex) guards the per-process state; the
// named mutex guards the shared header and records. Order: process lock, then named mutex.
// The named mutex is robust: a holder that dies leaves it abandoned, the next waiter obtains it
// and goes on.
//
// Byte layout: TrcHeader (tracebuffer.h, 2812 bytes), then the record area. Record, all words
// 32-bit little-endian: L (whole record), code word (product << 24 | type << 16 | component << 8
// | function), L - 12 data bytes (process block: pid, tid, companion pid, ms tick; subtype block:
// subtype byte, 3 zero bytes; the caller's blocks), L again. A filler record has only its two
// length words. After clearing: filler (8, 8) and the zero word.
//
// Crash behaviour. A record is written in this order: code word, data, trailing length, zero
// word, then the leading length word, then the header's write offset. A writer killed at any
// step leaves the write offset at the old record end; the next writer (which obtains the
// abandoned mutex) overwrites the torn bytes. A reader walking the area sees either the old end
// mark or a complete record.
//
// Checked reads. Data blocks are copied as they are when flag 0x20 is set (the default of the
// control tool); otherwise, and always for the watched word and range records, memory is read
// with process_vm_readv on the own pid (or through a pipe when that call is refused), so a bad
// address gives "?* PTR *?" instead of a fault.
#include "services/trace/tracebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "common/os/system.h"
#include "services/config/secret.h"
#include "services/shm/namedobject.h"
#include "services/trace/tracelock.h"

volatile uint32_t trcQuickMask = 0;

namespace {

// The trace buffer and its mutex are the user's alone: only the user's own processes trace into
// it and read it (what is traced names indexes and calls).
const uint32_t kTraceAccess = 0600;

// Per-process state of the back end.
struct ProcState {
  std::recursive_mutex lock;
  QSXObjHandle mutex = 0;      // "kovSEMTRACEL"
  QSXNamedMapping mapping;     // "RDXSHMTRACEM"
  bool attached = false;
  TrcHeader *header = nullptr; // valid while attached
  uint8_t *area = nullptr;     // header + 2812
  uint32_t flags = 0;
  uint32_t areaSize = 0;
  int32_t generation = 0;
  uint32_t segSize = TRC_SEGMENT_SIZE;
  int32_t identity = 0;
  int32_t pid = 0;
  int32_t cpid = 0;
  uint8_t eventMask[32] = {};
  uint8_t crashMasks[4][32] = {};
  bool crash = false;
  bool noWrite = false;
  int32_t sysErrorRc = 0;
  uint32_t computedQuick = 0;
  int fileFd = -1;
  std::string fileName;        // the trace file fileFd writes to
  bool backOff = false;        // an implicit attach failed at backOffStamp
  uint32_t backOffStamp = 0;
};

ProcState &st() {
  // Never destroyed: writers may still run while static objects are torn down at exit.
  static ProcState *state = new ProcState;
  return *state;
}

int g_lastReason = 0;

int32_t currentTid() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

// The process block of a record: pid, calling thread id, companion pid and tick count, each
// 32 bits little-endian.
void storeProcessBlock(uint8_t proc[TRC_PROCESS_BLOCK], const ProcState &s) {
  store_u32le(proc, uint32_t(s.pid));
  store_u32le(proc + 4, uint32_t(currentTid()));
  store_u32le(proc + 8, uint32_t(s.cpid));
  store_u32le(proc + 12, osGetTimeStamp());
}

// The object name with the test suffix. KOV_TRACE_NAME_SUFFIX (letters, digits, '_', '-' and
// '.', at most 64) is appended to the names of the trace's shared objects, so that test runs in
// parallel never share one trace buffer. Production never sets it.
std::string withSuffix(const char *base) {
  std::string name(base);
  const char *sfx = std::getenv("KOV_TRACE_NAME_SUFFIX");
  if (!sfx) return name;
  size_t n = std::strlen(sfx);
  if (n == 0 || n > 64) return name;
  for (size_t i = 0; i < n; ++i) {
    char c = sfx[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return name;
  }
  return name + sfx;
}

// Closes the mapping and the mutex handle. REQUIRES: process lock; the named mutex not held.
void closeObjects(ProcState &s) {
  s.mapping.close();
  if (s.mutex) {
    (void)qsxNamedClose(s.mutex);
    s.mutex = 0;
  }
}

// Takes the writer's copies from the header. REQUIRES: process lock, named mutex, mapping open.
void takeCopies(ProcState &s, TrcHeader *h) {
  s.header = h;
  s.area = reinterpret_cast<uint8_t *>(h) + TRC_HEADER_SIZE;
  s.flags = h->flags;
  s.areaSize = h->areaSize;
  s.generation = h->generation;
  s.segSize = s.areaSize < TRC_SEGMENT_SIZE ? s.areaSize : TRC_SEGMENT_SIZE;
  s.pid = static_cast<int32_t>(::getpid());
  std::memcpy(s.eventMask, h->masks[1], sizeof s.eventMask);
  std::memcpy(s.crashMasks, h->crashMasks, sizeof s.crashMasks);
  s.crash = (s.flags & TRC_FLAG_CRASH) != 0;
  s.noWrite = (s.flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO)) != 0;
  s.sysErrorRc = h->sysErrorRc;
  s.computedQuick = trcPackMask(s.eventMask);
  s.attached = true;
  s.backOff = false;
  trcQuickMask = s.computedQuick;
}

// The header's record area fits the mapping (invariant 3). The file destination uses only the
// start of the shared area, to build one record at a time.
bool areaFits(const ProcState &s, const TrcHeader *h) {
  uint64_t real = s.mapping.size();
  // Records are placed segment by segment: an area of 64 KB or more must be whole segments,
  // or a record placed at the start of a short last segment would run past the area.
  if (h->areaSize >= TRC_SEGMENT_SIZE && h->areaSize % TRC_SEGMENT_SIZE != 0) return false;
  if (h->flags & TRC_FLAG_FILE) {
    return h->areaSize >= 32 && real >= TRC_HEADER_SIZE + TRC_SEGMENT_SIZE;
  }
  if (h->flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO)) return true;
  return h->areaSize >= 32 && uint64_t(h->areaSize) + TRC_HEADER_SIZE <= real;
}

void closeTraceFile(ProcState &s) {
  if (s.fileFd >= 0) (void)coSysClose(s.fileFd);
  s.fileFd = -1;
  s.fileName.clear();
}

// The trace file the header names (its 260-byte field, cut at its first zero).
std::string headerFileName(const TrcHeader *h) {
  return std::string(h->fileName, strnlen(h->fileName, sizeof h->fileName));
}

// Opens the trace file the header names for this writer, closing the one it had. REQUIRES:
// process lock. 0, or -1 with the reason (the writer then has no file and drops records).
int openTraceFile(ProcState &s, const TrcHeader *h) {
  closeTraceFile(s);
  std::string name = headerFileName(h);
  int fd = trcOpenWriterFile(name.c_str());
  if (fd < 0) return -1;
  s.fileFd = fd;
  s.fileName = name;
  return 0;
}

void detachLocked(ProcState &s) {
  closeTraceFile(s);
  closeObjects(s);
  s.attached = false;
  s.header = nullptr;
  s.area = nullptr;
  trcQuickMask = 0;
}

// Writes `count` bytes at `fileOffset` of the trace file.
bool fileWrite(const ProcState &s, const void *bytes, size_t count, uint64_t fileOffset) {
  return s.fileFd >= 0 && coSysPwriteAll(s.fileFd, bytes, count, static_cast<int64_t>(fileOffset));
}

const char kBadPointer[] = "?* PTR *?";

// Copies one block to dst: raw or through the checked read. Returns the bytes stored (the
// marker, cut to n, for memory that cannot be read).
uint32_t copyBlock(uint8_t *dst, const void *src, uint32_t n, bool check) {
  if (n == 0) return 0;
  if (src && (!check || trcCheckedRead(dst, reinterpret_cast<uintptr_t>(src), n))) {
    if (!check) std::memcpy(dst, src, n);
    return n;
  }
  uint32_t m = std::min<uint32_t>(n, sizeof kBadPointer - 1);
  std::memcpy(dst, kBadPointer, m);
  return m;
}

// Places one record (steps 6 to 9). `trusted` leading blocks are the back end's own and are
// copied without a check. REQUIRES: process lock, named mutex, attached.
void placeRecord(ProcState &s, uint32_t codeWord, const TrcBlock *blocks, int count, int trusted,
                 bool forceCheck) {
  TrcHeader *h = s.header;
  const bool toFile = (s.flags & TRC_FLAG_FILE) != 0;
  const uint32_t area = s.areaSize;
  const uint32_t seg = s.segSize;
  if (seg < 32) return;
  // Size: cut to the maximum record size and to what one segment can take (invariant 3).
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += blocks[i].length;
  uint32_t maxData = h->maxRecordSize < 0 ? 0u : static_cast<uint32_t>(h->maxRecordSize);
  uint32_t cap = seg - TRC_RECORD_OVERHEAD - 12;
  uint32_t dataLen = static_cast<uint32_t>(std::min<uint64_t>({total, maxData, cap}));
  uint32_t L = dataLen + TRC_RECORD_OVERHEAD;

  uint32_t offset = h->writeOffset;
  if (offset >= area) return;  // a damaged header: never write outside the area
  uint32_t segStart = offset - offset % seg;
  uint32_t segEnd = std::min<uint64_t>(uint64_t(segStart) + seg, area);
  if (uint64_t(offset) + L + 8 >= segEnd) {
    uint32_t F = segEnd - offset;
    if ((s.flags & TRC_FLAG_KEEPFIRST) && offset + F >= area) {
      h->fullFlag = 1;
      if (toFile) (void)trcWriteHeader(-1);
      return;
    }
    if (F < 8) return;  // cannot happen with our writers (invariant 4 leaves room)
    uint8_t w[4];
    store_u32le(w, F);
    if (toFile) {
      (void)fileWrite(s, w, 4, uint64_t(TRC_HEADER_SIZE) + offset);
      (void)fileWrite(s, w, 4, uint64_t(TRC_HEADER_SIZE) + offset + F - 4);
    } else {
      std::memcpy(s.area + offset + F - 4, w, 4);
      std::memcpy(s.area + offset, w, 4);
    }
    offset += F;
    if (offset >= area) offset = 0;
    // The record goes to the start of the next segment: it must fit there too (invariant 3),
    // whatever the header says of the area.
    uint32_t nextEnd = std::min<uint64_t>(uint64_t(offset - offset % seg) + seg, area);
    if (uint64_t(offset) + L + 8 >= nextEnd) {
      uint8_t zero[4] = {0, 0, 0, 0};
      if (toFile) (void)fileWrite(s, zero, 4, uint64_t(TRC_HEADER_SIZE) + offset);
      else std::memcpy(s.area + offset, zero, 4);
      h->writeOffset = offset;
      return;
    }
  }
  // Build the record: in place, or at the start of the area for the file destination.
  uint8_t *rec = toFile ? s.area : s.area + offset;
  uint8_t *p = rec + 8;
  uint32_t left = dataLen;
  bool check = forceCheck || !(s.flags & TRC_FLAG_NOCHECK);
  for (int i = 0; i < count && left > 0; ++i) {
    uint32_t n = std::min(blocks[i].length, left);
    uint32_t stored = copyBlock(p, blocks[i].data, n, i >= trusted && check);
    p += stored;
    left -= n;
  }
  uint32_t actual = static_cast<uint32_t>(p - (rec + 8));
  L = actual + TRC_RECORD_OVERHEAD;
  store_u32le(rec + 4, codeWord);
  store_u32le(rec + 8 + actual, L);
  store_u32le(rec + L, 0);
  store_u32le(rec, L);
  if (toFile) (void)fileWrite(s, rec, L + 4, uint64_t(TRC_HEADER_SIZE) + offset);
  h->writeOffset = offset + L;
}

// The system-error counting of step 5. REQUIRES: as placeRecord.
void freezeIfSystemError(ProcState &s, uint32_t codeWord) {
  TrcHeader *h = s.header;
  uint32_t type = (codeWord >> 16) & 0xFF;
  bool freeze = false;
  if (type == TRC_TRAP_ERROR) {
    freeze = true;
  } else if (type <= TRC_ASSERTION_ERR && h->maxSysErrors > 0) {
    h->maxSysErrors -= 1;
    freeze = h->maxSysErrors == 0;
  }
  if (!freeze) return;
  std::memset(h->masks[1], 0, 32);
  trcSetBit(h->masks[1], TRC_TRAP_ERROR);
  if (type != TRC_TRAP_ERROR) {
    trcSetBit(h->masks[1], TRC_ALERT_ERROR);
    trcSetBit(h->masks[1], TRC_SYSTEM_ERROR);
    trcSetBit(h->masks[1], TRC_ASSERTION_ERR);
  }
  if (h->maskDepth < 2) h->maskDepth = 2;
  s.computedQuick = 7;
  trcQuickMask = 7;
  std::memcpy(s.eventMask, h->masks[1], 32);
}

// Re-checks the attachment under the named mutex (step 1). Returns true with `mx` still held;
// false with `mx` released (a stopped or changed-beyond-use trace also detaches).
// REQUIRES: process lock; `mx` holds the named mutex.
bool recheckAttached(ProcState &s, TrcMutexGuard &mx) {
  TrcHeader *h = s.header;
  if (h->stopFlag) {
    (void)mx.unlock();
    detachLocked(s);
    g_lastReason = TRC_REASON_NOTFOUND;
    return false;
  }
  if (h->generation == s.generation) return true;
  // A new generation: the settings are read again. The objects stay open (closing them could
  // remove them when this process is their last holder); the header is checked as on attach.
  if (h->layout != TRC_LAYOUT_VALUE || !areaFits(s, h)) {
    (void)mx.unlock();
    detachLocked(s);
    g_lastReason = TRC_REASON_NOTFOUND;
    return false;
  }
  takeCopies(s, h);
  // A trace turned on again may name another file: the writer moves to it.
  if (!(s.flags & TRC_FLAG_FILE)) {
    closeTraceFile(s);
  } else if (s.fileFd < 0 || s.fileName != headerFileName(h)) {
    (void)openTraceFile(s, h);
  }
  return true;
}

void writeRecordImpl(uint32_t codeWord, const TrcBlock *blocks, int count, int trusted,
                     bool forceCheck) {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.attached) return;
  TrcMutexGuard mx;
  if (!mx.locked() || !recheckAttached(s, mx)) return;
  TrcHeader *h = s.header;
  // Watched word: a change is recorded before the record itself.
  if (h->watchAddress != 0) {
    uint32_t value = 0;
    if (trcCheckedRead(&value, uintptr_t(h->watchAddress), sizeof value) &&
        value != h->watchValue) {
      h->watchValue = value;
      TrcBlock b{4, &value};
      placeRecord(s, (codeWord & 0x00FFFF00u) | 42u, &b, 1, 1, false);
    }
  }
  // Masks.
  int depth = std::clamp<int32_t>(h->maskDepth, 0, 4);
  for (int i = 0; i < depth; ++i) {
    unsigned byte = (codeWord >> (24 - 8 * i)) & 0xFF;
    if (!trcBitIsSet(h->masks[i], byte)) return;
  }
  // Filters.
  bool drop = false;
  if (h->cpidFilter != -1 && h->cpidFilter != s.cpid) drop = true;
  if (h->pidFilter != -1) {
    if (h->pidFilter != s.pid) drop = true;
    else if (h->tidFilter != -1 && h->tidFilter != currentTid()) drop = true;
  }
  if (h->fullFlag) drop = true;
  if (!drop) {
    freezeIfSystemError(s, codeWord);
    placeRecord(s, codeWord, blocks, count, trusted, forceCheck);
  }
}

// Step 1 of every writer: attach implicitly when needed, at most once a second after a failure.
bool ensureAttached() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.attached) return true;
  if (s.backOff && osGetTimeStamp() - s.backOffStamp < 1000) return false;
  trcInitProcess();
  if (!s.attached) {
    s.backOff = true;
    s.backOffStamp = osGetTimeStamp();
  }
  return s.attached;
}

void crashCheck(uint8_t product, uint32_t code);

void writeN(uint8_t product, uint32_t code, const TrcBlock *user, int n) {
  if (!ensureAttached()) return;
  ProcState &s = st();
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.noWrite) {
      uint8_t proc[TRC_PROCESS_BLOCK];
      storeProcessBlock(proc, s);
      uint8_t sub[TRC_SUBTYPE_BLOCK] = {uint8_t(code & 0xFF), 0, 0, 0};
      TrcBlock blocks[5] = {{TRC_PROCESS_BLOCK, proc}, {TRC_SUBTYPE_BLOCK, sub}};
      for (int i = 0; i < n && i < 3; ++i) blocks[2 + i] = user[i];
      writeRecordImpl(uint32_t(product) << 24 | code >> 8, blocks, 2 + std::min(n, 3), 2, false);
    }
  }
  crashCheck(product, code);
}

void crashCheck(uint8_t product, uint32_t code) {
  ProcState &s = st();
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.crash) return;
    for (int i = 0; i < 4; ++i) {
      if (!trcBitIsSet(s.crashMasks[i], (code >> (24 - 8 * i)) & 0xFF)) return;
    }
    s.crash = false;
  }
  static const char text[] = "Trace called exit to crash the program.";
  static_assert(sizeof text == 40, "crash text is 40 bytes with its zero");
  if (trcQuickMask & (1u << 13)) {
    trcWrite1(product, (code & 0x00FFFFFFu) | uint32_t(TRC_FNC_DATA) << 24, sizeof text, text);
  }
  ::_exit(100);
}

}  // namespace

// ---- Names --------------------------------------------------------------------------------

namespace {

const char kTraceKeyFile[] = ".kovtrace.key";

// The name with the test suffix and the user's secret part. The key file is read at every call:
// a writer names the objects only when it tries to attach (at most once a second while the
// trace is off), and a key made after it started is used from then on.
std::string traceObjectName(const char *base) {
  const std::string name = withSuffix(base);
  const std::string home = osHomeDirectory();
  if (home.empty()) return name;
  std::string secret;
  if (qsxReadKeyFile(home + kTraceKeyFile, secret, QSX_KEY_OWNER_SELF) != 0) return name;
  const std::string tag = qsxNameTag(secret, name);
  qsxWipe(secret);
  return name + tag;
}

}  // namespace

int trcMakeNameKey() {
  const std::string home = osHomeDirectory();
  if (home.empty()) return ENOENT;
  return qsxEnsureKeyFile(home + kTraceKeyFile, 0600);
}

std::string trcBufferName() { return traceObjectName("RDXSHMTRACEM"); }
std::string trcMutexName() { return traceObjectName("kovSEMTRACEL"); }
std::string trcEventName() { return traceObjectName("RDXSEMTRACE"); }

// ---- Masks and hooks ----------------------------------------------------------------------

uint32_t trcPackMask(const uint8_t m[32]) {
  static const int8_t kinds[21][3] = {
      {0, -1, -1},   {1, -1, -1},   {2, -1, -1},   {3, -1, -1},  {4, -1, -1},  {10, 12, -1},
      {11, 13, 5},   {15, -1, -1},  {20, 22, -1},  {21, 23, 6},  {25, -1, -1}, {30, 32, -1},
      {31, 33, 7},   {35, -1, -1},  {40, -1, -1},  {41, -1, -1}, {50, -1, -1}, {51, -1, -1},
      {60, -1, -1},  {65, -1, -1},  {70, -1, -1}};
  uint32_t q = 0;
  for (int bit = 0; bit < 21; ++bit) {
    for (int k = 0; k < 3; ++k) {
      if (kinds[bit][k] >= 0 && trcBitIsSet(m, unsigned(kinds[bit][k]))) q |= 1u << bit;
    }
  }
  return q;
}

namespace {
void trcNoop() {}
}  // namespace

const TrcHooks trcHooks = {&trcQuickMask, trcInitProcess, trcSetCpid, trcWriteValue,
                           trcWriteRange, trcWriteRc,     trcWrite1,  trcWrite2,
                           trcWrite3,     trcNoop,        1,          -1};

// ---- Checked read -------------------------------------------------------------------------

bool trcCheckedRead(void *dst, uintptr_t address, size_t length) {
  if (length == 0) return true;
  if (address == 0 || address + length < address) return false;
  struct iovec local = {dst, length};
  struct iovec remote = {reinterpret_cast<void *>(address), length};
  ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (n >= 0) return size_t(n) == length;
  if (errno != ENOSYS && errno != EPERM) return false;
  // The call is not permitted here: a write into a pipe reports EFAULT for memory that cannot
  // be read, and the bytes come back from the pipe.
  static std::mutex pipeLock;
  static int fds[2] = {-1, -1};
  std::lock_guard<std::mutex> guard(pipeLock);
  if (fds[0] < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds[0] = fds[1] = -1;
    return false;
  }
  size_t done = 0;
  while (done < length) {
    size_t chunk = std::min<size_t>(length - done, 4096);
    ssize_t w = ::write(fds[1], reinterpret_cast<const char *>(address) + done, chunk);
    if (w <= 0) return false;
    ssize_t r = ::read(fds[0], static_cast<char *>(dst) + done, size_t(w));
    if (r != w) return false;
    done += size_t(w);
  }
  return true;
}

// ---- Reasons and files --------------------------------------------------------------------

int trcLastReason() { return g_lastReason; }
void trcSetLastReason(int reason) { g_lastReason = reason; }

int trcMapOsError(int error) {
  if (error == 0) return 0;
  if (error == ENOENT) g_lastReason = TRC_REASON_NOTFOUND;
  else if (error == EEXIST) g_lastReason = TRC_REASON_EXISTS;
  else if (error == ENOSPC || error == ENOMEM) g_lastReason = TRC_REASON_RESOURCES;
  else g_lastReason = -error;
  return -1;
}

int trcOpenWriterFile(const char *name) {
  if (!name || !*name) {
    g_lastReason = TRC_REASON_NOTFOUND;
    return -1;
  }
  // Never created and never followed through a link: the file the control tool made, or none.
  // O_NONBLOCK: a FIFO named here must not block the writer (it is refused below; for a
  // regular file the flag changes nothing).
  int fd = coSysOpen(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return trcMapOsError(errno == ELOOP ? EACCES : errno);
  struct stat st;
  int error = 0;
  if (coSysCalls().fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) error = EACCES;
  if (error != 0) {
    (void)coSysClose(fd);
    return trcMapOsError(error);
  }
  return fd;
}

int trcOpenFile(const char *name, uint32_t flags) {
  if (!name || !*name) {
    g_lastReason = TRC_REASON_NOTFOUND;
    return -1;
  }
  int oflags = (flags & 0x2) ? O_RDWR : (flags & 0x1) ? O_WRONLY : O_RDONLY;
  oflags |= O_CREAT | O_NOFOLLOW;  // a link planted at the name is never followed
  if (flags & 0x100) oflags |= O_TRUNC;
  if (flags & 0x8000000) oflags |= O_DSYNC;
  int fd = coSysOpen(name, oflags, 0660);
  if (fd < 0) return trcMapOsError(errno);
  return fd;
}

int64_t trcSeekFile(int fd, int64_t distance, int origin) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  int64_t r = coSysCalls().lseek(fd, distance, whence);
  if (r < 0) return trcMapOsError(errno);
  return r;
}

int trcWriteFile(int fd, const void *buffer, uint32_t count) {
  if (!coSysWriteAll(fd, buffer, count)) return trcMapOsError(errno);
  return int(count);
}

int trcReadFile(int fd, void *buffer, uint32_t count) {
  ptrdiff_t n = coSysReadAll(fd, buffer, count);
  if (n < 0) return trcMapOsError(errno);
  return int(n);
}

int trcCloseFile(int fd) {
  if (coSysClose(fd) != 0) return trcMapOsError(errno);
  return 0;
}

int trcFlushFile(int fd) {
  if (coSysCalls().fdatasync(fd) != 0) return trcMapOsError(errno);
  return 0;
}

int trcWriteHeader(int fd) {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  TrcHeader *h = trcSharedHeader();
  if (fd == -1) fd = s.fileFd;
  if (fd < 0 || !h) {
    g_lastReason = TRC_REASON_NOTFOUND;
    return -1;
  }
  if (!coSysPwriteAll(fd, h, TRC_HEADER_SIZE, 0)) return trcMapOsError(errno);
  return trcFlushFile(fd);
}

const char *trcFullPath(const char *name) {
  static char buffer[256];
  if (!name) return nullptr;
  std::string full;
  if (name[0] == '/') {
    full = name;
  } else {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
      trcMapOsError(errno);
      return nullptr;
    }
    full = std::string(cwd) + "/" + name;
  }
  if (full.size() >= sizeof buffer) {
    g_lastReason = -ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return buffer;
}

void trcLockFileName(const char *directory, char *out, size_t outSize) {
  if (!out || outSize == 0) return;
  std::snprintf(out, outSize, "%s%s", directory ? directory : "", "kovtrtrc.sem");
}

int trcDiagPath(char *buffer, size_t bufferSize) {
  const char *v = std::getenv("DIAGPATH");
  if (!v) return 0;
  if (buffer && bufferSize) std::snprintf(buffer, bufferSize, "%s", v);
  return 1;
}

// ---- Mutex and mapping --------------------------------------------------------------------

int trcCreateMutex() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.mutex) return 0;
  (void)trcMakeNameKey();
  int r = qsxNamedOpen(QSXNamedKind::mutex, trcMutexName(), QSXOpenMode::createOrOpen, 0,
                       &s.mutex, nullptr, kTraceAccess);
  if (r != 0) {
    s.mutex = 0;
    return trcMapOsError(r);
  }
  return 0;
}

int trcOpenMutex() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.mutex) return 0;
  int r = qsxNamedOpen(QSXNamedKind::mutex, trcMutexName(), QSXOpenMode::open, 0, &s.mutex, nullptr,
                       kTraceAccess);
  if (r != 0) {
    s.mutex = 0;
    return trcMapOsError(r);
  }
  return 0;
}

int trcLock() {
  QSXObjHandle m = st().mutex;
  bool abandoned = false;
  // An abandoned mutex is obtained normally: the record area may end in a torn record behind the
  // write offset, which the next record overwrites (see Crash behaviour).
  int r = qsxMutexLock(m, -1, &abandoned);
  if (r != 0) return trcMapOsError(r);
  return 0;
}

int trcUnlock() {
  int r = qsxMutexUnlock(st().mutex);
  if (r != 0) return trcMapOsError(r);
  return 0;
}

void trcCloseMutex() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.mutex) (void)qsxNamedClose(s.mutex);
  s.mutex = 0;
}

int trcCreateSharedBuffer(uint32_t size) {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // requested + 6911 is computed in 64 bits: no size wraps around.
  uint64_t requested = (uint64_t(size) + 6911) & ~uint64_t(4095);
  if (requested > TRC_MAX_REQUESTED) requested = TRC_MAX_REQUESTED;
  uint64_t mapping = std::max<uint64_t>(requested, TRC_MIN_MAPPING);
  bool created = false;
  if (!s.mapping.isOpen()) {
    (void)trcMakeNameKey();
    int r = s.mapping.open(trcBufferName(), QSXOpenMode::createOrOpen, mapping, &created, kTraceAccess);
    if (r != 0) return trcMapOsError(r);
  }
  uint64_t real = s.mapping.size();
  if (real < TRC_HEADER_SIZE) {
    s.mapping.close();
    g_lastReason = TRC_REASON_NOTFOUND;
    return -1;
  }
  TrcHeader *h = static_cast<TrcHeader *>(s.mapping.base());
  if (created) {
    h->requestedSize = uint32_t(requested);
    h->mappingSize = uint32_t(std::min<uint64_t>(mapping, real));
  } else {
    uint64_t smallest = std::min<uint64_t>({requested, mapping, h->mappingSize, real});
    if (h->requestedSize > smallest) h->requestedSize = uint32_t(smallest);
  }
  return 0;
}

int trcOpenSharedBuffer() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.mapping.isOpen()) return 0;
  int r = s.mapping.open(trcBufferName(), QSXOpenMode::open, 0, nullptr, kTraceAccess);
  if (r != 0) return trcMapOsError(r);
  if (s.mapping.size() < TRC_HEADER_SIZE) {
    s.mapping.close();
    g_lastReason = TRC_REASON_NOTFOUND;
    return -1;
  }
  return 0;
}

void trcCloseSharedBuffer() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.mapping.close();
  s.attached = false;
  s.header = nullptr;
  s.area = nullptr;
  trcQuickMask = 0;
}

TrcHeader *trcSharedHeader() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.mapping.isOpen() ? static_cast<TrcHeader *>(s.mapping.base()) : nullptr;
}

uint64_t trcSharedMappingSize() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.mapping.isOpen() ? s.mapping.size() : 0;
}

// ---- Attach and detach --------------------------------------------------------------------

TrcHeader *trcAttach(int32_t identity, int productSlot, const char *version) {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.attached) return s.header;
  bool ownMutex = s.mutex == 0;
  bool ownMapping = !s.mapping.isOpen();
  // `held`, when given, is released before the objects are closed.
  auto fail = [&](TrcMutexGuard *held) -> TrcHeader * {
    int reason = g_lastReason;
    if (held) (void)held->unlock();
    if (ownMapping) s.mapping.close();
    if (ownMutex) trcCloseMutex();
    g_lastReason = reason;
    return nullptr;
  };
  if (trcOpenMutex() != 0) return fail(nullptr);
  TrcMutexGuard mx;
  if (!mx.locked()) return fail(nullptr);
  if (trcOpenSharedBuffer() != 0) return fail(&mx);
  TrcHeader *h = static_cast<TrcHeader *>(s.mapping.base());
  if (h->layout != TRC_LAYOUT_VALUE || h->stopFlag != 0 || !areaFits(s, h)) {
    g_lastReason = TRC_REASON_NOTFOUND;
    return fail(&mx);
  }
  if ((h->flags & TRC_FLAG_FILE) && openTraceFile(s, h) != 0) return fail(&mx);
  s.identity = identity;
  takeCopies(s, h);
  if (version && productSlot >= 0 && productSlot < 256) {
    char *slot = h->productVersion[productSlot];
    size_t n = strnlen(version, 8);
    std::memset(slot, 0, 8);
    std::memcpy(slot, version, n);
  }
  if (s.flags & TRC_FLAG_FILE) (void)trcWriteHeader(-1);
  return h;
}

TrcHeader *trcChange(int32_t identity, int productSlot, const char *version) {
  return trcAttach(identity, productSlot, version);
}

void trcDetach() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  detachLocked(s);
}

int trcIsAttached() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.attached ? 1 : 0;
}

void trcSetCpid(int32_t cpid) {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.cpid = cpid;
}

void trcInitProcess() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.pid == 0) s.pid = static_cast<int32_t>(::getpid());
  if (!s.attached) (void)trcAttach(s.identity, 1, "1.0");
}

int trcCheckActive() {
  ProcState &s = st();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  trcQuickMask = s.computedQuick;
  TrcHeader *h = trcAttach(s.identity, 0, nullptr);
  if (!h) {
    trcQuickMask = 0;
    return 0;
  }
  bool on;
  {
    TrcMutexGuard mx;
    if (!mx.locked()) return 0;
    on = h->stopFlag == 0;
  }
  if (!on) {
    detachLocked(s);
    return 0;
  }
  return 1;
}

// ---- Writers ------------------------------------------------------------------------------

void trcWriteRecord(uint32_t codeWord, const TrcBlock *blocks, int count) {
  if (count < 0 || (count > 0 && !blocks)) return;
  writeRecordImpl(codeWord, blocks, count, 0, false);
}

void trcWrite1(uint8_t product, uint32_t code, uint32_t length, const void *data) {
  TrcBlock b[1] = {{length, data}};
  writeN(product, code, b, 1);
}

void trcWrite2(uint8_t product, uint32_t code, uint32_t length1, const void *data1,
               uint32_t length2, const void *data2) {
  TrcBlock b[2] = {{length1, data1}, {length2, data2}};
  writeN(product, code, b, 2);
}

void trcWrite3(uint8_t product, uint32_t code, uint32_t length1, const void *data1,
               uint32_t length2, const void *data2, uint32_t length3, const void *data3) {
  TrcBlock b[3] = {{length1, data1}, {length2, data2}, {length3, data3}};
  writeN(product, code, b, 3);
}

void trcWriteValue(uint8_t product, uint32_t code, uint32_t value) {
  uint8_t v[4];
  store_u32le(v, value);
  trcWrite1(product, code, 4, v);
}

void trcWriteRange(uint8_t product, uint32_t code, const void *from, const void *to) {
  if (!ensureAttached()) return;
  ProcState &s = st();
  unsigned type = code >> 24;
  bool rangeOn, entryOn;
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    rangeOn = trcBitIsSet(s.eventMask, type);
    entryOn = type >= 2 && trcBitIsSet(s.eventMask, type - 2);
    if (rangeOn && !s.noWrite) {
      uintptr_t a = reinterpret_cast<uintptr_t>(from), b = reinterpret_cast<uintptr_t>(to);
      uintptr_t lo = std::min(a, b), hi = std::max(a, b);
      uintptr_t start = lo >= 4 ? lo - 4 : 0;
      uint64_t len = uint64_t(hi - lo) + 8;
      // The range is arbitrary memory: it is cut to the maximum record size by the writer and
      // always copied through the checked read.
      uint32_t len32 = len > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(len);
      uint8_t proc[TRC_PROCESS_BLOCK];
      storeProcessBlock(proc, s);
      uint8_t sub[TRC_SUBTYPE_BLOCK] = {uint8_t(code & 0xFF), 0, 0, 0};
      TrcBlock blocks[3] = {{TRC_PROCESS_BLOCK, proc},
                            {TRC_SUBTYPE_BLOCK, sub},
                            {len32, reinterpret_cast<const void *>(start)}};
      writeRecordImpl(uint32_t(product) << 24 | code >> 8, blocks, 3, 2, true);
    }
  }
  if (rangeOn) {
    crashCheck(product, code);
  } else if (entryOn) {
    trcWriteValue(product, (code & 0x00FFFFFFu) | (type - 2) << 24, 0);
  }
}

void trcWriteRc(uint8_t product, uint32_t code, int32_t rc) {
  if (!ensureAttached()) return;
  ProcState &s = st();
  unsigned type = code >> 24;
  bool enabled, exitOn;
  uint32_t flags;
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (rc < 0) {
      unsigned errType = type / 10 + 4;
      if (rc == s.sysErrorRc && trcBitIsSet(s.eventMask, TRC_SYSTEM_ERROR)) type = TRC_SYSTEM_ERROR;
      else if (trcBitIsSet(s.eventMask, errType)) type = errType;
    }
    enabled = trcBitIsSet(s.eventMask, type);
    exitOn = type >= 2 && trcBitIsSet(s.eventMask, type - 2);
    flags = s.flags;
  }
  uint32_t rest = code & 0x00FFFFFFu;
  uint8_t v[8];
  store_u32le(v, uint32_t(rc));
  store_u32le(v + 4, uint32_t(rc));
  if (enabled) {
    bool four = type == TRC_SYSTEM_ERROR || (flags & TRC_FLAG_NATIVE);
    trcWrite1(product, rest | type << 24, four ? 4 : 8, v);
  } else if (exitOn) {
    trcWrite1(product, rest | (type - 2) << 24, 0, nullptr);
  }
}
