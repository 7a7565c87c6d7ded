// QSXIndexCatalog: the server's register of indexes over the shared tables of the instance and
// the master file "kovmastr.dat"; and QSXMtAccess, the kernel's way to a master entry by slot.
#pragma once
#include <cstdint>

#include "engine/server/mtentry.h"
#include "engine/server/tables.h"

class QSXSMEnvironment;
class QSXSettings;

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

  QSXShTablesContainer &get_tables() { return tables_; }
  QSXMtFile &get_masterFile() { return masterFile_; }
  QSXSMEnvironment *get_environment() const { return env_; }
  const QSXSettings &get_settings() const { return *settings_; }

private:
  const QSXSettings *settings_;
  QSXSMEnvironment *env_;
  QSXMtFile masterFile_;
  QSXShTablesContainer tables_;
};
