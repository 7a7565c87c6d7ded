// The diagnostic log "kovdiag.log" (with "kovalert.log" and dump files) and the system event
// log: qsxDiagWrite and its helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The inputs of one diagnostic entry. Null texts and zero lengths mean "not given".
struct QsxDiagEntry {
  unsigned char product = 3;
  unsigned short component = 0;
  unsigned short function = 0;
  unsigned long messageId = 0;
  unsigned long messageCode = 0;    // 0: no message
  const char *inserts = nullptr;    // pieces separated by 0xFF; 0xFF 0xFF ends
  size_t insertsLength = 0;         // bound of the inserts scan (0: up to the first NUL)
  const char *dataTitle = nullptr;
  const void *data = nullptr;
  size_t dataLength = 0;
  const char *dumpTitle = nullptr;
  const void *dump = nullptr;
  size_t dumpLength = 0;
  unsigned long alert = 0;          // 0: no alert
  unsigned long level = 0;          // bit 0x4000: raw-data form; bits 0, 1: also the event log
  const char *logDirectory = nullptr;  // null: KOVCONFIGSRV, else KOVCONFIGCL
  unsigned long maxLevel = 0;       // with a log directory: nothing above this level
  const char *stringTitle = nullptr;
  const char *string = nullptr;
};

// Writes one entry (see the design comment of diaglog.cpp). Never throws, reports nothing; a
// call made while another call of the same process is writing does nothing. Without any
// directory (none given, neither variable set) nothing is written.
void qsxDiagWrite(const QsxDiagEntry &entry);

// The description of (product, component, function), at most 49 characters, and the component's
// short name (empty when unknown).
std::string qsxDiagDescription(unsigned char product, unsigned short component,
                               unsigned short function, std::string *shortName = nullptr);
// The hexadecimal form of `data`: lines of 16 bytes, then one more newline.
std::string qsxDiagHexDump(const void *data, size_t length);
// Concatenates the pieces of `text` (separated by 0xFF, ended by 0xFF 0xFF, by a NUL or by
// `length` bytes); returns their number (0 without a message code or text).
int qsxDiagInserts(unsigned long messageCode, const char *text, size_t length, std::string *out);
// The system-error path of an exception trace: a SYSTEM_ERROR record (subtype = low byte of id)
// with the lines, then (component non-zero) the log entry "DiagData\r\n" (level 0x4001) for
// lines shorter than 256 bytes, else the dump entry "system_error(overflow)" (level 1).
void qsxDiagSystemError(unsigned char product, unsigned short component, unsigned short function,
                        unsigned short id, size_t length, const char *lines);

// The event-log sink: by default syslog(3). Tests may install their own; returns the old one.
typedef void (*QsxDiagEventSink)(int eventId, const char *source, const char *text);
QsxDiagEventSink qsxDiagSetEventSink(QsxDiagEventSink sink);
