// QSXShClientEntry and QSXShGlobalEntryList: the shared client table of a service's
// communication layer (one worker slot per entry) with the state of the communication server.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/dispatch/comsem.h"
#include "engine/server/shseq.h"
#include "services/error/holders.h"
#include "services/error/timestamp.h"
#include "services/records/config.h"

// The status of a client entry. Stored as one byte in shared memory; never renumbered.
enum QSXCommStatus : uint8_t {
  QSX_COMM_FREE = 0,        // free slot, no worker
  QSX_COMM_STARTED = 1,     // worker started, not yet attached
  QSX_COMM_WAITING = 2,     // worker waiting for a client connection
  QSX_COMM_IDLE = 3,        // worker attached and idle
  QSX_COMM_SERVING = 4,     // worker serving a client
  QSX_COMM_ENDED = 5,       // worker ended
  QSX_COMM_BROKEN = 6       // connection broken
};

// The status of the communication server. One byte in shared memory; never renumbered.
enum QSXServerStatus : uint8_t {
  QSX_SRV_CREATED = 1,   // table created, no server yet
  QSX_SRV_STARTING = 2,
  QSX_SRV_RUNNING = 3,
  QSX_SRV_STOPPING = 4,
  QSX_SRV_STOPPED = 5
};

// The mutex record of an entry: OS handle, owner process, owner thread, request count. Kept
// zero in shared memory (the working entry mutex belongs to QSXComEntrySem).
struct QSXShMutexRecord {
  uint32_t handle;
  uint32_t ownerPid;
  uint32_t ownerTid;
  int32_t requestCount;
};
static_assert(sizeof(QSXShMutexRecord) == 16, "mutex record is four 32-bit words");

// One worker slot, a plain 56-byte record that lives in shared memory (host order, little-endian):
//
//   offset size field       offset size field
//   0      4    srvHandle   16     12   timestamp (QSXTime: 8-byte local stamp, 4-byte unset flag)
//   4      4    handle      28     4    monotonic second of the time stamp (ages are measured
//   8      1    status                  from it, never from the local stamp)
//   9      1    retireMark  32     16   entryMutex (mutex record, kept zero)
//   10     2    padding     48     4    buffer (always 0 here: the address stays in its worker)
//   12     4    taskID      52     4    bufferSize
//
// Fields that one process writes and others poll (status, retireMark, taskID, handle) are read
// and written through relaxed atomic accesses of their own width. One writer per field by role.
class QSXShClientEntry {
public:
  QSXShClientEntry() {
    srvHandle_ = 0;
    init();
  }
  // A copy does not take over the original's buffer (the buffer has one owner).
  QSXShClientEntry(const QSXShClientEntry &o) {
    srvHandle_ = o.srvHandle_;
    buffer_ = 0;
    bufferSize_ = o.bufferSize_;
    copyState(o);
  }
  // Copies handle, status, retireMark, taskID, the mutex record's handle and the time stamp;
  // the target keeps its srvHandle, buffer and bufferSize.
  QSXShClientEntry &operator=(const QSXShClientEntry &o) {
    if (this != &o) copyState(o);
    return *this;
  }
  // Equal when status, retireMark, handle, taskID, mutex handle and time stamp are equal.
  bool operator==(const QSXShClientEntry &o) const;
  bool operator!=(const QSXShClientEntry &o) const { return !(*this == o); }

  // Zeroes everything but srvHandle; the time stamp becomes unset. A buffer of this process is
  // forgotten, not freed.
  void init();

  void set_srvHandle(int h) { srvHandle_ = h; }
  int get_srvHandle() const { return srvHandle_; }
  void set_handle(int h) { store(handle_, h); }
  int get_handle() const { return load(handle_); }
  void set_status(QSXCommStatus s) { store(status_, static_cast<uint8_t>(s)); }
  QSXCommStatus get_status() const { return static_cast<QSXCommStatus>(load(status_)); }
  void set_retireMark(int m) { store(retireMark_, static_cast<uint8_t>(m)); }
  int get_retireMark() const { return load(retireMark_); }
  void set_taskID(int id) { store(taskID_, id); }
  int get_taskID() const { return load(taskID_); }
  // The receive buffer stays in the worker that owns it: shared memory keeps 0 and only the
  // size is recorded here. The address is kept in a registry of this process, keyed by the
  // entry's address in this process (so another process never sees it). Null forgets it.
  void set_buffer(void *buffer);
  // This process's buffer of the entry, or null.
  void *get_buffer() const;
  void set_bufferSize(int n) { bufferSize_ = n; }
  int get_bufferSize() const { return bufferSize_; }
  // When this process holds a buffer for the entry: gives it back to the C heap (free) and sets
  // buffer and size to 0. Otherwise nothing.
  void freeBuffer();
  // Forgets, without freeing, this process's buffers of the entries in [begin, end): the
  // memory they lived in is being unmapped.
  static void forgetBuffers(const void *begin, const void *end);
  uint32_t get_mutexHandle() const { return entryMutex_.handle; }

  // Refreshes the local time stamp to now and the monotonic second beside it.
  void set_timestamp();
  const QSXTime &get_timestamp() const { return timestamp_; }
  // Seconds since the last set_timestamp, from the monotonic clock (0 for a stamp never set or
  // one from the future, as a damaged slot may hold).
  int64_t get_age() const;

  // The hooks of the shared sequence.
  static const char *shSeqName() { return "QSXShSeq<QSXShClientEntry,int>"; }
  void shSeqReset() {
    srvHandle_ = 0;
    init();
  }
  bool shSeqKeyEquals(const int &taskID) const { return get_taskID() == taskID; }

private:
  void copyState(const QSXShClientEntry &o);
  template <class T> static T load(const T &f) {
    return __atomic_load_n(&f, __ATOMIC_ACQUIRE);
  }
  template <class T, class V> static void store(T &f, V v) {
    __atomic_store_n(&f, static_cast<T>(v), __ATOMIC_RELEASE);
  }

