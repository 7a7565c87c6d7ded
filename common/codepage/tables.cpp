// Lookups in the built-in conversion tables of the code-page converters.
//
// The tables themselves are generated static data (tables/, written by gen/mkcptables.cpp from
// the published code pages that glibc iconv and ICU carry). Every table list is sorted by CCSID
// and searched by binary search; the EUC row keys are sorted too. All of it is read-only, so any
// thread may use it at any time.
#include "common/codepage/tables.h"

#include <algorithm>

namespace {

template <typename T> const T *findByCcsid(const T *begin, unsigned count, uint16_t ccsid) {
  const T *end = begin + count;
  const T *it = std::lower_bound(begin, end, ccsid,
                                 [](const T &entry, uint16_t c) { return entry.ccsid < c; });
  return it != end && it->ccsid == ccsid ? it : nullptr;
}

}  // namespace

const CoSbcsTable *coFindSbcsTable(uint16_t ccsid) {
  return findByCcsid(coSbcsTables, coSbcsTableCount, ccsid);
}

const CoUcs2SbcsTable *coFindUcs2SbcsTable(uint16_t ccsid) {
  return findByCcsid(coUcs2SbcsTables, coUcs2SbcsTableCount, ccsid);
}

const CoDbcsTable *coFindDbcsTable(uint16_t ccsid) {
  return findByCcsid(coDbcsTables, coDbcsTableCount, ccsid);
}

const CoEucTable *coFindEucTable(uint16_t ccsid) {
  return findByCcsid(coEucTables, coEucTableCount, ccsid);
}

const uint16_t *coFindEucRow(const CoEucTable &table, uint32_t key) {
  const uint32_t *end = table.rowKeys + table.rowCount;
  const uint32_t *it = std::lower_bound(table.rowKeys, end, key);
  if (it == end || *it != key) return nullptr;
  return table.rows + static_cast<size_t>(it - table.rowKeys) * 256;
}
