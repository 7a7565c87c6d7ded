// qsxefams: the index families of this library, in the one place that knows them all.
//
// The server tables know no family: they keep the index factory's registry and the environment,
// and ask them for a family's objects. While the library loads, this file hands them what only
// the layers above them can make: the factory gets the native family's index object and file
// service (always there, even before an environment starts); the environment gets the maker of
// the linguistic services and the registration that every environment start runs (the native
// query builder; the n-gram index, file service and query builder).
#include <memory>

#include "engine/ling/intquery.h"
#include "engine/ling/lingservices.h"
#include "engine/ling/nativeindex.h"
#include "engine/ngram/internalqb.h"
#include "engine/ngram/vltindex.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"

namespace {

std::shared_ptr<QSXLingServices> makeLingServices(const QSXSettings &settings) {
  return std::shared_ptr<QSXLingServices>(
      new QSXLingServices(settings.lingPath, settings.workPath, settings.dataPath));
}

void registerFamilies() {
  qsxRegisterNativeQueryBuilder();
  qsxRegisterVLTIndexFamily();
  qsxRegisterVLTQueryBuilder();
}

struct Install {
  Install() {
    QSXIndexFamilyMakers native;
    native.index = [](QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type) -> QSXIndexInterface * {
      return new QSXIndex(env, id, type);
    };
    native.fileService = [](QSXSMEnvironment &env, const QSXIndexInfo &info) {
      return std::unique_ptr<QSXIndexFileService>(new QSXSBCSIndexFileService(info, env.get_lingServices()));
    };
    QSXIndexFactory::setNativeBuiltIns(native);
    QSXSMEnvironment::Hooks hooks;
    hooks.makeLingServices = makeLingServices;
    hooks.registerFamilies = registerFamilies;
    QSXSMEnvironment::setHooks(hooks);
  }
};

const Install install;

} // namespace
