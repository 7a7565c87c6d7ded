// kovcfgcl: sets up, erases and shows the communication entries of the client in "kovcl.dat",
// from the command line or by prompting.
#include "programs/tools/commentry.h"
#include "programs/tools/toolframe.h"

namespace {

enum : unsigned long { MSG_TITLE = 2264, MSG_USAGE = 2265, MSG_HELP = 2268 };

const char kSettingsFile[] = "kovcl.ini";
const char kEntryFile[] = "kovcl.dat";

}  // namespace

int main(int argc, char **argv) {
  return runTool(
      argc, argv, {MSG_TITLE, MSG_USAGE, MSG_HELP, false}, false, [](QSXToolConsole &ui) {
        QSXCfgEntry entry;
        entry.set_instanceFN(kSettingsFile);
        const QSXLocation clientPath = requireClientPath(ui);
        // The first of -d, -p and -e that is given decides.
        if (ui.hasArgSwitch(QSX_COMM_MSG_D)) {
          showCLEntries(ui, clientPath, kEntryFile);
          return;
        }
        if (ui.hasArgSwitch(QSX_COMM_MSG_P)) {
          promptCommEntry(ui, entry);
        } else if (ui.hasArgSwitch(QSX_COMM_MSG_E)) {
          eraseCLEntry(ui, clientPath, kEntryFile, ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH));
          return;
        } else {
          takeServiceName(ui, entry, ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH));
          readCommArgs(ui, entry, ui.requireString(QSX_COMM_MSG_C));
        }
        writeCLEntry(ui, clientPath, kEntryFile, entry);
        ui.info(ui.getMessage(QSX_COMM_MSG_SAVED).c_str(), clientPath.get_value());
      });
}
