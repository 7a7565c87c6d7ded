// QSXMtBase: the anchor of an instance's shared tables: the master base segment (master-file
// header image and the daemon mailbox), the master-table mutex and the base semaphores.
#pragma once
#include <cstdint>
#include <type_traits>

#include "engine/server/lockable.h"
#include "engine/server/mtentry.h"
#include "engine/server/semhandler.h"
#include "engine/server/shseq.h"
#include "services/error/fixentry.h"

class QSXSettings;

// Actions of the daemon mailbox (one byte in shared memory; never renumbered).
enum QSX_DAEMON_ACTION : uint8_t {
  QSX_DAEMON_PING = 0,
  QSX_DAEMON_STOP = 1,
  QSX_DAEMON_ELEMENT_REQUEST = 2,
  QSX_DAEMON_ANSWER = 3,
};

// The master base record behind the allocator prefix (segment offset 12). Shared memory.
struct QSXMtBaseRecord {
  QSXShMtHeaderEntry header;    // master-file header image: "KOVMSTER", version 2, release 200
  uint8_t action;               // QSX_DAEMON_ACTION
  uint8_t pad[3];
  QSXShFixEntry<8> actionValue; // decimal count, index ID or message number
  uint32_t registrations;       // registration numbers handed out (master-table placements)
  int32_t daemonPid;            // the daemon's process id, written by the daemon itself (0: none)
  uint32_t daemonStartLow;      // its start time in clock ticks since boot, in two words
  uint32_t daemonStartHigh;
  uint8_t reserved[8];          // zero when the segment is created
};
static_assert(std::is_trivially_copyable<QSXMtBaseRecord>::value, "shared-memory record");
static_assert(offsetof(QSXMtBaseRecord, action) == sizeof(QSXShMtHeaderEntry), "layout");
static_assert(offsetof(QSXMtBaseRecord, actionValue) == sizeof(QSXShMtHeaderEntry) + 4, "layout");
static_assert(offsetof(QSXMtBaseRecord, daemonPid) == sizeof(QSXShMtHeaderEntry) + 20, "layout");
static_assert(sizeof(QSXMtBaseRecord) == sizeof(QSXShMtHeaderEntry) + 40, "layout");

// Per process. lock()/unlock() take and give back the master-table mutex (through QSXLockGuard).
class QSXMtBase : public QSXLockable {
public:
  explicit QSXMtBase(const QSXSettings &settings);
  QSXMtBase(const QSXMtBase &) = delete;
  QSXMtBase &operator=(const QSXMtBase &) = delete;
  // Closes this process's handles (base set and master mutex) and unmaps the segment.
  ~QSXMtBase() override;

  // Attaches the base (mode 0 creates segment and base semaphores, 1 opens them; others only
  // make sure of the master mutex). 1100 (open: no base), 1101/1102 (create), 1103, 1050, 1068.
  void init(QSXProxySrvAccessMode mode);
  // Up to 5 attempts to create (or else open) the master mutex; 1103 when all fail.
  void accessMasterSem();

  // The master-table mutex, waiting the lock time-out (1061, 1063).
  void lock() override;
  void unlock() override;
  int get_lockCount() const override { return lockCount_; }

  void set_daemonAction(QSX_DAEMON_ACTION a);
  QSX_DAEMON_ACTION get_daemonAction() const;
  void set_daemonActionValue(const QSXShFixEntry<8> &v);
  QSXShFixEntry<8> get_daemonActionValue() const;
  // The daemon action value as a number (a message number or an element count): an unsigned
  // decimal of 1 to 8 digits; 0 when it is empty or holds any other character.
  unsigned long get_daemonActionNumber() const;
  QSXBaseSemHandler &get_semHandler() { return semHandler_; }
  const QSXLocation &get_instancePath() const;
  void get_version(short &version, short &release) const;
  // A new registration number for an entry placed into a master-table slot: never 0, and
  // different from every number handed out before in this instance (until 2^32 - 1 placements).
  // REQUIRES: the caller holds the master-table lock. 0 when the base is not attached.
  uint32_t nextRegistration();
  bool isInitialised() const { return initialised_ != 0; }
  // The daemon process that serves this base: the daemon records its own process id and start
  // time before its first answer. pid 0 while none has.
  void set_daemonProcess(int pid, uint64_t startTime);
  int get_daemonPid() const;
  uint64_t get_daemonStartTime() const;

  // True when the master base segment exists (some live process created it).
  static bool isDaemonRunning(const QSXSettings &settings);
  // Close (and remove) this process's handle of the master mutex.
  void removeMasterSem();
  void closeMasterSem();
  // Closes the base semaphores when initialised (1060 on failure).
  void closeSemaphores();
  // Closes the semaphores and unmaps the segment, swallowing nothing: 1060 passes out.
  void release();

private:
  QSXMtBaseRecord *record_ = nullptr;
  QSXShSegment segment_;
  QSXBaseSemHandler semHandler_;
  int masterSemFlag_ = 0;
  int lockCount_ = 0;
  const QSXSettings *settings_;
  QSXBaseSemSet semSet_;
  int initialised_ = 0;
  bool semSetOpen_ = false;
};
