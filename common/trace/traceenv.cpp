// The general trace facility's environment and its process-wide instance.
//
// Purpose: CoClTraceEnvironment reads one program's trace switches from the environment
// variables named by its prefix, owns the circular buffer and, with autosave, appends what the
// buffer hands over to the trace file. CoClTraceInstance is what code traces through: it
// filters by detail and component id and turns events into records.
//
// Design and states: an environment is built once (variables read then, never again). The
// instance has two process-wide pointers: the created instance (at most one; createInstance
// hands it out again) and the enabled one (cv_pclTraceInstance), which is set while the
// environment is active and the instance enabled. States: none -> created (createInstance) ->
// enabled (enable, at creation when active) -> created (disable) -> none (deleteInstance).
//
// Invariants:
//   (1) the buffer size is 4096..16777216 bytes (65535 when unset) and includes the 24-byte
//       header; the manager exists only when the buffer could be allocated;
//   (2) tracing never throws and never fails visibly: a missing buffer records nothing, an
//       unopenable trace file loses that piece;
//   (3) with autosave every byte written to the buffer reaches the trace file once, in order
//       (on each wrap, on flush and when the environment is destroyed).
// Locks: a process mutex serialises creating and deleting the instance; tracing calls of
// several threads of one process must be serialised by the caller (the buffer guard takes no
// lock).
// Crash behaviour: records not yet handed to the trace file are lost with the process; the file
// holds whole pieces in order, so a crash can only cut its last record (the formatter reports
// that as an unexpected end).
#include "common/trace/traceenv.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <new>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "common/fs/environment.h"
#include "common/os/process.h"

const char *const CoClTraceEnvironment::DEFAULT_FORMAT = "%s: [%p]\t%c\t%f: %m\n   %d\n";
const char *const CoClTraceEnvironment::DEFAULT_INSTANCE_NAME = "QLBTRACEINSTANCE0";

