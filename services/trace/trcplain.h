// The plain-function trace interface for procedural code and callers outside the system
// (QsxTrcStart and its family), and the kernel modules' traceData and g_trace_write.
#pragma once
#include <cstdint>

#include "services/trace/trace.h"

// Opaque handle of a function trace; null means no trace and is accepted everywhere.
typedef void *QsxTrcHandle;

// Count of QsxTrcStart calls not yet ended.
extern unsigned short usQsxTraceCount;

void QsxTrcStart();
void QsxTrcEnd();
void QsxTrcWriteFunctionEntry(unsigned char product, unsigned short component,
                              unsigned short function, QsxTrcHandle *handle);
void QsxTrcWriteFunctionExit(QsxTrcHandle handle, short rc);
void QsxTrcWriteData(QsxTrcHandle handle, unsigned short subtype, unsigned long length,
                     void *data);
void QsxTrcWriteData2(QsxTrcHandle handle, unsigned short subtype, unsigned long length1,
                      void *data1, unsigned long length2, void *data2);
void QsxTrcWriteData3(QsxTrcHandle handle, unsigned short subtype, unsigned long length1,
                      void *data1, unsigned long length2, void *data2, unsigned long length3,
                      void *data3);
void QsxTrcWriteError(QsxTrcHandle handle, unsigned short subtype, unsigned long length,
                      void *data);
// Formats into 4096 bytes (longer texts are cut) and writes the text with its zero.
void QsxTrcFormatData(QsxTrcHandle handle, unsigned short subtype, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The caller's text is copied (never written to); its byte at length - 1 is treated as the end.
void QsxTrcLogError(unsigned char product, unsigned short component, unsigned short function,
                    unsigned short id, unsigned char errorType, unsigned short reserved,
                    unsigned long length, const char *text);
void QsxTrcFormatError(unsigned char product, unsigned short component, unsigned short function,
                       unsigned short id, unsigned char errorType, unsigned short reserved,
                       const char *format, ...) __attribute__((format(printf, 7, 8)));

// Kernel data trace: "<name> lineno:<line> [<text> ]<data bytes>\0" as one fnc_data record of
// `subtype` beginning with "@@!". The closing zero byte is always written.
void traceData(unsigned short component, const char *name, int line, const char *text,
               unsigned long length, const void *data, unsigned short subtype);
// Kernel event trace: "<module> lineno:<line> reasoncode:<id> <data bytes>\0", component and id
// from traceTab by the source path. `controlBlock` is not used.
// Nothing is built while tracing is off: the kernel calls it on every dataset operation.
void g_trace_write_record(const char *reasonId, const void *data, unsigned long length,
                          const char *sourcePath, int line, unsigned short subtype);
inline void g_trace_write(void *, const char *reasonId, const void *data, unsigned long length,
                          const char *sourcePath, int line, unsigned short subtype) {
  if (QSXTrace::_init) g_trace_write_record(reasonId, data, length, sourcePath, line, subtype);
}
