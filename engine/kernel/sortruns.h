// The in-memory steps of the kernel's file sort: sorting record pointers and merging sorted runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernel/fileprim.h"

// Compare routine over two records: negative, 0 or positive.
typedef int (*QSXRecordCompare)(const void *a, const void *b);

// Sorts `count` record pointers by their records (non-recursive quicksort; the larger part is
// stacked and the smaller done first, so the 40-range stack never overflows). Equal records
// terminate; the order among them is not kept.
void qsx_sort_pointers(uint8_t **array, int32_t count, int32_t recordLength,
                       QSXRecordCompare compare);

// Writes n bytes at `offset` (-1: the end) of `h` in one call. False when the write fails or its
// end would reach 2^31 bytes (nothing is written then).
[[nodiscard]] bool qsx_sort_write(QSXFileHandle h, int32_t offset, const uint8_t *data, size_t n);

// Merges `runCount` sorted runs of fixed-length records of the input file (run i from byte
// runStart[i], runRecords[i] records) into the output file at its end, through `inputArea` of
// `bufferSize` bytes and at most 1 MiB of `outputBuffer` (of `bufferSize` bytes). Equal records come out in run order. Returns 0, or 8
// with `reason` (8 bytes) holding "UPS11" no storage for the run table, "UPS16" seek failed,
// "UPS17" read failed or cut short, "UPS18" write failed, "UPS19" a run's slice of the input
// area cannot hold one record.
[[nodiscard]] int qsx_merge_runs(QSXFileHandle output, QSXFileHandle input, int32_t runCount,
                                 int32_t recordLength, const int32_t *runStart,
                                 const int32_t *runRecords, int32_t bufferSize,
                                 uint8_t *inputArea, uint8_t *outputBuffer,
                                 QSXRecordCompare compare, char reason[8]);
