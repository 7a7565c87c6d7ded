// kovsvctl: starts, stops and queries a search service instance: its engine daemon and, for a
// pipes or TCP/IP service, its communication server.
//
// An instance of which one process died (killed, crashed) is not left between the states:
// -status names the process that is missing (exit code 5, as for a stopped service), and -start
// brings the instance back without a -stop first: when the engine daemon died, what was left of
// the instance (communication server, workers, named objects) is stopped and the instance
// started anew; when only the communication server died, the engine and its running functions
// stay and the communication server is started again. An instance whose shared tables no longer
// open (damaged) is named so by -status (exit code 6); -stop and -start end every process of it
// by the pids recorded in its objects that still open, and -start then starts it afresh. A help switch
// (-h, -H, -?) shows usage and help and ends with exit code 0.
#include <cerrno>
#include <string>

#include "common/console/consoleui.h"
#include "common/fs/environment.h"
#include "common/fs/filelock.h"
#include "common/os/system.h"
#include "engine/server/daemon.h"
#include "engine/server/settings.h"
#include "programs/server/commdaemon.h"
#include "programs/server/commsettings.h"
#include "programs/toolmsg/toolmsg.h"
#include "services/config/zylconfig.h"
#include "services/error/display.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

enum { MSG_START = 2190, MSG_STOP = 2191, MSG_STATUS = 2192, MSG_TITLE = 2296, MSG_USAGE = 2297,
       MSG_HELP = 2298, MSG_NO_VARIABLE = 2415, MSG_ZYL_CREATED = 2420, MSG_NO_CHANGE = 2427,
       MSG_STARTED = 2428, MSG_ALREADY_STARTED = 2429, MSG_STOPPED = 2430,
       MSG_ALREADY_STOPPED = 2431, MSG_RUNNING = 2432, MSG_NOT_RUNNING = 2433,
       MSG_SERVER_NOT_RUNNING = 2435, MSG_DAEMON_NOT_RUNNING = 2436, MSG_SERVER_RESTARTED = 2437,
       MSG_DAEMON_ENDED = 2438, MSG_DAEMON_NOT_ANSWERING = 2440, MSG_TURN_BUSY = 2442,
       MSG_NO_WORKER = 2443, MSG_DAMAGED = 2548, MSG_DAMAGED_RESTART = 2549 };

// How long a start or stop waits for one of the same instance that is under way (a start waits
// for its daemon's first answer and its communication server's status; a stop for its workers).
const int kTurnWaitMs = 180000;

const char kModule[] = "qsxmappl";

void rethrowLogged(QSXException &e, int line) {
  e.addLocation(IExceptionLocation(kModule, "main(int,char**)", line));
  e.setTraceFunction();
  e.logExceptionData();
  e.flushTrace();
  throw e;
}

// The text of message `id` with the instance's name in place of "<ServerInstanceName>" and the
// process id `pid` in place of "<pid>".
std::string withName(const CoClConsoleUI &ui, unsigned long id, const char *name, int pid = 0) {
  std::string text = ui.getMessage(id);
  const std::string slot = "<ServerInstanceName>";
  const size_t at = text.find(slot);
  if (at != std::string::npos && name) text.replace(at, slot.size(), name);
  const size_t p = text.find("<pid>");
  if (p != std::string::npos) text.replace(p, 5, std::to_string(pid));
  return text;
}

// Refuses to act on a daemon that lives without answering: it is said with its pid, nothing of
// the instance is stopped, and the start fails with 1061 (busy, try later).
void refuseNotAnswering(CoClConsoleUI &ui, const char *name, int pid) {
  ui.warning(withName(ui, MSG_DAEMON_NOT_ANSWERING, name, pid).c_str());
  QSXException e(1061);
  rethrowLogged(e, 140);
}

// Takes the turn of the instance the record at `serverPath` names: starts and stops of one
// instance run one after the other, so that none takes a half-made start for the remains of a
// dead one. One that waited in vain fails with 1061.
void takeTurn(CoClConsoleUI &ui, const QSXLocation &serverPath, CoFileLock &turn) {
  QSXCommDaemon record(serverPath);
  record.readConfig();
  const std::string dir = QSXLocation(record.get_cfgEntry().get_instancePath()).get_value();
  const int rc = QSXDaemon::takeTurn(dir, turn, kTurnWaitMs);
  if (rc == EWOULDBLOCK) {
    ui.warning(ui.getMessage(MSG_TURN_BUSY).c_str());
    QSXException e(1061);
    rethrowLogged(e, 150);
  }
  // A directory that cannot be locked (missing, another user's) is no reason to refuse: the
  // start itself says what is wrong with it.
}

// A start refuses at once a service record whose application id no client profile can name (a
// TCP/IP port past 9999, an unusable pipes name), with the rule; a record it cannot read is left
// to the start, which says what is wrong with it.
void refuseUnreachableRecord(CoClConsoleUI &ui, const QSXLocation &serverPath) {
  QSXCommDaemon record(serverPath);
  try {
    record.readConfig();
  } catch (const QSXException &) {
    return;
  }
  char id[16] = {0};
  record.get_cfgEntry().get_applicationID(id);
  const std::string fault = qsxApplicationIdFault(record.get_cfgEntry().get_commType(), id);
  if (!fault.empty())
    ui.fatal(1, ("Not started: the application id \"" + std::string(id) + "\" of " +
                 serverPath.get_value() + "kovsrv.dat " + fault).c_str());
}

