// Code-page bytes to host-order UCS-2 through the common library's converters.
//
// The converter answers partial output with an error record; this wrapper turns the record
// into a framework code and drops the partial output, so a caller sees the whole text or none
// of it. UCS-2 input of an odd byte count is refused before conversion (the converters would
// keep or drop the odd byte silently).
#include "platform/textanalysis/ucs2conv.h"

#include "common/codepage/converter.h"
#include "platform/textanalysis/errors.h"

ZylClUCS2Converter::ZylClUCS2Converter() = default;
ZylClUCS2Converter::~ZylClUCS2Converter() = default;

uint32_t ZylClUCS2Converter::convert(const char *bytes, size_t length, const ZylClCCSID &ccsid) {
  count_ = 0;
  const uint16_t cp = ccsid.getCCSID();
  if (!converter_ || ccsid_ != cp) {
    converter_.reset();
    ccsid_ = 0;
    if (cp == 0) return ZYL_ERR_DOC_UNSUPPORTED_CCSID;
    converter_.reset(new CoClCodePage2UnicodeConverter(CoClCCSID(CoClCCSID::CoEnCCSID(cp))));
    ccsid_ = cp;
  }
  if (!converter_->isSupported()) return ZYL_ERR_DOC_UNSUPPORTED_CCSID;
  if (length == 0) return 0;
  const bool ucs2 = cp == ZylClCCSID::UCS2 || cp == ZylClCCSID::UCS2_BIG_ENDIAN ||
                    cp == ZylClCCSID::UCS2_LITTLE_ENDIAN;
  if (ucs2 && length % 2 != 0) return ZYL_ERR_DOC_INPUT_CUT;
  if (length > 2ull * kMaxUnits) return ZYL_ERR_DOC_BUFFER_LIMIT;

  // Every converter to UCS-2 writes at most two bytes per input byte.
  const size_t room = length;
  if (units_.size() < room) units_.resize(room);
  char *target = reinterpret_cast<char *>(units_.data());
  unsigned long written =
      converter_->convertBytes(target, static_cast<unsigned long>(room * 2), bytes,
                               static_cast<unsigned long>(length));
  const _VeDuError &e = converter_->getError();
  if (e.isError()) {
    switch (e.errorId) {
      case CO_CONV_ERR_INVALID_INPUT: return ZYL_ERR_DOC_INVALID_INPUT;
      case CO_CONV_ERR_INCOMPLETE: return ZYL_ERR_DOC_INPUT_CUT;
      case CO_CONV_ERR_NOT_SUPPORTED:
      case CO_CONV_ERR_DESCRIPTOR: return ZYL_ERR_DOC_UNSUPPORTED_CCSID;
      case CO_CONV_ERR_NO_MEMORY: return ZYL_ERR_OUT_OF_MEMORY;
      default: return ZYL_ERR_DOC_INTERNAL;
    }
  }
  if (written % 2 != 0) return ZYL_ERR_DOC_INTERNAL;
  if (written / 2 > kMaxUnits) return ZYL_ERR_DOC_BUFFER_LIMIT;
  count_ = written / 2;
  return 0;
}
