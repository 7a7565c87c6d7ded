// Communication records ("kovsrv.dat", "kovcl.dat"), configuration paths, the UTF-8 decoder of
// the string class and the double-byte code-page table.
//
// Byte layout of a QSXCfgEntry (584 bytes, its persistent form; integers int32 little-endian):
//
//   offset width field              new entry
//   0      9     serviceName        ""
//   9      9     functionName       ""
//   18     9     moduleName         ""
//   27     1     commType           0 (0 local, 1 named pipes, 2 TCP/IP)
//   28     257   physicalMachine    ""
//   285    15    applicationID      ""
//   300    4     maxTasks           10
//   304    4     availTasks         3
//   308    4     loopTimeOut        1200
//   312    4     sleepTimeOut       2
//   316    252   instancePath       ""
//   568    16    instanceFN         ""
//
// In a list file each record follows its 32-bit status word, so a file of one record is 588
// bytes. The block is written and read as one raw run of bytes; the integers go through the
// explicit little-endian codec.
//
// Invariants.
//   (1) Every text field holds a NUL within its width: setters cut texts that do not fit, and
//       read() terminates each field at its last byte, so a damaged record never makes a getter
//       read past its field.
//
// Configuration paths: the server path is the value of KOVCONFIGSRV, one '/' (whatever the value
// ends with) and the lower-cased server name; the client path is the value of KOVCONFIGCL. The
// location adds the trailing '/'.
//
// UTF-8 decoding (convertUTF8toUCS2): the lead byte gives the count of following bytes (0 for
// 0x00-0x7F, 1 for 0xC0-0xDF, 2 for 0xE0-0xEF, 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for
// 0xFC-0xFF); the bytes accumulate with a shift of 6 and the length's offset is subtracted.
// Every following byte must be 10xxxxxx: a lead byte without its following bytes, and a stray
// following byte, become U+FFFD, consuming one byte. Values up to 0xFFFF give one unit, values up
// to 0x10FFFF a surrogate pair, larger ones U+FFFD. Units are stored high byte first.
#include "services/records/config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/coding.h"
#include "common/fs/environment.h"
#include "services/config/secret.h"
#include "services/error/exception.h"

// ---------------------------------------------------------------------------------------------
// QSXCfgEntry

QSXCfgEntry::QSXCfgEntry() {
  std::memset(block_, 0, sizeof block_);
  setNumber(offMaxTasks, 10);
  setNumber(offAvailTasks, 3);
  setNumber(offLoopTimeOut, 1200);
  setNumber(offSleepTimeOut, 2);
}

QSXCfgEntry::QSXCfgEntry(const QSXCfgEntry &other) : QSXPersistency(other) {
  std::memcpy(block_, other.block_, sizeof block_);
}

QSXCfgEntry &QSXCfgEntry::operator=(const QSXCfgEntry &other) {
  if (this != &other) std::memcpy(block_, other.block_, sizeof block_);
  return *this;
}

QSXCfgEntry::~QSXCfgEntry() = default;

int QSXCfgEntry::number(unsigned off) const {
  return static_cast<int>(static_cast<int32_t>(load_u32le(block_ + off)));
}

void QSXCfgEntry::setNumber(unsigned off, int v) {
  store_u32le(block_ + off, static_cast<uint32_t>(static_cast<int32_t>(v)));
}

void QSXCfgEntry::setText(unsigned off, unsigned width, const char *s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  if (n > width - 1) n = width - 1;
  std::memcpy(block_ + off, s, n);
  block_[off + n] = 0;
}

void QSXCfgEntry::set_serviceName(const char *s) { setText(offServiceName, 9, s); }
void QSXCfgEntry::set_functionName(const char *s) { setText(offFunctionName, 9, s); }
void QSXCfgEntry::set_moduleName(const char *s) { setText(offModuleName, 9, s); }
void QSXCfgEntry::set_physicalMachine(const char *s) { setText(offPhysicalMachine, 257, s); }
void QSXCfgEntry::set_applicationID(const char *s) { setText(offApplicationID, 15, s); }
void QSXCfgEntry::set_instancePath(const char *s) { setText(offInstancePath, 252, s); }
void QSXCfgEntry::set_instanceFN(const char *s) { setText(offInstanceFN, 16, s); }

void QSXCfgEntry::set_applicationID(long id) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", id);
  setText(offApplicationID, 15, text);
}

