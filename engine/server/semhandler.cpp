// qsxeatsd / qsxebssd: the named semaphores of an index's administration element and of the
// master base.
//
// Design. Every index has one event and nine mutexes, named "SEM32" + key + letter where the key
// is the instance path followed by the index's administration position in decimal; the instance
// has two events and a mutex under the key instance path + "base", and the master-table mutex
// (key id E of the settings). The objects are the named objects of the common services: they live
// while a process holds them, and a mutex whose holder ended is handed on as abandoned.
//
// Letters and roles of an element (mutex id -> position -> letter):
//   7 -> 1 A element lock          6 -> 2 B request queue        4 -> 3 C document errors
//   5 -> 4 D document input        8 -> 5 F database reservation 0 -> 6 E function run indicator
//   2 -> 7 G automatic function    3 -> 8 H periodic functions   1 -> 0 I hand-over
//   event J: hand-over event.
// The hand-over mutex is object I of its own, so a starter that waits up to a minute for its
// background program never blocks the request queue (object B).
//
// Invariants. (1) Run indicators (0, 2, 3) and the database reservation (8) are taken with one
// try and held for the whole run of their function, so a free run indicator beside a set start
// time marks a function whose process ended. (2) A failed operation leaves nothing held: a
// reset2Proc whose reset fails gives the hand-over mutex back; wait2Proc releases it on every
// path. (3) The in-use counters are plain per-process integers: they count this process's own
// running searches, which a single-threaded process cannot end while it waits, so a database
// wait (waitForDB) is bounded to 10000 ms (QSXSemTimeouts::dbWaitSeconds), and no caller waits
// for a database while it holds the element lock.
//
// Handles are per process (QSXAtOSSemElement, QSXBaseSemSet); no handle is ever stored in shared
// memory. An element's objects are opened for every search: the process notes references to
// them by element key and reopens an object through its reference while the process still has it
// open, which gives the handle an open by name would give; otherwise (the object was closed
// meanwhile, perhaps removed and made anew by a restarted instance) it opens by name.
#include "engine/server/semhandler.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/os/process.h"
#include "common/os/system.h"
#include "services/error/exception.h"
#include "services/shm/namedobject.h"

namespace {

const char kAtModule[] = "qsxeatsd";
const char kBaseModule[] = "qsxebssd";

// Position of each mutex id, its lock time-out kind and its error.
struct MutexRole {
  int position;
  int kind;  // 0 one try, 1 lock time-out, 2 hand-over time-out
  unsigned long error;
};
const MutexRole kRoles[9] = {
    {6, 0, 1052}, {0, 2, 1062}, {7, 0, 1052}, {8, 0, 1052}, {3, 1, 1059},
    {4, 1, 1058}, {2, 1, 1051}, {1, 1, 1053}, {5, 0, 1052},
};
// Creation and opening order: letters A..I and their positions.
const char kLetters[9] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'};
const int kLetterPosition[9] = {1, 2, 3, 4, 6, 5, 7, 8, 0};
const unsigned long kCounterErrors[4] = {1054, 1055, 1056, 1057};

std::string num(long v) { return std::to_string(v); }

[[noreturn]] void atThrow(unsigned long id, const char *method, unsigned long line, int rc = -1) {
  std::string fn = std::string("QSXAtElementSemHandler::") + method;
  if (rc >= 0)
    qsxRaise(QSXException(id, num(rc).c_str()), kAtModule, fn.c_str(), line);
  qsxRaise(QSXException(id), kAtModule, fn.c_str(), line);
}

[[noreturn]] void baseThrow(unsigned long id, const char *method, unsigned long line, int rc = -1) {
  std::string fn = std::string("QSXBaseSemHandler::") + method;
  if (rc >= 0)
    qsxRaise(QSXException(id, num(rc).c_str()), kBaseModule, fn.c_str(), line);
  qsxRaise(QSXException(id), kBaseModule, fn.c_str(), line);
}

bool validMutex(int id) { return id >= 0 && id <= 8; }

} // namespace

QSXSemTimeouts &qsxSemTimeouts() {
  static QSXSemTimeouts t;
  return t;
}

