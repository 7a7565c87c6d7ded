// The naming tables of the trace: the component and class table (component id 1..29 and class
// id within it, for product 3) and traceTab (procedural module name -> component and id).
#pragma once
#include <cstddef>

// One component: short name (8 characters, blank-padded; COMMLAYER has 9), long name (18,
// blank-padded) and its class names in order (class id = position + 1).
struct QSXTraceComponent {
  const char *shortName;
  const char *longName;
  unsigned short classCount;
  const char *const *classes;
};

// The 29 components, index = component id - 1.
constexpr int QSX_TRACE_COMPONENTS = 29;
extern const QSXTraceComponent qsxTraceComponents[QSX_TRACE_COMPONENTS];

// One record of traceTab: module name (upper case, blank-padded to 8), component and id.
struct QSXTraceTabEntry {
  const char *module;
  unsigned short component;
  unsigned short id;
};
constexpr int QSX_TRACETAB_SIZE = 78;
extern const QSXTraceTabEntry traceTab[QSX_TRACETAB_SIZE];

// The component and class id of a class name (compared with the table's names without their
// trailing blanks; the first match in table order wins). False (ids 29 and 1) without a match.
bool qsxTraceFindClass(const char *className, unsigned short *component, unsigned short *classId);
// The traceTab record of a module name (compared without case and trailing blanks); null when
// none matches.
const QSXTraceTabEntry *qsxTraceFindModule(const char *moduleName);
// The class name of (component, class id) without padding; null when out of range.
const char *qsxTraceClassName(unsigned short component, unsigned short classId);
