// QSXShTablesContainer: all shared tables of one instance, attached in one step.
#pragma once
#include "engine/server/atentry.h"
#include "engine/server/mtbase.h"
#include "engine/server/mtentry.h"
#include "engine/server/pidtable.h"
#include "engine/server/shseq.h"

class QSXSettings;

using QSXShMtTable = QSXShSeq<QSXShMtEntry, QSXIndexID>;
using QSXShAtTable = QSXShSeq<QSXShAtEntry, QSXIndexID>;
using QSXShMtFileIndex = QSXShSeq<QSXShMtFileIndexEntry, QSXIndexID>;

// The master table (key id A, capacity MaxMtEntries), administration table (C, MaxMtEntries),
// master-file index (B, MaxIndexEntries), process table (D, MaxForegroundProcesses +
// MaxBackgroundProcesses + CommProcesses) and the master base (E). Per process; the destructor detaches, the
// segments stay while other processes hold them.
class QSXShTablesContainer {
public:
  explicit QSXShTablesContainer(const QSXSettings &settings);
  QSXShTablesContainer(const QSXShTablesContainer &) = delete;
  QSXShTablesContainer &operator=(const QSXShTablesContainer &) = delete;
  ~QSXShTablesContainer();

  // Attaches, in this order, the master base, the administration table, the master-file index,
  // the master table and the process table (mode 0 creates them and fails when a live process
  // holds them; mode 1 opens them). An exception ends init with the flag still 0.
  void init(QSXProxySrvAccessMode mode);
  bool isInitialised() const { return initialised_ != 0; }
  // Closes the master base's base semaphores.
  void closeSemaphores() { mtBase.closeSemaphores(); }
  const QSXSettings &get_settings() const { return *settings_; }

  QSXShMtTable mtTable;
  QSXShAtTable atTable;
  QSXShMtFileIndex fileIndex;
  QSXShPidEntryList pidTable;
  QSXMtBase mtBase;

private:
  const QSXSettings *settings_;
  int initialised_ = 0;
};
