// The general trace facility's formatter: reading trace files back and printing their records.
//
// Purpose: CoClTraceFileEntry reads one record of a trace file (layout in traceentry.cpp);
// CoClTraceFormatter prints each record through a format string ("%s: [%p]\t%c\t%f: %m\n   %d\n"
// by default) and raises CoClExceptionFatal (severity 6, action 6, source "co_trace_format")
// for an unusable stream or a damaged file.
//
// Design: the formatter walks the file with local state only (nesting level, last function
// name, record count); it never touches the live trace buffer. Each record is read as: fixed
// part (20 bytes), the two stored texts (lengths from the fixed part, at most 255 bytes each),
// then the data, which is read in chunks as it arrives or skipped, so a length field is never
// trusted to size an allocation.
//
// Invariants:
//   (1) every loop of formatEntry consumes at least the 20-byte fixed part or ends, so a file
//       of any content is formatted in bounded time;
//   (2) a record is checked before anything of it is printed: unknown type (above 21), a
//       function record whose data is not 4 bytes or a no-data record with data -> 1000073/202;
//   (3) a stream that ends or fails inside a record -> 1000072/502; a clean end between
//       records ends formatting;
//   (4) field values are decoded from the bytes by their layout (little-endian, width taken
//       from the stored length); nothing is handed to varargs as raw bytes, and every text is
//       built with a bounded snprintf;
//   (5) indentation is written for at most MAX_INDENT nesting levels, whatever depth a
//       damaged record claims.
#include "common/trace/co_trace_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <istream>
#include <ostream>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "common/trace/traceenv.h"
#include "common/util/strep.h"

