// kovcrcl: creates the client profile of a search service in one call: the settings file
// "kovcl.ini" with its defaults (when it does not exist yet), the client work directory and the
// service's communication entry in "kovcl.dat"; for a TCP/IP service also the client's copy of
// the service's key ("<SERVICE>.key" beside "kovcl.dat", owner only). The key comes from the file
// that -k names, else - only when the profile's machine (-m) is this machine - from the instance
// under KOVCONFIGSRV whose TCP/IP service listens on the profile's port, when the user running
// kovcrcl can read it: a local service's key never goes to a profile of another machine. Without
// one the profile is made and the user is told that the service's key file must be handed over.
#include <algorithm>
#include <string>

#include "common/console/inifile.h"
#include "common/fs/environment.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "common/os/socket.h"
#include "platform/transports/auth.h"
#include "programs/tools/commentry.h"
#include "programs/tools/toolframe.h"
#include "services/config/secret.h"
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

// The key file of the instance under KOVCONFIGSRV whose TCP/IP service listens on `port` (the
// application id of its "kovsrv.dat" record); "" when there is none.
std::string instanceKeyOfPort(const std::string &port) {
  OsClEnvironmentVariable config("KOVCONFIGSRV");
  const char *root = config.getValue();
  if (!root || !*root) return "";
  const OsClLocation rootLocation(root);
  OsClDirectoryWalk walk(rootLocation);
  for (bool ok = walk.isValid(); ok; ok = walk.setToNext()) {
    if (!walk.isSubDirectory()) continue;
    const QSXLocation instance((std::string(walk.getNameWithPath()) + "/").c_str());
    QSXCfgEntry record;
    bool found = false;
    try {
      if (!OsClFilename(instance.get_value(), "kovsrv.dat").isExistent()) continue;
      QSXCfgFile file(instance, "kovsrv.dat");
      file.openRO();
      file.skipHeader();
      found = file.read(record) && file.isValid();
      file.close();
    } catch (const QSXException &) {
      continue;  // not an instance this user can read
    }
    char id[16] = {0};
    if (found) record.get_applicationID(id);
    if (found && record.get_commType() == QSX_COMM_TCPIP && port == id)
      return OsClFilename(instance.get_value(), QSX_INSTANCE_KEY_FILE).c_str();
  }
  return "";
}

// Copies the service's key for a TCP/IP profile (see the head comment).
void copyServiceKey(QSXToolConsole &ui, const QSXLocation &clientPath, const QSXCfgEntry &entry,
                    const char *given) {
  std::string source;
  if (given) {
    source = given;
  } else {
    char port[16] = {0};
    entry.get_applicationID(port);
    // A local instance's key only for a profile of this machine.
    if (osSocketIsThisMachine(entry.get_physicalMachine()) == 1) source = instanceKeyOfPort(port);
  }
  std::string secret;
  if (source.empty() || qsxReadKeyFile(source, secret) != 0) {
    // A named file must be readable; without one the profile stands, but the service will
    // refuse this client until the key file is handed over.
    if (given) QSX_THROW(kModule, "copyServiceKey", 1002, source.c_str());
    const std::string target =
        std::string(clientPath.get_value()) + qsxClientKeyFileName(entry.get_serviceName());
    ui.info(("No key of the service could be read: the service admits this client only when "
             "its key file is copied to " + target + " (or given with -k FILE).").c_str());
    return;
  }
  const std::string target =
      std::string(clientPath.get_value()) + qsxClientKeyFileName(entry.get_serviceName());
  const int rc = qsxWriteKeyFile(target, secret, QSX_CLIENT_KEY_MODE);
  qsxWipe(secret);
  if (rc != 0) QSX_THROW(kModule, "copyServiceKey", 1003, target.c_str());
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
        const char *keyFile = nullptr;
        if (!ui.hasArgString('k', keyFile)) keyFile = nullptr;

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
        if (entry.get_commType() == QSX_COMM_TCPIP) copyServiceKey(ui, clientPath, entry, keyFile);
        ui.info(ui.getMessage(QSX_COMM_MSG_SAVED).c_str(), clientPath.get_value());
      });
}
