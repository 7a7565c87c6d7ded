// Word-processor reader support: the end of reading and the code page 850 character forms.
//
// The 850 forms come from the common library's published tables (819 to UCS-2, UCS-2 to 850),
// built once on first use; no character of either code page is typed here.
#include "formats/wpsupport.h"

#include "common/codepage/tables.h"

void WpInput::finish(unsigned char **cursor) {
  in_.sync();
  unsigned char *p = nullptr;
  unsigned long len = 0;
  input_.getSegmentAtPosition(p, len);
  if (cursor) *cursor = p;
}

unsigned char wpUcs2To850(uint16_t u) {
  const CoUcs2SbcsTable *to = coFindUcs2SbcsTable(850);
  const CoSbcsTable *back = coFindSbcsTable(850);
  if (!to || !back) return 0;
  uint8_t b = to->rows[static_cast<unsigned>(to->rowIndex[u >> 8]) * 256 + (u & 0xFF)];
  // Row 0 and unmapped cells hold the substitution byte: only a round trip is a real match.
  return back->toUcs2[b] == u && u != 0 ? b : 0;
}

namespace {

struct IsoTable {
  unsigned char to850[96]; // ISO 8859-1 0xA0-0xFF
  IsoTable() {
    const CoSbcsTable *iso = coFindSbcsTable(819);
    for (unsigned i = 0; i < 96; ++i) {
      uint16_t u = iso ? iso->toUcs2[0xA0 + i] : static_cast<uint16_t>(0xA0 + i);
      unsigned char b = wpUcs2To850(u);
      to850[i] = b ? b : 0x20;
    }
  }
};

} // namespace

unsigned char wpIsoTo850(unsigned char c) {
  static const IsoTable table;
  return c >= 0xA0 ? table.to850[c - 0xA0] : c;
}
