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
// Lock order, kept here once for every controller: the element lock (mutex 7) is taken first;
// under it the controller checks, refreshes and then takes its run indicator (0, 2, 3 or 6) or
// the database reservation (mutex 8), so that a test under the element lock (check, a search's
// test of mutex 8) never races a taker. Waits for database in-use counters never run under the
// element lock: reserveDatabases takes mutex 8 under it and waits after it is released, so the
// searches of this process that are to end can take the lock to count themselves out. A run
// indicator is released after the element lock is given back (endRun), or at once on a failure
// path (releaseQuietly); the reservation is given back under the element lock right after the
// save that publishes the switch, before the waits for the old sets (endSwitchingRun).
//
// The clear controller releases the function mutex on every path out of start, stop, cancel and
// continues that fails, exceptions included, so a failed clear never leaves the index blocked;
// its stop clears the files first and then records the outcome, and releases the mutex whether
// the clearing succeeds or not.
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

void QSXIdxFunctionController::changeRecord(const std::function<void()> &change) {
  QSXLockGuard g(*handler_, 1);
  refresh();
  change();
  save();
}

void QSXIdxFunctionController::disable() {
  changeRecord([this] { working_->_disableTime.refresh(); });
}

void QSXIdxFunctionController::enable() {
  changeRecord([this] { working_->_disableTime.init(); });
}

void QSXIdxFunctionController::resetError() {
  changeRecord([this] { working_->_errorTime.init(); });
}

void QSXIdxFunctionController::save() {
  handler_->active();
  handler_->save();
}

void QSXIdxFunctionController::saveStopInError() {
  handler_->active();
  handler_->saveOrCommit();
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
                                           const char *method,
                                           const std::function<void()> &keep) {
  QSXLockGuard g(*handler_, 1);
  check();
  takeRunIndicator(id, module, method, keep);
}

void QSXIdxFunctionController::takeRunIndicator(QSX_AT_SEM_MUTEX id, const char *module,
                                                const char *method,
                                                const std::function<void()> &keep) {
  refresh();
  sem().lock(id);
  try {
    if (keep) {
      keep();
    } else {
      if (!backup_) backup_.reset(new QSXAtCtr);
      *backup_ = *working_;
    }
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

void QSXIdxFunctionController::endRun(QSX_AT_SEM_MUTEX id, const char *module,
                                      const char *method, const std::function<void()> &record) {
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    const bool inError = (flags_ & QSX_CTR_STOP_REASON) != 0;
    record();
    flags_ = 0;
    if (inError)
      saveStopInError();
    else
      save();
  } catch (const QSXException &e) {
    flags_ = 0;
    releaseQuietly(id);
    QSX_PASS_ON(e, module, method);
  }
  sem().unlock(id);
}

void QSXIdxFunctionController::commonStop(QSX_AT_SEM_MUTEX id, const char *module,
                                          const char *method,
                                          const std::function<void(bool)> &end) {
  endRun(id, module, method, [&] {
    const bool normal = (flags_ & QSX_CTR_STOP_REASON) == 0;
    if (normal) {
      working_->_lastStartTime = working_->_startTime;
      working_->_lastStopTime.refresh();
    } else {
      working_->_errorTime.refresh();
      working_->_reason = reason_;
    }
    if (end) end(normal);
    working_->_startTime.init();
  });
}

void QSXIdxFunctionController::stop(const QSXReason &reason) {
  flags_ |= QSX_CTR_STOP_REASON;
  reason_ = reason;
  stop();
}

void QSXIdxFunctionController::commonCancel(QSX_AT_SEM_MUTEX id, const char *module,
                                            const char *method,
                                            const std::function<void()> &restore) {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  endRun(id, module, method, [&] {
    if (restore) {
      restore();
    } else {
      backup_->_disableTime = working_->_disableTime;
      *working_ = *backup_;
    }
  });
}

void QSXIdxFunctionController::reserveDatabases() {
  if (flags_ & QSX_CTR_DB_RESERVED) return;
  {
    QSXLockGuard g(*handler_, 1);
    sem().lock(QSX_AT_DBRESERVE);
  }
  flags_ |= QSX_CTR_DB_RESERVED;
  sem().waitForDB(sharedInfo_->get_primaryDB() == QSX_ACTIVE_DB_2 ? QSX_DB_P2 : QSX_DB_P1);
  sem().waitForDB(sharedInfo_->get_secondaryDB() == QSX_ACTIVE_DB_2 ? QSX_DB_U2 : QSX_DB_U1);
}

void QSXIdxFunctionController::releaseDatabases(bool quietly) {
  if ((flags_ & QSX_CTR_DB_RESERVED) == 0) return;
  flags_ &= ~uint32_t(QSX_CTR_DB_RESERVED);
  if (quietly)
    releaseQuietly(QSX_AT_DBRESERVE);
  else
    sem().unlock(QSX_AT_DBRESERVE);
}

void QSXIdxFunctionController::endSwitchingRun(bool quietly, const std::function<void()> &next,
                                               const RemoveOldSets &removeOld,
                                               const std::function<void()> &end) {
  QSXLockGuard g(*handler_, 1);
  refresh();
  const bool inError = (flags_ & QSX_CTR_STOP_REASON) != 0;
  if (inError) {
    working_->_errorTime.refresh();
    working_->_reason = reason_;
    saveStopInError();
    releaseDatabases(quietly);
  } else {
    working_->_lastStartTime = working_->_startTime;
    working_->_lastStopTime.refresh();
    next();
    QSXActiveDB p = workingInfo_->get_primaryDB(), s = workingInfo_->get_secondaryDB();
    unsigned char f = workingInfo_->get_feature();
    save();
    releaseDatabases(quietly);
    g.unlock();
    removeOld(p, s, f);
    g.lock();
    refresh();
  }
  flags_ = 0;
  working_->_startTime.init();
  if (end) end();
  if (inError)
    saveStopInError();
  else
    save();
}

void QSXIdxFunctionController::refuseWhileReserved(const char *module, const char *method,
                                                   unsigned long line) {
  // The test takes the reservation for a moment; under the element lock, a search never takes
  // another search's test for a reservation (nor makes a reservation fail with its own test).
  QSXLockGuard g(*handler_, 1);
  if (sem().isRunning(QSX_AT_DBRESERVE)) raise(1029, module, method, line);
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
  if (!cleared) {
    // A failed clearing ends like a stop with a reason (clearing is tried only without one).
    flags_ |= QSX_CTR_STOP_REASON;
    reason_ = QSXReason("CLEAR", 5);
  }
  commonStop(QSX_AT_FUNCTION, kClear, fn, [this](bool normal) {
    if (normal && (flags_ & QSX_CTR_CONTINUES) == 0) resetWorkingInfo();
  });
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
