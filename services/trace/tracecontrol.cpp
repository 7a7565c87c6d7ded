// Control operations of the shared trace buffer: on, off, change, and reading the header and the
// record area for the trace control tool and the tests.
//
// Design. trcOn creates the mutex and the buffer, fills the header under the mutex and leaves
// the calling process attached, holding both objects open: named objects live while a process
// holds them, so the trace lasts as long as the caller (the control tool hands this role to the
// trace daemon). trcOff marks the trace off (stop flag, generation + 1) and closes the objects.
//
// Invariants.
//   (1) The stored record area size is a multiple of 64 KB (shared destination), at least 64 KB
//       and never larger than the mapping minus the header: the requested size is capped at
//       12 MB before it is stored, and on clamps by both the stored requested size and the real
//       mapping size.
//   (2) Every change of settings raises the generation, so writers re-read their copies.
//
// Reading. trcReadRecordArea copies the area under the mutex; trcNextRecord walks a copy with
// local state only and checks every length against the area, the segment and the trailing
// length word, so a damaged buffer ends the walk instead of reading out of bounds.
#include "services/trace/tracecontrol.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "services/shm/namedobject.h"
#include "services/trace/tracelock.h"

int trcLevelIsAll(const uint8_t level[32]) {
  for (int i = 0; i < 32; ++i) {
    if (level[i] != 0xFF) return 0;
  }
  return 1;
}

int32_t trcLevelCount(const uint8_t mask[128]) {
  for (int i = 3; i >= 0; --i) {
    if (!trcLevelIsAll(mask + 32 * i)) return i + 1;
  }
  return 0;
}

namespace {

// Handles that keep the buffer and the mutex alive for the trace turned on by this process,
// independent of the writer's own attachment (which QSXTrace::deinit may end).
QSXObjHandle g_holdMapping = 0;
QSXObjHandle g_holdMutex = 0;

// Writes all of `data` to the dump file. A write that writes nothing (a full disk: ENOSPC, or a
// write answering 0) gives reason 45; any other failure its mapped system error. 0 or -1.
int dumpWrite(int fd, const uint8_t *data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ptrdiff_t r = coSysCalls().write(fd, data + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (r < 0 && errno == ENOSPC)) {
      trcSetLastReason(TRC_REASON_NOTHING);
      return -1;
    }
    if (r < 0) return trcMapOsError(errno);
    done += static_cast<size_t>(r);
  }
  return 0;
}

void releaseHolds() {
  if (g_holdMapping) (void)qsxNamedClose(g_holdMapping);
  if (g_holdMutex) (void)qsxNamedClose(g_holdMutex);
  g_holdMapping = g_holdMutex = 0;
}

void copyText(char *dst, size_t size, const char *text) {
  std::memset(dst, 0, size);
  std::memcpy(dst, text, std::min(size, std::strlen(text)));
}

// Failure after the header exists: the trace is marked off and everything is closed.
// `held`, when given, is released first (it holds the mutex, or failed to take it).
void abandonOn(TrcMutexGuard *held, int fd) {
  TrcHeader *h = trcSharedHeader();
  if (h) {
    h->generation += 1;
    h->stopFlag = 1;
  }
  if (held) (void)held->unlock();
  trcDetach();
  releaseHolds();
  if (fd >= 0) (void)trcCloseFile(fd);
}

// Stores what a start or a change selects: the level masks with their depth, the process and
// thread filters and the limits. REQUIRES: the caller holds the trace mutex.
void storeSelection(TrcHeader *h, const uint8_t mask[128], int32_t pid, int32_t tid, int32_t cpid,
                    int32_t rc, int32_t maxSysErrors, int32_t maxRecordSize) {
  std::memcpy(h->masks, mask, 128);
  h->maskDepth = trcLevelCount(mask);
  h->pidFilter = pid;
  h->tidFilter = tid;
  h->cpidFilter = cpid;
  h->sysErrorRc = rc;
  h->maxSysErrors = maxSysErrors;
  h->maxRecordSize = maxRecordSize;
}

}  // namespace

