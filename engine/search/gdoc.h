// The deletion-candidate request GDOC: the caller's parameter block, the request handler and the
// routines of the deletion list rebuild.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/kernel/pagelist.h"
#include "services/buffer/zebsyscb.h"

// The caller's parameter block of GDOC. It is registered with the session's handle table under
// QSX_BLOCK_GDOC_PARMS and its handle stands in the 4 bytes at offset L - 4 of the data area (L
// being the area's int16 length, the offset counted from the length field). Memory only; GDOC
// reads and updates it during the call.
struct QSXGdocParms {
  const uint8_t *identifiers = nullptr; // next identifier record {int16 L = 2 + id length, id}
  int32_t count = 0;                    // identifier records left; GDOC decrements it
  int32_t value1 = 0;                   // stored in CANDDELS record 0 by the first call
  int32_t value2 = 0;
  char firstCall = 'N';                 // 'Y': create a new CANDDELS
  char lastCall = 'N';                  // 'Y': rebuild the deletion list and drop CANDDELS
  uint32_t length = 0;                  // bytes of identifier records at `identifiers`; GDOC
                                        // never reads past them and lowers it as it advances
};

// Handler of GDOC in the session request table. No output; return code 0 on success. Every
// failure ends the request through g_abend_func with its group ("GDA10" ... "GDA80") as reason
// and its point ("GD100" ...) as trace point, after the clean-up of the candidate list:
//   GDA60/GD600 no identifiers (count 0 or less), or a handle that names no live parameter block
//   GDA50/GD555 the document id lookup failed; GD556 an identifier record that is shorter than its
//               length field, runs past the caller's data or cannot fit the batch buffer
//   GDA80/GD801 a document number above the highest of the index
//   GDA20, GDA30, GDA40, GDA10: reads, writes, positioning and releases of the lists.
// REQUIRES: a signed-on session with a search access. One thread per session.
int qsxgdocn_get_document(Zebsyscb *cb);

// Sorts n int32 document numbers ascending in place (n below 65536): quicksort with an explicit
// stack of 16 ranges, the middle element as pivot, the smaller part sorted next and the larger
// stacked, so the stack never overflows.
void qsxgdocn_sort_numbers(int32_t *numbers, int32_t n);

// One slice of a deletion list as the rebuild produces it.
struct QSXGdocPage {
  int32_t page = 0;
  char state = '0';            // '0', '1', 'X'
  std::vector<uint8_t> bytes;  // 'X': the bitmap up to its last non-zero byte
};
// Encodes the new deletion list "NEWSDELS" (1,024-byte records, data from offset 50 in every
// record): record 0 carries 'F' at 32 and indexId8 at 36 and names the first directory block at
// 46/48; a directory block of 8 + 12 x count bytes is reserved for each group of at most 32
// slices where it fits, else at 50 of a new record; a slice's entry (12 bytes, or 12 + stored
// bytes for 'X') goes where it fits, else into a new record. Each record carries its used length
// at 0, record 0 the highest record number at 28. Pages must be ascending.
[[nodiscard]] std::vector<std::vector<uint8_t>> qsxgdocn_encode_deletions(
    int16_t listNumber, const char indexId8[8], const std::vector<QSXGdocPage> &pages);

// The record writer that GDOC and the rebuild use for every list record they put (the session
// dataset put by default). A test may install another one to fail a chosen write; null restores
// the default. Process wide.
typedef int (*QSXGdocPutRecord)(Zebsyscb *cb, const uint8_t *record);
void qsxgdocn_set_record_writer(QSXGdocPutRecord put);