// Workers that ended (killed, crashed) are started again by the communication server in its next
// pass, on its own: -status waits up to one pass (the settings' EventWait and PassPause, and a
// few seconds for the start) for a worker before it says that none serves. True once one serves.
bool workerComes(const QSXCommDaemon &comm) {
  QSXCommSettings settings;
  try {
    settings.readOfRecord(comm.get_cfgEntry().get_block());
  } catch (const QSXException &) {
    // The server refused such settings too: it runs on the defaults.
  }
  const long waitMs = (settings.server.eventWait + settings.server.passPause + 5) * 1000L;
  for (long waited = 0; waited < waitMs; waited += 100) {
    osSleepMilliSeconds(100);
    if (comm.liveWorkers() > 0) return true;
    if (comm.serverState() != QSXCommDaemon::serverRunning) return false;
  }
  return false;
}

// Starts the instance of `control`, whose engine daemon does not run: the daemon, then the
// communication server. A start that fails after the engine daemon started leaves nothing
// running, unless the daemon's semaphores could not be made (then it is not ours to stop).
void startInstance(CoClConsoleUI &ui, QSXInstanceControl &control) {
  int already = 0;
  // An address another program listens on is said before anything starts.
  if (control.daemon().isRunning() != QSX_DAEMON_RUNNING) control.comm().checkAddress();
  control.daemon().start(already);
  if (already) {
    ui.info(ui.getMessage(MSG_ALREADY_STARTED).c_str());
    return;
  }
  try {
    control.comm().start();
    ui.info(ui.getMessage(MSG_STARTED).c_str());
    if (QSXZylConfigFile::createZylMasterConfigFileIfRequired(control.instance()) == 1)
      ui.info(ui.getMessage(MSG_ZYL_CREATED).c_str());
  } catch (QSXException &e) {
    if (e.errorId() != 1103) {
      try {
        control.comm().stop();
      } catch (const QSXException &) {
      }
      (void)control.daemon().stop();
    }
    rethrowLogged(e, 185);
  }
}

}  // namespace

