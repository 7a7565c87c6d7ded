// qsxefpud / qsxefprd / qsxefpqd: the periodic function controllers. One code body; the four
// members differ in their record of the automatic machine and the running marker they set. They
// share one run indicator, mutex 3, and none runs while a background function holds mutex 0.
#include "engine/server/controllers.h"

#include <string>

#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxefpud";
} // namespace

QSXPeriodicFktCtr::QSXPeriodicFktCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, int n,
                                     uint8_t marker, const char *name)
    : QSXIdxFunctionController(env, handler, &handler->get_atIndexInfo().get_autoMachine()->periodic(n),
                               &handler->get_workInfo().get_autoMachine()->periodic(n)),
      marker_(marker), name_(name) {}

void QSXPeriodicFktCtr::isReady() const {
  std::string fn = std::string(name_) + "::isReady() const";
  readyTests(kModule, fn.c_str(), true);
}

void QSXPeriodicFktCtr::recover() { handler_->recoverFunctionStatus(); }

void QSXPeriodicFktCtr::check() {
  std::string fn = std::string(name_) + "::check()";
  recover();
  isReady();
  if (sem().isRunning(QSX_AT_FUNCTION)) raise(1032, kModule, fn.c_str(), __LINE__);
  if (sem().isRunning(QSX_AT_PERIODIC)) raise(1032, kModule, fn.c_str(), __LINE__);
}

void QSXPeriodicFktCtr::start() {
  std::string fn = std::string(name_) + "::start()";
  QSXLockGuard g(*handler_, 1);
  check();
  refresh();
  sem().lock(QSX_AT_PERIODIC);
  try {
    if (!backupP_) backupP_.reset(new QSXAtPCtr);
    *backupP_ = *workingP();
    working_->_startTime.refresh();
    reason_ = working_->_reason;
    save();
    flags_ |= QSX_CTR_STARTED;
  } catch (const QSXException &e) {
    releaseQuietly(QSX_AT_PERIODIC);
    QSX_PASS_ON(e, kModule, fn.c_str());
  }
}

void QSXPeriodicFktCtr::activate() {
  QSXLockGuard g(*handler_, 1);
  refresh();
  workingInfo_->get_autoMachine()->_running = marker_;
  save();
}

void QSXPeriodicFktCtr::stop() {
  std::string fn = std::string(name_) + "::stop()";
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    if (flags_ & QSX_CTR_STOP_REASON) {
      working_->_errorTime.refresh();
      working_->_reason = reason_;
    } else {
      working_->_lastStartTime = working_->_startTime;
      working_->_lastStopTime.refresh();
      if (backupP_ && backupP_->_timeD == workingP()->_timeD) {
        workingP()->_timeB = timeB_;
        workingP()->_timeC = timeC_;
      }
    }
    working_->_startTime.init();
    workingInfo_->get_autoMachine()->_running = 0;
    flags_ = 0;
    save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(QSX_AT_PERIODIC);
    QSX_PASS_ON(e, kModule, fn.c_str());
  }
  sem().unlock(QSX_AT_PERIODIC);
}

void QSXPeriodicFktCtr::cancel() {
  std::string fn = std::string(name_) + "::cancel()";
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    workingInfo_->get_autoMachine()->_running = 0;
    QSXAtPCtr &w = *workingP();
    backupP_->_disableTime = w._disableTime;
    backupP_->_uvalue = w._uvalue;
    backupP_->_timeA = w._timeA;
    backupP_->_timeD = w._timeD;
    backupP_->_svalue = w._svalue;
    w = *backupP_;
    flags_ = 0;
    save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(QSX_AT_PERIODIC);
    QSX_PASS_ON(e, kModule, fn.c_str());
  }
  sem().unlock(QSX_AT_PERIODIC);
}

void QSXPeriodicFktCtr::get_progress(QSXTime &a, QSXTime &c, QSXTime &b, long &svalue,
                                     unsigned long &uvalue) {
  auto fill = [&](const QSXAtPCtr &r) {
    a = r._timeA;
    c = r._timeC;
    b = r._timeB;
    svalue = r._svalue;
    uvalue = r._uvalue;
  };
  if ((flags_ & QSX_CTR_STARTED) && backupP_) {
    fill(*backupP_);
    return;
  }
  QSXLockGuard g(*handler_, 1);
  fill(*sharedP());
}

void QSXPUpdateGIDCtr::beginCycle() {
  QSXLockGuard g(*handler_, 1);
  refresh();
  workingP()->_timeB.init();
  workingP()->_timeC.init();
  workingP()->_timeA.refresh();
  workingP()->_timeD.refresh();
  save();
}
