// The trace back end: layout of the shared trace buffer ("RDXSHMTRACEM", mutex "kovSEMTRACEL"),
// the per-process writer (attach, records, masks, filters) and the buffer and file operations
// that the trace control tool shares with every writer.
#pragma once
#include <string>
#include <cstddef>
#include <cstdint>

// ---- Layout -------------------------------------------------------------------------------

constexpr uint32_t TRC_HEADER_SIZE = 2812;       // the record area starts here
constexpr int32_t TRC_LAYOUT_VALUE = 2816;       // layout check at offset 8
constexpr uint32_t TRC_SEGMENT_SIZE = 65536;     // records never cross such a boundary
constexpr uint32_t TRC_MAX_REQUESTED = 12582912; // 12 MB: cap of the requested size
constexpr uint32_t TRC_MIN_MAPPING = 3145728;    // 3 MB: the smallest mapping
constexpr uint32_t TRC_RECORD_OVERHEAD = 12;     // two length words and the code word
constexpr uint32_t TRC_PROCESS_BLOCK = 16;       // pid, tid, companion pid, tick count
constexpr uint32_t TRC_SUBTYPE_BLOCK = 4;        // subtype byte and three zero bytes

// Flags word (offset 2136).
enum : uint32_t {
  TRC_FLAG_SHARED = 0x01,    // records go to the shared buffer
  TRC_FLAG_FILE = 0x02,      // records go to the trace file named in the header
  TRC_FLAG_NATIVE = 0x04,    // native trace facility: this back end writes no record
  TRC_FLAG_KEEPLAST = 0x08,  // wrap (known only to the control tool; the writer wraps unless 0x10)
  TRC_FLAG_KEEPFIRST = 0x10, // stop when full instead of wrapping
  TRC_FLAG_NOCHECK = 0x20,   // data blocks are copied without the pointer check
  TRC_FLAG_MMIO = 0x40,      // memory-mapped trace device: this back end writes no record
  TRC_FLAG_CRASH = 0x80,     // the crash masks are armed
  TRC_FLAG_T = 0x100,        // stored only
};

// Event types: the kind byte of a trace point code. Stored in records: never renumbered.
enum TrcEventType : uint8_t {
  TRC_ALERT_ERROR = 0, TRC_SYSTEM_ERROR = 1, TRC_ASSERTION_ERR = 2, TRC_ERR_LOG_ENTRY = 3,
  TRC_NONFATAL_ERR = 4, TRC_API_ERRCODE = 5, TRC_CEI_ERRCODE = 6, TRC_FNC_ERRCODE = 7,
  TRC_TRAP_ERROR = 8,
  TRC_API_ENTRY = 10, TRC_API_EXIT = 11, TRC_API_ARGS = 12, TRC_API_RETCODE = 13,
  TRC_API_DATA = 15,
  TRC_CEI_ENTRY = 20, TRC_CEI_EXIT = 21, TRC_CEI_ARGS = 22, TRC_CEI_RETCODE = 23,
  TRC_CEI_DATA = 25,
  TRC_FNC_ENTRY = 30, TRC_FNC_EXIT = 31, TRC_FNC_ARGS = 32, TRC_FNC_RETCODE = 33,
  TRC_FNC_DATA = 35,
  TRC_MISC1 = 40, TRC_MISC2 = 41, TRC_PRF_ENTRY = 50, TRC_PRF_EXIT = 51, TRC_INTRA_COMP1 = 60,
  TRC_TEMP_TRACE1 = 65, TRC_MEMORY_TRACE = 70, TRC_DEBUG_DATA = 80,
};

// Reason codes left in the process's last error.
enum : int {
  TRC_REASON_RESOURCES = 13,  // not enough resources
  TRC_REASON_EXISTS = 16,     // already exists (trace already on)
  TRC_REASON_NOTFOUND = 23,   // no buffer, trace off, file or path not found
  TRC_REASON_NOTPOSSIBLE = 36, // not possible for this destination / bad size
  TRC_REASON_TIMEOUT = 38,    // the trace daemon did not answer
  TRC_REASON_NOTHING = 45,    // nothing written
};

