// qsxedemd: start, test and stop of the daemon of a search service instance.
//
// start (under the master-table lock, from the liveness test to the daemon's first post):
//   (0) create the instance's data and work directories when missing (1095 names the one that
//   cannot be made; nothing else has happened then); (1) ping: a daemon that answers means "already running"; (2) create the shared tables (a
//   live holder of an earlier run -> 1136; segments that no live process holds are stale and are
//   created anew); (3) compress "kovmastr.dat" (crash-safe rewrite), creating it when missing;
//   (4) load: the daemon's own entry "$$MSTR$$", then every record; (5) start "kovsmdem" and wait
//   for base event 0, noticing a daemon that ends before it posts.
// A failure after (2) leaves nothing behind: the tables are detached with this handle and vanish
// when no other process holds them.
//
// stop goes on through every step (mark stopping, kill background programs, stop the daemon,
// detach) and reports the first failure. The pauses between the steps are taken without the lock.
// A daemon that died (killed) is not asked to stop; what it and other killed processes held is
// stale afterwards, and removeStaleObjects removes it by the instance's names once the processes
// are gone. Tables that exist but do not open (damaged: written over by a member of the owner's
// group) are not read: the stop ends the background programs and the daemon by the pids the
// process table and the master base recorded, so that their objects are stale too.
#include "engine/server/daemon.h"

#include <ostream>
#include <string>
#include <vector>

#include "common/console/stdstreams.h"
#include "common/fs/file.h"
#include "common/fs/filelock.h"
#include "common/os/process.h"
#include "common/os/system.h"
#include "engine/server/catalog.h"
#include "engine/server/elemhandler.h"
#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"
#include "services/records/directory.h"
#include "services/shm/namedobject.h"

namespace {

const char kModule[] = "qsxedemd";

void pause(int ms) {
  if (ms > 0) osSleepMilliSeconds(static_cast<unsigned long>(ms));
}

} // namespace

QSXDaemon::QSXDaemon(const QSXSettings &settings) : settings_(&settings) {}

QSXDaemon::~QSXDaemon() { release(); }

void QSXDaemon::init() {
  tables_.reset(new QSXShTablesContainer(*settings_));
  tables_->mtBase.accessMasterSem();
}

void QSXDaemon::release() { tables_.reset(); }

int QSXDaemon::isRunning() {
  daemonPid_ = 0;
  try {
    if (!tables_) init();
    QSXLockGuard guard(tables_->mtBase, 1);
    if (!QSXShMtTable::isAccessable(settings_->mtTableKey)) return QSX_DAEMON_NOT_RUNNING;
    // The ping needs only the master base; a handle that is not attached asks through one of
    // its own, so that it can still attach in server mode afterwards.
    std::unique_ptr<QSXMtBase> probe;
    QSXMtBase *base = &tables_->mtBase;
    if (!tables_->isInitialised()) {
      probe.reset(new QSXMtBase(*settings_));
      probe->init(QSX_PROXY_CLIENT);
      base = probe.get();
    }
    // The process the daemon recorded tells life from death; the ping tells whether it serves.
    const int pid = base->get_daemonPid();
    if (pid > 0) {
      if (!QSXProcessServices::isLiveProcess(pid, base->get_daemonStartTime()))
        return QSX_DAEMON_NOT_RUNNING;
      daemonPid_ = pid;
    }
    try {
      qsxDaemonCall(*base, QSX_DAEMON_PING, nullptr);
    } catch (const QSXException &e) {
      if (e.errorId() != 1061) throw;
      // Nobody answered: a daemon that recorded itself and still lives is stopped or busy.
      if (pid > 0 && QSXProcessServices::isLiveProcess(pid, base->get_daemonStartTime()))
        return QSX_DAEMON_NOT_ANSWERING;
      return QSX_DAEMON_NOT_RUNNING;
    }
    // A daemon that answers holds its tables: when they do not open, they are damaged.
    if (!tables_->isInitialised()) {
      try {
        QSXShTablesContainer opened(*settings_);
        opened.init(QSX_PROXY_CLIENT);
      } catch (const QSXException &) {
        return QSX_DAEMON_DAMAGED;
      }
    }
    return QSX_DAEMON_RUNNING;
  } catch (const QSXException &e) {
    // The segments vanished between the test and the attach: nothing is running.
    if (e.errorId() == 1100) return QSX_DAEMON_NOT_RUNNING;
    return QSX_DAEMON_UNKNOWN;
  }
}