uint32_t get_currentThreadID() { return OsClThreadProperty().getId(); }

int QSXInUseCounter::increment() {
  if (count_ == INT32_MAX) return -1;
  ++count_;
  return 0;
}

int QSXInUseCounter::decrement() {
  if (count_ <= 0) {
    count_ = 0;
    return -1;
  }
  --count_;
  return 0;
}

unsigned long QSXInUseCounter::waitForZero(int tries, int pauseSeconds) {
  if (count_ == 0) return 0;
  if (tries < 0) return QSX_WAIT_TIMEOUT;
  for (int i = 0; i <= tries; ++i) {
    osSleepSeconds(static_cast<unsigned long>(pauseSeconds > 0 ? pauseSeconds : 0));
    if (count_ == 0) return 0;
  }
  return QSX_WAIT_TIMEOUT;
}

void QSXAtOSSemElement::init() {
  event.init();
  for (auto &m : mutexes) m.init();
  for (auto &c : counters) c.clear();
}

void QSXAtElementSemHandler::create(const QSXSharedKey &key) {
  int rc = 0;
  for (int i = 0; i < 9 && rc == 0; ++i)
    rc = element_->mutexes[kLetterPosition[i]].create(QSXSharedKey(key.get_key(), kLetters[i]));
  if (rc == 0) rc = element_->event.create(QSXSharedKey(key.get_key(), 'J'));
  if (rc != 0) {
    for (int i = 0; i < 9; ++i) {
      QSXOSMutexSem &m = element_->mutexes[kLetterPosition[i]];
      if (m.get_ID() != 0) (void)m.close();
    }
    if (element_->event.get_ID() != 0) (void)element_->event.close();
    element_->init();
    atThrow(1050, "create(const QSXSharedKey&)", __LINE__, rc);
  }
}

namespace {

// References to the ten objects of the elements this process opened, by element key, so that
// the next open of an element finds its objects without building and looking up ten names. A
// reference reopens its object only while this process still has it open (the object the name
// names then); a dead one falls back to the name. Kept per process: a forked child starts
// empty (its references would be dead in any case). Bounded: emptied when it holds too many.
struct ElementRefs {
  QSXNamedRef mutexes[9];  // in creation order (letters A..I)
  QSXNamedRef event;
};
struct ElementRefCache {
  std::mutex mu;
  uint32_t process = 0;
  std::unordered_map<std::string, ElementRefs> byKey;
};
constexpr size_t kElementRefsMax = 1024;
ElementRefCache &elementRefs() {
  static ElementRefCache *c = new ElementRefCache;  // never destroyed: used at exit
  return *c;
}

// The references noted for `key` in this process; false when none are.
bool findElementRefs(const std::string &key, ElementRefs *out) {
  ElementRefCache &c = elementRefs();
  std::lock_guard<std::mutex> g(c.mu);
  if (c.process != osCurrentProcessId()) return false;
  auto it = c.byKey.find(key);
  if (it == c.byKey.end()) return false;
  *out = it->second;
  return true;
}

void noteElementRefs(const std::string &key, const QSXAtOSSemElement &e) {
  ElementRefs refs;
  for (int i = 0; i < 9; ++i) refs.mutexes[i] = e.mutexes[kLetterPosition[i]].ref();
  refs.event = e.event.ref();
  ElementRefCache &c = elementRefs();
  std::lock_guard<std::mutex> g(c.mu);
  const uint32_t process = osCurrentProcessId();
  if (c.process != process || c.byKey.size() >= kElementRefsMax) {
    c.byKey.clear();
    c.process = process;
  }
  c.byKey[key] = refs;
}

// Opens the ten objects of `key` into `e` in creation order; 0 or the first failure (those opened
// before stay open). Each object is reopened through its reference while this process has it
// open, else opened by its name; the result is the same either way.
int openElement(QSXAtOSSemElement &e, const QSXSharedKey &key) {
  ElementRefs refs;
  const bool known = findElementRefs(key.get_key(), &refs);
  bool allByRef = known;
  int rc = 0;
  for (int i = 0; i < 9 && rc == 0; ++i) {
    QSXOSMutexSem &m = e.mutexes[kLetterPosition[i]];
    rc = known ? m.reopen(refs.mutexes[i]) : ENOENT;
    if (rc == ENOENT) {
      allByRef = false;
      rc = m.open(QSXSharedKey(key.get_key(), kLetters[i]));
    }
  }
  if (rc == 0) {
    rc = known ? e.event.reopen(refs.event) : ENOENT;
    if (rc == ENOENT) {
      allByRef = false;
      rc = e.event.open(QSXSharedKey(key.get_key(), 'J'));
    }
  }
  if (rc == 0 && !allByRef) noteElementRefs(key.get_key(), e);
  return rc;
}

// Closes what `e` has open; 0 or the last failure.
int closeElement(QSXAtOSSemElement &e) {
  int last = 0;
  for (int i = 0; i < 9; ++i) {
    QSXOSMutexSem &m = e.mutexes[kLetterPosition[i]];
    if (m.get_ID() == 0) continue;
    int rc = m.close();
    if (rc != 0) last = rc;
    m.init();
  }
  if (e.event.get_ID() != 0) {
    int rc = e.event.close();
    if (rc != 0) last = rc;
    e.event.init();
  }
  return last;
}

} // namespace

