// qsxepsvd: process services of the server.
//
// Every program start of the server goes through startNewProcess (the daemon program, the
// background programs, the communication programs). The kill walks read pids from the shared
// process table: a pid there may be stale and reused by an unrelated process, so a pid is only
// signalled through the process layer's one stored-pid kill (OsClProcess::killStoredPid): the
// process is pinned, then its program file must lie in the directory of the running program or
// an added one (the system's own programs are installed together) and it must run as the
// caller's user; the caller itself is never killed by a walk.
#include "engine/server/procsvc.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fs/environment.h"
#include "common/fs/file.h"
#include "common/os/process.h"
#include "common/os/system.h"
#include "engine/server/tables.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

// Launches programs and probes, awaits or kills processes known only by a stored pid. The two
// start calls differ only in the async flag, which picks the process class and so the meaning of
// the returned number. The pid calls settle values of zero or below themselves and build a
// short-lived OsClProcess for the rest. The four table kills are thin wrappers that give killWalk
// a role and an optional index, and each match ends in killProcess.
const char kModule[] = "qsxepsvd";

// The suffix test ignores case, so "Tool.EXE" becomes "Tool". A name of four characters or fewer
// is left whole, and null gives an empty string.
std::string withoutExe(const char *program) {
  std::string p = program ? program : "";
  if (p.size() > 4) {
    std::string tail = p.substr(p.size() - 4);
    for (auto &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".exe") p.resize(p.size() - 4);
  }
  return p;
}

uint32_t ownPid() { return OsClProcessProperty().getId(); }

enum class Walk { foreground, background };

// A null id matches every index. The result of each kill is dropped, so one process that cannot be
// killed does not end the walk.
void killWalk(QSXShTablesContainer &tables, Walk walk, const QSXIndexID *id) {
  QSXShPidEntryList &t = tables.pidTable;
  if (!t.isAttached()) return;
  QSXShPidEntryList::Cursor c(t);
  const QSX_PID_PROCESS_TYPE type = walk == Walk::foreground ? QSX_PID_FOREGROUND : QSX_PID_BACKGROUND;
  for (bool more = t.setToFirst(c); more; more = t.setToNext(c)) {
    const QSXShPidEntry &e = t.elementAt(c);
    if (e.get_processType() != type) continue;
    if (id && !(e.get_indexID() == *id)) continue;
    if (static_cast<uint32_t>(e.get_pid()) == ownPid()) continue;
    (void)QSXProcessServices::killProcess(e);
  }
}

} // namespace

long QSXProcessServices::startAsyncProcess(const char *program, const char *a1, const char *a2,
                                           const char *a3, const char *a4, const char *a5) {
  return startNewProcess(true, program, a1, a2, a3, a4, a5);
}

long QSXProcessServices::startSyncProcess(const char *program, const char *a1, const char *a2,
                                          const char *a3, const char *a4, const char *a5) {
  return startNewProcess(false, program, a1, a2, a3, a4, a5);
}

