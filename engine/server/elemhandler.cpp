// qsxeathd: the administration element handler of an index.
//
// Design. Administration element n (0-based) belongs to the index at master-table position
// n + 1; the element's named objects use the key instance path + (n + 1). access() attaches:
//   (1) status test; (2) under the master-table lock: (3) ask the daemon for the elements that
//   are still missing below the index's; (4) reload the element from the index's
//   "kovadmtb.dat" when it holds another index or the master entry asks for a reload; (5) open
//   the ten named objects. A failure leaves the handler detached.
// Every change of the element runs under the element lock (mutex 7): copyElement, change the
// working info, save (file written through the crash-safe rewrite, then committed). Readers use
// the committed info.
//
// Recovery. A start time in a function record whose run indicator is free marks a function whose
// process ended; recoverFunctionStatus clears it under the element lock and saves. When the system
// refuses the file (a data folder made read-only under the run that died), the repair is committed
// all the same: every request that opens the index recovers first, and a record left "running"
// would fail them all, the status requests that are to tell what happened included. The file
// keeps the old record until the next save writes the whole element; a reload repairs it again.
//
// The named objects are per process (the handler's own QSXAtOSSemElement).
#include "engine/server/elemhandler.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/server/adminfile.h"
#include "engine/server/mtbase.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxeathd";

} // namespace

void qsxDaemonCall(QSXMtBase &master, QSX_DAEMON_ACTION action, const char *value) {
  QSXBaseSemHandler &sem = master.get_semHandler();
  sem.reset(QSX_BASE_ANSWER);
  if (value) {
    std::string v = value;
    master.set_daemonActionValue(QSXShFixEntry<8>(v.c_str(), v.size()));
  }
  master.set_daemonAction(action);
  sem.post(QSX_BASE_REQUEST);
  sem.wait(QSX_BASE_ANSWER);
  if (master.get_daemonAction() == QSX_DAEMON_ANSWER) {
    unsigned long msg = master.get_daemonActionNumber();
    if (msg == 0) msg = 1049;
    QSX_THROW(kModule, "QSXAtElementHandler::access()", msg);
  }
}

QSXAtElementHandler::QSXAtElementHandler(QSXShAtTable *table, QSXMtBase *master,
                                         QSXShMtEntry *masterEntry, uint32_t slot)
    : table_(table), master_(master), slot_(slot), masterEntry_(masterEntry) {}

QSXAtElementHandler::~QSXAtElementHandler() = default;

void QSXAtElementHandler::lock() {
  if (!semHandler_) QSX_THROW(kModule, "QSXAtElementHandler::lock()", 1053, "not attached");
  semHandler_->lock(QSX_AT_ELEMENT);
  ++lockCount_;
}

void QSXAtElementHandler::unlock() {
  if (!semHandler_) return;
  semHandler_->unlock(QSX_AT_ELEMENT);
  --lockCount_;
}

void QSXAtElementHandler::accessAllowed() {
  const char *fn = "QSXAtElementHandler::accessAllowed()";
  switch (masterEntry_->get_indexStatus()) {
  case QSXACTIVE:
  case QSXQUERIES_YES:
  case QSXFAMILYZQN:
  case QSXFAMILYZQK:
    return;
  case QSXSUSPENDED:
    QSX_THROW(kModule, fn, 1040);
  case QSXSTOPPING:
    QSX_THROW(kModule, fn, 1022);
  default:
    QSX_THROW(kModule, fn, 1044);
  }
}

void QSXAtElementHandler::active() {
  const char *fn = "QSXAtElementHandler::active()";
  switch (masterEntry_->get_indexStatus()) {
  case QSXACTIVE:
    return;
  case QSXQUERIES_YES:
  case QSXSUSPENDED:
  case QSXFAMILYZQN:
  case QSXFAMILYZQK:
    QSX_THROW(kModule, fn, 1040);
  case QSXSTOPPING:
    QSX_THROW(kModule, fn, 1022);
  default:
    QSX_THROW(kModule, fn, 1044);
  }
}

void QSXAtElementHandler::access() {
  const char *fn = "QSXAtElementHandler::access()";
  accessAllowed();
  if (cursor_) return;
  if (slot_ == 0 || slot_ > table_->maxNumberOfElements())
    QSX_THROW(kModule, fn, 1044, "slot");
  QSXLockGuard guard(*master_, 1);
  accessAllowed();
  QSXShAtTable::Cursor last(*table_);
  uint32_t missing = slot_;
  if (table_->setToLast(last)) {
    uint32_t have = last.get_position() + 1;
    missing = slot_ > have ? slot_ - have : 0;
  }
  if (missing > 0) qsxDaemonCall(*master_, QSX_DAEMON_ELEMENT_REQUEST, std::to_string(missing).c_str());

  std::unique_ptr<QSXShAtTable::Cursor> cursor(new QSXShAtTable::Cursor(*table_));
  cursor->set_position(slot_ - 1);
  QSXShAtEntry &element = table_->elementAt(*cursor);
  if (!(element.get_indexID() == masterEntry_->get_indexID()) || masterEntry_->get_adminReload()) {
    QSXShAtEntry fresh;
    read(fresh);
    table_->replaceAt(fresh, *cursor);
    masterEntry_->set_adminReload(0);
  }
  std::unique_ptr<QSXAtElementSemHandler> sems(new QSXAtElementSemHandler(element_));
  std::string key = std::string(master_->get_instancePath().get_value()) + std::to_string(slot_);
  sems->open(QSXSharedKey(key.c_str()));
  semHandler_ = std::move(sems);
  cursor_ = std::move(cursor);
}

