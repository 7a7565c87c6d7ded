// qsxefkcd / qsxefkrd / qsxefkad: the clean-up, reorganisation and automatic controllers.
//
// The reorganisation runs under the update's run indicator when the update continues; it then
// neither takes nor releases mutex 0, on any path: cancel and failures release only what this
// controller took itself. Its database wait runs before the element lock is taken.
#include "engine/server/controllers.h"

#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
// Runs clean-up, reorganisation and the automatic function through the same cycle: check, start,
// then stop or cancel. A controller is built on two views of its function's record, the committed
// one and the working one, and marks its run with an indicator of the index. Clean-up and the
// automatic function hand the cycle to the common base steps. The reorganisation spells its steps
// out, because it may run inside a continuing update and must then leave the update's indicator
// alone.
const char kClean[] = "qsxefkcd";
const char kReorg[] = "qsxefkrd";
const char kAuto[] = "qsxefkad";
} // namespace

// ---------------------------------------------------------------- clean-up

QSXCleanCtr::QSXCleanCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_cleanUp(),
                               handler->get_workInfo().get_cleanUp()) {}

void QSXCleanCtr::isReady() const { readyTests(kClean, "QSXCleanCtr::isReady() const", true); }
void QSXCleanCtr::recover() { handler_->recoverFunctionStatus(); }

void QSXCleanCtr::check() {
  const char *fn = "QSXCleanCtr::check()";
  // Recovery comes first, so that the tests judge the recovered status.
  recover();
  isReady();
  if (sem().isRunning(QSX_AT_FUNCTION)) raise(1032, kClean, fn, __LINE__);
  // A periodic run is tolerated only when its marker is 3, clean-up itself; with marker 1 or 2
  // this raises 1032.
  if (sem().isRunning(QSX_AT_PERIODIC) && sharedInfo_->get_autoMachine()->_running != 3)
    raise(1032, kClean, fn, __LINE__);
}

void QSXCleanCtr::start() { commonStart(QSX_AT_FUNCTION, kClean, "QSXCleanCtr::start()"); }
void QSXCleanCtr::stop() {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  commonStop(QSX_AT_FUNCTION, kClean, "QSXCleanCtr::stop()");
}
void QSXCleanCtr::cancel() { commonCancel(QSX_AT_FUNCTION, kClean, "QSXCleanCtr::cancel()"); }
void QSXCleanCtr::get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const {
  primary = sharedInfo_->get_primaryDB();
  secondary = sharedInfo_->get_secondaryDB();
}

// ---------------------------------------------------------------- reorganisation

QSXReorgCtr::QSXReorgCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, QSXUpdateCtr *update)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_reorg(),
                               handler->get_workInfo().get_reorg()),
      update_(update) {}

QSXReorgCtr::~QSXReorgCtr() = default;

void QSXReorgCtr::isReady() const { readyTests(kReorg, "QSXReorgCtr::isReady() const", true); }
void QSXReorgCtr::recover() { handler_->recoverFunctionStatus(); }

void QSXReorgCtr::iCheck() {
  const char *fn = "QSXReorgCtr::iCheck()";
  recover();
  isReady();
  // A continuing update already holds the function indicator, so testing it would make the
  // reorganisation refuse its own surroundings. Without an update object both tests apply.
  const bool continuing = update_ && update_->isContinuing();
  if (!continuing && sem().isRunning(QSX_AT_FUNCTION)) raise(1032, kReorg, fn, __LINE__);
  if (!continuing && sem().isRunning(QSX_AT_PERIODIC) &&
      sharedInfo_->get_autoMachine()->_running != 2)
    raise(1032, kReorg, fn, __LINE__);
}

void QSXReorgCtr::check() {
  // The conflict tests run before the wait, so a refused reorganisation does not wait for a
  // database first.
  iCheck();
  waitForReorgDB();
}

void QSXReorgCtr::waitForReorgDB() {
  // Waits for the primary database not in use: with database 1 active that is P2, otherwise P1.
  sem().waitForDB(sharedInfo_->get_primaryDB() == QSX_ACTIVE_DB_1 ? QSX_DB_P2 : QSX_DB_P1);
}

