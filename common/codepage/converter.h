// The code-page converters: CoClConverterABase and the code-page/UCS-2/UTF-8 converter family.
#pragma once
#include <cstdint>

#include "common/base/error.h"
#include "common/codepage/ccsid.h"

class CoClConverterABase;

// One conversion call: the converter, the target and its size in bytes, the source and its
// length in bytes. Every conversion routine takes this record and answers the number of bytes
// it wrote to the target.
struct _VeDuConverter {
  CoClConverterABase *converter;
  char *target;
  unsigned long targetSize;
  const char *source;
  unsigned long sourceLength;
};

// A conversion routine.
typedef unsigned long (*CoConverterRoutine)(_VeDuConverter &call);

// Error ids of the converters (left in the converter's error record).
enum : uint32_t {
  CO_CONV_ERR_NOT_SUPPORTED = 1000091,  // class 301: the pair is not supported
  CO_CONV_ERR_INVALID_INPUT = 1000092,  // class 101: broken surrogate pair, invalid sequence
  CO_CONV_ERR_TARGET_FULL = 1000093,    // class 203: target buffer too small
  CO_CONV_ERR_INCOMPLETE = 1000094,     // class 101: input ends inside a character
  CO_CONV_ERR_DESCRIPTOR = 1000095,     // class 202: invalid platform conversion descriptor
  CO_CONV_ERR_NO_MEMORY = 1000096       // class 200: intermediate buffer cannot be allocated
};
// Error classes used by the converters.
enum : uint16_t {
  CO_CONV_CLASS_OUT_OF_MEMORY = 200,
  CO_CONV_CLASS_USER_DATA_ERROR = 101,
  CO_CONV_CLASS_INVALID_DATA = 202,
  CO_CONV_CLASS_DATA_OUT_OF_BOUNDS = 203,
  CO_CONV_CLASS_INCONSISTENT_SITUATION = 301
};

// Base of every converter: one pair of CCSIDs, one conversion routine chosen at construction.
// UCS-2 is 16-bit units, low byte first (CCSID 13488 and 65501); 65500 is high byte first.
// Nothing throws: failures stay in the error record until the next convertBytes clears it.
// A converter object is used by one thread at a time; distinct objects are independent.
// Converters own a platform conversion descriptor and are not copyable.
class CoClConverterABase {
public:
  virtual ~CoClConverterABase();
  CoClConverterABase(const CoClConverterABase &) = delete;
  CoClConverterABase &operator=(const CoClConverterABase &) = delete;

  virtual const CoClCCSID &getSourceCCSID() const;
  virtual const CoClCCSID &getTargetCCSID() const;
  // True when a routine other than the error routine was chosen.
  virtual bool isSupported() const;
  // An upper bound of the output size in bytes for `length` input bytes.
  virtual unsigned long getMaximumSizeForLength(unsigned long length) const = 0;
  // True when the routine is the platform conversion or the error routine.
  virtual bool requiresExternalICONVRoutine() const;
  // Clears the error record, converts `sourceLength` bytes at `source` into at most
  // `targetSize` bytes at `target` and answers the number of bytes written. On failure the
  // error record says why; the bytes written before the failure stay and are counted.
  virtual unsigned long convertBytes(char *target, unsigned long targetSize, const char *source,
                                     unsigned long sourceLength);

  // The error record of the last convertBytes (or of construction).
  const _VeDuError &getError() const { return error_; }

  // Byte-order marks. The tests read the first two bytes of `bytes` (null answers false).
  static bool isUCS2LittleEndianId(const char *bytes);  // 0xFF 0xFE
  static bool isUCS2BigEndianId(const char *bytes);     // 0xFE 0xFF
  // Terminated two-byte texts: host order and little-endian give 0xFF 0xFE, big-endian 0xFE 0xFF.
  static const char *getUCS2HostEndianId();
  static const char *getUCS2LittleEndianId();
  static const char *getUCS2BigEndianId();

protected:
  CoClConverterABase(const CoClCCSID &source, const CoClCCSID &target);

  // Choose the routine for source → UCS-2 (by the source CCSID) or UCS-2 → target (by the
  // target CCSID). Either leaves the error routine when nothing serves the pair.
  void initCodePage2Unicode();
  void initUnicode2CodePage();

  // Sets the error record.
  void setError(uint32_t id, uint16_t errorClass) { error_.set(id, errorClass); }
  void setError(const _VeDuError &e) { error_ = e; }
  void clearError() { error_.clear(); }
  // True when the routine is the platform routine or the error routine.
  bool usesExternalOrErrorRoutine() const;
  // Makes the converter unsupported: error routine, platform descriptor closed.
  void setErrorRoutine();
  // Runs the routine on a call record whose converter is this one.
  unsigned long runRoutine(char *target, unsigned long targetSize, const char *source,
                           unsigned long sourceLength);

private:
  friend struct CoConverterRoutines;
  // Opens the platform conversion between the two code-page names; true when it opened.
  [[nodiscard]] bool openPlatformConversion();
  void closePlatformConversion();

  _VeDuError error_;
  CoClCCSID source_;
  CoClCCSID target_;
  void *platformDescriptor_;     // the platform conversion descriptor, (void *)-1 when none
  const void *table_ = nullptr;  // the table the routine uses, if any
  CoConverterRoutine routine_;
};

// Source code page → UCS-2 (13488, low byte first).
class CoClCodePage2UnicodeConverter : public CoClConverterABase {
public:
  explicit CoClCodePage2UnicodeConverter(const CoClCCSID &source);
  // Twice the length.
  unsigned long getMaximumSizeForLength(unsigned long length) const override;
};

// UCS-2 (13488) → target code page.
class CoClUnicode2CodePageConverter : public CoClConverterABase {
public:
  explicit CoClUnicode2CodePageConverter(const CoClCCSID &target);
  // Four times the length for a UTF-8 target, twice otherwise.
  unsigned long getMaximumSizeForLength(unsigned long length) const override;
};

// Source code page → target code page through UCS-2: a first half (source → UCS-2) and its own
// part (UCS-2 → target), with an intermediate buffer (4096 bytes at construction, grown to twice
// the source length when needed). When the first half fails, its error is left in its record
// and copied into this converter's record, and nothing is written to the target (answer 0).
class CoClCodePage2CodePageConverter : public CoClConverterABase {
public:
  CoClCodePage2CodePageConverter(const CoClCCSID &source, const CoClCCSID &target);
  ~CoClCodePage2CodePageConverter() override;

  // The first half's source.
  const CoClCCSID &getSourceCCSID() const override;
  // True when both halves are supported.
  bool isSupported() const override;
  // Four times the length for a UTF-8 target, twice otherwise.
  unsigned long getMaximumSizeForLength(unsigned long length) const override;
  // True when either half uses the platform or the error routine.
  bool requiresExternalICONVRoutine() const override;
  unsigned long convertBytes(char *target, unsigned long targetSize, const char *source,
                             unsigned long sourceLength) override;

  // The first half (source → UCS-2) with its own error record.
  const CoClCodePage2UnicodeConverter &getFirstHalf() const { return toUnicode_; }

private:
  CoClCodePage2UnicodeConverter toUnicode_;
  char *buffer_ = nullptr;
  unsigned long bufferSize_ = 0;
};

// Source code page → UTF-8 (1208) through UCS-2.
class CoClCodePage2UTF8Converter : public CoClCodePage2CodePageConverter {
public:
  explicit CoClCodePage2UTF8Converter(const CoClCCSID &source);
};
