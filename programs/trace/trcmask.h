// The trace mask language of the trace control tool: parsing a mask and a crash mask, the text
// form of a mask, and the pid[.tid] option value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Parses "<products>.<event_types>.<components>.<functions>" into the 128-byte mask (4 levels of
// 256 bits; bit n is bit n mod 8 of byte n / 8). An element is '*', a number 0..255 or a range
// a-b (a <= b); elements of a level are joined by ',', levels by '.'. Levels after the last one
// given are all ones. Returns 0, or -1 for a missing or malformed text (the mask is then
// undefined).
int trcParseMask(const char *text, uint8_t mask[128]);
// Parses "<products>.<event_types>.<components>.<functions>.<trace_points>": the first field
// (digits, ',', '-', '*', may be empty) is dropped, the rest is a mask of event types,
// components, functions and trace points. Returns 0 or -1.
int trcParseCrashMask(const char *text, uint8_t mask[128]);
// The text form of a mask: per level the runs of set bits in increasing order ("%d", "%d-%d";
// a run up to bit 255 is "*" from bit 0, "255" alone, else "%d-255"), joined by ','; levels
// joined by '.'. Writes the text into `out` and returns its length.
size_t trcMaskText(const uint8_t mask[128], std::string &out);

// Reads "<pid>[.<tid>]" with base 0. Sets *pid and, when ".<tid>" follows at least one digit of
// the pid, *tid (else *tid is left as it is). Returns 0, 107 (characters after the tid) or 108
// (characters after the pid): the number of the message that names the fault.
int trcParsePidTid(const char *text, int32_t *pid, int32_t *tid);
