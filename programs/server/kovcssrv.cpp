// kovcssrv: the communication server of a pipes or TCP/IP service. Argument: the instance
// location (the directory that holds "kovsrv.dat"). Started by the service control program
// after it created the shared client table. A help switch (-h, -H, -?, --help) as the one
// argument shows the usage and ends with exit code 0.
#include <cstdio>
#include <cstring>

#include "common/console/argv.h"
#include "common/fs/environment.h"
#include "common/os/signals.h"
#include "common/os/system.h"
#include "programs/server/commclient.h"
#include "programs/server/commdaemon.h"
#include "programs/server/commserver.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const unsigned short kComponent = 8;  // COMMLAYER

}  // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovcssrv <instance location>\n"
          "  The communication server of a pipes or TCP/IP search service instance: it keeps\n"
          "  the pool of workers (kovcsclt). kovsvctl -start <name> starts it and\n"
          "  kovsvctl -stop <name> stops it.\n"))
    return 0;
  OsClEnvironmentVariable debug("KOVDBGTRC");
  coIgnoreSignal(coCaughtSignals[2]);  // interrupts (SIGINT)
  coIgnoreBrokenPipe();
  QSXTrace::init();
  int rc = 0;
  {
    QSXFunctionTrace trace(kComponent, "Main", 0);
    trace << "function arguments [1]: " << (argc > 1 ? argv[1] : "");
    if (argc != 2) {
      rc = -1;
    } else {
      if (debug.hasValueEnabled()) std::fprintf(stderr, "%s: %s\n", argv[0], argv[1]);
      osDetachProcess();
      QSXLocation location(argv[1]);
      OsClEnvironmentVariable config("KOVCONFIGSRV");
      try {
        if (!config.setNewValue(location.get_value())) {
          QSXException e(210);
          e.addLocation(IExceptionLocation("qsxcssr", "main(int,char**)", 107));
          throw e;
        }
        QSXCommServer server(location);
        server.init();
        server.supervise();
        const bool ownerShutdown = server.get_table() &&
                                   server.get_table()->get_killByte() == QSX_KILL_SHUTDOWN;
        server.shutdown();
        // The owner's shutdown request ends the whole instance, as the service control
        // program's stop does: the engine daemon, its background programs, the named objects.
        if (ownerShutdown) {
          const QSXInstanceStop stopped = qsxStopInstance(location);
          if (stopped.failed != 0) throw QSXException(stopped.failed);
        }
      } catch (QSXException &e) {
        e.logExceptionData();
        rc = 1;
      }
    }
  }
  QSXTrace::deinit();
  return rc;
}
