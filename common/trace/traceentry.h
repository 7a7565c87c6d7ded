// Records of the general trace facility: detail levels, data types and CoClTraceEntry.
#pragma once
#include <cstddef>
#include <cstdint>

class CoClTraceEnvironment;

// Detail of a trace event or of a filter (2 bits of a record's first byte). Stored in trace
// files: never renumber.
enum CoEnTraceDetail : uint8_t {
  CO_TRACE_DETAIL_OFF = 0,
  CO_TRACE_DETAIL_LOW = 1,
  CO_TRACE_DETAIL_MED = 2,
  CO_TRACE_DETAIL_HIGH = 3
};

// "OFF", "LOW", "MED" or "HIGH" (the low 2 bits of the value decide).
const char *getDetailAsCString(CoEnTraceDetail detail);

// Data type of a trace record (5 bits of its first byte). Stored in trace files: never renumber.
enum CoEnTraceDataType : uint8_t {
  CO_TRACE_TYPE_NONE = 0,
  CO_TRACE_TYPE_FUNCTION_ENTRY = 1,
  CO_TRACE_TYPE_FUNCTION_EXIT = 2,
  CO_TRACE_TYPE_NO_DATA = 3,
  CO_TRACE_TYPE_DATA = 4,
  CO_TRACE_TYPE_DATA_CLIPPED = 5,   // data cut to the buffer's data area
  CO_TRACE_TYPE_NULL_POINTER = 6,   // the data pointer was null
  CO_TRACE_TYPE_ADDRESS = 7,        // 4 bytes: the low 32 bits of an address
  CO_TRACE_TYPE_CSTRING = 8,
  CO_TRACE_TYPE_UNICODE = 9,
  CO_TRACE_TYPE_BOOL = 10,
  CO_TRACE_TYPE_CHAR = 11,
  CO_TRACE_TYPE_UCHAR = 12,
  CO_TRACE_TYPE_INT = 13,
  CO_TRACE_TYPE_UINT = 14,
  CO_TRACE_TYPE_LONG = 15,
  CO_TRACE_TYPE_ULONG = 16,
  CO_TRACE_TYPE_SHORT = 17,
  CO_TRACE_TYPE_USHORT = 18,
  CO_TRACE_TYPE_FLOAT = 19,
  CO_TRACE_TYPE_DOUBLE = 20,
  CO_TRACE_TYPE_LONG_DOUBLE = 21,
  CO_TRACE_TYPE_LAST = CO_TRACE_TYPE_LONG_DOUBLE
};

// One trace record as stored in the buffer and in trace files (little-endian):
//   0 1  bits 0-4 data type, bit 5 names compressed, bits 6-7 detail
//   1 1  component id          2 1  stored length of the message (len1)
//   3 1  stored length of the function name (len2)
//   4 4  time stamp (ms)       8 4  process id      12 4  thread id      16 4  data length n
//  20 len1 message, then len2 function name (no terminating zeros), then n data bytes.
// The object holds the fixed part and the texts in its own storage; the data stays with the
// caller (an address of type 7 is copied: its low 32 bits), so an entry must not outlive the
// data it was built over.
class CoClTraceEntry {
public:
  static constexpr size_t FIXED_SIZE = 20;     // fixed part of a record
  static constexpr size_t MAX_TEXT = 255;      // stored bytes of one text at most
  static constexpr size_t BUFFER_HEADER_SIZE = 24;

  // Builds the record: time stamp, the environment's process id and the calling thread's id;
  // names packed when the environment's settings ask for compression; data longer than the
  // environment's data area is clipped (type 5); a null data pointer gives type 6 and n = 0.
  // Null texts count as empty. Never throws.
  CoClTraceEntry(const CoClTraceEnvironment &env, CoEnTraceDetail detail, uint8_t componentId,
                 CoEnTraceDataType type, const char *functionName, const char *message,
                 const void *data, unsigned long dataLength);
  // The same with the environment's three inputs given directly (compression, process id and
  // the data-area size that clips the data).
  CoClTraceEntry(bool compress, uint32_t processId, uint32_t dataAreaSize, CoEnTraceDetail detail,
                 uint8_t componentId, CoEnTraceDataType type, const char *functionName,
                 const char *message, const void *data, unsigned long dataLength);
  virtual ~CoClTraceEntry();
  CoClTraceEntry(const CoClTraceEntry &) = delete;
  CoClTraceEntry &operator=(const CoClTraceEntry &) = delete;

  CoEnTraceDataType getType() const;
  CoEnTraceDetail getDetail() const;
  bool isCompressed() const;
  void setType(CoEnTraceDataType type);
  void setDetail(CoEnTraceDetail detail);

  uint8_t getComponentId() const { return m_record[1]; }
  uint8_t getMessageLength() const { return m_record[2]; }       // stored bytes
  uint8_t getFunctionNameLength() const { return m_record[3]; }  // stored bytes
  uint32_t getTimeStamp() const;
  uint32_t getProcessId() const;
  uint32_t getThreadId() const;
  uint32_t getDataLength() const;

  // The encoded fixed part and texts (20 + len1 + len2 bytes) and the data (n bytes).
  const uint8_t *getRecord() const { return m_record; }
  size_t getRecordSize() const { return FIXED_SIZE + getMessageLength() + getFunctionNameLength(); }
  const uint8_t *getData() const { return m_data; }

  // Packs text into 6-bit codes (escape 63 + 8 bits for other bytes), most significant bit
  // first, into at most limit bytes of output; the last byte is filled up with 1 bits. Answers
  // the packed length in bytes. REQUIRES: output holds limit bytes; text non-null.
  static size_t compressCString(uint8_t *output, const char *text, size_t limit);
  // Unpacks packedLength bytes into output (at most outputSize - 1 characters, then a zero);
  // answers the number of characters. Never reads past the packed bytes.
  // REQUIRES: outputSize >= 1.
  static size_t deCompressCString(char *output, size_t outputSize, const uint8_t *packed,
                                  size_t packedLength);

protected:
  // An empty record (type 0, no texts, no data) for readers that fill it.
  CoClTraceEntry();
  void setDataLength(uint32_t n);

  uint8_t m_record[FIXED_SIZE + 2 * MAX_TEXT];
  const uint8_t *m_data = nullptr;

private:
  void build(bool compress, uint32_t processId, uint32_t dataAreaSize, CoEnTraceDetail detail,
             uint8_t componentId, CoEnTraceDataType type, const char *functionName,
             const char *message, const void *data, unsigned long dataLength);
  uint8_t m_address[4] = {0, 0, 0, 0};  // the stored low 32 bits of a type-7 address
};