// The header of the shared trace buffer and of every trace or dump file: 2812 bytes, integers
// 32-bit little-endian (the host order). It lives in shared memory, so it is a plain record:
// addresses are stored as 32-bit values and are never used as pointers by a reader.
struct TrcHeader {
  char eyeCatcher[8];           // 0    "@TRACE@" and its zero
  int32_t layout;               // 8    2816
  char formatVersion[8];        // 12   "3.01"
  char system[8];               // 20   "NT"
  char systemVersion[8];        // 28
  char platform[8];             // 36   "80x86"
  char productVersion[256][8];  // 44   "......." while none is stored
  uint32_t watchAddress;        // 2092 watched address (0 none); a 32-bit value
  uint32_t watchValue;          // 2096 last value seen there
  int32_t stopFlag;             // 2100 non-zero: trace off
  int32_t generation;           // 2104 raised whenever tracing is turned on or off
  int32_t fullFlag;             // 2108 keep-first buffer is full
  int32_t pidFilter;            // 2112 -1 all
  int32_t tidFilter;            // 2116 -1 all
  int32_t cpidFilter;           // 2120 -1 all
  int32_t sysErrorRc;           // 2124 return code counting as a system error
  int32_t maxSysErrors;         // 2128 counted down
  int32_t maxRecordSize;        // 2132 data bytes per record
  uint32_t flags;               // 2136 TRC_FLAG_*
  int32_t maskDepth;            // 2140 masks tested, 0..4
  int32_t reserved1;            // 2144
  uint8_t masks[4][32];         // 2148 products, event types, components, functions
  uint8_t crashMasks[4][32];    // 2276 event types, components, functions, subtypes
  uint8_t reserved2[128];       // 2404
  uint32_t areaSize;            // 2532 record area size
  uint32_t mappingSize;         // 2536
  uint32_t requestedSize;       // 2540
  uint32_t writeOffset;         // 2544 in the record area
  char fileName[260];           // 2548 trace file (file destination)
  int32_t daemonPid;            // 2808 -1 when none
};
static_assert(sizeof(TrcHeader) == TRC_HEADER_SIZE, "trace header is 2812 bytes");
static_assert(offsetof(TrcHeader, layout) == 8 && offsetof(TrcHeader, productVersion) == 44,
              "trace header layout");
static_assert(offsetof(TrcHeader, watchAddress) == 2092 && offsetof(TrcHeader, stopFlag) == 2100 &&
                  offsetof(TrcHeader, generation) == 2104 && offsetof(TrcHeader, fullFlag) == 2108,
              "trace header layout");
static_assert(offsetof(TrcHeader, pidFilter) == 2112 && offsetof(TrcHeader, sysErrorRc) == 2124 &&
                  offsetof(TrcHeader, maxRecordSize) == 2132 &&
                  offsetof(TrcHeader, flags) == 2136 &&
                  offsetof(TrcHeader, maskDepth) == 2140,
              "trace header layout");
static_assert(offsetof(TrcHeader, masks) == 2148 && offsetof(TrcHeader, crashMasks) == 2276 &&
                  offsetof(TrcHeader, reserved2) == 2404 && offsetof(TrcHeader, areaSize) == 2532 &&
                  offsetof(TrcHeader, mappingSize) == 2536 &&
                  offsetof(TrcHeader, requestedSize) == 2540 &&
                  offsetof(TrcHeader, writeOffset) == 2544 &&
                  offsetof(TrcHeader, fileName) == 2548 &&
                  offsetof(TrcHeader, daemonPid) == 2808,
              "trace header layout");

// One data block of a record: length and address. The address is only read from, in this
// process, while the record is copied.
struct TrcBlock {
  uint32_t length;
  const void *data;
};

// Bit n of a 256-bit map is bit (n mod 8) of byte n / 8.
inline bool trcBitIsSet(const uint8_t map[32], unsigned n) {
  return (map[(n & 0xFF) >> 3] >> (n & 7)) & 1;
}
inline void trcSetBit(uint8_t map[32], unsigned n) {
  map[(n & 0xFF) >> 3] = static_cast<uint8_t>(map[(n & 0xFF) >> 3] | (1u << (n & 7)));
}

// A trace point code: kind << 24 | component << 16 | function << 8 | subtype.
inline uint32_t trcPointCode(unsigned kind, unsigned component, unsigned function,
                             unsigned subtype) {
  return (kind & 0xFFu) << 24 | (component & 0xFFu) << 16 | (function & 0xFFu) << 8 |
         (subtype & 0xFFu);
}

