// qsxeaind: the administration object of an index.
#include "engine/server/administration.h"

#include "engine/server/environment.h"
#include "services/error/exception.h"

namespace {
// Gives a command a private snapshot of one index's administration data and carries its changes
// back through a catalog proxy. refresh() fills info_, indexInfo_ and libraryInfo_; the objects
// built by init() work on the function records inside info_; set() then has
// QSXSetAdminInfoStrategy merge the flagged changes into the shared entry. Operations on the
// shared entry fetch a proxy first and release it afterwards.
const char kModule[] = "qsxeaind";
// The position here is also the slot in status_: init(), get_functionStatus() and setInfo() all
// pair status_[i] with kCodes[i], so the update sits in slot 2.
const QSXEnumFctCode kCodes[5] = {QSX_FCT_SEARCH, QSX_FCT_QUEUE, QSX_FCT_UPDATE, QSX_FCT_REORG,
                                  QSX_FCT_CLEANUP};
} // namespace

QSXAdministration::QSXAdministration(QSXSMEnvironment &env, const QSXIndexID &id)
    : id_(id), env_(env) {}

QSXAdministration::~QSXAdministration() = default;

void QSXAdministration::init() {
  for (int i = 0; i < 5; ++i) status_[i].reset(new QSXFunctionStatus(info_.get_function(kCodes[i])));
}

void QSXAdministration::access_proxy() {
  const char *fn = "QSXAdministration::access_proxy()";
  long rc = 0;
  QSXIndexCatalogEntryProxy *p = env_.get_catalog().get_entry(id_, rc, QSX_FOREGROUND);
  // rc counts only when no proxy came back; a value other than 1 or 2 ends as 1018.
  if (!p) {
    if (rc == 1) QSX_THROW(kModule, fn, 1015);
    if (rc == 2) QSX_THROW(kModule, fn, 1017);
    QSX_THROW(kModule, fn, 1018);
  }
  proxy_.reset(p);
}

void QSXAdministration::releaseProxy() { proxy_.reset(); }

void QSXAdministration::refresh() {
  access_proxy();
  proxy_->refreshControllers();
  proxy_->get_atIndexInfo(info_);
  // info_ was just overwritten, so flags left set would make the next set() merge fetched values
  // as if the command had changed them.
  for (auto &s : status_)
    if (s) s->clearFlags();
  proxy_->get_indexInfo(indexInfo_);
  proxy_->get_libraryInfo(libraryInfo_);
  releaseProxy();
}

void QSXAdministration::set() {
  access_proxy();
  QSXSetAdminInfoStrategy strategy(this);
  proxy_->set(strategy);
  // Reached only when the merge did not throw; after a failure the flags stay, and set() can be
  // repeated.
  for (auto &s : status_)
    if (s) s->clearFlags();
  releaseProxy();
}

void QSXAdministration::suspend() {
  access_proxy();
  proxy_->suspend();
  releaseProxy();
}

void QSXAdministration::suspendReadOnly() {
  access_proxy();
  proxy_->suspendReadOnly();
  releaseProxy();
}

void QSXAdministration::resume() {
  access_proxy();
  proxy_->resume();
  releaseProxy();
}

int QSXAdministration::status() {
  access_proxy();
  int s = proxy_->status();
  releaseProxy();
  return s;
}

QSXFunctionStatus *QSXAdministration::get_functionStatus(QSXEnumFctCode code) {
  for (int i = 0; i < 5; ++i)
    if (kCodes[i] == code) return status_[i].get();
  return nullptr;
}

void QSXAdministration::get_documentCounts(unsigned long &primary, unsigned long &secondary) const {
  primary = info_.get_primaryDocCount();
  secondary = info_.get_secondaryDocCount();
}

void QSXAdministration::get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const {
  primary = info_.get_primaryDB();
  secondary = info_.get_secondaryDB();
}

// Merges flagged fields only, so start times and counts that others changed survive. A search
// status with flag 1 transfers just _search._disableTime; flags 3 transfer the error time and
// reason too.
int QSXSetAdminInfoStrategy::setInfo(QSXAtIndexInfo &working) {
  QSXAtIndexInfo copy = working;
  bool changed = false;
  for (int i = 0; i < 5; ++i) {
    QSXFunctionStatus *s = admin_->status_[i].get();
    if (!s) continue;
    QSXAtCtr *source = admin_->info_.get_function(kCodes[i]);
    QSXAtCtr *target = copy.get_function(kCodes[i]);
    if (s->get_flags() & 1) {
      target->_disableTime = source->_disableTime;
      changed = true;
    }
    if (s->get_flags() & 2) {
      target->_errorTime = source->_errorTime;
      target->_reason = source->_reason;
      changed = true;
    }
  }
  // Without a change, working is left untouched.
  if (!changed) return 0;
  working = copy;
  return 1;
}
