// qsxcfgcl: the client communication entries of "kovcl.dat".
//
// Purpose. A client reaches a search service through that service's QSXCfgEntry record in the
// list file "kovcl.dat" of the client configuration directory. This module fills an entry from
// checked option values (command line or prompts) and writes, erases and shows entries.
//
// Invariants.
//   (1) Every value is checked before the entry file is touched: the checks end the program
//       (exit 1) and the callers run them all before writeCLEntry.
//   (2) At most one valid record per service name (compared without regard to case): a second
//       setup of a name overwrites the first record in place.
//
// Crash behaviour. The backup copy "kovcl.dat.BAK" is made through the file copy's crash-safe
// rewrite. A record is written in one write of its slot, so a kill leaves the old or the new
// record; the compression that follows replaces the file as a whole (the list file's crash-safe
// rewrite), so a kill there leaves the old or the new file.
#include "programs/tools/commentry.h"

#include <cctype>
#include <cstring>
#include <string>

#include "common/fs/filename.h"
#include "services/error/exception.h"
#include "services/records/directory.h"

namespace {

const char kModule[] = "qsxcfgcl";

enum : unsigned long {
  MSG_OVERWRITE = 2423, MSG_BACKUP = 2424, MSG_REMOVED = 2425, MSG_NOT_FOUND = 2426,
  MSG_CURRENT = 2441, MSG_SERVICE_NAME = 2444, MSG_COMM_TYPE = 2445, MSG_TYPE_TCPIP = 2446,
  MSG_TYPE_LOCAL = 2447, MSG_TYPE_PIPES = 2448, MSG_TYPE_UNKNOWN = 2449, MSG_PORT = 2450,
  MSG_HOST = 2451, MSG_INSTANCE = 2454, MSG_NO_SERVICE = 2455, MSG_SERVICE_LONG = 2456,
  MSG_SERVICE_CHAR = 2457, MSG_BAD_TYPE = 2458, MSG_NO_INSTANCE = 2459,
  MSG_INSTANCE_LONG = 2460, MSG_INSTANCE_CHAR = 2461, MSG_PORT_RANGE = 2462,
  MSG_NO_HOST = 2463, MSG_HOST_LONG = 2464, MSG_ASK_INSTANCE = 2470, MSG_ASK_SERVICE = 2471,
  MSG_ASK_PORT = 2472, MSG_ASK_MACHINE = 2473, MSG_ASK_TYPE = 2477
};

const size_t kServiceNameMax = 8;
const size_t kLocalInstanceMax = 8;
const size_t kPipeInstanceMax = 12;
const size_t kMachineNameMax = 256;
const long kPortMax = 9999;

bool nameCharsValid(const std::string &s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::string upperCased(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lowerCased(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool sameNoCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The last directory name of an instance path: a trailing separator dropped, then the text
// behind the last separator.
std::string lastDirectoryName(std::string path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ------------------------------------------------------------------- value checks

void takeServiceName(QSXToolConsole &console, QSXCfgEntry &entry, const char *value) {
  const std::string v = value ? value : "";
  if (v.empty()) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_NO_SERVICE);
  if (v.size() > kServiceNameMax) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_SERVICE_LONG, v.c_str());
  const std::string name = upperCased(v);
  if (!nameCharsValid(name)) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_SERVICE_CHAR, name.c_str());
  entry.set_serviceName(name.c_str());
}

void takeCommType(QSXToolConsole &console, QSXCfgEntry &entry, const char *value) {
  const char *v = value ? value : "";
  if (sameNoCase(v, console.text(QSX_COMM_MSG_TCPIP).c_str()))
    entry.set_commType(QSX_COMM_TCPIP);
  else if (sameNoCase(v, console.text(QSX_COMM_MSG_LOCAL).c_str()))
    entry.set_commType(QSX_COMM_LOCAL);
  else if (sameNoCase(v, console.text(QSX_COMM_MSG_PIPES).c_str()))
    entry.set_commType(QSX_COMM_PIPES);
  else
    console.fatal(QSX_TOOL_EXIT_FATAL, MSG_BAD_TYPE, v);
}

void takeLocalInstance(QSXToolConsole &console, QSXCfgEntry &entry, const char *value) {
  const std::string v = value ? value : "";
  if (v.empty()) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_NO_INSTANCE);
  if (v.size() > kLocalInstanceMax)
    console.fatal(QSX_TOOL_EXIT_FATAL, MSG_INSTANCE_LONG, v.c_str());
  const std::string name = lowerCased(v);
  if (!nameCharsValid(name)) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_INSTANCE_CHAR, name.c_str());
  QSXConfigPath path;
  if (!path.buildServerPath(name.c_str()))
    console.fatal(QSX_TOOL_EXIT_FATAL, QSX_TOOL_MSG_NO_VARIABLE, path.getMissingVariable());
  entry.set_instancePath(path.getServerPath().get_value());
}

