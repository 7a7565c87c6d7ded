// Helper peer of the server-table tests. Started with the instance directory; reads one command
// a line and answers one line ("E<number>" for a QSXException). Commands:
//   attach MODE                 container init (0 create, 1 open)        -> ok
//   mtadd ID | mtremove ID      master table under the master lock       -> ok <slot> | full | missing
//   mtlist                      index IDs of the master table in slot order
//   pidadd TYPE ID              process-table entry of this process      -> ok <slot> | full
//   counts                      foreground and background counts         -> <fore> <back>
//   lockmaster | unlockmaster   the master-table mutex                  -> ok
//   atopen KEY                  opens the element semaphores under KEY  -> ok
//   atlock ID | atunlock ID     element mutex by QSX_AT_SEM_MUTEX id     -> ok
//   atrunning ID                isRunning                                -> <0|1>
//   handover MS                 hand-over time-out in ms for this peer   -> ok
//   adminloop DIR               rewrites DIR's "kovadmtb.dat" without end, the document count
//                               rising each time; answers "go" first
//   dstart | dstop              QSXDaemon start / stop                   -> ok <already> | ok <rc>
//   path DIR                    puts DIR in front of PATH               -> ok
//   access SLOT ID              element handler over the master entry of ID (attached tables)
//                               at 0-based master position SLOT: access  -> ok
//   env                         server environment of the instance      -> ok
//   proxy ID                    catalog entry proxy of the index (kept)  -> ok
//   ctr NAME OP                 controller NAME (update reorg clean search queue pclean preorg
//                               pupdate pgid auto) operation OP (start stop cancel check recover
//                               continues reserve activate)              -> ok
//   pid | exit
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/server/adminfile.h"
#include "engine/server/atentry.h"
#include "engine/server/daemon.h"
#include "engine/server/elemhandler.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/proxy.h"
#include "engine/server/lockable.h"
#include "engine/server/semhandler.h"
#include "engine/server/settings.h"
#include "engine/server/tables.h"
#include "services/error/exception.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

