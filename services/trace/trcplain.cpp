// The plain-function trace interface: procedural callers bracket their use with QsxTrcStart and
// QsxTrcEnd and trace through opaque handles (QSXFunctionTrace objects); the kernel modules
// trace through traceData and g_trace_write.
//
// Invariants. (1) Every entry accepts a null handle and does nothing. (2) Formatted texts are
// produced with vsnprintf into 4096 bytes: a longer text is cut, the buffer is never overrun.
// (3) The caller's texts and data are only read, within the lengths given; the closing zero byte
// after kernel data is always written, so no byte behind the caller's data is ever read.
#include "services/trace/trcplain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "services/trace/tracebuffer.h"

unsigned short usQsxTraceCount = 0;

namespace {

constexpr size_t kFormatBuffer = 4096;

// The object behind a handle: created and deleted only here, with its exact type.
class QsxTrcHandleTrace final : public QSXFunctionTrace {
public:
  using QSXFunctionTrace::QSXFunctionTrace;
};

QsxTrcHandleTrace *traceOf(QsxTrcHandle handle) { return static_cast<QsxTrcHandleTrace *>(handle); }

// Sends the trace's pending text as one fnc_data record of `subtype` beginning with "@@!" and
// empties the stream.
void sendText(QSXFunctionTrace &t, unsigned short subtype) {
  std::string text = t.get_text();
  static const char marker[] = "@@!";
  t.writeData(subtype, 3, const_cast<char *>(marker), text.size(), &text[0]);
  t.emptyStream();
}

// The data bytes and their closing zero byte.
void appendData(QSXFunctionTrace &t, const void *data, unsigned long length) {
  if (!data || length == 0) return;
  t.write(static_cast<const char *>(data), length > 0x7FFFFFFFul ? 0x7FFFFFFF : int(length));
  t << '\0';
}

}  // namespace

void QsxTrcStart() {
  if (usQsxTraceCount && QSXTrace::_init) {
    ++usQsxTraceCount;
    return;
  }
  if (QSXTrace::init()) ++usQsxTraceCount;
}

void QsxTrcEnd() {
  if (!usQsxTraceCount) return;
  if (--usQsxTraceCount == 0) QSXTrace::deinit();
}

void QsxTrcWriteFunctionEntry(unsigned char product, unsigned short component,
                              unsigned short function, QsxTrcHandle *handle) {
  QsxTrcHandleTrace *t = new (std::nothrow) QsxTrcHandleTrace(product, component, function);
  if (t) t->writeFncEntry();
  if (handle) *handle = t;
  else delete t;
}

void QsxTrcWriteFunctionExit(QsxTrcHandle handle, short rc) {
  QsxTrcHandleTrace *t = traceOf(handle);
  if (!t) return;
  t->writeFncExit(rc);
  delete t;
}

void QsxTrcWriteData(QsxTrcHandle handle, unsigned short subtype, unsigned long length,
                     void *data) {
  if (QSXFunctionTrace *t = traceOf(handle)) t->writeData(subtype, length, data);
}

void QsxTrcWriteData2(QsxTrcHandle handle, unsigned short subtype, unsigned long length1,
                      void *data1, unsigned long length2, void *data2) {
  if (QSXFunctionTrace *t = traceOf(handle)) t->writeData(subtype, length1, data1, length2, data2);
}

void QsxTrcWriteData3(QsxTrcHandle handle, unsigned short subtype, unsigned long length1,
                      void *data1, unsigned long length2, void *data2, unsigned long length3,
                      void *data3) {
  if (QSXFunctionTrace *t = traceOf(handle)) {
    t->writeData(subtype, length1, data1, length2, data2, length3, data3);
  }
}

void QsxTrcWriteError(QsxTrcHandle handle, unsigned short subtype, unsigned long length,
                      void *data) {
  QSXFunctionTrace *t = traceOf(handle);
  if (!t || !QSXTrace::_init || !(trcQuickMask & (1u << 4))) return;
  trcWrite1(t->get_productId(),
            trcPointCode(TRC_NONFATAL_ERR, t->get_compid(), t->get_funcid(), subtype),
            length > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(length), data);
}

void QsxTrcFormatData(QsxTrcHandle handle, unsigned short subtype, const char *format, ...) {
  QSXFunctionTrace *t = traceOf(handle);
  if (!usQsxTraceCount || !t || !format) return;
  char text[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  t->writeData(subtype, std::strlen(text) + 1, text);
}

void QsxTrcLogError(unsigned char product, unsigned short component, unsigned short function,
                    unsigned short id, unsigned char errorType, unsigned short,
                    unsigned long length, const char *text) {
  if (length == 0 || !text) return;
  // A copy, ended at the caller's last byte: the caller's text may be read-only.
  char line[kFormatBuffer];
  size_t n = length < sizeof line ? size_t(length) : sizeof line;
  std::memcpy(line, text, n);
  line[n - 1] = 0;
  QSXExceptionTrace t(product, component, function, static_cast<QSXErrorType>(errorType));
  t.write(line);
  t.flushException(id);
}

void QsxTrcFormatError(unsigned char product, unsigned short component, unsigned short function,
                       unsigned short id, unsigned char errorType, unsigned short reserved,
                       const char *format, ...) {
  if (!format) return;
  char text[kFormatBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  QsxTrcLogError(product, component, function, id, errorType, reserved, std::strlen(text) + 1,
                 text);
}

void traceData(unsigned short component, const char *name, int line, const char *text,
               unsigned long length, const void *data, unsigned short subtype) {
  if (!QSXTrace::_init) return;
  QSXFunctionTrace t(component, name, 128);
  t << (name ? name : "") << " " << "lineno:" << line << " ";
  if (text) t << text << " ";
  appendData(t, data, length);
  sendText(t, subtype);
}

void g_trace_write_record(const char *reasonId, const void *data, unsigned long length,
                          const char *sourcePath, int line, unsigned short subtype) {
  QSXFunctionTrace t(sourcePath);
  t << t.get_method().c_str() << " " << "lineno:" << line << " " << "reasoncode:";
  if (reasonId) t.write(reasonId, int(strnlen(reasonId, 5)));
  t << " ";
  appendData(t, data, length);
  sendText(t, subtype);
}
