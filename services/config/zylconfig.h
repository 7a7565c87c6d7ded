// QSXZylConfigFile: the text-analysis configuration file "kovzyl.tcf" (master copy and the
// copies in index directories).
#pragma once

#include "common/fs/filename.h"
#include "services/config/indextype.h"

class QSXLocation;

// Names the text-analysis configuration file and its application keys, writes the master copy
// from the built-in template, copies the part of the master that fits one index type into an
// index directory and deletes such a copy. Every operation is a static function without shared
// state; any thread may call them, but two writers of the same file at once leave one of the
// two complete files.
class QSXZylConfigFile {
public:
  // "kovzyl.tcf".
  static const char *getZylConfigFileName();
  // "UPDATE" and "QUERY": the application keys inside an index's own copy.
  static const char *getZylConfigAppKeyForIndexUpdate();
  static const char *getZylConfigAppKeyForIndexQuery();
  // "UPDATE:LING", "UPDATE:PREC", "UPDATE:NORM" (and "QUERY:...") for the types 1, 3 and 7;
  // null for every other type except 2 and 4, which throw QSXException 118.
  static const char *getZylConfigAppKeyForMasterUpdate(QSXIndexType type);
  static const char *getZylConfigAppKeyForMasterQuery(QSXIndexType type);
  // The type word "LING", "PREC" or "NORM" of the types 1, 3 and 7; null for the types without
  // a text-analysis configuration; QSXException 118 for the types 2 and 4.
  static const char *getTypeWord(QSXIndexType type);

  // Writes the 137 entries of the master template to the file, replacing it as a whole (a
  // failure leaves the old file). 1 when every write succeeded, else 0.
  static int createZylMasterConfigFile(const OsClFilename &file);
  // The same for "kovzyl.tcf" in that directory.
  static int createZylMasterConfigFile(const QSXLocation &directory);
  // Writes the master only when the file is missing: 0 when it exists, else the result of the
  // writing.
  static int createZylMasterConfigFileIfRequired(const QSXLocation &directory);
  // Removes "kovzyl.tcf" from that directory: 0 on success, else the errno value.
  static int deleteZylConfigFile(const QSXLocation &directory);
  // Writes "kovzyl.tcf" of `target` from the master of `master` for the index type: the
  // application sections of that type under the names "ZYL_Application:UPDATE" and
  // "ZYL_Application:QUERY", every other section as it is. 1 when written (or nothing to write
  // for a type without configuration); 0 when the master cannot be read (the target is then an
  // empty file) or the target cannot be written. QSXException 118 for the types 2 and 4.
  static int copyZylMasterConfigFile(const QSXLocation &target, const QSXLocation &master,
                                     QSXIndexType type);
};
