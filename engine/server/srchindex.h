// QSXSrchIndex: a process's handle on one registered index, opened for one process type.
#pragma once
#include <memory>

#include "engine/server/catalog.h"
#include "engine/server/proxy.h"
#include "engine/server/refcountlink.h"

class QSXSMEnvironment;
class QSXDocumentModel;
class QSXSearchCtr;

class QSXSrchIndex : public QSXRefCountTarget {
public:
  // Gets the index's proxy from the catalog: 1015 (master table full), 1017 (unknown or not
  // accessible). A suspended index opens with the search refusal code 113.
  QSXSrchIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type);
  QSXSrchIndex(const QSXSrchIndex &) = delete;
  QSXSrchIndex &operator=(const QSXSrchIndex &) = delete;
  virtual ~QSXSrchIndex();

  QSXSMEnvironment *get_environment() const { return env_; }
  QSXIndexCatalogEntryProxy *get_pCEP() const { return proxy_.get(); }
  const QSXLocation &get_dataPath() const { return proxy_->get_dataPath(); }
  const QSXLocation &get_workPath() const { return proxy_->get_workPath(); }
  void get_libraryInfo(QSXLibraryInfo &info) { proxy_->get_libraryInfo(info); }
  QSXIndexType get_indexType() { return proxy_->get_indexType(); }
  const uint8_t &get_indexStatus() const { return proxy_->get_indexStatus(); }
  uint32_t get_slot() const { return proxy_->get_slot(); }
  QSXSearchCtr *get_searchCtr() { return proxy_->get_searchCtr(); }
  bool isIndexFlagSet(int bit) { return proxy_->isIndexFlagSet(bit); }
  const QSXIndexID &get_indexID() const { return id_; }
  QSXDocumentModel *get_documentModel() const { return model_.get(); }
  // False with rc the refusal code, or the return code of the search controller's refusal.
  bool isSearchAllowed(long &rc);
  // isSearchAllowed and the search controller's start in one step: true when the search is
  // started, else false with rc as isSearchAllowed answers it (nothing started).
  bool startSearch(long &rc);
  // True while an open made now would find what this object found: the index is still
  // registered under the same registration and its status byte is the one seen at the open.
  // Reads the master entry in shared memory only (no lock, no file, no semaphore).
  bool isCurrent() const;
  // 0 with `status` the index's refusal code (113 while suspended) when the index cannot be
  // searched at all, else 1. The search controller is not asked: that is the session's step.
  int get_queryCount(int &status) const {
    if (refusal_ == 0) return 1;
    status = static_cast<int>(refusal_);
    return 0;
  }

private:
  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy_;
  QSXSMEnvironment *env_;
  std::unique_ptr<QSXDocumentModel> model_;
  QSXIndexID id_;
  long refusal_ = 0;
  uint8_t status_ = 0;
};