// ---- Names --------------------------------------------------------------------------------

// The names of the shared objects: "RDXSHMTRACEM", "kovSEMTRACEL" and the daemon's event
// "RDXSEMTRACE", each followed by a part that only the user's own processes can compute: the
// trace belongs to no instance, so its secret is the user's ("<home>/.kovtrace.key", owner
// only). Another user can therefore take none of these names before the trace is turned on.
// Without a usable secret (no home directory, or a key file that is not the user's own) the
// names have no such part.
std::string trcBufferName();
std::string trcMutexName();
std::string trcEventName();
// The user's trace secret file (in the home directory), made with a fresh secret when it is
// missing; the creators of the trace's objects call it first. 0 or an errno value.
int trcMakeNameKey();

// ---- The writer (every traced process) ----------------------------------------------------
// Nothing here throws or reports to the traced code; failures leave a reason in the last error.
// Callers of one process may come from several threads: a process-local lock serialises the
// per-process state; the shared header and records are guarded by "kovSEMTRACEL".

// The quick-mask word that the class trace tests before it builds a record (bit per record
// kind; see trcPackMask). 0 while the process is not attached.
extern volatile uint32_t trcQuickMask;

// Packs a 256-bit event-type map into the 21-bit quick mask.
uint32_t trcPackMask(const uint8_t eventMask[32]);

// Records the process id once and, when not attached, attaches (product slot 1, version "1.0");
// on success takes the writer's copies of the settings and computes the quick mask.
void trcInitProcess();
// Copies the computed quick mask into trcQuickMask and attaches: 1 when the buffer exists and
// tracing is on, else 0 (the process is detached then).
int trcCheckActive();
// Attaches the process to the trace buffer: returns the header (borrowed, valid until
// trcDetach) or null with the reason set (23: no mutex, no buffer or trace off; a header that
// fails its checks also gives 23). With a version text, stores up to 8 bytes of it into the
// product slot. The identity is kept for re-attaching.
TrcHeader *trcAttach(int32_t identity, int productSlot, const char *version);
// The trace control tool's name for trcAttach.
TrcHeader *trcChange(int32_t identity, int productSlot, const char *version);
// Closes the trace file, unmaps the buffer, closes the mutex; clears trcQuickMask.
void trcDetach();
// 1 when the process is attached.
int trcIsAttached();
// Sets the process's companion process id (0 at start).
void trcSetCpid(int32_t cpid);

// Record writers. `code` is a trace point code (trcPointCode). trcWrite1..3 add the process
// and subtype blocks before the caller's blocks.
void trcWrite1(uint8_t product, uint32_t code, uint32_t length, const void *data);
void trcWrite2(uint8_t product, uint32_t code, uint32_t length1, const void *data1,
               uint32_t length2, const void *data2);
void trcWrite3(uint8_t product, uint32_t code, uint32_t length1, const void *data1,
               uint32_t length2, const void *data2, uint32_t length3, const void *data3);
// One 4-byte block.
void trcWriteValue(uint8_t product, uint32_t code, uint32_t value);
// The memory between two addresses (widened by 4 bytes on each side, cut to the maximum record
// size, always read through the checked read); falls back to an entry-type record.
void trcWriteRange(uint8_t product, uint32_t code, const void *from, const void *to);
// A return-code record; a negative code may become an error record, see the design comment.
void trcWriteRc(uint8_t product, uint32_t code, int32_t rc);
// The raw writer: one record with `codeWord` (product << 24 | type << 16 | component << 8 |
// function) and the blocks in order. REQUIRES: attached (else nothing happens).
void trcWriteRecord(uint32_t codeWord, const TrcBlock *blocks, int count);

// The entry table of the back end, one exported object (trcHooks). New entries go at the end
// only, so that a module built against the table finds every entry at its place.
struct TrcHooks {
  volatile uint32_t *quickMask;
  void (*initProcess)();
  void (*setCpid)(int32_t);
  void (*writeValue)(uint8_t, uint32_t, uint32_t);
  void (*writeRange)(uint8_t, uint32_t, const void *, const void *);
  void (*writeRc)(uint8_t, uint32_t, int32_t);
  void (*write1)(uint8_t, uint32_t, uint32_t, const void *);
  void (*write2)(uint8_t, uint32_t, uint32_t, const void *, uint32_t, const void *);
  void (*write3)(uint8_t, uint32_t, uint32_t, const void *, uint32_t, const void *, uint32_t,
                 const void *);
  void (*noop)();
  int32_t initial;
  int32_t fileHandle;
};
extern const TrcHooks trcHooks;

