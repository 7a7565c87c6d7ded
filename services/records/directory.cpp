// qsxedird: the directory service, directory creation and file copies through the common
// library's file classes, with failures raised as QSXException carrying the system error code
// (the errno value of the failing call, or the common library's error id when the call left
// none) and the names involved.
#include "services/records/directory.h"

#include <cerrno>
#include <string>

#include "common/fs/file.h"
#include "services/error/exception.h"
#include "services/error/holders.h"

namespace {

const char kModule[] = "qsxedird";

std::string errorCodeText(int savedErrno, const _VeDuError &error) {
  return std::to_string(savedErrno != 0 ? static_cast<unsigned long>(savedErrno)
                                        : static_cast<unsigned long>(error.errorId));
}

} // namespace

void QSXDirectoryService::create(const char *path) {
  OsClDirectory directory(path ? path : "");
  create(directory);
}

void QSXDirectoryService::create(const QSXLocation &location) { create(location.get_value()); }

void QSXDirectoryService::create(OsClDirectory &directory) {
  errno = 0;
  if (directory.create(0)) return;
  std::string code = errorCodeText(errno, directory.getError());
  QSX_THROW(kModule, "QSXDirectoryService::create(OsClDirectory&)", 1095, code.c_str(),
            directory.getName());
}

void QSXDirectoryService::copyFile(const OsClFilenameABase &source, const QSXLocation &target) {
  OsClFile file(source);
  OsClLocation location(target.get_value());
  errno = 0;
  if (file.copyTo(location)) return;
  std::string code = errorCodeText(errno, file.getError());
  QSX_THROW(kModule, "QSXDirectoryService::copyFile(const OsClFilenameABase&,const QSXLocation&)",
            1096, code.c_str(), source.getAsCString(), target.get_value());
}

void QSXDirectoryService::copyFile(const OsClFilenameABase &source,
                                   const OsClFilenameABase &target) {
  OsClFile file(source);
  errno = 0;
  if (file.copyTo(target)) return;
  std::string first = errorCodeText(errno, file.getError()) + " src:" + source.getAsCString() +
                      " trg:" + target.getAsCString();
  QSX_THROW(kModule,
            "QSXDirectoryService::copyFile(const OsClFilenameABase&,const OsClFilenameABase&)",
            1096, first.c_str(), source.getAsCString(), target.getAsCString());
}