void QSXDaemon::start(int &alreadyRunning) {
  const char *fn = "QSXDaemon::start(int&)";
  alreadyRunning = 0;
  // The directories and the name secrets come before the first shared object is named: every
  // object of the instance is named with the secret part from the start.
  createDirectories();
  if (!tables_) init();
  QSXLockGuard guard(tables_->mtBase, 1);
  int running = isRunning();
  if (running == QSX_DAEMON_RUNNING) {
    alreadyRunning = 1;
    return;
  }
  if (running == QSX_DAEMON_UNKNOWN) QSX_THROW(kModule, fn, 1136, "daemon state unknown");
  if (running == QSX_DAEMON_DAMAGED) QSX_THROW(kModule, fn, 1136, "the shared tables are damaged");
  if (running == QSX_DAEMON_NOT_ANSWERING) {
    const std::string pid = "the engine daemon (process " + std::to_string(daemonPid_) +
                            ") runs but does not answer";
    QSX_THROW(kModule, fn, 1061, pid.c_str());
  }
  try {
    tables_->init(QSX_PROXY_SERVER);
  } catch (const QSXException &) {
    coStdout() << "==================================" << std::endl
               << "Are there pending proxies ???     " << std::endl
               << "Wait some seconds and try again!  " << std::endl
               << "==================================" << std::endl;
    QSX_THROW(kModule, fn, 1136);
  }
  loadMasterFile();
  startDaemonProgram();
}

void QSXDaemon::createDirectories() {
  // The update swaps buffers out to the work directory and the daemon keeps its files in the
  // data directory: both must exist before any function of the instance runs.
  QSXDirectoryService::create(settings_->dataPath);
  QSXDirectoryService::create(settings_->workPath);
  // The name secrets of the directories the instance's keys are built from: the instance's own
  // (beside its settings file) and the data directory. Without one (a directory that cannot be
  // written) the names keep no secret part, as before.
  const std::string ini = settings_->get_settingsFileName();
  const size_t slash = ini.rfind('/');
  if (slash != std::string::npos) (void)qsxMakeNameKey(ini.substr(0, slash + 1));
  (void)qsxMakeNameKey(settings_->dataPath.get_value());
}

void QSXDaemon::loadMasterFile() {
  const char *fn = "QSXDaemon::loadMasterFile()";
  QSXMtFile file(settings_->dataPath, "kovmastr.dat");
  if (!file.get_fstream().exists()) file.create();
  file.compress();
  QSXShMtTable &mt = tables_->mtTable;
  if (!mt.isEmpty()) return;
  file.openRO();
  QSXShMtHeaderEntry header;
  try {
    file.readHeader(header);
    header.check();
  } catch (const QSXException &) {
    file.close();
    throw;
  }
  QSXShMtEntry own;
  own.set_indexID(QSXIndexID("$$MSTR$$", 8));
  own.set_dataPath(settings_->dataPath);
  own.set_workPath(settings_->workPath);
  own.set_indexStatus(QSXACTIVE);
  own.set_accessCounter(1);
  own.set_adminReload(0);
  if (!mt.add(own)) {
    file.close();
    QSX_THROW(kModule, fn, 1137);
  }
  for (;;) {
    long offset = file.get_offset();
    QSXShMtEntry record;
    if (!file.readEntry(record)) break;
    bool valid = file.isValid() != 0;
    if (valid && record.get_lastAccessTime() == header.get_time() &&
        mt.numberOfElements() < mt.maxNumberOfElements())
      (void)mt.add(record);
    // An index whose work directory was lost gets it again, so that its next update can run; one
    // that cannot be made is named by that update (it is no reason to refuse the start).
    if (valid) {
      try {
        restoreIndexWorkDirectory(record.get_workPath());
      } catch (const QSXException &) {
      }
    }
    QSXShMtFileIndexEntry fi;
    fi.set_indexID(record.get_indexID());
    fi.set_offset(static_cast<uint32_t>(offset));
    if (valid) fi.set_indicator();
    if (!tables_->fileIndex.add(fi)) {
      file.close();
      QSX_THROW(kModule, fn, 1016);
    }
  }
  file.close();
}

