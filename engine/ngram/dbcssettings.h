// The n-gram update settings: QSXDBCSSettings reads the section "NGRAM" of the server's settings
// file; QSXVLTSysParam owns the n-gram engine's system-parameter block.
#pragma once
#include <cstdint>

#include "common/fs/filename.h"
#include "ngram/base/vltrecords.h"
#include "services/error/holders.h"

class QSXVLTCreateParam;

// One system-parameter block (48 bytes), owned: zero, then pool size, pool growth and file
// limit -1 (not set) and display 'N'.
class QSXVLTSysParam {
public:
  QSXVLTSysParam();
  QSXVLTSysParam(const QSXVLTSysParam &other);
  QSXVLTSysParam &operator=(const QSXVLTSysParam &other);
  ~QSXVLTSysParam();

  void set_poolsize(int32_t value) { sysp_->poolsize = value; }
  void set_poolsizedelta(int32_t value) { sysp_->poolsizedelta = value; }
  void set_filemax(int32_t value) { sysp_->filemax = value; }
  void set_displaylog(char value) { sysp_->displaylog = static_cast<uint8_t>(value); }
  VLT_SYSPARM *get() const { return sysp_; }

private:
  VLT_SYSPARM *sysp_;
};

// The settings file (a directory and a file name) and the values of its section "NGRAM". -1
// stands for "not set" and reaches the engine unchanged.
class QSXDBCSSettings : public OsClFilenameABase {
public:
  // The file `fileName` in `directory`; every value at its default.
  QSXDBCSSettings(const QSXLocation &directory, const char *fileName);

  // Reads the keys of section "NGRAM" in their order, each range-handled as it is read. Never
  // fails: a missing file, section or key leaves the value as it was; a value out of its range
  // (a number that does not fit 32 bits included) becomes -1, or the default for the three
  // thresholds.
  void readUpdateValues();

  int32_t get_updateThreshold() const { return updateThreshold_; }
  int32_t get_updateSlice() const { return updateSlice_; }
  int32_t get_removeThreshold() const { return removeThreshold_; }
  // INDEXTYPE 1 gives n-gram index type 1, any other value 2.
  char get_indexType() const { return indexType_ == 1 ? 1 : 2; }
  int32_t get_compression() const { return compression_; }
  // CREATEMODE 1 gives the online mode 'O', any other value the batch mode 'B'.
  char get_createMode() const { return createMode_ == 1 ? 'O' : 'B'; }
  int32_t get_poolSize() const { return poolSize_; }
  int32_t get_poolSizeDelta() const { return poolSizeDelta_; }
  int32_t get_fileMax() const { return fileMax_; }
  // DISPLAYLOG 1 gives 'D' (the engine shows its log), anything else 'N'.
  char get_displayLog() const { return displayLog_ == 1 ? 'D' : 'N'; }

  // Hands the values to an index engine: the update threshold and the merge threshold (from
  // UPDATESLICE), the pool, pool-growth, file-limit and display values of the system parameters,
  // COMPRESSION as the block length of both creation blocks, and purpose 3 to the item block.
  // INDEXTYPE, CREATEMODE and REMOVETHRESHOLD take no effect: every creation block keeps index
  // type 2, creations run in batch mode and the remove threshold is not consulted.
  void transferTo(int32_t &updateThreshold, int32_t &mergeThreshold, QSXVLTSysParam &sysParam,
                  QSXVLTCreateParam &textParam, QSXVLTCreateParam &itemParam) const;

private:
  int32_t updateThreshold_ = 10000000;
  int32_t updateSlice_ = 10000;
  int32_t removeThreshold_ = 10;
  int32_t indexType_ = 2;
  int32_t compression_ = -1;
  int32_t createMode_ = 2;
  int32_t poolSize_ = -1;
  int32_t poolSizeDelta_ = -1;
  int32_t fileMax_ = -1;
  int32_t displayLog_ = -1;
};
