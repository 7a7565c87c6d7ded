// qsxri42: the word phase of a reorganisation. Merges the old primary's and the update copy's
// dictionaries word by word into the new copy's DIC, DOX and COX under the renumbering of the
// document-list phase, and writes the word list "kovunw".
#pragma once
#include <cstdint>

struct Wubrcpo;

// Runs the word phase with the reorganisation control record (service and storage blocks,
// dataset result area, emptied-units count and last-moved number of the document-list phase).
// Reads the "WUBPDLU " and "WUBUDLU " unit records and uses "WUBSECR " records of dataset
// QSXSDZ01 as scratch. Returns 0, 16 with "RI201" (storage) or 8 with the reason id (RI202 to
// RI226, RI301 to RI307, RI401 to RI406, RI501 to RI505) in `reason` (5 characters). The tables
// and "kovunw" are closed and the phase's storage freed on every path; only the new copy (the
// letter other than the current primary's) is written.
[[nodiscard]] int qsxri42(Wubrcpo *ctl, char *reason);

// Word order of the dictionaries: words of one width bytewise, the shorter first on an equal
// prefix; a single-byte word (`single` true) against a double-byte word (big-endian 16-bit units)
// is widened first. Negative, 0, positive.
int ri42CompareWords(const uint8_t *a, uint32_t aLength, bool aSingle, const uint8_t *b, uint32_t bLength,
                     bool bSingle);
