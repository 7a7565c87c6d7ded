// kovcrcl: creates the client profile of a search service in one call: the settings file
// "kovcl.ini" with its defaults (when it does not exist yet), the client work directory and the
// service's communication entry in "kovcl.dat"; for a TCP/IP service also the client's copy of
// the service's key ("<SERVICE>.key" beside "kovcl.dat", owner only). The key comes from the file
// that -k names, else - only when the profile's machine (-m) is this machine - from the instance
// under KOVCONFIGSRV whose TCP/IP service listens on the profile's port, when the user running
// kovcrcl can read it: a local service's key never goes to a profile of another machine. A profile
// of this machine for such an instance is made only when the machine's name stands for the
// address the instance listens on (its ListenAddress, 127.0.0.1 by default), and the profile then
// names that address. Without a key the profile is made and the user is told that the service's
// key file must be handed over.
#include <algorithm>
#include <string>
#include <vector>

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
  CoClIniFileSave ini(name, QSX_CLIENT_PROFILE_MODE);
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

// The instance under KOVCONFIGSRV whose service of `type` has the application id `id` (the TCP
// port, the pipes name) in its "kovsrv.dat" record, as far as this user can read it: its
// directory ("" when there is none), the instance directory its record names, and the address
// its TCP listener binds to (ListenAddress of its settings, else 127.0.0.1).
struct LocalInstance {
  std::string dir;
  std::string instancePath;  // the instance directory its record names
  std::string applicationId;  // the TCP port or the pipes name of its record
  std::string listenAddress = "127.0.0.1";
};

// Reads the service record of the instance in `instance` into `found` when this user can read
// it and it is a service of `type`; false otherwise.
bool readInstance(const QSXLocation &instance, QSXCommType type, LocalInstance &found) {
  QSXCfgEntry record;
  bool read = false;
  try {
    if (!OsClFilename(instance.get_value(), "kovsrv.dat").isExistent()) return false;
    QSXCfgFile file(instance, "kovsrv.dat");
    file.openRO();
    file.skipHeader();
    read = file.read(record) && file.isValid();
    file.close();
  } catch (const QSXException &) {
    return false;  // not an instance this user can read
  }
  if (!read || record.get_commType() != type) return false;
  char recordId[16] = {0};
  record.get_applicationID(recordId);
  found.dir = instance.get_value();
  found.instancePath = record.get_instancePath();
  found.applicationId = recordId;
  const char *name = record.get_instanceFN();
  CoClIniFile ini(OsClFilename(QSXLocation(record.get_instancePath()).get_value(),
                               name && *name ? name : "kovsrv.ini"));
  const char *address = nullptr;
  if (*record.get_instancePath() && ini.load() && ini.getSection("Communication") &&
      ini.getOption("ListenAddress", address) && address && *address)
    found.listenAddress = address;
  return true;
}

LocalInstance instanceOf(QSXCommType type, const std::string &id) {
  LocalInstance found;
  OsClEnvironmentVariable config("KOVCONFIGSRV");
  const char *root = config.getValue();
  if (!root || !*root) return found;
  const OsClLocation rootLocation(root);
  OsClDirectoryWalk walk(rootLocation);
  for (bool ok = walk.isValid(); ok; ok = walk.setToNext()) {
    if (!walk.isSubDirectory()) continue;
    LocalInstance candidate;
    const QSXLocation instance((std::string(walk.getNameWithPath()) + "/").c_str());
    if (readInstance(instance, type, candidate) && candidate.applicationId == id) return candidate;
  }
  return found;
}

// The pipes service of the instance named `name` (its folder below KOVCONFIGSRV, the name in
// lower case, as kovsvctl takes it), when this user can read it.
LocalInstance pipesInstanceNamed(const std::string &name) {
  LocalInstance found;
  QSXConfigPath path;
  if (!qsxInstanceNameFault(name).empty() || !path.buildServerPath(name.c_str())) return found;
  (void)readInstance(path.getServerPath(), QSX_COMM_PIPES, found);
  return found;
}

