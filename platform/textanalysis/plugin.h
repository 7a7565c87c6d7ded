// The plug-in interface of the text-analysis framework: the eleven functions a plug-in library
// exports under their plain names, and their types as the framework binds them.
#pragma once
#include <cstdint>

#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"

class ZylClEngine;
class ZylClConfigPlugIn;

// Information kinds of zylPlugInEnumerateInfo (only the low byte counts).
enum ZylEnPlugInInfoType : uint32_t {
  ZYL_PLUGIN_INFO_NAME = 0,
  ZYL_PLUGIN_INFO_DESCRIPTION = 1,
  ZYL_PLUGIN_INFO_VERSION = 2,
  ZYL_PLUGIN_INFO_LEGAL = 3,
  ZYL_PLUGIN_INFO_VENDOR = 4
};

typedef void *(*ZylPlugInCreateFn)();
typedef uint32_t (*ZylPlugInInitFn)(ZylClEngine &, ZylClConfigPlugIn &, void *);
typedef uint32_t (*ZylPlugInConfigFn)(ZylClConfigPlugIn &, void *);
typedef uint32_t (*ZylPlugInProcessDocDataFn)(ZylClEngine &, const ZylClTargetSetAT &,
                                              const ZylClTargetSetTT &, void *);
typedef uint32_t (*ZylPlugInResetDocDataFn)(ZylClEngine &, void *);
typedef uint32_t (*ZylPlugInDeInitFn)(ZylClEngine &, void *);
typedef const char *(*ZylPlugInEnumerateInfoFn)(uint32_t);
// The language comes back in the low 16 bits (ZylClLanguage::asNumber); 0 ends the list.
typedef uint32_t (*ZylPlugInEnumerateLangSupportedFn)(uint32_t, const char *);
typedef const char *(*ZylPlugInEnumerateTypesFn)(uint32_t);

// Export names, in the order the framework binds them.
#define ZYL_PLUGIN_EXPORTS(X)                                                        \
  X(zylPlugInCreate, ZylPlugInCreateFn)                                              \
  X(zylPlugInInit, ZylPlugInInitFn)                                                  \
  X(zylPlugInConfig, ZylPlugInConfigFn)                                              \
  X(zylPlugInProcessDocData, ZylPlugInProcessDocDataFn)                              \
  X(zylPlugInResetDocData, ZylPlugInResetDocDataFn)                                  \
  X(zylPlugInDeInit, ZylPlugInDeInitFn)                                              \
  X(zylPlugInEnumerateInfo, ZylPlugInEnumerateInfoFn)                                \
  X(zylPlugInEnumerateLangSupported, ZylPlugInEnumerateLangSupportedFn)              \
  X(zylPlugInEnumerateTypesGenerated, ZylPlugInEnumerateTypesFn)                     \
  X(zylPlugInEnumerateTypesRecommended, ZylPlugInEnumerateTypesFn)                   \
  X(zylPlugInEnumerateTypesRequired, ZylPlugInEnumerateTypesFn)