int trcOn(const uint8_t mask[128], int32_t pid, int32_t tid, int32_t cpid, int32_t rc,
          int32_t maxSysErrors, int32_t maxRecordSize, uint32_t flags, const uint8_t crashMask[128],
          const char *fileName, uint32_t bufferSize) {
  if (!mask || ((flags & TRC_FLAG_CRASH) && !crashMask)) {
    trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
    return -1;
  }
  const bool other = (flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO)) != 0;
  if (other) {
    bufferSize = 0;
    fileName = nullptr;
  } else {
    if (bufferSize < TRC_SEGMENT_SIZE) {
      trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
      return -1;
    }
    bufferSize &= ~(TRC_SEGMENT_SIZE - 1);
  }
  if (trcChange(0, 0, nullptr)) {
    trcSetLastReason(TRC_REASON_EXISTS);
    return -1;
  }
  if (trcCreateMutex() != 0) return -1;
  TrcMutexGuard mx;
  if (!mx.locked()) {
    int reason = trcLastReason();
    trcCloseMutex();
    trcSetLastReason(reason);
    return -1;
  }
  uint32_t request = (flags & TRC_FLAG_NATIVE) ? 0
                     : (flags & TRC_FLAG_SHARED) ? bufferSize
                                                 : 32784;
  if (trcCreateSharedBuffer(request) != 0) {
    int reason = trcLastReason();
    (void)mx.unlock();
    trcCloseMutex();
    trcSetLastReason(reason);
    return -1;
  }
  std::string fullName;
  if (fileName && *fileName) {
    const char *full = trcFullPath(fileName);
    if (!full) {
      int reason = trcLastReason();
      (void)mx.unlock();
      trcCloseSharedBuffer();
      trcCloseMutex();
      trcSetLastReason(reason);
      return -1;
    }
    fullName = full;
  }
  int fd = -1;
  if (flags & TRC_FLAG_FILE) {
    fd = trcOpenFile(fullName.c_str(), 0x1 | 0x100 | 0x8000000);
    if (fd < 0) {
      int reason = trcLastReason();
      abandonOn(&mx, -1);
      trcSetLastReason(reason);
      return -1;
    }
  }
  TrcHeader *h = trcSharedHeader();
  std::memcpy(h->eyeCatcher, "@TRACE@", 8);
  h->layout = TRC_LAYOUT_VALUE;
  copyText(h->formatVersion, 8, "3.01");
  copyText(h->system, 8, "NT");
  copyText(h->systemVersion, 8, "1.0");
  copyText(h->platform, 8, "80x86");
  for (auto &slot : h->productVersion) copyText(slot, 8, ".......");
  h->generation += 1;
  h->watchAddress = 0;
  h->watchValue = 0;
  h->stopFlag = 0;
  h->fullFlag = 0;
  storeSelection(h, mask, pid, tid, cpid, rc, maxSysErrors, maxRecordSize);
  h->flags = flags;
  if (flags & TRC_FLAG_CRASH) std::memcpy(h->crashMasks, crashMask, 128);
  if (flags & TRC_FLAG_SHARED) {
    // Invariant (1): never beyond the stored requested size nor the real mapping.
    uint64_t byRequest = h->requestedSize > 2816 ? h->requestedSize - 2816 : 0;
    uint64_t real = trcSharedMappingSize();
    uint64_t byMapping = real > TRC_HEADER_SIZE ? real - TRC_HEADER_SIZE : 0;
    uint64_t size = std::min<uint64_t>({bufferSize, byRequest, byMapping});
    bufferSize = uint32_t(size) & ~(TRC_SEGMENT_SIZE - 1);
    if (bufferSize == 0) {
      abandonOn(&mx, fd);
      trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
      return -1;
    }
  }
  h->areaSize = bufferSize;
  h->writeOffset = 8;
  copyText(h->fileName, sizeof h->fileName, fullName.c_str());
  h->daemonPid = -1;
  uint8_t first[12];
  store_u32le(first, 8);
  store_u32le(first + 4, 8);
  store_u32le(first + 8, 0);
  if (flags & TRC_FLAG_FILE) {
    if (trcWriteHeader(fd) != 0 || trcSeekFile(fd, TRC_HEADER_SIZE, 0) < 0 ||
        trcWriteFile(fd, first, sizeof first) < 0) {
      int reason = trcLastReason();
      abandonOn(&mx, fd);
      trcSetLastReason(reason);
      return -1;
    }
  } else if (flags & TRC_FLAG_SHARED) {
    std::memcpy(reinterpret_cast<uint8_t *>(h) + TRC_HEADER_SIZE, first, sizeof first);
  }
  (void)mx.unlock();
  if (fd >= 0) (void)trcCloseFile(fd);
  // The caller stays attached (its own writes go to the new trace too) and holds the objects.
  releaseHolds();
  if (!trcChange(0, 0, nullptr) ||
      qsxNamedOpen(QSXNamedKind::mapping, trcBufferName(), QSXOpenMode::open, 0,
                   &g_holdMapping) != 0 ||
      qsxNamedOpen(QSXNamedKind::mutex, trcMutexName(), QSXOpenMode::open, 0, &g_holdMutex) !=
          0) {
    int reason = trcLastReason() ? trcLastReason() : TRC_REASON_NOTFOUND;
    abandonOn(nullptr, -1);
    trcSetLastReason(reason);
    return -1;
  }
  return 0;
}