namespace {
struct Child {
  long pid;
};
bool childAlive(void *p) {
  OsClProcess proc(static_cast<uint32_t>(static_cast<Child *>(p)->pid));
  return proc.isAlive();
}
} // namespace

void QSXDaemon::startDaemonProgram() {
  QSXBaseSemHandler &sem = tables_->mtBase.get_semHandler();
  sem.reset(QSX_BASE_ANSWER);
  Child child{QSXProcessServices::startAsyncProcess("kovsmdem.exe", settings_->get_settingsFileName(),
                                                    settings_->dataPath.get_value(), nullptr,
                                                    nullptr, nullptr)};
  // Wait for the daemon's first post in short steps, so that a daemon that ends at once is an
  // error at once rather than a time-out.
  const int total = qsxSemTimeouts().daemonAnswerMs;
  QSXBaseSemSet *set = sem.get_semSet();
  for (int waited = 0;; waited += 200) {
    int rc = set->events[QSX_BASE_ANSWER].wait(200);
    if (rc == 0) return;
    if (rc != QSX_WAIT_TIMEOUT)
      QSX_THROW(kModule, "QSXDaemon::startDaemonProgram()", 1065, std::to_string(rc).c_str());
    if (!childAlive(&child)) {
      if (set->events[QSX_BASE_ANSWER].wait(0) == 0) return;
      QSX_THROW(kModule, "QSXDaemon::startDaemonProgram()", 1129, "kovsmdem ended");
    }
    if (waited >= total) QSX_THROW(kModule, "QSXDaemon::startDaemonProgram()", 1061);
  }
}

int QSXDaemon::removeStaleObjects(const char *path) {
  if (!path || !*path) return 0;
  // The system names of an instance's objects hold its path with every '/' written as 'j'.
  std::string token = path;
  for (char &c : token)
    if (c == '/') c = 'j';
  const std::string probe = qsxSystemObjectPath("x");
  const std::string directory = probe.substr(0, probe.size() - 1);
  std::vector<std::string> names;
  {
    OsClDirectoryWalk walk{OsClLocation(directory.c_str())};
    for (bool more = walk.isValid(); more; more = walk.setToNext()) {
      const std::string name = walk.getNameWithoutPath();
      if (walk.isRegularFile() && name.find(token) != std::string::npos) names.push_back(name);
    }
  }
  // Opening an object that no live process holds removes it; a live one is joined and left
  // again (it goes with its last holder). Another user's file is refused (EACCES) and is none of
  // the instance's; any other answer but "gone" means a live holder (an object of another kind
  // answers EINVAL once it is found held).
  int live = 0;
  for (const std::string &name : names) {
    QSXObjHandle handle = 0;
    const int rc = qsxNamedOpen(QSXNamedKind::mapping, name, QSXOpenMode::open, 1, &handle);
    if (rc == 0) (void)qsxNamedClose(handle);
    if (rc != ENOENT && rc != EACCES) ++live;
  }
  return live;
}

int QSXDaemon::removeStaleObjects(const QSXSettings &settings) {
  return removeStaleObjects(settings.dataPath.get_value());
}

int QSXDaemon::takeTurn(const std::string &instanceDir, CoFileLock &turn, int waitMs) {
  if (instanceDir.empty()) return ENOENT;
  for (int waited = 0;; waited += 20) {
    const int rc = turn.open(instanceDir.c_str(), CoFileLock::kExclusiveDirectory);
    if (rc != EWOULDBLOCK || waited >= waitMs) return rc;
    pause(20);
  }
}

void QSXDaemon::renewNamesWhenIdle(bool turnHeld) {
  release();
  const std::string ini = settings_->get_settingsFileName();
  const size_t slash = ini.rfind('/');
  const std::string instanceDir = slash == std::string::npos ? "" : ini.substr(0, slash + 1);
  const std::string dataDir = settings_->dataPath.get_value();
  CoFileLock turn;
  // A start that holds the turn ends it within moments (it attaches and lets go); one that does
  // not come in 10 s is not waited for: the secrets are kept then.
  if (!turnHeld) (void)takeTurn(instanceDir, turn, 10000);
  if ((turnHeld || turn.isOpen()) && !instanceDir.empty() &&
      removeStaleObjects(instanceDir.c_str()) + removeStaleObjects(dataDir.c_str()) == 0) {
    (void)qsxRenewNameKey(instanceDir);
    // A data directory not made yet gets its secret when the start makes it.
    if (dataDir != instanceDir) (void)qsxRenewNameKey(dataDir);
  }
  init();
  (void)turn.close();
}

