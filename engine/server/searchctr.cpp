// qsxefksd / qsxefkqd: the search and request-queue controllers.
//
// Search takes no run indicator and writes no record: it snapshots the active database sets at
// start and counts itself on this process's in-use counters of those sets, so that an update or
// reorganisation of this process waits before it removes a set; searches of any process are
// refused while the database reservation (mutex 8) is held. A run of another process removes the
// sets it replaced without waiting: a search that took them just before the switch and finds
// them gone when it opens them follows the switch (followSwitch) and opens the new ones. The reservation is tested and taken
// only under the element lock (mutex 7). The queue serialises users of the
// request queue through mutex 6 and records the queue size at stop.
#include "engine/server/controllers.h"

#include "common/os/system.h"
#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
const char kSearch[] = "qsxefksd";
const char kQueue[] = "qsxefkqd";

bool primaryCounter(QSXActiveDB db, QSXDataBase &c) {
  if (db == QSX_ACTIVE_DB_1) c = QSX_DB_P1;
  else if (db == QSX_ACTIVE_DB_2) c = QSX_DB_P2;
  else return false;
  return true;
}
bool updateCounter(QSXActiveDB db, QSXDataBase &c) {
  if (db == QSX_ACTIVE_DB_1) c = QSX_DB_U1;
  else if (db == QSX_ACTIVE_DB_2) c = QSX_DB_U2;
  else return false;
  return true;
}
} // namespace

QSXSearchCtr::QSXSearchCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_search(),
                               handler->get_workInfo().get_search()) {}

void QSXSearchCtr::isReady() const {
  const char *fn = "QSXSearchCtr::isReady() const";
  if (!shared_->_disableTime.isReseted()) raise(1030, kSearch, fn, __LINE__);
  if (!shared_->_errorTime.isReseted()) raise(1031, kSearch, fn, __LINE__);
}

void QSXSearchCtr::check() {
  const char *fn = "QSXSearchCtr::check()";
  isReady();
  if (sharedInfo_->get_primaryDB() == QSX_ACTIVE_DB_NONE) raise(1036, kSearch, fn, __LINE__);
  refuseWhileReserved(kSearch, fn, __LINE__);
}

void QSXSearchCtr::start() {
  QSXLockGuard g(*handler_, 1);
  check();
  begin();
}

bool QSXSearchCtr::tryStart(long &refusal) {
  QSXLockGuard g(*handler_, 1);
  try {
    check();
  } catch (const QSXException &e) {
    refusal = e.getServerRC();
    return false;
  }
  begin();
  return true;
}

void QSXSearchCtr::begin() {
  QSXActiveDB p = sharedInfo_->get_primaryDB(), s = sharedInfo_->get_secondaryDB();
  countOn(p, s, "QSXSearchCtr::start()");
  primary_ = p;
  secondary_ = s;
  feature_ = sharedInfo_->get_feature();
  flags_ |= QSX_CTR_STARTED;
}

void QSXSearchCtr::countOn(QSXActiveDB p, QSXActiveDB s, const char *fn) {
  QSXDataBase pc, uc;
  if (!primaryCounter(p, pc)) raise(1036, kSearch, fn, __LINE__);
  sem().increase(pc);
  if (updateCounter(s, uc)) {
    try {
      sem().increase(uc);
    } catch (const QSXException &e) {
      try {
        sem().decrease(pc);
      } catch (const QSXException &) {
      }
      QSX_PASS_ON(e, kSearch, fn);
    }
  }
}

bool QSXSearchCtr::followSwitch(QSXActiveDB &primary, QSXActiveDB &secondary) {
  const char *fn = "QSXSearchCtr::followSwitch(QSXActiveDB&,QSXActiveDB&)";
  if ((flags_ & QSX_CTR_STARTED) == 0) return false;
  QSXLockGuard g(*handler_, 1);
  const QSXActiveDB p = sharedInfo_->get_primaryDB(), s = sharedInfo_->get_secondaryDB();
  if (p == primary_ && s == secondary_) return false;
  check();
  countOn(p, s, fn);
  resetSem();
  primary_ = primary = p;
  secondary_ = secondary = s;
  feature_ = sharedInfo_->get_feature();
  return true;
}

void QSXSearchCtr::resetSem() {
  QSXDataBase c;
  if (!primaryCounter(primary_, c)) raise(1035, kSearch, "QSXSearchCtr::resetSem()", __LINE__);
  sem().decrease(c);
  if (updateCounter(secondary_, c)) sem().decrease(c);
}

void QSXSearchCtr::stop() {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  QSXLockGuard g(*handler_, 1);
  flags_ = 0;
  resetSem();
}

void QSXSearchCtr::cancel() {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  QSXLockGuard g(*handler_, 1);
  flags_ = 0;
  resetSem();
}

void QSXSearchCtr::get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const {
  if (flags_ & QSX_CTR_STARTED) {
    primary = primary_;
    secondary = secondary_;
  } else {
    primary = sharedInfo_->get_primaryDB();
    secondary = sharedInfo_->get_secondaryDB();
  }
}

unsigned char QSXSearchCtr::get_feature() const {
  return (flags_ & QSX_CTR_STARTED) ? feature_ : sharedInfo_->get_feature();
}

QSXQueueCtr::QSXQueueCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, QSXUpdateCtr *update)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_queue(),
                               handler->get_workInfo().get_queue()),
      inUpdate_(update && update->isStarted() ? 1 : 0) {}

void QSXQueueCtr::isReady() const {
  const char *fn = "QSXQueueCtr::isReady() const";
  if (!inUpdate_ && !shared_->_disableTime.isReseted()) raise(1030, kQueue, fn, __LINE__);
  if (!shared_->_errorTime.isReseted()) raise(1031, kQueue, fn, __LINE__);
}

void QSXQueueCtr::start() {
  const char *fn = "QSXQueueCtr::start()";
  QSXLockGuard g(*handler_, 1);
  for (int attempt = 1;; ++attempt) {
    check();
    if (!sem().isRunning(QSX_AT_QUEUE)) break;
    if (attempt == 4) raise(1061, kQueue, fn, __LINE__);
    g.unlock();
    osSleepMilliSeconds(static_cast<unsigned long>(qsxSemTimeouts().queuePauseMs));
    g.lock();
  }
  takeRunIndicator(QSX_AT_QUEUE, kQueue, fn, [this] {
    if (!backupQ_) backupQ_.reset(new QSXAtQueueCtr);
    *backupQ_ = *workingQ();
    count_ = workingQ()->_qsize;
  });
}

void QSXQueueCtr::stop() {
  commonStop(QSX_AT_QUEUE, kQueue, "QSXQueueCtr::stop()", [this](bool normal) {
    if (normal) workingQ()->_qsize = count_;
  });
}

void QSXQueueCtr::cancel() {
  commonCancel(QSX_AT_QUEUE, kQueue, "QSXQueueCtr::cancel()", [this] {
    backupQ_->_disableTime = working_->_disableTime;
    *workingQ() = *backupQ_;
  });
}
