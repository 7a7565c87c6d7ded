// libFuzzer-shaped entry for the trace-file reader: formats arbitrary bytes as a trace file and
// unpacks them as a packed name. The first byte picks the formatter's options. Only crashes,
// sanitizer reports and hangs count; the formatter's own errors are expected answers.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/trace/co_trace_format.h"
#include "common/trace/traceenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CoClTraceEnvironment env("kovtrfuzz", nullptr, true);
  const uint8_t options = size ? data[0] : 0;
  const std::string bytes(reinterpret_cast<const char *>(data), size);

  CoClTraceFormatter formatter(env, nullptr);
  formatter.setShowNestingLevel(options & 1);
  formatter.setShowFunctionRecords(!(options & 2));
  formatter.setShowFunctionNameAlways(!(options & 4));
  formatter.setHexDump(options & 8);
  if (options & 16) formatter.setDisplayIndentation("  ");
  if (options & 32) formatter.setFormatString("%s %p %t %c %l %x %X %f %m %d\\n%%%n");
  std::istringstream in(bytes.substr(size ? 1 : 0));
  std::ostringstream out;
  try {
    formatter.format(in, out);
  } catch (const CoClException &) {
  }

  char text[CoClTraceFileEntry::MAX_UNPACKED + 1];
  (void)CoClTraceEntry::deCompressCString(text, sizeof text, data, size > 255 ? 255 : size);
  return 0;
}