// A kept element: its handles, the handlers that use them now, and whether it was let go while
// some still did (the last of them forgets it then, closing the handles when they are still
// this process's).
struct QSXKeptElement {
  QSXAtOSSemElement element;
  int borrowers = 0;
  bool released = false;
  bool closeAtLast = false;
};

namespace {

// The kept handles by element key (see qsxKeepElementSemaphores). One thread per process.
struct KeptElements {
  bool on = false;
  uint32_t process = 0;  // the process that opened them (a forked child has none of them)
  std::map<std::string, QSXKeptElement, std::less<>> elements;
};
KeptElements &kept() {
  static KeptElements *k = new KeptElements;  // never destroyed: exit gives the handles back
  return *k;
}

// Lets go of every kept element: closed (with `close`) and forgotten now, or, while handlers
// still use it, by the last of them.
void letGo(KeptElements &k, bool close) {
  for (auto it = k.elements.begin(); it != k.elements.end();) {
    if (it->second.borrowers > 0) {
      it->second.released = true;
      it->second.closeAtLast = close;
      ++it;
      continue;
    }
    if (close) (void)closeElement(it->second.element);
    it = k.elements.erase(it);
  }
}

// The kept elements of this process. After a fork the parent's handles are gone: its elements
// are let go without closing.
KeptElements &keptHere() {
  KeptElements &k = kept();
  const uint32_t process = osCurrentProcessId();
  if (k.process != process) {
    letGo(k, false);
    k.process = process;
  }
  return k;
}

void keepElement(const QSXSharedKey &key) {
  if (!kept().on) return;
  KeptElements &k = keptHere();
  if (k.elements.count(key.get_key())) return;
  QSXAtOSSemElement e;
  if (openElement(e, key) != 0) {
    (void)closeElement(e);  // kept or not, the search goes on with its own handles
    return;
  }
  k.elements[key.get_key()].element = e;
}

// The kept element of `key` for one more handler, or null when none is kept.
QSXKeptElement *borrowKept(const QSXSharedKey &key) {
  if (!kept().on) return nullptr;
  KeptElements &k = keptHere();
  auto it = k.elements.find(key.get_key());
  if (it == k.elements.end() || it->second.released) return nullptr;
  ++it->second.borrowers;
  return &it->second;
}

// A handler is done with a kept element; the last one forgets an element let go meanwhile.
void giveBack(QSXKeptElement *e) {
  if (--e->borrowers > 0 || !e->released) return;
  KeptElements &k = kept();
  for (auto it = k.elements.begin(); it != k.elements.end(); ++it) {
    if (&it->second != e) continue;
    if (e->closeAtLast) (void)closeElement(e->element);
    k.elements.erase(it);
    return;
  }
}

} // namespace

void qsxKeepElementSemaphores(bool on) { kept().on = on; }

