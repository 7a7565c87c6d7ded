// Test plug-ins of the engine's host: built twice, as libzyltestendless.so (its language
// enumeration never ends; it makes one term over the whole text) and libzyltestthrow.so (its
// processing throws std::out_of_range).
#include <stdexcept>

#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/plugin.h"

namespace {
int object;
}

extern "C" {
void *zylPlugInCreate() { return &object; }
uint32_t zylPlugInInit(ZylClEngine &, ZylClConfigPlugIn &, void *) { return 0; }
uint32_t zylPlugInConfig(ZylClConfigPlugIn &, void *) { return 0; }
uint32_t zylPlugInProcessDocData(ZylClEngine &engine, const ZylClTargetSetAT &, const ZylClTargetSetTT &,
                                 void *) {
#ifdef ZYL_TEST_THROW
  (void)engine;
  throw std::out_of_range("test plug-in");
#else
  ZylClDocData &doc = engine.getDocData();
  engine.getATDocData().createAnnotation(
      *engine.getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TERM),
      ZylClDocReference(doc.getStartPosition(), doc.getDocBuffer().getSize()));
  return 0;
#endif
}
uint32_t zylPlugInResetDocData(ZylClEngine &, void *) { return 0; }
uint32_t zylPlugInDeInit(ZylClEngine &, void *) { return 0; }
const char *zylPlugInEnumerateInfo(uint32_t) { return "test"; }
uint32_t zylPlugInEnumerateLangSupported(uint32_t index, const char *) {
  // Endless: a new language for every index, (31, 2) to (31, 251), then (32, 2), ...
  return static_cast<uint32_t>((31 + index / 250) << 8 | (index % 250 + 2));
}
const char *zylPlugInEnumerateTypesGenerated(uint32_t index) {
  return index == 0 ? "ZYL_Term" : "ZYL_Term";  // answers the same name again and again
}
const char *zylPlugInEnumerateTypesRecommended(uint32_t) { return nullptr; }
const char *zylPlugInEnumerateTypesRequired(uint32_t) { return nullptr; }
}