// Reads `length` bytes at `address` of this process without any risk of a fault
// (process_vm_readv on the own pid, or a pipe when that call is not permitted). True when all
// bytes were read; `dst` may be partly written otherwise.
bool trcCheckedRead(void *dst, uintptr_t address, size_t length);

// ---- Buffer management (trace control tool and tests) -------------------------------------

// The last reason (13, 16, 23, 36, 38, 45 or a negated errno value) and its setter.
int trcLastReason();
void trcSetLastReason(int reason);
// Maps an errno value: 0 gives 0; ENOENT gives reason 23, EEXIST 16, ENOSPC and ENOMEM 13
// (not enough resources), any other its negative. Sets the last reason and returns -1 (0 for 0).
int trcMapOsError(int error);
// Opens the trace file named in the header for a writer: write only, never created, never
// through a symbolic link, and only when it is a regular file of this process's user (else
// reason -EACCES). The descriptor, or -1 with the reason.
int trcOpenWriterFile(const char *name);

// Creates (or opens, when a live process holds it) "RDXSHMTRACEM" for `size` bytes of records
// and maps it into the process. requested = (size + 6911) rounded down to 4096, capped at 12 MB;
// mapping = requested, at least 3 MB. A new mapping gets requested at 2540 and mapping at 2536;
// for an existing one the stored requested size is lowered to the smallest of the new requested
// size, the new mapping size and the stored mapping size (and never above the real mapping).
// Returns 0 or -1 with the reason. Mode 0660.
int trcCreateSharedBuffer(uint32_t size);
// Opens and maps the existing buffer when not yet mapped. 0 or -1 with the reason.
int trcOpenSharedBuffer();
// Unmaps and closes the buffer (the process must not use the header afterwards).
void trcCloseSharedBuffer();
// The mapped header (null when not mapped) and the real size of the mapping in bytes.
TrcHeader *trcSharedHeader();
uint64_t trcSharedMappingSize();

// The mutex "kovSEMTRACEL": create (or open) with mode 0660, lock without limit (an abandoned
// mutex counts as obtained), unlock, close. 0 or -1 with the reason.
int trcCreateMutex();
int trcOpenMutex();
int trcLock();
int trcUnlock();
void trcCloseMutex();

// Empties the record area: write offset 8 and the filler (8, 8, 0) at its start (or at file
// offset 2812). Attaches when needed. -1 with 36 for the native destination. Leaves the full
// flag as it is.
int trcClear(int32_t identity);
// Writes the header and the record area (16384 bytes at a time) to an open file descriptor.
// -1 with 36 when the shared destination is not set, 45 when a write wrote nothing (the disk is
// full: ENOSPC, or a write that answered 0), else the mapped system error.
int trcDump(int32_t identity, int fd);
// Writes the 2812-byte header at offset 0 of `fd` (-1: the process's trace file) and flushes.
int trcWriteHeader(int fd);

// Trace files. trcOpenFile flags: 0x1 write, 0x2 read and write, else read; 0x100 create anew
// (truncated; never through a symbolic link), else open or create; 0x8000000 write-through.
// Result: descriptor or -1 with the reason.
int trcOpenFile(const char *name, uint32_t flags);
int64_t trcSeekFile(int fd, int64_t distance, int origin);
int trcWriteFile(int fd, const void *buffer, uint32_t count);
int trcReadFile(int fd, void *buffer, uint32_t count);
int trcCloseFile(int fd);
int trcFlushFile(int fd);
// An absolute name: one beginning with '/' unchanged, else current directory, '/', name. The
// result lives in one static buffer of 256 bytes; null (reason 36) when it does not fit.
const char *trcFullPath(const char *name);
// `directory` followed by "kovtrtrc.sem" into `out` (cut to outSize - 1 characters).
void trcLockFileName(const char *directory, char *out, size_t outSize);
// When DIAGPATH is set, copies its value (cut to bufferSize - 1) and returns 1, else 0.
int trcDiagPath(char *buffer, size_t bufferSize);
