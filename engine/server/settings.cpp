// qsxesetd: the settings of a server instance from its ini file ("kovsrv.ini").
//
// init() sets the defaults, reads the sections Instance, Buffer, Daemon and Analysis (a missing
// section or key keeps the field), derives the five shared keys from the data path and corrects
// out-of-range numbers silently. Capacities and process limits are also bounded from above
// (QSX_SETTINGS_MAX_*), so every segment size computed from them fits in 32 bits.
#include "engine/server/settings.h"

#include <cstring>
#include <string>

#include "common/console/inifile.h"
#include "services/config/secret.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxesetd";
unsigned long g_bufferSortSize = 20000000;

void setLocation(QSXLocation &loc, const char *text) {
  std::string t = text ? text : "";
  loc.set_value(t.c_str(), static_cast<unsigned long>(t.size()));
}

void bound(unsigned long &value, unsigned long max) {
  if (value > max) value = max;
}

} // namespace

QSXSettings::QSXSettings() = default;

QSXSettings::QSXSettings(const QSXLocation &dir, int serverFlag)
    : QSXSettings(dir, "kovsrv.ini", serverFlag) {}

QSXSettings::QSXSettings(const QSXLocation &dir, const char *iniName, int serverFlag)
    : dataPath(dir), iniFile(dir.get_value(), iniName ? iniName : "kovsrv.ini"),
      server(serverFlag) {}

unsigned long QSXSettings::get_bufferSortSize() { return g_bufferSortSize; }

void QSXSettings::set_commProcesses(long maxTasks) {
  CommProcesses = maxTasks < 0 ? 0 : static_cast<unsigned long>(maxTasks);
  bound(CommProcesses, QSX_SETTINGS_MAX_PROCESSES);
}

void QSXSettings::init() {
  MaxIndexEntries = 1000;
  MaxMtEntries = 30;
  MaxForegroundProcesses = 30;
  MaxBackgroundProcesses = 30;
  CatchSignals = 1;
  BufferSegmentSize = 32000;
  BufferSegmentCount = 3;
  BufferSortSize = 20000000;
  MaxRequestSize = 16ul * 1024 * 1024;
  DefaultLanguage = 6011;
  UseFixIndexTypes = 1;
  initialised = 1;
  read(iniFile);
  checkValues();
}

void QSXSettings::read(const OsClFilename &file) {
  // Settings come only from a file of this user's that nobody else can change; a client's, which
  // names where its client goes, not even its group.
  const std::string fault = qsxTrustedFileFault(file.c_str(), false, server != 0);
  if (!fault.empty())
    QSX_THROW(kModule, "QSXSettings::read(const OsClFilename&)", 1000,
              (std::string(file.c_str()) + " " + fault).c_str());
  CoClIniFile ini(file);
  if (!ini.load()) {
    // The system's reason goes with the name (a file renamed away or closed to this user).
    const int e = static_cast<int>(ini.getError().errorId);
    const char *name = e ? strerrorname_np(e) : nullptr;
    QSX_THROW(kModule, "QSXSettings::read(const OsClFilename&)", 1000, file.c_str(),
              name ? name : "", e ? std::strerror(e) : "");
  }
  const char *dataKey = server ? "KOVDATASRV" : "KOVCONFIGCL";
  const char *workKey = server ? "KOVWORKSRV" : "KOVWORKCL";
  const char *lingKey = server ? "KOVNLPSSRV" : "KOVNLPSCL";
  const char *text = nullptr;
  long lvalue = 0;
  unsigned long uvalue = 0;
  if (ini.getSection("Instance")) {
    if (ini.getOption(dataKey, text)) setLocation(dataPath, text);
    if (ini.getOption(workKey, text)) setLocation(workPath, text);
    if (ini.getOption(lingKey, text)) setLocation(lingPath, text);
    if (ini.getOption("DefaultLanguage", lvalue))
      DefaultLanguage = static_cast<unsigned short>(lvalue);
  }
  if (ini.getSection("Buffer")) {
    ini.getOption("BufferSegmentSize", BufferSegmentSize);
    ini.getOption("BufferSegmentCount", BufferSegmentCount);
    if (ini.getOption("BufferSortSize", uvalue)) BufferSortSize = uvalue;
    ini.getOption("MaxRequestSize", MaxRequestSize);
    g_bufferSortSize = BufferSortSize;
  }
  if (ini.getSection("Daemon")) {
    ini.getOption("MaxIndexEntries", MaxIndexEntries);
    ini.getOption("MaxMtEntries", MaxMtEntries);
    ini.getOption("MaxBackgroundProcesses", MaxBackgroundProcesses);
    ini.getOption("MaxForegroundProcesses", MaxForegroundProcesses);
    if (ini.getOption("CatchSignals", text)) CatchSignals = static_cast<int>(CoClIniFile::convertLong(text));
  }
  if (ini.getSection("Analysis")) {
    if (ini.getOption("UseFixIndexTypes", text))
      UseFixIndexTypes = static_cast<int>(CoClIniFile::convertLong(text));
  }
  std::string master = std::string(dataPath.get_value()) + "kovmastr.dat";
  QSXSharedKey *keys[] = {&mtTableKey, &fileIndexKey, &atTableKey, &pidTableKey, &masterMutexKey};
  const char ids[] = {'A', 'B', 'C', 'D', 'E'};
  for (int i = 0; i < 5; ++i) {
    keys[i]->set_key(master.c_str());
    keys[i]->set_ID(ids[i]);
  }
}

void QSXSettings::checkValues() {
  if (BufferSegmentSize < 1024) BufferSegmentSize = 32000;
  if (BufferSegmentCount < 3 || BufferSegmentCount > 20) BufferSegmentCount = 3;
  if (BufferSortSize < 1024) BufferSortSize = 20000000;
  if (MaxIndexEntries <= 1) ++MaxIndexEntries;
  if (MaxMtEntries <= 1) ++MaxMtEntries;
  if (MaxForegroundProcesses <= 1) ++MaxForegroundProcesses;
  bound(MaxIndexEntries, QSX_SETTINGS_MAX_INDEX_ENTRIES);
  bound(MaxMtEntries, QSX_SETTINGS_MAX_MT_ENTRIES);
  bound(MaxForegroundProcesses, QSX_SETTINGS_MAX_PROCESSES);
  bound(MaxBackgroundProcesses, QSX_SETTINGS_MAX_PROCESSES);
  if (workPath.get_length() == 0 || dataPath.get_length() == 0 || lingPath.get_length() == 0)
    QSX_THROW(kModule, "QSXSettings::checkValues()", 1116);
}