QSXShAtEntry &QSXAtElementHandler::get_element() {
  if (!cursor_) QSX_THROW(kModule, "QSXAtElementHandler::get_element()", 1120, "not attached");
  return table_->elementAt(*cursor_);
}

void QSXAtElementHandler::read(QSXShAtEntry &entry) {
  QSXAtFile f(masterEntry_->get_dataPath(), "kovadmtb.dat");
  if (!f.init()) QSX_THROW(kModule, "QSXAtElementHandler::read(QSXShAtEntry&)", 1026, f.get_fileName().c_str());
  if (!f.read(entry))
    QSX_THROW(kModule, "QSXAtElementHandler::read(QSXShAtEntry&)", 1002, f.get_fileName().c_str());
}

void QSXAtElementHandler::write(const QSXShAtEntry &entry) {
  QSXAtFile f(masterEntry_->get_dataPath(), "kovadmtb.dat");
  if (!f.init()) QSX_THROW(kModule, "QSXAtElementHandler::write(QSXShAtEntry&)", 1026, f.get_fileName().c_str());
  if (!f.write(entry))
    qsxRaise(qsxFileException(1003, f.get_fileName().c_str(), f.writeErrno()), kModule,
             "QSXAtElementHandler::write(QSXShAtEntry&)", __LINE__);
}

void QSXAtElementHandler::save() {
  QSXShAtEntry &element = get_element();
  QSXShAtEntry copy = element;
  write(copy);
  element.commitElement();
}

void QSXAtElementHandler::saveOrCommit() {
  try {
    save();
  } catch (const QSXException &) {
    get_element().commitElement();
  }
}

namespace {

bool backgroundStarted(QSXAtIndexInfo &i) {
  return !i.get_update()->_startTime.isReseted() || !i.get_reorg()->_startTime.isReseted() ||
         !i.get_cleanUp()->_startTime.isReseted() || !i.get_update()->_contTime.isReseted();
}
bool autoStarted(QSXAtIndexInfo &i) { return !i.get_autoMachine()->_auto._startTime.isReseted(); }
bool periodicStarted(QSXAtIndexInfo &i) {
  for (int n = 1; n <= 4; ++n)
    if (!i.get_autoMachine()->periodic(n)._startTime.isReseted()) return true;
  return false;
}

} // namespace

bool QSXAtElementHandler::recoverFunctionStatus() {
  if (!semHandler_) access();
  QSXAtElementSemHandler &sem = *semHandler_;
  bool updateEnded = false;
  if (backgroundStarted(get_atIndexInfo()) && sem.isRunning(QSX_AT_FUNCTION) == 0) {
    QSXLockGuard g(*this, 1);
    copyElement();
    QSXAtIndexInfo &w = get_workInfo();
    if (backgroundStarted(w) && sem.isRunning(QSX_AT_FUNCTION) == 0) {
      updateEnded = !w.get_update()->_startTime.isReseted() || !w.get_update()->_contTime.isReseted();
      w.get_update()->_startTime.init();
      w.get_reorg()->_startTime.init();
      w.get_cleanUp()->_startTime.init();
      w.get_update()->_contTime.init();
      sem.post2proc(QSX_AT_PROC_EVENT);
      saveOrCommit();
    }
  }
  if (autoStarted(get_atIndexInfo()) && sem.isRunning(QSX_AT_AUTOMATIC) == 0) {
    QSXLockGuard g(*this, 1);
    copyElement();
    QSXAtIndexInfo &w = get_workInfo();
    if (autoStarted(w) && sem.isRunning(QSX_AT_AUTOMATIC) == 0) {
      w.get_autoMachine()->_auto._startTime.init();
      saveOrCommit();
    }
  }
  if (periodicStarted(get_atIndexInfo()) && sem.isRunning(QSX_AT_PERIODIC) == 0) {
    QSXLockGuard g(*this, 1);
    copyElement();
    QSXAtIndexInfo &w = get_workInfo();
    if (periodicStarted(w) && sem.isRunning(QSX_AT_PERIODIC) == 0) {
      for (int n = 1; n <= 4; ++n) w.get_autoMachine()->periodic(n)._startTime.init();
      w.get_autoMachine()->_running = 0;
      // The marker lives in shared memory only: commit it with the rest.
      saveOrCommit();
    }
  }
  return updateEnded;
}

int QSXShMtUnusedEntryApplicator::apply() {
  QSXShMtTable::Cursor c(*table_);
  bool found = false;
  QSXTime oldest;
  for (bool more = table_->setToFirst(c); more; more = table_->setToNext(c)) {
    const QSXShMtEntry &e = table_->elementAt(c);
    if (e.get_accessCounter() != 0) continue;
    if (!found || e.get_lastAccessTime() < oldest) {
      oldest = e.get_lastAccessTime();
      cursor_->set_position(c.get_position());
      found = true;
    }
  }
  return found ? 1 : 0;
}
