// Communication settings of a service and the parameter block of its server-side endpoints.
//
// The service record comes from the shared client table, so every text of it is cut at its
// field's width before use, and its numbers are bounded before they reach the transport.
#include "programs/server/commsettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/console/inifile.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/error/holders.h"
#include "services/records/config.h"

namespace {

const long kMaxSeconds = INT32_MAX / 1000;  // the transports wait in 32-bit milliseconds

std::string fieldText(const unsigned char *record, unsigned offset, unsigned width) {
  const char *p = reinterpret_cast<const char *>(record + offset);
  return std::string(p, strnlen(p, width));
}

int32_t recordNumber(const unsigned char *record, unsigned offset) {
  int32_t v = 0;
  std::memcpy(&v, record + offset, 4);
  return v;
}

template <typename T>
void readSeconds(const CoClIniFile &ini, const char *key, T &field, long minimum = 0) {
  long v = 0;
  if (ini.getOption(key, v) && v >= minimum && v <= kMaxSeconds) field = static_cast<T>(v);
}

}  // namespace

void QSXCommSettings::read(const OsClFilenameABase &file) {
  // Only a file of this user's that nobody else can change (QSXException 1000 names the fault).
  const std::string fault = qsxTrustedFileFault(file.c_str());
  if (!fault.empty())
    QSX_THROW("qsxcsset", "QSXCommSettings::read(const OsClFilenameABase&)", 1000,
              (std::string(file.c_str()) + " " + fault).c_str());
  CoClIniFile ini(file);
  if (!ini.load() || !ini.getSection("Communication")) return;
  const char *text = nullptr;
  if (ini.getOption("ListenAddress", text) && text) listenAddress = text;
  readSeconds(ini, "StallTimeOut", stallTimeOut, 1);
  readSeconds(ini, "AdmitTimeOut", admitTimeOut, 1);
  readSeconds(ini, "StartLimit", server.startLimitMin);
  readSeconds(ini, "StartLimitPerTask", server.startLimitPerTask);
  readSeconds(ini, "RetireAge", server.retireAge);
  readSeconds(ini, "EventWait", server.eventWait, 1);  // 0 would make the pool loop spin
  readSeconds(ini, "PassPause", server.passPause);
  readSeconds(ini, "KillPause", server.killPause);
  readSeconds(ini, "PollPause", daemon.pollPause);
}

bool QSXCommSettings::fileOfRecord(const unsigned char *record, OsClFilename &file) {
  const std::string path = fieldText(record, QSXCfgEntry::offInstancePath, 252);
  if (path.empty()) return false;
  std::string name = fieldText(record, QSXCfgEntry::offInstanceFN, 16);
  if (name.empty()) name = "kovsrv.ini";
  const QSXLocation location(path.c_str());
  file = OsClFilename(location.get_value(), name.c_str());
  return true;
}

void QSXCommSettings::readOfRecord(const unsigned char *record) {
  OsClFilename file;
  if (fileOfRecord(record, file)) read(file);
}

QSXCxParameters qsxServiceParameters(const unsigned char *record, const QSXCommSettings &settings) {
  QSXCxParameters p{};
  std::memcpy(p.bytes + QSXCxParameters::offMachine, record + QSXCfgEntry::offPhysicalMachine, 256);
  std::memcpy(p.bytes + QSXCxParameters::offApplication, record + QSXCfgEntry::offApplicationID,
              14);
  const int32_t stall = settings.stallTimeOut;
  const int32_t idle = std::max<int32_t>(0, recordNumber(record, QSXCfgEntry::offLoopTimeOut));
  std::memcpy(p.bytes + QSXCxParameters::offStallSeconds, &stall, 4);
  std::memcpy(p.bytes + QSXCxParameters::offIdleSeconds, &idle, 4);
  // The tail's address is the listener's for TCP; for the Unix socket it would be the socket's
  // directory, which the clients do not know, so it stays at the default there.
  if (record[QSXCfgEntry::offCommType] == QSX_COMM_TCPIP) {
    const std::string &a = settings.listenAddress;
    std::memcpy(p.bytes + QSXCxParameters::offAddress, a.data(),
                std::min<size_t>(a.size(), QSXCxParameters::addressSize - 1));
  } else {
    // The Unix socket's last place is below the instance's directory, which its clients' profiles
    // name too.
    const std::string instance = fieldText(record, QSXCfgEntry::offInstancePath, 252);
    std::memcpy(p.bytes + QSXCxParameters::offInstanceDir, instance.data(),
                std::min<size_t>(instance.size(), QSXCxParameters::instanceDirSize - 1));
  }
  return p;
}