void takePipeInstance(QSXToolConsole &console, QSXCfgEntry &entry, const char *value) {
  const char *v = value ? value : "";
  if (std::strlen(v) > kPipeInstanceMax) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_INSTANCE_LONG, v);
  entry.set_applicationID(v);
}

void takeMachineName(QSXToolConsole &console, QSXCfgEntry &entry, const char *value) {
  const char *v = value ? value : "";
  if (*v == '\0') console.fatal(QSX_TOOL_EXIT_FATAL, MSG_NO_HOST);
  if (std::strlen(v) > kMachineNameMax) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_HOST_LONG, v);
  entry.set_physicalMachine(v);
}

void takePortNumber(QSXToolConsole &console, QSXCfgEntry &entry, long value) {
  if (value < 0 || value > kPortMax) console.fatal(QSX_TOOL_EXIT_FATAL, MSG_PORT_RANGE, "0..9999");
  entry.set_applicationID(value);
}

// ------------------------------------------------------------------- option reading

void readCommArgs(QSXToolConsole &console, QSXCfgEntry &entry, const char *typeWord) {
  takeCommType(console, entry, typeWord);
  switch (entry.get_commType()) {
    case QSX_COMM_LOCAL:
      takeLocalInstance(console, entry, console.requireString(QSX_COMM_MSG_I));
      break;
    case QSX_COMM_PIPES:
      takeMachineName(console, entry, console.requireString(QSX_COMM_MSG_M));
      takePipeInstance(console, entry, console.requireString(QSX_COMM_MSG_I));
      break;
    case QSX_COMM_TCPIP:
      takePortNumber(console, entry, console.requireNumval(QSX_COMM_MSG_N));
      takeMachineName(console, entry, console.requireString(QSX_COMM_MSG_M));
      break;
  }
}

void promptCommEntry(QSXToolConsole &console, QSXCfgEntry &entry) {
  takeServiceName(console, entry, console.promptString(MSG_ASK_SERVICE));
  const std::string typePrompt = console.text(MSG_ASK_TYPE) + " ( " +
                                 console.text(QSX_COMM_MSG_TCPIP) + " | " +
                                 console.text(QSX_COMM_MSG_PIPES) + " | " +
                                 console.text(QSX_COMM_MSG_LOCAL) + " )";
  takeCommType(console, entry, console.promptString(typePrompt.c_str()));
  switch (entry.get_commType()) {
    case QSX_COMM_LOCAL:
      takeLocalInstance(console, entry, console.promptString(MSG_ASK_INSTANCE));
      break;
    case QSX_COMM_PIPES:
      takeMachineName(console, entry, console.promptString(MSG_ASK_MACHINE));
      takePipeInstance(console, entry, console.promptString(MSG_ASK_INSTANCE));
      break;
    case QSX_COMM_TCPIP:
      takePortNumber(console, entry, console.promptNumval(MSG_ASK_PORT, 0, kPortMax, 0));
      takeMachineName(console, entry, console.promptString(MSG_ASK_MACHINE));
      break;
  }
}

// ------------------------------------------------------------------- the entry file

