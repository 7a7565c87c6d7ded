// kovsmdem: the server daemon of a search service instance, started by QSXDaemon::start.
//
// Purpose: the shared tables of an instance exist only while some process holds them. The
// control program that creates them ends after the start, so this daemon holds them (and the
// named objects of every administration element it creates) for as long as the instance runs,
// and serves the requests that other processes post through the master base's mailbox.
//
// Arguments: the settings file's full name and the instance path. A help switch (-h, -H, -?,
// --help) as the one argument shows the usage and ends with exit code 0.
//
// Design and states:
//   start    read the settings, attach the shared tables (client mode; the starter created
//            them), record its pid and start time in the master base, post base event 0 ("up"). A failure ends the program with exit code 2
//            before the post, which the starter notices.
//   serving  wait on base event 1 (one second at a time), read the action and answer by posting
//            base event 0:
//              0 ping     nothing to do;
//              1 stop     end after the answer;
//              2 element  add as many administration elements as the value's decimal count
//                         says and create their ten named objects (key: instance path + the
//                         element's 1-based position); the action stays 2;
//            a request that cannot be carried out is answered with action 3 and the number of
//            the message that describes it as value.
//            Between requests, an instance whose settings file is gone ends the daemon.
//   ending   close every element's objects and the base semaphores, detach the tables: with the
//            last holder gone, no object of the instance is left.
// The requester holds the master-table lock for the whole request, so the daemon never takes it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/console/argv.h"
#include "common/os/process.h"
#include "common/os/system.h"
#include "engine/server/atentry.h"
#include "engine/server/semhandler.h"
#include "engine/server/settings.h"
#include "engine/server/tables.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"

namespace {

// Splits "dir/name" into the directory (with its separator) and the name.
void splitName(const std::string &full, std::string &dir, std::string &name) {
  size_t slash = full.rfind('/');
  dir = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  name = slash == std::string::npos ? full : full.substr(slash + 1);
}

void answerFailure(QSXMtBase &base, unsigned long message) {
  std::string v = std::to_string(message);
  if (v.size() > 8) v = "1049";
  base.set_daemonActionValue(QSXShFixEntry<8>(v.c_str(), v.size()));
  base.set_daemonAction(QSX_DAEMON_ANSWER);
}

class Daemon {
public:
  Daemon(const QSXSettings &settings) : settings_(settings), tables_(settings) {}

  void attach() { tables_.init(QSX_PROXY_CLIENT); }

  QSXBaseSemSet &sems() { return *tables_.mtBase.get_semHandler().get_semSet(); }

  // Adds `count` elements with their named objects; throws the failure's QSXException.
  void addElements(unsigned long count) {
    QSXShAtTable &at = tables_.atTable;
    if (count == 0 || count > at.maxNumberOfElements() - at.numberOfElements())
      QSX_THROW("kovsmdem", "addElements", 1015);
    for (unsigned long i = 0; i < count; ++i) {
      QSXShAtTable::Cursor c(at);
      if (!at.add(QSXShAtEntry(), c)) QSX_THROW("kovsmdem", "addElements", 1015);
      QSXAtOSSemElement element;
      QSXAtElementSemHandler h(element);
      std::string key = std::string(settings_.dataPath.get_value()) + std::to_string(c.get_position() + 1);
      try {
        h.create(QSXSharedKey(key.c_str()));
      } catch (const QSXException &) {
        at.removeAt(c);
        throw;
      }
      elements_.add(element);
    }
  }

  // Serves requests until a stop or until the instance is gone.
  void serve() {
    QSXMtBase &base = tables_.mtBase;
    QSXOSEventSem &request = sems().events[QSX_BASE_REQUEST];
    QSXFstream settingsFile(settings_.get_settingsFileName());
    // Start-up is done: what it touched of the libraries' code need not stay resident.
    (void)osReleaseStartupPages();
    for (;;) {
      int rc = request.wait(1000);
      if (rc == QSX_WAIT_TIMEOUT) {
        if (!settingsFile.exists()) return;
        continue;
      }
      if (rc != 0) return;
      bool stop = false;
      const auto action = base.get_daemonAction();
      switch (action) {
      case QSX_DAEMON_PING:
        break;
      case QSX_DAEMON_STOP:
        stop = true;
        break;
      case QSX_DAEMON_ELEMENT_REQUEST:
        try {
          addElements(base.get_daemonActionNumber());
        } catch (const QSXException &e) {
          answerFailure(base, e.errorId());
        }
        break;
      default:
        answerFailure(base, 1049);
        break;
      }
      (void)sems().events[QSX_BASE_ANSWER].post();
      if (stop) return;
      // Requests other than a ping are rare and each runs once: their code need not stay
      // resident.
      if (action != QSX_DAEMON_PING) (void)osReleaseStartupPages();
    }
  }

  // Records this process in the master base (pid and start time: how others tell a live daemon
  // from a dead one whether or not it answers), then says it is up.
  void postUp() {
    OsClProcess self;
    uint64_t started = 0;
    if (!self.getStartTime(started)) started = 0;
    tables_.mtBase.set_daemonProcess(static_cast<int>(self.getId()), started);
    (void)sems().events[QSX_BASE_ANSWER].post();
  }

private:
  const QSXSettings &settings_;
  QSXShTablesContainer tables_;
  QSXAtOSSemList elements_;  // closes every element's objects when the daemon ends
};


} // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovsmdem <settings file> <instance path>\n"
          "  The engine daemon of a search service instance. kovsvctl -start <name> starts it\n"
          "  and kovsvctl -stop <name> stops it; it is not run by hand.\n"))
    return 0;
  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
  if (argc < 3) return 2;
  std::string dir, name;
  splitName(argv[1], dir, name);
  try {
    QSXSettings settings(QSXLocation(dir.c_str()), name.c_str(), 1);
    settings.init();
    std::unique_ptr<Daemon> daemon(new Daemon(settings));
    daemon->attach();
    daemon->postUp();
    daemon->serve();
  } catch (const QSXException &) {
    return 2;
  }
  return 0;
}
