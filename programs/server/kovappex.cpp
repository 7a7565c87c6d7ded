// kovappex: stops the engine daemon of the instance in KOVCONFIGSRV (only the engine daemon).
// It takes no arguments: a help switch (-h, -H, -?, --help) shows the usage and ends with exit
// code 0, any other argument shows it on standard error and ends with 201; neither stops
// anything, so a mistyped option never stops a daemon.
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    bool help = false;
    for (int i = 1; i < argc; ++i) help = help || coIsHelpSwitch(argv[i]);
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 201;
  }
  QSXTrace::init();
  {
    QSXFunctionTrace trace(8, "AppExitMain", 0);
    OsClEnvironmentVariable config("KOVCONFIGSRV");
    OsClEnvironmentVariable debug("KOVDBGTRC");
    try {
      const QSXLocation location(config.getValue() ? config.getValue() : "");
      QSXSettings settings(location, 1);
      settings.init();
      QSXDaemon daemon(settings);
      daemon.init();
      (void)daemon.stop();
      if (debug.hasValueEnabled()) std::fprintf(stderr, "kovappex: Daemon has been stopped.\n");
    } catch (QSXException &e) {
      e.logExceptionData();
    }
  }
  QSXTrace::deinit();
  return 0;
}
