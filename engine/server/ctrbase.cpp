// qsxefkcd: the function controller base and the clear controller.
//
// Protocol (every controller but search): check (recover, isReady, blocking rules) -> start
// (under the element lock: check, refresh, take the run indicator, back up the record, set the
// start time, save) -> stop / stop(reason) / cancel (under the element lock: record the end or
// restore the backup, save, release the run indicator). A failure after the run indicator was
// taken releases it before the exception leaves the controller.
//
// Hand-over. In the background program the controller of its function is armed
// (handOverAtStart); its first successful start then posts the index's hand-over event, under
// the element lock, after the record was saved as running. From that post on, a death of the
// program leaves "running with a free run indicator", which recover repairs and the status call
// turns into a new program; before it, the starter still watches the program (bgprocess.cpp).
//
// The clear controller releases the function mutex on every path out of start, stop, cancel and
// continues that fails, exceptions included, so a failed clear never leaves the index blocked;
// its stop saves the administration before it asks the file service to clear, and releases the
// mutex whether the clearing succeeds or not.
#include "engine/server/ctrbase.h"

#include <string>

#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/indexinfo.h"
#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxefkcd";
const char kClear[] = "qsxefpcd";
} // namespace

QSXIdxFunctionController::QSXIdxFunctionController(QSXSMEnvironment *env,
                                                   QSXAtElementHandler *handler, QSXAtCtr *shared,
                                                   QSXAtCtr *working)
    : shared_(shared), working_(working), sharedInfo_(&handler->get_atIndexInfo()),
      workingInfo_(&handler->get_workInfo()), handler_(handler), env_(env) {}

QSXIdxFunctionController::~QSXIdxFunctionController() = default;

void QSXIdxFunctionController::raise(unsigned long errorId, const char *module, const char *method,
                                     unsigned long line) {
  qsxRaise(QSXException(errorId), module, method, line);
}

void QSXIdxFunctionController::readyTests(const char *module, const char *method,
                                          bool testRunning) const {
  if (!shared_->_disableTime.isReseted()) raise(1030, module, method, __LINE__);
  if (testRunning && !shared_->_startTime.isReseted()) raise(1032, module, method, __LINE__);
  if (!shared_->_errorTime.isReseted()) raise(1031, module, method, __LINE__);
}

void QSXIdxFunctionController::releaseQuietly(QSX_AT_SEM_MUTEX id) {
  try {
    sem().unlock(id);
  } catch (const QSXException &) {
    // Logged by the throw sequence; the original failure goes on.
  }
}

void QSXIdxFunctionController::disable() {
  QSXLockGuard g(*handler_, 1);
  refresh();
  working_->_disableTime.refresh();
  save();
}

void QSXIdxFunctionController::enable() {
  QSXLockGuard g(*handler_, 1);
  refresh();
  working_->_disableTime.init();
  save();
}

void QSXIdxFunctionController::resetError() {
  QSXLockGuard g(*handler_, 1);
  refresh();
  working_->_errorTime.init();
  save();
}

void QSXIdxFunctionController::save() {
  handler_->active();
  handler_->save();
}

void QSXIdxFunctionController::toggleDB(QSXActiveDB &primary, QSXActiveDB &secondary,
                                        unsigned char &feature) {
  if (primary == QSX_ACTIVE_DB_NONE && secondary == QSX_ACTIVE_DB_NONE)
    primary = QSX_ACTIVE_DB_1;
  else
    secondary = secondary == QSX_ACTIVE_DB_1 ? QSX_ACTIVE_DB_2 : QSX_ACTIVE_DB_1;
  feature = feature == 1 ? 2 : 1;
}

std::unique_ptr<QSXIndexFileService> QSXIdxFunctionController::makeFileService(const char *module,
                                                                               const char *method) {
  QSXIndexInfo info(handler_->get_masterEntry()->get_indexID());
  info.set_dataPath(handler_->get_dataPath());
  info.set_workPath(handler_->get_workPath());
  info.set_indexType(sharedInfo_->get_indexType());
  std::unique_ptr<QSXIndexFileService> fs;
  if (env_) fs = QSXIndexFactory::getIndexFileService(*env_, info);
  if (!fs) raise(1067, module, method, __LINE__);
  return fs;
}

void QSXIdxFunctionController::commonStart(QSX_AT_SEM_MUTEX id, const char *module,
                                           const char *method) {
  QSXLockGuard g(*handler_, 1);
  check();
  refresh();
  sem().lock(id);
  try {
    if (!backup_) backup_.reset(new QSXAtCtr);
    *backup_ = *working_;
    working_->_startTime.refresh();
    reason_ = working_->_reason;
    save();
    flags_ |= QSX_CTR_STARTED;
  } catch (const QSXException &e) {
    releaseQuietly(id);
    QSX_PASS_ON(e, module, method);
  }
  handOverIfDue();
}

void QSXIdxFunctionController::handOverIfDue() {
  if (!handOver_) return;
  handOver_ = false;
  sem().post2proc(QSX_AT_PROC_EVENT);
}

