// The named semaphores of the server: the per-index administration element (QSXAtOSSemElement,
// QSXAtElementSemHandler, QSXAtOSSemList, QSXInUseCounter) and the instance-wide base set of the
// master base (QSXBaseSemSet, QSXBaseSemHandler).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/shm/semaphore.h"
#include "services/shm/sharedkey.h"

class QSXMtBase;

// The mutex ids of an administration element (values never renumbered).
enum QSX_AT_SEM_MUTEX : int {
  QSX_AT_FUNCTION = 0,    // run indicator of update, reorganisation, clean-up and clear
  QSX_AT_HANDOVER = 1,    // hand-over to a background program
  QSX_AT_AUTOMATIC = 2,   // run indicator of the automatic function
  QSX_AT_PERIODIC = 3,    // run indicator of the periodic functions
  QSX_AT_DOCERROR = 4,    // document error table (indexing messages)
  QSX_AT_DOCINPUT = 5,    // document input table
  QSX_AT_QUEUE = 6,       // request queue
  QSX_AT_ELEMENT = 7,     // element lock
  QSX_AT_DBRESERVE = 8,   // database reservation
};
enum QSX_AT_SEM_EVENT : int { QSX_AT_PROC_EVENT = 0 };
// The four database copies whose users an element counts.
enum QSXDataBase : int { QSX_DB_P1 = 0, QSX_DB_P2 = 1, QSX_DB_U1 = 2, QSX_DB_U2 = 3 };
enum QSX_BASE_SEM_EVENT : int { QSX_BASE_ANSWER = 0, QSX_BASE_REQUEST = 1 };
enum QSX_BASE_SEM_MUTEX : int { QSX_BASE_MASTER = 0, QSX_BASE_PROCESS = 1 };

// The waits of the server's semaphores, in milliseconds (and the pause of the database waits in
// seconds). Process-wide; tests shorten them.
struct QSXSemTimeouts {
  int lockMs = 600000;        // element, queue, message-table and master locks
  int handOverMs = 60000;     // hand-over mutex and event
  int daemonAnswerMs = 10000; // base event 0
  int dbPauseSeconds = 3;     // pause between two looks of a database wait
  int dbWaitSeconds = 10;     // bound of a database wait (10000 ms)
  int stopPauseMs = 3000;     // pauses of the daemon stop between its steps
  int suspendPauseMs = 5000;  // pause of a suspension before its processes are killed
  int queuePauseMs = 3000;    // pause between two tries of a busy request queue
};
QSXSemTimeouts &qsxSemTimeouts();

// The calling thread's id (the Linux tid).
uint32_t get_currentThreadID();

// Users of one database copy in this process. Not shared between processes.
class QSXInUseCounter {
public:
  void clear() { count_ = 0; }
  // count + 1; 0 (-1 when the count would overflow).
  int increment();
  // A count of 0 stays 0 and answers -1; else count - 1 and 0.
  int decrement();
  // 0 when the count is 0; else looks again after `pauseSeconds`, up to tries + 1 looks in all,
  // and answers 258 when it never became 0 (at once for tries < 0).
  unsigned long waitForZero(int tries, int pauseSeconds = 3);
  int32_t get_count() const { return count_; }

private:
  int32_t count_ = 0;
};

// This process's handles of one index's named objects and its in-use counters. Mutex positions:
// 0 I (hand-over), 1 A (element lock), 2 B (queue), 3 C (document errors), 4 D (document
// input), 5 F (database reservation), 6 E (function run indicator), 7 G (automatic), 8 H
// (periodic); the event is J. Operating-system handles are per process, so the element never
// lives in shared memory.
class QSXAtOSSemElement {
public:
  QSXAtOSSemElement() { init(); }
  // Returns the ten objects to their unopened state and clears the counters (closes nothing).
  void init();

  QSXOSEventSem event;
  QSXOSMutexSem mutexes[9];
  QSXInUseCounter counters[4];
};

// Keeping elements open. Every search opens the named objects of its index's element several
// times and closes them again; while nothing else in the process holds them each open and close
// maps and unmaps ten objects (the unmaps flush the TLB of every processor the process ran on).
// While keeping is on, the first open of an element's objects also opens a second set of handles
// that stays open, so the later opens and closes in this process find the objects open. The
// daemon holds every element's objects for the instance's whole life, so this changes no object's
// life; qsxReleaseElementSemaphores closes the kept handles (a worker does at the end of each
// conversation).
void qsxKeepElementSemaphores(bool on);
void qsxReleaseElementSemaphores();
// The number of elements whose objects are kept open.
size_t qsxKeptElementSemaphores();
// Keeps elements open for its own life: on when made; when it ends the kept handles are
// released and keeping is off.
struct QSXKeepElementSemaphores {
  QSXKeepElementSemaphores() { qsxKeepElementSemaphores(true); }
  ~QSXKeepElementSemaphores() {
    qsxReleaseElementSemaphores();
    qsxKeepElementSemaphores(false);
  }
  QSXKeepElementSemaphores(const QSXKeepElementSemaphores &) = delete;
  QSXKeepElementSemaphores &operator=(const QSXKeepElementSemaphores &) = delete;
};

// The operations on the named objects of one administration element. Holds a reference to the
// element; owns nothing. One thread per process.
struct QSXKeptElement;
class QSXAtElementSemHandler {
public:
  explicit QSXAtElementSemHandler(QSXAtOSSemElement &element) : element_(&element) {}
  QSXAtElementSemHandler(const QSXAtElementSemHandler &) = delete;
  QSXAtElementSemHandler &operator=(const QSXAtElementSemHandler &) = delete;
  ~QSXAtElementSemHandler();

