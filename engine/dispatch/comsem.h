// QSXComEntrySem, QSXComEntrySemHandler and QSXComSrvSemHandler: the entry mutexes of the worker
// slots and the server semaphores (mutexes A and B, event C) of a service's communication layer.
#pragma once
#include <cstdint>

#include "services/shm/semaphore.h"
#include "services/shm/sharedkey.h"

class QSXShClientEntry;
class QSXShGlobalEntryList;

// The mutexes of the server semaphore set.
enum QSX_COM_SRV_MUTEX : int { QSX_COM_SRV_MUTEX_A = 0, QSX_COM_SRV_MUTEX_B = 1 };

// The entry mutex of one worker slot, named by the base key text + "SEM_CL_EMTRY" + slot number.
// The worker holds it for its whole life, so the server can tell a dead worker from a live one.
// One thread at a time per object.
class QSXComEntrySem : public QSXSharedKey {
public:
  QSXComEntrySem(const QSXSharedKey &key, QSXShClientEntry &entry);
  // Deletes the mutex object without closing the OS mutex.
  ~QSXComEntrySem();
  QSXComEntrySem(const QSXComEntrySem &) = delete;
  QSXComEntrySem &operator=(const QSXComEntrySem &) = delete;

  // Creates the (closed) mutex object.
  void init();
  // Appends "SEM_CL_EMTRY" and i in decimal to the key text.
  static void generate_key(QSXSharedKey &key, int i);

  // Each throws QSXException with the OS call's return code as insert: create 1050, open 1068,
  // lock/unlock/isRunning 1052, close 1060. REQUIRES: init() was called.
  void create();
  void open();
  // Obtains the mutex without waiting. A mutex whose holder died is obtained too; a mutex that
  // another process holds is no success: 1052 with the time-out code.
  void lock();
  void unlock();
  void close();
  // Nothing to remove and nothing thrown: the named mutex vanishes with its last holder.
  void remove();
  // 1 when another process or thread holds the mutex, or this object does; 0 when it is free or
  // its holder ended without releasing it.
  int isRunning();
  // Closes the mutex, ignoring the result.
  void smartClose();
  // The OS handle (0 when not open).
  uint32_t get_handle() const;
  QSXShClientEntry &get_entry() { return entry_; }

private:
  QSXShClientEntry &entry_;
  QSXOSMutexSem *mutex_ = nullptr;
};

// The entry mutexes of all slots of a table, for the server and the stop logic.
class QSXComEntrySemHandler : public QSXSharedKey {
public:
  class Cursor {
  public:
    int get_position() const { return index_; }
    void set_position(int i) { index_ = i; }

  private:
    int index_ = 0;
  };

  QSXComEntrySemHandler(const QSXSharedKey &key, QSXShGlobalEntryList &list, int count);
  // Deletes every entry semaphore (without closing their OS mutexes).
  ~QSXComEntrySemHandler();
  QSXComEntrySemHandler(const QSXComEntrySemHandler &) = delete;
  QSXComEntrySemHandler &operator=(const QSXComEntrySemHandler &) = delete;

  // Builds entry semaphore i for slot i, for at most `count` slots and never past the table's
  // last entry. No OS mutex is created or opened.
  void init();
  // The number of entry semaphores built by init.
  int numberOfElements() const { return built_; }
  QSXComEntrySem &elementAt(const Cursor &c) { return *sems_[c.get_position()]; }
  bool setToFirst(Cursor &c) const;
  bool setToNext(Cursor &c) const;
  bool setToLast(Cursor &c) const;
  bool setToPrevious(Cursor &c) const;

  // Opens every entry's mutex under its own key, ignoring failures.
  void tryOpen();
  // Closes every open entry mutex (ignoring results).
  void close();
  // remove() on every open entry mutex.
  void remove();

private:
  QSXShGlobalEntryList &list_;
  int count_;
  int built_ = 0;
  QSXComEntrySem **sems_ = nullptr;
};

// The server semaphores of one process: event C, then mutexes A and B. Building or resetting
// leaves all three closed and zeroed.
struct QSXComSrvSemSet {
  QSXOSEventSem eventC;
  QSXOSMutexSem mutexA;
  QSXOSMutexSem mutexB;
  void reset() {
    eventC.init();
    mutexA.init();
    mutexB.init();
  }
};

// Operates a server semaphore set (the list's own). One thread at a time.
class QSXComSrvSemHandler {
public:
  explicit QSXComSrvSemHandler(QSXComSrvSemSet &set) : set_(&set) {}

  // Creates mutex A, mutex B and event C under (key text, 'A'/'B'/'C'). On a failure closes all
  // three, resets the set and throws 1050 with the failing call's code.
  void create(const QSXSharedKey &key);
  // Opens the three; 1068 with the failing call's code (nothing is closed).
  void open(const QSXSharedKey &key);
  // Closes A, B and C, always all three; 1060 with the last non-zero code (C's over B's over A's).
  void close();
  // Requests mutex A or B without time limit / releases it; other values do nothing. 1052.
  void lock(QSX_COM_SRV_MUTEX which);
  void unlock(QSX_COM_SRV_MUTEX which);
  void reset();
  void post();
  // Waits up to 10 seconds on event C: 0 posted, 258 time-out, else the error.
  int wait(unsigned long ms = 10000);
  // Nothing to do: the named objects of the set vanish with the last process that holds them.
  void remove() {}
  QSXComSrvSemSet &get_set() { return *set_; }

private:
  QSXComSrvSemSet *set_;
};
