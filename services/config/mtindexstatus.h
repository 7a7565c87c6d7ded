// The status of an index in the master table, QSXMtIndexStatus.
#pragma once
#include <cstdint>

// One byte in a master-table entry, 32 bits in the master file; never renumbered.
enum QSXMtIndexStatus : uint8_t {
  QSXNOT_USED = 0,
  QSXPREPARED = 1,
  QSXACTIVE = 2,
  QSXQUERIES_YES = 3,
  QSXSUSPENDED = 4,
  QSXACTIVE_SOON = 5,
  QSXSTOPPING = 6,     // set on every entry when the daemon stops
  QSXFAMILYZQN = 7,    // index of the second index family (read-only)
  QSXFAMILYZQK = 8     // index of the third index family (read-only)
};