int main(int argc, char **argv) {
  CoClConsoleUI ui(OsClFilename("kovwmsg.dll"), TOOL_CONSOLE_MESSAGE_BASE, argc, argv);
  ui.useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
  const std::string title = ui.getMessage(MSG_TITLE);
  ui.init(title.c_str(), nullptr, "KOV-1", __DATE__);
  // Help asked for is an answer: usage and help on standard output, exit code 0, nothing done.
  for (const char *c = "hH?"; *c; ++c) {
    if (ui.hasArgSwitch(*c)) {
      const std::string usage = ui.getMessage(MSG_USAGE), help = ui.getMessage(MSG_HELP);
      ui.displayUsageHelp(usage.c_str(), help.c_str(), 0);
      ui.processExit(0);
    }
  }
  ui.handleUsageHelp(MSG_USAGE, MSG_HELP);
  enum { START, STOP, STATUS } mode;
  const char *name = nullptr;
  if (ui.hasArgString(static_cast<unsigned long>(MSG_START), name))
    mode = START;
  else if (ui.hasArgString(static_cast<unsigned long>(MSG_STOP), name))
    mode = STOP;
  else if (ui.hasArgString(static_cast<unsigned long>(MSG_STATUS), name))
    mode = STATUS;
  else {
    ui.displayUsage(1);  // ends the program (201)
    return 201;
  }

  // A name no other tool takes (a folder kovdemo would not write) is refused with the rule, not
  // cut to eight characters.
  const std::string nameFault = qsxInstanceNameFault(name);
  if (!nameFault.empty()) ui.fatal(2, ("\"" + std::string(name) + "\" " + nameFault).c_str());
  QSXTrace::init();
  QSXConfigPath path;
  int ok = 0;
  try {
    ok = path.buildServerPath(name);
  } catch (const QSXException &) {
    ok = 0;
  }
  if (!ok) ui.fatal(2, static_cast<unsigned long>(MSG_NO_VARIABLE), path.getMissingVariable());
  const QSXLocation &serverPath = path.getServerPath();
  OsClEnvironmentVariable config("KOVCONFIGSRV");
  if (!config.setNewValue(serverPath.get_value()))
    ui.fatal(3, static_cast<unsigned long>(MSG_NO_CHANGE), serverPath.get_value());

  int rc = 0;
  try {
    // A start after a death goes on over a new control, once the one that looked at the
    // instance and cleared what was left is gone with its table handles.
    enum { START_DONE, START_SERVER, START_INSTANCE } restart = START_DONE;
    CoFileLock turn;
    if (mode == START) refuseUnreachableRecord(ui, serverPath);
    if (mode != STATUS) takeTurn(ui, serverPath, turn);
    {
      // A start names the instance's objects afresh when nothing of it runs.
      QSXInstanceControl control(serverPath, mode == START, turn.isOpen());
      QSXCommDaemon &comm = control.comm();
      QSXDaemon &daemon = control.daemon();
      switch (mode) {
        case START: {
          // A daemon whose state is unknown (its lock could not be had) is neither: the start
          // refuses as it always did, and nothing that may run is stopped.
          const int daemonState = daemon.isRunning();
          const bool daemonUp = daemonState == QSX_DAEMON_RUNNING;
          const bool daemonDead = daemonState == QSX_DAEMON_NOT_RUNNING;
          if (daemonState == QSX_DAEMON_NOT_ANSWERING) refuseNotAnswering(ui, name, daemon.daemonPid());
          const QSXCommDaemon::ServerState server = comm.serverState();
          const bool serverLeft =
              server == QSXCommDaemon::serverRunning || server == QSXCommDaemon::serverEnded;
          if (daemonUp && server != QSXCommDaemon::serverNone &&
              server != QSXCommDaemon::serverRunning) {
            // The engine runs without its communication server: what is left of the server (its
            // workers, its semaphores) is cleared and the server started again; the engine and
            // its running functions go on.
            ui.warning(ui.getMessage(MSG_SERVER_RESTARTED).c_str());
            (void)comm.stop();
            restart = START_SERVER;
            break;
          }
          const bool damaged = daemonState == QSX_DAEMON_DAMAGED;
          if ((daemonDead && serverLeft) || damaged) {
            // The engine daemon died while the rest of the instance runs on, or the instance's
            // tables no longer open: a start can only succeed once its processes and their
            // objects are gone.
            ui.warning(ui.getMessage(damaged ? MSG_DAMAGED_RESTART : MSG_DAEMON_ENDED).c_str());
            const QSXInstanceStop stopped = control.stop();
            if (stopped.failed != 0) {
              QSXException e(stopped.failed);
              rethrowLogged(e, 205);
            }
            restart = START_INSTANCE;
            break;
          }
          startInstance(ui, control);
          break;
        }
        case STOP: {
          const QSXInstanceStop stopped = control.stop();
          if (!stopped.running) {
            // Not an error: the service is stopped, as asked (exit code 0).
            ui.info(ui.getMessage(MSG_ALREADY_STOPPED).c_str());
            break;
          }
          if (stopped.failed != 0) {
            QSXException e(stopped.failed);
            rethrowLogged(e, 205);
          }
          ui.info(ui.getMessage(MSG_STOPPED).c_str());
          break;
        }
        case STATUS: {
          const int daemonState = daemon.isRunning();
          const bool daemonUp = daemonState == QSX_DAEMON_RUNNING;
          const QSXCommDaemon::ServerState server = comm.serverState();
          const bool serverUp =
              server == QSXCommDaemon::serverNone || server == QSXCommDaemon::serverRunning;
          if (daemonUp && serverUp) {
            if (server == QSXCommDaemon::serverRunning && comm.liveWorkers() == 0 &&
                !workerComes(comm)) {
              // Clients connect but no worker can serve them: they get 33 at once.
              rc = 5;
              ui.warning(withName(ui, MSG_NO_WORKER, name).c_str());
              break;
            }
            ui.info(ui.getMessage(MSG_RUNNING).c_str());
            break;
          }
          if (daemonState == QSX_DAEMON_DAMAGED) {
            rc = 6;
            ui.warning(withName(ui, MSG_DAMAGED, name).c_str());
            break;
          }
          rc = 5;
          if (daemonState == QSX_DAEMON_NOT_ANSWERING) {
            ui.warning(withName(ui, MSG_DAEMON_NOT_ANSWERING, name, daemon.daemonPid()).c_str());
            break;
          }
          if (daemonUp) {
            ui.warning(withName(ui, MSG_SERVER_NOT_RUNNING, name).c_str());
            break;
          }
          if (daemonState == QSX_DAEMON_NOT_RUNNING &&
              (server == QSXCommDaemon::serverRunning || server == QSXCommDaemon::serverEnded))
            ui.warning(withName(ui, MSG_DAEMON_NOT_RUNNING, name).c_str());
          ui.info(ui.getMessage(MSG_NOT_RUNNING).c_str());
          break;
        }
      }
    }
    if (restart == START_INSTANCE) {
      QSXInstanceControl fresh(serverPath, true, turn.isOpen());
      startInstance(ui, fresh);
    } else if (restart == START_SERVER) {
      QSXInstanceControl fresh(serverPath);
      try {
        fresh.comm().start();
      } catch (QSXException &e) {
        try {
          fresh.comm().stop();
        } catch (const QSXException &) {
        }
        rethrowLogged(e, 185);
      }
      ui.info(ui.getMessage(MSG_STARTED).c_str());
    }
  } catch (const QSXException &e) {
    qsxDisplayException(ui, e);
    rc = e.getClientRC();
  }
  QSXTrace::deinit();
  return rc;
}
