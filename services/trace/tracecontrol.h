// The control operations over the shared trace buffer that the trace control tool and the
// tests call: turning the trace on and off, changing its settings, reading the header and the
// record area, and walking records in a copy of the area.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "services/trace/tracebuffer.h"

// 1 when the 32-byte level is all ones.
int trcLevelIsAll(const uint8_t level[32]);
// 1 + the index of the last of the four levels that is not all ones; 0 when all are.
int32_t trcLevelCount(const uint8_t mask[128]);

// Turns the trace on (everything of the on command up to, not including, starting the trace
// daemon): creates "kovSEMTRACEL" and "RDXSHMTRACEM", and under the mutex fills the header
// (eye-catcher, layout, versions, generation + 1, filters, settings, masks), sets the record
// area size (at least 64 KB, a multiple of 64 KB, never beyond the mapping) and writes the
// initial filler. Buffer size: at least 65536 and rounded down to 64 KB for the shared
// destination (36 otherwise); ignored for the native and MMIO destinations. crashMask is used
// only with TRC_FLAG_CRASH (may be null otherwise); fileName may be null or empty.
// The calling process stays attached and holds the buffer and the mutex open (so the trace lives
// at least as long as it): call trcOff to end it. Returns 0, or -1 with the reason (16 when the
// trace is on already).
int trcOn(const uint8_t mask[128], int32_t pid, int32_t tid, int32_t cpid, int32_t rc,
          int32_t maxSysErrors, int32_t maxRecordSize, uint32_t flags, const uint8_t crashMask[128],
          const char *fileName, uint32_t bufferSize);
// The failure path of on after the header was written (the daemon could not be started or did
// not answer): generation + 1, stop flag 1, buffer, mutex and file closed.
void trcOnFailed();
// Turns the trace off: attaches, under the mutex posts "RDXSEMTRACE" (ignoring a failure), raises
// the generation and sets the stop flag; then closes buffer and mutex. 0, or -1 with reason 23
// when the trace is off.
int trcOff();
// Changes the settings of a running trace under the mutex (mask, generation + 1, level count,
// filters, rc, maxSysErrors, maxRecordSize; with TRC_FLAG_CRASH in `flags` also the crash mask
// and the flag). REQUIRES: attached (else -1, reason 23).
int trcApplyChange(const uint8_t mask[128], int32_t pid, int32_t tid, int32_t cpid, int32_t rc,
                   int32_t maxSysErrors, int32_t maxRecordSize, uint32_t flags,
                   const uint8_t crashMask[128]);

// Attaches for a control command (off, clr, inf): as trcChange, and when the buffer is still held
// by some process but its mutex is gone (an on that was killed before the trace daemon took
// over), the mutex is created again first (trcRecoverMutex). The header or null with the reason.
TrcHeader *trcControlAttach();
// When "kovSEMTRACEL" is missing while "RDXSHMTRACEM" is held by a live process, creates the
// mutex (this process holds it until it detaches). 1 when it did, 0 when the mutex exists, -1
// with the reason (23: no buffer either).
int trcRecoverMutex();
// The dmp command's dump: checks that the trace is on (23) and in shared memory (36) before any
// file is touched, copies header and record area under the mutex and replaces `name` through a
// temporary beside it only when the whole dump was written (45 when the disk is full). A
// destination that exists and is not a regular file, or that cannot be created, gives -2 and is
// left as it was. 0, -1 with the reason, or -2.
int trcDumpToFile(const char *name);
// Copies the header under the mutex (attaching when needed). 0 or -1 with the reason.
int trcReadHeader(TrcHeader *out);
// Copies the header and the record area under the mutex. The area size is checked against the
// mapping first. 0 or -1 with the reason.
int trcReadRecordArea(TrcHeader *header, std::vector<uint8_t> *area);

// One record found in a copy of the record area.
struct TrcRecordView {
  uint32_t offset = 0;   // in the record area
  uint32_t length = 0;   // L, both length words included
  bool filler = false;   // only its two length words are meaningful
  uint32_t codeWord = 0; // product << 24 | type << 16 | component << 8 | function
  const uint8_t *data = nullptr;  // L - 12 bytes (null for a filler)
  uint32_t dataLength = 0;
};

// Walks the records of a copy of the record area from `offset`, with local state only; every
// length is checked against the area, its segment and the trailing length word.
// Returns 1 with `rec` filled and `offset` moved behind it, 0 at the end mark (a zero word), -1
// for a record that fails its checks (the walk stops there).
int trcNextRecord(const std::vector<uint8_t> &area, uint32_t *offset, TrcRecordView *rec);
// Convenience for readers and tests: every non-filler record from offset 0 up to the end mark.
std::vector<TrcRecordView> trcRecords(const std::vector<uint8_t> &area);
