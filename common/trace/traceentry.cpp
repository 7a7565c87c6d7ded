// Trace records of the general trace facility and the 6-bit packing of their names.
//
// Purpose: CoClTraceEntry turns one trace event into the record that the buffer and the trace
// files hold; the formatter reads the same layout back (CoClTraceFileEntry).
//
// Byte layout of a record (little-endian, written with the coding.h encoders):
//   offset size field
//    0     1    bits 0-4 data type, bit 5 names compressed, bits 6-7 detail
//    1     1    component id
//    2     1    stored length of the message text (len1, bytes)
//    3     1    stored length of the function name (len2, bytes)
//    4     4    time stamp, milliseconds since system start (32 bits, wraps)
//    8     4    process id
//   12     4    thread id
//   16     4    data length n
//   20     len1 message text, no terminating zero
//   20+len1 len2 function name, no terminating zero
//   then   n    data
//
// Invariants:
//   (1) a stored text never exceeds 255 bytes: plain texts are cut to 255 characters, packed
//       texts stop before a code would end beyond bit 255 * 8;
//   (2) n never exceeds the data area of the buffer the record is meant for (type 5 marks a
//       clipped record) and is 0 for a null data pointer (type 6);
//   (3) an address (type 7) is stored as the low 32 bits of its value: the trace only shows it,
//       nothing ever turns it back into a pointer.
//
// Packing: the 63 characters of kAlphabet have the codes 0..62; every other byte value is the
// escape 63 followed by its 8 bits. Codes are written most significant bit first, contiguously;
// the last byte is filled up with 1 bits. Unpacking reads 6-bit codes while more than 5 bits
// remain; an escape needs its 8 bits to be there, otherwise unpacking ends (so the fill bits,
// which read as an escape, end it, and a damaged packed text never makes it read past its end).
#include "common/trace/traceentry.h"

#include <cstring>

#include "common/base/coding.h"
#include "common/os/process.h"
#include "common/os/system.h"
#include "common/trace/traceenv.h"

