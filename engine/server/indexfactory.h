// QSXIndexFactory: the index object and the per-index file service for an index type, and the
// registry of the two index families (native, n-gram) through which their engines hand in the
// objects they make. The native family's index and file service are always there (handed over
// once while the library loads); the n-gram family's come through its registered makers ("not
// built", 446, until it registers). The families live above the server tables: the one place
// that knows them all is engine/dispatch/families.cpp.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/server/indexinfo.h"

class QSXSMEnvironment;
class QSXIndexInterface;
class QSXIndexID;
class QSXIntQueryBuilder;
class QSXSearchScope;
struct QSXQueryFlags;
struct QSXThesaurusOptions;

// The two engine families: native (index types 1, 2, 3, 7) and n-gram (5, 6).
enum QSXIndexFamily : uint8_t { QSX_FAMILY_NATIVE = 0, QSX_FAMILY_NGRAM = 1 };
enum QSX_PROCESS_TYPE : int;

// What one family's engine makes; an empty maker means "not built".
struct QSXIndexFamilyMakers {
  // The family's internal query builder, from the query's scope, flag bytes, thesaurus options
  // and mode (owned by the caller).
  std::function<QSXIntQueryBuilder *(QSXSearchScope *, QSXQueryFlags *, QSXThesaurusOptions *, long)>
      builder;
  // The family's file service for an index.
  std::function<std::unique_ptr<QSXIndexFileService>(QSXSMEnvironment &, const QSXIndexInfo &)>
      fileService;
  // The family's index object for an index id and process type (owned by the caller).
  std::function<QSXIndexInterface *(QSXSMEnvironment &, const QSXIndexID &, QSX_PROCESS_TYPE)> index;
};

class QSXIndexFactory {
public:
  // The index object of the index's type (owned by the caller): the native index for types 1,
  // 2, 3 and 7, the n-gram family's for 5 and 6 (446 "not built" until it registers); 1106 for
  // any other type.
  static QSXIndexInterface *createIndex(QSXSMEnvironment &env, const QSXIndexID &id,
                                        QSX_PROCESS_TYPE type);
  // The file service of the index's type: the native service for 1, 2, 3 and 7, the n-gram
  // family's for 5 and 6 (446 "not built" until it registers); 1106 for any other type.
  static std::unique_ptr<QSXIndexFileService> getIndexFileService(QSXSMEnvironment &env,
                                                                  const QSXIndexInfo &info);

  // The native family's index object and file service (the other makers are not used): set once
  // while the library loads, by the layer that knows the family; registerFamily leaves them.
  static void setNativeBuiltIns(const QSXIndexFamilyMakers &makers);
  // Replaces the family's makers (empty makers take a registration back). Process-wide; call
  // while no search runs (start-up, tests).
  static void registerFamily(QSXIndexFamily family, const QSXIndexFamilyMakers &makers);
  static const QSXIndexFamilyMakers &familyMakers(QSXIndexFamily family);
  // The family of an index type; any other type: 1106.
  static QSXIndexFamily familyOf(QSXIndexType type);
  // "native" or "n-gram".
  static const char *familyName(QSXIndexFamily family);
};
