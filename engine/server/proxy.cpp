// qsxecepd: the index catalog entry proxy.
//
// A proxy is handed out by the catalog after the process was counted as a user of the index and
// entered in the process table; deleting it gives everything back. Changes of the
// administration element run under the element lock; the destructor takes only the master-table
// lock; clear is the one operation that holds both (element lock first).
//
// Identity. A proxy remembers the index it was made for: its ID and the registration number the
// catalog gave the master entry when it placed it into its slot (a new number with every
// placement). When the index is deregistered or deleted the slot may be taken by another index;
// the proxy then refuses every use with 1041 and its destructor gives back only this process's
// own process-table entries, never a use of the slot's new owner.
#include "engine/server/proxy.h"

#include <string>

#include "engine/server/bgprocess.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/lockable.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxecepd";
} // namespace

QSXIndexCatalogEntryProxy::QSXIndexCatalogEntryProxy(QSXSMEnvironment *env, QSXIndexCatalog *catalog,
                                                     QSXAtElementHandler *handler,
                                                     QSXShMtEntry *entry, QSX_PID_PROCESS_TYPE type)
    : entry_(entry), catalog_(catalog), handler_(handler), type_(type), env_(env),
      indexID_(entry->get_indexID()), registration_(entry->get_registration()) {}

QSXIndexCatalogEntryProxy::~QSXIndexCatalogEntryProxy() {
  update_.reset();
  search_.reset();
  reorg_.reset();
  clean_.reset();
  clear_.reset();
  queue_.reset();
  pClean_.reset();
  pReorg_.reset();
  pUpdateGID_.reset();
  pUpdate_.reset();
  auto_.reset();
  if (handler_ && handler_->hasSemHandler()) {
    try {
      handler_->get_semHandler()->close();
    } catch (const QSXException &) {
    }
  }
  handler_.reset();
  try {
    QSXLockGuard guard(catalog_->get_tables().mtBase, 1);
    // The use goes back only to the index the proxy was made for; the process-table entries are
    // this process's own in any case.
    if (isRegistered()) entry_->removeUser();
    catalog_->removePIDEntry(indexID_, type_);
    for (; reservations_ > 0; --reservations_)
      catalog_->removePIDEntry(indexID_, QSX_PID_BACKGROUND_RESERVED);
  } catch (const QSXException &) {
    // Logged by the throw sequence; a destructor never throws.
  }
}

bool QSXIndexCatalogEntryProxy::isRegistered() const {
  QSXShMtTable &mt = catalog_->get_tables().mtTable;
  if (slot_ == 0 || slot_ > mt.maxNumberOfElements() || mt.slotFree(slot_ - 1)) return false;
  QSXShMtTable::Cursor c(mt);
  c.set_position(slot_ - 1);
  const QSXShMtEntry &now = mt.elementAt(c);
  return &now == entry_ && now.get_indexID() == indexID_ &&
         now.get_registration() == registration_;
}

QSXShMtEntry &QSXIndexCatalogEntryProxy::entry() const {
  if (!isRegistered()) {
    std::string id(indexID_.get_value(), indexID_.get_length());
    QSX_THROW(kModule, "QSXIndexCatalogEntryProxy::entry()", 1041, id.c_str());
  }
  return *entry_;
}

void QSXIndexCatalogEntryProxy::access() {
  (void)entry();
  handler_->access();
}

const uint8_t &QSXIndexCatalogEntryProxy::get_indexStatus() const {
  return entry().get_indexStatusByte();
}

int QSXIndexCatalogEntryProxy::status() const {
  const char *fn = "QSXIndexCatalogEntryProxy::status()";
  switch (entry().get_indexStatus()) {
  case QSXACTIVE: return 0;
  case QSXSUSPENDED: return 1;
  case QSXQUERIES_YES:
  case QSXFAMILYZQN:
  case QSXFAMILYZQK: return 2;
  case QSXSTOPPING: QSX_THROW(kModule, fn, 1022);
  default: QSX_THROW(kModule, fn, 1037);
  }
}

unsigned short QSXIndexCatalogEntryProxy::get_ccsid() {
  access();
  return handler_->get_atIndexInfo().get_ccsid();
}

QSXIndexType QSXIndexCatalogEntryProxy::get_indexType() {
  access();
  return handler_->get_atIndexInfo().get_indexType();
}

unsigned short QSXIndexCatalogEntryProxy::get_indexFlags() {
  access();
  return handler_->get_atIndexInfo().get_indexFlags();
}

bool QSXIndexCatalogEntryProxy::isIndexFlagSet(int bit) {
  if (bit < 0 || bit > 15) return false;
  return (get_indexFlags() & (1u << bit)) != 0;
}

const QSXLibraryService &QSXIndexCatalogEntryProxy::get_serverLS() {
  access();
  return *handler_->get_atIndexInfo().get_serverLS();
}

