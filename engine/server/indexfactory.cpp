// The index factory's file services and the registry of the index families.
#include "engine/server/indexfactory.h"

#include "engine/server/catalog.h"
#include "services/error/exception.h"

namespace {

class QSXEngineFileService : public QSXIndexFileService {
public:
  explicit QSXEngineFileService(const QSXIndexInfo &info) : QSXIndexFileService(info) {}
  void createFiles() override {}
  void deleteFiles() override {}
  void removePrimaryDB(int) override {}
  void removeUpdateDB(int) override {}
  void removeIndexFiles() override { removeIndexWorkFiles(get_indexInfo().get_dataPath()); }
};

QSXIndexFamilyMakers &registered(QSXIndexFamily family) {
  static QSXIndexFamilyMakers makers[2];
  return makers[family == QSX_FAMILY_NGRAM ? 1 : 0];
}

} // namespace

std::unique_ptr<QSXIndexFileService> QSXIndexFactory::getIndexFileService(QSXSMEnvironment &env,
                                                                        const QSXIndexInfo &info) {
  const QSXIndexFamily family = familyOf(info.get_indexType());
  const QSXIndexFamilyMakers &makers = registered(family);
  if (makers.fileService) return makers.fileService(env, info);
  return std::unique_ptr<QSXIndexFileService>(new QSXEngineFileService(info));
}

void QSXIndexFactory::registerFamily(QSXIndexFamily family, const QSXIndexFamilyMakers &makers) {
  registered(family) = makers;
}

const QSXIndexFamilyMakers &QSXIndexFactory::familyMakers(QSXIndexFamily family) {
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
  default:
    QSX_THROW("qsxeifad", "QSXIndexFactory::getIndexFileService(QSXSMEnvironment&,const QSXIndexInfo&)", 1106);
  }
}

const char *QSXIndexFactory::familyName(QSXIndexFamily family) {
  return family == QSX_FAMILY_NGRAM ? "n-gram" : "native";
}