void qsxReleaseElementSemaphores() { letGo(keptHere(), true); }

size_t qsxKeptElementSemaphores() { return kept().elements.size(); }

QSXAtElementSemHandler::~QSXAtElementSemHandler() {
  if (borrowed_) giveBack(borrowed_);
}

void QSXAtElementSemHandler::open(const QSXSharedKey &key) {
  // While the process keeps the element open, its handles serve: they name the same objects
  // that an open would find (nobody removes a name that a live process holds).
  if (!borrowed_) {
    if (QSXKeptElement *k = borrowKept(key)) {
      element_->event = k->element.event;
      for (int i = 0; i < 9; ++i) element_->mutexes[i] = k->element.mutexes[i];
      borrowed_ = k;
      return;
    }
  }
  int rc = openElement(*element_, key);
  if (rc != 0) atThrow(1068, "open(const QSXSharedKey&)", __LINE__, rc);
  keepElement(key);
}

void QSXAtElementSemHandler::close() {
  if (borrowed_) {
    // The kept handles stay open; the element forgets them.
    element_->event.init();
    for (QSXOSMutexSem &m : element_->mutexes) m.init();
    QSXKeptElement *k = borrowed_;
    borrowed_ = nullptr;
    giveBack(k);
    return;
  }
  int last = closeElement(*element_);
  if (last != 0) atThrow(1060, "close()", __LINE__, last);
}

void QSXAtElementSemHandler::lock(QSX_AT_SEM_MUTEX id) {
  if (!validMutex(id)) return;
  const MutexRole &r = kRoles[id];
  int ms = r.kind == 0 ? 0 : (r.kind == 1 ? qsxSemTimeouts().lockMs : qsxSemTimeouts().handOverMs);
  int rc = element_->mutexes[r.position].request(ms);
  if (rc == 0) return;
  if (r.kind == 0) atThrow(1052, "lock(QSX_AT_SEM_MUTEX)", __LINE__, rc);
  if (rc == QSX_WAIT_TIMEOUT) atThrow(1061, "lock(QSX_AT_SEM_MUTEX)", __LINE__);
  atThrow(r.error, "lock(QSX_AT_SEM_MUTEX)", __LINE__, rc);
}

void QSXAtElementSemHandler::unlock(QSX_AT_SEM_MUTEX id) {
  if (!validMutex(id)) return;
  int rc = element_->mutexes[kRoles[id].position].release();
  if (rc != 0) atThrow(kRoles[id].error, "unlock(QSX_AT_SEM_MUTEX)", __LINE__, rc);
}

unsigned long QSXAtElementSemHandler::isRunning(QSX_AT_SEM_MUTEX id) {
  if (!validMutex(id) || id == QSX_AT_HANDOVER) return 0;
  unsigned long held = 0;
  int rc = element_->mutexes[kRoles[id].position].query(held);
  if (rc == 0) return held ? 1 : 0;
  if (rc == QSX_WAIT_ABANDONED) return 0;
  atThrow(kRoles[id].error, "isRunning(QSX_AT_SEM_MUTEX)", __LINE__, rc);
}

void QSXAtElementSemHandler::reset2Proc(QSX_AT_SEM_EVENT e) {
  if (e != QSX_AT_PROC_EVENT) return;
  lock(QSX_AT_HANDOVER);
  int rc = element_->event.reset();
  if (rc != 0 && rc != 300) {
    (void)element_->mutexes[kRoles[QSX_AT_HANDOVER].position].release();
    atThrow(1062, "reset2Proc(QSX_AT_SEM_EVENT)", __LINE__, rc);
  }
}

void QSXAtElementSemHandler::post2proc(QSX_AT_SEM_EVENT e) {
  if (e != QSX_AT_PROC_EVENT) return;
  int rc = element_->event.post();
  if (rc != 0 && rc != 299) atThrow(1062, "post2proc(QSX_AT_SEM_EVENT)", __LINE__, rc);
}

void QSXAtElementSemHandler::wait2Proc(QSX_AT_SEM_EVENT e) { wait2Proc(e, nullptr, nullptr); }

