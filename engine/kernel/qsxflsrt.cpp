// qsxflsrt: the file sort.
//
// Purpose: sorts a work file of fixed-length records (behind an optional header) into a second
// work file: loads that fit the caller's buffer are sorted and written back over their place,
// then merged into the output; a single load goes straight to the output.
//
// Invariants:
//   (1) At most 512 runs: a 513th load fails with "UPS19" before anything is merged.
//   (2) A trailing partial record is never counted or written.
//   (3) Both files are closed on every path.
// Failure leaves the input holding whatever sorted loads were written back.
#include "engine/kernel/filesort.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/kernel/tempfiles.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxflsrt";
constexpr int kMaxRuns = 512;

// Writes n bytes at `offset` (-1: the end) in pieces a 16-bit length can carry.
bool writeAll(QSXFileHandle h, int32_t offset, const uint8_t *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t piece = n - done > 0xFFFF ? 0xFFFF : n - done;
    int32_t at = offset < 0 ? -1 : offset + static_cast<int32_t>(done);
    if (qsx_file_write(&at, static_cast<uint16_t>(piece), data + done, h) != 0) return false;
    done += piece;
  }
  return true;
}

// Reads up to n bytes at offset in pieces; the count read, or -1 on a read error.
int64_t readUpTo(QSXFileHandle h, int32_t offset, uint8_t *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    int32_t piece = static_cast<int32_t>(n - done > 0x40000000 ? 0x40000000 : n - done);
    int rc = qsx_file_read(offset + static_cast<int32_t>(done), &piece, data + done, h);
    if (rc == QSX_FILE_EOF) break;
    if (rc != 0 && rc != QSX_FILE_SHORT_READ) return -1;
    done += static_cast<size_t>(piece);
    if (rc == QSX_FILE_SHORT_READ) break;
  }
  return static_cast<int64_t>(done);
}

// A record of a load with its first 16 bytes as two big-endian keys (the second 0 for a record
// of less than 16 bytes).
struct KeyedRecord {
  uint64_t key, key2;
  const uint8_t *record;
};

// Eight bytes read in memory order as the number whose order is their byte order.
inline uint64_t bigEndianKey(uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

// Sorts `count` records of `buffer` (records of at least 8 bytes ordered as unsigned bytes) by
// their keys, `compare` deciding between equal keys, into `out`.
void sortKeyed(KeyedRecord *keyed, const uint8_t *buffer, int32_t count, int32_t recordLength,
               QSXRecordCompare compare, uint8_t *out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *r = buffer + static_cast<size_t>(i) * recordLength;
    uint64_t k = 0, k2 = 0;
    std::memcpy(&k, r, 8);
    if (recordLength >= 16) std::memcpy(&k2, r + 8, 8);
    keyed[i] = {bigEndianKey(k), bigEndianKey(k2), r};
  }
  std::sort(keyed, keyed + count, [compare](const KeyedRecord &a, const KeyedRecord &b) {
    if (a.key != b.key) return a.key < b.key;
    return a.key2 != b.key2 ? a.key2 < b.key2 : compare(a.record, b.record) < 0;
  });
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(out + static_cast<size_t>(i) * recordLength, keyed[i].record, static_cast<size_t>(recordLength));
}

} // namespace

