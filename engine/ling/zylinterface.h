// QSXClZylInterface and the free mappings between the engine's and the text-analysis
// framework's numbering of languages, code pages and expansion kinds.
#pragma once
#include <cstdint>

#include "platform/textanalysis/values.h"
#include "services/records/string.h"

// Expansion tasks of a query term, also the bit positions of the query bridge's task set.
// 5 is no task.
enum QSXEnExpansionTask : uint8_t {
  QSX_EXPANSION_THESAURUS = 0,
  QSX_EXPANSION_SYNONYM = 1,
  QSX_EXPANSION_SOUNDEX = 2,
  QSX_EXPANSION_INFLECTION = 3,
  QSX_EXPANSION_LEMMA = 4,
  QSX_EXPANSION_NONE = 5
};

// One row of the language map: the engine's language number and the framework's two bytes.
struct QSXZylLanguageRow {
  uint16_t language;
  uint8_t languageByte;
  uint8_t subLanguageByte;
};

// The 55 rows in their fixed order (the first row of a language wins in both directions).
extern const QSXZylLanguageRow QSXZylLanguageMap[55];

// The two exported mappings towards the engine. Static, stateless; any thread.
class QSXClZylInterface {
public:
  // The language number of a framework language: the first row equal in both bytes; else the
  // first row whose bytes match with 1 as a wildcard on either side; else 0.
  static QSXEnumLanguage mapZyl2QsxLanguage(const ZylClLanguage &language);
  // The same CCSID number.
  static QSXEnumCCSID mapZyl2QsxCCSID(const ZylClCCSID &ccsid);
};

// The framework language of the first row with that number; the empty language for 0 and for
// every number the map lacks.
ZylClLanguage mapQsx2ZylLanguage(QSXEnumLanguage language);
// The same number, second word 0.
ZylClCCSID mapQsx2ZylCCSID(QSXEnumCCSID ccsid);
// Expansion kind of the query bridge's attribute table → task: 2 → 0, 3 → 1, 4 → 2, 5 → 3,
// 1 → 4, any other → 5.
QSXEnExpansionTask mapZylExpansionKind2Task(uint8_t kind);
// True only for kind 2 (thesaurus).
bool isThesaurusExpansionKind(uint8_t kind);