std::string ids(QSXShMtTable &t) {
  std::string out;
  QSXShMtTable::Cursor c(t);
  for (bool more = t.setToFirst(c); more; more = t.setToNext(c)) {
    const QSXIndexID &id = t.elementAt(c).get_indexID();
    if (!out.empty()) out += ' ';
    out += std::string(id.get_value(), id.get_length());
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  QSXSettings settings(QSXLocation(argv[1]), 1);
  std::unique_ptr<QSXShTablesContainer> tables;
  QSXAtOSSemElement element;
  QSXAtElementSemHandler sems(element);
  std::unique_ptr<QSXAtElementHandler> handler;
  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    std::ostringstream out;
    try {
      if (cmd == "attach") {
        if (!settings.isInitialised()) settings.init();
        tables.reset(new QSXShTablesContainer(settings));
        tables->init(static_cast<QSXProxySrvAccessMode>(std::stoi(a)));
        out << "ok";
      } else if (cmd == "mtadd") {
        QSXLockGuard g(tables->mtBase, 1);
        QSXShMtEntry e;
        e.set_indexID(idOf(a));
        QSXShMtTable::Cursor c(tables->mtTable);
        if (tables->mtTable.add(e, c))
          out << "ok " << c.get_position();
        else
          out << "full";
      } else if (cmd == "mtremove") {
        QSXLockGuard g(tables->mtBase, 1);
        QSXShMtTable::Cursor c(tables->mtTable);
        if (tables->mtTable.findKey(idOf(a), c)) {
          tables->mtTable.removeAt(c);
          out << "ok";
        } else {
          out << "missing";
        }
      } else if (cmd == "mtlist") {
        out << ids(tables->mtTable);
      } else if (cmd == "pidadd") {
        QSXLockGuard g(tables->mtBase, 1);
        QSXShPidEntry e;
        e.set_pid(static_cast<int32_t>(getpid()));
        e.set_processType(static_cast<QSX_PID_PROCESS_TYPE>(std::stoi(a)));
        e.set_indexID(idOf(b));
        QSXShPidEntryList::Cursor c(tables->pidTable);
        if (tables->pidTable.add(e, c))
          out << "ok " << c.get_position();
        else
          out << "full";
      } else if (cmd == "counts") {
        out << tables->pidTable.get_numberOfForeProcesses() << ' '
            << tables->pidTable.get_numberOfBackProcesses();
      } else if (cmd == "lockmaster") {
        tables->mtBase.lock();
        out << "ok";
      } else if (cmd == "unlockmaster") {
        tables->mtBase.unlock();
        out << "ok";
      } else if (cmd == "atopen") {
        sems.open(QSXSharedKey(a.c_str()));
        out << "ok";
      } else if (cmd == "atlock") {
        sems.lock(static_cast<QSX_AT_SEM_MUTEX>(std::stoi(a)));
        out << "ok";
      } else if (cmd == "atunlock") {
        sems.unlock(static_cast<QSX_AT_SEM_MUTEX>(std::stoi(a)));
        out << "ok";
      } else if (cmd == "atrunning") {
        out << sems.isRunning(static_cast<QSX_AT_SEM_MUTEX>(std::stoi(a)));
      } else if (cmd == "handover") {
        qsxSemTimeouts().handOverMs = std::stoi(a);
        out << "ok";
      } else if (cmd == "adminloop") {
        std::cout << "go" << std::endl;
        QSXAtFile f(QSXLocation(a.c_str()), "kovadmtb.dat");
        QSXShAtEntry e;
        e.set_indexID(QSXIndexID("LOOP", 4));
        for (unsigned long n = 1;; ++n) {
          e.get_workInfo().set_primaryDocCount(n);
          e.get_workInfo().set_secondaryDocCount(n);
          if (!f.write(e)) return 3;
        }
      } else if (cmd == "dstart") {
        if (!settings.isInitialised()) settings.init();
        QSXDaemon d(settings);
        int already = 0;
        d.start(already);
        out << "ok " << already;
      } else if (cmd == "dstop") {
        if (!settings.isInitialised()) settings.init();
        QSXDaemon d(settings);
        out << "ok " << d.stop();
      } else if (cmd == "path") {
        std::string p = a + ":" + (getenv("PATH") ? getenv("PATH") : "");
        setenv("PATH", p.c_str(), 1);
        out << "ok";
      } else if (cmd == "access") {
        QSXShMtTable::Cursor c(tables->mtTable);
        if (!tables->mtTable.findKey(idOf(b), c)) throw QSXException(1017);
        if (handler && handler->hasSemHandler()) handler->get_semHandler()->close();
        handler.reset(new QSXAtElementHandler(&tables->atTable, &tables->mtBase,
                                              &tables->mtTable.elementAt(c),
                                              static_cast<uint32_t>(std::stoul(a))));
        handler->access();
        out << "ok";
      } else if (cmd == "env") {
        QSXSMEnvironment::instance(QSXLocation(argv[1])).init();
        out << "ok";
      } else if (cmd == "proxy") {
        long rc = 0;
        proxy.reset(QSXSMEnvironment::current()->get_catalog().get_entry(idOf(a), rc, QSX_FOREGROUND));
        out << (proxy ? "ok" : "none");
      } else if (cmd == "ctr") {
        QSXIdxFunctionController *c = nullptr;
        if (a == "update") c = proxy->get_updateCtr();
        else if (a == "reorg") c = proxy->get_reorgCtr();
        else if (a == "clean") c = proxy->get_cleanCtr();
        else if (a == "search") c = proxy->get_searchCtr();
        else if (a == "queue") c = proxy->get_queueCtr();
        else if (a == "pclean") c = proxy->get_pCleanCtr();
        else if (a == "preorg") c = proxy->get_pReorgCtr();
        else if (a == "pupdate") c = proxy->get_pUpdateCtr();
        else if (a == "pgid") c = proxy->get_pUpdateGIDCtr();
        else if (a == "auto") c = proxy->get_autoCtr();
        if (!c) throw QSXException(1049);
        if (b == "start") c->start();
        else if (b == "stop") c->stop();
        else if (b == "cancel") c->cancel();
        else if (b == "check") c->check();
        else if (b == "recover") c->recover();
        else if (b == "continues") static_cast<QSXUpdateCtr *>(c)->continues();
        else if (b == "reserve") static_cast<QSXUpdateCtr *>(c)->reserveDB();
        else if (b == "activate") static_cast<QSXPeriodicFktCtr *>(c)->activate();
        else throw QSXException(1049);
        out << "ok";
      } else if (cmd == "pid") {
        out << getpid();
      } else if (cmd == "exit") {
        proxy.reset();
        if (QSXSMEnvironment::current()) {
          QSXSMEnvironment::current()->doExitHandling();
          QSXSMEnvironment::deleteInstance();
        }
        if (handler && handler->hasSemHandler()) handler->get_semHandler()->close();
        handler.reset();
        tables.reset();
        std::cout << "bye" << std::endl;
        return 0;
      } else {
        out << "unknown";
      }
    } catch (const QSXException &e) {
      out.str("");
      out << "E" << e.errorId();
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
