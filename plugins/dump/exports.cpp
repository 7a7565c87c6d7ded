// The eleven exports of libkovdump.so: the object entries through the shared skeleton and the
// plug-in's static answers.
#include "platform/textanalysis/skeleton.h"
#include "platform/textanalysis/values.h"
#include "plugins/dump/plugin.h"

PLUG_EXPORT_OBJECT_ENTRIES(ZylClDumpPlugin)

extern "C" {
const char *zylPlugInEnumerateInfo(uint32_t kind) {
  switch (kind) {
  case 0: return "AN-Dump Plugin";
  case 1:
    return "This plugin dumps ANs and TEs of a particular type(range) out to a streamThe stream "
           "and the structure of the Output are specified by the user";
  case 2: return "1.0";
  case 3: return "Copyright the kov developers, 2026";
  case 4: return "kov";
  default: return nullptr;
  }
}
// Any language for every type and index; the framework's host bounds the enumeration.
uint32_t zylPlugInEnumerateLangSupported(uint32_t, const char *) {
  return ZylClLanguage(1, 1).asNumber();
}
const char *zylPlugInEnumerateTypesGenerated(uint32_t) { return nullptr; }
const char *zylPlugInEnumerateTypesRecommended(uint32_t) { return nullptr; }
const char *zylPlugInEnumerateTypesRequired(uint32_t) { return nullptr; }
}
