// QSXIndexInfo (what an index is), QSXIndexProperties (changeable properties over its
// administration info), QSXIndexListEntry (one line of an index listing) and the base of the
// per-index file services, QSXIndexFileService.
#pragma once
#include "engine/server/atentry.h"
#include "services/config/indextype.h"
#include "services/error/holders.h"

class QSXIndexInfo {
public:
  QSXIndexInfo() = default;
  explicit QSXIndexInfo(const QSXIndexID &id) : indexID_(id) {}

  const QSXIndexID &get_indexID() const { return indexID_; }
  const QSXLocation &get_dataPath() const { return dataPath_; }
  const QSXLocation &get_workPath() const { return workPath_; }
  QSXIndexType get_indexType() const { return type_; }
  unsigned short get_indexFlags() const { return flags_; }
  unsigned short get_ccsid() const { return ccsid_; }
  const QSXIdxDescription &get_description() const { return description_; }
  const QSXIdxTitle &get_title() const { return title_; }
  void get_info(QSXIndexType &type, const QSXLocation *&data, const QSXLocation *&work) const {
    type = type_;
    data = &dataPath_;
    work = &workPath_;
  }
  void set_indexID(const QSXIndexID &id) { indexID_ = id; }
  void set_dataPath(const QSXLocation &l) { dataPath_ = l; }
  void set_workPath(const QSXLocation &l) { workPath_ = l; }
  void set_indexType(QSXIndexType t) { type_ = t; }
  void set_indexFlags(unsigned short f) { flags_ = f; }
  void set_ccsid(unsigned short c) { ccsid_ = c; }
  void set_description(const QSXIdxDescription &d) { description_ = d; }
  void set_title(const QSXIdxTitle &t) { title_ = t; }
  void set_info(QSXIndexType type, const QSXLocation &data, const QSXLocation &work) {
    type_ = type;
    dataPath_ = data;
    workPath_ = work;
  }
  // True when both the data path and the work path are set.
  bool hasPaths() const { return dataPath_.get_length() > 0 && workPath_.get_length() > 0; }

private:
  QSXIndexID indexID_;
  QSXLocation dataPath_;
  QSXLocation workPath_;
  QSXIndexType type_ = static_cast<QSXIndexType>(1);
  unsigned short flags_ = 0;
  QSXIdxDescription description_;
  QSXIdxTitle title_;
  unsigned short ccsid_ = 100;
};

// Properties of an index over its administration info (not owned).
class QSXIndexProperties {
public:
  explicit QSXIndexProperties(QSXAtIndexInfo *info) : info_(info) {}
  void set_libraryServices(const QSXLibraryService &client, const QSXLibraryService &server) {
    *info_->get_clientLS() = client;
    *info_->get_serverLS() = server;
  }
  void get_libraryServices(QSXLibraryService &client, QSXLibraryService &server) const {
    client = *info_->get_clientLS();
    server = *info_->get_serverLS();
  }
  // Type changes are not supported: requests are ignored, the pending type is always none.
  void changeIndexType(QSXIndexType) {}
  void resetIndexTypeChangeRequest() {}
  int get_pendingIndexType(QSXIndexType &) const { return 1; }

private:
  long value_ = 0;
  void *unused_ = nullptr;
  QSXAtIndexInfo *info_;
};

class QSXIndexListEntry {
public:
  QSXIndexListEntry(const QSXIndexID &id, const QSXLibID &lib) : id_(id), lib_(lib) {}
  const QSXIndexID &get_indexID() const { return id_; }
  const QSXLibID &get_libID() const { return lib_; }

private:
  QSXIndexID id_;
  QSXLibID lib_;
};

// The per-index file service: creates, deletes and clears an index's engine files. The native
// and n-gram implementations come with the index front end.
class QSXIndexFileService {
public:
  explicit QSXIndexFileService(const QSXIndexInfo &info, void *owner = nullptr)
      : info_(info), owner_(owner) {}
  virtual ~QSXIndexFileService() = default;
  virtual void createFiles() = 0;
  virtual void deleteFiles() = 0;
  // Removes the engine files of database set 1 or 2 (both roles); the base does nothing.
  virtual void clearDB(int set) { (void)set; }
  // Leaves an empty index; the base does nothing.
  virtual void clearFiles(char primary, char secondary, unsigned char feature) {
    (void)primary;
    (void)secondary;
    (void)feature;
  }
  virtual void removePrimaryDB(int set) = 0;
  virtual void removeUpdateDB(int set) = 0;
  virtual void removeFeatureDB(int) {}
  // Removes the index's own further files (work files and lists).
  virtual void removeIndexFiles() = 0;
  const QSXIndexInfo &get_indexInfo() const { return info_; }
  void *get_owner() const { return owner_; }

private:
  QSXIndexInfo info_;
  void *owner_;
};
