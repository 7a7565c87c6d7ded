// kovcrcl: creates the client profile of a search service in one call: the settings file
// "kovcl.ini" with its defaults (when it does not exist yet), the client work directory and the
// service's communication entry in "kovcl.dat".
#include <string>

#include "common/console/inifile.h"
#include "common/fs/filename.h"
#include "programs/tools/commentry.h"
#include "programs/tools/toolframe.h"
#include "services/error/exception.h"
#include "services/records/directory.h"

namespace {

enum : unsigned long {
  MSG_DTD = 2211,
  MSG_TITLE = 2278,
  MSG_USAGE = 2279,
  MSG_HELP = 2282,
  MSG_CREATED = 2417,
  MSG_NO_RESOURCES = 2434
};

const char kModule[] = "qsxcrcl";
const char kSettingsFile[] = "kovcl.ini";
const char kEntryFile[] = "kovcl.dat";
const char kWorkDirectory[] = "work";

// Writes the default settings file.
void writeSettings(const OsClFilename &name, const std::string &workPath, const char *resource,
                   const char *dtd) {
  CoClIniFileSave ini(name);
  int ok = ini.saveSection("INSTANCE");
  ok &= ini.saveOption("KOVWORKCL", workPath.c_str());
  ok &= ini.saveOption("KOVNLPSCL", resource);
  if (dtd) ok &= ini.saveOption("KOVDTDPATHCL", dtd);
  ok &= ini.saveSection("BUFFER");
  ok &= ini.saveOption("BufferSegmentSize", "32000");
  ok &= ini.saveOption("BufferSegmentCount", "3");
  ok &= ini.saveSection("DOCUMENTFORMAT");
  ok &= ini.saveOption("Formatrecognition", "true");
  if (!ok || !ini.close()) QSX_THROW(kModule, "main(int,char**)", 1003, name.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  return runTool(
      argc, argv, {MSG_TITLE, MSG_USAGE, MSG_HELP, false}, false, [](QSXToolConsole &ui) {
        QSXCfgEntry entry;
        const QSXLocation clientPath = requireClientPath(ui);
        const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
        const char *resource = ui.requireString(QSX_COMM_MSG_R);
        const char *type = ui.requireString(QSX_COMM_MSG_C);
        const char *dtd = nullptr;
        if (!ui.hasArgString(MSG_DTD, dtd)) dtd = nullptr;

        if (!OsClFilename(OsClLocation(resource), "us.dic").isExistent())
          ui.error(MSG_NO_RESOURCES, resource);
        readCommArgs(ui, entry, type);
        entry.set_instanceFN(kSettingsFile);

        const std::string workPath = std::string(clientPath.get_value()) + kWorkDirectory;
        QSXDirectoryService::create(workPath.c_str());
        const OsClFilename settings(clientPath.get_value(), kSettingsFile);
        if (!settings.isExistent()) {
          writeSettings(settings, workPath, resource, dtd);
          ui.info(ui.getMessage(MSG_CREATED).c_str(), settings.c_str());
        }

        takeServiceName(ui, entry, service);
        writeCLEntry(ui, clientPath, kEntryFile, entry);
        ui.info(ui.getMessage(QSX_COMM_MSG_SAVED).c_str(), clientPath.get_value());
      });
}
