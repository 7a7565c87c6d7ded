// The native index (index types 1, 2, 3 and 7): QSXIndex, the index object whose update driver
// repeats update runs and forces a reorganisation after every UpdateSlice-th run that the
// threshold ended; QSXDocumentAnalysis, which hands a document part by part to the linguistic
// services; QSXSBCSSettings, the two update values; and QSXSBCSIndexFileService, which knows the
// native index file names and removes them.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/index/indexinterface.h"
#include "engine/server/indexinfo.h"

class QSXDocument;
class QSXIndex;
class QSXIndexingEngine;
class QSXLingServices;
class QSXSettings;

// Turns the parts of one document into word entries (and attribute entries for typed sections)
// of the index's engine.
class QSXDocumentAnalysis {
public:
  explicit QSXDocumentAnalysis(QSXLingServices *services) : lingServices_(services) {}
  // Analyses the document's next part: its typed attribute (a section above 1 whose model type
  // is date, time, integer or float, when its text converts) goes to the attribute work file,
  // its text to the linguistic services. Answers the services' result (0: no word entries in
  // the document so far). QSXWarningException 2042 for an odd length of two-byte Unicode text.
  unsigned long analyzeDocumentPart(QSXDocument *document, QSXIndex *index);

private:
  QSXLingServices *lingServices_;
};

// The update values of section "LINGPREC" of the settings file.
class QSXSBCSSettings {
public:
  explicit QSXSBCSSettings(const QSXSettings &settings);
  // Reads "UpdateThreshold" and "UpdateSlice"; a file that does not load, a missing section or
  // a missing key keeps the default.
  void readUpdateValues();
  unsigned long get_updateThreshold() const { return updateThreshold_; }
  unsigned long get_updateSlice() const { return updateSlice_; }

private:
  const char *fileName_;
  unsigned long updateThreshold_ = 4000000;
  unsigned long updateSlice_ = 1;
};

class QSXIndex : public QSXIndexInterface {
public:
  // Made by QSXIndexFactory::createIndex only.
  QSXIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type);
  ~QSXIndex() override;

  // Update runs until the queue is exhausted; after every UpdateSlice-th run ended by the
  // threshold (an UpdateSlice of 0 counts as 1) a reorganisation before the next run. The
  // analysis, the settings and the engine live for the whole call; per document only the
  // document is made.
  void forcedUpdate() override;
  void prepareUpdate(QSXUpdateCtr &ctr) override;
  // 0 while the run's word entries stay within UpdateThreshold, else 1 (the index had an active
  // copy when the run began) or 2.
  unsigned char continueUpdate(unsigned long total, bool flag) override;
  void prepareReorg(QSXReorgCtr &ctr) override;
  // Extracts and analyses one accessed document: 1501, or 1503 with an error-table entry and
  // the reason's message number in *reason (extraction failures and warnings, 861 for a
  // document without words). Other exceptions end the run.
  unsigned short processDocument(QSXDocument &document, unsigned long *reason) override;

  QSXIndexingEngine *get_indexingEngine() const;
  unsigned long get_updateSlice() const { return updateSlice_; }
  unsigned long get_updateThreshold() const { return updateThreshold_; }

protected:
  // With an engine of the caller's (owned from here on); tests pass a recording one.
  QSXIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type, QSXIndexingEngine *engine);

private:
  // Records a failed document: error-table entry with the reason id of `message`, 1503.
  unsigned short failDocument(const QSXDocumentID &id, unsigned long message, unsigned long *reason);

  std::unique_ptr<QSXDocumentAnalysis> documentAnalysis_;
  unsigned long updateSlice_ = 1;
  unsigned long updateThreshold_ = 4000000;
};

// The native index file service. Its operations under the catalog's slot names:
//   createFiles        initIndexFiles: nothing to prepare for a native index
//   deleteFiles        every index table of both copies and families, then removeOtherFiles
//   clearDB(set)       the same (the set is not read): a cleared index has no tables
//   clearFiles(p, u)   removeCopies: the primary copies selected by p, the update copies by u,
//                      the listed work files, then removeOtherFiles
//   removePrimaryDB(s) the p1 (1), p2 (2) or both (0) tables of both families
//   removeUpdateDB(s)  the same for the u1 and u2 tables
//   removeFeatureDB    nothing
//   removeIndexFiles   removeOtherFiles: every regular file of the data path whose name begins
//                      with "kov" (with case) except the index's own catalog files, the index's
//                      "kovzyl.tcf" and "kovkeep.it", then every regular file matching "*.CTN"
//                      (without case). Deleting an index removes the spared files through the
//                      catalog.
// Missing files are no error; any other failed removal raises 1019 with the file's name.
class QSXSBCSIndexFileService : public QSXIndexFileService {
public:
  QSXSBCSIndexFileService(const QSXIndexInfo &info, QSXLingServices *services);

  void createFiles() override {}
  void deleteFiles() override { removeAllTables(); }
  void clearDB(int) override { removeAllTables(); }
  void clearFiles(char primary, char secondary, unsigned char feature) override;
  void removePrimaryDB(int selector) override;
  void removeUpdateDB(int selector) override;
  void removeFeatureDB(int) override {}
  void removeIndexFiles() override;

  // The 14 table names of one family ("kov" 0, "zqn" 1) and copy ("p1" 0, "p2" 1, "u1" 2,
  // "u2" 3), null-terminated.
  static const char *const *tableNames(int family, int copy);

private:
  void removeAllTables();
  void removeCopyTables(int first, int selector);
  void removeListed(const char *const *names);

  QSXLingServices *lingServices_;
};
