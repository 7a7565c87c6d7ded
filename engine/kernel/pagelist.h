// List records of the session datasets and the page-list codec shared by the access lists, the
// deletion lists and the query occurrence lists.
#pragma once
#include <cstdint>
#include <vector>

#include "services/buffer/zebsyscb.h"

// List records: 1,024 bytes at most, little-endian.
//   0  int16 used length       8 int16 list number   10 char[8] list name
//   18 int16 sequence number   28 int16 highest sequence (record 0 only)
// Page lists: record 0 also holds 'F' at 32, the index id at 36, the first directory block's
// sequence and offset at 46 and 48, and its data from 50; the other records from 30.
//   directory block: int16 items (at most 32), int16 next block's sequence, int16 its offset
//     (0: none), 2 zero bytes, then per page 12 bytes {int32 first document number of the page,
//     int16 sequence and int16 offset of the page entry, 4 zero bytes};
//   page entry: 12 bytes, byte 10 the state ('0' no bit set, '1' every bit set, 'X' the page's
//     bytes up to its last non-zero byte follow), byte 11 the number of stored bytes - 1 (0 for
//     '0' and '1').
constexpr int QSX_LIST_RECORD = 1024;
constexpr int QSX_LIST_DATA0 = 50;
constexpr int QSX_LIST_DATA = 30;
constexpr int QSX_DIR_ITEMS = 32;
constexpr int QSX_PAGE_BYTES = 256;
constexpr int QSX_PAGE_DOCS = 2048;

// Writes a list record header: bytes 0 to 29 (the rest of them zero).
void qsx_list_header(uint8_t *record, int16_t listNumber, const char name8[8], int16_t sequence,
                     uint16_t usedLength);
// The 12-byte key of a list record.
void qsx_list_key(uint8_t key[12], int16_t listNumber, const char name8[8], int16_t sequence);

// One page of a list as the writer takes it and the reader gives it.
struct QSXPageEntry {
  int32_t page = 0;          // page number: documents 2048 page ... 2048 page + 2047
  char state = '0';          // '0', '1', 'X'
  uint8_t count = 0;         // stored bytes - 1 ('X')
  const uint8_t *bytes = nullptr; // the stored bytes ('X'), valid until the next read
};

// Collects pages in ascending order and encodes the list records.
class QSXPageListWriter {
public:
  QSXPageListWriter(int16_t listNumber, const char name8[8], const char indexId8[8]);
  // Adds a page from its 256-byte map (state from the bits). False for a page not above the
  // previous one.
  [[nodiscard]] bool addPage(int32_t page, const uint8_t map[QSX_PAGE_BYTES]);
  // Adds a page of state '0' or '1'.
  [[nodiscard]] bool addState(int32_t page, char state);
  // The records, each with its used length at 0.
  [[nodiscard]] std::vector<std::vector<uint8_t>> encode() const;
  // Releases the list's records and puts the new ones into the session's datasets. Returns the
  // highest return code of the puts (0 when all went in).
  [[nodiscard]] int write(Zebsyscb *cb) const;

private:
  struct Page {
    int32_t page;
    char state;
    std::vector<uint8_t> bytes;
  };
  int16_t listNumber_;
  char name_[8];
  char indexId_[8];
  std::vector<Page> pages_;
};

// Reads a page list from the session's datasets, page by page. Every count, sequence and offset
// is checked against the used length of its record: a damaged list ends the request with "PT001"
// (trace "X0103"), never a read past a record; a missing record with "RA099".
class QSXPageListReader {
public:
  QSXPageListReader(Zebsyscb *cb, int16_t listNumber, const char name8[8]);
  // 0 and the next page, or 1 at the end of the list.
  [[nodiscard]] int next(QSXPageEntry *entry);
  // The record 0 fields.
  char format() const { return format_; }
  const uint8_t *indexId() const { return indexId_; }

private:
  const uint8_t *record(int16_t sequence, int slot);
  [[noreturn]] void damaged(int16_t sequence, int16_t offset);
  uint16_t usedOf(int16_t sequence) const;
  Zebsyscb *cb_;
  int16_t listNumber_;
  char name_[8];
  uint8_t records_[2][QSX_LIST_RECORD];
  int16_t inHand_[2] = {-1, -1};
  uint16_t used_[2] = {0, 0};
  bool started_ = false;
  char format_ = 0;
  uint8_t indexId_[8] = {};
  int16_t highest_ = 0;
  int16_t dirSeq_ = 0, dirOff_ = 0; // the current directory block
  int dirItems_ = 0, dirNext_ = 0;
  uint32_t blocksSeen_ = 0;
  int32_t lastPage_ = -1;
};
