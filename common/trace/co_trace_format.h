// The general trace facility's formatter: CoClTraceFileEntry and CoClTraceFormatter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/trace/coexception.h"
#include "common/trace/traceentry.h"
#include "common/trace/tracefilter.h"

class CoClTraceEnvironment;

// Error ids and classes that the formatter raises (severity 6, action 6, source
// "co_trace_format"). Shown to users: never renumber.
enum : uint32_t {
  TRACEFORMAT_COULD_NOT_OPEN = 1000071,
  TRACEFORMAT_UNEXPECTED_EOF = 1000072,
  TRACEFORMAT_FILE_CORRUPTED = 1000073
};
enum : uint16_t {
  CO_ERRCLASS_INVALID_DATA = 202,
  CO_ERRCLASS_DATA_OUT_OF_BOUNDS = 203,
  CO_ERRCLASS_IO_READ_PROBLEM = 502,
  CO_ERRCLASS_IO_PERMISSION_DENIED = 503
};

// One record read back from a trace file: the fixed part, the two texts unpacked (up to 511
// characters each) and, once read, the data. Lengths come from the file and are never trusted:
// every read is bounded by what the stream delivers.
class CoClTraceFileEntry : public CoClTraceEntry {
public:
  static constexpr size_t MAX_UNPACKED = 511;

  // env (may be null) receives the compression-rate counts of packed texts.
  explicit CoClTraceFileEntry(CoClTraceEnvironment *env);

  // Reads the fixed part and the two texts. Answers true for a whole header; false with the
  // entry empty at a clean end of input (no byte left); throws CoClExceptionFatal
  // 1000072/502 when the input ends or fails inside the header or the texts.
  bool read(std::istream &in);
  // Reads the record's n data bytes (growing as they arrive, never sized from n up front);
  // 1000072/502 when the input ends first.
  void readData(std::istream &in);
  // Reads over the record's data; 1000072/502 when the input ends first.
  void skipData(std::istream &in);

  const char *getMessage() const { return m_message; }
  size_t getMessageTextLength() const { return m_messageLength; }
  const char *getFunctionName() const { return m_function; }
  size_t getFunctionNameTextLength() const { return m_functionLength; }
  const std::vector<uint8_t> &getDataBytes() const { return m_dataBytes; }

private:
  void clear();
  CoClTraceEnvironment *m_env;
  char m_message[MAX_UNPACKED + 1];
  size_t m_messageLength = 0;
  char m_function[MAX_UNPACKED + 1];
  size_t m_functionLength = 0;
  std::vector<uint8_t> m_dataBytes;
};

// Reads a trace file and prints each record through a format string:
//   %s time stamp  %p process id  %t thread id  %c component id  %f function name  %m message
//   %l detail name  %x / %X short / long data-type name  %d data  %n new line + indentation
//   %% percent sign; \n new line + indentation, \t tab, \\ backslash.
class CoClTraceFormatter {
public:
  // filter null: the environment's settings filter. Both must outlive the formatter.
  CoClTraceFormatter(CoClTraceEnvironment &env, const CoClTraceFilter *filter);
  CoClTraceFormatter(const CoClTraceFormatter &) = delete;
  CoClTraceFormatter &operator=(const CoClTraceFormatter &) = delete;

  void setFormatString(const char *text);  // null: the environment's format string
  // Written once per nesting level at the start of indented lines (null: none).
  void setDisplayIndentation(const char *text);
  void setShowNestingLevel(bool on) { m_showNestingLevel = on; }        // off
  void setShowFunctionRecords(bool on) { m_showFunctionRecords = on; }  // on
  void setShowFunctionNameAlways(bool on) { m_showFunctionAlways = on; }  // on
  void setHexDump(bool on) { m_hexDump = on; }                          // off

  // Formats the environment's trace file onto out, record after record, counting them.
  // Throws CoClExceptionFatal: 1000071/503 when out is bad at the start or the trace file
  // cannot be opened; 1000072/502 when a stream fails inside a record; 1000073/202 for a
  // corrupted record. Returns out.
  std::ostream &format(std::ostream &out);
  // The same over an input stream given by the caller.
  std::ostream &format(std::istream &in, std::ostream &out);
  // Reads one record and writes it unless filtered. Answers false at the clean end of input.
  // Throws as format.
  bool formatEntry(std::istream &in, std::ostream &out);

  unsigned long getRecordCount() const { return m_count; }
  int32_t getNestingLevel() const { return m_nestingLevel; }

  // Short ("FE") or long ("FUNCTION ENTRY") name of a data type; 1000073/203 for a type
  // without a name (above 21).
  static const char *getDataTypeAsCString(unsigned type, bool longName);

private:
  void writeFormatted(std::ostream &out, const CoClTraceFileEntry &entry);
  void writeData(std::ostream &out, const CoClTraceFileEntry &entry);
  void writeNewLine(std::ostream &out);
  void writeHexDump(std::ostream &out, const uint8_t *data, size_t count);

  CoClTraceEnvironment &m_env;
  const CoClTraceFilter *m_filter;
  int32_t m_nestingLevel = 0;
  std::string m_format;
  std::string m_indentation;
  bool m_showNestingLevel = false;
  bool m_showFunctionRecords = true;
  bool m_showFunctionAlways = true;
  bool m_hexDump = false;
  unsigned long m_count = 0;
  std::string m_lastFunction;
};

// Stream output of a formatter: formatter.format(out).
std::ostream &operator<<(std::ostream &out, CoClTraceFormatter &formatter);