  // Creates the ten objects under `key` (mutexes A..I, then event J); on a failure closes all
  // ten, clears the element and throws 1050 with the result.
  void create(const QSXSharedKey &key);
  // Opens the ten objects in the same order; 1068 with the result at the first failure (those
  // opened before stay open until close).
  void open(const QSXSharedKey &key);
  // Closes all ten, even after a failure; 1060 with the last failing result.
  void close();
  // True when the element's objects are open.
  bool isOpen() const { return element_->event.get_ID() != 0; }

  // Takes the mutex: run indicators and the database reservation (0, 2, 3, 8) with one try
  // (held elsewhere: 1052); the others wait (time-out: 1061; failure: the id's error).
  void lock(QSX_AT_SEM_MUTEX id);
  void unlock(QSX_AT_SEM_MUTEX id);
  // 1 when the mutex is held by another process (or by this object), 0 when it is free or its
  // holder ended (abandoned); the id's error when the test fails. Id 1 answers 0.
  unsigned long isRunning(QSX_AT_SEM_MUTEX id);
  // Takes the hand-over mutex, then resets the event (1062 on failure; the mutex is given back).
  void reset2Proc(QSX_AT_SEM_EVENT e);
  // Posts the event (1062 on failure).
  void post2proc(QSX_AT_SEM_EVENT e);
  // Waits for the event (hand-over time-out), then releases the hand-over mutex whatever the
  // wait gave: time-out 1061, failure 1062.
  void wait2Proc(QSX_AT_SEM_EVENT e);
  // The same wait in steps of `stepMs`; between steps `alive(user)` tells whether the process
  // that is to post is still there: when it answers false the wait ends with 1062.
  void wait2Proc(QSX_AT_SEM_EVENT e, bool (*alive)(void *), void *user, int stepMs = 500);
  void increase(QSXDataBase db);
  // A counter at 0 stays 0 and throws its error (1054-1057) with the insert "-1".
  void decrease(QSXDataBase db);
  // Waits until the counter is 0, bounded by the database wait of qsxSemTimeouts() (time-out:
  // 1061).
  void waitForDB(QSXDataBase db);

  QSXAtOSSemElement &element() { return *element_; }

private:
  QSXAtOSSemElement *element_;
  QSXKeptElement *borrowed_ = nullptr;  // the kept element whose handles the element holds
};

// An ordered list of elements; the destructor closes the objects of every element.
class QSXAtOSSemList {
public:
  ~QSXAtOSSemList();
  void add(const QSXAtOSSemElement &e) { list_.push_back(e); }
  size_t size() const { return list_.size(); }
  QSXAtOSSemElement &at(size_t i) { return list_[i]; }

private:
  std::vector<QSXAtOSSemElement> list_;
};

// This process's handles of the master base's set: mutex C, event A (daemon answer), event B
// (request to the daemon).
struct QSXBaseSemSet {
  QSXOSMutexSem mutex;
  QSXOSEventSem events[2];
  void init() {
    mutex.init();
    events[0].init();
    events[1].init();
  }
};

// The operations on the base set and on the master-table mutex (key id E of the settings).
class QSXBaseSemHandler {
public:
  explicit QSXBaseSemHandler(QSXMtBase *owner = nullptr) : owner_(owner) {}
  QSXBaseSemHandler(const QSXBaseSemHandler &o) : owner_(o.owner_), set_(o.set_) {}
  QSXBaseSemHandler &operator=(const QSXBaseSemHandler &) = delete;

  void set_owner(QSXMtBase *owner) { owner_ = owner; }
  void set_semSet(QSXBaseSemSet *set) { set_ = set; }
  QSXBaseSemSet *get_semSet() const { return set_; }
  // Clears the set's handles before they are created.
  void initSet() {
    if (set_) set_->init();
  }

  // Event 0 waits the daemon-answer time, event 1 without limit: time-out 1061, else 1065 / 1066.
  void wait(QSX_BASE_SEM_EVENT e);
  void post(QSX_BASE_SEM_EVENT e);
  void reset(QSX_BASE_SEM_EVENT e);
  // 1 when the event is not posted, 0 when it was (and is now reset).
  unsigned long query(QSX_BASE_SEM_EVENT e);
  // Mutex 0 (master) or 1 (process table), lock time-out: 1061, else 1063 / 1064.
  void lock(QSX_BASE_SEM_MUTEX m);
  void unlock(QSX_BASE_SEM_MUTEX m);
  // 1 when the mutex was left by a holder that ended without releasing it (it is free now).
  int isAbandoned(QSX_BASE_SEM_MUTEX m);
  // Event A, event B, mutex C under `key`: create (1050; on a failure nothing stays open), open
  // (1068), close (1060).
  void create(const QSXSharedKey &key);
  void open(const QSXSharedKey &key);
  void close();

  // The master-table mutex alone; 0 or the system result (remove: always 0, the mutex vanishes
  // with its last holder).
  int createMasterMutex(const QSXSharedKey &key) { return master_.create(key); }
  int openMasterMutex(const QSXSharedKey &key) { return master_.open(key); }
  int closeMasterMutex() { return master_.close(); }
  int removeMasterMutex() { return master_.remove(); }
  QSXOSMutexSem &masterMutex() { return master_; }

private:
  QSXOSMutexSem *mutexOf(QSX_BASE_SEM_MUTEX m);
  QSXMtBase *owner_;
  QSXBaseSemSet *set_ = nullptr;
  QSXOSMutexSem master_;
};
