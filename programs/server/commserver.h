// QSXCommServer, the communication server of a pipes or TCP/IP service: makes the listener,
// publishes it in the shared client table and supervises the pool of worker processes.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "engine/dispatch/clienttable.h"
#include "programs/server/admission.h"
#include "programs/server/commsettings.h"
#include "services/error/holders.h"

class QSXComEntrySemHandler;
class QSXComInterface;

class QSXCommServer {
public:
  explicit QSXCommServer(const QSXLocation &location);
  virtual ~QSXCommServer();
  QSXCommServer(const QSXCommServer &) = delete;
  QSXCommServer &operator=(const QSXCommServer &) = delete;

  // Opens the table (status 2, own pid), takes the communication settings of the table's
  // service record (time constants, listen address, bounds), makes the listener and the entry
  // semaphores.
  void init();
  // The pool loop; returns on killByte or an exception.
  void supervise();
  // Releases a waiting worker, kills the rest, closes the listener and the entry semaphores;
  // status 5.
  void shutdown();

  // 1 when the entry's worker was killed (task id not 0), else 0.
  int killClient(QSXShClientEntry &entry);
  static void killClients(QSXShGlobalEntryList &table);
  // 1 when no process holds the entry's semaphore (or asking fails).
  virtual int isClientGone(int position);

  void set_times(const QSXCommServerTimes &t) { times_ = t; }
  const QSXCommServerTimes &get_times() const { return times_; }
  QSXShGlobalEntryList *get_table() const { return table_; }
  // The start-up limit for `tasks` available tasks.
  int64_t startLimit(int tasks) const;

  // Parts of init (the tests build a server without a listener).
  void openTable();
  // A TCP/IP service's key file beside "kovsrv.dat": kept when it exists, else made with a fresh
  // secret (0640); QSXException 1003 when it cannot be made.
  void ensureInstanceKey();
  // The listener, the hand-off channel over which admitted connections go to the workers, and the
  // admission thread that serves the listener (QSXAdmission).
  void createListener(const QSXCommSettings &settings);
  void createEntrySems();
  // One supervision pass with the steps after it but without the wait; true when killByte
  // ended it. `growth` lives across passes.
  bool pass(int &growth);

protected:
  // The entry's age in seconds (monotonic).
  virtual int64_t ageOf(const QSXShClientEntry &entry) const { return entry.get_age(); }
  // Starts the worker of slot `slot` (1-based) with the listener; its process id.
  virtual long launchWorker(int slot);
  virtual void sleepSeconds(int seconds);
  // Kills a process of ours; false when it could not be killed.
  virtual bool killPid(int pid);
  // Whether the process `pid` still runs as one of our own programs.
  virtual bool processRuns(int pid);

private:
  QSXShClientEntry &entryAt(int position);
  void freeSlot(int position);
  // Starts the slot's worker; false when the slot's entry mutex was refused (logged) or the slot
  // is still resting after such a refusal.
  bool startWorker(int position);
  void logRefusedSlot(int position, const QSXException &x);
  // Takes the next admitted connection waiting on the hand-off channel (within `ms`) and answers
  // it with "server not available": for the time no worker is started. False when none came.
  bool answerWithoutWorker(int ms);

  // How long a refused slot rests before it is tried again, in seconds.
  static constexpr int kRefusedSlotPause = 60;
  std::map<int, std::chrono::steady_clock::time_point> refusedAt_;

  QSXLocation location_;
  QSXShGlobalEntryList *table_ = nullptr;
  QSXComEntrySemHandler *entrySems_ = nullptr;
  QSXComInterface *endpoint_ = nullptr;
  QSXCommServerTimes times_;
  int channel_[2] = {-1, -1};  // [0] the admission's end, [1] the workers' end
  QSXRefusalLog refusals_;
  std::unique_ptr<QSXAdmission> admission_;
  std::thread admissionThread_;
  void stopAdmission();
};
