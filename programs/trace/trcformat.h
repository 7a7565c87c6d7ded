// Formatting and control flow of trace records (the fmt and flw commands), the record walk over
// a loaded record area and the hex dump.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/trace/trcload.h"
#include "programs/trace/trcnames.h"

// The record selection of fmt and flw.
struct TrcSelection {
  uint8_t mask[128];     // default all ones: every record passes
  int32_t pid = -1;      // -1: every process
  int32_t tid = -1;      // -1: every thread
  long first = 1;        // record numbers count from 1
  long last = -1;        // -1: up to the last record
  bool backward = false; // -r
  TrcSelection();
};

// The records of a record area, found by walking it from its oldest record to the end mark.
struct TrcWalk {
  uint32_t start = 0;             // position of the oldest record
  uint32_t end = 0;               // position of the end mark
  bool wrapped = false;           // the area wrapped (or, keeping initial records, is full)
  bool corrupt = false;           // the walk met a record that does not fit (message 421)
  std::vector<uint32_t> records;  // positions of the real records, oldest first
};

// Walks `areaSize` bytes of record area (`headerAreaSize` is the record area size the header
// names; it gives the segment mask). Every length word is checked against the area before it
// is followed; the area is never written. `keepInitialFull` is true for the policy keep initial
// records with the full flag set. Prints the walk's progress lines to `diag`.
TrcWalk trcWalkArea(const uint8_t *area, uint32_t areaSize, uint32_t headerAreaSize,
                    bool keepInitial, bool full, TrcSink &diag);

// One record as the formatter reads it.
struct TrcRecord {
  uint32_t length = 0;   // the whole record, both length words included (>= 12)
  uint32_t id = 0;       // product << 24 | event type << 16 | component << 8 | function
  const uint8_t *data = nullptr;
  uint32_t dataLength = 0;  // length - 12
};

// The record at `position` of a walked area. REQUIRES: position is one of walk.records.
TrcRecord trcRecordAt(const uint8_t *area, uint32_t position);

// Formats one record (title, header data, typed data, callback text, hex dump of the rest)
// into `out`. Returns the length of the text written.
size_t trcFormatRecord(const TrcRecord &rec, unsigned long number, TrcOut &out);
// The text of one flow line after its indentation.
void trcFlowLine(const TrcRecord &rec, TrcOut &out);
// Hex dump of `length` bytes (lines of 16 bytes: hex pairs, the bytes as characters).
size_t trcHexDump(size_t length, const uint8_t *data, TrcOut &out);
size_t trcHexDumpSize(size_t length);

// Prints the selected records of a loaded trace: fmt (`flow` false) or flw. Progress and
// summary lines go to `diag`. A failed write ends the program with 403 and `outName`.
void trcFormatLoaded(const TrcLoaded &loaded, const TrcSelection &sel, bool flow, TrcSink &out,
                     const char *outName, TrcSink &diag);

// The fmt and flw commands: argv[0] is the command word. Returns 0; failures end the program.
int trcFormat(int argc, char **argv, bool flow);

// Reads the -x selection text. Returns 0, or 111, 112 or 113 (the message that names the fault).
int trcParseSelection(const char *text, long *first, long *last);

// libFuzzer-shaped entry for the reader of binary trace files: checks the image and, when it
// is accepted, prints its information block, formats and flows it into nowhere. Never crashes
// on any input; answers 0.
int trcFuzzTraceFile(const uint8_t *data, size_t size);
