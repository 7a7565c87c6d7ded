// QSXOSEventSem and QSXOSMutexSem: named events and mutexes of a shared key ("SEM32" + key + id).
#pragma once
#include <cstdint>

#include "services/shm/namedobject.h"
#include "services/shm/sharedkey.h"

// A named event with automatic reset, held by handle. A plain handle holder: copying copies the
// handle value, the destructor does not close it; the owner calls close() once. Every operation
// returns 0 or an errno value (EBADF without a valid handle). One process may use it from one
// thread at a time; any number of processes use the same named event at once.
class QSXOSEventSem {
public:
  QSXOSEventSem() { init(); }
  // Clears the handle (without closing it).
  void init() { handle_ = 0; }

  // Creates the event "SEM32" + key + id, not signalled; an event of that name that a live
  // process holds is opened instead, which also counts as success.
  int create(const QSXSharedKey &key);
  // Opens the existing event; ENOENT when no live process holds it.
  int open(const QSXSharedKey &key);
  // The same by full object name (for events not named by a shared key).
  int createByName(const char *objectName);
  int openByName(const char *objectName);
  // Opens the event `ref` names again while this process has it open (qsxNamedReopen): 0,
  // ENOENT when the reference is dead (open by key instead).
  int reopen(const QSXNamedRef &ref) { return qsxNamedReopen(ref, QSXNamedKind::event, &handle_); }
  // The reference of the open event (empty without one).
  QSXNamedRef ref() const { return qsxNamedRefOf(handle_); }
  int post();
  int reset();
  // 0 when signalled (the signal is consumed), QSX_WAIT_TIMEOUT (258) when `milliseconds` ran out,
  // else the errno value. A negative time waits without limit.
  int wait(int milliseconds);
  // Tests without waiting: signalled gives notPosted = 0 and resets the event (result of the
  // reset); not signalled gives notPosted = 1 and 0; a failed test gives notPosted = 0 and the
  // error.
  int query(unsigned long &notPosted);
  // Closes the handle (and clears it). 0 or EBADF.
  int close();
  // Nothing to do, always 0: a named object vanishes with its last holder, so there is nothing
  // to remove, and the keyless create and open have no name to act on (create(key) and
  // open(key) make and find the object).
  int remove() { return 0; }
  int create() { return 0; }
  int open() { return 0; }
  QSXObjHandle get_ID() const { return handle_; }
  QSXOSEventSem &operator=(const QSXOSEventSem &o) {
    handle_ = o.handle_;
    return *this;
  }
  QSXOSEventSem(const QSXOSEventSem &) = default;
  bool operator==(const QSXOSEventSem &o) const { return handle_ == o.handle_; }
  bool operator!=(const QSXOSEventSem &o) const { return handle_ != o.handle_; }

private:
  QSXObjHandle handle_;
};

// A named recursive mutex, held by handle, with the owner fields and request count of this
// object's own requests (other objects and processes see nothing of them). Four 32-bit words.
// A plain handle holder like QSXOSEventSem (assignment copies the handle only). A mutex whose
// holder ended without releasing it is abandoned: the next request obtains it.
class QSXOSMutexSem {
public:
  QSXOSMutexSem() { init(); }
  // Clears handle, owner process, owner thread and request count (without closing anything).
  void init() {
    handle_ = 0;
    ownerPid_ = 0;
    ownerTid_ = 0;
    requestCount_ = 0;
  }

  // Creates the mutex "SEM32" + key + id, not owned; one that a live process holds is opened.
  int create(const QSXSharedKey &key);
  // Opens the existing mutex; ENOENT when no live process holds it.
  int open(const QSXSharedKey &key);
  int createByName(const char *objectName);
  int openByName(const char *objectName);
  // Opens the mutex `ref` names again while this process has it open (qsxNamedReopen): 0,
  // ENOENT when the reference is dead (open by key instead).
  int reopen(const QSXNamedRef &ref) { return qsxNamedReopen(ref, QSXNamedKind::mutex, &handle_); }
  // The reference of the open mutex (empty without one).
  QSXNamedRef ref() const { return qsxNamedRefOf(handle_); }
  // Waits for the mutex (0 tries once, < 0 without limit). Obtained (also when abandoned): records
  // owner process and thread, adds 1 to the request count, returns 0. Time ran out: 258, nothing
  // recorded. Failure: the errno value.
  int request(int milliseconds);
  // Releases: on success subtracts 1 from the request count and clears the owner fields when it
  // reaches 0; a failure (EPERM: not held by this thread) changes nothing.
  int release();
  // Tests without waiting. Held elsewhere: held = 1, 0. Obtainable: held = 0 (1 when this object
  // has requests outstanding and records the calling process and thread), the test acquisition is
  // undone, result of the release. Abandoned: held = 0, the test acquisition is undone (the mutex
  // is free and consistent again), result QSX_WAIT_ABANDONED (128). Failure: held = 0 and errno.
  int query(unsigned long &held);
  int close();
  // Nothing to do, always 0, as for QSXOSEventSem: the mutex vanishes with its last holder.
  int remove() { return 0; }
  int create() { return 0; }
  int open() { return 0; }
  QSXObjHandle get_ID() const { return handle_; }
  uint32_t get_ownerProcess() const { return ownerPid_; }
  uint32_t get_ownerThread() const { return ownerTid_; }
  int32_t get_requestCount() const { return requestCount_; }
  QSXOSMutexSem(const QSXOSMutexSem &) = default;
  QSXOSMutexSem &operator=(const QSXOSMutexSem &o) {
    handle_ = o.handle_;
    return *this;
  }
  bool operator==(const QSXOSMutexSem &o) const { return handle_ == o.handle_; }
  bool operator!=(const QSXOSMutexSem &o) const { return handle_ != o.handle_; }

private:
  QSXObjHandle handle_;
  uint32_t ownerPid_;
  uint32_t ownerTid_;
  int32_t requestCount_;
};
static_assert(sizeof(QSXOSMutexSem) == 16, "QSXOSMutexSem is four 32-bit words");
static_assert(sizeof(QSXOSEventSem) == 4, "QSXOSEventSem is one 32-bit handle");
