// QSXVLTIndex and QSXVLTIndexFileService: the index object and the file service of the n-gram
// index types 5 and 6, and the registration of both as the index factory's n-gram makers.
#pragma once
#include <memory>

#include "engine/index/indexinterface.h"
#include "engine/server/indexinfo.h"

class QSXSettings;
class QSXVLTEngine;

// The index object of an n-gram index: the base runs the update loop over the request queue and
// calls back into these slots; this class owns the n-gram index engine (QSXVLTEngine) and decides
// per document whether and how it goes in. Lives for one request or one background run.
class QSXVLTIndex : public QSXIndexInterface {
public:
  // Opens the index for the process type, then sets up its engine with the index's data and work
  // paths, the server instance directory, the server's settings file and the index CCSID.
  QSXVLTIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type);
  ~QSXVLTIndex() override;

  // Update runs until one returns 0; when the index then has neither a primary nor a secondary
  // database the n-gram files are deleted (a failure raises through the status block).
  void forcedUpdate() override;
  void prepareUpdate(QSXUpdateCtr &ctr) override;
  // 1 (end the run) when the run's characters exceed the update threshold, else 0.
  unsigned char continueUpdate(unsigned long characters, bool flag) override;
  // Clears the engine's update controller; a work area the run left open ends with 'C'.
  void resetUpdate() override;
  // Reorganises at once when the update part holds at least the merge threshold of documents.
  void finishUpdate(unsigned long documents) override;
  void prepareReorg(QSXReorgCtr &ctr) override;
  void resetReorg() override;
  // 1501 indexed; 1503 not, with the document's own error, "J1004" (a code page the index does
  // not take; no engine call) or a warning as one error-table entry and its number in `reason`.
  // Any other exception ends the run.
  unsigned short processDocument(QSXDocument &document, unsigned long *reason) override;

  QSXVLTEngine *get_vltEngine() const;
};

// The file service of an n-gram index: the storage kernel's document files in four copies and
// the n-gram engine's index files, all in the index's data directory, and the index's work files.
// Removals never raise for a file that cannot be removed; only a failure of the n-gram engine's
// deletion raises (through the status block).
class QSXVLTIndexFileService : public QSXIndexFileService {
public:
  // The location and settings are kept, not used.
  QSXVLTIndexFileService(const QSXIndexInfo &info, const QSXLocation &location,
                         const QSXSettings *settings);

  // The landed slots.
  void createFiles() override { initFiles(); }
  void deleteFiles() override { removeAllFiles(); }
  // Removes main copy and update copy `set` and the n-gram index (clearing leaves no document).
  void clearDB(int set) override;
  void removePrimaryDB(int set) override { removePrimaryFiles(static_cast<char>(set)); }
  void removeUpdateDB(int set) override { removeUpdateFiles(static_cast<char>(set)); }
  void removeFeatureDB(int) override {}
  void removeIndexFiles() override;

  // Writes the general default entry of the new index's document input table: the stored format
  // (14 when none), the index CCSID and its language (1073 for a CCSID without one).
  void initFiles();
  void removeAllFiles() { removeIndexFiles(); }
  // Copy 1 or 2: that main copy; 0: both and the n-gram index; other values: nothing.
  void removePrimaryFiles(char copy);
  // Copy 1 or 2: that update copy; 0: both; other values: nothing.
  void removeUpdateFiles(char copy);
  // Every "kov" file of the work directory except "kovkeep.it".
  void removeWorkFiles();

  const QSXLocation &get_location() const { return location_; }

private:
  void deleteNgramIndex();
  QSXLocation location_;
  const QSXSettings *settings_;
};

// Registers the n-gram file service (and, beside it, whatever the family has registered already)
// as the index factory's n-gram makers. Called at server environment start.
void qsxRegisterVLTIndexFamily();
