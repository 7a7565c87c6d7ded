// qsxeixcd: the index catalog.
//
// Every process of an instance owns one catalog (inside its server environment). The catalog
// performs every change of the shared master, master-file index and process tables and of
// "kovmastr.dat", always under the master-table lock (QSXLockGuard over the master base).
#include "engine/server/catalog.h"

#include "common/os/process.h"
#include "engine/server/lockable.h"
#include "engine/server/semhandler.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxeixcd";
QSXShMtTable *g_masterTable = nullptr;

} // namespace

void QSXMtAccess::set_masterTable(QSXShMtTable *table) { g_masterTable = table; }

QSXShMtEntry &QSXMtAccess::entryAt(unsigned short slot) {
  if (!g_masterTable || slot == 0)
    QSX_THROW(kModule, "QSXMtAccess::entryAt(unsigned short)", 1120, "no master table");
  QSXShMtTable::Cursor c(*g_masterTable);
  c.set_position(static_cast<uint32_t>(slot) - 1);
  return g_masterTable->elementAt(c);
}

QSXIndexCatalog::QSXIndexCatalog(QSXSMEnvironment *env, const QSXSettings &settings)
    : settings_(&settings), env_(env), tables_(settings) {
  QSXMtAccess::set_masterTable(&tables_.mtTable);
}

QSXIndexCatalog::~QSXIndexCatalog() { QSXMtAccess::set_masterTable(nullptr); }

void QSXIndexCatalog::init() {
  masterFile_.set_location(settings_->dataPath);
  tables_.mtBase.accessMasterSem();
  QSXLockGuard guard(tables_.mtBase, 1);
  tables_.init(QSX_PROXY_CLIENT);
}

void QSXIndexCatalog::removeProcessEntries() {
  if (!tables_.isInitialised()) return;
  QSXLockGuard guard(tables_.mtBase, 1);
  QSXShPidEntryList &pt = tables_.pidTable;
  const int32_t pid = static_cast<int32_t>(OsClProcessProperty().getId());
  const uint32_t tid = get_currentThreadID();
  QSXShPidEntryList::Cursor c(pt);
  bool more = pt.setToFirst(c);
  while (more) {
    const QSXShPidEntry e = pt.elementAt(c);
    if (e.get_pid() == pid && e.get_tid() == tid) {
      QSXShMtTable::Cursor mc(tables_.mtTable);
      mc.set_position(e.get_position() - 1);
      if (e.get_position() > 0 && !tables_.mtTable.slotFree(e.get_position() - 1)) {
        QSXShMtEntry &m = tables_.mtTable.elementAt(mc);
        if (m.get_indexID() == e.get_indexID()) m.removeUser();
      }
      pt.removeAt(c);
      more = pt.setToFirst(c);
    } else {
      more = pt.setToNext(c);
    }
  }
}

void QSXIndexCatalog::get_masterLevels(short &first, short &second) {
  tables_.mtBase.get_version(first, second);
}
