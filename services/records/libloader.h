// QSXLibraryServiceLoader: loads a document-library module and binds its entry points.
#pragma once
#include <memory>

#include "common/fs/filename.h"

class OsClDllFile;

// Slots of the bound entry points, in table order (slots 7 and 8 stay null).
enum QSXLibEntry {
  QSX_LIB_INIT = 0,
  QSX_LIB_ACCESS_DOC = 1,
  QSX_LIB_READ_DOC_CONTENT = 2,
  QSX_LIB_CLOSE_DOC = 3,
  QSX_LIB_END = 4,
  QSX_LIB_LIST_DOC_GROUPS = 5,
  QSX_LIB_LIST_DOCUMENTS = 6,
  QSX_LIB_ATTR_VALUES = 7, // not bound
  QSX_LIB_RESERVED = 8,    // not bound
  QSX_LIB_DOC_INDEX_STATUS = 9,
  QSX_LIB_ENTRY_COUNT = 10
};

// Loads a document-library module through the common library's module loading (module NAME is
// libNAME.so; a bare name is looked up beside the program and in its ../lib, never in the current
// directory) and binds LIB_INIT, LIB_ACCESS_DOC, LIB_READ_DOC_CONTENT, LIB_CLOSE_DOC and LIB_END
// (required) and LIB_LIST_DOCUMENTS, LIB_LIST_DOC_GROUPS and LIB_DOC_INDEX_STATUS (optional,
// null when missing). The entry points' signatures belong to the document-library interface;
// callers cast the addresses. The bound addresses are valid while the object lives. One thread.
class QSXLibraryServiceLoader {
public:
  explicit QSXLibraryServiceLoader(const OsClFilename &module);
  QSXLibraryServiceLoader(const QSXLibraryServiceLoader &) = delete;
  QSXLibraryServiceLoader &operator=(const QSXLibraryServiceLoader &) = delete;
  // Unloads the module.
  virtual ~QSXLibraryServiceLoader();

  // 1 when the module is loaded and every required entry point bound. Otherwise, with `raise`
  // set, throws QSXException 500 with the module file name; else returns 0. Whatever was bound
  // stays bound.
  int init(bool raise);
  // Binds the entry points; returns the name of the first missing required one, or null.
  const char *loadFuncs();

  // The bound address of a slot (null when unbound or out of range).
  void *getEntry(int slot) const {
    return slot >= 0 && slot < QSX_LIB_ENTRY_COUNT ? entries_[slot] : nullptr;
  }
  // The module's file name as given (for message inserts).
  const OsClFilename &getModuleName() const { return moduleName_; }
  // The loader's text of a failed load ("" otherwise).
  const char *getLoadErrorText() const;
  bool isLoaded() const;

private:
  OsClFilename moduleName_;
  std::unique_ptr<OsClDllFile> module_;
  void *entries_[QSX_LIB_ENTRY_COUNT] = {};
};
