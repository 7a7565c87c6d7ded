// QSXCommLibrary: the server's access to a document-library module (load, init, open, read,
// close, end) and the mapping of the module's results to document states and reasons.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/fs/filename.h"

class QSXBuffer;
class QSXDefaultDitEntry;
class QSXDocumentID;
class QSXLibraryServiceLoader;
class QSXParserBuffer;
class QSXVarChar;

// Document states answered by accessDoc.
enum : unsigned short {
  QSX_DOC_ACCESSED = 1501,
  QSX_DOC_ACCESS_ERROR = 1503,
  QSX_DOC_NOT_SUPPORTED = 1504,
  QSX_DOC_NOT_AVAILABLE = 1507,
  QSX_DOC_IN_USE = 1508
};

// A run of document-input-table entries in their file form.
struct DIT_info {
  const char *data;
  unsigned long length;
};

// Calling order: load, init, then per document accessDoc, getText until the end, closeDoc; the
// destructor ends the module. Module failures are QSXException (500 load, 501 init, 505/509
// close, 507 access, 508 read); document-level conditions are states or lengths, recorded
// through logDocumentError when asked. A module that reports more bytes than it was offered has
// failed (507 or 508). One thread; one library object per index object.
class QSXCommLibrary {
public:
  QSXCommLibrary();
  QSXCommLibrary(const QSXCommLibrary &) = delete;
  QSXCommLibrary &operator=(const QSXCommLibrary &) = delete;
  // "LIB_END" when initialised (else only a trace), then unloads the module.
  virtual ~QSXCommLibrary();

  // Slot 0: hands a data buffer and a value to "LIB_DOC_INDEX_STATUS"; the base does nothing.
  virtual void reportIndexStatus(QSXBuffer &data, int value);
  // Slot 1: the document's title. The base answers the identifier itself: *title (allocated
  // with new[], the old one deleted with delete[]) gets the bytes and a zero byte, *titleLength
  // their count.
  virtual void getDocumentTitle(const char *id, unsigned short idLength, char **title,
                                unsigned short *titleLength);
  // Slot 2: a parser buffer of 50000-byte segments, 3 in memory, no swap location (owned by
  // the caller).
  virtual QSXParserBuffer *createParserBuffer();
  // Slot 3: records a document error; the base does nothing.
  virtual void logDocumentError(const QSXDocumentID &id, const char *diagnosis,
                                const char *reason) const;

  // Binds the module. Only a bare module name is taken: a name with '/' or ".." raises 500 as a
  // module that cannot be loaded, as does a missing module or required entry point.
  void load(const OsClFilename &module);
  // Builds the parameter block (items 60 index name and 65 library identifier, then the extra
  // bytes), takes the general default entry out of `dit`, calls "LIB_INIT" and keeps the
  // anchor. A failure raises 501 (module name, diagnostic area); a block that cannot be
  // expressed (an item or the whole over 65535 bytes) raises 501 too, without calling.
  void init(const OsClFilename &module, const char *indexName, unsigned long nameLength,
            const char *libraryId, unsigned long idLength, const char *extra,
            unsigned long extraLength, DIT_info &dit);
  // Opens a document: 1501, 1503, 1504, 1507 or 1508. `attributes` offers its length as the
  // capacity and gets the returned length. Other results raise 507.
  unsigned short accessDoc(QSXDocumentID &id, QSXVarChar &attributes, void **handle,
                           int logFlag) const;
  // Reads the next block of an open document into `buffer`; returns the bytes delivered. The
  // content always ends with one zero byte, in the last block or in a block of its own (then
  // without a module call). Results 101 and 104 are logged (when logFlag) and return what came;
  // other failures raise 508.
  unsigned short getText(void *handle, const QSXDocumentID &id, char *buffer,
                         unsigned short capacity, unsigned short skip, int logFlag);
  // Closes a document: result 8 raises 505.
  void closeDoc(void *handle) const;
  // The document form: result 8 raises 509 with the identifier.
  void closeDoc(void *handle, const QSXDocumentID &id) const;

  int isInit() const { return initialised_; }
  void *get_pLSAnchor() const { return anchor_; }
  // The ten entry-point addresses in table order (null before load).
  void *const *get_pFunctionPtrs() const { return functions_; }
  // The general default entry (null before init).
  const QSXDefaultDitEntry *get_defaultEntry() const { return defaultEntry_.get(); }

  // The 16 diagnostic bytes as 16 characters, zero bytes shown as blanks.
  static std::string diagnosticText(const char *diag);

private:
  std::unique_ptr<QSXLibraryServiceLoader> loader_;
  void *anchor_ = nullptr;
  std::unique_ptr<QSXDefaultDitEntry> defaultEntry_;
  int endPending_ = 0;
  int initialised_ = 0;
  void *functions_[10] = {};
};