namespace {

const char kAlphabet[] = " ,&*:_~()<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(kAlphabet) == 64, "63 coded characters");
constexpr unsigned kEscape = 63;

struct CodeTable {
  uint8_t code[256];
  CodeTable() {
    std::memset(code, kEscape, sizeof code);
    for (unsigned i = 0; i < 63; ++i) code[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
const CodeTable &codeTable() {
  static const CodeTable table;
  return table;
}

// Writes the low `bits` bits of value at bit position pos, most significant first.
void putBits(uint8_t *out, size_t &pos, unsigned value, unsigned bits) {
  for (unsigned i = bits; i-- > 0; ++pos) {
    if ((value >> i) & 1u) out[pos / 8] |= static_cast<uint8_t>(0x80u >> (pos % 8));
  }
}

unsigned getBits(const uint8_t *in, size_t &pos, unsigned bits) {
  unsigned v = 0;
  for (unsigned i = 0; i < bits; ++i, ++pos) v = (v << 1) | ((in[pos / 8] >> (7 - pos % 8)) & 1u);
  return v;
}

}  // namespace

const char *getDetailAsCString(CoEnTraceDetail detail) {
  static const char *const names[4] = {"OFF", "LOW", "MED", "HIGH"};
  return names[static_cast<unsigned>(detail) & 3u];
}

size_t CoClTraceEntry::compressCString(uint8_t *output, const char *text, size_t limit) {
  if (limit == 0 || text == nullptr) return 0;
  std::memset(output, 0, limit);
  const CodeTable &table = codeTable();
  size_t pos = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (pos > (limit - 1) * 8) break;
    unsigned code = table.code[*p];
    unsigned bits = code == kEscape ? 14 : 6;
    if (pos + bits > limit * 8) break;  // this character would end beyond the limit
    putBits(output, pos, code, 6);
    if (code == kEscape) putBits(output, pos, *p, 8);
  }
  size_t bytes = (pos + 7) / 8;
  while (pos < bytes * 8) putBits(output, pos, 1, 1);
  return bytes;
}

size_t CoClTraceEntry::deCompressCString(char *output, size_t outputSize, const uint8_t *packed,
                                         size_t packedLength) {
  if (outputSize == 0) return 0;
  size_t total = packedLength * 8, pos = 0, n = 0;
  while (total - pos > 5 && n + 1 < outputSize) {
    unsigned code = getBits(packed, pos, 6);
    if (code == kEscape) {
      if (total - pos < 8) break;  // fill bits, or a damaged tail
      output[n++] = static_cast<char>(getBits(packed, pos, 8));
    } else {
      output[n++] = kAlphabet[code];
    }
  }
  output[n] = '\0';
  return n;
}

CoClTraceEntry::CoClTraceEntry() { std::memset(m_record, 0, sizeof m_record); }

CoClTraceEntry::CoClTraceEntry(const CoClTraceEnvironment &env, CoEnTraceDetail detail,
                               uint8_t componentId, CoEnTraceDataType type,
                               const char *functionName, const char *message, const void *data,
                               unsigned long dataLength) {
  build(env.getSettings().isCompressionEnabled(), env.getProcessId(), env.getBufferSize(), detail,
        componentId, type, functionName, message, data, dataLength);
}

CoClTraceEntry::CoClTraceEntry(bool compress, uint32_t processId, uint32_t dataAreaSize,
                               CoEnTraceDetail detail, uint8_t componentId, CoEnTraceDataType type,
                               const char *functionName, const char *message, const void *data,
                               unsigned long dataLength) {
  build(compress, processId, dataAreaSize, detail, componentId, type, functionName, message, data,
        dataLength);
}

CoClTraceEntry::~CoClTraceEntry() = default;

void CoClTraceEntry::build(bool compress, uint32_t processId, uint32_t dataAreaSize,
                           CoEnTraceDetail detail, uint8_t componentId, CoEnTraceDataType type,
                           const char *functionName, const char *message, const void *data,
                           unsigned long dataLength) {
  std::memset(m_record, 0, sizeof m_record);
  if (!functionName) functionName = "";
  if (!message) message = "";

  // Texts: message first, then the function name (invariant 1).
  uint8_t *text = m_record + FIXED_SIZE;
  size_t len1, len2;
  if (compress) {
    len1 = compressCString(text, message, MAX_TEXT);
    len2 = compressCString(text + len1, functionName, MAX_TEXT);
  } else {
    len1 = strnlen(message, MAX_TEXT);
    std::memcpy(text, message, len1);
    len2 = strnlen(functionName, MAX_TEXT);
    std::memcpy(text + len1, functionName, len2);
  }

  // Data (invariants 2 and 3).
  uint32_t n = 0;
  m_data = static_cast<const uint8_t *>(data);
  if (data == nullptr) {
    type = CO_TRACE_TYPE_NULL_POINTER;
  } else if (type == CO_TRACE_TYPE_ADDRESS && dataLength == sizeof(uintptr_t)) {
    uintptr_t address;
    std::memcpy(&address, data, sizeof address);
    store_u32le(m_address, static_cast<uint32_t>(address));  // the low 32 bits, shown only
    m_data = m_address;
    n = sizeof m_address;
  } else if (dataLength > dataAreaSize) {
    n = dataAreaSize;
    type = CO_TRACE_TYPE_DATA_CLIPPED;
  } else {
    n = static_cast<uint32_t>(dataLength);
  }
  if (n == 0 && type == CO_TRACE_TYPE_NULL_POINTER) m_data = nullptr;

  m_record[0] = static_cast<uint8_t>((type & 0x1Fu) | (compress ? 0x20u : 0u) | ((detail & 3u) << 6));
  m_record[1] = componentId;
  m_record[2] = static_cast<uint8_t>(len1);
  m_record[3] = static_cast<uint8_t>(len2);
  store_u32le(m_record + 4, osGetTimeStamp());
  store_u32le(m_record + 8, processId);
  store_u32le(m_record + 12, OsClThreadProperty().getId());
  store_u32le(m_record + 16, n);
}

CoEnTraceDataType CoClTraceEntry::getType() const {
  return static_cast<CoEnTraceDataType>(m_record[0] & 0x1Fu);
}
CoEnTraceDetail CoClTraceEntry::getDetail() const {
  return static_cast<CoEnTraceDetail>(m_record[0] >> 6);
}
bool CoClTraceEntry::isCompressed() const { return (m_record[0] & 0x20u) != 0; }
void CoClTraceEntry::setType(CoEnTraceDataType type) {
  m_record[0] = static_cast<uint8_t>((m_record[0] & ~0x1Fu) | (type & 0x1Fu));
}
void CoClTraceEntry::setDetail(CoEnTraceDetail detail) {
  m_record[0] = static_cast<uint8_t>((m_record[0] & 0x3Fu) | ((detail & 3u) << 6));
}
uint32_t CoClTraceEntry::getTimeStamp() const { return load_u32le(m_record + 4); }
uint32_t CoClTraceEntry::getProcessId() const { return load_u32le(m_record + 8); }
uint32_t CoClTraceEntry::getThreadId() const { return load_u32le(m_record + 12); }
uint32_t CoClTraceEntry::getDataLength() const { return load_u32le(m_record + 16); }
void CoClTraceEntry::setDataLength(uint32_t n) { store_u32le(m_record + 16, n); }
