// Helper program of the trace tests: traces a few records through the process-wide instance
// under the prefix "kovtrhlp" (its switches come from the environment the test sets) and exits
// 0, or 2 when tracing is not enabled.
#include <cstdint>

#include "common/trace/traceenv.h"

int main() {
  CoClTraceInstance *created = CoClTraceInstance::createInstance("kovtrhlp", nullptr);
  CoClTraceInstance *trace = CoClTraceInstance_getInstance();
  if (!created || trace != created) return 2;
  int32_t count = 42;
  const char name[] = "abc";
  trace->dumpFunction(CO_TRACE_DETAIL_LOW, 5, CO_TRACE_TYPE_FUNCTION_ENTRY, "main");
  trace->dump(CO_TRACE_DETAIL_LOW, 5, CO_TRACE_TYPE_INT, "main", "count", &count, sizeof count);
  trace->dump(CO_TRACE_DETAIL_MED, 5, CO_TRACE_TYPE_INT, "main", "dropped", &count, sizeof count);
  trace->dump(CO_TRACE_DETAIL_LOW, 0, CO_TRACE_TYPE_CSTRING, "main", "name", name, sizeof name);
  trace->dumpFunction(CO_TRACE_DETAIL_LOW, 5, CO_TRACE_TYPE_FUNCTION_EXIT, "main");
  CoClTraceInstance::deleteInstance();
  return 0;
}
