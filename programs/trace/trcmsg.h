// The trace control tool's message table, its usage and fatal-error exits, the bounded
// formatted-print family and the number readers of option values.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

// Thrown by every function of the tool that ends the program; main returns `code`.
// (The tool's functions never call exit themselves, so tests can call them in-process.)
struct TrcExit {
  int code;
};

// Message numbers the commands print.
enum : int {
  TRC_MSG_TOO_MANY_ARGS = 100,
  TRC_MSG_UNEXPECTED_END = 101,
  TRC_MSG_INCORRECT_OPTION = 102,
  TRC_MSG_INCORRECT_MASK = 103,
  TRC_MSG_INCORRECT_MAXSYSERR = 104,
  TRC_MSG_INCORRECT_MAXRECSIZE = 105,
  TRC_MSG_INCORRECT_BUFSIZE = 106,
  TRC_MSG_INCORRECT_TID = 107,
  TRC_MSG_INCORRECT_PID = 108,
  TRC_MSG_INCORRECT_CPID = 109,
  TRC_MSG_INCORRECT_RC = 110,
  TRC_MSG_INCORRECT_ONLYREC = 111,
  TRC_MSG_INCORRECT_FIRSTREC = 112,
  TRC_MSG_INCORRECT_LASTREC = 113,
  TRC_MSG_FILENAME_TOO_LONG = 114,
  TRC_MSG_I_WITH_N = 115,
  TRC_MSG_BUFSIZE_WITH_N = 116,
  TRC_MSG_CRASH_MASK = 117,
  TRC_MSG_MMIO_CONFLICT = 419,
  TRC_MSG_ALREADY_OFF = 200,
  TRC_MSG_CLEAR_OFF = 201,
  TRC_MSG_TRACE_OFF = 202,
  TRC_MSG_DUMP_OFF = 203,
  TRC_MSG_CHANGE_OFF = 204,
  TRC_MSG_ALREADY_ON = 205,
  TRC_MSG_CLEAR_NATIVE = 206,
  TRC_MSG_FORMAT_NATIVE = 207,
  TRC_MSG_DUMP_NOT_SHARED = 208,
  TRC_MSG_OPEN_READ = 400,
  TRC_MSG_CREATE = 401,
  TRC_MSG_READ = 402,
  TRC_MSG_WRITE = 403,
  TRC_MSG_CLOSE = 404,
  TRC_MSG_INVALID_FILE = 405,
  TRC_MSG_OTHER_VERSION = 406,
  TRC_MSG_TRANSLATION = 407,
  TRC_MSG_DAEMON_TIMEOUT = 408,
  TRC_MSG_NOMEM_ASCII = 409,
  TRC_MSG_NOMEM_INDEX = 412,
  TRC_MSG_NOMEM_TRACE = 413,
  TRC_MSG_NO_RESOURCES = 414,
  TRC_MSG_CLIB_ERROR = 415,
  TRC_MSG_OS_ERROR = 416,
  TRC_MSG_UNEXPECTED = 417,
  TRC_MSG_DISK_FULL = 420,
  TRC_MSG_CORRUPT_RECORDS = 421,
  TRC_MSG_REASON = 430,  // followed by the reason's text, 431..437
};

// The text of message `number`. A number the table lacks prints the missing-message line
// ("<program>: Could not find default message for TRC<5 digits>.") and answers "". Never null.
const char *trcMessageText(int number);
// The meaning of a positive trace reason (13, 16, 23, 36, 38, 45; any other: "unknown").
const char *trcReasonText(int reason);
// Sets the program name from argv[0] (the part behind the last '/' or '\\'); "???" until set.
void trcSetProgramName(const char *argv0);
const char *trcProgramName();

// Prints message `message` (unless -1) and "\n\n" to standard error, then usage text `usage`
// and "\n"; ends the program with exit code 1 (throws TrcExit). Never returns.
[[noreturn]] void trcUsage(int usage, int message);
// Prints the formatted text (a table text with its inserts) and "\n" to standard error and ends
// the program with exit code 1. Never returns.
[[noreturn]] void trcFatal(const char *format, ...);
// As trcFatal, followed by the report of the last reason of the trace back end.
[[noreturn]] void trcFatalSys(const char *format, ...);
// Prints "<program>: ", the formatted text and ".\n" to standard error; returns.
void trcPrintError(const char *format, ...);

// Formats into `out` (cut at 1023 characters). Formats with positional conversions
// ("%<digit>$...", argument positions 0 to 9, '*<digit>' for a width taken from a position)
// take their arguments in the order of the positions; every other format is formatted as it is.
// A format whose positional conversions cannot be given typed arguments (a position referred to
// with two types, a position left out, or a mix of plain and positional conversions) is written
// as its text, unformatted, rather than read arguments of unknown type. Returns the length.
int trcVsprintf(std::string &out, const char *format, va_list args);
int trcSprintf(std::string &out, const char *format, ...);
// The same, written to `stream` with fputs; -1 when the write fails.
int trcVfprintf(FILE *stream, const char *format, va_list args);
int trcFprintf(FILE *stream, const char *format, ...);
int trcPrintf(const char *format, ...);

// Option numbers, read with base 0 (decimal, "0x" hexadecimal, leading "0" octal).
// trcParseInt: the value, or -2 for text after the number or no number at all ("" reads as 0).
long trcParseInt(const char *text);
// trcParseSize: the value, or -1 for the same faults or a negative value.
long trcParseSize(const char *text);
// Reads a number with base 0 from `text`; *end points behind it (at `text` when no digit was
// read). Values beyond the 32-bit range stay at its limit, as a 32-bit strtol answers.
long trcReadNumber(const char *text, const char **end);
