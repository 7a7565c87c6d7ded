// qsxefkud: the update controller.
//
// States: idle -> started (start) -> continuing (continues: mutex 0 kept, started flag cleared)
// -> started (start again) -> ... -> idle (stop or cancel). The database reservation (mutex 8)
// lasts from reserveDB to the next continues, stop or cancel.
//
// Database waits (waitForDB) never run under the element lock: start waits before it takes the
// lock, stop and continues release it while they wait for the searches of this process and
// remove the old sets. A failure after mutex 0 was taken releases the reservation and mutex 0.
#include "engine/server/controllers.h"

#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxefkud";
} // namespace

QSXUpdateCtr::QSXUpdateCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler)
    : QSXIdxFunctionController(env, handler, handler->get_atIndexInfo().get_update(),
                               handler->get_workInfo().get_update()) {}

QSXUpdateCtr::~QSXUpdateCtr() = default;

// A continuing run is passed on to the common tests as its own condition, because this controller
// then already holds the function mutex.
void QSXUpdateCtr::isReady() const {
  readyTests(kModule, "QSXUpdateCtr::isReady() const", (flags_ & QSX_CTR_CONTINUES) == 0);
}

void QSXUpdateCtr::recover() { handler_->recoverFunctionStatus(); }

// Recovery runs first, so the tests that follow judge the recovered function status. Raises 1032
// when another update or a conflicting periodic run is active.
void QSXUpdateCtr::iCheck() {
  const char *fn = "QSXUpdateCtr::iCheck()";
  recover();
  isReady();
  // Skipped while continuing: the function mutex is still held from the first start, so the test
  // would report this controller's own run.
  if ((flags_ & QSX_CTR_CONTINUES) == 0 && sem().isRunning(QSX_AT_FUNCTION))
    raise(1032, kModule, fn, __LINE__);
  // A periodic run blocks the update unless the shared automatic state has _running equal to 1.
  if (sem().isRunning(QSX_AT_PERIODIC) && sharedInfo_->get_autoMachine()->_running != 1)
    raise(1032, kModule, fn, __LINE__);
}

void QSXUpdateCtr::check() {
  iCheck();
  waitForUpdateDB();
}

// Waits for the update set that is not active, the one the next switch turns to: with secondary 1
// it waits for U2, otherwise for U1.
void QSXUpdateCtr::waitForUpdateDB() {
  sem().waitForDB(sharedInfo_->get_secondaryDB() == QSX_ACTIVE_DB_1 ? QSX_DB_U2 : QSX_DB_U1);
}

// Takes effect at the next nextDB. start() reloads both counts from the working info, so call this
// after start(); values are cut to 32 bits.
void QSXUpdateCtr::set_counts(unsigned long primary, unsigned long update) {
  primaryCount_ = static_cast<uint32_t>(primary);
  updateCount_ = static_cast<uint32_t>(update);
}

void QSXUpdateCtr::get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const {
  primary = sharedInfo_->get_primaryDB();
  secondary = sharedInfo_->get_secondaryDB();
}

void QSXUpdateCtr::reserveDB() { reserveDatabases(); }

QSXIndexFileService *QSXUpdateCtr::get_fileService() {
  if (!fileService_) fileService_ = makeFileService(kModule, "QSXUpdateCtr::get_fileService()");
  return fileService_.get();
}

// The function mutex goes last, so no other update can start while the reservation or the flags
// still stand.
void QSXUpdateCtr::failCleanup() {
  releaseDatabases(true);
  flags_ = 0;
  releaseQuietly(QSX_AT_FUNCTION);
}

void QSXUpdateCtr::start() {
  const char *fn = "QSXUpdateCtr::start()";
  waitForUpdateDB();
  QSXLockGuard g(*handler_, 1);
  iCheck();
  refresh();
  // Snapshot taken before the start time changes; cancel() puts it back.
  if (!backupU_) backupU_.reset(new QSXAtUpdateCtr);
  *backupU_ = *workingU();
  primaryCount_ = workingInfo_->_primaryDocCount;
  updateCount_ = workingInfo_->_secondaryDocCount;
  const bool continuing = (flags_ & QSX_CTR_CONTINUES) != 0;
  if (continuing) {
    // A later pass keeps the start time of the whole run: if the first pass began at 10:00,
    // continues() saved 10:00 in _contTime and it returns here.
    working_->_startTime = backupU_->_contTime;
  } else {
    // Taken outside the try block, so failCleanup() runs only once the mutex is held.
    sem().lock(QSX_AT_FUNCTION);
    working_->_startTime.refresh();
  }
  try {
    save();
    flags_ |= QSX_CTR_STARTED;
  } catch (const QSXException &e) {
    failCleanup();
    QSX_PASS_ON(e, kModule, fn);
  }
  handOverIfDue();
}

