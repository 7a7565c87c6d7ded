// qsxlsld: the library-service loader, which loads a document-library module and binds its
// entry points by name.
//
// Design: the module is an OsClDllFile (module NAME is the shared object libNAME.so; a name with
// a directory part loads from there only, a bare name from beside the program, its ../lib, then
// the dynamic loader's order; never the current directory). Binding order: LIB_INIT,
// LIB_ACCESS_DOC, LIB_READ_DOC_CONTENT, LIB_CLOSE_DOC (required; the first missing one stops the
// binding), then LIB_LIST_DOCUMENTS, LIB_LIST_DOC_GROUPS, LIB_DOC_INDEX_STATUS (optional, null
// when missing), then LIB_END (required).
//
// Table of bound addresses (slot: entry point): 0 LIB_INIT, 1 LIB_ACCESS_DOC,
// 2 LIB_READ_DOC_CONTENT, 3 LIB_CLOSE_DOC, 4 LIB_END, 5 LIB_LIST_DOC_GROUPS, 6 LIB_LIST_DOCUMENTS,
// 7 and 8 never bound, 9 LIB_DOC_INDEX_STATUS.
//
// Lifetime: the bound addresses point into the module, which the object unloads when destroyed.
#include "services/records/libloader.h"

#include <string>

#include "common/fs/module.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxlsld";
const char kInit[] = "QSXLibraryServiceLoader::init(::bool)";

} // namespace

QSXLibraryServiceLoader::QSXLibraryServiceLoader(const OsClFilename &module)
    : moduleName_(module) {}

QSXLibraryServiceLoader::~QSXLibraryServiceLoader() = default;

bool QSXLibraryServiceLoader::isLoaded() const { return module_ && module_->isLoaded(); }

const char *QSXLibraryServiceLoader::getLoadErrorText() const {
  return module_ ? module_->getLoadErrorText() : "";
}

int QSXLibraryServiceLoader::init(bool raise) {
  QSXFunctionTrace trace(6, 58, "init");
  trace << "library service: " << moduleName_.getAsCString();
  module_.reset(new OsClDllFile(moduleName_));
  if (!module_->isLoaded()) {
    trace << "library service: could not load: " << moduleName_.getAsCString();
    if (raise) QSX_THROW(kModule, kInit, 500, moduleName_.getAsCString());
    return 0;
  }
  if (const char *missing = loadFuncs()) {
    trace << "library service: could not load function: " << missing;
    if (raise) QSX_THROW(kModule, kInit, 500, moduleName_.getAsCString());
    return 0;
  }
  return 1;
}

const char *QSXLibraryServiceLoader::loadFuncs() {
  if (!module_) return "LIB_INIT";
  struct Binding {
    int slot;
    const char *name;
    bool required;
  };
  static const Binding kOrder[] = {
      {QSX_LIB_INIT, "LIB_INIT", true},
      {QSX_LIB_ACCESS_DOC, "LIB_ACCESS_DOC", true},
      {QSX_LIB_READ_DOC_CONTENT, "LIB_READ_DOC_CONTENT", true},
      {QSX_LIB_CLOSE_DOC, "LIB_CLOSE_DOC", true},
      {QSX_LIB_LIST_DOCUMENTS, "LIB_LIST_DOCUMENTS", false},
      {QSX_LIB_LIST_DOC_GROUPS, "LIB_LIST_DOC_GROUPS", false},
      {QSX_LIB_DOC_INDEX_STATUS, "LIB_DOC_INDEX_STATUS", false},
      {QSX_LIB_END, "LIB_END", true},
  };
  for (const Binding &b : kOrder) {
    entries_[b.slot] = module_->getProcedure(b.name);
    if (!entries_[b.slot] && b.required) return b.name;
  }
  return nullptr;
}