void QSXCfgEntry::set_maxTasks(int n) { setNumber(offMaxTasks, n); }
void QSXCfgEntry::set_availTasks(int n) { setNumber(offAvailTasks, n); }
void QSXCfgEntry::set_loopTimeOut(int n) { setNumber(offLoopTimeOut, n); }
void QSXCfgEntry::set_sleepTimeOut(int n) { setNumber(offSleepTimeOut, n); }
void QSXCfgEntry::set_commType(QSXCommType t) { block_[offCommType] = static_cast<uint8_t>(t); }

void QSXCfgEntry::get_applicationID(char *buffer) const {
  std::memcpy(buffer, block_ + offApplicationID, 15);
  buffer[14] = 0;
}

void QSXCfgEntry::get_applicationID(long &id) const {
  char text[15];
  get_applicationID(text);
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  id = v;
}

void QSXCfgEntry::write(QSXMediaInterface &stream) const {
  stream.write(reinterpret_cast<const char *>(block_), recordSize);
}

void QSXCfgEntry::read(QSXMediaInterface &stream) {
  stream.read(reinterpret_cast<char *>(block_), recordSize);
  terminateTexts();
}

void QSXCfgEntry::terminateTexts() {
  // Invariant (1): a record from a file may lack terminators.
  static const unsigned ends[] = {offServiceName + 8,      offFunctionName + 8,
                                  offModuleName + 8,       offPhysicalMachine + 256,
                                  offApplicationID + 14,   offInstancePath + 251,
                                  offInstanceFN + 15};
  for (unsigned e : ends) block_[e] = 0;
}

// ---------------------------------------------------------------------------------------------
// QSXCfgFile

QSXCfgFile::QSXCfgFile(const QSXLocation &dir, const char *name) : QSXListFile(dir, name) {
  // A service's record (and a client's entries) decides where its instance lives: only a file
  // of this user's that nobody else can change is read. A client's entries name the service its
  // client goes to: not even the group writes them.
  trustedOnly_ = true;
  if (std::strcmp(name, "kovcl.dat") == 0) {
    groupMayWrite_ = false;
    fileMode_ = QSX_CLIENT_PROFILE_MODE;
  }
}

QSXCfgFile::~QSXCfgFile() = default;

void QSXCfgFile::create() { iCreate(); }

void QSXCfgFile::skipHeader() { iMoveToStart(); }

void QSXCfgFile::compress() {
  QSXCfgEntry buffer;
  iCompress(buffer);
}

// ---------------------------------------------------------------------------------------------
// QSXConfigPath

QSXConfigPath::QSXConfigPath() {
  std::memset(missingVar_, 0, sizeof missingVar_);
  std::memset(serverName_, 0, sizeof serverName_);
}

