// The code-page converters: one routine per CCSID pair, chosen at construction.
//
// Purpose: conversion of text between code pages with UCS-2 as the pivot. A converter is built
// for one pair and converts any number of byte strings with the routine it chose.
//
// Design: CoClConverterABase holds the pair, an error record, the platform conversion descriptor
// (glibc iconv; (void *)-1 when none), the table its routine uses and the routine. The choice:
//   source → UCS-2 (initCodePage2Unicode): 1208 UTF-8 decoding; 13488/65501 copying; 65500 byte
//     swapping; a single-byte table; a double-byte table (5026 read as 930, 5035 as 939; EBCDIC
//     or ASCII routine by the entry's flag); an EUC table (954 read as 33722); else the platform
//     conversion; when that cannot open, the error routine.
//   UCS-2 → target (initUnicode2CodePage): 500 and 850 by table; 819 low byte; 1208 UTF-8
//     encoding; 13488 copying; else the platform conversion or the error routine.
// The two-stage converters (code page → code page, code page → UTF-8) hold a first half
// (source → UCS-2) and use their own routine for UCS-2 → target, with an intermediate buffer.
//
// Invariants:
//   (1) No routine writes past the target size or reads past the source length; a character
//       that does not fit sets 1000093/203 and ends the call, keeping what was written.
//   (2) UCS-2 is written and read as 16-bit units, low byte first, whatever the host.
//   (3) The UTF-8 decoder accepts only well-formed sequences (continuation bytes checked, no
//       overlong forms); anything else is 1000092/101. Values above U+10FFFF become U+FFFD,
//       never a surrogate pair.
//   (4) A two-stage conversion whose first half fails answers 0 and carries the first half's
//       error in its own record too (the first half keeps it as well).
//   (5) Each platform call starts from the initial shift state and ends by flushing it, so a
//       stateful target gets its closing shift sequence.
//
// Platform conversion: iconv_open(target name, source name) with the code-page names of the
// CCSIDs; the UCS-2 CCSIDs are opened with their byte order spelled out ("UCS-2LE" for 13488 and
// 65501, "UCS-2BE" for 65500), because glibc's bare "UCS-2" does not say which order it means.
// iconv failures map to: EINVAL 1000094/101, EBADF 1000095/202, EILSEQ 1000092/101,
// E2BIG 1000093/203.
//
// Threads: one converter is used by one thread at a time (its error record, its iconv state and
// the intermediate buffer are per object); distinct converters are independent.
#include "common/codepage/converter.h"

#include <cerrno>
#include <climits>
#include <iconv.h>
#include <new>

#include "common/base/coding.h"
#include "common/codepage/tables.h"
#include "common/codepage/utf8.h"

namespace {

const uint16_t kReplacement = 0xFFFD;
void *const kNoDescriptor = reinterpret_cast<void *>(-1);

const uint8_t *bytesOf(const char *p) { return reinterpret_cast<const uint8_t *>(p); }
uint8_t *bytesOf(char *p) { return reinterpret_cast<uint8_t *>(p); }

// The name under which iconv opens a CCSID's code page.
const char *platformName(const CoClCCSID &ccsid) {
  if (ccsid.isUnicodeLittleEndian()) return "UCS-2LE";
  if (ccsid.isUnicodeBigEndian()) return "UCS-2BE";
  return ccsid.getName();
}

// Writes UCS-2 units into a target while they fit.
class UnitWriter {
public:
  UnitWriter(char *target, unsigned long size)
      : p_(bytesOf(target)), capacity_(target ? size & ~1UL : 0) {}
  // True when `n` more units fit.
  bool fits(unsigned long n) const { return written_ + 2 * n <= capacity_; }
  void put(uint16_t u) {
    store_u16le(p_ + written_, u);
    written_ += 2;
  }
  // Eight bytes below 0x80, each widened to one unit (8 units must fit).
  void putAscii8(const uint8_t *s) {
    uint8_t *d = p_ + written_;
    for (unsigned k = 0; k < 8; ++k) d[2 * k] = s[k], d[2 * k + 1] = 0;
    written_ += 16;
  }
  unsigned long written() const { return written_; }

private:
  uint8_t *p_;
  unsigned long capacity_;
  unsigned long written_ = 0;
};

}  // namespace

