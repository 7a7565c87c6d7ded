// The n-gram update settings and the engine's system-parameter block.
#include "engine/ngram/dbcssettings.h"

#include <climits>

#include "common/console/inifile.h"
#include "engine/server/vltstatus.h"
#include "services/trace/trace.h"

// The parentheses after `VLT_SYSPARM` zero the block first, so only fields whose starting value is
// not zero are assigned here.
QSXVLTSysParam::QSXVLTSysParam() : sysp_(new VLT_SYSPARM()) {
  sysp_->poolsize = -1;
  sysp_->poolsizedelta = -1;
  sysp_->filemax = -1;
  sysp_->displaylog = 'N';
}

QSXVLTSysParam::QSXVLTSysParam(const QSXVLTSysParam &other)
    : sysp_(new VLT_SYSPARM(*other.sysp_)) {}

// Copies the contents into the block already owned, not the pointer: each object keeps deleting
// its own block, a pointer from `get()` stays valid, and self-assignment changes nothing.
QSXVLTSysParam &QSXVLTSysParam::operator=(const QSXVLTSysParam &other) {
  *sysp_ = *other.sysp_;
  return *this;
}

QSXVLTSysParam::~QSXVLTSysParam() { delete sysp_; }

QSXDBCSSettings::QSXDBCSSettings(const QSXLocation &directory, const char *fileName)
    : OsClFilenameABase(directory.get_value(), fileName) {}

void QSXDBCSSettings::readUpdateValues() {
  QSXFunctionTrace trace(27, 7, "readUpdateValues");
  // The keys in reading order with their accepted range and the value that replaces one
  // outside it: the default for the thresholds, -1 ("not set") for the engine's limits.
  // INDEXTYPE and CREATEMODE take any 32-bit value.
  static const struct {
    const char *key;
    // A pointer to member lets one loop fill every setting; a new key needs only a row here and
    // its field.
    int32_t QSXDBCSSettings::*value;
    int32_t min, max, outside;
  } kKeys[] = {
      {"UPDATETHRESHOLD", &QSXDBCSSettings::updateThreshold_, 0, INT32_MAX, 10000000},
      {"UPDATESLICE", &QSXDBCSSettings::updateSlice_, 0, INT32_MAX, 10000},
      {"REMOVETHRESHOLD", &QSXDBCSSettings::removeThreshold_, 0, INT32_MAX, 10},
      {"INDEXTYPE", &QSXDBCSSettings::indexType_, INT32_MIN, INT32_MAX, 2},
      {"COMPRESSION", &QSXDBCSSettings::compression_, 0, 8388608, -1},
      {"CREATEMODE", &QSXDBCSSettings::createMode_, INT32_MIN, INT32_MAX, 2},
      {"POOLSIZE", &QSXDBCSSettings::poolSize_, 8192, 33554432, -1},
      {"POOLSIZEDELTA", &QSXDBCSSettings::poolSizeDelta_, 8192, 2097152, -1},
      {"FILEMAX", &QSXDBCSSettings::fileMax_, 8, 200, -1},
      {"DISPLAYLOG", &QSXDBCSSettings::displayLog_, 0, 1, -1},
  };
  CoClIniFile ini(*this);
  // Returning here keeps the current values, which after an earlier successful read are that
  // read's values, not the defaults.
  if (!ini.load() || !ini.getSection("NGRAM")) return;
  for (const auto &k : kKeys) {
    long read = 0;
    if (!ini.getOption(k.key, read)) continue;
    // The range is tested on the `long` before narrowing, so a large number cannot wrap into
    // range. POOLSIZE 4096 is below 8192 and becomes -1; UPDATETHRESHOLD -5 becomes 10000000.
    this->*k.value = read >= k.min && read <= k.max ? static_cast<int32_t>(read) : k.outside;
  }
}

void QSXDBCSSettings::transferTo(int32_t &updateThreshold, int32_t &mergeThreshold,
                                 QSXVLTSysParam &sysParam, QSXVLTCreateParam &textParam,
                                 QSXVLTCreateParam &itemParam) const {
  updateThreshold = updateThreshold_;
  mergeThreshold = updateSlice_;
  sysParam.set_poolsize(poolSize_);
  sysParam.set_poolsizedelta(poolSizeDelta_);
  sysParam.set_filemax(fileMax_);
  // Goes through the getter because the block holds a letter: an unset -1 arrives as 'N', unlike
  // the numeric limits above.
  sysParam.set_displaylog(get_displayLog());
  textParam.set_vvgLength(compression_);
  itemParam.set_vvgLength(compression_);
  itemParam.set_indexPurpose(3);
}
