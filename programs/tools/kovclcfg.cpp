// kovclcfg: shows and changes the client settings file "kovcl.ini" (work, resource and DTD paths
// of section INSTANCE; user exit and format recognition of section DOCUMENTFORMAT).
#include <string>

#include "common/console/inifile.h"
#include "common/fs/filename.h"
#include "programs/tools/clientini.h"
#include "programs/tools/commentry.h"
#include "programs/tools/toolframe.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"

namespace {

// MSG_DTD to MSG_WORK are passed as options: the text of the message with that id is the switch
// itself, which is why missingSwitch can print "-" plus getMessage(option). The others are message
// texts to show.
enum : unsigned long {
  MSG_DTD = 2211,
  MSG_USEREXIT = 2212,
  MSG_USEREXITALL = 2213,
  MSG_FMTRECOG = 2214,
  MSG_WORK = 2215,
  MSG_TITLE = 2335,
  MSG_HELP = 2336,
  MSG_USAGE = 2337,
  MSG_KEEPIT_CREATED = 2439
};

const char kModule[] = "qsxclcfg";
const char kSettingsFile[] = "kovcl.ini";
const char kKeepMarker[] = "kovkeep.it";

// Pairs a key of the settings file with the id of the message that is formatted with its value.
struct Shown {
  const char *key;
  unsigned long label;
};
const Shown kInstanceShown[] = {{"KOVWORKCL", 2328}, {"KOVNLPSCL", 2329}, {"KOVDTDPATHCL", 2330}};
const Shown kFormatShown[] = {
    {"USEREXIT", 2331}, {"USEUSEREXITFORALLFORMATS", 2332}, {"FORMATRECOGNITION", 2333}};

// Keeps "given" apart from the value: a switch with an empty value still counts as given, with "",
// while an absent switch leaves `out` as it was.
void readOption(QSXToolConsole &ui, unsigned long option, QSXClientIniValue &out) {
  const char *value = nullptr;
  if (ui.hasArgString(option, value)) {
    out.given = true;
    out.value = value ? value : "";
  }
}

// Creates the empty keep marker in the work directory when it is missing there.
void ensureKeepMarker(QSXToolConsole &ui, const std::string &workDirectory) {
  const OsClFilename marker(OsClLocation(workDirectory.c_str()), kKeepMarker);
  if (marker.isExistent()) return;
  QSXFstream f;
  // The result of close counts as well, since a write error may show only there. The exception
  // ends the body, and runToolBody turns it into the exit code.
  if (!f.open(marker.c_str(), QSX_FSTREAM_WRITE | QSX_FSTREAM_CREATE | QSX_FSTREAM_BINARY,
              QSX_SHARE_ALL) ||
      f.close() != 0)
    QSX_THROW(kModule, "main(int,char**)", 1007, marker.c_str());
  ui.info(ui.getMessage(MSG_KEEPIT_CREATED).c_str(), marker.c_str());
}

// N comes from the table passed in, so a row added there is shown without a change here. A missing
// section or key prints nothing; a key without a value prints as empty.
template <size_t N>
void showSection(QSXToolConsole &ui, CoClIniFile &ini, const char *section,
                 const Shown (&keys)[N]) {
  if (!ini.getSection(section)) return;
  for (const Shown &k : keys) {
    const char *value = nullptr;
    if (ini.getOption(k.key, value)) ui.format(k.label, value ? value : "");
  }
}

}  // namespace

int main(int argc, char **argv) {
  return runTool(argc, argv, {MSG_TITLE, MSG_USAGE, MSG_HELP, false}, true, [](QSXToolConsole &ui) {
    const QSXLocation clientPath = requireClientPath(ui);
    QSXClientIniChanges changes;
    readOption(ui, MSG_WORK, changes.work);
    readOption(ui, QSX_COMM_MSG_R, changes.resource);
    readOption(ui, MSG_DTD, changes.dtd);
    readOption(ui, MSG_USEREXIT, changes.userexit);
    readOption(ui, MSG_USEREXITALL, changes.userexitall);
    readOption(ui, MSG_FMTRECOG, changes.fmtrecog);
    const bool displayOnly = ui.hasArgSwitch(QSX_COMM_MSG_D) != 0;
    const OsClFilename settings(clientPath.get_value(), kSettingsFile);

    // With -d the change switches read above have no effect: nothing is written and the file is
    // only shown.
    if (!displayOnly) {
      if (!changes.any()) ui.displayUsage(1);  // ends the program (201)
      if (qsxChangeClientIniFile(settings.c_str(), changes) != 0)
        ui.fatal(QSX_TOOL_EXIT_FATAL, QSX_TOOL_MSG_CANNOT_OPEN);
      // An empty work path names no directory to mark.
      if (changes.work.given && !changes.work.value.empty())
        ensureKeepMarker(ui, changes.work.value);
    }

    // Loaded only after the change, so the values shown are those now in the file, not those from
    // the command line.
    CoClIniFile ini(settings);
    if (!ini.load()) ui.fatal(QSX_TOOL_EXIT_FATAL, QSX_TOOL_MSG_CANNOT_OPEN);
    showSection(ui, ini, "INSTANCE", kInstanceShown);
    showSection(ui, ini, "DOCUMENTFORMAT", kFormatShown);
  });
}