// The conversion routines. Each takes the call record, writes at most targetSize bytes, reads at
// most sourceLength bytes, and answers the bytes written; errors go to the converter's record.
struct CoConverterRoutines {
  static void fail(_VeDuConverter &c, uint32_t id, uint16_t errorClass) {
    c.converter->error_.set(id, errorClass);
  }
  static void targetFull(_VeDuConverter &c) {
    fail(c, CO_CONV_ERR_TARGET_FULL, CO_CONV_CLASS_DATA_OUT_OF_BOUNDS);
  }
  static void incomplete(_VeDuConverter &c) {
    fail(c, CO_CONV_ERR_INCOMPLETE, CO_CONV_CLASS_USER_DATA_ERROR);
  }
  static void invalid(_VeDuConverter &c) {
    fail(c, CO_CONV_ERR_INVALID_INPUT, CO_CONV_CLASS_USER_DATA_ERROR);
  }

  // Sets 1000091/301 and writes nothing.
  static unsigned long error(_VeDuConverter &c) {
    fail(c, CO_CONV_ERR_NOT_SUPPORTED, CO_CONV_CLASS_INCONSISTENT_SITUATION);
    return 0;
  }

  // The source bytes unchanged.
  static unsigned long copy(_VeDuConverter &c) {
    unsigned long n = c.sourceLength;
    if (n > c.targetSize) {
      n = c.targetSize;
      targetFull(c);
    }
    for (unsigned long i = 0; i < n; ++i) c.target[i] = c.source[i];
    return n;
  }

  // The two bytes of every 16-bit unit exchanged; an odd last byte is ignored.
  static unsigned long swap(_VeDuConverter &c) {
    unsigned long units = c.sourceLength / 2;
    if (units > c.targetSize / 2) {
      units = c.targetSize / 2;
      targetFull(c);
    }
    for (unsigned long i = 0; i < units; ++i) {
      c.target[2 * i] = c.source[2 * i + 1];
      c.target[2 * i + 1] = c.source[2 * i];
    }
    return units * 2;
  }

  // UCS-2 → 819: every unit becomes its low byte (the high byte is dropped, unsubstituted).
  static unsigned long lowByte(_VeDuConverter &c) {
    unsigned long units = c.sourceLength / 2;
    if (units > c.targetSize) {
      units = c.targetSize;
      targetFull(c);
    }
    for (unsigned long i = 0; i < units; ++i) c.target[i] = c.source[2 * i];
    return units;
  }

  // Single-byte table → UCS-2: every byte becomes the table's value.
  static unsigned long sbcsToUcs2(_VeDuConverter &c) {
    const auto *table = static_cast<const CoSbcsTable *>(c.converter->table_);
    const uint8_t *s = bytesOf(c.source);
    UnitWriter out(c.target, c.targetSize);
    for (unsigned long i = 0; i < c.sourceLength; ++i) {
      if (!out.fits(1)) {
        targetFull(c);
        break;
      }
      out.put(table->toUcs2[s[i]]);
    }
    return out.written();
  }

  // UCS-2 → single-byte table: table[row index[high byte]][low byte].
  static unsigned long ucs2ToSbcs(_VeDuConverter &c) {
    const auto *table = static_cast<const CoUcs2SbcsTable *>(c.converter->table_);
    const uint8_t *s = bytesOf(c.source);
    unsigned long units = c.sourceLength / 2;
    if (units > c.targetSize) {
      units = c.targetSize;
      targetFull(c);
    }
    for (unsigned long i = 0; i < units; ++i) {
      uint16_t u = load_u16le(s + 2 * i);
      unsigned row = table->rowIndex[u >> 8];
      if (row >= table->rowCount) row = 0;  // generated data; never taken
      c.target[i] = static_cast<char>(table->rows[row * 256 + (u & 0xFF)]);
    }
    return units;
  }

  // The value of a double-byte pair through the table's rows.
  static uint16_t dbcsPair(const CoDbcsTable &t, uint8_t first, uint8_t second) {
    unsigned row = t.rowIndex[first];
    if (row == 0 || row > t.rowCount) return kReplacement;
    return t.rows[(row - 1) * 256 + second];
  }