bool findCLEntry(QSXCfgFile &file, const char *serviceName, long &position) {
  file.skipHeader();
  QSXCfgEntry record;
  for (;;) {
    position = file.get_offset();
    if (!file.read(record)) {
      // The end of the file (or a damaged record) fails the stream; later writes and the
      // close start from a clear state.
      file.get_fstream().clear();
      return false;
    }
    if (file.isValid() && sameNoCase(record.get_serviceName(), serviceName)) return true;
  }
}

void writeCLEntry(QSXToolConsole &console, const QSXLocation &location, const char *fileName,
                  const QSXCfgEntry &entry) {
  const char *fn =
      "writeCLEntry(CoClConsoleUI&,const QSXLocation&,const char*,const QSXCfgEntry&)";
  const OsClFilename name(location.get_value(), fileName);
  if (name.isExistent()) {
    const OsClBakFilename backup(name);
    QSXDirectoryService::copyFile(name, backup);
    console.info(console.getMessage(MSG_BACKUP).c_str(), backup.c_str());
  }
  QSXCfgFile file(location, fileName);
  if (name.isExistent())
    file.openRW();
  else
    file.create();
  long position = 0;
  if (findCLEntry(file, entry.get_serviceName(), position))
    console.warning(MSG_OVERWRITE);
  if (!file.write(entry, position)) QSX_THROW(kModule, fn, 1003, name.c_str());
  file.close();
  file.compress();
}

void eraseCLEntry(QSXToolConsole &console, const QSXLocation &location, const char *fileName,
                  const char *serviceName) {
  QSXCfgEntry probe;
  takeServiceName(console, probe, serviceName);
  QSXCfgFile file(location, fileName);
  file.openRW();
  long position = 0;
  if (!findCLEntry(file, probe.get_serviceName(), position)) {
    file.close();
    console.fatal(QSX_TOOL_EXIT_FATAL, MSG_NOT_FOUND, probe.get_serviceName());
  }
  file.removeAt(position);
  file.close();
  file.compress();
  console.info(console.getMessage(MSG_REMOVED).c_str(), probe.get_serviceName());
}

void showCLEntries(QSXToolConsole &console, const QSXLocation &location, const char *fileName) {
  QSXCfgFile file(location, fileName);
  file.openRO();
  console.formatHeader(MSG_CURRENT);
  console.setFormatWidth(30);
  file.skipHeader();
  QSXCfgEntry record;
  while (file.read(record)) {
    if (!file.isValid()) continue;
    console.format(MSG_SERVICE_NAME, record.get_serviceName());
    const QSXCommType type = record.get_commType();
    const unsigned long typeText = type == QSX_COMM_LOCAL   ? MSG_TYPE_LOCAL
                                   : type == QSX_COMM_PIPES ? MSG_TYPE_PIPES
                                   : type == QSX_COMM_TCPIP ? MSG_TYPE_TCPIP
                                                            : MSG_TYPE_UNKNOWN;
    console.format(MSG_COMM_TYPE, console.getMessage(typeText).c_str());
    char id[15];
    record.get_applicationID(id);
    switch (type) {
      case QSX_COMM_LOCAL:
        console.format(MSG_INSTANCE, lastDirectoryName(record.get_instancePath()).c_str());
        break;
      case QSX_COMM_PIPES:
        console.format(MSG_HOST, record.get_physicalMachine());
        console.format(MSG_INSTANCE, id);
        break;
      case QSX_COMM_TCPIP:
        console.format(MSG_PORT, id);
        console.format(MSG_HOST, record.get_physicalMachine());
        break;
      default:
        break;
    }
    console.newline();
  }
  file.get_fstream().clear();
  file.close();
}

QSXLocation requireClientPath(QSXToolConsole &console) {
  QSXConfigPath path;
  if (!path.buildClientPath())
    console.fatal(QSX_TOOL_EXIT_FATAL, QSX_TOOL_MSG_NO_VARIABLE, path.getMissingVariable());
  return path.getClientPath();
}
