// kovcsclt: the worker program of a pipes or TCP/IP service. Arguments: the instance location
// and the slot number (decimal, from 1). Started by the communication server with the workers' end
// of its hand-off channel at descriptor 3. A help switch (-h, -H, -?, --help) as the one argument
// shows the usage and ends with exit code 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/console/argv.h"
#include "common/fs/environment.h"
#include "common/os/signals.h"
#include "engine/dispatch/signals.h"
#include "programs/server/commclient.h"
#include "services/error/exception.h"
#include "services/trace/diaglog.h"
#include "services/trace/trace.h"

namespace {

const unsigned short kComponent = 8;  // COMMLAYER
int g_slot = 0;
QSXCommClient *g_client = nullptr;

// The signal wrapper's user routine, run by the ordinary code after a termination signal was
// recorded (never inside the signal): reports exception 2 and gives the slot up; the wrapper then
// ends the process.
void CommClientTerminationRoutine(int signal) {
  QSXFunctionTrace trace(kComponent, "ClientExit", 0);
  trace << "communication client " << g_slot << " exits with rc: " << signal;
  QSXException e(2, "qsxcsclt", "148");
  e.addLocation(IExceptionLocation("qsxcsclt", "CommClientTerminationRoutine(int)", 148));
  e.setTraceFunction();
  e.logExceptionData();
  e.flushTrace();
  if (g_client) {
    g_client->markEnded();
    g_client->release();
  }
}

// An exception that is not one of ours ended the worker: the diagnostic and event logs say so.
void logFailure(const char *what) {
  QsxDiagEntry entry;
  entry.component = kComponent;
  entry.level = 1;
  entry.stringTitle = "worker ended by an exception";
  entry.string = what;
  qsxDiagWrite(entry);
}

// A slot number: decimal digits only, 1 or more.
int slotOf(const char *text) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return end && *end == '\0' && end != text && v > 0 && v < 100000 ? static_cast<int>(v) : 0;
}


}  // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovcsclt <instance location> <slot number>\n"
          "  A worker of a pipes or TCP/IP search service instance. The communication\n"
          "  server (kovcssrv) starts it with the hand-off channel of admitted connections; it\n"
          "  is not run by hand.\n"))
    return 0;
  auto *wrapper = new QSXSMIntHandlerWrapper;
  OsClEnvironmentVariable debug("KOVDBGTRC");
  QSXTrace::init();
  QSXFunctionTrace trace(kComponent, "Main", 0);
  wrapper->init();
  wrapper->set_userFunction(CommClientTerminationRoutine);
  coIgnoreSignal(coCaughtSignals[2]);  // interrupts (SIGINT)
  if (argc != 3) return -1;
  trace << argv[0] << ": " << argv[1] << " " << argv[2];
  if (debug.hasValueEnabled()) std::fprintf(stderr, "%s: %s %s\n", argv[0], argv[1], argv[2]);
  const int slot = slotOf(argv[2]);
  if (slot == 0) return -1;
  g_slot = slot;
  QSXLocation location(argv[1]);
  OsClEnvironmentVariable config("KOVCONFIGSRV");
  (void)config.setNewValue(location.get_value());
  int rc = 0;
  {
    QSXCommClient client(location);
    client.set_context(wrapper);
    client.set_frame(QsxFrame);
    try {
      client.init(slot);
      g_client = &client;
      client.run();
      client.markEnded();
      qsxDiagRequestFlush();
    } catch (const QSXException &) {
      // A worker that cannot take its slot ends; the server replaces it.
      rc = 1;
    } catch (const std::exception &e) {
      logFailure(e.what());
      rc = 1;
    } catch (...) {
      logFailure("unknown exception");
      rc = 1;
    }
    g_client = nullptr;
    wrapper = static_cast<QSXSMIntHandlerWrapper *>(client.get_context());
  }
  delete wrapper;
  QSXTrace::deinit();
  return rc;
}