void QSXReorgCtr::set_docCounts(unsigned long primary, unsigned long update) {
  // nextDB() takes these counts over when the run stops, so they must be set before stop(). They
  // are kept as 32-bit numbers.
  primaryCount_ = static_cast<uint32_t>(primary);
  updateCount_ = static_cast<uint32_t>(update);
}

void QSXReorgCtr::reserveDB() { reserveDatabases(); }

QSXIndexFileService *QSXReorgCtr::get_fileService() {
  // Created on first use and then reused; the controller keeps ownership of the returned object.
  if (!fileService_) fileService_ = makeFileService(kReorg, "QSXReorgCtr::get_fileService()");
  return fileService_.get();
}

void QSXReorgCtr::get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const {
  primary = sharedInfo_->get_primaryDB();
  secondary = sharedInfo_->get_secondaryDB();
}

// Cleans up after cancel and failures. Zeroing flags_ turns a later stop() or cancel() into a
// no-op, and tookFunction_ is cleared before the release, so the indicator is not given back
// twice.
void QSXReorgCtr::releaseOwn() {
  releaseDatabases(true);
  flags_ = 0;
  if (tookFunction_) {
    tookFunction_ = false;
    releaseQuietly(QSX_AT_FUNCTION);
  }
}

void QSXReorgCtr::start() {
  const char *fn = "QSXReorgCtr::start()";
  // Waiting before the element lock is taken keeps others from being held up by that lock
  // meanwhile.
  waitForReorgDB();
  QSXLockGuard g(*handler_, 1);
  // Repeats the tests under the lock, since the state may have changed after an earlier check().
  iCheck();
  refresh();
  if (!(update_ && update_->isContinuing())) {
    sem().lock(QSX_AT_FUNCTION);
    // Remembers that the indicator is this controller's own; stop() and releaseOwn() release it
    // only then.
    tookFunction_ = true;
  }
  try {
    // The copy must precede the new start time, because cancel() puts this record back.
    if (!backup_) backup_.reset(new QSXAtCtr);
    *backup_ = *working_;
    working_->_startTime.refresh();
    save();
    // Set only after the save, so a start that failed does not count as started.
    flags_ |= QSX_CTR_STARTED;
  } catch (const QSXException &e) {
    releaseOwn();
    QSX_PASS_ON(e, kReorg, fn);
  }
  handOverIfDue();
}

// Prepares the switch in the working information only. With database 1 and feature 1 active and a
// primary count of 500, the result is database 2, feature 2 and no secondary database. When both
// counts are 0 nothing is left to search, so primary and feature become 0.
void QSXReorgCtr::nextDB() {
  QSXActiveDB p = workingInfo_->get_primaryDB();
  unsigned char f = workingInfo_->get_feature();
  if (primaryCount_ == 0 && updateCount_ == 0) {
    p = QSX_ACTIVE_DB_NONE;
    f = 0;
  } else {
    if (p == QSX_ACTIVE_DB_1) p = QSX_ACTIVE_DB_2;
    else if (p == QSX_ACTIVE_DB_2) p = QSX_ACTIVE_DB_1;
    f = f == 1 ? 2 : 1;
  }
  workingInfo_->set_primaryDB(p);
  workingInfo_->set_secondaryDB(QSX_ACTIVE_DB_NONE);
  workingInfo_->set_feature(f);
  workingInfo_->set_primaryDocCount(primaryCount_);
  workingInfo_->set_secondaryDocCount(updateCount_);
}

// Removes what the given primary and feature do not use, waiting for each primary and update
// database before deleting it. With primary 2, database 1 goes; with no primary, both go.
void QSXReorgCtr::removeOldDB(QSXActiveDB primary, QSXActiveDB, unsigned char feature) {
  QSXIndexFileService *fs = get_fileService();
  if (primary == QSX_ACTIVE_DB_1) {
    sem().waitForDB(QSX_DB_P2);
    fs->removePrimaryDB(2);
  } else if (primary == QSX_ACTIVE_DB_2) {
    sem().waitForDB(QSX_DB_P1);
    fs->removePrimaryDB(1);
  } else {
    sem().waitForDB(QSX_DB_P1);
    fs->removePrimaryDB(1);
    sem().waitForDB(QSX_DB_P2);
    fs->removePrimaryDB(2);
  }
  // Both update databases go whatever the secondary is, matching nextDB(), which leaves none
  // active.
  sem().waitForDB(QSX_DB_U1);
  fs->removeUpdateDB(1);
  sem().waitForDB(QSX_DB_U2);
  fs->removeUpdateDB(2);
  fs->removeFeatureDB(feature == 1 ? 2 : 1);
}