unsigned long QSXDaemon::stop(bool daemonAnswers) {
  unsigned long first = 0;
  auto note = [&first](const QSXException &e) {
    if (first == 0) first = e.errorId();
  };
  try {
    if (!tables_) init();
  } catch (const QSXException &e) {
    note(e);
    return first;
  }
  QSXShTablesContainer &t = *tables_;
  const int pauseMs = qsxSemTimeouts().stopPauseMs;
  bool damaged = false;
  try {
    if (!t.isInitialised()) {
      QSXLockGuard g(t.mtBase, 1);
      // Tables that no live process holds: nothing of the instance runs that they could name.
      if (QSXShMtTable::isAccessable(settings_->mtTableKey)) {
        damaged = true;
        t.init(QSX_PROXY_CLIENT);
        damaged = false;
      }
    }
  } catch (const QSXException &e) {
    // Damaged tables are no failure of the stop: it ends the processes that hold them below.
    if (!damaged) note(e);
  }
  if (damaged) {
    // Tables that exist but do not open are not read; the processes recorded outside them are
    // ended, each only when it runs one of the system's programs as this user.
    try {
      QSXLockGuard g(t.mtBase, 1);
      try {
        t.pidTable.init(QSX_PROXY_CLIENT);
      } catch (const QSXException &) {
        // A process table that does not open either names no background program.
      }
      QSXProcessServices::killAllBackgrounds(t);
      const int pid = t.mtBase.get_daemonPid();
      if (QSXProcessServices::isLiveProcess(pid, t.mtBase.get_daemonStartTime()) &&
          t.mtBase.get_daemonStartTime() != 0 && QSXProcessServices::killProcess(pid))
        (void)QSXProcessServices::waitForEnd(pid, 5000);
      t.mtBase.closeSemaphores();
    } catch (const QSXException &e) {
      note(e);
    }
  }
  if (t.isInitialised()) {
    try {
      QSXLockGuard g(t.mtBase, 1);
      QSXShMtTable::Cursor c(t.mtTable);
      for (bool more = t.mtTable.setToFirst(c); more; more = t.mtTable.setToNext(c))
        t.mtTable.elementAt(c).set_indexStatus(QSXSTOPPING);
    } catch (const QSXException &e) {
      note(e);
    }
    pause(pauseMs);
    try {
      QSXLockGuard g(t.mtBase, 1);
      QSXProcessServices::killAllBackgrounds(t);
    } catch (const QSXException &e) {
      note(e);
    }
    pause(pauseMs);
    try {
      QSXLockGuard g(t.mtBase, 1);
      t.mtBase.get_semHandler().reset(QSX_BASE_ANSWER);
      QSXShAtTable::Cursor c(t.atTable);
      const uint32_t hw = t.atTable.highWater();
      for (uint32_t p = 0; p < hw; ++p) {
        if (t.atTable.slotFree(p)) continue;
        QSXAtOSSemElement element;
        QSXAtElementSemHandler h(element);
        std::string key = std::string(settings_->dataPath.get_value()) + std::to_string(p + 1);
        try {
          h.open(QSXSharedKey(key.c_str()));
        } catch (const QSXException &) {
          // An element whose objects are gone has nothing to release.
        }
        try {
          h.close();
        } catch (const QSXException &e) {
          note(e);
        }
      }
      try {
        if (daemonAnswers) qsxDaemonCall(t.mtBase, QSX_DAEMON_STOP, nullptr);
      } catch (const QSXException &e) {
        note(e);
      }
      // A daemon that lives without answering (stopped, hung) cannot be asked: it is ended.
      const int pid = t.mtBase.get_daemonPid();
      if (!daemonAnswers && QSXProcessServices::isLiveProcess(pid, t.mtBase.get_daemonStartTime()) &&
          QSXProcessServices::killProcess(pid))
        (void)QSXProcessServices::waitForEnd(pid, 5000);
      t.mtBase.closeSemaphores();
    } catch (const QSXException &e) {
      note(e);
    }
  }
  try {
    t.mtBase.release();
  } catch (const QSXException &e) {
    note(e);
  }
  release();
  return first;
}
