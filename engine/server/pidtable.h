// The process table: QSXShPidEntry (which process and thread uses which index, in which role)
// and QSXShPidEntryList (the shared table with its process limits and counts).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "engine/server/shseq.h"
#include "services/error/holders.h"

class QSXSettings;

// Role of a process-table entry (one byte in shared memory; never renumbered).
enum QSX_PID_PROCESS_TYPE : uint8_t {
  QSX_PID_FOREGROUND = 0,
  QSX_PID_BACKGROUND = 1,          // background program at work
  QSX_PID_BACKGROUND_RESERVED = 2, // reserved by the process that starts the program
};

// One process-table record. Plain record.
class QSXShPidEntry {
public:
  static const char *shSeqName() { return "QSXShSeq<QSXShPidEntry,int>"; }
  QSXShPidEntry() { reset(); }
  void reset();
  uint32_t get_position() const { return position_; }
  void set_position(uint32_t p) { position_ = p; }
  int32_t get_pid() const { return pid_; }
  void set_pid(int32_t p) { pid_ = p; }
  QSX_PID_PROCESS_TYPE get_processType() const { return static_cast<QSX_PID_PROCESS_TYPE>(type_); }
  void set_processType(QSX_PID_PROCESS_TYPE t) { type_ = t; }
  const QSXIndexID &get_indexID() const { return indexID_; }
  void set_indexID(const QSXIndexID &id) { indexID_ = id; }
  uint32_t get_tid() const { return tid_; }
  void set_tid(uint32_t t) { tid_ = t; }
  // The process's start time in clock ticks since boot (0: not recorded). With the pid it tells
  // the process that made the entry from a later process that got the same pid.
  uint64_t get_startTime() const { return (static_cast<uint64_t>(startHigh_) << 32) | startLow_; }
  void set_startTime(uint64_t t) {
    startLow_ = static_cast<uint32_t>(t);
    startHigh_ = static_cast<uint32_t>(t >> 32);
  }
  // Same position, process id and thread id.
  bool operator==(const QSXShPidEntry &o) const {
    return position_ == o.position_ && pid_ == o.pid_ && tid_ == o.tid_;
  }
  void shSeqReset() { reset(); }
  bool shSeqKeyEquals(int pid) const { return pid_ == pid; }

private:
  uint32_t position_;
  int32_t pid_;
  uint8_t type_;
  uint8_t pad_[3];
  QSXIndexID indexID_;
  uint32_t startLow_;   // two words: slots keep 4-byte alignment
  uint32_t startHigh_;
  uint32_t tid_;
};
static_assert(std::is_trivially_copyable<QSXShPidEntry>::value && sizeof(QSXShPidEntry) == 36 &&
                  sizeof(QSXIndexID) == 12,
              "process-table record layout");

// User header of the process table (16 bytes at segment offset 28).
struct QSXShPidHeader {
  uint32_t maxForeground;
  uint32_t maxBackground;
  uint32_t foreground;
  uint32_t background;
};
static_assert(sizeof(QSXShPidHeader) == 16, "process-table header layout");

// The process table. Callers hold the master-table lock while they add or remove entries.
class QSXShPidEntryList : public QSXShSeq<QSXShPidEntry, int> {
public:
  explicit QSXShPidEntryList(const QSXSettings &settings);
  QSXShPidEntryList(const QSXSharedKey &key, const QSXSettings &settings, unsigned long capacity);

  // Attaches (create: the limits from the settings; open: the creator's limits from the header).
  // 1100 when the segment has no user header.
  void init(QSXProxySrvAccessMode mode) override;
  // By type: 0 counts a foreground process (1110 at the limit); 2 reserves a background slot
  // (1111 at the limit); 1 takes over the first reservation of the same index in place (1113
  // when there is none). False when the table itself is full; other types store nothing.
  bool add(const QSXShPidEntry &e, Cursor &cursor) override;
  bool add(const QSXShPidEntry &e) override {
    Cursor c(*this);
    return add(e, c);
  }
  // Accepted; changes nothing.
  void replaceAt(const QSXShPidEntry &, const Cursor &) override {}
  // Removes the entry; a foreground entry lowers the foreground count, a background entry or a
  // reservation the background count.
  void removeAt(const Cursor &cursor) override;

  unsigned long get_maxForeProcesses() const { return maxFore_; }
  unsigned long get_maxBackProcesses() const { return maxBack_; }
  unsigned long get_numberOfForeProcesses() const { return header() ? header()->foreground : 0; }
  unsigned long get_numberOfBackProcesses() const { return header() ? header()->background : 0; }

private:
  QSXShPidHeader *header() const { return static_cast<QSXShPidHeader *>(get_header()); }
  uint32_t maxFore_ = 0;
  uint32_t maxBack_ = 0;
  const QSXSettings *settings_;
};

std::ostream &operator<<(std::ostream &os, const QSXShPidEntry &e);
