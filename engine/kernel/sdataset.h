// Session datasets: keyed record stores on work files that hold a session's lists, the dataset
// directory of a session, and the dataset message table.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXSDataset;
struct QSXSESCB;

// One dataset definition (constant data). Memory only.
//   byte layout (40 bytes): name, slots, buckets, rebalance interval, compaction threshold,
//   int16, pool size, maximum record length, logical work-file name, int16.
struct QSXSDDefinition {
  char name[9];              // "XXXSDD01", "XXXSDMY*" ...
  int16_t slots;
  int16_t buckets;
  int16_t rebalanceInterval;
  int16_t compactionThreshold;
  int32_t poolSize;
  uint16_t maxRecordLength;
  char logicalName[9];       // the registered work file
};
// The definition of a dataset id, by the five characters after its three-character prefix; the
// default ("SDMY*") when none matches.
[[nodiscard]] const QSXSDDefinition *qsxsd_definition(const char *datasetId);

// The dataset block, reused by every dataset operation of a control block (cb->sdBlock).
// Memory only; the comments give the fields' byte offsets.
struct QSXSDBlock {
  Zebsyscb *cb;              // 0
  uint8_t rc;                // 8: highest severity posted in the operation
  uint8_t reason;            // 9: highest reason posted
  char datasetId[8];         // 16
  uint8_t key[12];           // 24
  uint8_t *record;           // 40
  uint16_t recordLength;     // 44
  int16_t operation;         // 46: 1 open, 2 get, 3 put, 4 release, 7 close
  int16_t pending[2];        // 124: pending message numbers, ended by 0
  const void *slots[6];      // 128: insert pointers of the pending message
  QSXSESCB *session;         // 192
  int16_t prefixLength;      // 196: key bytes compared (12 unless a release sets it)
};

// One entry of a session's dataset directory.
//   byte layout (12 bytes): id (8), open flag, open mode, close mode, open at sign-on.
struct QSXSDDirEntry {
  char id[8];
  char open;       // 'Y' open, 'N' closed
  char openMode;   // 'N': start empty; other: read the existing file
  char closeMode;  // 'N': delete the file at close; other: keep it
  char atSignOn;   // 'Y': opened by SIGN
};

// The session's dataset directory (session block offset 128) with the open datasets.
struct QSXSDDirectory {
  static constexpr int kDatasets = 12;
  QSXSDDirEntry entries[kDatasets];
  QSXSDataset *open[kDatasets];   // the open dataset of each entry, or null
  uint64_t changeStamp;           // stamp of the last open, put, release or close; 0 none yet
};

// Directory functions: 0 create the directory and open the sign-on datasets; 1 open the sign-on
// datasets (name null) or the named one; 7 close every open dataset or the named one; 8 as 7,
// then free the directory. Other functions answer 8, a name that maps to no dataset 4; otherwise
// the highest return code of the opens or closes.
[[nodiscard]] int qsx_dataset_control(Zebsyscb *cb, int function, const char *datasetId);
// The directory index (0-11) of the dataset that holds a record key, or -1.
[[nodiscard]] int qsxsd_dataset_of_key(Zebsyscb *cb, const uint8_t key[12]);

// The dataset operations. Each returns the operation's return code (the highest severity of
// the dataset messages it posted, 0 when none) and leaves the reason in cb->sdBlock->reason.
// Conditions the message table marks for abort end the request through g_abend_func.
//
// Opens a dataset of the session (open mode 'N': empty, otherwise the existing work file).
[[nodiscard]] int qsxsd01_open_dataset(Zebsyscb *cb, const char *datasetId, int idLength,
                                       char openMode);
// Gets the record of a key: into *record (bufferLength bytes, the copy stops there: SD009),
// or with *record null into a new kernel storage block of the record's length (the caller frees
// it with rel_stor). getMode 24 requires the exact key; getMode 20 takes the first record at
// or above the key whose first 8 key bytes (the list name) are the same. The record's used
// length (little-endian int16) is at offset 0.
[[nodiscard]] int qsxsd02_get_record(Zebsyscb *cb, const uint8_t key[12], uint8_t **record,
                                     uint16_t bufferLength, int getMode);
// Puts a record (used length at 0, key at 8): replaces the record of its key (SD012, rc 4) or
// adds a new one.
[[nodiscard]] int qsxsd03_put_record(Zebsyscb *cb, const uint8_t *record);
// Releases every record whose first prefixLength (1-12) key bytes equal the key's.
[[nodiscard]] int qsxsd04_release_records(Zebsyscb *cb, const uint8_t key[12], int prefixLength);
// Closes a dataset (close mode 'N': the file is deleted, otherwise written and kept).
[[nodiscard]] int qsxsd07_close_dataset(Zebsyscb *cb, const char *datasetId, int idLength,
                                        char closeMode);
// The reason code of the last operation.
[[nodiscard]] int qsxsd_reason(Zebsyscb *cb);
// The session's change stamp: every open, put, release or close of one of its datasets gives it
// a new value, never given before in the process (directories replaced included); 0 while the
// session has no datasets. Two equal non-zero stamps mean no record of the session changed.
[[nodiscard]] uint64_t qsxsd_change_stamp(Zebsyscb *cb);

// Issues the pending messages of the block (table of 33 rows: issue, print, abort as marked)
// and answers the block's reason code.
int qsxsd99_issue(QSXSDBlock *block);
// Ends the request with reason "CSA2A" and the second reason ("OPEN", "READ", ...).
[[noreturn]] void qsxsd40_abend(QSXSDBlock *block, const char *secondReason);
// Sets message `number` pending with its inserts and issues it at once.
int qsxsd_post(QSXSDBlock *block, int number, const void *insert1 = nullptr,
               const void *insert2 = nullptr);
// Closes every dataset and frees the directory and the dataset block of cb (engine clean-up;
// files of 'N' datasets are deleted).
void qsxsd_free_all(Zebsyscb *cb);
