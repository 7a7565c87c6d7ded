// The communication daemon: start and stop of a service's communication server.
//
// The start waits for server status 3 and the stop for status 5 by polling the shared table.
// With tasks 0 the polls still happen (at least minPolls of them): a poll count of tasks times
// five alone would fail such a start unpolled. A stop that does not see status 5 kills the
// workers and the server by their recorded pids (only our own programs run by our user), then
// removes the entry semaphores and the server's semaphores; the table goes with its last user.
// A stop whose server is no longer running does not wait out the polls; a stop without a table
// (nothing of the service runs) does nothing. A start does not wait for a server that cannot
// serve: a TCP/IP address and port another program listens on is said at once, and a server
// that ended before it reported status 3 ends the wait.
#include "programs/server/commdaemon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "common/os/system.h"
#include "engine/dispatch/comsem.h"
#include "engine/server/daemon.h"
#include "engine/server/settings.h"
#include "engine/server/procsvc.h"
#include "programs/server/commserver.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
const char kModule[] = "qsxcodem";
}  // namespace

// A listener bound to the address and port for a moment (as the server binds, address reuse on)
// tells at once what the server would only write to its log.
void QSXCommDaemon::checkAddress() const {
  const QSXCfgEntry &entry = entry_;
  if (entry.get_commType() != QSX_COMM_TCPIP) return;
  char id[16] = {0};
  entry.get_applicationID(id);
  char *end = nullptr;
  const long port = std::strtol(id, &end, 10);
  if (end == id || *end != '\0' || port <= 0 || port > 65535) return;
  QSXCommSettings settings;
  settings.readOfRecord(entry.get_block());
  const std::string address = settings.listenAddress.empty() ? "127.0.0.1" : settings.listenAddress;
  const int fd = osSocketListenTcp(address.c_str(), static_cast<uint16_t>(port), 1);
  if (fd >= 0) {
    (void)osSocketClose(fd);
    return;
  }
  const int e = errno;
  if (e != EADDRINUSE && e != EADDRNOTAVAIL && e != EACCES) return;
  const std::string where = address + " port " + id + ": " + std::strerror(e);
  QSX_THROW(kModule, "QSXCommDaemon::checkAddress()", 216, strerrorname_np(e), where.c_str());
}

QSXCommDaemon::QSXCommDaemon(const QSXLocation &location) : location_(location) {}

QSXCommDaemon::~QSXCommDaemon() { delete table_; }

void QSXCommDaemon::readConfig() {
  QSXCfgFile file(location_, "kovsrv.dat");
  file.openRO();
  file.skipHeader();
  (void)file.read(entry_);
  file.close();
}

void QSXCommDaemon::openEntryList(int mode) {
  if (table_ || (mode != 0 && mode != 1)) return;
  const QSXSharedKey key = QSXShGlobalEntryList::tableKey(location_);
  if (mode == 0) {
    table_ = new QSXShGlobalEntryList(key, location_, static_cast<unsigned long>(entry_.get_maxTasks()));
    table_->init(QSX_PROXY_SERVER, &entry_);
  } else {
    table_ = new QSXShGlobalEntryList(key, location_, 20);
    table_->init(QSX_PROXY_CLIENT);
  }
}

int QSXCommDaemon::polls() const {
  return std::max(entry_.get_availTasks() * times_.pollsPerTask, times_.minPolls);
}

void QSXCommDaemon::postServer() { table_->get_semaphores().post(); }

void QSXCommDaemon::start() {
  QSXFunctionTrace trace(8, "start", 0);
  if (entry_.get_commType() == QSX_COMM_LOCAL) return;
  checkAddress();
  openEntryList(0);
  const long server = QSXProcessServices::startAsyncProcess("kovcssrv.exe", location_.get_value(),
                                                            nullptr, nullptr, nullptr, nullptr);
  bool running = false;
  for (int i = polls() * 10; i > 0; --i) {
    if (table_->get_serverStatus() == QSX_SRV_RUNNING) {
      running = true;
      break;
    }
    // A server that ended at its start never reports: its reason is in the diagnostic log.
    if (!QSXProcessServices::isLiveProcess(static_cast<int>(server), 0)) {
      QSX_THROW(kModule, "QSXCommDaemon::start()", 216, "kovcssrv",
                "the communication server ended at its start; its reason is in the diagnostic log");
    }
    osSleepMilliSeconds(static_cast<unsigned long>(times_.pollPause) * 100);
  }
  if (!running) {
    QSXException e(209);
    e.addLocation(IExceptionLocation(kModule, "QSXCommDaemon::start()", 105));
    throw e;
  }
}

bool QSXCommDaemon::stop() {
  QSXFunctionTrace trace(8, "stop", 0);
  if (entry_.get_commType() == QSX_COMM_LOCAL) return false;
  // No live process holds the table: no server and no worker runs (what a killed one left is
  // stale and goes with the instance's sweep).
  if (!table_ && !QSXShGlobalEntryList::isAccessable(QSXShGlobalEntryList::tableKey(location_)))
    return false;
  openEntryList(1);
  table_->set_killByte(1);
  postServer();
  bool stopped = false;
  for (int i = polls(); i > 0; --i) {
    if (table_->get_serverStatus() == QSX_SRV_STOPPED) {
      stopped = true;
      break;
    }
    // A server that died (killed, crashed) sets no status 5: its workers are killed at once.
    if (!QSXProcessServices::isOwnProcess(table_->get_idMainProcess())) break;
    osSleepSeconds(static_cast<unsigned long>(times_.pollPause));
  }
  if (!stopped) {
    QSXCommServer::killClients(*table_);
    // A killed server holds the client table until it has ended: a start right after would
    // find the table still there and could not make it anew.
    const int server = table_->get_idMainProcess();
    if (QSXProcessServices::isOwnProcess(server) && QSXProcessServices::killProcess(server))
      (void)QSXProcessServices::waitForEnd(server, 5000);
  }
  QSXComEntrySemHandler sems(QSXSharedKey(location_.get_value()), *table_, table_->get_maxTasks());
  sems.init();
  sems.tryOpen();
  sems.close();
  sems.remove();
  table_->get_semaphores().close();
  table_->get_semaphores().remove();
  return true;
}

