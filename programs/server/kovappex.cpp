// kovappex: stops the engine daemon of the instance in KOVCONFIGSRV (only the engine daemon).
#include <cstdio>

#include "common/fs/environment.h"
#include "engine/server/daemon.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

int main() {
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
