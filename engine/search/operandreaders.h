// The private state of the operand readers and of the result list writer of the query
// evaluation, shared by its modules (qsxsr43, qsxsr43a, qsxsr43b) only.
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "engine/search/operandlists.h"

constexpr int QSX_OCC_RECORD = 1024;
constexpr int QSX_OCC_HEADER = 32;     // list record header; data of later records start here
constexpr int QSX_OCC_FIRST_DIR = 50;  // first directory block in record 0
constexpr int QSX_OCC_LINK = 20;       // int16 in the header: next record of the same chain
constexpr int QSX_OCC_DIR_HEAD = 8;
constexpr int QSX_OCC_DIR_ENTRY = 12;
constexpr int QSX_OCC_DIR_MAX = 32;
constexpr int32_t QSX_NO_SLICE = 0x7FFFFFFF;

// Reading a list in the directory and data-item layout ("ACCSOCCL", "ACCSDELS", "IQRYOCCL",
// "QURYOCCL") by slice and section. Every offset and count is checked against the used length of
// its record (a damaged list ends with "SR890").
struct QSXPageCursor {
  int16_t listNumber = 0;
  char name[8] = {};
  uint8_t rec[2][QSX_OCC_RECORD];
  int16_t inHand[2] = {-1, -1};
  uint16_t used[2] = {0, 0};
  bool started = false;
  bool noSlices = false;  // descriptor kind 'S' or no list: empty everywhere
  bool exhausted = false;
  int16_t highest = 0;
  int16_t dirSeq = 0, dirOff = 0; // current directory block
  int dirItems = -1, dirIdx = 0;
  uint32_t blocksSeen = 0;
  // The slice found by the last seek.
  int32_t slice = -1;
  int16_t itemSeq = 0, itemOff = 0, itemCount = 0;
  // The section walk within that slice.
  int16_t walkSeq = -1, walkOff = 0, walkLeft = 0, walkSection = 0;
  // Position data of the current section item.
  int16_t posSeq = -1, posOff = 0;
  int32_t posLeft = 0;
  QSXOccTuple posPrev;
  QSXOccTuple posFrom;  // the tuple last asked for: every tuple decoded before the slot's lies below it
};

// One section entry of a word's occurrence list "SQRYOCCL" and the record of its DOX list that
// the read stream delivered last (the look-ahead).
struct QSXWordSectionEntry {
  int16_t section;
  int32_t reference[2]; // primary, update; -1 none
  int32_t next;         // slice of the look-ahead record (QSX_NO_SLICE: the list ended)
  int32_t asked;        // the slice asked for last
  uint32_t value;       // the look-ahead record's value (COX address)
  uint8_t copy;         // copy whose list is read
  int16_t order;        // a word set's entry: its place in load order (chooses its read stream)
  bool started;         // the stream was started
  bool suspended;       // the stream stopped behind the look-ahead (continue with 'Y')
  uint8_t map[QSX_SLICE_BYTES];
};

// The reader of one word.
struct QSXWordCursor {
  QSXWordSectionEntry *entries = nullptr; // kernel storage, grown only
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t at = 0;            // entry reached in the current slice
  int32_t loadedEntry = -1;  // entry and slice whose bitmap the slot's read descriptor holds
  int32_t loadedSlice = -1;
  int32_t coxAddress = -1;   // position list of the loaded entry and slice
  int16_t stream = 1;
  // A word set: the occurrence list numbers of its words (the execution list's), their entries
  // loaded one word after the other and then ordered by section. Its entries share the read
  // streams and restart them ('N') at the slice wanted, never continue them.
  const int16_t *setLists = nullptr;
  int16_t setCount = 0;
  bool set = false;
  QSXKBlockHeader *doxArea = nullptr;  // two DOX slice entries
  QSXKBlockHeader *coxArea = nullptr;  // QSX_POSITION_TUPLES tuples
  int32_t coxIndex = 0;      // next tuple of the area
  int32_t coxReadFor = -1;   // address the area was read from
  bool coxMore = false;      // rc 4: more tuples follow
  QSXOccTuple coxFrom;       // the tuple last asked for: every tuple before coxIndex lies below it
  uint64_t coxFloor = 0;     // tuple key: no tuple of the list lies from it up to the area's first
  bool sieve = false;        // only the documents of `wanted` are read by position
  uint8_t wanted[QSX_SLICE_BYTES] = {};
  int32_t opening = QSX_POSITION_TUPLES; // tuples asked by a read that begins a document
};

// Reader state of one slot.
struct QSXSlotReader {
  QSXPageCursor page;
  QSXWordCursor word;
};

// Readers (qsxsr43a).
// Prepares the slot's reader for a new evaluation (keeps its buffers).
void qsx_reader_open(Zebsyscb *cb, QSXOperandSlot *slot, int16_t stream);
// Prepares a word-set slot's reader (slot kind 'S') for the `count` occurrence lists of `lists`,
// which stay valid for the evaluation.
void qsx_reader_open_set(Zebsyscb *cb, QSXOperandSlot *slot, const int16_t *lists, int16_t count);
// Fills slot->read for slice `slice` and section `section` (0: whole document) and sets
// slot->nextSection and slot->nextSlice.
void qsx_reader_slice(Zebsyscb *cb, QSXOperandSlot *slot, int32_t slice, int16_t section);
// Leaves in slot->tuple the first tuple of the current read descriptor at or after `from`
// (document 0x7FFF when there is none).
void qsx_reader_tuple(Zebsyscb *cb, QSXOperandSlot *slot, const QSXOccTuple &from);
// The tuples in hand from the one qsx_reader_tuple answered last on (8-byte entries as the
// position area holds them, that answer first): their number, 0 when there are none (a kind
// other than a word, or no answer). Valid until the slot is read again.
int32_t qsx_reader_in_hand(QSXOperandSlot *slot, const uint8_t **entries);
// Limits the slot's position reads to the documents of `wanted` (a slice bit map; null: all of
// them): the positions of the other documents are passed over undecoded. The tuples in hand are
// dropped, so the next tuple asked reads the list again. `firstMatch`: the reader's caller takes
// only each document's first match, so a read that begins a document asks for a short portion
// (QSX_OPENING_TUPLES); the reads that go on in the document ask for full ones.
void qsx_reader_want(QSXOperandSlot *slot, const uint8_t *wanted, bool firstMatch = false);
// Frees the reader's buffers.
void qsx_reader_free(Zebsyscb *cb, QSXOperandSlot *slot);

// Writer (qsxsr43b).
struct QSXResultWriter;
// Starts the result list `listNumber` / `name` for slices [first, end): descriptor kind, unit
// code, the index identifier; `ownList`: the list exists and is read by this evaluation, so the
// new directory begins in a new record behind it.
void qsx_writer_start(Zebsyscb *cb, QSXOperandCommon *common, int16_t listNumber,
                      const char name8[8], char kind, uint8_t unitCode, int32_t first,
                      int32_t end, bool ownList);
// Frees the writer.
void qsx_writer_free(Zebsyscb *cb, QSXOperandCommon *common);

// Trace and abend of the evaluation: trace `traceId` with the call-site code and abend `reason`.
[[noreturn]] void qsx_eval_abend(Zebsyscb *cb, const char *reason, const char *traceId,
                                 const char *site, int rc, const char *module, int line);