int QSXConfigPath::buildServerPath(const char *serverName) {
  std::memset(serverName_, 0, sizeof serverName_);
  if (serverName) std::strncpy(serverName_, serverName, sizeof serverName_ - 1);
  for (char *p = serverName_; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return buildPath(1, serverName_);
}

int QSXConfigPath::buildClientPath() { return buildPath(0, nullptr); }

int QSXConfigPath::buildPath(int server, const char *name) {
  QSXFunctionTrace trace(6, 56, "buildPath");
  const char *var = server ? "KOVCONFIGSRV" : "KOVCONFIGCL";
  OsClEnvironmentVariableQueryOnly env(var);
  const char *value = env.getValue();
  if (!value) {
    std::memset(missingVar_, 0, sizeof missingVar_);
    std::strncpy(missingVar_, var, sizeof missingVar_ - 1);
    return 0;
  }
  std::string path(value);
  if (server) {
    path += QSXLocation::separator;
    path += name ? name : "";
    serverPath_ = QSXLocation(path.c_str(), static_cast<unsigned long>(path.size()));
    trace << serverPath_.get_value();
  } else {
    clientPath_ = QSXLocation(path.c_str(), static_cast<unsigned long>(path.size()));
    trace << clientPath_.get_value();
  }
  valid_ = 1;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The shared rules of names and numbers

namespace {
bool onlyOf(const std::string &s, const char *extra) {
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(extra, c)) return false;
  return true;
}
}  // namespace

std::string qsxInstanceNameFault(const std::string &name) {
  if (!name.empty() && name.size() <= 8 && onlyOf(name, "-")) return std::string();
  return "is no instance name: an instance name has 1 to 8 letters, digits or '-' (kovsvctl and "
         "a local client profile take the instance's folder of that name in lower case)";
}

std::string qsxPortFault(const std::string &port) {
  bool digits = !port.empty() && port.size() <= 4;
  for (const char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits && std::atoi(port.c_str()) >= 1) return std::string();
  return "is no TCP/IP port a service can have: a port is a number from 1 to 9999 (client "
         "profiles take 0 to 9999)";
}

std::string qsxPipesIdFault(const std::string &id) {
  if (!id.empty() && id.size() <= 12 && onlyOf(id, "._-") && id != "." && id != "..")
    return std::string();
  return "is no pipes application id: one has 1 to 12 letters, digits, '.', '_' or '-'";
}

std::string qsxApplicationIdFault(QSXCommType type, const std::string &id) {
  if (type == QSX_COMM_TCPIP) return qsxPortFault(id);
  if (type == QSX_COMM_PIPES) return qsxPipesIdFault(id);
  return std::string();
}

// ---------------------------------------------------------------------------------------------
// isCodePageDbcs

namespace {

const QSXDbcsCodePage kDbcsTable[20] = {
    {932, {0x81, 0x40}, 1, 0},  {942, {0x81, 0x40}, 1, 0},  {943, {0x81, 0x40}, 1, 0},
    {954, {0xA1, 0xA1}, 1, 0},  {5039, {0x81, 0x40}, 1, 0}, {5026, {0x40, 0x40}, 0, 1},
    {5035, {0x40, 0x40}, 0, 1}, {949, {0xA1, 0xA1}, 1, 0},  {933, {0x40, 0x40}, 0, 1},
    {948, {0xA1, 0x40}, 1, 0},  {950, {0xA1, 0x40}, 1, 0},  {964, {0xA1, 0xA1}, 1, 0},
    {937, {0x40, 0x40}, 0, 1},  {970, {0xA1, 0xA1}, 1, 0},  {1363, {0xA1, 0xA1}, 1, 0},
    {1381, {0xA1, 0xA1}, 1, 0}, {935, {0xA1, 0x40}, 0, 1},  {1383, {0xA1, 0xA1}, 1, 0},
    {1386, {0xA1, 0xA1}, 1, 0}, {1388, {0x40, 0x40}, 0, 1},
};

} // namespace

const QSXDbcsCodePage *isCodePageDbcs(unsigned short codePage) {
  for (const QSXDbcsCodePage &e : kDbcsTable)
    if (e.codePage == codePage) return &e;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// convertUTF8toUCS2

namespace {

const uint32_t kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                  0x03C82080u, 0xFA082080u, 0x82082080u};

int followingBytes(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

void storeUnitBE(unsigned short *p, uint16_t unit) {
  store_u16be(reinterpret_cast<uint8_t *>(p), unit);
}

} // namespace

int convertUTF8toUCS2(const char *source, unsigned long length, unsigned short *target,
                      unsigned short **targetEnd) {
  const uint8_t *in = reinterpret_cast<const uint8_t *>(source);
  const uint8_t *inEnd = in + length;
  unsigned short *out = target;
  unsigned short *outEnd = *targetEnd;
  int status = 0;
  while (in < inEnd) {
    uint8_t lead = *in;
    int extra = followingBytes(lead);
    uint32_t value;
    int consumed;
    if (lead >= 0x80 && lead < 0xC0) {
      // A following byte where a character should start.
      value = 0xFFFD;
      consumed = 1;
    } else if (inEnd - in <= extra) {
      status = 1;
      break;
    } else {
      bool wellFormed = true;
      for (int i = 1; i <= extra; ++i)
        if ((in[i] & 0xC0) != 0x80) wellFormed = false;
      if (!wellFormed) {
        value = 0xFFFD;
        consumed = 1;
      } else {
        value = 0;
        for (int i = 0; i <= extra; ++i) value = (value << 6) + in[i];
        value -= kUtf8Offsets[extra];
        consumed = extra + 1;
        if (value > 0x10FFFF) value = 0xFFFD;
      }
    }
    if (value <= 0xFFFF) {
      if (out >= outEnd) {
        status = 2;
        break;
      }
      storeUnitBE(out++, static_cast<uint16_t>(value));
    } else {
      if (outEnd - out < 2) {
        status = 2;
        break;
      }
      uint32_t v = value - 0x10000;
      storeUnitBE(out++, static_cast<uint16_t>(0xD800 + (v >> 10)));
      storeUnitBE(out++, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    }
    in += consumed;
  }
  *targetEnd = out;
  return status;
}