long QSXProcessServices::startNewProcess(bool async, const char *program, const char *a1,
                                         const char *a2, const char *a3, const char *a4,
                                         const char *a5, int passed) {
  QSXFunctionTrace trace(11, 63, "startProcess");
  const char *fn = "QSXProcessServices::startNewProcess(::bool,const char*,const char*,const "
                   "char*,const char*,const char*,const char*)";
  std::string name = withoutExe(program);
  // Stays null unless the debug hook applies. It then points into debugModule's buffer, which is
  // why that string is declared outside the if block and lives until after the launch.
  const char *first = nullptr;
  std::string debugModule;
  OsClEnvironmentVariableQueryOnly dbgPgm("KOVDBGPGM");
  if (dbgPgm.getValue() && *dbgPgm.getValue()) {
    OsClEnvironmentVariableQueryOnly dbgMod("KOVDBGMOD");
    const char *mod = dbgMod.getValue();
    std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // The program name is searched for inside KOVDBGMOD, not the other way round: "/opt/q/upd.exe"
    // is cut to "upd", which a value of "upd,clean" contains.
    if (mod && *mod && (std::strstr(mod, base.c_str()) != nullptr || mod[0] == '*')) {
      debugModule = mod;
      first = debugModule.c_str();
      name = withoutExe(dbgPgm.getValue());
    }
  }
  // Built only after the hook, which may have put the debug program in place of the requested one.
  OsClExeFile exe{OsClFilename(name.c_str())};
  std::unique_ptr<OsClNewProcessABase> proc;
  if (async)
    proc.reset(new OsClNewAsyncProcess(exe));
  else
    proc.reset(new OsClNewSyncProcess(exe));
  trace << "New process: " << exe.getName();
  OsClEnvironmentVariableQueryOnly dbgTrc("KOVDBGTRC");
  proc->setNewConsole(dbgTrc.hasValueEnabled());
  proc->passDescriptor(passed);
  // Nulls are passed on too, so leaving out absent arguments rests with addArgument.
  const char *args[] = {first, a1, a2, a3, a4, a5};
  for (const char *a : args) proc->addArgument(a);
  // getLaunchResult has two meanings: the system's error number after a failed launch, otherwise
  // the child's pid (async) or exit code (sync).
  if (!proc->launch()) {
    std::string rc = std::to_string(proc->getLaunchResult());
    QSX_THROW(kModule, fn, 1129, rc.c_str());
  }
  return static_cast<long>(proc->getLaunchResult());
}

bool QSXProcessServices::isOwnProcess(int pid) {
  if (pid <= 0) return false;
  OsClProcess p(static_cast<uint32_t>(pid));
  return p.isAlive() && p.isOwnProgram();
}

bool QSXProcessServices::isLiveProcess(int pid, uint64_t startTime) {
  if (pid <= 0) return false;
  OsClProcess p(static_cast<uint32_t>(pid));
  if (!p.isAlive()) return false;
  uint64_t started = 0;
  // With a recorded start of 5000, a process that now holds the pid but started at 9000 is not the
  // one meant. If no start was recorded or it cannot be read, the existence of the pid decides, so
  // doubt counts as alive.
  if (startTime != 0 && p.getStartTime(started)) return started == startTime;
  return true;
}

bool QSXProcessServices::waitForEnd(int pid, int ms) {
  if (pid <= 0) return true;
  OsClProcess p(static_cast<uint32_t>(pid));
  // Time is counted in sleeps, not by a clock, so the limit rounds up to 20 ms steps: ms = 50
  // sleeps three times and gives up at 60. The process is tested before the limit, so an end
  // during the last sleep still answers true, and ms = 0 tests once without sleeping.
  for (int waited = 0; p.isAlive(); waited += 20) {
    if (waited >= ms) return false;
    osSleepMilliSeconds(20);
  }
  return true;
}

void QSXProcessServices::addProgramDirectory(const char *dir) {
  if (dir) OsClProcess::addOwnProgramDirectory(dir);
}

bool QSXProcessServices::killProcess(int pid) {
  // Zero and negative numbers must stop here, since the system's kill call takes them as process
  // groups or as every process.
  if (pid <= 0 || static_cast<uint32_t>(pid) == ownPid()) return true;
  OsClProcess p(static_cast<uint32_t>(pid));
  return p.killStoredPid();
}

void QSXProcessServices::killAllForegrounds(QSXShTablesContainer &tables) {
  QSXFunctionTrace trace(11, 63, "killAllForegrounds");
  killWalk(tables, Walk::foreground, nullptr);
}

void QSXProcessServices::killForegrounds(const QSXIndexID &id, QSXShTablesContainer &tables) {
  QSXFunctionTrace trace(11, 63, "killForegrounds");
  killWalk(tables, Walk::foreground, &id);
}

// A background slot that is still a reservation is passed over; it is matched only after the
// program has taken it over as type 1.
void QSXProcessServices::killAllBackgrounds(QSXShTablesContainer &tables) {
  QSXFunctionTrace trace(11, 63, "killAllBackgrounds");
  killWalk(tables, Walk::background, nullptr);
}

void QSXProcessServices::killBackgrounds(const QSXIndexID &id, QSXShTablesContainer &tables) {
  QSXFunctionTrace trace(11, 63, "killBackgrounds");
  killWalk(tables, Walk::background, &id);
}
