// qsxefpud / qsxefprd / qsxefpqd: the periodic function controllers. One code body; the four
// members differ in their record of the automatic machine and the running marker they set. They
// share one run indicator, mutex 3, and none runs while a background function holds mutex 0.
#include "engine/server/controllers.h"

#include <string>

#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
// Takes a periodic function's working record through start and then stop or cancel. start copies
// the record into backupP_, and the later steps depend on that copy: stop compares times with it,
// cancel rebuilds the record from it, and get_progress answers from it during a run. The edits are
// lambdas handed to the shared helpers commonStart, commonStop, commonCancel and changeRecord.
const char kModule[] = "qsxefpud";
} // namespace

// Both periodic(n) records are passed by address and are reached through the handler, so the
// handler must outlive the controller.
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
  commonStart(QSX_AT_PERIODIC, kModule, fn.c_str(), [this] {
    if (!backupP_) backupP_.reset(new QSXAtPCtr);
    *backupP_ = *workingP();
  });
}

void QSXPeriodicFktCtr::activate() {
  changeRecord([this] { workingInfo_->get_autoMachine()->_running = marker_; });
}

void QSXPeriodicFktCtr::stop() {
  std::string fn = std::string(name_) + "::stop()";
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  commonStop(QSX_AT_PERIODIC, kModule, fn.c_str(), [this](bool normal) {
    // Times B and C are kept only when no new cycle began during the run.
    if (normal && backupP_ && backupP_->_timeD == workingP()->_timeD) {
      // beginCycle refreshes _timeD, so a cycle begun during the run breaks the match with the
      // backup, and the B and C it cleared stay as they are.
      workingP()->_timeB = timeB_;
      workingP()->_timeC = timeC_;
    }
    workingInfo_->get_autoMachine()->_running = 0;
  });
}

void QSXPeriodicFktCtr::cancel() {
  std::string fn = std::string(name_) + "::cancel()";
  commonCancel(QSX_AT_PERIODIC, kModule, fn.c_str(), [this] {
    workingInfo_->get_autoMachine()->_running = 0;
    QSXAtPCtr &w = *workingP();
    // These five fields go into the backup before it overwrites the record, so the run's progress
    // survives a cancel while the rest, times B and C included, returns to its state at start.
    backupP_->_disableTime = w._disableTime;
    backupP_->_uvalue = w._uvalue;
    backupP_->_timeA = w._timeA;
    backupP_->_timeD = w._timeD;
    backupP_->_svalue = w._svalue;
    w = *backupP_;
  });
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
  // While this controller is started, the answer is the copy taken at start, read without the
  // element lock; otherwise the shared record is read under it.
  if ((flags_ & QSX_CTR_STARTED) && backupP_) {
    fill(*backupP_);
    return;
  }
  QSXLockGuard g(*handler_, 1);
  fill(*sharedP());
}

void QSXPUpdateGIDCtr::beginCycle() {
  changeRecord([this] {
    workingP()->_timeB.init();
    workingP()->_timeC.init();
    workingP()->_timeA.refresh();
    workingP()->_timeD.refresh();
  });
}