void trcOnFailed() {
  if (!trcSharedHeader()) {
    trcDetach();
    return;
  }
  TrcMutexGuard mx;
  abandonOn(&mx, -1);
}

int trcOff() {
  if (!trcControlAttach()) {
    int reason = trcLastReason();
    releaseHolds();
    trcSetLastReason(reason);
    return -1;
  }
  TrcMutexGuard mx;
  if (!mx.locked()) return -1;
  // Tell the trace daemon, when there is one; a missing event is no error.
  QSXObjHandle event = 0;
  if (qsxNamedOpen(QSXNamedKind::event, trcEventName(), QSXOpenMode::open, 0, &event) == 0) {
    (void)qsxEventPost(event);
    (void)qsxNamedClose(event);
  }
  TrcHeader *h = trcSharedHeader();
  h->generation += 1;
  h->stopFlag = 1;
  (void)mx.unlock();
  trcDetach();
  releaseHolds();
  return 0;
}

int trcApplyChange(const uint8_t mask[128], int32_t pid, int32_t tid, int32_t cpid, int32_t rc,
                   int32_t maxSysErrors, int32_t maxRecordSize, uint32_t flags,
                   const uint8_t crashMask[128]) {
  if (!trcIsAttached() || !mask || ((flags & TRC_FLAG_CRASH) && !crashMask)) {
    trcSetLastReason(TRC_REASON_NOTFOUND);
    return -1;
  }
  TrcMutexGuard mx;
  if (!mx.locked()) return -1;
  TrcHeader *h = trcSharedHeader();
  h->generation += 1;
  storeSelection(h, mask, pid, tid, cpid, rc, maxSysErrors, maxRecordSize);
  if (flags & TRC_FLAG_CRASH) {
    std::memcpy(h->crashMasks, crashMask, 128);
    h->flags |= TRC_FLAG_CRASH;
  }
  if (h->flags & TRC_FLAG_FILE) (void)trcWriteHeader(-1);
  return 0;
}