void QSXReorgCtr::stop() {
  const char *fn = "QSXReorgCtr::stop()";
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  try {
    // The callbacks supply the parts particular to a reorganisation: choosing the new databases
    // and deleting the old ones.
    endSwitchingRun(
        false, [this] { nextDB(); },
        [this](QSXActiveDB p, QSXActiveDB s, unsigned char f) { removeOldDB(p, s, f); });
  } catch (const QSXException &e) {
    releaseOwn();
    QSX_PASS_ON(e, kReorg, fn);
  }
  // Under a continuing update tookFunction_ is false, and the indicator stays with the update.
  if (tookFunction_) {
    tookFunction_ = false;
    sem().unlock(QSX_AT_FUNCTION);
  }
}

void QSXReorgCtr::cancel() {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    // The function may have been disabled during the run. The backup is older than that, so the
    // current disabled time is carried over before the record is restored.
    backup_->_disableTime = working_->_disableTime;
    *working_ = *backup_;
    save();
  } catch (const QSXException &e) {
    releaseOwn();
    QSX_PASS_ON(e, kReorg, "QSXReorgCtr::cancel()");
  }
  // Runs after the guard's block has ended, so the element lock is no longer held by it; the
  // failure path releases the same things.
  releaseOwn();
}

// ---------------------------------------------------------------- automatic function

QSXAutoCtr::QSXAutoCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler)
    : QSXIdxFunctionController(env, handler, &handler->get_atIndexInfo().get_autoMachine()->_auto,
                               &handler->get_workInfo().get_autoMachine()->_auto) {}

void QSXAutoCtr::isReady() const { readyTests(kAuto, "QSXAutoCtr::isReady() const", true); }
void QSXAutoCtr::recover() { handler_->recoverFunctionStatus(); }

void QSXAutoCtr::check() {
  recover();
  isReady();
  // Tests its own indicator only, so a running update or reorganisation does not block the
  // automatic function here.
  if (sem().isRunning(QSX_AT_AUTOMATIC)) raise(1032, kAuto, "QSXAutoCtr::check()", __LINE__);
}

void QSXAutoCtr::start() {
  commonStart(QSX_AT_AUTOMATIC, kAuto, "QSXAutoCtr::start()", [this] {
    // A separate backup of the derived type is needed, as a plain QSXAtCtr copy would lose _flag.
    if (!backupA_) backupA_.reset(new QSXAtAutoCtr);
    *backupA_ = *workingA();
    // Every run starts with the flag down; the backup still holds the former value.
    workingA()->_flag = 0;
  });
}

void QSXAutoCtr::stop() {
  if ((flags_ & QSX_CTR_STARTED) == 0) return;
  commonStop(QSX_AT_AUTOMATIC, kAuto, "QSXAutoCtr::stop()");
}

void QSXAutoCtr::cancel() {
  commonCancel(QSX_AT_AUTOMATIC, kAuto, "QSXAutoCtr::cancel()", [this] {
    // Disabled time and flag keep their current values, so cancelling does not undo a
    // setAutoFlag() made during the run; the other fields return to their state before the start.
    backupA_->_disableTime = working_->_disableTime;
    backupA_->_flag = workingA()->_flag;
    *workingA() = *backupA_;
  });
}

void QSXAutoCtr::setAutoFlag() {
  changeRecord([this] { workingA()->_flag = 1; });
}

void QSXAutoCtr::clearAutoFlag() {
  changeRecord([this] { workingA()->_flag = 0; });
}

// The cast holds because the constructor passes the _auto record. The value comes from the
// committed side, so a change in the working record shows only once committed.
int QSXAutoCtr::get_autoFlag() const { return static_cast<QSXAtAutoCtr *>(shared_)->_flag; }
