// The trace objects of the class-based code: QSXTrace (a binary stream whose text goes into the
// shared trace), QSXFunctionTrace (method entry and exit records) and QSXExceptionTrace (the
// lines of one exception, sent to the trace and the diagnostic log).
#pragma once
#include <cstdint>
#include <string>

#include "services/error/iexception.h"
#include "services/error/persistency.h"

typedef unsigned char QSXProductID;

// Error type of an exception trace: 1 for a severe exception, 2 for an ordinary one.
enum QSXErrorType : uint8_t { QSX_ERRTYPE_SEVERE = 1, QSX_ERRTYPE_ORDINARY = 2 };

// The pending text of one trace object: bytes, put position and stream state (1 eof, 2 fail,
// 4 bad, 0x80 hard failure). Holds at most `capacity` bytes; more sets fail and bad.
class QSXTraceText {
public:
  enum { capacity = 65536 };
  std::string text;
  size_t put = 0;
  int state = 0;
  // Stores the bytes at the put position (overwriting or appending); returns the count stored.
  size_t store(const char *bytes, size_t count);
};

// Base of the trace objects. Every output operation tests the activation count first and does
// nothing while it is 0; the text stream exists only when tracing was active when the object was
// built. Never throws. Not thread-safe per object (one object belongs to one stack frame).
class QSXTrace : public QSXMediaInterface {
public:
  // Activation count of the process's tracing; 0 means tracing is off and nothing is written.
  static unsigned short _init;

  // Product 3, the ids and the method name. While tracing is off the object stays silent for its
  // whole life: no copy of the name, no stream, no allocation (built inline: every traced
  // method builds one).
  QSXTrace(unsigned short component, unsigned short function, const char *method)
      : product_(3), component_(component), function_(function) {
    if (_init) activate(method);
  }
  // The product and ids, an empty method name.
  QSXTrace(QSXProductID product, unsigned short component, unsigned short function);
  // Procedural code: component and id from the module name of the source path in traceTab
  // (29/1 without a match, or while _init is 0).
  explicit QSXTrace(const char *sourcePath);
  // Copies product, ids, name and the entered flag; the copy's pending text starts empty.
  QSXTrace(const QSXTrace &other);
  QSXTrace &operator=(const QSXTrace &other);
  // Deleted also when tracing ended meanwhile, so the stream is never leaked.
  ~QSXTrace() { delete stream_; }

  // Attaches the process to an active trace buffer; non-zero (and _init + 1) when tracing is on.
  static int init();
  // _init - 1; reaching 0 detaches the process from the trace buffer.
  static void deinit();

  QSXProductID get_productId() const { return product_; }
  unsigned short get_compid() const { return component_; }
  unsigned short get_funcid() const { return function_; }
  const std::string &get_method() const { return method_; }
  int get_entered() const { return entered_; }
  // The pending text (empty without a text stream).
  std::string get_text() const;
  // When entered and _init is non-zero, first writeFncExit(0); then stores the id.
  void set_compid(unsigned short id);
  void set_funcid(unsigned short id);
  // Sends pending text through flush(); nothing when there is none.
  void closeStream();
  // Drops the pending text without sending it.
  void emptyStream();
  // writeData(0, strlen(name), name); entered = 1.
  void writeEntry(const char *name);
  // writeData(0xFF, method name); entered = 0.
  void writeExit();

  QSXMediaInterface &operator<<(int) override;
  QSXMediaInterface &operator<<(long) override;
  QSXMediaInterface &operator<<(short) override;
  QSXMediaInterface &operator<<(unsigned int) override;
  QSXMediaInterface &operator<<(unsigned long) override;
  QSXMediaInterface &operator<<(unsigned short) override;
  QSXMediaInterface &operator<<(const signed char *) override;
  QSXMediaInterface &operator<<(char) override;
  QSXMediaInterface &operator<<(const unsigned char *) override;
  QSXMediaInterface &operator<<(const char *) override;
  QSXMediaInterface &operator<<(unsigned char) override;
  QSXMediaInterface &operator<<(signed char) override;
  QSXMediaInterface &operator>>(int &) override { return *this; }
  QSXMediaInterface &operator>>(long &) override { return *this; }
  QSXMediaInterface &operator>>(short &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned int &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned long &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned short &) override { return *this; }
  QSXMediaInterface &operator>>(char *) override { return *this; }
  QSXMediaInterface &operator>>(unsigned char *) override { return *this; }
  QSXMediaInterface &operator>>(signed char *) override { return *this; }
  QSXMediaInterface &operator>>(signed char &) override { return *this; }
  QSXMediaInterface &operator>>(unsigned char &) override { return *this; }
  QSXMediaInterface &operator>>(char &) override { return *this; }
  int open() override { return 0; }
  int close() override;
  QSXMediaInterface &read(signed char *, int) override { return *this; }
  QSXMediaInterface &read(char *, int) override { return *this; }
  QSXMediaInterface &read(unsigned char *, int) override { return *this; }
  QSXMediaInterface &write(const unsigned char *buffer, int length) override;
  QSXMediaInterface &write(const signed char *buffer, int length) override;
  QSXMediaInterface &write(const char *buffer, int length) override;
  int good() const override;
  int bad() const override;
  int fail() const override;
  int eof() const override;
  int operator!() const override;
  int rdstate() const override;
  void clear(int state = 0) override;
  long seekPositionRel(long, QSXMediaInterface::seek_dir) override { return 0; }
  long seekPosition(long position) override;
  long get_offset() override;
  // Sends the pending text as "@@!" + text (writeData 0x80, two blocks) and empties the stream.
  QSXMediaInterface &flush() override;
  operator void *() override;
  operator const void *() const override;