int trcClear(int32_t identity) {
  bool wasAttached = trcIsAttached() != 0;
  TrcHeader *h = trcChange(identity, 0, nullptr);
  if (!h) h = trcControlAttach();
  if (!h) return -1;
  int result = 0;
  if (h->flags & TRC_FLAG_NATIVE) {
    trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
    result = -1;
  } else if (TrcMutexGuard mx; !mx.locked()) {
    result = -1;
  } else {
    uint8_t first[12];
    store_u32le(first, 8);
    store_u32le(first + 4, 8);
    store_u32le(first + 8, 0);
    h->writeOffset = 8;
    if (h->flags & TRC_FLAG_FILE) {
      char name[sizeof h->fileName + 1];
      std::memcpy(name, h->fileName, sizeof h->fileName);
      name[sizeof h->fileName] = 0;
      int fd = trcOpenWriterFile(name);
      if (fd < 0 || trcSeekFile(fd, TRC_HEADER_SIZE, 0) < 0 ||
          trcWriteFile(fd, first, sizeof first) < 0 || trcFlushFile(fd) != 0) {
        result = -1;
      }
      if (fd >= 0) (void)trcCloseFile(fd);
    } else {
      std::memcpy(reinterpret_cast<uint8_t *>(h) + TRC_HEADER_SIZE, first, sizeof first);
    }
  }
  if (!wasAttached) trcDetach();
  return result;
}

int trcDump(int32_t identity, int fd) {
  bool wasAttached = trcIsAttached() != 0;
  TrcHeader *h = trcChange(identity, 0, nullptr);
  if (!h) return -1;
  int result = 0;
  if (!(h->flags & TRC_FLAG_SHARED)) {
    trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
    result = -1;
  } else if (TrcMutexGuard mx; !mx.locked()) {
    result = -1;
  } else {
    uint64_t real = trcSharedMappingSize();
    uint64_t area = std::min<uint64_t>(h->areaSize, real - TRC_HEADER_SIZE);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(h);
    if (dumpWrite(fd, base, TRC_HEADER_SIZE) != 0) result = -1;
    for (uint64_t done = 0; result == 0 && done < area; done += 16384) {
      size_t n = size_t(std::min<uint64_t>(16384, area - done));
      if (dumpWrite(fd, base + TRC_HEADER_SIZE + done, n) != 0) result = -1;
    }
  }
  if (!wasAttached) trcDetach();
  return result;
}

