// The trace objects that exceptions and traced methods use: QSXTrace, QSXFunctionTrace and
// QSXExceptionTrace. These bodies write nothing to a trace buffer; the trace back end replaces
// this header and its source with the real ones, keeping every declaration below.
#pragma once
#include <cstdint>

#include "services/error/iexception.h"
#include "services/error/persistency.h"

typedef unsigned char QSXProductID;

// Error type of an exception trace: 1 for a severe exception, 2 for an ordinary one.
enum QSXErrorType : uint8_t { QSX_ERRTYPE_SEVERE = 1, QSX_ERRTYPE_ORDINARY = 2 };

// Base of the trace objects: a binary stream whose output goes into the trace. Product id,
// component id and function (class) id name the trace point.
class QSXTrace : public QSXMediaInterface {
public:
  // Activation count of the process's tracing; 0 means tracing is off and nothing is written.
  static unsigned short _init;

  QSXTrace(unsigned short component, unsigned short function, const char *method);
  QSXTrace(QSXProductID product, unsigned short component, unsigned short function);
  explicit QSXTrace(const char *sourcePath);
  QSXTrace(const QSXTrace &) = default;
  ~QSXTrace() = default;

  // Attaches the process to an active trace buffer; non-zero when tracing is on.
  static int init();
  static void deinit();

  QSXProductID get_productId() const { return product_; }
  unsigned short get_compid() const { return component_; }
  unsigned short get_funcid() const { return function_; }
  void set_compid(unsigned short id) { component_ = id; }
  void set_funcid(unsigned short id) { function_ = id; }
  void closeStream() {}

  QSXMediaInterface &operator<<(int) override { return *this; }
  QSXMediaInterface &operator<<(long) override { return *this; }
  QSXMediaInterface &operator<<(short) override { return *this; }
  QSXMediaInterface &operator<<(unsigned int) override { return *this; }
  QSXMediaInterface &operator<<(unsigned long) override { return *this; }
  QSXMediaInterface &operator<<(unsigned short) override { return *this; }
  QSXMediaInterface &operator<<(const signed char *) override { return *this; }
  QSXMediaInterface &operator<<(char) override { return *this; }
  QSXMediaInterface &operator<<(const unsigned char *) override { return *this; }
  QSXMediaInterface &operator<<(const char *) override { return *this; }
  QSXMediaInterface &operator<<(unsigned char) override { return *this; }
  QSXMediaInterface &operator<<(signed char) override { return *this; }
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
  int close() override { return 0; }
  QSXMediaInterface &read(signed char *, int) override { return *this; }
  QSXMediaInterface &read(char *, int) override { return *this; }
  QSXMediaInterface &read(unsigned char *, int) override { return *this; }
  QSXMediaInterface &write(const unsigned char *, int) override { return *this; }
  QSXMediaInterface &write(const signed char *, int) override { return *this; }
  QSXMediaInterface &write(const char *, int) override { return *this; }
  int good() const override { return 0; }
  int bad() const override { return 0; }
  int fail() const override { return 0; }
  int eof() const override { return 0; }
  int operator!() const override { return 0; }
  int rdstate() const override { return 0; }
  void clear(int) override {}
  long seekPositionRel(long, QSXMediaInterface::seek_dir) override { return 0; }
  long seekPosition(long) override { return 0; }
  long get_offset() override { return 4; }
  QSXMediaInterface &flush() override { return *this; }
  operator void *() override { return nullptr; }
  operator const void *() const override { return nullptr; }

  // Slots 45 to 50: no operation in the base.
  virtual void write(const char *) {}
  virtual void writeFncExit(short) {}
  virtual void writeArguments(void *, void *) {}
  virtual void writeData(unsigned short, unsigned long, void *) {}
  virtual void writeData(unsigned short, unsigned long, void *, unsigned long, void *) {}
  virtual void writeData(unsigned short, unsigned long, void *, unsigned long, void *,
                         unsigned long, void *) {}

protected:
  QSXProductID product_ = 3;
  unsigned short component_ = 0;
  unsigned short function_ = 0;
};

// The entry/exit trace built at the head of a traced method. Stream output collects text for
// the trace while tracing is on.
class QSXFunctionTrace : public QSXTrace {
public:
  QSXFunctionTrace(unsigned short component, unsigned short function, const char *method)
      : QSXTrace(component, function, method) {}
  QSXFunctionTrace(unsigned short component, const char *method, unsigned short flag)
      : QSXTrace(component, 0, method) { (void)flag; }
  explicit QSXFunctionTrace(const char *sourcePath) : QSXTrace(sourcePath) {}
  QSXFunctionTrace(QSXProductID product, unsigned short component, unsigned short function)
      : QSXTrace(product, component, function) {}
  QSXFunctionTrace(const QSXFunctionTrace &) = default;
  ~QSXFunctionTrace() = default;

  using QSXTrace::write;
  void writeFncEntry() {}
};

// The trace of one exception: collects its description lines in a 1024-byte line buffer (bytes
// not holding text are 0xFF; lines separated by newlines) and sends them to the trace and the
// diagnostic log when flushed. Never throws.
class QSXExceptionTrace : public QSXTrace {
public:
  enum { bufferSize = 1024 };

  // Component and function from the location (fall-back 29/1), error type 2, empty buffer.
  QSXExceptionTrace(QSXProductID product, const IExceptionLocation *location);
  QSXExceptionTrace(QSXProductID product, unsigned short component, unsigned short function,
                    QSXErrorType type);
  // Copies the error type and the collected lines.
  QSXExceptionTrace(const QSXExceptionTrace &) = default;
  QSXExceptionTrace &operator=(const QSXExceptionTrace &) = default;
  ~QSXExceptionTrace() = default;

  // Takes component and class id from the location's function name ("Class::method(...)");
  // 29/1 when there is no location, no function name or no matching class.
  void set_trcIds(const IExceptionLocation *location);
  void set_errorType(QSXErrorType type) { errorType_ = type; }
  QSXErrorType get_errorType() const { return errorType_; }

  // Appends one line (text, newline, one 0xFF byte). A line that would not fit is cut so that
  // the buffer is never overrun.
  using QSXTrace::write;
  void write(const char *line) override;
  // Sends the collected lines (trace record and diagnostic log), then empties the buffer.
  void flushException(unsigned short id);

  // The collected bytes and their count.
  const char *get_buffer() const { return buffer_; }
  unsigned short get_usedLength() const { return used_; }

private:
  void reset();

  char buffer_[bufferSize];
  unsigned short used_ = 0;
  QSXErrorType errorType_ = QSX_ERRTYPE_ORDINARY;
};