const QSXLibraryService &QSXIndexCatalogEntryProxy::get_clientLS() {
  access();
  return *handler_->get_atIndexInfo().get_clientLS();
}

void QSXIndexCatalogEntryProxy::get_libraryInfo(QSXLibraryInfo &info) {
  access();
  QSXLockGuard g(*handler_, 1);
  info.set_id(entry().get_libID());
  info.set_serverLS(*handler_->get_atIndexInfo().get_serverLS());
  info.set_clientLS(*handler_->get_atIndexInfo().get_clientLS());
}

void QSXIndexCatalogEntryProxy::get_indexInfo(QSXIndexInfo &info) {
  access();
  const QSXShMtEntry &e = entry();
  info.set_dataPath(e.get_dataPath());
  info.set_workPath(e.get_workPath());
  info.set_title(e.get_title());
  info.set_description(e.get_description());
  info.set_indexID(e.get_indexID());
  const QSXAtIndexInfo &a = handler_->get_atIndexInfo();
  info.set_indexType(a.get_indexType());
  info.set_indexFlags(a.get_indexFlags());
  info.set_ccsid(a.get_ccsid());
}

void QSXIndexCatalogEntryProxy::get_atIndexInfo(QSXAtIndexInfo &info) {
  access();
  QSXLockGuard g(*handler_, 1);
  info = handler_->get_atIndexInfo();
}

void QSXIndexCatalogEntryProxy::get_documentCounts(unsigned long &primary, unsigned long &secondary) {
  access();
  QSXLockGuard g(*handler_, 1);
  primary = handler_->get_atIndexInfo().get_primaryDocCount();
  secondary = handler_->get_atIndexInfo().get_secondaryDocCount();
}

void QSXIndexCatalogEntryProxy::set(QSXPrxSetInfoStrategy &strategy) {
  access();
  QSXLockGuard g(*handler_, 1);
  handler_->copyElement();
  if (strategy.setInfo(handler_->get_workInfo())) handler_->save();
}

void QSXIndexCatalogEntryProxy::set_docErrorCount(unsigned long count) {
  (void)entry();
  QSXLockGuard g(*handler_, 1);
  handler_->copyElement();
  handler_->get_workInfo().set_docErrorCount(count);
  handler_->save();
}

void QSXIndexCatalogEntryProxy::suspendReadOnly() { catalog_->suspendReadOnly(entry()); }
void QSXIndexCatalogEntryProxy::suspend() { catalog_->suspendAll(entry()); }
void QSXIndexCatalogEntryProxy::resume() { catalog_->resume(entry()); }

void QSXIndexCatalogEntryProxy::clear() {
  access();
  QSXIndexInfo info;
  get_indexInfo(info);
  std::unique_ptr<QSXIndexFileService> fs = QSXIndexFactory::getIndexFileService(*env_, info);
  suspend();
  QSXLockGuard g(*handler_, 1);
  handler_->copyElement();
  QSXAtIndexInfo &w = handler_->get_workInfo();
  const char primary = static_cast<char>(w.get_primaryDB());
  const char secondary = static_cast<char>(w.get_secondaryDB());
  const unsigned char feature = w.get_feature();
  w.set_primaryDB(QSX_ACTIVE_DB_NONE);
  w.set_secondaryDB(QSX_ACTIVE_DB_NONE);
  w.set_feature(0);
  w.set_docErrorCount(0);
  w.set_primaryDocCount(0);
  w.set_secondaryDocCount(0);
  handler_->save();
  fs->clearFiles(primary, secondary, feature);
  resume();
}

void QSXIndexCatalogEntryProxy::lockIndexingMsgs() {
  access();
  handler_->get_semHandler()->lock(QSX_AT_DOCERROR);
}
void QSXIndexCatalogEntryProxy::unlockIndexingMsgs() {
  handler_->get_semHandler()->unlock(QSX_AT_DOCERROR);
}
void QSXIndexCatalogEntryProxy::lockUpdate() {
  access();
  handler_->get_semHandler()->lock(QSX_AT_DOCERROR);
}
void QSXIndexCatalogEntryProxy::unlockUpdate() {
  access();
  handler_->get_semHandler()->unlock(QSX_AT_DOCERROR);
}
void QSXIndexCatalogEntryProxy::lockSearch() {
  access();
  handler_->get_semHandler()->lock(QSX_AT_QUEUE);
}
void QSXIndexCatalogEntryProxy::unlockSearch() { handler_->get_semHandler()->unlock(QSX_AT_QUEUE); }