int trcDumpToFile(const char *name) {
  if (!name || !*name) return -2;
  TrcHeader header;
  std::vector<uint8_t> area;
  // The checks come first: nothing is created or replaced for a trace that is off or not in
  // shared memory.
  if (trcReadRecordArea(&header, &area) != 0) return -1;
  if (!(header.flags & TRC_FLAG_SHARED)) {
    trcSetLastReason(TRC_REASON_NOTPOSSIBLE);
    return -1;
  }
  // Only a regular file (or a new one) is replaced; a device, pipe, directory or link is not.
  struct stat st;
  if (coSysCalls().lstat(name, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return -2;
  std::vector<uint8_t> image(TRC_HEADER_SIZE + area.size());
  std::memcpy(image.data(), &header, TRC_HEADER_SIZE);
  if (!area.empty()) std::memcpy(image.data() + TRC_HEADER_SIZE, area.data(), area.size());
  // A dump whose rename is done but whose directory could not be synced is in place: report it.
  const CoReplaceResult res = coReplaceFile(name, image.data(), image.size(), 0660);
  if (res.replaced) return 0;
  const int rc = res.error;
  if (rc == ENOSPC || rc == EDQUOT) {
    trcSetLastReason(TRC_REASON_NOTHING);
    return -1;
  }
  if (rc == EACCES || rc == EPERM || rc == ENOENT || rc == ENOTDIR || rc == EROFS ||
      rc == EISDIR || rc == ENAMETOOLONG || rc == EEXIST)
    return -2;
  return trcMapOsError(rc);
}

TrcHeader *trcControlAttach() {
  TrcHeader *h = trcChange(0, 0, nullptr);
  if (h || trcLastReason() != TRC_REASON_NOTFOUND) return h;
  if (trcRecoverMutex() != 1) {
    trcSetLastReason(TRC_REASON_NOTFOUND);
    return nullptr;
  }
  return trcChange(0, 0, nullptr);
}

int trcRecoverMutex() {
  QSXObjHandle mutex = 0;
  int rc = qsxNamedOpen(QSXNamedKind::mutex, trcMutexName(), QSXOpenMode::open, 0, &mutex);
  if (rc == 0) {
    (void)qsxNamedClose(mutex);
    return 0;  // it exists: nothing to recover
  }
  if (rc != ENOENT) return trcMapOsError(rc);
  // No mutex. When the buffer is still held by some process, it was left by an on that ended
  // before the trace daemon took over; a new mutex makes it reachable again.
  QSXObjHandle mapping = 0;
  if (qsxNamedOpen(QSXNamedKind::mapping, trcBufferName(), QSXOpenMode::open, 0, &mapping) != 0) {
    trcSetLastReason(TRC_REASON_NOTFOUND);
    return -1;
  }
  rc = trcCreateMutex();
  (void)qsxNamedClose(mapping);
  return rc == 0 ? 1 : -1;
}

int trcReadHeader(TrcHeader *out) {
  if (!out) return -1;
  bool wasAttached = trcIsAttached() != 0;
  if (!trcChange(0, 0, nullptr)) return -1;
  int result = -1;
  if (TrcMutexGuard mx; mx.locked()) {
    std::memcpy(out, trcSharedHeader(), sizeof *out);
    result = 0;
  }
  if (!wasAttached) trcDetach();
  return result;
}

int trcReadRecordArea(TrcHeader *header, std::vector<uint8_t> *area) {
  if (!area) return -1;
  bool wasAttached = trcIsAttached() != 0;
  if (!trcChange(0, 0, nullptr)) return -1;
  int result = -1;
  if (TrcMutexGuard mx; mx.locked()) {
    TrcHeader *h = trcSharedHeader();
    uint64_t real = trcSharedMappingSize();
    uint64_t size = std::min<uint64_t>(h->areaSize, real - TRC_HEADER_SIZE);
    if (h->flags & TRC_FLAG_SHARED) {
      const uint8_t *base = reinterpret_cast<const uint8_t *>(h) + TRC_HEADER_SIZE;
      area->assign(base, base + size);
    } else {
      area->clear();
    }
    if (header) std::memcpy(header, h, sizeof *header);
    result = 0;
  }
  if (!wasAttached) trcDetach();
  return result;
}

int trcNextRecord(const std::vector<uint8_t> &area, uint32_t *offset, TrcRecordView *rec) {
  if (!offset || !rec) return -1;
  uint64_t size = area.size();
  uint64_t off = *offset;
  if (off >= size) {
    if (size >= TRC_SEGMENT_SIZE || off != size) return -1;
    return 0;
  }
  if (size - off < 4) return -1;
  uint32_t L = load_u32le(area.data() + off);
  if (L == 0) return 0;
  uint64_t seg = std::min<uint64_t>(size, TRC_SEGMENT_SIZE);
  uint64_t segEnd = std::min<uint64_t>(off - off % seg + seg, size);
  if (L < 8 || off + L > segEnd) return -1;
  if (load_u32le(area.data() + off + L - 4) != L) return -1;
  *rec = TrcRecordView();
  rec->offset = uint32_t(off);
  rec->length = L;
  // A filler ends exactly at its segment's end (a record leaves room for the zero word), or is
  // the 8-byte record that clearing writes.
  rec->filler = off + L == segEnd || L < TRC_RECORD_OVERHEAD;
  if (!rec->filler) {
    rec->codeWord = load_u32le(area.data() + off + 4);
    rec->data = area.data() + off + 8;
    rec->dataLength = L - TRC_RECORD_OVERHEAD;
  }
  uint64_t next = off + L;
  if (next >= size) next = 0;
  *offset = uint32_t(next);
  return 1;
}

std::vector<TrcRecordView> trcRecords(const std::vector<uint8_t> &area) {
  std::vector<TrcRecordView> out;
  uint32_t offset = 0;
  TrcRecordView rec;
  // Each record moves the offset forward, and a wrap ends the walk, so the loop is bounded.
  for (size_t guard = 0; guard <= area.size(); ++guard) {
    uint32_t before = offset;
    if (trcNextRecord(area, &offset, &rec) != 1) break;
    if (!rec.filler) out.push_back(rec);
    if (offset <= before) break;
  }
  return out;
}
