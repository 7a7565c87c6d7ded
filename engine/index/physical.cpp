// qsxiphys: the physical index operations: creating, registering, deleting and deregistering an
// index in the catalog with the file service of its type, and listing the indexes.
#include <memory>

#include "engine/index/indexinterface.h"
#include "engine/server/catalog.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/update/ixengine.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

// Thin wrappers turn each index operation into one call on the environment's catalog. Creating and
// registering first check the paths in the index info, then get a file service from the factory;
// deleting gets its service from the index id; deregistering and listing use no file service. No
// state is kept between calls. A QSXException from any step goes through QSX_PASS_ON with the
// module and function name, while other exception types leave uncaught.
const char kModule[] = "qsxiphys";
const unsigned short kComponent = 14;
const char kNoPaths[] = "check() on Index object failed: possibly incorrect index location";

// Takes the caller's function name so that error 1021 is reported under the operation that asked,
// not under this helper.
void requirePaths(const QSXIndexInfo &info, const char *fn) {
  if (!info.hasPaths()) QSX_THROW(kModule, fn, 1021, kNoPaths);
}

} // namespace

void QSXIndexInterface::createPhysical(QSXSMEnvironment &env, const QSXIndexInfo &info,
                                       const QSXLibraryInfo &library, unsigned short modelCount,
                                       QSXCCSID ccsid, const char *const *modelNames) {
  // Declared outside the try block because both the path check and the handler use it.
  static const char fn[] = "QSXIndexInterface::createPhysical(QSXSMEnvironment&,const QSXIndexInfo&,const QSXLibraryInfo&,unsigned short,QSXCCSID,char* const*)";
  QSXFunctionTrace trace(kComponent, 1, "createPhysical");
  try {
    // Runs before the factory and catalog calls, so an info without paths ends with 1021 and the
    // catalog is not called.
    requirePaths(info, fn);
    std::unique_ptr<QSXIndexFileService> fs = QSXIndexFactory::getIndexFileService(env, info);
    // The catalog only borrows the service: fs still owns it and frees it on return or on an
    // exception, so the pointer must not be kept or deleted there.
    env.get_catalog().createIndex(info, library, fs.get(), modelCount, ccsid, modelNames);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::registerPhysical(QSXSMEnvironment &env, QSXIndexInfo &info,
                                         const QSXLibraryInfo &library) {
  static const char fn[] = "QSXIndexInterface::registerPhysical(QSXSMEnvironment&,QSXIndexInfo&,const QSXLibraryInfo&)";
  QSXFunctionTrace trace(kComponent, 1, "registerPhysical");
  try {
    requirePaths(info, fn);
    std::unique_ptr<QSXIndexFileService> fs = QSXIndexFactory::getIndexFileService(env, info);
    env.get_catalog().registerIndex(info, library, fs.get());
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::deletePhysical(QSXSMEnvironment &env, const QSXIndexID &id) {
  static const char fn[] = "QSXIndexInterface::deletePhysical(QSXSMEnvironment&,const QSXIndexID&)";
  QSXFunctionTrace trace(kComponent, 1, "deletePhysical");
  try {
    // Obtained before the catalog call, so if this throws, deleteIndex is not reached.
    std::unique_ptr<QSXIndexFileService> fs(qsx_getIndexFileServiceForIndex(env, id));
    env.get_catalog().deleteIndex(id, fs.get());
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::deregisterPhysical(QSXSMEnvironment &env, const QSXIndexID &id) {
  static const char fn[] = "QSXIndexInterface::deregisterPhysical(QSXSMEnvironment&,const QSXIndexID&)";
  QSXFunctionTrace trace(kComponent, 1, "deregisterPhysical");
  try {
    env.get_catalog().deregisterIndex(id);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexInterface::listIndexes(QSXSMEnvironment &env, QSXIndexList &list) {
  QSXFunctionTrace trace(kComponent, 1, "listIndexes");
  try {
    // The list is not emptied here; entries it already holds reach the catalog with it.
    env.get_catalog().listIndexes(list);
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, "QSXIndexInterface::listIndexes(QSXSMEnvironment&,QSXIndexList&)");
  }
}
