// The five enumeration exports of a stand-in plug-in that generates one type for a fixed list of
// languages and requires one other type. A plug-in library writes
//   ZYL_ONE_TYPE_PLUGIN_EXPORTS("name", "description", "Generated", "Required", kLanguages)
// once, where kLanguages is an array of language texts ("en", "de", ...).
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/textanalysis/plugin.h"
#include "platform/textanalysis/values.h"

// The information text of a kind (only the low byte counts); null for an unknown kind.
inline const char *zylOneTypeInfo(uint32_t kind, const char *name, const char *description) {
  switch (kind & 0xFF) {
    case ZYL_PLUGIN_INFO_NAME: return name;
    case ZYL_PLUGIN_INFO_DESCRIPTION: return description;
    case ZYL_PLUGIN_INFO_VERSION: return "1.0";
    case ZYL_PLUGIN_INFO_LEGAL: return "Copyright the kov developers, 2026";
    case ZYL_PLUGIN_INFO_VENDOR: return "kov";
    default: return nullptr;
  }
}

// Language `index` of the list for the generated type; 0 past the list or for another type.
template <size_t N>
uint32_t zylOneTypeLanguage(uint32_t index, const char *typeName, const char *generated,
                            const char *const (&languages)[N]) {
  if (!typeName || std::strcmp(typeName, generated) != 0 || index >= N) return 0;
  return ZylClLanguage(languages[index]).asNumber();
}

#define ZYL_ONE_TYPE_PLUGIN_EXPORTS(NAME, DESCRIPTION, GENERATED, REQUIRED, LANGUAGES)          \
  extern "C" {                                                                                \
  const char *zylPlugInEnumerateInfo(uint32_t kind) {                                         \
    return zylOneTypeInfo(kind, NAME, DESCRIPTION);                                           \
  }                                                                                           \
  uint32_t zylPlugInEnumerateLangSupported(uint32_t index, const char *typeName) {            \
    return zylOneTypeLanguage(index, typeName, GENERATED, LANGUAGES);                         \
  }                                                                                           \
  const char *zylPlugInEnumerateTypesGenerated(uint32_t index) {                              \
    return index == 0 ? GENERATED : nullptr;                                                  \
  }                                                                                           \
  const char *zylPlugInEnumerateTypesRecommended(uint32_t) { return nullptr; }                \
  const char *zylPlugInEnumerateTypesRequired(uint32_t index) {                               \
    return index == 0 ? REQUIRED : nullptr;                                                   \
  }                                                                                           \
  }
