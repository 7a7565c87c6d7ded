// The communication settings of a pipes or TCP/IP service: what the communication server, its
// workers and the service control program take from the instance's settings file besides the
// engine's settings, and the parameter block of the server-side endpoints built from them.
#pragma once
#include <cstdint>
#include <string>

#include "common/fs/filename.h"
#include "platform/transports/comintf.h"

// The time constants of the server's supervision, in seconds.
struct QSXCommServerTimes {
  int64_t startLimitMin = 60;      // start-up limit while tasks is 7 or less
  int64_t startLimitPerTask = 10;  // else tasks times this
  int64_t retireAge = 1800;        // a retired worker idle longer than this is killed
  int eventWait = 10;              // wait on the server event after each pass
  int passPause = 3;               // sleep after the wait
  int killPause = 2;               // after killing a retired worker, and in shutdown
};

// The time constants of the control program's start and stop polls, in seconds.
struct QSXCommDaemonTimes {
  int pollPause = 2;   // between two polls of the server status
  int pollsPerTask = 5;
  int minPolls = 5;    // at least this many polls, also with tasks 0
};

// Section "Communication" of the instance's settings file. Every key is optional; a missing
// file, section or key, and a value out of range, leave the default:
//   ListenAddress      numeric address the TCP listener binds to (default: loopback)
//   StallTimeOut       seconds a transfer may stall after its first byte (30)
//   AdmitTimeOut       seconds a new conversation has for its proof and its first request, and
//                      the steps in which a worker waits for the next request of an idle
//                      conversation (5, at least 1)
//   StartLimit, StartLimitPerTask, RetireAge, EventWait (at least 1), PassPause, KillPause:
//                      the server's time constants; PollPause: the control program's pause
struct QSXCommSettings {
  std::string listenAddress;
  int32_t stallTimeOut = 30;
  int32_t admitTimeOut = 5;
  QSXCommServerTimes server;
  QSXCommDaemonTimes daemon;

  // A settings file that is a link, of another user or writable by others is refused:
  // QSXException 1000 naming the file and the fault.
  void read(const OsClFilenameABase &file);
  // The settings file of the service described by a "kovsrv.dat" record (its instance path and
  // instance file name, "kovsrv.ini" when that is empty); false when the record names no path.
  static bool fileOfRecord(const unsigned char *record, OsClFilename &file);
  // read() of the record's settings file (the defaults when it names none).
  void readOfRecord(const unsigned char *record);
};

// The parameter block of the communication server's and the workers' endpoints: the physical
// machine name and the application id of the service record, the stall bound of the settings,
// the idle bound from the record's loop time-out (a silent client is dropped by the read itself)
// and, for TCP, the settings' listen address. The rest stays zero.
QSXCxParameters qsxServiceParameters(const unsigned char *record, const QSXCommSettings &settings);
