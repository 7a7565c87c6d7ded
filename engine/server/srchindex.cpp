// qsxesind: the opened index.
#include "engine/server/srchindex.h"

#include <new>
#include <utility>

#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

QSXSrchIndex::QSXSrchIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type)
    : env_(&env), id_(id) {
  const char *fn = "QSXSrchIndex::QSXSrchIndex(QSXSMEnvironment&,const QSXIndexID&,QSX_PROCESS_TYPE)";
  long rc = 0;
  proxy_.reset(env.get_catalog().get_entry(id, rc, type));
  if (!proxy_) {
    if (rc == 1) QSX_THROW("qsxesind", fn, 1015);
    QSX_THROW("qsxesind", fn, 1017);
  }
  // A suspended index opens all the same; its administration element cannot be attached then,
  // so its document models are not looked at until it is resumed.
  status_ = proxy_->get_entry()->get_indexStatusByte();
  if (proxy_->get_entry()->get_indexStatus() == QSXSUSPENDED) {
    refusal_ = 113;
    return;
  }
  // The document models the thread read for the last search of the index serve again while
  // the models file is unchanged.
  if (proxy_->isIndexFlagSet(0)) model_ = QSXDocumentModel::take(proxy_->get_dataPath());
}

QSXSrchIndex::~QSXSrchIndex() {
  try {
    QSXDocumentModel::giveBack(std::move(model_));
  } catch (const std::bad_alloc &) { // not kept: freed
  }
}

bool QSXSrchIndex::isCurrent() const {
  return proxy_->isRegistered() && proxy_->get_entry()->get_indexStatusByte() == status_;
}

bool QSXSrchIndex::isSearchAllowed(long &rc) {
  if (refusal_ != 0) {
    rc = refusal_;
    return false;
  }
  try {
    proxy_->get_searchCtr()->check();
  } catch (const QSXException &e) {
    rc = e.getServerRC();
    return false;
  }
  return true;
}

bool QSXSrchIndex::startSearch(long &rc) {
  if (refusal_ != 0) {
    rc = refusal_;
    return false;
  }
  return proxy_->get_searchCtr()->tryStart(rc);
}
