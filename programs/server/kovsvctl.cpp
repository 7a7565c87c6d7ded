// kovsvctl: starts, stops and queries a search service instance: its engine daemon and, for a
// pipes or TCP/IP service, its communication server.
#include <string>

#include "common/console/consoleui.h"
#include "common/fs/environment.h"
#include "engine/server/daemon.h"
#include "engine/server/settings.h"
#include "programs/server/commdaemon.h"
#include "programs/toolmsg/toolmsg.h"
#include "services/config/zylconfig.h"
#include "services/error/display.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

enum { MSG_START = 2190, MSG_STOP = 2191, MSG_STATUS = 2192, MSG_TITLE = 2296, MSG_USAGE = 2297,
       MSG_HELP = 2298, MSG_NO_VARIABLE = 2415, MSG_ZYL_CREATED = 2420, MSG_NO_CHANGE = 2427,
       MSG_STARTED = 2428, MSG_ALREADY_STARTED = 2429, MSG_STOPPED = 2430,
       MSG_ALREADY_STOPPED = 2431, MSG_RUNNING = 2432, MSG_NOT_RUNNING = 2433 };

const char kModule[] = "qsxmappl";

void rethrowLogged(QSXException &e, int line) {
  e.addLocation(IExceptionLocation(kModule, "main(int,char**)", line));
  e.setTraceFunction();
  e.logExceptionData();
  e.flushTrace();
  throw e;
}

}  // namespace

int main(int argc, char **argv) {
  CoClConsoleUI ui(OsClFilename("kovwmsg.dll"), TOOL_CONSOLE_MESSAGE_BASE, argc, argv);
  ui.useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
  const std::string title = ui.getMessage(MSG_TITLE);
  ui.init(title.c_str(), nullptr, "KOV-1", __DATE__);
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
    QSXInstanceControl control(serverPath);
    QSXCommDaemon &comm = control.comm();
    QSXDaemon &daemon = control.daemon();
    const QSXLocation &instance = control.instance();
    switch (mode) {
      case START: {
        int already = 0;
        daemon.start(already);
        if (already) {
          ui.info(ui.getMessage(MSG_ALREADY_STARTED).c_str());
          break;
        }
        try {
          comm.start();
          ui.info(ui.getMessage(MSG_STARTED).c_str());
          if (QSXZylConfigFile::createZylMasterConfigFileIfRequired(instance) == 1)
            ui.info(ui.getMessage(MSG_ZYL_CREATED).c_str());
        } catch (QSXException &e) {
          // A start that failed after the engine daemon started leaves nothing running, unless
          // the daemon's semaphores could not be made (then it is not ours to stop).
          if (e.errorId() != 1103) {
            try {
              comm.stop();
            } catch (const QSXException &) {
            }
            (void)daemon.stop();
          }
          rethrowLogged(e, 185);
        }
        break;
      }
      case STOP: {
        const QSXInstanceStop stopped = control.stop();
        if (!stopped.running) {
          ui.error(ui.getMessage(MSG_ALREADY_STOPPED).c_str());
          break;
        }
        if (stopped.failed != 0) {
          QSXException e(stopped.failed);
          rethrowLogged(e, 205);
        }
        ui.info(ui.getMessage(MSG_STOPPED).c_str());
        break;
      }
      case STATUS:
        if (daemon.isRunning() == QSX_DAEMON_RUNNING) {
          ui.info(ui.getMessage(MSG_RUNNING).c_str());
        } else {
          ui.info(ui.getMessage(MSG_NOT_RUNNING).c_str());
          rc = 5;
        }
        break;
    }
  } catch (const QSXException &e) {
    qsxDisplayException(ui, e);
    rc = e.getClientRC();
  }
  QSXTrace::deinit();
  return rc;
}
