// QSXDirectoryService: directory creation and file copies that throw QSXException.
#pragma once

#include "services/error/holders.h"

class OsClDirectory;
class OsClFilenameABase;

// Static operations over the common library's file classes; failures throw QSXException
// (module qsxedird) carrying the system error code and the names involved. Thread-safe.
class QSXDirectoryService {
public:
  // Creates the directory with its missing parents; an existing directory succeeds.
  // Failure: 1095 (error code, directory name).
  static void create(const char *path);
  static void create(const QSXLocation &location);
  static void create(OsClDirectory &directory);
  // Copies the file into the directory under its own name. Failure: 1096 (error code, source,
  // target directory).
  static void copyFile(const OsClFilenameABase &source, const QSXLocation &target);
  // Copies the file to the target name. Failure: 1096 ("<code> src:<source> trg:<target>",
  // source, target).
  static void copyFile(const OsClFilenameABase &source, const OsClFilenameABase &target);
};
