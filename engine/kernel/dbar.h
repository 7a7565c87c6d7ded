// The dataset access record QSXDBAR of a session's index access and the session's search control
// block: the two blocks that the table layers and the search runtime share.
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// One table slot of the access record: {name "QSXDIC00" ..., opened table name, table control
// block (null while the table is not open)}. Byte layout: 100 bytes, name at 0, opened name at
// 8, control block pointer at 96.
struct QSXDBARSlot {
  char name[8];
  char openedName[8];
  void *table;
};

// Table kinds in slot order; a slot number is kind × 4 + copy (0 copy 00, 1 10, 2 20, 3 30).
enum QSXTableKind : int {
  QSX_KIND_DIC = 0, QSX_KIND_DOX = 1, QSX_KIND_COX = 2, QSX_KIND_CAN = 3, QSX_KIND_FIX = 4,
  QSX_KIND_DIX = 5, QSX_KIND_DEX = 6, QSX_KIND_ADX = 7, QSX_KIND_DIL = 8
};
constexpr int QSX_DBAR_SLOTS = 36;

// The dataset access record: a kernel storage block (storage name "QSXDBAR "), cb->dbar.
// Memory only; the comments give the fields' byte offsets.
struct QSXDBAR {
  QSXKBlockHeader header;
  int16_t length;            // 0: 3732
  uint8_t listKey[12];       // 8: list key {list number ("AC" at set-up), name (the index id at
                             //    set-up), sequence 0}
  int16_t accessListNumber;  // 20: list number of the access lists
  int16_t cv16;              // 22: control value 16 of the document-occurrence table
  int32_t cv17;              // 24: control value 17: at least 1
  char accessState;          // 28: 'Q' search access, 'A' update access
  char firstDB;              // 29: 'A', 'B', '0'
  uint8_t primaryStamp[8];   // 30: control value 11 of PDOX
  char secondDB;             // 38: '1', '2', '0'
  char stampCheck;           // 39: 'N' turns the block stamp checks off
  int32_t primaryHighest;    // 40: control value 14 of PDOX
  uint8_t updateStamp[8];    // 44: control value 11 of UDOX
  int32_t updateHighest;     // 52: control value 14 of UDOX
  int32_t zero104;           // 104
  int32_t zero108;           // 108
  char canFixOpen;           // 112: 'Y' the CAN and FIX tables are open
  char coxUsed;              // 113: 'Y' the COX tables are used
  char options[6];           // 116: '4', 'N', 'Y', 'Y', 'Y', 'N'
  int16_t docIdLength;       // 122: -1 variable
  char none[8];              // 124: "NONE    "
  QSXDBARSlot slots[QSX_DBAR_SLOTS]; // 132
};

// Allocates and sets up the access record of cb (cb->dbar) for an index id (8 characters):
// 3732, "AC", the id, the options, "NONE    ", the 36 slot names ("QSXDIC00" ... "QSXDIL30").
// Returns 0, or 12 when storage is short (cb->dbar stays null).
[[nodiscard]] int qsx_dbar_create(Zebsyscb *cb, const char indexId8[8]);
// Frees cb->dbar (null does nothing).
void qsx_dbar_free(Zebsyscb *cb);
// The slot number of a table kind and copy (0-3).
constexpr int qsx_dbar_slot(QSXTableKind kind, int copy) { return static_cast<int>(kind) * 4 + copy; }

// The session's search control block "*SEARCH CONTROL*" (session block offset 116). Memory only;
// the comments give the fields' byte offsets. The search runtime uses further fields of its own.
struct QSXSearchControl {
  QSXKBlockHeader header;   // 0
  char lastCode[4];         // 40: code of the last request handled
  int16_t lastRc;           // 44: its return code
  char phase;               // 46: 'Q' set up, 'M' result stored, 0 none
  char wordListState;       // 47
  char queryId[8];          // 52: query identification
  char evaluation;          // 60: GETL: 'C' when the token C followed the query number
  int16_t highestList;      // 62
  char resultOption;        // 64: 'Y': PURQ also closes the dataset of "SQRYOCCL"
  uint8_t *quresult;        // 76: the QURESULT record of the newest query, if kept
  uint8_t *listBuffer;      // 108: record buffer of the list being read (GETL)
  uint16_t scanStart;       // 132
  uint16_t scanEnd;         // 134
  uint16_t scanNext;        // 136
  char scanKind;            // 138
  int32_t scanFirst;        // 140
  int32_t scanSecond;       // 144
  int16_t queryNumber;      // 152
  int16_t field154;         // 154
  int32_t rangeFirst;       // 164
  int32_t rangeLast;        // 168
  // GETL continuation: the next entry to copy.
  int32_t nextEntry;
  // GETL: what the slices of one result-list read share, kept while the session's dataset change
  // stamp is listStamp: the query's QURESULT record, its document list's record 0 and the list
  // record in hand (listBuffer points at listRecord while a read goes on). Fixed size.
  uint64_t listStamp;             // 0: nothing kept
  int16_t listQuery;              // the query the records belong to
  uint8_t listResult[56];
  uint8_t listHead[60];
  uint8_t listRecord[3032];

  // Query set-up, parse and word retrieval. GETL and PURQ give offsets 60, 108 and 168-171 other
  // meanings, so each use has its own field: a GETL between two GETW portions frees no parse
  // stack and moves no GETW position.
  char evaluationWanted;          // 60 (set-up): 'Y' lets the set-up end the query
  const uint8_t *operatorTable;   // 68: the constant operator table
  const uint8_t *rowMap;          // 72: character -> one-based operator-table row
  uint8_t *operatorList;          // 84: record buffer of QUROPRTR (1024 bytes)
  uint8_t *argumentList;          // 88: record buffer of QUARGUML (1024 bytes)
  uint8_t *pendingList;           // 92: record buffer of QURYPNDL (1024 bytes)
  uint8_t *wordList;              // 100: record buffer of QURWORDL
  int32_t wordListRecordSize;     // 104
  void *operatorStack;            // 108 (parse): set only while a parse runs
  void *operandStack;             // 112: set only while a parse runs
  void *resultStack;              // 116: result stack of the reductions and the word lookup
  void *restrictionList;          // 120: restriction list of the execution
  void *executionList;            // 124: execution list block of the execution
  const char *scanBase;           // 128: first byte of the query expression
  int32_t wordSequence;           // 148: word sequence counter
  char lastOperator[2];           // 156: last operator taken off the operator stack
  int16_t wordsFound;             // 158: GETW/GETX/GETY: words of the argument found
  int16_t parseWork;              // 160
  int16_t getwRecord;             // 168 (GETW): word-list record of an interrupted copy
  int16_t getwOffset;             // 170 (GETW): its offset
};
// The session's search control block, created (zeroed, scan kind 0xFF) when the session has
// none. Null when storage is short or no session exists.
[[nodiscard]] QSXSearchControl *qsx_search_control(Zebsyscb *cb);
