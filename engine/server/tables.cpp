// qsxeshtc: the shared tables of an instance.
//
// Purpose. Every process of an instance (control program, daemon, workers, background programs)
// sees the same five shared segments, named "SHMEM32" + key + id where the key is the data path
// followed by "kovmastr.dat": A master table, B master-file index, C administration table,
// D process table, E master base. The process that starts the instance creates them (mode 0);
// the others open them (mode 1) and take the creator's capacities and process limits.
//
// Entries are our own plain records (no virtual table, no pointer, no handle): each process maps
// the segments at its own address. A slot holds the record image and a 32-bit free word.
//
// Locks. The master-table mutex (master base, id E) serialises every change of the master,
// administration and process tables; readers may read while another process writes.
//
// Crash behaviour. A segment lives while any process maps it. When every process of an instance
// has ended, however it ended, the next start finds no live holder and creates the segments anew
// (the common services treat an object that no live process holds as absent). A table touched by
// a process that died while changing it is read as untrusted input: slot indexes are bounded by
// the capacity validated at attach, counts are bounded by the capacity.
#include "engine/server/tables.h"

#include "engine/server/settings.h"

QSXShTablesContainer::QSXShTablesContainer(const QSXSettings &settings)
    : pidTable(settings), mtBase(settings), settings_(&settings) {}

QSXShTablesContainer::~QSXShTablesContainer() = default;

void QSXShTablesContainer::init(QSXProxySrvAccessMode mode) {
  const QSXSettings &s = *settings_;
  mtTable.set_sharedKey(s.mtTableKey);
  mtTable.set_maxNumberOfElements(s.MaxMtEntries);
  atTable.set_sharedKey(s.atTableKey);
  atTable.set_maxNumberOfElements(s.MaxMtEntries);
  fileIndex.set_sharedKey(s.fileIndexKey);
  fileIndex.set_maxNumberOfElements(s.MaxIndexEntries);
  pidTable.set_sharedKey(s.pidTableKey);
  pidTable.set_maxNumberOfElements(s.MaxForegroundProcesses + s.MaxBackgroundProcesses +
                                   s.CommProcesses);
  mtBase.init(mode);
  atTable.init(mode);
  fileIndex.init(mode);
  mtTable.init(mode);
  pidTable.init(mode);
  initialised_ = 1;
}
