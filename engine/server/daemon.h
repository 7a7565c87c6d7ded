// QSXDaemon: start, liveness test and stop of an instance's shared tables and its daemon program
// "kovsmdem".
#pragma once
#include <memory>
#include <string>

#include "engine/server/tables.h"

class CoFileLock;
class QSXSettings;

// Answers of QSXDaemon::isRunning.
enum : int {
  QSX_DAEMON_NOT_RUNNING = 0,
  QSX_DAEMON_RUNNING = 1,
  QSX_DAEMON_UNKNOWN = -1,
  QSX_DAEMON_NOT_ANSWERING = 2,  // its process lives (stopped, busy) but it does not answer
  QSX_DAEMON_DAMAGED = 3,        // it answers, but the instance's shared tables cannot be opened
};

// A short-lived handle: built, used for one start, test or stop, deleted.
class QSXDaemon {
public:
  explicit QSXDaemon(const QSXSettings &settings);
  QSXDaemon(const QSXDaemon &) = delete;
  QSXDaemon &operator=(const QSXDaemon &) = delete;
  ~QSXDaemon();

  // Builds the tables container (not attached) and opens or creates the master mutex.
  void init();
  // Deletes the tables container.
  void release();
  // Whether the daemon lives, told one way: no shared tables: 0 (not running); the process the
  // daemon recorded in the master base (pid and start time) is gone: 0 at once; it lives and
  // answers a ping: 1; it lives and does not answer in time (stopped, busy): 2, with its pid in
  // daemonPid() - a live daemon is never taken for a dead one; it answers but the shared tables
  // no longer open (written over by a member of the owner's group, say): 3, with its pid. A daemon
  // that recorded no process (tables of a start under way or of one that failed) is running only
  // when it answers. -1 when that could not be told (the master lock or the base semaphores
  // failed).
  int isRunning();
  // The daemon's process id as the last isRunning saw it recorded (0: none).
  int daemonPid() const { return daemonPid_; }
  // Creates the data and work directories when missing (1095 with the directory's name when one
  // cannot be made), creates the shared tables, loads "kovmastr.dat" (created when missing) into them, starts
  // "kovsmdem" with the settings file's full name and the instance path and waits until it posts
  // base event 0. alreadyRunning := 1 when a daemon answered already (nothing changes).
  // 1061 naming the pid when a live daemon does not answer (nothing changes then).
  // 1136 when the shared tables are held by processes of an earlier run, 1137, 1002, 1004, 1061,
  // 1129 (also when the daemon ends before it posts).
  void start(int &alreadyRunning);
  // Marks every index stopping (status 6), kills the background programs, sends the daemon the
  // stop action and detaches. Goes on through every step whatever fails; answers 0, or the
  // message number of the first failure (already written to the diagnostic log). Without
  // `daemonAnswers` (the daemon died, or lives without answering) the daemon is not sent the stop
  // action; a daemon process that lives without answering is killed then (it is the instance's own,
  // told by its pid and start time) and waited for. Tables that exist but cannot be opened
  // (damaged) are not read: the background programs of the process table (when it still opens)
  // and the daemon the master base recorded are killed as the instance's own programs run by this
  // user (the daemon only when its start time matches too), so that no process keeps the damaged
  // objects and a start creates them afresh.
  unsigned long stop(bool daemonAnswers = true);
  // Removes every named object whose system name holds `path` (the settings' data path, or the
  // instance path) and that no live process holds: what killed processes of the instance left. Live
  // objects stay. No failure is reported. Answers how many of this user's objects stay (held by
  // live processes); other users' files are left alone and not counted.
  static int removeStaleObjects(const char *path);
  static int removeStaleObjects(const QSXSettings &settings);
  // Before a start: when no live process holds any object of the instance, removes what killed
  // processes left and gives the instance fresh name secrets, so that names others may have read
  // while it ran last (anyone can list them) and taken since are not the names it uses now. Then
  // attaches this handle (init), so that a start running at the same time finds the instance's
  // objects held and keeps the secrets. Starts of one instance take their turns on a lock of the
  // instance directory for this.
  // `turnHeld`: the caller holds the instance directory's turn already (takeTurn).
  void renewNamesWhenIdle(bool turnHeld = false);
  // Takes the turn of the instance in `instanceDir` (the directory of its settings file): an
  // exclusive lock of the directory, held by `turn` until it is closed. Starts and stops of one
  // instance take turns on it. Waits at most `waitMs` milliseconds; answers 0, EWOULDBLOCK when
  // another holder kept it that long, or the system's error number.
  static int takeTurn(const std::string &instanceDir, CoFileLock &turn, int waitMs);

  QSXShTablesContainer *get_tables() const { return tables_.get(); }

private:
  void createDirectories();
  void loadMasterFile();
  void startDaemonProgram();

  std::unique_ptr<QSXShTablesContainer> tables_;
  const QSXSettings *settings_;
  int daemonPid_ = 0;
};