namespace {

// Buffer size in bytes from a value in kilobytes (leading decimal digits), clamped.
uint32_t bufferSizeFromKilobytes(const char *value) {
  uint64_t kb = 0;
  for (const char *p = value; *p >= '0' && *p <= '9'; ++p) {
    kb = kb * 10 + static_cast<unsigned>(*p - '0');
    if (kb > CoClTraceEnvironment::MAX_BUFFER_SIZE) break;  // already above the maximum
  }
  uint64_t bytes = kb * 1024;
  if (bytes < CoClTraceEnvironment::MIN_BUFFER_SIZE) return CoClTraceEnvironment::MIN_BUFFER_SIZE;
  if (bytes > CoClTraceEnvironment::MAX_BUFFER_SIZE) return CoClTraceEnvironment::MAX_BUFFER_SIZE;
  return static_cast<uint32_t>(bytes);
}

std::mutex &instanceMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

CoClTraceEnvironment::CoClTraceEnvironment(const char *prefix, const char *instanceName,
                                           bool controller)
    : OsClResourceKeySemaphore(prefix ? prefix : "", instanceName ? instanceName : DEFAULT_INSTANCE_NAME),
      m_controller(controller) {
  if (!prefix) prefix = "";
  m_processId = OsClProcessProperty().getId();

  std::string name(prefix);
  for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  OsClEnvironmentVariableQueryOnly var;
  auto value = [&](const char *suffix) {
    var.setNewName((name + suffix).c_str());
    return var.getValue();
  };
  auto enabled = [&](const char *suffix) {
    var.setNewName((name + suffix).c_str());
    return var.hasValueEnabled();
  };

  m_active = enabled("_TRACE_ACTIVE");
  if (const char *v = value("_TRACE_DETAIL")) m_settings.setDetailLevel(v);
  m_settings.enableAutosave(enabled("_TRACE_AUTOSAVE"));
  m_settings.enableAutoclear(enabled("_TRACE_AUTOCLEAR"));
  m_settings.enableCompression(enabled("_TRACE_COMPRESS"));
  if (const char *v = value("_TRACE_COMPSET")) m_settings.initComponentIds(v);
  if (const char *v = value("_TRACE_BUFSIZE")) m_bufferSize = bufferSizeFromKilobytes(v);
  // A name too long for a file name is dropped (init leaves the name empty).
  if (const char *v = value("_TRACE_FILE")) (void)m_fileName.init(v);
  setFormatString(value("_TRACE_FORMAT"));

  // Invariant (1): no manager without a buffer.
  m_buffer.reset(new (std::nothrow) uint8_t[m_bufferSize]());
  if (m_buffer) {
    m_manager.reset(new (std::nothrow) CoClTraceBufferManager(this, m_buffer.get(), m_bufferSize));
  }
  if (m_settings.isAutosaveEnabled()) {
    if (m_manager) m_manager->setOverflowCallback(&CoClTraceEnvironment::writeTraceFile, this);
    if (m_settings.isAutoclearEnabled() && !m_controller && getTraceFileName()[0] != '\0')
      (void)coSysCalls().unlink(getTraceFileName());
  }
}

CoClTraceEnvironment::~CoClTraceEnvironment() {
  flush();
  if (m_manager && m_settings.isAutosaveEnabled()) m_manager->setOverflowCallback(nullptr, nullptr);
  m_manager.reset();
  m_buffer.reset();
}

void CoClTraceEnvironment::add(const CoClTraceEntry &entry) {
  if (m_manager) m_manager->write(entry);
}

void CoClTraceEnvironment::flush() {
  if (m_manager) m_manager->flush();
}

uint32_t CoClTraceEnvironment::getBufferSize() const {
  return m_manager ? m_manager->getDataAreaSize() : 0;
}

void CoClTraceEnvironment::setFormatString(const char *text) {
  m_format.assign(text ? text : DEFAULT_FORMAT);
  if (m_format.size() > MAX_FORMAT) m_format.resize(MAX_FORMAT);
}

void CoClTraceEnvironment::recordCompressionRate(unsigned long unpacked, unsigned long packed) {
  m_unpackedTotal += unpacked;
  m_packedTotal += packed;
}

double CoClTraceEnvironment::getCompressionRate() const {
  if (m_unpackedTotal == 0 || m_packedTotal == 0) return 0.0;
  return static_cast<double>(m_packedTotal) / static_cast<double>(m_unpackedTotal);
}

void CoClTraceEnvironment::writeTraceFile(void *context, const uint8_t *piece1, size_t length1,
                                          const uint8_t *piece2, size_t length2) {
  auto *env = static_cast<CoClTraceEnvironment *>(context);
  if (!env || env->getTraceFileName()[0] == '\0') return;
  // A link at the name is not followed and only a regular file is written (a FIFO is not
  // waited on).
  CoUniqueFd fd(coSysOpen(env->getTraceFileName(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.valid()) return;  // invariant (2): this piece of trace is lost
  struct stat st;
  if (coSysCalls().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (piece1 && length1 && !coSysWriteAll(fd.get(), piece1, length1)) return;
  if (piece2 && length2) (void)coSysWriteAll(fd.get(), piece2, length2);
  (void)fd.close();
}

// ---------------------------------------------------------------------------------------------

CoClTraceInstance *CoClTraceInstance::cv_pclCreatedInstance = nullptr;
CoClTraceInstance *CoClTraceInstance::cv_pclTraceInstance = nullptr;

CoClTraceInstance::CoClTraceInstance(std::unique_ptr<CoClTraceEnvironment> environment)
    : m_environment(std::move(environment)) {}

CoClTraceInstance::~CoClTraceInstance() {
  if (cv_pclTraceInstance == this) cv_pclTraceInstance = nullptr;
}

CoClTraceInstance *CoClTraceInstance::create(const char *prefix, const char *instanceName,
                                             bool controller) {
  std::lock_guard<std::mutex> lock(instanceMutex());
  if (cv_pclCreatedInstance) return cv_pclCreatedInstance;
  std::unique_ptr<CoClTraceEnvironment> env(new (std::nothrow)
                                                CoClTraceEnvironment(prefix, instanceName, controller));
  if (!env) return nullptr;
  CoClTraceInstance *instance = new (std::nothrow) CoClTraceInstance(std::move(env));
  if (!instance) return nullptr;
  cv_pclCreatedInstance = instance;
  instance->enable();
  return instance;
}

CoClTraceInstance *CoClTraceInstance::createInstance(const char *prefix, const char *instanceName) {
  return create(prefix, instanceName, false);
}

CoClTraceInstance *CoClTraceInstance::createControllerInstance(const char *prefix,
                                                               const char *instanceName) {
  return create(prefix, instanceName, true);
}

void CoClTraceInstance::deleteInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  CoClTraceInstance *instance = cv_pclCreatedInstance;
  if (!instance) return;
  instance->disable();
  cv_pclCreatedInstance = nullptr;
  delete instance;
}

void CoClTraceInstance::enable() {
  if (m_environment->isActive()) cv_pclTraceInstance = this;
}

void CoClTraceInstance::disable() {
  if (cv_pclTraceInstance) cv_pclTraceInstance->m_environment->flush();
  cv_pclTraceInstance = nullptr;
}

bool CoClTraceInstance::isEnabled() { return cv_pclTraceInstance != nullptr; }

void CoClTraceInstance::flush() {
  if (isEnabled()) m_environment->flush();
}

void CoClTraceInstance::dump(CoEnTraceDetail detail, uint8_t componentId, CoEnTraceDataType type,
                             const char *functionName, const char *message, const void *data,
                             unsigned long dataLength) {
  const CoClTraceFilter &filter = m_environment->getSettings().getFilter();
  if (filter.getDetail() < detail) return;
  if (componentId != 0 && !filter.isComponentIdEnabled(componentId)) return;
  CoClTraceEntry entry(*m_environment, detail, componentId, type, functionName, message, data,
                       dataLength);
  m_environment->add(entry);
}

void CoClTraceInstance::dumpFunction(CoEnTraceDetail detail, uint8_t componentId,
                                     CoEnTraceDataType type, const char *functionName) {
  // Wrapping arithmetic on the unsigned form: a runaway depth never overflows a signed value.
  uint32_t depth = static_cast<uint32_t>(m_callDepth);
  depth = type == CO_TRACE_TYPE_FUNCTION_ENTRY ? depth + 1 : depth - 1;
  m_callDepth = static_cast<int32_t>(depth);
  uint8_t data[4];
  store_u32le(data, depth);
  if (detail == CO_TRACE_DETAIL_LOW) detail = CO_TRACE_DETAIL_OFF;
  dump(detail, componentId, type, functionName, "", data, sizeof data);
}

CoClTraceInstance *CoClTraceInstance_getInstance() { return CoClTraceInstance::cv_pclTraceInstance; }
