// The code-page tables of the string module, built once (on first use, thread-safe) from the
// common library's published single-byte tables: the 500/819 byte tables, the plug-in
// conversion rows, the rows of g_conv_tab and reverse (Unicode → byte) lookups. A pair whose
// source page the common library does not carry keeps its bytes (a zero row).
#include "services/records/cptables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/codepage/tables.h"
#include "services/records/string.h"

unsigned short g_conv_tab[QSX_CONV_TAB_ROWS][256];

namespace qsxcp {
namespace {

struct Reverse {
  bool known = false;
  std::vector<std::pair<uint16_t, uint8_t>> map; // sorted by Unicode; first byte wins
};

const Reverse &reverseOf(uint16_t ccsid) {
  static std::mutex mu;
  static std::map<uint16_t, Reverse> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(ccsid);
  if (it != cache.end()) return it->second;
  Reverse &r = cache[ccsid];
  if (const CoSbcsTable *t = coFindSbcsTable(ccsid)) {
    r.known = true;
    for (int b = 0; b < 256; ++b) {
      uint16_t u = t->toUcs2[b];
      if (u == 0xFFFD) continue;
      r.map.emplace_back(u, static_cast<uint8_t>(b));
    }
    std::stable_sort(r.map.begin(), r.map.end(),
                     [](const std::pair<uint16_t, uint8_t> &a,
                        const std::pair<uint16_t, uint8_t> &b) { return a.first < b.first; });
  }
  return r;
}

bool isControl(uint16_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0); }

uint8_t blankOf(uint16_t ccsid) { return QSXString::isCodepageEBCDIC(ccsid) ? 0x40 : 0x20; }

// The conversion of every byte of `from` into `to`: entry 0 keeps the byte. With `controlsToBlank`
// control characters other than byte 0 become the target's blank.
void buildRow(uint16_t from, uint16_t to, bool controlsToBlank, uint8_t *row) {
  std::memset(row, 0, 256);
  const CoSbcsTable *src = coFindSbcsTable(from);
  if (!src) return;
  for (int b = 1; b < 256; ++b) {
    uint16_t u = src->toUcs2[b];
    uint8_t out;
    if (controlsToBlank && isControl(u))
      out = blankOf(to);
    else
      (void)fromUnicode(to, u, out);
    row[b] = out;
  }
}

const uint16_t kJuxSource[kJuxRows] = {500, 273, 37,  277,  278,  280,  284,  285,  297,  437,
                                       860, 861, 863, 865,  871,  256,  819,  1252, 915,  878,
                                       1025, 1251, 1089, 1046, 1256, 420, 916, 1255, 424, 838};

uint16_t juxTargetOf(int row) {
  if (row < 18) return 850;
  if (row < 22) return 866;
  if (row < 26) return 864;
  if (row < 29) return 862;
  return 874;
}

// g_conv_tab: row → (source, target).
const struct {
  int row;
  uint16_t from, to;
} kConvRows[] = {{1, 437, 500},   {2, 273, 500},   {3, 37, 500},    {4, 274, 500},
                 {5, 275, 500},   {6, 277, 500},   {7, 278, 500},   {8, 280, 500},
                 {9, 281, 500},   {10, 282, 500},  {11, 284, 500},  {12, 285, 500},
                 {13, 297, 500},  {14, 871, 500},  {15, 860, 500},  {16, 863, 500},
                 {17, 865, 500},  {18, 819, 500},  {19, 259, 500},  {20, 500, 850},
                 {22, 905, 1026}, {23, 423, 875},  {24, 276, 500},  {25, 283, 500},
                 {26, 260, 500},  {27, 851, 875},  {28, 998, 875},  {29, 999, 1026},
                 {30, 861, 500},  {31, 915, 866},  {32, 878, 866},  {33, 1025, 866},
                 {34, 1089, 864}, {35, 1046, 864}};

struct Tables {
  uint8_t t500to819[256];
  uint8_t t819to500[256];
  uint8_t jux[kJuxRows][256];
  Tables() {
    buildRow(500, 819, false, t500to819);
    buildRow(819, 500, false, t819to500);
    for (int b = 0; b < 256; ++b) {
      // Both tables are complete; a zero entry (never expected) still keeps the byte.
      if (t500to819[b] == 0) t500to819[b] = static_cast<uint8_t>(b);
      if (t819to500[b] == 0) t819to500[b] = static_cast<uint8_t>(b);
    }
    t500to819[0] = t819to500[0] = 0;
    for (int r = 0; r < kJuxRows; ++r) buildRow(kJuxSource[r], juxTargetOf(r), false, jux[r]);
  }
};

const Tables &tables() {
  static const Tables t;
  return t;
}

// Fills g_conv_tab when the library is loaded.
struct ConvTabInit {
  ConvTabInit() {
    std::memset(g_conv_tab, 0, sizeof g_conv_tab);
    uint8_t row[256];
    for (const auto &c : kConvRows) {
      buildRow(c.from, c.to, true, row);
      for (int b = 0; b < 256; ++b) g_conv_tab[c.row][b] = row[b];
    }
  }
} convTabInit;

} // namespace

uint8_t substitutionByte(uint16_t ccsid) {
  if (QSXString::isCodepageEBCDIC(ccsid)) return 0x3F;
  if ((ccsid >= 437 && ccsid <= 874) || ccsid == 1125 || ccsid == 1131) return 0x7F;
  return 0x1A;
}

bool fromUnicode(uint16_t ccsid, uint16_t u, uint8_t &out) {
  const Reverse &r = reverseOf(ccsid);
  auto it = std::lower_bound(
      r.map.begin(), r.map.end(), u,
      [](const std::pair<uint16_t, uint8_t> &e, uint16_t key) { return e.first < key; });
  if (it != r.map.end() && it->first == u) {
    out = it->second;
    return true;
  }
  out = substitutionByte(ccsid);
  return false;
}

const uint8_t *table500to819() { return tables().t500to819; }
const uint8_t *table819to500() { return tables().t819to500; }

const uint8_t *juxRow(int row) {
  return row >= 0 && row < kJuxRows ? tables().jux[row] : nullptr;
}

int juxRowOf(uint16_t sourceCcsid) {
  for (int r = 0; r < kJuxRows; ++r)
    if (kJuxSource[r] == sourceCcsid) return r;
  return -1;
}

uint16_t juxTarget(int row) { return juxTargetOf(row); }

} // namespace qsxcp
