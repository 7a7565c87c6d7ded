// The eleven exports of libkovjux.so: the object entries through the shared skeleton, the
// enumerations from the plug-in's static answers (the language in the low 16 bits).
#include "platform/textanalysis/skeleton.h"
#include "plugins/jux/plugin.h"
#include "plugins/jux/plugininfo.h"

PLUG_EXPORT_OBJECT_ENTRIES(ZylClJuxPlugin)

extern "C" {
const char *zylPlugInEnumerateInfo(uint32_t kind) { return juxPluginInfo(kind); }
uint32_t zylPlugInEnumerateLangSupported(uint32_t index, const char *typeName) {
  return juxLanguageSupported(index, typeName);
}
const char *zylPlugInEnumerateTypesGenerated(uint32_t index) { return juxTypeGenerated(index); }
const char *zylPlugInEnumerateTypesRecommended(uint32_t) { return nullptr; }
const char *zylPlugInEnumerateTypesRequired(uint32_t) { return nullptr; }
}
