// QSXProcessServices: starting the server's auxiliary programs (with the KOVDBGPGM debug hook)
// and killing the processes recorded in the process table.
#pragma once
#include <cstdint>
#include <string>

#include "engine/server/pidtable.h"

class QSXShTablesContainer;

class QSXProcessServices {
public:
  // Starts the program without waiting, with the non-null arguments in order; 1129 with the
  // system's error number when it cannot be started. Answers the child's process id.
  static long startAsyncProcess(const char *program, const char *a1, const char *a2,
                                const char *a3, const char *a4, const char *a5);
  // The same, waiting for the program's end; answers its exit code.
  static long startSyncProcess(const char *program, const char *a1, const char *a2,
                               const char *a3, const char *a4, const char *a5);
  // Debug hook: with KOVDBGPGM set and KOVDBGMOD set too and either naming the program (its
  // file name without directory and ".exe", as a substring) or beginning with '*', the KOVDBGPGM program is started instead with the
  // arguments KOVDBGMOD's value, a1 … a5. KOVDBGTRC on: the child gets a session of its own.
  // A program name ending in ".exe" is looked up without it.
  // `passed` (not -1) is handed to the child at OS_PASSED_DESCRIPTOR.
  static long startNewProcess(bool async, const char *program, const char *a1, const char *a2,
                              const char *a3, const char *a4, const char *a5, int passed = -1);

  // Adds a directory whose programs count as the system's own (the running program's directory
  // always does). Process-wide; for installations that keep programs in more than one place.
  static void addProgramDirectory(const char *dir);
  // Kills (SIGKILL) the process `pid` when it is one of the system's own programs (its program
  // file lies in the directory of the running program or one added above, also when an upgrade
  // replaced it) running as the caller's user, through OsClProcess::killStoredPid; a process
  // that is gone, is the caller, or is not ours counts as killed and is left alone. False only
  // when an own process could not be killed.
  static bool killProcess(int pid);
  static bool killProcess(const QSXShPidEntry &entry) { return killProcess(entry.get_pid()); }
  // True when `pid` runs one of the system's own programs as the caller's user.
  static bool isOwnProcess(int pid);
  // Whether the process that recorded itself as `pid` with `startTime` (clock ticks since boot;
  // 0: not recorded) still lives: the pid exists, is not a zombie, and - when a start time was
  // recorded - started then, so a later process that got the same pid is not taken for it. A
  // stopped (SIGSTOP) or busy process lives. The one test of the instance's recorded processes.
  static bool isLiveProcess(int pid, uint64_t startTime);
  // Waits (at most `ms` milliseconds) until the process `pid` has ended; true when it has.
  static bool waitForEnd(int pid, int ms);

  // Walks of the process table (callers hold the master-table lock). Foreground walks never kill
  // the calling process; background walks kill type 1 entries, never the caller either.
  // Reservations (type 2) are never killed; no entry is removed.
  static void killAllForegrounds(QSXShTablesContainer &tables);
  static void killForegrounds(const QSXIndexID &id, QSXShTablesContainer &tables);
  static void killAllBackgrounds(QSXShTablesContainer &tables);
  static void killBackgrounds(const QSXIndexID &id, QSXShTablesContainer &tables);
};
