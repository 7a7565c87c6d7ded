// kovappex: stops the engine daemon of the instance in KOVCONFIGSRV (only the engine daemon) and
// says so; without an instance there, or when the stop fails, it says why on standard error and
// exits with the failure's client return code.
// It takes no arguments: a help switch (-h, -H, -?, --help) shows the usage and ends with exit
// code 0, any other argument shows it on standard error and ends with 201; neither stops
// anything, so a mistyped option never stops a daemon.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console/argv.h"
#include "common/fs/environment.h"
#include "engine/server/daemon.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kUsage[] =
    "Usage: kovappex\n"
    "  Stops the engine daemon of the search service instance that KOVCONFIGSRV names (the\n"
    "  instance directory). It stops only the engine daemon; kovsvctl -stop <name> stops the\n"
    "  whole instance.\n";

// Stops the engine daemon of the instance in `where` and says what it stopped; the reason of a
// failure (no instance there, a stop that failed) goes to standard error, not only to the
// diagnostic log. Answers the exit code.
int stopDaemon(const std::string &where) {
  try {
    QSXSettings settings(QSXLocation(where.c_str()), 1);
    settings.init();
    QSXDaemon daemon(settings);
    daemon.init();
    const int state = daemon.isRunning();
    if (state == QSX_DAEMON_NOT_RUNNING) {
      std::printf("kovappex: the engine daemon of the instance in %s is not running: nothing is "
                  "stopped.\n",
                  where.c_str());
      return 0;
    }
    if (state == QSX_DAEMON_UNKNOWN) QSX_THROW("kovappex", "stopDaemon", 1136, "daemon state unknown");
    const std::string pid = " (process " + std::to_string(daemon.daemonPid()) + ")";
    const unsigned long failed = daemon.stop(state == QSX_DAEMON_RUNNING);
    if (failed != 0) throw QSXException(failed);
    std::printf("kovappex: the engine daemon of the instance in %s%s is stopped.\n", where.c_str(),
                daemon.daemonPid() > 0 ? pid.c_str() : "");
    return 0;
  } catch (QSXException &e) {
    e.logExceptionData();
    std::fprintf(stderr, "kovappex: nothing is stopped in %s: %lu %s\n", where.c_str(),
                 e.errorId(), e.text(0));
    return e.getClientRC() != 0 ? e.getClientRC() : 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    bool help = false;
    for (int i = 1; i < argc; ++i) help = help || coIsHelpSwitch(argv[i]);
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 201;
  }
  QSXTrace::init();
  int rc = 0;
  {
    QSXFunctionTrace trace(8, "AppExitMain", 0);
    OsClEnvironmentVariable config("KOVCONFIGSRV");
    const std::string where = config.getValue() ? config.getValue() : "";
    if (where.empty()) {
      std::fputs("kovappex: KOVCONFIGSRV does not name an instance directory: nothing is "
                 "stopped.\n",
                 stderr);
      rc = 2;
    } else {
      rc = stopDaemon(where);
    }
  }
  QSXTrace::deinit();
  return rc;
}
