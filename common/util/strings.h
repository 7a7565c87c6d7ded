// String and number helpers of the common library on terminated byte strings, the wildcard
// matcher, decimal conversions and the library's build identification.
#pragma once
#include <cstddef>

// A buffer of this size holds any `long` in decimal with sign and terminator (12 bytes suffice
// for values within 32 bits).
constexpr size_t CO_NUMBER_BUFFER_SIZE = 24;

extern "C" {
// Copies the characters of `source` up to, not including, the first `stop` character or the end
// into `target`, terminates it and returns the number of characters copied. At most
// targetSize - 1 characters are copied: a longer run is cut (the result tells how many were
// copied). targetSize 0 writes nothing and returns 0.
int coStrCopyUntil(char *target, const char *source, char stop, size_t targetSize);

// Number of occurrences of `c` in `text` (the terminator is not counted: 0 for c == 0).
int coStrCount(const char *text, char c);

// First occurrence of `pattern` in `text`, or null. ignoreCase 0 compares exactly; otherwise
// both sides go through the C library's case table (tolower of the current locale). An empty
// pattern answers `text`. The result points into `text`.
char *coStrFind(const char *text, const char *pattern, int ignoreCase);

// 1 when the whole `text` matches the wildcard `pattern` ('*' any run, '?' one character),
// else 0. caseSensitive 0 compares through the case table.
int coMatchesWildcardPattern(const char *pattern, const char *text, int caseSensitive);

// `value` in decimal ("-" for a negative value), terminated, into `buffer`; return `buffer`.
// The buffer needs 12 bytes for 32-bit values, CO_NUMBER_BUFFER_SIZE for any long.
char *coItoa(int value, char *buffer);
char *coLtoa(long value, char *buffer);
// Unsigned `value` in decimal, terminated; returns the number of characters written.
int coULtoa(unsigned long value, char *buffer);

// 1: a release build.
int coLibraryIsShipCode(void);
// The library's build date: month abbreviation, day and year (as "Dec 14 2025").
const char *coLibraryGetTod(void);
// The build level "QLBLibR3-30".
const char *coLibraryGetLevel(void);
}
