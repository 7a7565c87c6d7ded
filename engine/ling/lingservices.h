// QSXLingServices: the process's one way to the text-analysis framework. The server environment
// makes it from the linguistic data, work and instance (master) locations. Its update half
// drives the update bridge QSXClZylUpdate for native index update (one updateInit per run, then
// per document updateDocStart, updateDocProcessAndGenerateWordEntries per text part and
// updateDocEnd); its query half drives the query bridge QSXClZylQuery for the internal query.
// Every framework failure leaves as a QSXException (module "qsxlingserv").
//
// The framework's resource manager is a process-wide singleton that this object creates and
// deletes: a process holds one object at a time. Single-threaded; no locks.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "common/fs/filename.h"
#include "engine/ling/zylquery.h"
#include "engine/ling/zylupdate.h"
#include "services/config/indextype.h"
#include "services/error/holders.h"
#include "services/records/string.h"

class QSXIndexingEngine;

class QSXLingServices {
public:
  // Resource (linguistic data), work and master (server data) locations, in this order. The
  // master location is only remembered.
  QSXLingServices(const QSXLocation &resourceLocation, const QSXLocation &workLocation,
                  const QSXLocation &masterLocation);
  // Deletes the update bridge, the query bridge, then the resource manager.
  virtual ~QSXLingServices();
  QSXLingServices(const QSXLingServices &) = delete;
  QSXLingServices &operator=(const QSXLingServices &) = delete;

  const QSXLocation &get_lingPath() const { return resourceLocation_; }
  const QSXLocation &get_workPath() const { return workLocation_; }
  const QSXLocation &get_instancePath() const { return masterLocation_; }

  // The application key of an index: "UPDATE" or "QUERY" when the index directory holds its own
  // "kovzyl.tcf", else the master key of the index type ("UPDATE:LING" ... "QUERY:NORM"; 118 for
  // the types without one). The configuration file becomes the one the key belongs to.
  const char *chooseZylAppKey(const QSXLocation &indexLocation, QSXIndexType indexType,
                              bool forUpdate);
  const OsClFilename &get_configFile() const { return configFile_; }

  // --- update half
  void updateInit(const QSXLocation &indexLocation, QSXIndexType indexType);
  // The document bracket; virtual so that a test can fail either call.
  virtual void updateDocStart();
  // One text part of the current document into word entries of the indexing engine (or of any
  // word writer): answers the entries of the document so far.
  unsigned long updateDocProcessAndGenerateWordEntries(const char *text, size_t length,
                                                       QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                                       unsigned short section,
                                                       unsigned long documentNumber,
                                                       QSXIndexingEngine &engine);
  unsigned long updateDocProcessAndGenerateWordEntries(const char *text, size_t length,
                                                       QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                                       unsigned short section,
                                                       unsigned long documentNumber,
                                                       QSXWordEntryWriter &writer);
  virtual void updateDocEnd();
  QSXClZylUpdate *get_updateBridge() const { return update_.get(); }

  // --- query half
  // Initialises the query bridge for an index; nothing when it serves that index already. A
  // failure leaves no index recorded, so the next call tries again.
  void queryInit(const QSXLocation &indexLocation, QSXIndexType indexType);
  void queryProcess(const char *text, size_t length, QSXEnumLanguage language, QSXEnumCCSID ccsid,
                    QSXClZylQueryInput::QSXClExpansionTasksBitset tasks, bool flag);
  void queryRetrieveOutputItemList(QSXClZylQueryOutputItemList &list);
  void queryThesaurusReset();
  void queryThesaurusSetName(const OsClFilename &name);
  void queryThesaurusSetDepth(unsigned int depth);
  // 1 when the relation is set, 0 when refused. Virtual so that a test can refuse one.
  virtual int queryThesaurusSetRelation(const char *relation);
  void querySetCutoffNbr(QSXEnExpansionTask task, unsigned int number);
  QSXClZylQuery *get_queryBridge() const { return query_.get(); }
  const QSXLocation &get_queryLocation() const { return queryLocation_; }

private:
  // Throws the QSXException of framework code rc (inserts: its name, the engine's error text,
  // `path` or nothing).
  [[noreturn]] void raise(unsigned long rc, const std::string &engineText, const char *path,
                          const char *signature, unsigned long line) const;
  void checkUpdate(unsigned long rc, const char *signature, unsigned long line) const;

  std::unique_ptr<QSXClZylUpdate> update_;
  QSXEnumLanguage updateLanguage_ = QSX_LANGUAGE_NONE;
  std::unique_ptr<QSXClZylQuery> query_;
  QSXEnumLanguage queryLanguage_ = QSX_LANGUAGE_NONE;
  QSXLocation queryLocation_;
  OsClFilename configFile_;
  QSXLocation resourceLocation_;
  QSXLocation workLocation_;
  const QSXLocation &masterLocation_;
};

// libFuzzer-shaped entry over services after updateInit: byte 0 chooses the code page (819,
// 850, 500, 1208, 13488), the rest is one text part of a document in German, run through
// updateDocStart, updateDocProcessAndGenerateWordEntries and updateDocEnd into a checking
// writer. QSXExceptions are caught. Answers 1 when an entry was longer than 254 bytes or had a
// paragraph, sentence or word number of 0, else 0.
int qsxLingUpdateFuzzEntry(QSXLingServices &services, const uint8_t *data, size_t size);
