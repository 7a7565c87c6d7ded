// QSXAdministration: one index's administration data as the commands see it; and the strategy
// that merges its changed function states into the shared entry.
#pragma once
#include <memory>

#include "engine/server/atentry.h"
#include "engine/server/funcstatus.h"
#include "engine/server/indexinfo.h"
#include "engine/server/proxy.h"

class QSXSMEnvironment;

// Lives for one command; holds a proxy only during an operation.
class QSXAdministration {
public:
  QSXAdministration(QSXSMEnvironment &env, const QSXIndexID &id);
  QSXAdministration(const QSXAdministration &) = delete;
  QSXAdministration &operator=(const QSXAdministration &) = delete;
  ~QSXAdministration();

  // Creates the five function statuses over the private info.
  void init();
  // Renews the private copy of the committed info, the index info and the library info.
  void refresh();
  // Merges the changed function states (disabled time, error reset) into the shared entry.
  void set();
  void suspend();
  void suspendReadOnly();
  void resume();
  // 0 active, 1 suspended, 2 queries only.
  int status();
  // The status of a function code; null for another code or before init.
  QSXFunctionStatus *get_functionStatus(QSXEnumFctCode code);
  long get_qsize() const { return info_._queue._qsize; }
  void get_documentCounts(unsigned long &primary, unsigned long &secondary) const;
  void get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const;
  unsigned long get_docErrorCount() const { return info_.get_docErrorCount(); }
  const QSXIndexInfo &get_indexInfo() const { return indexInfo_; }
  const QSXLibraryInfo &get_libraryInfo() const { return libraryInfo_; }
  const QSXAtIndexInfo &get_info() const { return info_; }

  // The catalog's proxy for the index: 1015 (master table full), 1017 (unknown), 1018 (other).
  void access_proxy();
  void releaseProxy();

private:
  friend class QSXSetAdminInfoStrategy;
  QSXIndexID id_;
  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy_;
  QSXAtIndexInfo info_;
  std::unique_ptr<QSXFunctionStatus> status_[5];
  QSXIndexInfo indexInfo_;
  QSXLibraryInfo libraryInfo_;
  QSXSMEnvironment &env_;
};

class QSXSetAdminInfoStrategy : public QSXPrxSetInfoStrategy {
public:
  explicit QSXSetAdminInfoStrategy(QSXAdministration *admin) : admin_(admin) {}
  // Copies only the disabled times (change flag 1) and the error times and reasons (flag 2) of
  // the functions the administration object changed; 1 when anything changed.
  int setInfo(QSXAtIndexInfo &working) override;

private:
  QSXAdministration *admin_;
};
