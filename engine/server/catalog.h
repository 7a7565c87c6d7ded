// QSXIndexCatalog: the server's register of indexes over the shared tables of the instance and
// the master file "kovmastr.dat"; and QSXMtAccess, the kernel's way to a master entry by slot.
#pragma once
#include <cstdint>

#include "common/os/process.h"
#include "engine/server/indexinfo.h"
#include "engine/server/mtentry.h"
#include "engine/server/pidtable.h"
#include "engine/server/tables.h"
#include "services/records/string.h"

class QSXSMEnvironment;
class QSXSettings;
class QSXIndexCatalogEntryProxy;
class QSXIndexList;

// The process type of get_entry: 0 foreground, 1 background (never renumbered).
enum QSX_PROCESS_TYPE : int { QSX_FOREGROUND = 0, QSX_BACKGROUND = 1 };

// Removes the work files and the index files from the data path, the keep file from the work
// path and the index's "kovzyl.tcf" (missing files are no error). Only these listed names are
// ever removed: files of other owners in the same directories stay.
void removeIndexFiles(const QSXLocation &dataPath, const QSXLocation &workPath);
// Removes only the listed work files from `location`.
void removeIndexWorkFiles(const QSXLocation &location);
// Makes an index's work directory again, with its keep file, when it was removed (by hand, or
// with the disk): an update cannot run without it. Nothing when its keep file is there; 1095
// naming the directory when it cannot be made, 1011 when the keep file cannot be.
void restoreIndexWorkDirectory(const QSXLocation &work);
// True when `path` is absolute and normalised: it starts with '/', and no component is empty,
// "." or "..".
bool qsxIsNormalisedPath(const char *path);

// Process-wide access of the procedural kernel to master-table entries by 1-based slot.
class QSXMtAccess {
public:
  static void set_masterTable(QSXShMtTable *table);
  // The entry at the 1-based slot (1120 for a slot that holds none).
  static QSXShMtEntry &entryAt(unsigned short slot);
};

class QSXIndexCatalog {
public:
  QSXIndexCatalog(QSXSMEnvironment *env, const QSXSettings &settings);
  QSXIndexCatalog(const QSXIndexCatalog &) = delete;
  QSXIndexCatalog &operator=(const QSXIndexCatalog &) = delete;
  ~QSXIndexCatalog();

  // Sets the master file's location, opens or creates the master semaphores, then under the
  // master-table lock attaches all shared tables in client mode.
  void init();
  // Exit handling of the calling process and thread: gives back its user counts and removes its
  // process-table entries. Nothing when the tables are not attached.
  void removeProcessEntries();
  // The master header's levels in the order version, release (2 and 200).
  void get_masterLevels(short &first, short &second);
  // True while the daemon that serves the attached tables runs (also before it has recorded
  // itself); false when the tables are not attached or their daemon has ended: the instance was
  // stopped, and the tables this process still holds are left over from a run that is over. The
  // daemon is watched from the first look on (one system call a look).
  bool instanceRuns();

  // A new proxy for the index (owned by the caller), or null with rc 1 (master table full) or 2
  // (unknown or not accessible). 1013 for "$$MSTR$$", 1022 while the service stops.
  QSXIndexCatalogEntryProxy *get_entry(const QSXIndexID &id, long &rc, QSX_PROCESS_TYPE type);
  // 0 with the cursor on the entry (the caller is counted and recorded), 1, 2.
  int access(const QSXIndexID &id, QSXShMtTable::Cursor &cursor, QSX_PID_PROCESS_TYPE type);
  void addPIDEntry(const QSXIndexID &id, const QSXShMtTable::Cursor &cursor,
                   QSX_PID_PROCESS_TYPE type);
  // REQUIRES: the caller holds the master-table lock.
  void removePIDEntry(const QSXIndexID &id, QSX_PID_PROCESS_TYPE type);
  // Removes the process-table entries of processes that no longer exist (the same pid with
  // another start time counts as gone) and gives back their uses of the indexes whose master
  // entry they still name. Answers the number of entries removed. Called whenever the process
  // table refuses an entry and before a full master table picks an unused entry.
  // REQUIRES: the caller holds the master-table lock.
  unsigned long removeDeadProcessEntries();
  void prepareBackgroundProxy(const QSXIndexID &id);
  void releaseBackgroundProxy(const QSXIndexID &id);
  void suspendReadOnly(QSXShMtEntry &entry);
  void suspendAll(QSXShMtEntry &entry);
  void resume(QSXShMtEntry &entry);
  // Catalogues an existing index (its ID comes from its administration file).
  void registerIndex(QSXIndexInfo &info, const QSXLibraryInfo &lib, QSXIndexFileService *fs);
  // Creates and catalogues a new index.
  void createIndex(const QSXIndexInfo &info, const QSXLibraryInfo &lib, QSXIndexFileService *fs,
                   unsigned short modelCount, QSXCCSID ccsid, const char *const *modelNames);
  void deregisterIndex(const QSXIndexID &id);
  void deleteIndex(const QSXIndexID &id, QSXIndexFileService *fs);
  void listIndexes(QSXIndexList &list);

  QSXShTablesContainer &get_tables() { return tables_; }
  QSXMtFile &get_masterFile() { return masterFile_; }
  QSXSMEnvironment *get_environment() const { return env_; }
  const QSXSettings &get_settings() const { return *settings_; }

private:
  // Removes the master entry and the caller's entry, marks the record removed: steps of
  // deregister and delete. Answers the record as it was in the file.
  QSXShMtEntry unregister(const QSXIndexID &id, const char *method);
  // Under the lock: 1011 when another valid record uses one of the paths.
  void checkPathConflicts(const QSXLocation &data, const QSXLocation &work, const char *method);
  // Adds the entry to the master table, displacing an unused one when full (after giving back
  // the uses of processes that no longer exist), and gives it a new registration number. False
  // when the table is full and every entry is in use.
  bool placeEntry(const QSXShMtEntry &e, QSXShMtTable::Cursor &c);
  // Validates the two directories of a new index: absolute, normalised, different (1012).
  void checkPaths(const QSXLocation &data, const QSXLocation &work, const char *method);
  const QSXSettings *settings_;
  QSXSMEnvironment *env_;
  QSXMtFile masterFile_;
  QSXShTablesContainer tables_;
  OsClProcessWatch daemonWatch_;  // the daemon that recorded itself in the master base
};
