// QSXCommDaemon: creates the shared client table of a pipes or TCP/IP service, starts its
// communication server and stops it again.
#pragma once
#include <memory>

#include "engine/dispatch/clienttable.h"
#include "programs/server/commsettings.h"
#include "services/error/holders.h"
#include "services/records/config.h"

class QSXDaemon;
class QSXSettings;

class QSXCommDaemon {
public:
  explicit QSXCommDaemon(const QSXLocation &location);
  ~QSXCommDaemon();
  QSXCommDaemon(const QSXCommDaemon &) = delete;
  QSXCommDaemon &operator=(const QSXCommDaemon &) = delete;

  // Reads the first record of "kovsrv.dat" (the list file's exceptions pass).
  void readConfig();
  const QSXCfgEntry &get_cfgEntry() const { return entry_; }
  QSXCfgEntry &get_cfgEntry() { return entry_; }
  // 0 creates the table (capacity maxTasks) from the record, 1 opens it; else nothing.
  void openEntryList(int mode);
  // Starts the communication server and waits for status 3 (209 when not seen; 216 at once when
  // the server ended before, or checkAddress fails). Nothing for a local service.
  void start();
  // For a TCP/IP service: 216 with the system's reason (EADDRINUSE, the address and the port) when
  // its server could not listen at the address and port of the record and its settings because
  // another program listens there, the address is not this machine's or the port is closed to
  // this user. Nothing for any other service or outcome.
  void checkAddress() const;
  // Sets killByte, waits for status 5, kills what is left and removes the semaphores. False
  // (nothing done) for a local service or when no live process holds the client table.
  bool stop();
  void postServer();
  // What runs of the communication server, seen through a table handle of its own (table_ stays
  // as it is): none for a local service (it has no server); running while its process lives
  // and it has not reported status 5 (starting and stopping count); gone when no live process
  // holds the client table; ended when processes still hold the table (workers) but no server
  // process runs, as after the server was killed.
  enum ServerState { serverNone, serverRunning, serverGone, serverEnded };
  ServerState serverState() const;
  // The workers of a running server that are started or serve (their process lives): 0 when no
  // worker can take a client. -1 for a local service or when the table cannot be read.
  int liveWorkers() const;
  QSXShGlobalEntryList *get_table() const { return table_; }

  void set_times(const QSXCommDaemonTimes &t) { times_ = t; }

private:
  int polls() const;

  QSXLocation location_;
  QSXCfgEntry entry_;
  QSXShGlobalEntryList *table_ = nullptr;
  QSXCommDaemonTimes times_;
};

// The stop of a whole instance: the communication server with its workers, the engine daemon
// (every step whether or not it answers: a daemon that died leaves the other processes and their
// named objects behind, and a start can only succeed once they are gone), then what killed
// processes left. `running` tells whether anything of the instance ran; `failed` is the number
// of the first failure, or 0.
struct QSXInstanceStop {
  bool running = false;
  unsigned long failed = 0;
};
QSXInstanceStop qsxStopInstance(QSXCommDaemon &comm, QSXDaemon &daemon, const QSXSettings &settings,
                                const QSXLocation &instance);

// What starts and stops the instance whose configuration lies at `serverPath` (the directory that
// holds "kovsrv.dat"), set up from its service record: the communication daemon with the record
// read and its times set, the engine's settings (with room in the process table for the
// communication processes) and the engine daemon, initialised. With `renewNames` (a start) the
// folder of the record and the instance folder are refused first (QSXException 1000) when they
// are another user's or others may write them; then the instance's name secrets are renewed
// when nothing of it runs (QSXDaemon::renewNamesWhenIdle; `turnHeld`: the caller holds the
// instance's turn). The record's and the settings' exceptions pass. Not copyable; one thread.
class QSXInstanceControl {
public:
  explicit QSXInstanceControl(const QSXLocation &serverPath, bool renewNames = false,
                              bool turnHeld = false);
  ~QSXInstanceControl();
  QSXInstanceControl(const QSXInstanceControl &) = delete;
  QSXInstanceControl &operator=(const QSXInstanceControl &) = delete;

  QSXCommDaemon &comm() { return comm_; }
  QSXDaemon &daemon() { return *daemon_; }
  const QSXSettings &settings() const { return *settings_; }
  // The instance directory the service record names.
  const QSXLocation &instance() const { return instance_; }
  // The whole stop (qsxStopInstance above).
  QSXInstanceStop stop() { return qsxStopInstance(comm_, *daemon_, *settings_, instance_); }

private:
  QSXCommDaemon comm_;
  QSXLocation instance_;
  std::unique_ptr<QSXSettings> settings_;
  std::unique_ptr<QSXDaemon> daemon_;
};

// The same stop for the instance whose configuration lies at `serverPath`: the one the owner's
// shutdown request ends.
QSXInstanceStop qsxStopInstance(const QSXLocation &serverPath);