int qsxflsrt_sort_file(const char *inputName, const char *outputName, int32_t recordLength,
                       int32_t headerLength, int32_t bufferSize, uint8_t *buffer,
                       uint8_t *workArea, Zebsyscb *cb, QSXRecordCompare compare, char *reason,
                       bool bytewise) {
  g_trace_write(cb, "UPS00", nullptr, 0, kModule, __LINE__, 0);
  const char *why = nullptr;
  char mergeReason[8] = {};
  int result = 0;
  QSXFileHandle in = qsx_temp_file_open(inputName, CO_KOPEN_UPDATE, cb);
  QSXFileHandle out = in >= 0 ? qsx_temp_file_open(outputName, CO_KOPEN_CREATE, cb) : -1;
  std::vector<uint8_t *> ptrs;
  std::vector<KeyedRecord> keyed;
  const bool keyedSort = bytewise && recordLength >= 8;
  int32_t starts[kMaxRuns], counts[kMaxRuns];
  int runs = 0;
  int32_t perLoad = recordLength > 0 ? bufferSize / recordLength : 0;
  int32_t size = 0;
  if (in < 0 || out < 0) {
    result = 11;
    why = "UPS13";
  } else if (perLoad <= 0) {
    result = 8;
    why = "UPS19";
  } else {
    try {
      if (keyedSort) keyed.resize(static_cast<size_t>(perLoad));
      else ptrs.resize(static_cast<size_t>(perLoad));
    } catch (const std::bad_alloc &) {
      result = 10;
      why = "UPS11";
    }
  }
  if (!why && qsx_file_size(&size, in) != 0) {
    result = 8;
    why = "UPS16";
  }
  if (!why && headerLength > 0) {
    std::vector<uint8_t> header(static_cast<size_t>(headerLength));
    if (readUpTo(in, 0, header.data(), header.size()) != headerLength) {
      result = 8;
      why = "UPS17";
    } else if (!writeAll(out, 0, header.data(), header.size())) {
      result = 11;
      why = "UPS18";
    }
  }
  int32_t offset = headerLength;
  bool single = false;
  while (!why && offset < size) {
    if (runs == kMaxRuns) { // invariant (1)
      result = 8;
      why = "UPS19";
      break;
    }
    int64_t got = readUpTo(in, offset, buffer, static_cast<size_t>(perLoad) * static_cast<size_t>(recordLength));
    if (got < 0) {
      result = 8;
      why = "UPS17";
      break;
    }
    int32_t count = static_cast<int32_t>(got / recordLength); // invariant (2)
    if (count == 0) break;
    if (keyedSort) {
      sortKeyed(keyed.data(), buffer, count, recordLength, compare, workArea);
    } else {
      for (int32_t i = 0; i < count; ++i) ptrs[static_cast<size_t>(i)] = buffer + static_cast<size_t>(i) * recordLength;
      qsx_sort_pointers(ptrs.data(), count, recordLength, compare);
      for (int32_t i = 0; i < count; ++i)
        std::memcpy(workArea + static_cast<size_t>(i) * recordLength, ptrs[static_cast<size_t>(i)],
                    static_cast<size_t>(recordLength));
    }
    int64_t next = static_cast<int64_t>(offset) + static_cast<int64_t>(count) * recordLength;
    bool ended = got < static_cast<int64_t>(perLoad) * recordLength || next + recordLength > size;
    starts[runs] = offset;
    counts[runs] = count;
    ++runs;
    if (runs == 1 && ended) {
      single = true;
      break;
    }
    if (!writeAll(in, offset, workArea, static_cast<size_t>(count) * recordLength)) {
      result = 11;
      why = "UPS18";
      break;
    }
    offset = static_cast<int32_t>(next);
    if (ended) break;
  }
  if (!why && runs > 1) {
    std::vector<uint8_t *>().swap(ptrs);
    std::vector<KeyedRecord>().swap(keyed);
    result = qsx_merge_runs(out, in, runs, recordLength, starts, counts, bufferSize, buffer,
                            workArea, compare, mergeReason);
    if (result != 0) why = mergeReason;
  } else if (!why && single && counts[0] > 0) {
    if (!writeAll(out, -1, workArea, static_cast<size_t>(counts[0]) * recordLength)) {
      result = 11;
      why = "UPS18";
    }
  }
  if (reason) std::memset(reason, 0, 8);
  if (why) {
    if (reason) std::memcpy(reason, why, 5);
    g_trace_write(cb, why, nullptr, 0, kModule, __LINE__, 137);
  }
  (void)qsx_file_close(&in); // invariant (3)
  (void)qsx_file_close(&out);
  g_trace_write(cb, "UPS99", nullptr, 0, kModule, __LINE__, 255);
  return result;
}