void QSXUpdateCtr::nextDB() {
  QSXActiveDB p = workingInfo_->get_primaryDB(), s = workingInfo_->get_secondaryDB();
  unsigned char f = workingInfo_->get_feature();
  // An index without documents has no active set at all; removeOldDB() then deletes both update
  // and both primary sets.
  if (primaryCount_ == 0 && updateCount_ == 0) {
    p = s = QSX_ACTIVE_DB_NONE;
    f = 0;
  } else {
    toggleDB(p, s, f);
  }
  workingInfo_->set_primaryDB(p);
  workingInfo_->set_secondaryDB(s);
  workingInfo_->set_feature(f);
  workingInfo_->set_primaryDocCount(primaryCount_);
  workingInfo_->set_secondaryDocCount(updateCount_);
}

// The arguments name the sets now active, and their counterparts are removed. Each wait lets
// searches leave a set before its files go. With no secondary both update sets go, but the primary
// sets only when there is no primary either.
void QSXUpdateCtr::removeOldDB(QSXActiveDB primary, QSXActiveDB secondary, unsigned char feature) {
  QSXIndexFileService *fs = get_fileService();
  if (secondary == QSX_ACTIVE_DB_1) {
    sem().waitForDB(QSX_DB_U2);
    fs->removeUpdateDB(2);
  } else if (secondary == QSX_ACTIVE_DB_2) {
    sem().waitForDB(QSX_DB_U1);
    fs->removeUpdateDB(1);
  } else {
    sem().waitForDB(QSX_DB_U1);
    fs->removeUpdateDB(1);
    sem().waitForDB(QSX_DB_U2);
    fs->removeUpdateDB(2);
    if (primary == QSX_ACTIVE_DB_NONE) {
      sem().waitForDB(QSX_DB_P1);
      fs->removePrimaryDB(1);
      sem().waitForDB(QSX_DB_P2);
      fs->removePrimaryDB(2);
    }
  }
  fs->removeFeatureDB(feature == 1 ? 2 : 1);
}

void QSXUpdateCtr::continues() {
  const char *fn = "QSXUpdateCtr::continues()";
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    // Only the first pass records the time; later ones find the continuing flag set and leave it
    // alone.
    if ((flags_ & QSX_CTR_CONTINUES) == 0) workingU()->_contTime = working_->_startTime;
    working_->_lastStartTime = working_->_startTime;
    working_->_lastStopTime.refresh();
    nextDB();
    // The snapshot now holds the switched databases, since the old ones are about to be deleted
    // and must not be restored.
    if (!backupU_) backupU_.reset(new QSXAtUpdateCtr);
    *backupU_ = *workingU();
    save();
    releaseDatabases(true);
    g.unlock();
    // Plain assignment, so the started flag is dropped while the function mutex stays held for the
    // next start().
    flags_ = QSX_CTR_CONTINUES;
    removeOldDB(workingInfo_->get_primaryDB(), workingInfo_->get_secondaryDB(),
                workingInfo_->get_feature());
    g.lock();
    // The element was unlocked during the removal, so its state is read again before it is copied
    // and saved.
    refresh();
    *backupU_ = *workingU();
    save();
  } catch (const QSXException &e) {
    failCleanup();
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXUpdateCtr::stop() {
  const char *fn = "QSXUpdateCtr::stop()";
  try {
    endSwitchingRun(
        true, [this] { nextDB(); },
        [this](QSXActiveDB p, QSXActiveDB s, unsigned char f) { removeOldDB(p, s, f); },
        [this] { workingU()->_contTime.init(); });
  } catch (const QSXException &e) {
    failCleanup();
    QSX_PASS_ON(e, kModule, fn);
  }
  // Outside the try block, because failCleanup() would release the same mutex a second time.
  sem().unlock(QSX_AT_FUNCTION);
}

// Does nothing when no run is started or continuing, so it may be called after stop() or a failed
// start().
void QSXUpdateCtr::cancel() {
  if ((flags_ & (QSX_CTR_STARTED | QSX_CTR_CONTINUES)) == 0) return;
  try {
    QSXLockGuard g(*handler_, 1);
    refresh();
    // Between two passes there is no unfinished switch to undo, so only the times that mark a run
    // are cleared.
    if ((flags_ & QSX_CTR_CONTINUES) && !(flags_ & QSX_CTR_STARTED)) {
      // The databases switched by earlier passes stay; the update no longer runs.
      workingU()->_contTime.init();
      working_->_startTime.init();
    } else {
      // Carries the current disable time into the snapshot, so restoring it does not undo a change
      // made during the run.
      backupU_->_disableTime = working_->_disableTime;
      *workingU() = *backupU_;
    }
    save();
    releaseDatabases(true);
    flags_ = 0;
  } catch (const QSXException &e) {
    failCleanup();
    QSX_PASS_ON(e, kModule, "QSXUpdateCtr::cancel()");
  }
  sem().unlock(QSX_AT_FUNCTION);
}