void QSXAtElementSemHandler::wait2Proc(QSX_AT_SEM_EVENT e, bool (*alive)(void *), void *user,
                                       int stepMs) {
  if (e != QSX_AT_PROC_EVENT) return;
  const int total = qsxSemTimeouts().handOverMs;
  int rc = QSX_WAIT_TIMEOUT;
  bool gone = false;
  if (!alive) {
    rc = element_->event.wait(total);
  } else {
    int step = stepMs > 0 ? stepMs : 500;
    for (int waited = 0; waited < total || total < 0;) {
      int ms = total < 0 ? step : std::min(step, total - waited);
      rc = element_->event.wait(ms);
      if (rc != QSX_WAIT_TIMEOUT) break;
      waited += ms;
      if (!alive(user)) {
        // One more look: the program may have posted just before it ended.
        rc = element_->event.wait(0);
        gone = rc == QSX_WAIT_TIMEOUT;
        break;
      }
    }
  }
  (void)element_->mutexes[kRoles[QSX_AT_HANDOVER].position].release();
  if (rc == 0) return;
  if (gone) atThrow(1062, "wait2Proc(QSX_AT_SEM_EVENT)", __LINE__, 0);
  if (rc == QSX_WAIT_TIMEOUT) atThrow(1061, "wait2Proc(QSX_AT_SEM_EVENT)", __LINE__);
  atThrow(1062, "wait2Proc(QSX_AT_SEM_EVENT)", __LINE__, rc);
}

void QSXAtElementSemHandler::increase(QSXDataBase db) {
  if (db < 0 || db > 3) return;
  if (element_->counters[db].increment() != 0)
    atThrow(kCounterErrors[db], "increase(QSXDataBase)", __LINE__, 0);
}

void QSXAtElementSemHandler::decrease(QSXDataBase db) {
  if (db < 0 || db > 3) return;
  if (element_->counters[db].decrement() != 0) {
    std::string fn = "QSXAtElementSemHandler::decrease(QSXDataBase)";
    qsxRaise(QSXException(kCounterErrors[db], "-1"), kAtModule, fn.c_str(), __LINE__);
  }
}

void QSXAtElementSemHandler::waitForDB(QSXDataBase db) {
  if (db < 0 || db > 3) return;
  const QSXSemTimeouts &t = qsxSemTimeouts();
  int pause = t.dbPauseSeconds > 0 ? t.dbPauseSeconds : 1;
  int tries = t.dbWaitSeconds / pause;
  unsigned long rc = element_->counters[db].waitForZero(tries, t.dbPauseSeconds);
  if (rc == QSX_WAIT_TIMEOUT) atThrow(1061, "waitForDB(QSXDataBase)", __LINE__);
  if (rc != 0) atThrow(kCounterErrors[db], "waitForDB(QSXDataBase)", __LINE__, static_cast<int>(rc));
}

QSXAtOSSemList::~QSXAtOSSemList() {
  for (auto &e : list_) {
    try {
      QSXAtElementSemHandler(e).close();
    } catch (const QSXException &) {
      // Logged by the throw sequence; a destructor goes on.
    }
  }
}

QSXOSMutexSem *QSXBaseSemHandler::mutexOf(QSX_BASE_SEM_MUTEX m) {
  if (m == QSX_BASE_MASTER) return &master_;
  if (m == QSX_BASE_PROCESS && set_) return &set_->mutex;
  return nullptr;
}

void QSXBaseSemHandler::wait(QSX_BASE_SEM_EVENT e) {
  if ((e != 0 && e != 1) || !set_) return;
  int rc = set_->events[e].wait(e == 0 ? qsxSemTimeouts().daemonAnswerMs : -1);
  if (rc == 0) return;
  if (rc == QSX_WAIT_TIMEOUT) baseThrow(1061, "wait(QSX_BASE_SEM_EVENT)", __LINE__);
  baseThrow(e == 0 ? 1065 : 1066, "wait(QSX_BASE_SEM_EVENT)", __LINE__, rc);
}

