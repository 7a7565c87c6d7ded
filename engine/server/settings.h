// QSXSettings: the settings of one server instance (or client installation) read from its ini
// file, and the five shared keys of the instance's shared tables.
#pragma once
#include <cstdint>

#include "common/fs/filename.h"
#include "services/error/holders.h"
#include "services/shm/sharedkey.h"

// Upper bounds of the capacities and process limits read from the ini file: larger values are
// lowered to these, so a mistyped number cannot reserve gigabytes of shared memory or overflow a
// 32-bit segment size.
constexpr unsigned long QSX_SETTINGS_MAX_INDEX_ENTRIES = 100000;
constexpr unsigned long QSX_SETTINGS_MAX_MT_ENTRIES = 4096;
constexpr unsigned long QSX_SETTINGS_MAX_PROCESSES = 4096;

// Built once per process (or tool run), initialised by init() before any shared table is
// attached, never changed afterwards. Readers take the public fields directly.
class QSXSettings {
public:
  // Empty paths, empty keys, no file name.
  QSXSettings();
  // Data path := dir; ini file := dir + "kovsrv.ini".
  QSXSettings(const QSXLocation &dir, int server);
  // Data path := dir; ini file := dir + iniName.
  QSXSettings(const QSXLocation &dir, const char *iniName, int server);

  // Sets the defaults, reads the ini file and checks the values. Throws 1000 (file cannot be
  // loaded, insert the file name), 1116 (a path is empty), 1049 (a path too long).
  void init();
  // The process-wide sort buffer size (last Buffer section read; 20000000 at first).
  static unsigned long get_bufferSortSize();

  const QSXLocation &get_dataPath() const { return dataPath; }
  const QSXLocation &get_instancePath() const { return dataPath; }
  const QSXLocation &get_workPath() const { return workPath; }
  const QSXLocation &get_lingPath() const { return lingPath; }
  const OsClFilename &get_iniFile() const { return iniFile; }
  // The ini file's full name.
  const char *get_settingsFileName() const { return iniFile.c_str(); }
  int isInitialised() const { return initialised; }

  unsigned long MaxIndexEntries = 0;
  unsigned long MaxMtEntries = 0;
  QSXLocation dataPath;
  QSXLocation workPath;
  QSXLocation lingPath;
  unsigned long MaxForegroundProcesses = 0;
  unsigned long MaxBackgroundProcesses = 0;
  int CatchSignals = 0;
  QSXSharedKey fileIndexKey;   // id 'B'
  QSXSharedKey masterMutexKey; // id 'E'
  QSXSharedKey atTableKey;     // id 'C'
  QSXSharedKey pidTableKey;    // id 'D'
  QSXSharedKey mtTableKey;     // id 'A'
  unsigned short DefaultLanguage = 0;
  OsClFilename iniFile;
  unsigned long BufferSegmentSize = 0;
  unsigned long BufferSegmentCount = 0;
  unsigned long BufferSortSize = 0;
  // The most bytes one client request may bring over all its parts (section Buffer,
  // "MaxRequestSize"; 16 MiB when not given).
  unsigned long MaxRequestSize = 0;
  // The number of communication processes (worker processes the communication server may run):
  // the service control program sets it from the service's maxTasks before the shared tables
  // are made, and the process table adds it to its size. Not read from the ini file.
  unsigned long CommProcesses = 0;
  // Sets CommProcesses from a maxTasks value (negative 0, above the process bound lowered).
  void set_commProcesses(long maxTasks);
  int initialised = 0;
  int server = 0;
  int UseFixIndexTypes = 0;

private:
  void read(const OsClFilename &file);
  void checkValues();
};