// The address of `machine` (a name of this machine) that a listener bound to `listen` serves:
// `listen` itself when the name stands for it, the name when the listener takes every address of
// its family; "" when the service cannot be reached there.
std::string servedAddress(const std::string &machine, const std::string &listen) {
  std::vector<std::string> names, bound;
  if (osSocketResolve(machine.c_str(), &names) != 0 || osSocketResolve(listen.c_str(), &bound) != 0)
    return "";
  const bool anyV4 = bound.front() == "0.0.0.0", anyV6 = bound.front() == "::";
  for (const std::string &a : names) {
    if (std::find(bound.begin(), bound.end(), a) != bound.end()) return bound.front();
    // A listener on "::" takes IPv4 clients as well (unless the system keeps IPv6 sockets to
    // IPv6); one on "0.0.0.0" only IPv4 ones.
    const bool v6 = a.find(':') != std::string::npos;
    if (anyV6 || (anyV4 && !v6)) return machine;
  }
  return "";
}

// Copies the service's key from `source` for a TCP/IP profile (see the head comment).
void copyServiceKey(QSXToolConsole &ui, const QSXLocation &clientPath, const QSXCfgEntry &entry,
                    const std::string &source, bool given) {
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
        // A TCP/IP profile of this machine is made only for an address that the instance of its
        // port listens on, and then names that address: a proof made elsewhere (another loopback
        // address, where anyone may listen) is worth nothing, and the key goes nowhere else.
        std::string keySource = keyFile ? keyFile : "";
        if (entry.get_commType() == QSX_COMM_TCPIP &&
            osSocketIsThisMachine(entry.get_physicalMachine()) == 1) {
          char port[16] = {0};
          entry.get_applicationID(port);
          const LocalInstance local = instanceOf(QSX_COMM_TCPIP, port);
          if (!local.dir.empty()) {
            const std::string machine = *entry.get_physicalMachine() ? entry.get_physicalMachine()
                                                                     : "127.0.0.1";
            const std::string served = servedAddress(machine, local.listenAddress);
            if (served.empty())
              ui.fatal(QSX_TOOL_EXIT_FATAL, "No profile made: the service does not listen there",
                       (machine + " port " + port).c_str(),
                       ("it listens on " + local.listenAddress).c_str());
            entry.set_physicalMachine(served.c_str());
            if (!keyFile) keySource = OsClFilename(local.dir.c_str(), QSX_INSTANCE_KEY_FILE).c_str();
          }
        }
        if (entry.get_commType() == QSX_COMM_PIPES && !*entry.get_instancePath()) {
          // A pipes profile names the instance's directory when this user can read it: its
          // clients find the socket's place below it (and accept its owner as the listener).
          // -i is the pipes application id of the service; the name of an instance under
          // KOVCONFIGSRV whose service is a pipes one stands for that service's id.
          char id[16] = {0};
          entry.get_applicationID(id);
          LocalInstance local = instanceOf(QSX_COMM_PIPES, id);
          if (local.dir.empty()) {
            local = pipesInstanceNamed(id);
            if (!local.dir.empty()) {
              ui.info(("The instance " + std::string(id) + " is the pipes service " +
                       local.applicationId + ": the profile names that application id.")
                          .c_str());
              entry.set_applicationID(local.applicationId.c_str());
            } else if (osSocketIsThisMachine(entry.get_physicalMachine()) == 1) {
              ui.warning(("No instance under KOVCONFIGSRV that this user can read is a pipes "
                          "service of the application id or the name " + std::string(id) +
                          ": the profile names the application id " + id +
                          " (-i is the pipes application id of the instance's kovsrv.dat, or "
                          "the instance's name).").c_str());
            }
          }
          if (!local.instancePath.empty()) entry.set_instancePath(local.instancePath.c_str());
        }
        writeCLEntry(ui, clientPath, kEntryFile, entry);
        if (entry.get_commType() == QSX_COMM_TCPIP)
          copyServiceKey(ui, clientPath, entry, keySource, keyFile != nullptr);
        ui.info(ui.getMessage(QSX_COMM_MSG_SAVED).c_str(), clientPath.get_value());
      });
}
