// qsxjcpgd: code-page mapping between CCSIDs and the n-gram engine's code-page index.
#include "engine/server/vltcpgsupport.h"

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjcpgd";

// One row of a one-way mapping: lookups match only the first member, so the reverse direction
// needs a table of its own.
struct Pair {
  uint16_t from;
  uint16_t to;
};

// CCSID to engine code page.
const Pair kToEngine[] = {{932, 1},  {942, 1},  {943, 1},   {5039, 1}, {950, 2},
                          {949, 3},  {970, 3},  {1363, 3},  {1381, 4}, {1383, 4},
                          {850, 5},  {819, 7},  {1252, 8},  {500, 15}, {1208, 34},
                          {954, 35}};

// Engine code page to CCSID: one CCSID for each code page an existing index can have.
const Pair kFromEngine[] = {{1, 942},   {2, 950},   {3, 949},   {4, 1381},  {5, 850},
                            {7, 819},   {8, 1252},  {10, 5026}, {11, 5035}, {12, 937},
                            {13, 933},  {14, 1388}, {15, 500},  {34, 1208}};

// Language codes: 6011 ENU, 10564 JAP, 11438 KOR, 4030 CHT, 4029 CHS.
const Pair kLanguage[] = {{500, 6011},   {819, 6011},   {850, 6011},   {1208, 6011},
                          {1252, 6011},  {932, 10564},  {942, 10564},  {943, 10564},
                          {954, 10564},  {5026, 10564}, {5035, 10564}, {5039, 10564},
                          {933, 11438},  {949, 11438},  {970, 11438},  {1363, 11438},
                          {937, 4030},   {950, 4030},   {1381, 4029},  {1383, 4029},
                          {1388, 4029}};

// Scans linearly and returns the first match, so a second row with the same key would never be
// reached. A missing key gives nullptr, which each caller must test before it reads the row.
template <size_t N> const Pair *find(const Pair (&table)[N], uint16_t key) {
  for (const Pair &p : table)
    if (p.from == key) return &p;
  return nullptr;
}

} // namespace

// Several CCSIDs share one code page, so a round trip can change the CCSID: 943 gives 1, and
// mapFromVLTCodepage turns 1 into 942.
char QSXVLTCpgSupport::mapVLTCodepage(QSXCCSID ccsid) {
  QSXFunctionTrace trace(25, 1, "mapVLTCodepage");
  const Pair *p = find(kToEngine, ccsid);
  if (!p) QSX_THROW_WARNING(kModule, "QSXVLTCpgSupport::mapVLTCodepage(QSXCCSID)", 1073);
  return static_cast<char>(p->to);
}

QSXCCSID QSXVLTCpgSupport::mapFromVLTCodepage(char codepage) {
  QSXFunctionTrace trace(25, 1, "mapFromVLTCodepage");
  // Going through unsigned char avoids sign extension where char is signed: byte 0xF0 is looked up
  // as 240, not 65520.
  const Pair *p = find(kFromEngine, static_cast<unsigned char>(codepage));
  if (!p) QSX_THROW_WARNING(kModule, "QSXVLTCpgSupport::mapFromVLTCodepage(char)", 1073);
  return static_cast<QSXCCSID>(p->to);
}

// The language table covers every CCSID that the other two tables accept or return, for example
// code page 10 to 5026 to 10564; a CCSID added there needs a row here too.
uint16_t QSXVLTCpgSupport::codepageToLang(QSXCCSID ccsid) {
  QSXFunctionTrace trace(25, 1, "codepageToLang");
  const Pair *p = find(kLanguage, ccsid);
  if (!p) QSX_THROW(kModule, "QSXVLTCpgSupport::codepageToLang(QSXCCSID)", 1073);
  return p->to;
}
