// Entry mutexes and server semaphores of the communication layer.
//
// Purpose. Two kinds of named semaphores tie the processes of one service instance's
// communication layer together. Each worker slot of the shared client table has an entry mutex
// ("SEM32" + location + "SEM_CL_EMTRY" + slot + id) that its worker holds for its whole life:
// the communication server asks it (isRunning) to tell a live worker from a dead one. The server
// set holds mutex A, mutex B (serialises the workers' wait for a client connection) and event C
// (wakes the server's supervision loop), named "SEM32" + location + "COMSRV" + 'A'/'B'/'C'.
//
// Design. The OS objects are QSXOSMutexSem and QSXOSEventSem of the named-object layer, whose
// mutexes are robust: a mutex whose holder died is handed to the next requester and is reported
// free by query. Every failing OS call becomes a QSXException with the call's return code in
// decimal as its only insert.
//
// Invariants.
//   (1) QSXComEntrySem::lock either holds the mutex afterwards or throws 1052; a mutex held by
//       another live process is a failure (the time-out code 258), never a silent success.
//   (2) QSXComEntrySemHandler::init builds at most one entry semaphore per slot of the table and
//       stops at its last entry, so no entry semaphore refers past the table.
//   (3) QSXComSrvSemHandler::create leaves either all three objects open or none.
//
// Locks and shared memory. Nothing here lives in shared memory; each process opens the named
// objects itself. Within a process each object is used by one thread at a time.
//
// Crash behaviour. A process that dies holding an entry mutex leaves it abandoned: the next
// query reports it free and the next lock obtains it. Named objects vanish with the last
// process that holds them.
#include "engine/dispatch/comsem.h"

#include <string>

#include "engine/dispatch/clienttable.h"
#include "services/error/exception.h"
#include "services/shm/namedobject.h"

namespace {

[[noreturn]] void raise(unsigned long id, int rc, const char *module, const char *function,
                        unsigned long line) {
  std::string insert = std::to_string(rc);
  qsxRaise(QSXException(id, insert.c_str()), module, function, line);
}

const char kEntryModule[] = "qsxcesem";
const char kSrvLockModule[] = "qsxvcssd";
const char kSrvModule[] = "winvcssd";

}  // namespace

// ---- QSXComEntrySem ----------------------------------------------------------------------

QSXComEntrySem::QSXComEntrySem(const QSXSharedKey &key, QSXShClientEntry &entry)
    : QSXSharedKey(key), entry_(entry) {}

QSXComEntrySem::~QSXComEntrySem() { delete mutex_; }

void QSXComEntrySem::init() {
  if (!mutex_) mutex_ = new QSXOSMutexSem();
}

void QSXComEntrySem::generate_key(QSXSharedKey &key, int i) {
  std::string text = std::string(key.get_key()) + "SEM_CL_EMTRY" + std::to_string(i);
  key.set_key(text.c_str());
}

void QSXComEntrySem::create() {
  init();
  if (int rc = mutex_->create(*this)) raise(1050, rc, kEntryModule, "QSXComEntrySem::create()", __LINE__);
}

void QSXComEntrySem::open() {
  init();
  if (int rc = mutex_->open(*this)) raise(1068, rc, kEntryModule, "QSXComEntrySem::open()", __LINE__);
}

void QSXComEntrySem::lock() {
  init();
  // request(0) answers 0 also for an abandoned mutex, which it then holds (invariant (1)).
  if (int rc = mutex_->request(0)) raise(1052, rc, kEntryModule, "QSXComEntrySem::lock()", __LINE__);
}

void QSXComEntrySem::unlock() {
  init();
  if (int rc = mutex_->release()) raise(1052, rc, kEntryModule, "QSXComEntrySem::unlock()", __LINE__);
}

void QSXComEntrySem::close() {
  init();
  if (int rc = mutex_->close()) raise(1060, rc, kEntryModule, "QSXComEntrySem::close()", __LINE__);
}

void QSXComEntrySem::remove() { init(); }

int QSXComEntrySem::isRunning() {
  init();
  unsigned long held = 0;
  int rc = mutex_->query(held);
  // An abandoned mutex is free again after the query: its worker is gone.
  if (rc != 0 && rc != QSX_WAIT_ABANDONED)
    raise(1052, rc, kEntryModule, "QSXComEntrySem::isRunning()", __LINE__);
  return held ? 1 : 0;
}

void QSXComEntrySem::smartClose() {
  if (mutex_) (void)mutex_->close();
}

uint32_t QSXComEntrySem::get_handle() const { return mutex_ ? mutex_->get_ID() : 0; }

// ---- QSXComEntrySemHandler ---------------------------------------------------------------

QSXComEntrySemHandler::QSXComEntrySemHandler(const QSXSharedKey &key, QSXShGlobalEntryList &list,
                                             int count)
    : QSXSharedKey(key), list_(list), count_(count < 0 ? 0 : count) {}

QSXComEntrySemHandler::~QSXComEntrySemHandler() {
  for (int i = 0; i < built_; ++i) delete sems_[i];
  delete[] sems_;
}