  // Slots 45 to 50: no operation in the base.
  virtual void write(const char *line);
  virtual void writeFncExit(short rc);
  virtual void writeArguments(void *a, void *b);
  virtual void writeData(unsigned short subtype, unsigned long length, void *data);
  virtual void writeData(unsigned short subtype, unsigned long length1, void *data1,
                         unsigned long length2, void *data2);
  virtual void writeData(unsigned short subtype, unsigned long length1, void *data1,
                         unsigned long length2, void *data2, unsigned long length3, void *data3);

protected:
  // The name and the text stream of an object built while tracing is on.
  void activate(const char *method);
  QSXMediaInterface &appendText(const char *bytes, size_t count);
  QSXMediaInterface &appendFormatted(const char *format, long long value);

  QSXProductID product_ = 3;
  unsigned short component_ = 0;
  unsigned short function_ = 0;
  std::string method_;
  int32_t entered_ = 0;
  QSXTraceText *stream_ = nullptr;  // owned; null while tracing was off at construction
};

// The entry/exit trace built at the head of a traced method: entry text record on construction,
// pending text and the exit text record on destruction (also when an exception leaves the
// method).
class QSXFunctionTrace : public QSXTrace {
public:
  QSXFunctionTrace(unsigned short component, unsigned short function, const char *method)
      : QSXTrace(component, function, method) {
    if (_init) writeEntry(method);
  }
  // Function id 0; the entry text is written only when the flag is 0.
  QSXFunctionTrace(unsigned short component, const char *method, unsigned short flag);
  explicit QSXFunctionTrace(const char *sourcePath);
  QSXFunctionTrace(QSXProductID product, unsigned short component, unsigned short function);
  QSXFunctionTrace(const QSXFunctionTrace &other) = default;
  ~QSXFunctionTrace() {
    if (_init) finish();
  }

  // fnc_entry record (quick-mask bit 11) with 4 bytes of caller information; entered = 1.
  void writeFncEntry();

  using QSXTrace::write;
  using QSXTrace::writeData;
  void writeFncExit(short rc) override;
  void writeArguments(void *a, void *b) override;
  void writeData(unsigned short subtype, unsigned long length, void *data) override;
  void writeData(unsigned short subtype, unsigned long length1, void *data1,
                 unsigned long length2, void *data2) override;
  void writeData(unsigned short subtype, unsigned long length1, void *data1,
                 unsigned long length2, void *data2, unsigned long length3,
                 void *data3) override;

private:
  // The pending text and the exit text record.
  void finish();
};

// The trace of one exception: collects its description lines in a 1024-byte line buffer (bytes
// not holding text are 0xFF; lines separated by newlines) and sends them to the trace and the
// diagnostic log when flushed. Never throws.
//
// Invariant (1): used + 1 <= bufferSize and every byte at or behind used is 0xFF.
class QSXExceptionTrace : public QSXTrace {
public:
  enum { bufferSize = 1024 };

  // Component 0, function 0, error type 2, empty buffer, then set_trcIds(location).
  QSXExceptionTrace(QSXProductID product, const IExceptionLocation *location);
  QSXExceptionTrace(QSXProductID product, unsigned short component, unsigned short function,
                    QSXErrorType type);
  // Copies the error type and the collected lines.
  QSXExceptionTrace(const QSXExceptionTrace &other);
  QSXExceptionTrace &operator=(const QSXExceptionTrace &other);
  ~QSXExceptionTrace();

  // Component and class id from the location's function name ("Class::method(...)"); 29/1
  // without a location, a function name, a matching class, or for a product other than 3.
  void set_trcIds(const IExceptionLocation *location);
  void set_errorType(QSXErrorType type) { errorType_ = type; }
  QSXErrorType get_errorType() const { return errorType_; }

  // Appends one line (text, newline, one 0xFF byte). A line that would not fit is cut, so the
  // buffer is never overrun.
  using QSXTrace::write;
  void write(const char *line) override;
  // Sends the collected lines to the trace (when tracing is on) and the diagnostic log, then
  // empties the buffer.
  void flushException(unsigned short id);
  // Diagnostic-log entries of this trace's product, component and function; nothing when
  // DIAGLEVEL is "0". logstr: string title and string. logerr: message id, code, inserts
  // (pieces separated by 0xFF; `textLength` bounds the scan) and alert number.
  void logstr(const char *title, const char *text);
  void logerr(unsigned short id, unsigned long code, const char *text, unsigned short extra);
  void logerr(unsigned short id, unsigned long code, const char *text, size_t textLength,
              unsigned short extra);

  // The collected bytes and their count.
  const char *get_buffer() const { return buffer_; }
  unsigned short get_usedLength() const { return used_; }

private:
  void reset();

  char buffer_[bufferSize];
  unsigned short used_ = 0;
  QSXErrorType errorType_ = QSX_ERRTYPE_ORDINARY;
};
