// qsxembsd: the master base of an instance.
//
// Segment layout (key: the settings' master key, id 'E'; offsets from the segment start):
//   0   12  allocator prefix
//   12  24  master-file header image (eye-catcher, time, release, version)
//   36  1   daemon action (QSX_DAEMON_ACTION)
//   37  3   padding
//   40  12  daemon action value (QSXShFixEntry<8>: 32-bit length, 8 characters)
//   52  4   registration numbers handed out (u32; see nextRegistration)
//   56  4   the daemon's process id (i32; 0 until the daemon recorded itself)
//   60  8   the daemon's start time (clock ticks since boot, two u32, low word first)
//   68  8   reserved, zero
// The daemon protocol: reset base event 0, write value and action, post base event 1, wait on
// base event 0; the daemon answers a request it could not carry out with action 3 and a message
// number. The caller holds the master-table lock around the whole call.
//
// Locks: the master-table mutex guards the master, administration and process tables and the
// mailbox. A crash of its holder abandons it; the next lock() obtains it.
#include "engine/server/mtbase.h"

#include <cstring>
#include <string>

#include "engine/server/settings.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxembsd";
} // namespace

QSXMtBase::QSXMtBase(const QSXSettings &settings) : semHandler_(this), settings_(&settings) {}

QSXMtBase::~QSXMtBase() {
  try {
    closeSemaphores();
  } catch (const QSXException &) {
  }
  if (masterSemFlag_) (void)semHandler_.closeMasterMutex();
  masterSemFlag_ = 0;
  segment_.close();
}

void QSXMtBase::accessMasterSem() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (semHandler_.createMasterMutex(settings_->masterMutexKey) == 0 ||
        semHandler_.openMasterMutex(settings_->masterMutexKey) == 0) {
      masterSemFlag_ = 1;
      return;
    }
  }
  QSX_THROW(kModule, "QSXMtBase::accessMasterSem()", 1103);
}

void QSXMtBase::init(QSXProxySrvAccessMode mode) {
  const char *fn = "QSXMtBase::init(QSXProxySrvAccessMode)";
  segment_.set_key(settings_->masterMutexKey);
  if (!masterSemFlag_) accessMasterSem();
  std::string baseKey = std::string(settings_->dataPath.get_value()) + "base";
  if (mode == QSX_PROXY_SERVER) {
    if (!segment_.create(sizeof(QSXMtBaseRecord)))
      QSX_THROW(kModule, fn, 1101, settings_->masterMutexKey.get_key());
    void *p = segment_.allocate(sizeof(QSXMtBaseRecord));
    if (!p) {
      segment_.close();
      QSX_THROW(kModule, fn, 1102, settings_->masterMutexKey.get_key());
    }
    record_ = static_cast<QSXMtBaseRecord *>(p);
    std::memset(record_->pad, 0, sizeof record_->pad);
    std::memset(record_->reserved, 0, sizeof record_->reserved);
    record_->registrations = 0;
    record_->daemonPid = 0;
    record_->daemonStartLow = record_->daemonStartHigh = 0;
    record_->header = QSXShMtHeaderEntry();
    record_->action = QSX_DAEMON_PING;
    record_->actionValue = QSXShFixEntry<8>();
    semHandler_.set_semSet(&semSet_);
    semHandler_.initSet();
    semHandler_.create(QSXSharedKey(baseKey.c_str(), 'A'));
    semSetOpen_ = true;
  } else if (mode == QSX_PROXY_CLIENT) {
    void *p = segment_.open();
    if (!p || segment_.reservedSize() < sizeof(QSXShSegmentPrefix) + sizeof(QSXMtBaseRecord)) {
      segment_.close();
      QSX_THROW(kModule, fn, 1100, settings_->masterMutexKey.get_key());
    }
    record_ = static_cast<QSXMtBaseRecord *>(p);
    semHandler_.set_semSet(&semSet_);
    semHandler_.initSet();
    semHandler_.open(QSXSharedKey(baseKey.c_str(), 'A'));
    semSetOpen_ = true;
  }
  initialised_ = 1;
}

void QSXMtBase::lock() {
  semHandler_.lock(QSX_BASE_MASTER);
  ++lockCount_;
}

void QSXMtBase::unlock() {
  semHandler_.unlock(QSX_BASE_MASTER);
  --lockCount_;
}

void QSXMtBase::set_daemonAction(QSX_DAEMON_ACTION a) {
  if (record_) record_->action = a;
}

QSX_DAEMON_ACTION QSXMtBase::get_daemonAction() const {
  return record_ ? static_cast<QSX_DAEMON_ACTION>(record_->action) : QSX_DAEMON_PING;
}

void QSXMtBase::set_daemonActionValue(const QSXShFixEntry<8> &v) {
  if (record_) record_->actionValue = v;
}

QSXShFixEntry<8> QSXMtBase::get_daemonActionValue() const {
  if (!record_) return QSXShFixEntry<8>();
  QSXShFixEntry<8> v = record_->actionValue;
  // The value comes from another process: a length beyond the field is read as empty.
  unsigned long length = 0;
  v.get_value(length);
  if (length > 8) return QSXShFixEntry<8>();
  return v;
}

const QSXLocation &QSXMtBase::get_instancePath() const { return settings_->dataPath; }

void QSXMtBase::get_version(short &version, short &release) const {
  if (!record_) {
    version = release = 0;
    return;
  }
  record_->header.get_version(version, release);
}

uint32_t QSXMtBase::nextRegistration() {
  if (!record_) return 0;
  uint32_t n = record_->registrations + 1;
  if (n == 0) n = 1;
  record_->registrations = n;
  return n;
}

void QSXMtBase::set_daemonProcess(int pid, uint64_t startTime) {
  if (!record_) return;
  record_->daemonStartLow = static_cast<uint32_t>(startTime);
  record_->daemonStartHigh = static_cast<uint32_t>(startTime >> 32);
  record_->daemonPid = static_cast<int32_t>(pid);
}

int QSXMtBase::get_daemonPid() const { return record_ ? record_->daemonPid : 0; }

uint64_t QSXMtBase::get_daemonStartTime() const {
  if (!record_) return 0;
  return (static_cast<uint64_t>(record_->daemonStartHigh) << 32) | record_->daemonStartLow;
}

bool QSXMtBase::isDaemonRunning(const QSXSettings &settings) {
  return QSXSharedMemory::isAccessable(settings.masterMutexKey) != 0;
}

void QSXMtBase::removeMasterSem() { closeMasterSem(); }

void QSXMtBase::closeMasterSem() {
  if (masterSemFlag_) (void)semHandler_.closeMasterMutex();
  masterSemFlag_ = 0;
}

void QSXMtBase::closeSemaphores() {
  if (initialised_ && semSetOpen_) {
    semSetOpen_ = false;
    semHandler_.close();
  }
}

void QSXMtBase::release() {
  closeSemaphores();
  segment_.close();
  record_ = nullptr;
  initialised_ = 0;
}

unsigned long QSXMtBase::get_daemonActionNumber() const {
  const QSXShFixEntry<8> v = get_daemonActionValue();
  unsigned long length = 0;
  const char *p = v.get_value(length);
  if (length == 0 || length > 8) return 0;
  unsigned long n = 0;
  for (unsigned long i = 0; i < length; ++i) {
    if (p[i] < '0' || p[i] > '9') return 0;
    n = n * 10 + static_cast<unsigned long>(p[i] - '0');
  }
  return n;
}
