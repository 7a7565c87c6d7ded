// The scoped lock guard.
#include "engine/server/lockable.h"

#include "services/error/exception.h"

QSXLockGuard::QSXLockGuard(QSXLockable &target, int mode) : count_(0), target_(&target) {
  if (mode == 1) {
    lock();
    return;
  }
  try {
    lock();
  } catch (const QSXException &) {
    // Mode other than 1: the guard is built without the lock.
  }
}

QSXLockGuard::~QSXLockGuard() {
  while (count_ > 0) {
    --count_;
    try {
      target_->unlock();
    } catch (const QSXException &) {
      // Already logged by the throw sequence; a destructor never throws.
    }
  }
}

void QSXLockGuard::lock() {
  target_->lock();
  ++count_;
}

void QSXLockGuard::unlock() {
  target_->unlock();
  --count_;
}