namespace {

const char kSource[] = "co_trace_format";
constexpr int32_t MAX_INDENT = 256;
constexpr size_t kReadChunk = 65536;

[[noreturn]] void raise(uint32_t id, uint16_t cls, const char *function, int line,
                        const char *cause) {
  throw CoClExceptionFatal(id, cls, 6, 6, kSource, function, line, cause);
}

struct TypeName {
  const char *longName;
  const char *shortName;
};
const TypeName kTypeNames[CO_TRACE_TYPE_LAST + 1] = {
    {"", ""},
    {"FUNCTION ENTRY", "FE"},
    {"FUNCTION EXIT", "FX"},
    {"NO DATA", "ND"},
    {"DATA", "DA"},
    {"DATA", "DA"},
    {"DATA", "DA"},
    {"Address", "p"},
    {"C string", "cpsz"},
    {"Unicode", "wc"},
    {"bool", "b"},
    {"char", "c"},
    {"unsigned char", "uc"},
    {"int", "i"},
    {"unsigned int", "ui"},
    {"long", "l"},
    {"unsigned long", "ul"},
    {"short", "s"},
    {"unsigned short", "us"},
    {"float", "f"},
    {"double", "d"},
    {"long double", "ld"},
};

// Little-endian integer of width n (1, 2, 4 or 8), sign-extended when asked.
bool loadInteger(const uint8_t *p, size_t n, bool isSigned, long long &sv, unsigned long long &uv) {
  if (n != 1 && n != 2 && n != 4 && n != 8) return false;
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  uv = v;
  if (isSigned && n < 8 && (v >> (8 * n - 1)) & 1u) v |= ~uint64_t(0) << (8 * n);
  sv = static_cast<long long>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CoClTraceFileEntry

CoClTraceFileEntry::CoClTraceFileEntry(CoClTraceEnvironment *env) : m_env(env) { clear(); }

void CoClTraceFileEntry::clear() {
  std::memset(m_record, 0, sizeof m_record);
  m_message[0] = m_function[0] = '\0';
  m_messageLength = m_functionLength = 0;
  m_dataBytes.clear();
  m_data = nullptr;
}

bool CoClTraceFileEntry::read(std::istream &in) {
  clear();
  char fixed[FIXED_SIZE];
  in.read(fixed, FIXED_SIZE);
  const std::streamsize got = in.gcount();
  if (got == 0 && in.eof() && !in.bad()) return false;  // clean end between records
  if (got != static_cast<std::streamsize>(FIXED_SIZE))
    raise(TRACEFORMAT_UNEXPECTED_EOF, CO_ERRCLASS_IO_READ_PROBLEM, "CoClTraceFileEntry::read",
          __LINE__, "trace record header cut short");
  std::memcpy(m_record, fixed, FIXED_SIZE);

  const size_t len1 = getMessageLength(), len2 = getFunctionNameLength();
  in.read(reinterpret_cast<char *>(m_record + FIXED_SIZE), static_cast<std::streamsize>(len1 + len2));
  if (in.gcount() != static_cast<std::streamsize>(len1 + len2))
    raise(TRACEFORMAT_UNEXPECTED_EOF, CO_ERRCLASS_IO_READ_PROBLEM, "CoClTraceFileEntry::read",
          __LINE__, "trace record texts cut short");

  const uint8_t *message = m_record + FIXED_SIZE;
  const uint8_t *function = message + len1;
  if (isCompressed()) {
    m_messageLength = deCompressCString(m_message, sizeof m_message, message, len1);
    m_functionLength = deCompressCString(m_function, sizeof m_function, function, len2);
    if (m_env) {
      m_env->recordCompressionRate(static_cast<unsigned long>(m_messageLength + m_functionLength),
                                   static_cast<unsigned long>(len1 + len2));
    }
  } else {
    std::memcpy(m_message, message, len1);
    m_message[len1] = '\0';
    m_messageLength = len1;
    std::memcpy(m_function, function, len2);
    m_function[len2] = '\0';
    m_functionLength = len2;
  }
  return true;
}

void CoClTraceFileEntry::readData(std::istream &in) {
  m_dataBytes.clear();
  size_t left = getDataLength();
  while (left > 0) {  // grows only as far as the stream really delivers
    const size_t chunk = std::min(left, kReadChunk);
    const size_t old = m_dataBytes.size();
    m_dataBytes.resize(old + chunk);
    in.read(reinterpret_cast<char *>(m_dataBytes.data() + old), static_cast<std::streamsize>(chunk));
    if (in.gcount() != static_cast<std::streamsize>(chunk))
      raise(TRACEFORMAT_UNEXPECTED_EOF, CO_ERRCLASS_IO_READ_PROBLEM, "CoClTraceFileEntry::readData",
            __LINE__, "trace record data cut short");
    left -= chunk;
  }
  m_data = m_dataBytes.empty() ? nullptr : m_dataBytes.data();
}

void CoClTraceFileEntry::skipData(std::istream &in) {
  const std::streamsize n = static_cast<std::streamsize>(getDataLength());
  if (n == 0) return;
  in.ignore(n);
  if (in.gcount() != n)
    raise(TRACEFORMAT_UNEXPECTED_EOF, CO_ERRCLASS_IO_READ_PROBLEM, "CoClTraceFileEntry::skipData",
          __LINE__, "trace record data cut short");
}

// ---------------------------------------------------------------------------------------------
// CoClTraceFormatter

CoClTraceFormatter::CoClTraceFormatter(CoClTraceEnvironment &env, const CoClTraceFilter *filter)
    : m_env(env), m_filter(filter ? filter : &env.getSettings().getFilter()),
      m_format(env.getFormatString()) {}

void CoClTraceFormatter::setFormatString(const char *text) {
  m_format = text ? text : m_env.getFormatString();
}

void CoClTraceFormatter::setDisplayIndentation(const char *text) { m_indentation = text ? text : ""; }

const char *CoClTraceFormatter::getDataTypeAsCString(unsigned type, bool longName) {
  if (type > CO_TRACE_TYPE_LAST)
    raise(TRACEFORMAT_FILE_CORRUPTED, CO_ERRCLASS_DATA_OUT_OF_BOUNDS,
          "CoClTraceFormatter::getDataTypeAsCString", __LINE__, "data type without a name");
  return longName ? kTypeNames[type].longName : kTypeNames[type].shortName;
}

std::ostream &CoClTraceFormatter::format(std::ostream &out) {
  if (!out)
    raise(TRACEFORMAT_COULD_NOT_OPEN, CO_ERRCLASS_IO_PERMISSION_DENIED, "CoClTraceFormatter::format",
          __LINE__, "output stream not usable");
  // The file is opened close-on-exec through the system-call table; the stream buffer takes
  // the descriptor over and closes it.
  CoUniqueFd fd(coSysOpen(m_env.getTraceFileName(), O_RDONLY));
  if (!fd.valid())
    raise(TRACEFORMAT_COULD_NOT_OPEN, CO_ERRCLASS_IO_PERMISSION_DENIED, "CoClTraceFormatter::format",
          __LINE__, "trace file could not be opened");
  const int raw = fd.release();
  __gnu_cxx::stdio_filebuf<char> buffer(raw, std::ios::in | std::ios::binary);
  if (!buffer.is_open()) {
    (void)coSysClose(raw);
    raise(TRACEFORMAT_COULD_NOT_OPEN, CO_ERRCLASS_IO_PERMISSION_DENIED, "CoClTraceFormatter::format",
          __LINE__, "trace file could not be read");
  }
  std::istream in(&buffer);
  return format(in, out);
}

std::ostream &CoClTraceFormatter::format(std::istream &in, std::ostream &out) {
  if (!out)
    raise(TRACEFORMAT_COULD_NOT_OPEN, CO_ERRCLASS_IO_PERMISSION_DENIED, "CoClTraceFormatter::format",
          __LINE__, "output stream not usable");
  while (formatEntry(in, out)) {
  }
  return out;
}

bool CoClTraceFormatter::formatEntry(std::istream &in, std::ostream &out) {
  CoClTraceFileEntry entry(&m_env);
  if (!entry.read(in)) return false;

  // Invariant (2).
  const unsigned type = entry.getType();
  const uint32_t n = entry.getDataLength();
  if (type > CO_TRACE_TYPE_LAST)
    raise(TRACEFORMAT_FILE_CORRUPTED, CO_ERRCLASS_INVALID_DATA, "CoClTraceFormatter::formatEntry",
          __LINE__, "unknown record type");
  const bool isFunction = type == CO_TRACE_TYPE_FUNCTION_ENTRY || type == CO_TRACE_TYPE_FUNCTION_EXIT;
  if (isFunction && n != 4)
    raise(TRACEFORMAT_FILE_CORRUPTED, CO_ERRCLASS_INVALID_DATA, "CoClTraceFormatter::formatEntry",
          __LINE__, "function record without its 4-byte depth");
  if (type == CO_TRACE_TYPE_NO_DATA && n != 0)
    raise(TRACEFORMAT_FILE_CORRUPTED, CO_ERRCLASS_INVALID_DATA, "CoClTraceFormatter::formatEntry",
          __LINE__, "no-data record with data");

  const bool skip =
      (isFunction && !m_showFunctionRecords) || entry.getDetail() > m_filter->getDetail() ||
      (entry.getComponentId() != 0 && !m_filter->isComponentIdEnabled(entry.getComponentId())) ||
      (m_filter->getProcessId() != 0 && m_filter->getProcessId() != entry.getProcessId()) ||
      (m_filter->getThreadId() != 0 && m_filter->getThreadId() != entry.getThreadId());
  if (skip) {
    entry.skipData(in);
    return true;
  }
  entry.readData(in);
  writeFormatted(out, entry);
  if (!out)
    raise(TRACEFORMAT_UNEXPECTED_EOF, CO_ERRCLASS_IO_READ_PROBLEM, "CoClTraceFormatter::formatEntry",
          __LINE__, "output stream failed");
  ++m_count;
  return true;
}

void CoClTraceFormatter::writeNewLine(std::ostream &out) {
  out << '\n';
  if (m_indentation.empty()) return;
  const int32_t levels = std::min(std::max(m_nestingLevel, int32_t(0)), MAX_INDENT);  // invariant (5)
  for (int32_t i = 0; i < levels; ++i) out << m_indentation;
}

void CoClTraceFormatter::writeHexDump(std::ostream &out, const uint8_t *data, size_t count) {
  for (size_t off = 0; off < count; off += 16) {
    writeNewLine(out);
    out << CoClStrepHexDump(static_cast<unsigned>(off), data + off,
                            static_cast<unsigned>(std::min<size_t>(16, count - off)))
               .getString();
  }
}

void CoClTraceFormatter::writeFormatted(std::ostream &out, const CoClTraceFileEntry &entry) {
  const std::string &f = m_format;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '\\') {
      if (i + 1 >= f.size()) {
        out << '\\';
        break;
      }
      const char next = f[++i];
      if (next == 'n') writeNewLine(out);
      else if (next == 't') out << '\t';
      else out << next;  // a backslash, or any other character, as itself
      continue;
    }
    if (c != '%') {
      out << c;
      continue;
    }
    if (i + 1 >= f.size()) {
      out << '%';
      break;
    }
    const char directive = f[i + 1];
    switch (directive) {
      case 's': out << entry.getTimeStamp(); break;
      case 'p': out << entry.getProcessId(); break;
      case 't': out << entry.getThreadId(); break;
      case 'c': out << static_cast<unsigned>(entry.getComponentId()); break;
      case 'f': {
        const std::string name(entry.getFunctionName(), entry.getFunctionNameTextLength());
        if (m_showFunctionAlways || entry.getType() == CO_TRACE_TYPE_FUNCTION_ENTRY ||
            name != m_lastFunction) {
          out << name;
          m_lastFunction = name;
        }
        break;
      }
      case 'm': out.write(entry.getMessage(), static_cast<std::streamsize>(entry.getMessageTextLength())); break;
      case 'l': out << getDetailAsCString(entry.getDetail()); break;
      case 'x':
      case 'X': {
        const unsigned type = entry.getType();
        out << getDataTypeAsCString(type, directive == 'X');
        if (type == CO_TRACE_TYPE_DATA || type == CO_TRACE_TYPE_DATA_CLIPPED)
          out << " (" << entry.getDataLength() << " Bytes)";
        if (type == CO_TRACE_TYPE_DATA_CLIPPED) out << " (*** Clipped ***)";
        break;
      }
      case 'd': writeData(out, entry); break;
      case 'n': writeNewLine(out); break;
      case '%': out << '%'; break;
      default:
        out << '%';  // the following character is written as it stands
        continue;
    }
    ++i;
  }
}

