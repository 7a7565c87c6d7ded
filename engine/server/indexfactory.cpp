// qsxeifad: the index factory and the registry of the index families.
#include "engine/server/indexfactory.h"

#include "engine/server/administration.h"
#include "engine/server/catalog.h"
#include "engine/server/environment.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxeifad";
const unsigned short kComponent = 12;
// Raised both when a family's maker is empty and when the maker runs but returns null; the
// family's name goes along as the insert.
enum : unsigned long { kNotBuilt = 446 };

QSXIndexFamilyMakers &registered(QSXIndexFamily family) {
  // Function-local so that the array is constructed on first use: a registration made while the
  // library loads finds it ready, whatever the order in which static objects are initialised.
  static QSXIndexFamilyMakers makers[2];
  return makers[family == QSX_FAMILY_NGRAM ? 1 : 0];
}

// The native family's index and file service, which registerFamily does not replace.
QSXIndexFamilyMakers &nativeBuiltIns() {
  static QSXIndexFamilyMakers makers;
  return makers;
}

// Where the index object and the file service of a family come from.
const QSXIndexFamilyMakers &objectMakers(QSXIndexFamily family) {
  // Makers registered for the native family are therefore seen through familyMakers only;
  // createIndex and getIndexFileService keep using the built-in ones.
  return family == QSX_FAMILY_NATIVE ? nativeBuiltIns() : registered(family);
}

} // namespace

QSXIndexInterface *QSXIndexFactory::createIndex(QSXSMEnvironment &env, const QSXIndexID &id,
                                                QSX_PROCESS_TYPE type) {
  static const char fn[] = "QSXIndexFactory::createIndex(QSXSMEnvironment&,QSXIndexID&,QSX_PROCESS_TYPE)";
  QSXFunctionTrace trace(kComponent, 1, "createIndex");
  try {
    QSXIndexType indexType;
    {
      // The inner block ends the administration object's life before the maker runs; only the
      // index type is carried out of it.
      QSXAdministration administration(env, id);
      administration.init();
      administration.refresh();
      indexType = administration.get_indexInfo().get_indexType();
    }
    const QSXIndexFamily family = familyOf(indexType);
    const QSXIndexFamilyMakers &makers = objectMakers(family);
    // For example, type 5 gives the n-gram family, so registered slot 1 is read; while its index
    // maker is empty, index stays null and 446 is thrown with "n-gram".
    QSXIndexInterface *index = makers.index ? makers.index(env, id, type) : nullptr;
    if (!index) QSX_THROW(kModule, fn, kNotBuilt, familyName(family));
    return index;
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

std::unique_ptr<QSXIndexFileService> QSXIndexFactory::getIndexFileService(QSXSMEnvironment &env,
                                                                        const QSXIndexInfo &info) {
  static const char fn[] = "QSXIndexFactory::getIndexFileService(QSXSMEnvironment&,const QSXIndexInfo&)";
  QSXFunctionTrace trace(kComponent, 1, "getIndexFileService");
  try {
    // The type comes from the caller's info, so unlike createIndex no administration object is
    // built here.
    const QSXIndexFamily family = familyOf(info.get_indexType());
    const QSXIndexFamilyMakers &makers = objectMakers(family);
    std::unique_ptr<QSXIndexFileService> fs;
    if (makers.fileService) fs = makers.fileService(env, info);
    if (!fs) QSX_THROW(kModule, fn, kNotBuilt, familyName(family));
    return fs;
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexFactory::setNativeBuiltIns(const QSXIndexFamilyMakers &makers) {
  nativeBuiltIns() = makers;
}

void QSXIndexFactory::registerFamily(QSXIndexFamily family, const QSXIndexFamilyMakers &makers) {
  // Assigns the whole struct: a maker left empty in the argument clears the one registered before.
  // To change a single maker, start from a copy of familyMakers(family).
  registered(family) = makers;
}

const QSXIndexFamilyMakers &QSXIndexFactory::familyMakers(QSXIndexFamily family) {
  // A reference to the live registry entry, so a later registerFamily changes what its holder
  // sees.
  return registered(family);
}

QSXIndexFamily QSXIndexFactory::familyOf(QSXIndexType type) {
  switch (type) {
  case 1:
  case 2:
  case 3:
  case 7:
    return QSX_FAMILY_NATIVE;
  case 5:
  case 6:
    return QSX_FAMILY_NGRAM;
  // Type 4 lies inside the numeric range but belongs to neither family, so it ends here too.
  default:
    QSX_THROW(kModule, "QSXIndexFactory::familyOf(QSXIndexType)", 1106);
  }
}

const char *QSXIndexFactory::familyName(QSXIndexFamily family) {
  return family == QSX_FAMILY_NGRAM ? "n-gram" : "native";
}