  // EBCDIC double-byte → UCS-2: 0x0E enters, 0x0F leaves double-byte mode. Input that ends in
  // double-byte mode (or inside a pair) sets 1000094/101 after what was converted.
  static unsigned long ebcdicDbcsToUcs2(_VeDuConverter &c) {
    const auto *table = static_cast<const CoDbcsTable *>(c.converter->table_);
    const uint8_t *s = bytesOf(c.source);
    UnitWriter out(c.target, c.targetSize);
    bool doubleByte = false;
    unsigned long i = 0;
    while (i < c.sourceLength) {
      uint8_t b = s[i];
      if (b == 0x0E || b == 0x0F) {
        doubleByte = b == 0x0E;
        ++i;
        continue;
      }
      uint16_t u;
      unsigned long used = 1;
      if (doubleByte) {
        if (i + 1 >= c.sourceLength) break;  // a lone first byte: ends in double-byte mode
        u = dbcsPair(*table, b, s[i + 1]);
        used = 2;
      } else {
        u = table->singleRow[b];
      }
      if (!out.fits(1)) {
        targetFull(c);
        return out.written();
      }
      out.put(u);
      i += used;
    }
    if (doubleByte) incomplete(c);
    return out.written();
  }

  // ASCII double-byte → UCS-2: a lead byte takes the next byte with it. A lead byte at the end of
  // the input sets 1000094/101.
  static unsigned long asciiDbcsToUcs2(_VeDuConverter &c) {
    const auto *table = static_cast<const CoDbcsTable *>(c.converter->table_);
    const uint8_t *s = bytesOf(c.source);
    UnitWriter out(c.target, c.targetSize);
    unsigned long i = 0;
    while (i < c.sourceLength) {
      uint8_t b = s[i];
      uint16_t u;
      unsigned long used = 1;
      if (table->rowIndex[b] != 0) {
        if (i + 1 >= c.sourceLength) {
          incomplete(c);
          break;
        }
        u = dbcsPair(*table, b, s[i + 1]);
        used = 2;
      } else {
        u = table->singleRow[b];
      }
      if (!out.fits(1)) {
        targetFull(c);
        break;
      }
      out.put(u);
      i += used;
    }
    return out.written();
  }

  // EUC → UCS-2: 0x8E and 0x8F introduce code set 2 and 3 characters of the table's lengths,
  // any other byte above 0x80 pairs with the next byte, the rest are single bytes. A character
  // cut off by the end of the input sets 1000094/101.
  static unsigned long eucToUcs2(_VeDuConverter &c) {
    const auto *table = static_cast<const CoEucTable *>(c.converter->table_);
    const uint8_t *s = bytesOf(c.source);
    UnitWriter out(c.target, c.targetSize);
    unsigned long i = 0;
    while (i < c.sourceLength) {
      uint8_t b = s[i];
      uint16_t u = kReplacement;
      unsigned long used = 1;
      if (b > 0x80) {
        unsigned long trail = 1;  // bytes after the first
        if (b == 0x8E) trail = table->cs2Length;
        if (b == 0x8F) trail = table->cs3Length;
        if (trail > 0) {
          if (c.sourceLength - i - 1 < trail) {
            incomplete(c);
            break;
          }
          uint32_t key = b;
          for (unsigned long k = 1; k < trail; ++k) key = key << 8 | s[i + k];
          const uint16_t *row = coFindEucRow(*table, key);
          if (row) u = row[s[i + trail]];
          used = trail + 1;
        }  // an introducer of an unused code set is one undefined byte
      } else {
        u = table->singleRow[b];
      }
      if (!out.fits(1)) {
        targetFull(c);
        break;
      }
      out.put(u);
      i += used;
    }
    return out.written();
  }