void CoClTraceFormatter::writeData(std::ostream &out, const CoClTraceFileEntry &entry) {
  const std::vector<uint8_t> &bytes = entry.getDataBytes();
  const uint8_t *p = bytes.data();
  const size_t n = bytes.size();
  char text[128];
  long long sv = 0;
  unsigned long long uv = 0;

  switch (entry.getType()) {
    case CO_TRACE_TYPE_FUNCTION_ENTRY:
    case CO_TRACE_TYPE_FUNCTION_EXIT:  // n == 4, checked when read
      m_nestingLevel = static_cast<int32_t>(load_u32le(p));
      if (m_showNestingLevel) out << "Nesting level: " << m_nestingLevel;
      break;
    case CO_TRACE_TYPE_NONE:
    case CO_TRACE_TYPE_NO_DATA:
      break;
    case CO_TRACE_TYPE_DATA:
    case CO_TRACE_TYPE_DATA_CLIPPED:
    case CO_TRACE_TYPE_UNICODE:
      writeHexDump(out, p, n);
      break;
    case CO_TRACE_TYPE_NULL_POINTER:
      out << "*** Illegal NULL pointer ***";
      break;
    case CO_TRACE_TYPE_ADDRESS:
      if (n != 4) {
        writeHexDump(out, p, n);
      } else {
        const uint32_t address = load_u32le(p);  // the stored low 32 bits; shown, never used
        if (address == 0) std::snprintf(text, sizeof text, "0");
        else std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(address));
        out << text;
      }
      break;
    case CO_TRACE_TYPE_CSTRING: {
      const uint8_t *end = static_cast<const uint8_t *>(n ? std::memchr(p, 0, n) : nullptr);
      const size_t len = end ? static_cast<size_t>(end - p) : n;
      out << '"';
      out.write(reinterpret_cast<const char *>(p), static_cast<std::streamsize>(len));
      out << '"';
      break;
    }
    case CO_TRACE_TYPE_BOOL:
      out << (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) ? "TRUE" : "FALSE");
      break;
    case CO_TRACE_TYPE_CHAR:
    case CO_TRACE_TYPE_UCHAR:
      if (n >= 1) {
        const unsigned value = p[0];
        const int decimal = entry.getType() == CO_TRACE_TYPE_CHAR ? static_cast<int>(static_cast<int8_t>(p[0]))
                                                                  : static_cast<int>(value);
        std::snprintf(text, sizeof text, "0x%x/%d/'", value, decimal);
        out << text << static_cast<char>(value) << '\'';
      }
      break;
    case CO_TRACE_TYPE_INT:
    case CO_TRACE_TYPE_LONG:
    case CO_TRACE_TYPE_SHORT:
      if (n == 0) break;
      if (!loadInteger(p, n, true, sv, uv)) writeHexDump(out, p, n);
      else out << sv;
      break;
    case CO_TRACE_TYPE_UINT:
    case CO_TRACE_TYPE_ULONG:
    case CO_TRACE_TYPE_USHORT:
      if (n == 0) break;
      if (!loadInteger(p, n, false, sv, uv)) writeHexDump(out, p, n);
      else out << uv;
      break;
    case CO_TRACE_TYPE_FLOAT:
    case CO_TRACE_TYPE_DOUBLE:
    case CO_TRACE_TYPE_LONG_DOUBLE:
      if (n == 0) break;
      if (n == sizeof(float)) {
        float v;
        std::memcpy(&v, p, sizeof v);
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
      } else if (n == sizeof(double)) {
        double v;
        std::memcpy(&v, p, sizeof v);
        std::snprintf(text, sizeof text, "%g", v);
      } else if (n == sizeof(long double)) {
        long double v;
        std::memcpy(&v, p, sizeof v);
        std::snprintf(text, sizeof text, "%Lg", v);
      } else {
        writeHexDump(out, p, n);
        break;
      }
      out << text;
      break;
    default:
      break;
  }

  if (m_hexDump && n > 0) {
    writeNewLine(out);
    out << "HEX: ";
    writeHexDump(out, p, n);
  }
}

std::ostream &operator<<(std::ostream &out, CoClTraceFormatter &formatter) {
  return formatter.format(out);
}