void QSXIdxFunctionController::commonStop(QSX_AT_SEM_MUTEX id, const char *module,
                                          const char *method) {
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    if (flags_ & QSX_CTR_STOP_REASON) {
      working_->_errorTime.refresh();
      working_->_reason = reason_;
    } else {
      working_->_lastStartTime = working_->_startTime;
      working_->_lastStopTime.refresh();
    }
    working_->_startTime.init();
    flags_ = 0;
    save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(id);
    QSX_PASS_ON(e, module, method);
  }
  sem().unlock(id);
}

void QSXIdxFunctionController::stop(const QSXReason &reason) {
  flags_ |= QSX_CTR_STOP_REASON;
  reason_ = reason;
  stop();
}

void QSXIdxFunctionController::commonCancel(QSX_AT_SEM_MUTEX id, const char *module,
                                            const char *method) {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    backup_->_disableTime = working_->_disableTime;
    *working_ = *backup_;
    flags_ = 0;
    save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(id);
    QSX_PASS_ON(e, module, method);
  }
  sem().unlock(id);
}

QSXClearCtr::QSXClearCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_clear(),
                               handler->get_workInfo().get_clear()) {}

QSXClearCtr::~QSXClearCtr() = default;

void QSXClearCtr::isReady() const { readyTests(kClear, "QSXClearCtr::isReady() const", true); }

void QSXClearCtr::check() {
  const char *fn = "QSXClearCtr::check()";
  refresh();
  isReady();
  if ((flags_ & QSX_CTR_CONTINUES) == 0 && sem().isRunning(QSX_AT_FUNCTION))
    raise(1032, kClear, fn, __LINE__);
  if (sem().isRunning(QSX_AT_PERIODIC) && sharedInfo_->get_autoMachine()->_running != 3)
    raise(1032, kClear, fn, __LINE__);
}

void QSXClearCtr::start() {
  if (!fileService_) fileService_ = makeFileService(kClear, "QSXClearCtr::start()");
  QSXLockGuard g(*handler_, 1);
  const bool continuing = (flags_ & QSX_CTR_CONTINUES) != 0;
  if (!continuing) check();
  refresh();
  if (!backup_) backup_.reset(new QSXAtCtr);
  *backup_ = *shared_;
  bool took = false;
  try {
    if (!continuing) {
      sem().lock(QSX_AT_FUNCTION);
      took = true;
      working_->_startTime.refresh();
      reason_ = working_->_reason;
    }
    save();
    flags_ |= QSX_CTR_STARTED;
  } catch (const QSXException &e) {
    if (took) releaseQuietly(QSX_AT_FUNCTION);
    QSX_PASS_ON(e, kClear, "QSXClearCtr::start()");
  }
}

void QSXClearCtr::resetWorkingInfo() {
  workingInfo_->set_primaryDB(QSX_ACTIVE_DB_NONE);
  workingInfo_->set_secondaryDB(QSX_ACTIVE_DB_NONE);
  workingInfo_->set_feature(0);
  workingInfo_->set_docErrorCount(0);
  workingInfo_->set_primaryDocCount(0);
  workingInfo_->set_secondaryDocCount(0);
}

void QSXClearCtr::stop() {
  const char *fn = "QSXClearCtr::stop()";
  // The files are cleared first, then the administration records the outcome under the element
  // lock: a cleared index says so, one whose clearing failed is left in error with its
  // databases as they were, so administration and files never claim different things.
  bool cleared = true;
  QSXException failure(0);
  if ((flags_ & QSX_CTR_STOP_REASON) == 0 && fileService_) {
    try {
      fileService_->clearDB(1);
      fileService_->clearDB(2);
    } catch (const QSXException &e) {
      cleared = false;
      failure = e;
    }
  }
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    if ((flags_ & QSX_CTR_STOP_REASON) || !cleared) {
      working_->_errorTime.refresh();
      working_->_reason = cleared ? reason_ : QSXReason("CLEAR", 5);
    } else {
      working_->_lastStartTime = working_->_startTime;
      working_->_lastStopTime.refresh();
      if ((flags_ & QSX_CTR_CONTINUES) == 0) resetWorkingInfo();
    }
    working_->_startTime.init();
    flags_ = 0;
    save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(QSX_AT_FUNCTION);
    QSX_PASS_ON(e, kClear, fn);
  }
  sem().unlock(QSX_AT_FUNCTION);
  if (!cleared) QSX_PASS_ON(failure, kClear, fn);
}

void QSXClearCtr::cancel() { commonCancel(QSX_AT_FUNCTION, kClear, "QSXClearCtr::cancel()"); }

void QSXClearCtr::continues() {
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    resetWorkingInfo();
    if (!backup_) backup_.reset(new QSXAtCtr);
    *backup_ = *shared_;
    save();
    flags_ = QSX_CTR_CONTINUES;
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(QSX_AT_FUNCTION);
    QSX_PASS_ON(e, kClear, "QSXClearCtr::continues()");
  }
}

void QSXClearCtr::get_currentDB(char &primary, char &secondary) const {
  primary = static_cast<char>(sharedInfo_->get_primaryDB());
  secondary = static_cast<char>(sharedInfo_->get_secondaryDB());
}
