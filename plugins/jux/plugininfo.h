// What the linguistic plug-in answers to the framework's enumerations: its information texts, the
// types it generates and the languages it supports for them.
#pragma once
#include <cstdint>

// Information kind (low byte): 0 name, 1 description, 2 version, 3 legal notice, 4 vendor;
// null for any other kind.
const char *juxPluginInfo(uint32_t kind);
// The generated types by index: annotation types 2, 3, 5, 6, then table-entry types 0, 1, 4
// (their framework names); null from index 7.
const char *juxTypeGenerated(uint32_t index);
// The language of map row `index` (ZylClLanguage::asNumber) for a generated type's name; 0 for
// another name or an index past the 27 rows.
uint32_t juxLanguageSupported(uint32_t index, const char *typeName);
