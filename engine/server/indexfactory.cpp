// The index factory's file services (least form: no engine files yet).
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

} // namespace

std::unique_ptr<QSXIndexFileService> QSXIndexFactory::getIndexFileService(QSXSMEnvironment &,
                                                                        const QSXIndexInfo &info) {
  switch (info.get_indexType()) {
  case 1:
  case 2:
  case 3:
  case 7:
  case 5:
  case 6:
    return std::unique_ptr<QSXIndexFileService>(new QSXEngineFileService(info));
  default:
    QSX_THROW("qsxeifad", "QSXIndexFactory::getIndexFileService(QSXSMEnvironment&,const QSXIndexInfo&)", 1106);
  }
}
