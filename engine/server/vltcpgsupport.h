// qsxjcpgd: QSXVLTCpgSupport, the fixed mappings between the server's CCSIDs and the n-gram
// engine's code-page index 1-36, and from a CCSID to the language an n-gram index records.
#pragma once
#include <cstdint>

#include "services/records/string.h"

// No state: three static lookups in fixed tables. The first two tables are not inverse: the
// host double-byte code pages 10 to 14 map back to a CCSID although no CCSID maps to them, and
// code page 35 (CCSID 954) has no way back.
class QSXVLTCpgSupport {
public:
  // The engine code page of a CCSID; QSXWarningException 1073 for a CCSID outside the table.
  static char mapVLTCodepage(QSXCCSID ccsid);
  // The CCSID of an engine code page; QSXWarningException 1073 for one outside the table.
  static QSXCCSID mapFromVLTCodepage(char codepage);
  // The language code of a CCSID; QSXException 1073 (not a warning) outside the table.
  static uint16_t codepageToLang(QSXCCSID ccsid);
};