void QSXComEntrySemHandler::init() {
  for (int i = 0; i < built_; ++i) delete sems_[i];
  delete[] sems_;
  built_ = 0;
  sems_ = new QSXComEntrySem *[count_ > 0 ? count_ : 1]();
  QSXShGlobalEntryList::Cursor cursor(list_);
  // Invariant (2): stop at the table's last entry even when count is larger.
  bool more = list_.setToFirst(cursor);
  for (int i = 0; i < count_ && more; ++i) {
    QSXSharedKey key(*this);
    QSXComEntrySem::generate_key(key, i);
    sems_[i] = new QSXComEntrySem(key, list_.elementAt(cursor));
    sems_[i]->init();
    built_ = i + 1;
    more = list_.setToNext(cursor);
  }
}

bool QSXComEntrySemHandler::setToFirst(Cursor &c) const {
  if (built_ == 0) return false;
  c.set_position(0);
  return true;
}

bool QSXComEntrySemHandler::setToNext(Cursor &c) const {
  if (c.get_position() + 1 >= built_) return false;
  c.set_position(c.get_position() + 1);
  return true;
}

bool QSXComEntrySemHandler::setToLast(Cursor &c) const {
  if (built_ == 0) return false;
  c.set_position(built_ - 1);
  return true;
}

bool QSXComEntrySemHandler::setToPrevious(Cursor &c) const {
  if (c.get_position() <= 0 || c.get_position() > built_) return false;
  c.set_position(c.get_position() - 1);
  return true;
}

void QSXComEntrySemHandler::tryOpen() {
  for (int i = 0; i < built_; ++i) {
    try {
      sems_[i]->open();
    } catch (const QSXException &) {
      // A slot whose worker never ran has no mutex: nothing to open.
    }
  }
}

void QSXComEntrySemHandler::close() {
  for (int i = 0; i < built_; ++i)
    if (sems_[i]->get_handle() != 0) sems_[i]->smartClose();
}

void QSXComEntrySemHandler::remove() {
  for (int i = 0; i < built_; ++i)
    if (sems_[i]->get_handle() != 0) sems_[i]->remove();
}

// ---- QSXComSrvSemHandler -----------------------------------------------------------------

namespace {
QSXSharedKey withId(const QSXSharedKey &key, char id) { return QSXSharedKey(key.get_key(), id); }
// Mutex A or B of the set; null for any other value.
QSXOSMutexSem *selected(QSXComSrvSemSet &s, QSX_COM_SRV_MUTEX which) {
  if (which == QSX_COM_SRV_MUTEX_A) return &s.mutexA;
  if (which == QSX_COM_SRV_MUTEX_B) return &s.mutexB;
  return nullptr;
}
}  // namespace

void QSXComSrvSemHandler::create(const QSXSharedKey &key) {
  QSXComSrvSemSet &s = *set_;
  int rc = s.mutexA.create(withId(key, 'A'));
  if (rc == 0) rc = s.mutexB.create(withId(key, 'B'));
  if (rc == 0) rc = s.eventC.create(withId(key, 'C'));
  if (rc != 0) {
    // Invariant (3): no half-created set stays behind.
    (void)s.mutexA.close();
    (void)s.mutexB.close();
    (void)s.eventC.close();
    s.reset();
    raise(1050, rc, kSrvModule, "QSXComSrvSemHandler::create(const QSXSharedKey&)", __LINE__);
  }
}

void QSXComSrvSemHandler::open(const QSXSharedKey &key) {
  QSXComSrvSemSet &s = *set_;
  int rc = s.mutexA.open(withId(key, 'A'));
  if (rc == 0) rc = s.mutexB.open(withId(key, 'B'));
  if (rc == 0) rc = s.eventC.open(withId(key, 'C'));
  if (rc != 0) raise(1068, rc, kSrvModule, "QSXComSrvSemHandler::open(const QSXSharedKey&)", __LINE__);
}

void QSXComSrvSemHandler::close() {
  QSXComSrvSemSet &s = *set_;
  int rc = 0;
  if (int r = s.mutexA.close()) rc = r;
  if (int r = s.mutexB.close()) rc = r;
  if (int r = s.eventC.close()) rc = r;
  if (rc != 0) raise(1060, rc, kSrvModule, "QSXComSrvSemHandler::close()", __LINE__);
}

void QSXComSrvSemHandler::lock(QSX_COM_SRV_MUTEX which) {
  QSXOSMutexSem *m = selected(*set_, which);
  if (!m) return;
  if (int rc = m->request(-1))
    raise(1052, rc, kSrvLockModule, "QSXComSrvSemHandler::lock(QSX_COM_SRV_MUTEX)", __LINE__);
}

void QSXComSrvSemHandler::unlock(QSX_COM_SRV_MUTEX which) {
  QSXOSMutexSem *m = selected(*set_, which);
  if (!m) return;
  if (int rc = m->release())
    raise(1052, rc, kSrvLockModule, "QSXComSrvSemHandler::unlock(QSX_COM_SRV_MUTEX)", __LINE__);
}

void QSXComSrvSemHandler::reset() { (void)set_->eventC.reset(); }

void QSXComSrvSemHandler::post() { (void)set_->eventC.post(); }

int QSXComSrvSemHandler::wait(unsigned long ms) { return set_->eventC.wait(ms); }