  // UTF-8 → UCS-2, well-formed sequences only (invariant 3).
  static unsigned long utf8ToUcs2(_VeDuConverter &c) {
    const uint8_t *s = bytesOf(c.source);
    UnitWriter out(c.target, c.targetSize);
    unsigned long i = 0;
    while (i < c.sourceLength) {
      if (c.sourceLength - i >= 8 && out.fits(8)) {
        // Eight ASCII bytes at once.
        if ((load_u64le(s + i) & 0x8080808080808080ULL) == 0) {
          out.putAscii8(s + i);
          i += 8;
          continue;
        }
      }
      uint8_t lead = s[i];
      unsigned trail;
      uint32_t value, minimum;
      if (lead < 0x80) {
        trail = 0, value = lead, minimum = 0;
      } else if (lead < 0xC0) {
        invalid(c);  // a continuation byte without a lead byte
        break;
      } else if (lead < 0xE0) {
        trail = 1, value = lead & 0x1F, minimum = 0x80;
      } else if (lead < 0xF0) {
        trail = 2, value = lead & 0x0F, minimum = 0x800;
      } else if (lead < 0xF8) {
        trail = 3, value = lead & 0x07, minimum = 0x10000;
      } else if (lead < 0xFC) {
        trail = 4, value = lead & 0x03, minimum = 0x200000;
      } else if (lead < 0xFE) {
        trail = 5, value = lead & 0x01, minimum = 0x4000000;
      } else {
        invalid(c);  // 0xFE and 0xFF never occur in UTF-8
        break;
      }
      bool bad = false, cut = false;
      for (unsigned k = 1; k <= trail; ++k) {
        if (i + k >= c.sourceLength) {
          cut = true;
          break;
        }
        uint8_t next = s[i + k];
        if ((next & 0xC0) != 0x80) {
          bad = true;
          break;
        }
        value = value << 6 | (next & 0x3F);
      }
      if (bad || (!cut && value < minimum)) {
        invalid(c);
        break;
      }
      if (cut) {
        incomplete(c);
        break;
      }
      if (value > 0x10FFFF) value = kReplacement;
      unsigned units = value > 0xFFFF ? 2 : 1;
      if (!out.fits(units)) {
        targetFull(c);
        break;
      }
      if (units == 2) {
        out.put(static_cast<uint16_t>(0xD800 + ((value - 0x10000) >> 10)));
        out.put(static_cast<uint16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
      } else {
        out.put(static_cast<uint16_t>(value));
      }
      i += trail + 1;
    }
    return out.written();
  }

  // UCS-2 → UTF-8. A high surrogate must be followed by a low one (1000092/101 otherwise;
  // 1000094/101 when the input ends after it), and a low surrogate without a high one before it
  // is refused as well (1000092/101). A character that does not fit sets 1000093/203.
  static unsigned long ucs2ToUtf8(_VeDuConverter &c) {
    const uint8_t *s = bytesOf(c.source);
    uint8_t *t = bytesOf(c.target);
    unsigned long units = c.sourceLength / 2;
    unsigned long written = 0;
    unsigned long j = 0;
    while (j < units) {
      uint32_t cp = load_u16le(s + 2 * j);
      unsigned long used = 1;
      if (cp >= 0xD800 && cp < 0xDC00) {
        if (j + 1 >= units) {
          incomplete(c);
          break;
        }
        uint32_t low = load_u16le(s + 2 * j + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
          invalid(c);
          break;
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        used = 2;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        invalid(c);
        break;
      }
      unsigned long need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      if (t == nullptr || written + need > c.targetSize) {
        targetFull(c);
        break;
      }
      written += coEncodeUtf8(cp, t + written);
      j += used;
    }
    return written;
  }

  static void platformFailure(_VeDuConverter &c, int err) {
    switch (err) {
    case EINVAL: incomplete(c); break;
    case EBADF: fail(c, CO_CONV_ERR_DESCRIPTOR, CO_CONV_CLASS_INVALID_DATA); break;
    case E2BIG: targetFull(c); break;
    default: invalid(c); break;  // EILSEQ and anything unexpected
    }
  }

  // The opened platform conversion (invariant 5).
  static unsigned long platform(_VeDuConverter &c) {
    iconv_t cd = static_cast<iconv_t>(c.converter->platformDescriptor_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(c.source);
    size_t inLeft = c.source ? c.sourceLength : 0;
    char *out = c.target;
    size_t outLeft = c.target ? c.targetSize : 0;
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      platformFailure(c, errno);
    } else if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
      platformFailure(c, errno);
    }
    return static_cast<unsigned long>(out - c.target);
  }
};

// ---------------------------------------------------------------------------------------------
// CoClConverterABase

CoClConverterABase::CoClConverterABase(const CoClCCSID &source, const CoClCCSID &target)
    : source_(source), target_(target), platformDescriptor_(kNoDescriptor),
      routine_(&CoConverterRoutines::error) {}

CoClConverterABase::~CoClConverterABase() { closePlatformConversion(); }

const CoClCCSID &CoClConverterABase::getSourceCCSID() const { return source_; }
const CoClCCSID &CoClConverterABase::getTargetCCSID() const { return target_; }

bool CoClConverterABase::isSupported() const { return routine_ != &CoConverterRoutines::error; }

bool CoClConverterABase::usesExternalOrErrorRoutine() const {
  return routine_ == &CoConverterRoutines::platform || routine_ == &CoConverterRoutines::error;
}

bool CoClConverterABase::requiresExternalICONVRoutine() const {
  return usesExternalOrErrorRoutine();
}

unsigned long CoClConverterABase::convertBytes(char *target, unsigned long targetSize,
                                               const char *source, unsigned long sourceLength) {
  clearError();
  return runRoutine(target, targetSize, source, sourceLength);
}

unsigned long CoClConverterABase::runRoutine(char *target, unsigned long targetSize,
                                             const char *source, unsigned long sourceLength) {
  // A null buffer counts as an empty one.
  _VeDuConverter call{this, target, target ? targetSize : 0, source, source ? sourceLength : 0};
  return routine_(call);
}

void CoClConverterABase::setErrorRoutine() {
  closePlatformConversion();
  table_ = nullptr;
  routine_ = &CoConverterRoutines::error;
}

bool CoClConverterABase::openPlatformConversion() {
  closePlatformConversion();
  // A CCSID without a row has the name "???", which glibc would read as the locale's character
  // set; such a pair is not supported.
  if (!source_.isValid() || !target_.isValid()) return false;
  iconv_t cd = iconv_open(platformName(target_), platformName(source_));
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  platformDescriptor_ = cd;
  return true;
}

void CoClConverterABase::closePlatformConversion() {
  if (platformDescriptor_ != kNoDescriptor) {
    iconv_close(static_cast<iconv_t>(platformDescriptor_));
    platformDescriptor_ = kNoDescriptor;
  }
}

void CoClConverterABase::initCodePage2Unicode() {
  setErrorRoutine();
  const uint16_t ccsid = source_.getCCSID();
  if (ccsid == CoClCCSID::CCSID_UTF8) {
    routine_ = &CoConverterRoutines::utf8ToUcs2;
    return;
  }
  if (ccsid == CoClCCSID::CCSID_UCS2 || ccsid == CoClCCSID::CCSID_UCS2_LITTLE_ENDIAN) {
    routine_ = &CoConverterRoutines::copy;
    return;
  }
  if (ccsid == CoClCCSID::CCSID_UCS2_BIG_ENDIAN) {
    routine_ = &CoConverterRoutines::swap;
    return;
  }
  if (const CoSbcsTable *t = coFindSbcsTable(ccsid)) {
    table_ = t;
    routine_ = &CoConverterRoutines::sbcsToUcs2;
    return;
  }
  const uint16_t dbcs = ccsid == 5026 ? 930 : ccsid == 5035 ? 939 : ccsid;
  if (const CoDbcsTable *t = coFindDbcsTable(dbcs)) {
    table_ = t;
    routine_ = t->ebcdic ? &CoConverterRoutines::ebcdicDbcsToUcs2
                         : &CoConverterRoutines::asciiDbcsToUcs2;
    return;
  }
  const uint16_t euc = ccsid == 954 ? 33722 : ccsid;
  if (const CoEucTable *t = coFindEucTable(euc)) {
    table_ = t;
    routine_ = &CoConverterRoutines::eucToUcs2;
    return;
  }
  if (openPlatformConversion()) routine_ = &CoConverterRoutines::platform;
}

void CoClConverterABase::initUnicode2CodePage() {
  setErrorRoutine();
  const uint16_t ccsid = target_.getCCSID();
  if (ccsid == 500 || ccsid == 850) {
    if (const CoUcs2SbcsTable *t = coFindUcs2SbcsTable(ccsid)) {
      table_ = t;
      routine_ = &CoConverterRoutines::ucs2ToSbcs;
      return;
    }
  }
  if (ccsid == CoClCCSID::CCSID_ISO_8859_1) {
    routine_ = &CoConverterRoutines::lowByte;
    return;
  }
  if (ccsid == CoClCCSID::CCSID_UTF8) {
    routine_ = &CoConverterRoutines::ucs2ToUtf8;
    return;
  }
  if (ccsid == CoClCCSID::CCSID_UCS2) {
    routine_ = &CoConverterRoutines::copy;
    return;
  }
  if (openPlatformConversion()) routine_ = &CoConverterRoutines::platform;
}

bool CoClConverterABase::isUCS2LittleEndianId(const char *bytes) {
  return bytes && bytesOf(bytes)[0] == 0xFF && bytesOf(bytes)[1] == 0xFE;
}

bool CoClConverterABase::isUCS2BigEndianId(const char *bytes) {
  return bytes && bytesOf(bytes)[0] == 0xFE && bytesOf(bytes)[1] == 0xFF;
}

const char *CoClConverterABase::getUCS2HostEndianId() { return getUCS2LittleEndianId(); }
const char *CoClConverterABase::getUCS2LittleEndianId() { return "\xFF\xFE"; }
const char *CoClConverterABase::getUCS2BigEndianId() { return "\xFE\xFF"; }

// ---------------------------------------------------------------------------------------------
// The one-stage converters

CoClCodePage2UnicodeConverter::CoClCodePage2UnicodeConverter(const CoClCCSID &source)
    : CoClConverterABase(source, CoClCCSID(CoClCCSID::CCSID_UCS2)) {
  initCodePage2Unicode();
}

unsigned long CoClCodePage2UnicodeConverter::getMaximumSizeForLength(unsigned long length) const {
  return 2 * length;
}

CoClUnicode2CodePageConverter::CoClUnicode2CodePageConverter(const CoClCCSID &target)
    : CoClConverterABase(CoClCCSID(CoClCCSID::CCSID_UCS2), target) {
  initUnicode2CodePage();
}

unsigned long CoClUnicode2CodePageConverter::getMaximumSizeForLength(unsigned long length) const {
  return getTargetCCSID().getCCSID() == CoClCCSID::CCSID_UTF8 ? 4 * length : 2 * length;
}

// ---------------------------------------------------------------------------------------------
// The two-stage converters

namespace {
const unsigned long kInitialBufferSize = 4096;
}

CoClCodePage2CodePageConverter::CoClCodePage2CodePageConverter(const CoClCCSID &source,
                                                               const CoClCCSID &target)
    : CoClConverterABase(CoClCCSID(CoClCCSID::CCSID_UCS2), target), toUnicode_(source) {
  initUnicode2CodePage();
  buffer_ = new (std::nothrow) char[kInitialBufferSize];
  if (buffer_ == nullptr) {
    setErrorRoutine();
    setError(CO_CONV_ERR_NO_MEMORY, CO_CONV_CLASS_OUT_OF_MEMORY);
    return;
  }
  bufferSize_ = kInitialBufferSize;
}

CoClCodePage2CodePageConverter::~CoClCodePage2CodePageConverter() { delete[] buffer_; }

const CoClCCSID &CoClCodePage2CodePageConverter::getSourceCCSID() const {
  return toUnicode_.getSourceCCSID();
}

bool CoClCodePage2CodePageConverter::isSupported() const {
  return CoClConverterABase::isSupported() && toUnicode_.isSupported();
}

unsigned long CoClCodePage2CodePageConverter::getMaximumSizeForLength(unsigned long length) const {
  return getTargetCCSID().getCCSID() == CoClCCSID::CCSID_UTF8 ? 4 * length : 2 * length;
}

bool CoClCodePage2CodePageConverter::requiresExternalICONVRoutine() const {
  return usesExternalOrErrorRoutine() || toUnicode_.requiresExternalICONVRoutine();
}

unsigned long CoClCodePage2CodePageConverter::convertBytes(char *target, unsigned long targetSize,
                                                           const char *source,
                                                           unsigned long sourceLength) {
  clearError();
  if (source == nullptr) sourceLength = 0;
  // The UCS-2 form of n source bytes takes at most 2n bytes for every built-in routine.
  if (sourceLength > ULONG_MAX / 2 || bufferSize_ < 2 * sourceLength) {
    delete[] buffer_;
    bufferSize_ = 0;
    buffer_ = sourceLength > ULONG_MAX / 2 ? nullptr : new (std::nothrow) char[2 * sourceLength];
    if (buffer_ == nullptr) {
      setErrorRoutine();
      setError(CO_CONV_ERR_NO_MEMORY, CO_CONV_CLASS_OUT_OF_MEMORY);
      return 0;
    }
    bufferSize_ = 2 * sourceLength;
  }
  unsigned long middle = toUnicode_.convertBytes(buffer_, bufferSize_, source, sourceLength);
  if (toUnicode_.getError().isError()) {
    // Invariant (4): nothing reached the target; the caller sees the first half's error here.
    setError(toUnicode_.getError());
    return 0;
  }
  clearError();
  return runRoutine(target, targetSize, buffer_, middle);
}

CoClCodePage2UTF8Converter::CoClCodePage2UTF8Converter(const CoClCCSID &source)
    : CoClCodePage2CodePageConverter(source, CoClCCSID(CoClCCSID::CCSID_UTF8)) {}
