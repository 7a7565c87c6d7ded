// The general trace facility's environment (CoClTraceEnvironment) and process-wide instance
// (CoClTraceInstance).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/fs/filename.h"
#include "common/os/resourcekey.h"
#include "common/trace/traceentry.h"
#include "common/trace/tracebuffer.h"
#include "common/trace/tracefilter.h"

// The trace settings of one program, read once from the environment variables named by its
// prefix (upper-cased) and a suffix, the buffer with its manager, and the trace file.
//   <PREFIX>_TRACE_ACTIVE    enabled: tracing is active (off)
//   <PREFIX>_TRACE_DETAIL    detail of the filter (LOW)
//   <PREFIX>_TRACE_AUTOSAVE  enabled: the buffer is appended to the trace file (off)
//   <PREFIX>_TRACE_AUTOCLEAR enabled: the trace file is deleted when tracing starts (off)
//   <PREFIX>_TRACE_COMPRESS  enabled: names packed into 6-bit codes (off)
//   <PREFIX>_TRACE_COMPSET   component-id set text (all enabled)
//   <PREFIX>_TRACE_BUFSIZE   buffer size in KB, 4096..16777216 bytes (65535 bytes)
//   <PREFIX>_TRACE_FILE      trace file name (none)
//   <PREFIX>_TRACE_FORMAT    the formatter's format string (DEFAULT_FORMAT)
// "Enabled" is "ON", "YES", "TRUE" or "1" in any letter case. The resource key ("SEM32:" prefix
// ":" instance name) names the environment's buffer guard.
class CoClTraceEnvironment : public OsClResourceKeySemaphore {
public:
  static constexpr uint32_t DEFAULT_BUFFER_SIZE = 65535;
  static constexpr uint32_t MIN_BUFFER_SIZE = 4096;
  static constexpr uint32_t MAX_BUFFER_SIZE = 16777216;
  static constexpr size_t MAX_FORMAT = 259;
  static const char *const DEFAULT_FORMAT;          // "%s: [%p]\t%c\t%f: %m\n   %d\n"
  static const char *const DEFAULT_INSTANCE_NAME;   // "QLBTRACEINSTANCE0"

  // Reads the variables of prefix (null counts as empty), allocates and zeroes the buffer and
  // places a manager on it (none when the allocation fails); with autosave the manager's
  // overflow callback is the trace-file writer, and with autosave and autoclear, unless
  // controller, an existing trace file is deleted. Never throws for bad settings.
  CoClTraceEnvironment(const char *prefix, const char *instanceName, bool controller);
  // Flushes; with autosave then detaches the callback; frees buffer and manager.
  virtual ~CoClTraceEnvironment();
  CoClTraceEnvironment(const CoClTraceEnvironment &) = delete;
  CoClTraceEnvironment &operator=(const CoClTraceEnvironment &) = delete;

  // The buffer manager's write (nothing without a manager).
  void add(const CoClTraceEntry &entry);
  // The buffer manager's flush (nothing without a manager).
  void flush();
  // Size of the buffer's data area (0 without a buffer).
  uint32_t getBufferSize() const;
  // Size of the whole buffer including its 24-byte header, as configured.
  uint32_t getTotalBufferSize() const { return m_bufferSize; }
  CoClTraceBufferManager *getBufferManager() { return m_manager.get(); }

  void setFormatString(const char *text);  // cut to MAX_FORMAT characters; null: default
  const char *getFormatString() const { return m_format.c_str(); }
  // The trace file name ("" unless set; a name too long for a file name is dropped).
  const char *getTraceFileName() const { return m_fileName.getAsCString(); }
  void setTraceFileName(const char *name) { (void)m_fileName.init(name ? name : ""); }

  bool isActive() const { return m_active; }
  bool isController() const { return m_controller; }
  uint32_t getProcessId() const { return m_processId; }
  CoClTraceSettings &getSettings() { return m_settings; }
  const CoClTraceSettings &getSettings() const { return m_settings; }

  // Adds to the totals of unpacked name characters and packed bytes (records read back).
  void recordCompressionRate(unsigned long unpacked, unsigned long packed);
  // Packed total / unpacked total; 0 when either total is 0.
  double getCompressionRate() const;

  // The trace-file writer: appends the pieces to the trace file of the environment given as
  // context, creating it with owner read and write permission; loses them when the file
  // cannot be opened or written.
  static void writeTraceFile(void *context, const uint8_t *piece1, size_t length1,
                             const uint8_t *piece2, size_t length2);

private:
  std::unique_ptr<uint8_t[]> m_buffer;
  std::unique_ptr<CoClTraceBufferManager> m_manager;
  uint32_t m_bufferSize = DEFAULT_BUFFER_SIZE;
  CoClTraceSettings m_settings;
  bool m_active = false;
  uint32_t m_processId = 0;
  OsClFilenameABase m_fileName;
  std::string m_format;
  bool m_controller = false;
  unsigned long long m_unpackedTotal = 0;
  unsigned long long m_packedTotal = 0;
};

// The process-wide object that code traces through. At most one is created per process; while
// its environment is active it is the enabled instance. Creation and deletion are serialised;
// tracing calls of several threads must be serialised by the caller.
class CoClTraceInstance {
public:
  // The created instance, or a new one on a new environment (controller off) that becomes the
  // enabled instance when the environment is active. Null only when memory runs out.
  static CoClTraceInstance *createInstance(const char *prefix, const char *instanceName);
  // The same with the controller flag on.
  static CoClTraceInstance *createControllerInstance(const char *prefix, const char *instanceName);
  // Disables and destroys the created instance and forgets it.
  static void deleteInstance();

  // Makes this instance the enabled one when its environment is active.
  void enable();
  // Flushes and clears the enabled instance.
  void disable();
  // An enabled instance exists.
  static bool isEnabled();
  bool isActive() const { return m_environment->isActive(); }
  // Flushes the environment when tracing is enabled.
  void flush();

  // Records the event when the filter's detail is at least the event's and the component id is
  // 0 or enabled; never throws.
  void dump(CoEnTraceDetail detail, uint8_t componentId, CoEnTraceDataType type,
            const char *functionName, const char *message, const void *data,
            unsigned long dataLength);
  // Call depth + 1 for a function entry, - 1 for any other type; then dump with the detail
  // (LOW recorded as OFF), the function name, an empty message and the 4-byte depth as data.
  void dumpFunction(CoEnTraceDetail detail, uint8_t componentId, CoEnTraceDataType type,
                    const char *functionName);

  int32_t getCallDepth() const { return m_callDepth; }
  CoClTraceEnvironment &getEnvironment() { return *m_environment; }

  ~CoClTraceInstance();
  CoClTraceInstance(const CoClTraceInstance &) = delete;
  CoClTraceInstance &operator=(const CoClTraceInstance &) = delete;

private:
  explicit CoClTraceInstance(std::unique_ptr<CoClTraceEnvironment> environment);
  static CoClTraceInstance *create(const char *prefix, const char *instanceName, bool controller);

  std::unique_ptr<CoClTraceEnvironment> m_environment;
  int32_t m_callDepth = 0;

  static CoClTraceInstance *cv_pclCreatedInstance;

public:
  static CoClTraceInstance *cv_pclTraceInstance;  // the enabled instance; null while off
};

// The enabled instance, or null while tracing is off.
CoClTraceInstance *CoClTraceInstance_getInstance();
