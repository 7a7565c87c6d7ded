/*
 * Answers the framework's enumerations from constant data: information texts by kind, generated
 * type names by index, and languages by map row, where a type name counts only if a walk through
 * the generated types finds it.
 */
#include "plugins/jux/plugininfo.h"

#include <cstring>

#include "platform/textanalysis/types.h"
#include "plugins/jux/wrapper.h"

namespace {

struct Generated {
  bool annotation;
  uint32_t number;
};

// The flag picks between annotation names and table-entry names, and the row is the index callers
// pass, so reordering rows changes the enumeration.
const Generated kGenerated[] = {{true, 2}, {true, 3}, {true, 5}, {true, 6},
                                {false, 0}, {false, 1}, {false, 4}};

}  // namespace

const char *juxPluginInfo(uint32_t kind) {
  switch (kind & 0xFF) {
  case 0: return "JUX Linguistic Analysis Plugin";
  case 1:
    return "This plugin provides linguistic information (i.e. tokenization, lexical lookup etc) "
           "as supported by JUX.";
  case 2: return "1.0";
  case 3: return "Copyright the kov developers, 2026";
  case 4: return "kov";
  default: return nullptr;
  }
}

const char *juxTypeGenerated(uint32_t index) {
  if (index >= sizeof kGenerated / sizeof kGenerated[0]) return nullptr;
  const Generated &g = kGenerated[index];
  return g.annotation ? ZylClATTypeData::getPredefinedAnnotationTypeName(g.number)
                      : ZylClATTypeData::getPredefinedTableEntryTypeName(g.number);
}

uint32_t juxLanguageSupported(uint32_t index, const char *typeName) {
  if (!typeName) return 0;
  bool known = false;
  // The walk relies on the null that juxTypeGenerated returns behind its last row.
  for (uint32_t i = 0; const char *name = juxTypeGenerated(i); ++i)
    known = known || std::strcoll(name, typeName) == 0;
  if (!known || index >= JuxWrapper::languageRowCount()) return 0;
  return JuxWrapper::languageOfRow(index).asNumber();
}