QSXCommDaemon::ServerState QSXCommDaemon::serverState() const {
  if (entry_.get_commType() == QSX_COMM_LOCAL) return serverNone;
  const QSXSharedKey key = QSXShGlobalEntryList::tableKey(location_);
  if (!QSXShGlobalEntryList::isAccessable(key)) return serverGone;
  bool running = false;
  try {
    QSXShGlobalEntryList table(key, location_, 20);
    table.init(QSX_PROXY_CLIENT);
    // A server that is starting or stopping runs too: only its process tells a dead one.
    running = table.get_serverStatus() != QSX_SRV_STOPPED &&
              QSXProcessServices::isOwnProcess(table.get_idMainProcess());
    (void)table.handleSemaphore(1, 4);
  } catch (const QSXException &) {
    // A table whose semaphores are gone has no server that could serve.
    running = false;
  }
  return running ? serverRunning : serverEnded;
}

int QSXCommDaemon::liveWorkers() const {
  if (entry_.get_commType() == QSX_COMM_LOCAL) return -1;
  const QSXSharedKey key = QSXShGlobalEntryList::tableKey(location_);
  if (!QSXShGlobalEntryList::isAccessable(key)) return -1;
  int live = 0;
  try {
    QSXShGlobalEntryList table(key, location_, 20);
    table.init(QSX_PROXY_CLIENT);
    QSXShGlobalEntryList::Cursor c(table);
    for (bool ok = table.setToFirst(c); ok; ok = table.setToNext(c)) {
      const QSXShClientEntry &e = table.elementAt(c);
      if (e.get_status() != QSX_COMM_FREE && e.get_taskID() != 0 &&
          QSXProcessServices::isOwnProcess(e.get_taskID()))
        ++live;
    }
    (void)table.handleSemaphore(1, 4);
  } catch (const QSXException &) {
    return -1;
  }
  return live;
}

QSXInstanceStop qsxStopInstance(QSXCommDaemon &comm, QSXDaemon &daemon, const QSXSettings &settings,
                                const QSXLocation &instance) {
  QSXInstanceStop result;
  const int state = daemon.isRunning();
  const bool answers = state == QSX_DAEMON_RUNNING;
  bool served = false;
  try {
    served = comm.stop();
  } catch (QSXException &e) {
    e.logExceptionData();
    result.failed = e.errorId();
  }
  const unsigned long stopFailed = daemon.stop(answers);
  if (result.failed == 0) result.failed = stopFailed;
  QSXDaemon::removeStaleObjects(settings);
  QSXDaemon::removeStaleObjects(instance.get_value());
  result.running =
      answers || state == QSX_DAEMON_NOT_ANSWERING || state == QSX_DAEMON_DAMAGED || served;
  return result;
}

namespace {
// A directory a service starts from must be the user's own and closed to others' writes (as a
// daemon that trusts its directory requires): anyone who may write it could replace the files
// read from it. QSXException 1000 naming the directory and the fault.
void checkStartDirectory(const char *dir) {
  const std::string fault = qsxTrustedFileFault(dir, true);
  if (!fault.empty())
    QSX_THROW("qsxcsdmn", "checkStartDirectory(const char*)", 1000,
              (std::string(dir) + " " + fault).c_str());
}

// Reads the service record of `comm` and answers the instance directory it names; for a start
// (`checked`) both directories are checked first.
QSXLocation instanceOfRecord(QSXCommDaemon &comm, const QSXLocation &serverPath, bool checked) {
  if (checked) checkStartDirectory(serverPath.get_value());
  comm.readConfig();
  QSXLocation instance(comm.get_cfgEntry().get_instancePath());
  if (checked) checkStartDirectory(instance.get_value());
  return instance;
}
}  // namespace

QSXInstanceControl::QSXInstanceControl(const QSXLocation &serverPath, bool renewNames,
                                       bool turnHeld)
    : comm_(serverPath), instance_(instanceOfRecord(comm_, serverPath, renewNames)) {
  const QSXCfgEntry &entry = comm_.get_cfgEntry();
  settings_.reset(new QSXSettings(instance_, entry.get_instanceFN(), 1));
  settings_->init();
  // The engine sizes its process table with room for the communication processes.
  settings_->set_commProcesses(entry.get_maxTasks());
  QSXCommSettings commSettings;
  commSettings.readOfRecord(entry.get_block());
  comm_.set_times(commSettings.daemon);
  daemon_.reset(new QSXDaemon(*settings_));
  if (renewNames)
    daemon_->renewNamesWhenIdle(turnHeld);
  else
    daemon_->init();
}

QSXInstanceControl::~QSXInstanceControl() = default;

QSXInstanceStop qsxStopInstance(const QSXLocation &serverPath) {
  return QSXInstanceControl(serverPath).stop();
}
