// The n-gram engine's trace: a per-call switch set by the presence of "VLTtrc" in the current
// directory, and trace items (banner, named value, hex dump) written to standard error.
#pragma once
#include <cstddef>

#include "ngram/base/vltstatus.h"

// 'Y' while the current call traces, else 'N'. Module-wide; the engine is single-threaded.
extern char vlt_TraceSwitch;

// Probes "VLTtrc" (opened for reading and closed at once) and sets the switch. Answers true when
// tracing is on.
bool vlt_TraceProbe();
inline bool vlt_Tracing() { return vlt_TraceSwitch == 'Y'; }

// One trace item, written only while tracing is on: a banner line when `banner` is given; a
// named-value line when `name` is given (1-, 2- and 4-byte values also as numbers); a hex dump of
// the `size` bytes at `addr` when `dump` is set and both are given. Names and banners are cut at
// 79 characters. Standard output is flushed after each item.
void vlt_TraceItem(const char *banner, const char *name, const void *addr, long size, int dump);
// vlt_TraceItem with the hex dump.
void vlt_Trace(const char *banner, const char *name, const void *addr, long size);
// A banner "<text> start" / "<text> end".
void vlt_TraceBanner(const char *text, const char *suffix);
// A zero-terminated text parameter (nothing for a null pointer).
void vlt_TraceText(const char *name, const char *text);
// The six status lines "(gsp)->retcode" ... "(gsp)->processed_index".
void vlt_TraceStatus(const VLT_STATUS *gsp);

// Writes the hex-dump lines of a block to `out` (bounded by `outSize`, always terminated); the
// lines are 79 bytes each with their line feed. Answers the bytes written.
size_t vlt_TraceHexDump(const void *addr, size_t size, char *out, size_t outSize);
// The standard calendar text of time `t` (24 characters and a line feed) into `out` (26 bytes).
void vlt_TimeString(long t, char *out);
