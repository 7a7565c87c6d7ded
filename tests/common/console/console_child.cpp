// A small console program that the console tests run as a child process. The mode comes from
// the environment variable KOV_CONSOLE_CHILD_MODE (so that every argument reaches the console):
//   table (default)  catalogue "nosuchcatalog" with the tools' table as fall-back
//   module           catalogue "zprmsg25" (the message module), no table
//   bare             a missing catalogue and no table
// and KOV_CONSOLE_CHILD_ACTION selects what the program does after its command line:
//   run (default)    usage "(-source <file>)\n[(-count <n>)]\n![-noprompt]", reads the switches
//                    and prints labelled lines
//   disable          as run, with tagged lines disabled
//   nousage          no usage text; -source is required
//   fatal            ends through fatal() with code 77
//   prompt           yes/no and numeric prompts and a key press, answers from standard input
//   info             an informational message and a warning
//   exception        shows a common-library exception
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/console/consoleui.h"
#include "common/trace/coexception.h"
#include "programs/toolmsg/toolmsg.h"

namespace {
const char *env(const char *name, const char *def) {
  const char *v = std::getenv(name);
  return v && *v ? v : def;
}
}  // namespace

int main(int argc, char **argv) {
  std::string mode = env("KOV_CONSOLE_CHILD_MODE", "table");
  std::string action = env("KOV_CONSOLE_CHILD_ACTION", "run");
  const char *module = mode == "module" ? "zprmsg25" : "nosuchcatalog";

  CoClConsoleUI ui(OsClFilename(module), TOOL_CONSOLE_MESSAGE_BASE, argc, argv);
  if (mode == "table") ui.useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
  ui.init("Console test program", nullptr, "TEST-1", "Jan  1 2024");

  if (action == "fatal") ui.fatal(77, "Something failed", "part one");
  if (action == "info") {
    ui.info("Informational message", "All done", "part");
    ui.warning("Careful", "part");
    return 0;
  }
  if (action == "exception") {
    CoClException e(1000042, 504, 6, 6, "console_child", "main", 42, "no such file");
    ui.exception(e, "While testing");
    return 0;
  }
  if (action == "prompt") {
    int yes = ui.promptYesNo("Continue", 0);
    long n = ui.promptNumval("How many", 1, 10, 5);
    const char *s = ui.promptString("Name", "anon");
    std::cout << "\nRESULT yes=" << yes << " n=" << n << " s=" << s << "\n";
    ui.promptForKey();
    std::cout << "KEY DONE\n";
    return 0;
  }
  if (action == "nousage") {
    const char *src = nullptr;
    ui.reqArgString("source", src);
    ui.format("Source", src);
    return 0;
  }

  if (action == "disable") ui.disableTaggedLines();
  ui.handleUsageHelp("(-source <file>)\n[(-count <n>)]\n![-noprompt]", "Copies a file.");
  const char *src = nullptr;
  ui.reqArgString("source", src);
  long count = 0;
  ui.hasArgNumval("count", count);
  ui.format("Error code", 302L);
  ui.format("Source", src);
  ui.format("Count", count);
  ui.format("No prompt", ui.hasArgSwitch("noprompt") ? 1 : 0);
  return 0;
}
