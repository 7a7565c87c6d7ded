// The shared client table of a service's communication layer.
//
// Purpose. The processes that serve clients over a transport (the service control program, the
// communication server and its workers) share one table in named shared memory: the header holds
// the server's state and a copy of the instance's communication record, each entry one worker
// slot through which the worker publishes what it does and the server supervises the pool.
//
// Design. QSXShGlobalEntryList is a QSXShSeq<QSXShClientEntry,int> with a 648-byte header. The
// service control program creates it (mode 0) from the instance's communication record with
// maxTasks entries; every other process opens it (mode 1) and takes the capacity from the
// segment. Together with the table the list creates or opens the server semaphores under the
// key location + "COMSRV".
//
// Invariants.
//   (1) The segment is 12 + 16 + 648 + 60 x capacity bytes; header and entries have the byte
//       layouts checked by the static_asserts of clienttable.h.
//   (2) Shared memory holds no pointer and no object with a virtual table: the communication
//       record is its 584-byte block, copied in at creation; an entry's buffer field holds 0
//       and the address of a worker's receive buffer lives in a registry of that process.
//   (3) Fields that one process writes and others poll are accessed atomically (one writer per
//       field by role; no lock guards the header or the entries).
//
// Crash behaviour. A process that dies leaves its fields as last written; the server decides by
// the entry mutexes (comsem.cpp) and the monotonic ages of the entries, never by a field alone.
#include "engine/dispatch/clienttable.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/base/coding.h"

// ---- QSXShClientEntry --------------------------------------------------------------------

namespace {
// This process's receive buffers of client entries, by the entry's address in this process.
// Shared memory never holds an address; a forked child inherits the map with the heap it
// points into.
struct BufferRegistry {
  std::mutex mu;
  std::map<const QSXShClientEntry *, void *> buffers;
};
BufferRegistry &buffers() {
  static BufferRegistry *r = new BufferRegistry;  // never destroyed: entries outlive statics
  return *r;
}
}  // namespace

void QSXShClientEntry::set_buffer(void *buffer) {
  buffer_ = 0;
  BufferRegistry &r = buffers();
  std::lock_guard<std::mutex> g(r.mu);
  if (buffer)
    r.buffers[this] = buffer;
  else
    r.buffers.erase(this);
}

void *QSXShClientEntry::get_buffer() const {
  BufferRegistry &r = buffers();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.buffers.find(this);
  return it == r.buffers.end() ? nullptr : it->second;
}

void QSXShClientEntry::freeBuffer() {
  void *buffer = nullptr;
  {
    BufferRegistry &r = buffers();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.buffers.find(this);
    if (it == r.buffers.end()) return;
    buffer = it->second;
    r.buffers.erase(it);
  }
  std::free(buffer);
  buffer_ = 0;
  bufferSize_ = 0;
}

void QSXShClientEntry::forgetBuffers(const void *begin, const void *end) {
  BufferRegistry &r = buffers();
  std::lock_guard<std::mutex> g(r.mu);
  auto from = r.buffers.lower_bound(static_cast<const QSXShClientEntry *>(begin));
  auto to = r.buffers.lower_bound(static_cast<const QSXShClientEntry *>(end));
  r.buffers.erase(from, to);
}

void QSXShClientEntry::init() {
  set_buffer(nullptr);
  set_handle(0);
  set_status(QSX_COMM_FREE);
  set_retireMark(0);
  set_taskID(0);
  padding_[0] = padding_[1] = 0;
  buffer_ = 0;
  bufferSize_ = 0;
  timestamp_.init();
  monotonicSecond_ = 0;
  std::memset(&entryMutex_, 0, sizeof entryMutex_);
}

void QSXShClientEntry::copyState(const QSXShClientEntry &o) {
  set_handle(o.get_handle());
  set_status(o.get_status());
  set_retireMark(o.get_retireMark());
  set_taskID(o.get_taskID());
  padding_[0] = padding_[1] = 0;
  entryMutex_.handle = o.entryMutex_.handle;
  timestamp_ = o.timestamp_;
  monotonicSecond_ = o.monotonicSecond_;
}

bool QSXShClientEntry::operator==(const QSXShClientEntry &o) const {
  return get_status() == o.get_status() && get_retireMark() == o.get_retireMark() &&
         get_handle() == o.get_handle() && get_taskID() == o.get_taskID() &&
         entryMutex_.handle == o.entryMutex_.handle && timestamp_ == o.timestamp_ &&
         timestamp_.isReseted() == o.timestamp_.isReseted();
}

void QSXShClientEntry::set_timestamp() {
  timestamp_.refresh();
  // Stored as seconds + 1 so that 0 keeps meaning "never set".
  monotonicSecond_ = static_cast<uint32_t>(qsxMonotonicSeconds() + 1);
}

int64_t QSXShClientEntry::get_age() const {
  uint32_t stamp = __atomic_load_n(&monotonicSecond_, __ATOMIC_ACQUIRE);
  if (stamp == 0) return 0;
  int64_t now = qsxMonotonicSeconds() + 1;
  int64_t age = now - int64_t(stamp);
  return age < 0 ? 0 : age;
}

// ---- QSXShGlobalEntryList ----------------------------------------------------------------

QSXShGlobalEntryList::QSXShGlobalEntryList(const QSXSharedKey &key, const QSXLocation &location,
                                           unsigned long capacity)
    : QSXShSeq<QSXShClientEntry, int>(key, capacity), location_(location), semHandler_(semSet_) {}