void QSXBaseSemHandler::post(QSX_BASE_SEM_EVENT e) {
  if ((e != 0 && e != 1) || !set_) return;
  int rc = set_->events[e].post();
  if (rc != 0) baseThrow(e == 0 ? 1065 : 1066, "post(QSX_BASE_SEM_EVENT)", __LINE__, rc);
}

void QSXBaseSemHandler::reset(QSX_BASE_SEM_EVENT e) {
  if ((e != 0 && e != 1) || !set_) return;
  int rc = set_->events[e].reset();
  if (rc != 0 && rc != 300) baseThrow(e == 0 ? 1065 : 1066, "reset(QSX_BASE_SEM_EVENT)", __LINE__, rc);
}

unsigned long QSXBaseSemHandler::query(QSX_BASE_SEM_EVENT e) {
  if ((e != 0 && e != 1) || !set_) return 0;
  unsigned long notPosted = 0;
  int rc = set_->events[e].query(notPosted);
  if (rc != 0) baseThrow(e == 0 ? 1065 : 1066, "query(QSX_BASE_SEM_EVENT)", __LINE__, rc);
  return notPosted;
}

void QSXBaseSemHandler::lock(QSX_BASE_SEM_MUTEX m) {
  QSXOSMutexSem *mx = mutexOf(m);
  if (!mx) return;
  int rc = mx->request(qsxSemTimeouts().lockMs);
  if (rc == 0) return;
  if (rc == QSX_WAIT_TIMEOUT) baseThrow(1061, "lock(QSX_BASE_SEM_MUTEX)", __LINE__);
  baseThrow(m == QSX_BASE_MASTER ? 1063 : 1064, "lock(QSX_BASE_SEM_MUTEX)", __LINE__, rc);
}

void QSXBaseSemHandler::unlock(QSX_BASE_SEM_MUTEX m) {
  QSXOSMutexSem *mx = mutexOf(m);
  if (!mx) return;
  int rc = mx->release();
  if (rc != 0) baseThrow(m == QSX_BASE_MASTER ? 1063 : 1064, "unlock(QSX_BASE_SEM_MUTEX)", __LINE__, rc);
}

int QSXBaseSemHandler::isAbandoned(QSX_BASE_SEM_MUTEX m) {
  QSXOSMutexSem *mx = mutexOf(m);
  if (!mx) return 0;
  unsigned long held = 0;
  return mx->query(held) == QSX_WAIT_ABANDONED ? 1 : 0;
}

void QSXBaseSemHandler::create(const QSXSharedKey &key) {
  if (!set_) return;
  int rc = set_->events[0].create(QSXSharedKey(key.get_key(), 'A'));
  if (rc == 0) rc = set_->events[1].create(QSXSharedKey(key.get_key(), 'B'));
  if (rc == 0) rc = set_->mutex.create(QSXSharedKey(key.get_key(), 'C'));
  if (rc != 0) {
    for (auto &ev : set_->events)
      if (ev.get_ID() != 0) (void)ev.close();
    if (set_->mutex.get_ID() != 0) (void)set_->mutex.close();
    set_->init();
    baseThrow(1050, "create(const QSXSharedKey&)", __LINE__, rc);
  }
}

void QSXBaseSemHandler::open(const QSXSharedKey &key) {
  if (!set_) return;
  int rc = set_->events[0].open(QSXSharedKey(key.get_key(), 'A'));
  if (rc == 0) rc = set_->events[1].open(QSXSharedKey(key.get_key(), 'B'));
  if (rc == 0) rc = set_->mutex.open(QSXSharedKey(key.get_key(), 'C'));
  if (rc != 0) baseThrow(1068, "open(const QSXSharedKey&)", __LINE__, rc);
}

void QSXBaseSemHandler::close() {
  if (!set_) return;
  int last = 0;
  for (auto &ev : set_->events)
    if (ev.get_ID() != 0) {
      int rc = ev.close();
      if (rc != 0) last = rc;
      ev.init();
    }
  if (set_->mutex.get_ID() != 0) {
    int rc = set_->mutex.close();
    if (rc != 0) last = rc;
    set_->mutex.init();
  }
  if (last != 0) baseThrow(1060, "close()", __LINE__, last);
}