void QSXIndexCatalogEntryProxy::resetProcEvent() {
  access();
  handler_->get_semHandler()->reset2Proc(QSX_AT_PROC_EVENT);
}
void QSXIndexCatalogEntryProxy::waitForProc() {
  access();
  handler_->get_semHandler()->wait2Proc(QSX_AT_PROC_EVENT);
}
void QSXIndexCatalogEntryProxy::waitForProc(bool (*alive)(void *), void *user) {
  access();
  handler_->get_semHandler()->wait2Proc(QSX_AT_PROC_EVENT, alive, user);
}
void QSXIndexCatalogEntryProxy::releaseProc() {
  access();
  handler_->get_semHandler()->post2proc(QSX_AT_PROC_EVENT);
}

void QSXIndexCatalogEntryProxy::prepareBackgroundProxy() {
  catalog_->prepareBackgroundProxy(entry().get_indexID());
  ++reservations_;
}

void QSXIndexCatalogEntryProxy::releaseBackgroundProxy() {
  if (reservations_ == 0) return;
  catalog_->releaseBackgroundProxy(indexID_);  // this process's own reservation in any case
  --reservations_;
}

QSXUpdateCtr *QSXIndexCatalogEntryProxy::get_updateCtr() {
  if (!update_) {
    access();
    update_.reset(new QSXUpdateCtr(env_, handler_.get()));
  }
  return update_.get();
}
QSXReorgCtr *QSXIndexCatalogEntryProxy::get_reorgCtr() {
  if (!reorg_) reorg_.reset(new QSXReorgCtr(env_, handler_.get(), get_updateCtr()));
  return reorg_.get();
}
QSXSearchCtr *QSXIndexCatalogEntryProxy::get_searchCtr() {
  if (!search_) {
    access();
    search_.reset(new QSXSearchCtr(env_, handler_.get()));
  }
  return search_.get();
}
QSXCleanCtr *QSXIndexCatalogEntryProxy::get_cleanCtr() {
  if (!clean_) {
    access();
    clean_.reset(new QSXCleanCtr(env_, handler_.get()));
  }
  return clean_.get();
}
QSXQueueCtr *QSXIndexCatalogEntryProxy::get_queueCtr() {
  if (!queue_) queue_.reset(new QSXQueueCtr(env_, handler_.get(), get_updateCtr()));
  return queue_.get();
}
QSXPCleanCtr *QSXIndexCatalogEntryProxy::get_pCleanCtr() {
  if (!pClean_) {
    access();
    pClean_.reset(new QSXPCleanCtr(env_, handler_.get()));
  }
  return pClean_.get();
}
QSXPReorgCtr *QSXIndexCatalogEntryProxy::get_pReorgCtr() {
  if (!pReorg_) {
    access();
    pReorg_.reset(new QSXPReorgCtr(env_, handler_.get()));
  }
  return pReorg_.get();
}
QSXPUpdateCtr *QSXIndexCatalogEntryProxy::get_pUpdateCtr() {
  if (!pUpdate_) {
    access();
    pUpdate_.reset(new QSXPUpdateCtr(env_, handler_.get()));
  }
  return pUpdate_.get();
}
QSXPUpdateGIDCtr *QSXIndexCatalogEntryProxy::get_pUpdateGIDCtr() {
  if (!pUpdateGID_) {
    access();
    pUpdateGID_.reset(new QSXPUpdateGIDCtr(env_, handler_.get()));
  }
  return pUpdateGID_.get();
}
QSXAutoCtr *QSXIndexCatalogEntryProxy::get_autoCtr() {
  if (!auto_) {
    access();
    auto_.reset(new QSXAutoCtr(env_, handler_.get()));
  }
  return auto_.get();
}
QSXClearCtr *QSXIndexCatalogEntryProxy::get_clearCtr() {
  if (!clear_) {
    access();
    clear_.reset(new QSXClearCtr(env_, handler_.get()));
  }
  return clear_.get();
}

void QSXIndexCatalogEntryProxy::refreshControllers() {
  access();
  // Only the one call that clears the state of an update whose program died answers true (the
  // clearing runs under the element lock), so one new program at most follows a death.
  const bool updateEnded = handler_->recoverFunctionStatus();
  get_updateCtr()->recover();
  get_reorgCtr()->recover();
  get_searchCtr()->recover();
  get_cleanCtr()->recover();
  get_queueCtr()->recover();
  get_pCleanCtr()->recover();
  get_pReorgCtr()->recover();
  get_pUpdateCtr()->recover();
  get_pUpdateGIDCtr()->recover();
  get_autoCtr()->recover();
  if (updateEnded && handler_->get_atIndexInfo().get_queue()->_qsize > 0 &&
      !QSXUpdateRequestScope::active()) {
    // The requests still scheduled are indexed by a new background program: the update goes
    // on without a restart of the instance and without a new request of the client. The
    // program is only started here, never waited for (every index creation runs this call).
    const std::string id(indexID_.get_value(), indexID_.get_length());
    QSXBackgroundProcess::restartDeadUpdate(*env_, id.c_str());
  }
}