QSXShGlobalEntryList::~QSXShGlobalEntryList() {
  // The slots are about to be unmapped: a later mapping at the same address must not find
  // this mapping's buffers.
  if (slots_)
    QSXShClientEntry::forgetBuffers(slots_, slots_ + size_t(maxNumberOfElements()) * slotSize);
}

QSXSharedKey QSXShGlobalEntryList::tableKey(const QSXLocation &location) {
  std::string path = std::string(location.get_value()) + "kovsrv.dat";
  return QSXSharedKey(path.c_str(), 'A');
}

void QSXShGlobalEntryList::init(QSXProxySrvAccessMode mode, const QSXCfgEntry *record) {
  if (mode != QSX_PROXY_SERVER && mode != QSX_PROXY_CLIENT) return;
  set_headerSize(headerSize);
  if (mode == QSX_PROXY_SERVER && maxNumberOfElements() == 0)
    qsxShSeqThrow(1102, QSXShClientEntry::shSeqName(), "init(QSXProxySrvAccessMode)", __LINE__,
                  get_sharedKey().get_key());
  QSXShSeq<QSXShClientEntry, int>::init(mode);
  if (headerSize_ != headerSize) {
    // Another table's segment under this key: its header is not ours to read.
    segment_.close();
    control_ = nullptr;
    header_ = nullptr;
    slots_ = nullptr;
    qsxShSeqThrow(1100, QSXShClientEntry::shSeqName(), "init(QSXProxySrvAccessMode)", __LINE__,
                  "header size");
  }
  const std::string semKey = std::string(location_.get_value()) + "COMSRV";
  if (mode == QSX_PROXY_SERVER) {
    QSXShClientTableHeader &h = header();
    std::memset(&h, 0, sizeof h);
    if (record) std::memcpy(h.record, record->get_block(), sizeof h.record);
    set_serverStatus(QSX_SRV_CREATED);
    QSXShClientEntry entry;
    const int tasks = get_maxTasks();
    for (int i = 0; i < tasks; ++i) {
      entry.set_timestamp();
      if (!add(entry)) break;  // capacity reached: fewer entries, no error
    }
    semHandler_.create(QSXSharedKey(semKey.c_str(), 'A'));
  } else {
    semHandler_.open(QSXSharedKey(semKey.c_str(), 'A'));
  }
}

QSXShClientTableHeader &QSXShGlobalEntryList::header() const {
  requireAttached("header()");
  return *static_cast<QSXShClientTableHeader *>(get_header());
}

namespace {
template <class T> T loadField(const T &f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE); }
template <class T, class V> void storeField(T &f, V v) {
  __atomic_store_n(&f, static_cast<T>(v), __ATOMIC_RELEASE);
}
}  // namespace

void QSXShGlobalEntryList::update_aftCount(int delta) {
  QSXShClientTableHeader &h = header();
  storeField(h.aftCount, loadField(h.aftCount) + delta);  // the server alone writes it
}
void QSXShGlobalEntryList::set_aftCount(int n) { storeField(header().aftCount, n); }
int QSXShGlobalEntryList::get_aftCount() const { return loadField(header().aftCount); }
void QSXShGlobalEntryList::set_serverHandle(int *handle) {
  storeField(header().serverHandle, handle ? *handle : 0);
}
int QSXShGlobalEntryList::get_serverHandle() const { return loadField(header().serverHandle); }
void QSXShGlobalEntryList::set_serverStatus(QSXServerStatus s) {
  storeField(header().serverStatus, s);
}
QSXServerStatus QSXShGlobalEntryList::get_serverStatus() const {
  return static_cast<QSXServerStatus>(loadField(header().serverStatus));
}
void QSXShGlobalEntryList::set_idMainProcess(int pid) { storeField(header().idMainProcess, pid); }
int QSXShGlobalEntryList::get_idMainProcess() const { return loadField(header().idMainProcess); }
void QSXShGlobalEntryList::set_killByte(int k) { storeField(header().killByte, k); }
int QSXShGlobalEntryList::get_killByte() const { return loadField(header().killByte); }

const unsigned char *QSXShGlobalEntryList::get_record() const { return header().record; }

int QSXShGlobalEntryList::recordNumber(unsigned offset) const {
  return static_cast<int>(load_u32le(header().record + offset));
}
QSXCommType QSXShGlobalEntryList::get_commType() const {
  return static_cast<QSXCommType>(header().record[QSXCfgEntry::offCommType]);
}
int QSXShGlobalEntryList::get_maxTasks() const { return recordNumber(QSXCfgEntry::offMaxTasks); }
int QSXShGlobalEntryList::get_tasks() const { return recordNumber(QSXCfgEntry::offAvailTasks); }
int QSXShGlobalEntryList::get_loopTimeOut() const {
  return recordNumber(QSXCfgEntry::offLoopTimeOut);
}

int QSXShGlobalEntryList::handleSemaphore(int which, int operation) {
  const int selected = which == 1 ? QSX_COM_SRV_MUTEX_B : which == 3 ? QSX_COM_SRV_MUTEX_A : -1;
  switch (operation) {
    case 4:
      semHandler_.close();
      break;
    case 5:
      if (selected >= 0) semHandler_.lock(static_cast<QSX_COM_SRV_MUTEX>(selected));
      break;
    case 6:
      if (selected >= 0) semHandler_.unlock(static_cast<QSX_COM_SRV_MUTEX>(selected));
      break;
    default:
      break;
  }
  return 0;
}
