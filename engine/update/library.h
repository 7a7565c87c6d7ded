// QSXLibrary: the document-library access of one index, and the reading of its document input
// table "kovdocin.dat".
#pragma once
#include "formats/commlib.h"

class QSXDocumentErrorTable;
class QSXLocation;
class QSXSMEnvironment;
class QSXSrchIndex;

// A QSXCommLibrary that knows its index: parser buffers from the server settings, library
// errors into the index's document error table, status reports to "LIB_DOC_INDEX_STATUS".
// One thread; one library object per index object.
class QSXLibrary : public QSXCommLibrary {
public:
  // Null environment and error table until init.
  QSXLibrary() = default;

  // Slot 0: hands the buffer's bytes (start to end) and `value` to "LIB_DOC_INDEX_STATUS". A
  // non-zero result raises 504 with the result in decimal and the 16 diagnostic bytes; a module
  // without the entry raises 504 too.
  void reportIndexStatus(QSXBuffer &data, int value) override;
  // Slot 2: segments of the settings' buffer section, swapped into the settings' work location
  // (the base's buffer before init). Owned by the caller.
  QSXParserBuffer *createParserBuffer() override;
  // Slot 3: adds the error to the index's document error table (nothing before init).
  void logDocumentError(const QSXDocumentID &id, const char *diagnosis,
                        const char *reason) const override;

  // REQUIRES: load(module) was called. Keeps the environment and the error table (neither
  // owned), reads the index's library information and its document input table (getDIT) and
  // initialises the module with the index name and the library identifier.
  void init(QSXSMEnvironment &environment, const OsClFilename &module, QSXSrchIndex &index,
            QSXDocumentErrorTable &errorTable);

  // Reads the entries of "kovdocin.dat" in `directory` into a new block (delete[] by the
  // caller) and its length. An open failing with EMFILE or ENFILE is tried again (60 attempts,
  // 2 seconds apart). 1000 (open), 1002 (short or foreign header, size field beyond the file,
  // entries that do not fit the entry layout), 1009 (close).
  static void getDIT(const QSXLocation &directory, DIT_info &dit);
  // The attempts and the pause of getDIT's retry (tests shorten them).
  static void setDITRetry(unsigned attempts, unsigned pauseMilliseconds);

private:
  QSXSMEnvironment *environment_ = nullptr;
  QSXDocumentErrorTable *errorTable_ = nullptr;
};
