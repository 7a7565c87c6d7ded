// The export skeleton of the text-analysis plug-ins: the exception barrier and the six entry
// points that forward to the plug-in object. A plug-in library writes
//   PLUG_EXPORT_OBJECT_ENTRIES(ItsPluginClass)
// once (the class has init, config, processDocData and deInit) and defines its five enumeration
// exports itself.
#pragma once
#include <cstdint>

#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/plugin.h"

// Runs the call; a ZylClException gives its error number, any other exception passes on.
template <class F>
uint32_t plugBarrier(F call) {
  try {
    return call();
  } catch (const ZylClException &e) {
    return e.getErrorCode();
  }
}

template <class P>
void *plugCreate() {
  try {
    return new P;
  } catch (const ZylClException &) {
    return nullptr;
  }
}

template <class P>
uint32_t plugInit(ZylClEngine &engine, ZylClConfigPlugIn &config, void *handle) {
  return plugBarrier([&] { return static_cast<P *>(handle)->init(engine, config); });
}

template <class P>
uint32_t plugConfig(ZylClConfigPlugIn &config, void *handle) {
  return plugBarrier([&] { return static_cast<P *>(handle)->config(config); });
}

template <class P>
uint32_t plugProcessDocData(ZylClEngine &engine, const ZylClTargetSetAT &annotationTargets,
                            const ZylClTargetSetTT &tableEntryTargets, void *handle) {
  return plugBarrier([&] {
    return static_cast<P *>(handle)->processDocData(engine, annotationTargets, tableEntryTargets);
  });
}

// Frees the object after the barrier, so that an exception of deInit does not leak it.
template <class P>
uint32_t plugDeInit(ZylClEngine &engine, void *handle) {
  P *object = static_cast<P *>(handle);
  const uint32_t rc = object ? plugBarrier([&] { return object->deInit(engine); }) : 0;
  delete object;
  return rc;
}

#define PLUG_EXPORT_OBJECT_ENTRIES(P)                                                          \
  extern "C" {                                                                                 \
  void *zylPlugInCreate() { return plugCreate<P>(); }                                          \
  uint32_t zylPlugInInit(ZylClEngine &e, ZylClConfigPlugIn &c, void *h) {                      \
    return plugInit<P>(e, c, h);                                                               \
  }                                                                                            \
  uint32_t zylPlugInConfig(ZylClConfigPlugIn &c, void *h) { return plugConfig<P>(c, h); }      \
  uint32_t zylPlugInProcessDocData(ZylClEngine &e, const ZylClTargetSetAT &a,                  \
                                   const ZylClTargetSetTT &t, void *h) {                       \
    return plugProcessDocData<P>(e, a, t, h);                                                  \
  }                                                                                            \
  uint32_t zylPlugInResetDocData(ZylClEngine &, void *) { return 0; }                          \
  uint32_t zylPlugInDeInit(ZylClEngine &e, void *h) { return plugDeInit<P>(e, h); }            \
  }
