// QSXLingServices: the process's linguistic services. Until the text-analysis bridge is built
// this is the constructor and destructor pair that the server environment needs and, for the
// native update, four update operations that stand in for the linguistic processing: the plain
// word splitter over a document part's text (engine/update/lingstandin.cpp).
#pragma once
#include "engine/update/wordsplitter.h"
#include "services/config/indextype.h"
#include "services/error/holders.h"

class QSXIndexingEngine;

class QSXLingServices {
public:
  // Linguistic data path, work path, instance path.
  QSXLingServices(const QSXLocation &lingPath, const QSXLocation &workPath,
                  const QSXLocation &instancePath)
      : lingPath_(lingPath), workPath_(workPath), instancePath_(instancePath) {}
  QSXLingServices(const QSXLingServices &) = delete;
  QSXLingServices &operator=(const QSXLingServices &) = delete;
  ~QSXLingServices() = default;

  const QSXLocation &get_lingPath() const { return lingPath_; }
  const QSXLocation &get_workPath() const { return workPath_; }
  const QSXLocation &get_instancePath() const { return instancePath_; }

  // Opens the processing of an update run of the index with this data path and type.
  void updateInit(const QSXLocation &dataPath, QSXIndexType type);
  // Bracket one document: its paragraph, sentence and word counters start at the first word.
  void updateDocStart();
  void updateDocEnd();
  // Splits one part of the current document (text of `length` bytes in the CCSID: 1200, 13488
  // and 65500 big-endian UCS-2, 65501 little-endian UCS-2, any other single bytes or UTF-8) and
  // hands every word to the engine's putWordEntry with the section, the document number and the
  // language. Answers the entries made.
  unsigned long updateDocProcessAndGenerateWordEntries(const char *text, unsigned long length,
                                                       unsigned short language, unsigned short ccsid,
                                                       unsigned short sectionId,
                                                       unsigned long documentNumber,
                                                       QSXIndexingEngine &engine);

private:
  QSXLocation lingPath_;
  QSXLocation workPath_;
  QSXLocation instancePath_;
  QSXSplitCounters counters_;
  QSXIndexType updateType_ = QSX_INDEX_TYPE_NONE;
};
