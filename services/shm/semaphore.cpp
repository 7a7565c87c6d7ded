// Named events and mutexes of a shared key.
//
// Both classes are plain holders of a process-local handle of a named object
// (services/shm/namedobject.h, which owns the shared records and the lifetime rules). Copies share
// the handle value; the destructors close nothing; close() gives the handle back.
// QSXOSMutexSem also records, for its own requests only, the requesting process and thread and the
// number of requests not yet released; other objects on the same mutex, and other processes, see
// nothing of these fields.
// Abandoned mutexes: request() counts a mutex left by a dead holder as obtained (0); query() says
// free (held = 0) and answers QSX_WAIT_ABANDONED (128), so that a caller can notice the crash.
#include "services/shm/semaphore.h"

#include "common/os/process.h"

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

uint32_t currentProcess() { return osCurrentProcessId(); }
uint32_t currentThread() { return osCurrentThreadId(); }

int openObject(QSXNamedKind kind, const char *name, QSXOpenMode mode, QSXObjHandle *handle) {
  if (!name) return EINVAL;
  QSXObjHandle h = 0;
  int rc = qsxNamedOpen(kind, name, mode, 0, &h);
  if (rc == 0) *handle = h;
  return rc;
}

}  // namespace

// ---- QSXOSEventSem ----------------------------------------------------------------------------

int QSXOSEventSem::create(const QSXSharedKey &key) {
  return createByName(key.semaphoreName().c_str());
}

int QSXOSEventSem::open(const QSXSharedKey &key) {
  return openByName(key.semaphoreName().c_str());
}

int QSXOSEventSem::createByName(const char *objectName) {
  return openObject(QSXNamedKind::event, objectName, QSXOpenMode::createOrOpen, &handle_);
}

int QSXOSEventSem::openByName(const char *objectName) {
  return openObject(QSXNamedKind::event, objectName, QSXOpenMode::open, &handle_);
}

int QSXOSEventSem::post() { return qsxEventPost(handle_); }

int QSXOSEventSem::reset() { return qsxEventReset(handle_); }

int QSXOSEventSem::wait(int milliseconds) { return qsxEventWait(handle_, milliseconds); }

int QSXOSEventSem::query(unsigned long &notPosted) {
  bool signalled = false;
  int rc = qsxEventTestAndReset(handle_, &signalled);
  if (rc != 0) {
    notPosted = 0;
    return rc;
  }
  notPosted = signalled ? 0 : 1;
  return 0;
}

int QSXOSEventSem::close() {
  int rc = qsxNamedClose(handle_);
  handle_ = 0;
  return rc;
}

// ---- QSXOSMutexSem ----------------------------------------------------------------------------

int QSXOSMutexSem::create(const QSXSharedKey &key) {
  return createByName(key.semaphoreName().c_str());
}

int QSXOSMutexSem::open(const QSXSharedKey &key) {
  return openByName(key.semaphoreName().c_str());
}

int QSXOSMutexSem::createByName(const char *objectName) {
  return openObject(QSXNamedKind::mutex, objectName, QSXOpenMode::createOrOpen, &handle_);
}

int QSXOSMutexSem::openByName(const char *objectName) {
  return openObject(QSXNamedKind::mutex, objectName, QSXOpenMode::open, &handle_);
}

int QSXOSMutexSem::request(int milliseconds) {
  bool abandoned = false;
  int rc = qsxMutexLock(handle_, milliseconds, &abandoned);
  if (rc != 0) return rc;  // 258 or the error: nothing recorded
  ownerPid_ = currentProcess();
  ownerTid_ = currentThread();
  ++requestCount_;
  return 0;
}

int QSXOSMutexSem::release() {
  int rc = qsxMutexUnlock(handle_);
  if (rc != 0) return rc;
  if (--requestCount_ == 0) {
    ownerPid_ = 0;
    ownerTid_ = 0;
  }
  return 0;
}

int QSXOSMutexSem::query(unsigned long &held) {
  bool abandoned = false;
  int rc = qsxMutexLock(handle_, 0, &abandoned);
  if (rc == QSX_WAIT_TIMEOUT) {
    held = 1;  // another thread or process holds it
    return 0;
  }
  if (rc != 0) {
    held = 0;
    return rc;
  }
  // Obtained by the test: the mutex is recursive, so this thread obtains it also while it holds
  // it already through this object.
  held = (!abandoned && requestCount_ != 0 && ownerPid_ == currentProcess() &&
          ownerTid_ == currentThread())
             ? 1
             : 0;
  // Undo the test acquisition as one request of this object.
  ++requestCount_;
  int releaseRc = release();
  if (releaseRc != 0) {
    --requestCount_;
    return releaseRc;
  }
  return abandoned ? QSX_WAIT_ABANDONED : 0;
}

int QSXOSMutexSem::close() {
  int rc = qsxNamedClose(handle_);
  handle_ = 0;
  return rc;
}