  int32_t srvHandle_;
  int32_t handle_;
  uint8_t status_;
  uint8_t retireMark_;
  uint8_t padding_[2];
  int32_t taskID_;
  QSXTime timestamp_;
  uint32_t monotonicSecond_;
  QSXShMutexRecord entryMutex_;
  uint32_t buffer_;
  int32_t bufferSize_;

  friend struct QSXShClientEntryLayout;
};

struct QSXShClientEntryLayout {
  static_assert(sizeof(QSXTime) == 12, "time stamp image");
  static_assert(std::is_trivially_copyable<QSXTime>::value, "time stamp is plain");
  static constexpr bool ok = sizeof(QSXShClientEntry) == 56 &&
                             offsetof(QSXShClientEntry, handle_) == 4 &&
                             offsetof(QSXShClientEntry, status_) == 8 &&
                             offsetof(QSXShClientEntry, retireMark_) == 9 &&
                             offsetof(QSXShClientEntry, taskID_) == 12 &&
                             offsetof(QSXShClientEntry, timestamp_) == 16 &&
                             offsetof(QSXShClientEntry, monotonicSecond_) == 28 &&
                             offsetof(QSXShClientEntry, entryMutex_) == 32 &&
                             offsetof(QSXShClientEntry, buffer_) == 48 &&
                             offsetof(QSXShClientEntry, bufferSize_) == 52;
  static_assert(ok, "client entry layout");
};

// The 648-byte table header (offsets from its start; segment offset 28 + n):
//
//   0    4    reserved (0)          600  1    server status (QSXServerStatus)
//   4    584  communication record  601  3    padding
//             (QSXCfgEntry block)   604  4    killByte (0 run, else stop)
//   588  4    reserved (0)          608  4    serverHandle
//   592  4    aftCount (signed)     612  36   reserved (0)
//   596  4    idMainProcess
struct QSXShClientTableHeader {
  uint32_t reserved0;
  unsigned char record[QSXCfgEntry::recordSize];
  uint32_t reserved1;
  int32_t aftCount;
  int32_t idMainProcess;
  uint8_t serverStatus;
  uint8_t padding[3];
  int32_t killByte;
  int32_t serverHandle;
  unsigned char reserved2[36];
};
static_assert(sizeof(QSXShClientTableHeader) == 648 &&
                  offsetof(QSXShClientTableHeader, record) == 4 &&
                  offsetof(QSXShClientTableHeader, aftCount) == 592 &&
                  offsetof(QSXShClientTableHeader, idMainProcess) == 596 &&
                  offsetof(QSXShClientTableHeader, serverStatus) == 600 &&
                  offsetof(QSXShClientTableHeader, killByte) == 604 &&
                  offsetof(QSXShClientTableHeader, serverHandle) == 608,
              "client table header layout");
static_assert(std::is_trivially_copyable<QSXShClientTableHeader>::value, "header is plain");

// The process-local view of the shared client table and owner of this process's server
// semaphores. One thread at a time per object; any number of processes map the table.
class QSXShGlobalEntryList : public QSXShSeq<QSXShClientEntry, int> {
public:
  static constexpr unsigned long headerSize = sizeof(QSXShClientTableHeader);

  // Nothing is mapped yet; the semaphores are closed.
  QSXShGlobalEntryList(const QSXSharedKey &key, const QSXLocation &location,
                       unsigned long capacity);
  // Unmaps the segment; the server semaphores stay open (their owner closes them explicitly).
  ~QSXShGlobalEntryList() override;

  // The key of the table: the path of "kovsrv.dat" in the instance location, id 'A'.
  static QSXSharedKey tableKey(const QSXLocation &location);

  // Mode 0 creates the table from `record` (REQUIRES: record not null) with up to maxTasks
  // entries, then creates the server semaphores; mode 1 opens both; any other mode does nothing.
  // Throws 1100/1101/1102 for the segment (1102 also for capacity 0 in create mode) and 1050/1068
  // for the semaphores (the table then stays mapped).
  void init(QSXProxySrvAccessMode mode, const QSXCfgEntry *record);
  void init(QSXProxySrvAccessMode mode) override { init(mode, nullptr); }

  QSXComSrvSemHandler &get_semaphores() { return semHandler_; }

  // Header fields (REQUIRES: attached). Polled fields go through atomic accesses.
  void update_aftCount(int delta);
  void set_aftCount(int n);
  int get_aftCount() const;
  void set_serverHandle(int *handle);
  int get_serverHandle() const;
  void set_serverStatus(QSXServerStatus s);
  QSXServerStatus get_serverStatus() const;
  void set_idMainProcess(int pid);
  int get_idMainProcess() const;
  void set_killByte(int k);
  int get_killByte() const;
  QSXCommType get_commType() const;
  // The communication record's 584 bytes as the table holds them (REQUIRES: attached).
  const unsigned char *get_record() const;
  int get_maxTasks() const;
  int get_tasks() const;
  int get_loopTimeOut() const;

  // which 1 selects mutex B, 3 mutex A; operation 4 closes all three, 5 locks, 6 unlocks the
  // selected mutex. Errors of the semaphores are thrown through; otherwise 0.
  int handleSemaphore(int which, int operation);

private:
  QSXShClientTableHeader &header() const;
  int recordNumber(unsigned offset) const;

  QSXLocation location_;
  QSXComSrvSemSet semSet_;
  QSXComSrvSemHandler semHandler_;
};
