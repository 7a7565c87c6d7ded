// The coded character set identifier CoClCCSID.
//
// Design: a CoClCCSID is a 16-bit number and a lazily resolved pointer to its row of the
// generated code-page table (tables/ccsid_table.cpp). The table is sorted by CCSID, so a number
// is resolved by binary search; a name is matched, without case, against the rows in table
// order, so the first row that carries a code page answers for its name (the row of 850 for
// "IBM850", 13488 for "UCS-2").
//
// Invariants: (1) row 0 of the table is the unknown row (CCSID 0, "???", no flags); (2) the rows
// ascend strictly by CCSID; (3) once resolved, the row pointer never changes.
#include "common/codepage/ccsid.h"

#include <algorithm>
#include <strings.h>

#include "common/codepage/converter.h"

namespace {

const CoCodePageRow &unknownRow() { return coCodePageTable[0]; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at `p`, reduced to its low 16 bits.
uint16_t lowDecimal(const char *p) {
  uint32_t v = 0;
  for (; isDigit(*p); ++p) v = (v * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFF;
  return static_cast<uint16_t>(v);
}

}  // namespace

const CoCodePageRow *coFindCodePageRow(uint32_t ccsid) {
  const CoCodePageRow *begin = coCodePageTable;
  const CoCodePageRow *end = coCodePageTable + coCodePageTableSize;
  const CoCodePageRow *it = std::lower_bound(
      begin, end, ccsid, [](const CoCodePageRow &r, uint32_t c) { return r.ccsid < c; });
  return it != end && it->ccsid == ccsid ? it : nullptr;
}

CoClCCSID::CoClCCSID(const char *text) {
  if (text == nullptr) return;
  if (isDigit(text[0])) {
    ccsid_ = lowDecimal(text);
    determineName();
    return;
  }
  for (unsigned i = 0; i < coCodePageTableSize; ++i) {
    if (strcasecmp(text, coCodePageTable[i].name) == 0) {
      row_ = &coCodePageTable[i];
      ccsid_ = static_cast<uint16_t>(row_->ccsid);
      return;
    }
  }
  const char *digit = text;
  while (*digit && !isDigit(*digit)) ++digit;
  ccsid_ = lowDecimal(digit);
  row_ = &unknownRow();
}

void CoClCCSID::determineName() {
  const CoCodePageRow *r = coFindCodePageRow(ccsid_);
  row_ = r ? r : &unknownRow();
}

const CoCodePageRow &CoClCCSID::row() const {
  if (row_ == nullptr) const_cast<CoClCCSID *>(this)->determineName();
  return *row_;
}

const char *CoClCCSID::getName() const { return row().name; }
int CoClCCSID::isASCII() const { return (row().flags & CO_CPFLAG_ASCII) != 0; }
int CoClCCSID::isEBCDIC() const { return (row().flags & CO_CPFLAG_EBCDIC) != 0; }
int CoClCCSID::isDBCS() const { return (row().flags & CO_CPFLAG_DBCS) != 0; }
int CoClCCSID::isUnicode() const { return (row().flags & CO_CPFLAG_UNICODE) != 0; }

bool CoClCCSID::isValid() const { return ccsid_ != 0 && &row() != &unknownRow(); }

bool CoClCCSID::isUnicodeLittleEndian() const {
  return ccsid_ == CCSID_UCS2 || ccsid_ == CCSID_UCS2_LITTLE_ENDIAN;
}

bool CoClCCSID::isUnicodeBigEndian() const { return ccsid_ == CCSID_UCS2_BIG_ENDIAN; }

bool CoClCCSID::operator==(CoEnCCSID other) const {
  auto hostUcs2 = [](uint16_t c) -> uint16_t {
    return c == CCSID_UCS2_LITTLE_ENDIAN ? uint16_t(CCSID_UCS2) : c;
  };
  return hostUcs2(ccsid_) == hostUcs2(other);
}

uint16_t CoClCCSID::getCCSIDForUCS2EndianId(const char *mark) {
  if (CoClConverterABase::isUCS2BigEndianId(mark)) return CCSID_UCS2_BIG_ENDIAN;
  if (CoClConverterABase::isUCS2LittleEndianId(mark)) return CCSID_UCS2_LITTLE_ENDIAN;
  return 0;
}
