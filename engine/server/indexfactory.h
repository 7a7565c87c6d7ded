// QSXIndexFactory::getIndexFileService: the per-index file service for an index type. Until the
// index front end brings the native and n-gram file services, these services know only the
// index's own listed files; engine files are left to the services that come with the engines.
#pragma once
#include <memory>

#include "engine/server/indexinfo.h"

class QSXSMEnvironment;

class QSXIndexFactory {
public:
  // Types 1, 2, 3, 7: the native file service; 5, 6: the n-gram one; any other type: 1106.
  static std::unique_ptr<QSXIndexFileService> getIndexFileService(QSXSMEnvironment &env,
                                                                  const QSXIndexInfo &info);
};
