// The execution list block, the restriction table of its builder and the group table of its
// evaluation: the typed work blocks that the driver, the list builder, the operand evaluation and
// the positional matcher hand each other. Memory only (never stored), so they hold real pointers.
#pragma once
#include <cstdint>

#include "engine/kernel/resultlist.h"
#include "engine/kernel/utilities.h"

// Limits of one execution list: at most six steps (a continuation's partial result and a merged
// ancestor's operands included) and therefore at most six headers; the builder's table holds 11
// step slots and 43 candidates. A section header carries the node's section numbers (an operator
// record of 1,024 bytes holds fewer than 512). Passing a limit abends; nothing writes past it.
constexpr int QSX_EXEC_MAX_STEPS = 6;
constexpr int QSX_EXEC_MAX_HEADERS = 6;
constexpr int QSX_EXEC_STEP_SLOTS = 11;
constexpr int QSX_EXEC_CANDIDATES = 43;
constexpr int QSX_EXEC_MAX_SECTIONS = 512;
constexpr int QSX_EXEC_ENTRY = 36;
// The words a word-set step may hold: every word operand of one OR node's record (a record of
// 1,024 bytes holds fewer than 170 operands of 6 bytes).
constexpr int QSX_EXEC_MAX_SET = 170;

// One step: an operand to read and combine (in the list's byte layout 48 bytes: kind, position,
// 6 bytes, the 36-byte copy of the operand's list entry, which keeps the entry's offsets).
//   kind 'A': an argument; `entry` is its 36-byte QUARGUML entry (byte 0 'A' all documents, 'D'
//             deleted documents, else a word with '1' at 16 and its occurrence list at 18).
//   kind 'W': a word of an expanded argument; `entry` starts with its 20-byte QURWORDL word entry
//             (occurrence list number at 14).
//   kind 'I': an inner node; `entry` starts with its 20-byte QURYPNDL pending entry (state at 0,
//             'Z' no hits; evaluation mark at 1: 'I' in progress, that is the result of an earlier
//             header of the same list, 'R' resolved with its list "IQRYOCCL" number at 16).
//   kind 'X': the partial result of the node the list continues; `entry` starts with the node's
//             pending entry (its list "IQRYOCCL" number at 16).
//   kind 'S': a word set, the union of the document bitmaps of the words the list block names
//             (QSXExecList::wordSet); it has no positions. `entry` is unused.
struct QSXExecStep {
  char kind = 0;
  QSXListPosition pos{0, 0};
  uint8_t spare[6] = {};
  uint8_t entry[QSX_EXEC_ENTRY] = {};
};

// One list header. An operand list ('+', 'K', 'L', '^', '|', 'X', 'A', 'N', 'U', 'V', 'S', 'T')
// has `count` steps; a section list ('P', 'Q') has one step (steps[0]) and `count` section
// numbers in ascending order.
struct QSXExecHeader {
  char letter = 0;
  char state = 0;
  int16_t count = 0;
  QSXExecStep *steps[QSX_EXEC_MAX_STEPS] = {};
  int16_t sections[QSX_EXEC_MAX_SECTIONS] = {};

  bool isSectionList() const { return letter == 'P' || letter == 'Q'; }
  int16_t operandCount() const { return isSectionList() ? int16_t(1) : count; }
};

// The execution list block "QURY EXEC.LIST* " (search control block, executionList): the headers
// in evaluation order and the node the list computes (the result descriptor). The evaluation adds
// the documents found and the second total to the target's hit counts (target bytes 4 and 8); the
// driver writes the target back at `targetPos` when it marks the node resolved.
struct QSXExecList {
  char eye[16] = {'Q', 'U', 'R', 'Y', ' ', 'E', 'X', 'E', 'C', '.', 'L', 'I', 'S', 'T', '*', ' '};
  int16_t headerCount = 0;               // offset 30
  uint8_t target[20] = {};               // offset 32: the computed node's pending entry (copy):
                                         //   0 'R' the query result ("QURYOCCL"), else an
                                         //   intermediate ("IQRYOCCL"); 2 unit code; 16 list number
  QSXListPosition targetPos{0, 0};       // where the pending entry lies in QURYPNDL
  QSXExecHeader headers[QSX_EXEC_MAX_HEADERS];
  QSXExecStep steps[QSX_EXEC_STEP_SLOTS]; // the steps the headers point to
  int16_t stepCount = 0;
  // The word set of the list's 'S' step: the occurrence list numbers ("SQRYOCCL") of its words.
  int16_t wordSet[QSX_EXEC_MAX_SET] = {};
  int16_t wordSetCount = 0;
  struct QSXOperandCommon *operandCommon = nullptr; // the session's operand common block, kept
                                                    // between queries
};

// One candidate of the builder: a copy of a non-blank restriction-list entry.
struct QSXExecCandidate {
  int32_t value = 0;
  int16_t index = 0;  // restriction-list index, from 1
  char letter = ' ';
  uint8_t usable = 0; // 0 or 255
};

// The builder's restriction table "*** RESTTABLE ***" (one per session).
struct QSXRestTable {
  QSXListPosition operandPos{0, 0};
  QSXListPosition nodePendingPos{0, 0};
  QSXExecHeader *currentHeader = nullptr;
  int16_t nextSlot = 0;
  uint8_t *positionedPending = nullptr;
  char pairLetter = 0;
  struct PairOperand {
    QSXListPosition pos{0, 0};
    char kind = 0;
  } pair[2];
  char eye[17] = {'*', '*', '*', ' ', 'R', 'E', 'S', 'T', 'T', 'A', 'B', 'L', 'E', ' ', '*', '*', '*'};
  QSXExecCandidate candidates[QSX_EXEC_CANDIDATES];
  int16_t candidateCount = 0;
  QSXExecStep steps[QSX_EXEC_STEP_SLOTS];
  int16_t stepCount = 0;
  char operandKind = 0;
  uint8_t shared = 0;   // 255: the node's pending entry or an operand entry is shared ('M')
  uint8_t listKind = 0; // 0 section list, 255 operand list
  int32_t estimate = 0;
  int32_t factor = 0;
};

// One group of the evaluation (one header of the execution list), as the operand evaluation
// records it and the positional matcher reads it. Slots are numbered from 1.
struct QSXGroupEntry {
  const QSXExecHeader *header = nullptr;
  int16_t firstSlot = 0;   // slot of the group's first operand
  int16_t operandCount = 0; // 1 for a section group
  int16_t resultSlot = 0;  // slot that carries the group's result (the last group's: the query
                           // result slot)
  char operatorClass = 0;  // exec letter of the group's operator ('K', 'L', '+', '^', 'P', 'Q',
                           // '|', 'X')
  uint8_t unitCode = 0;    // unit code of the group's operator
  int16_t sectionBound = 32767; // lowest section bound of the combination
};

// The evaluation's group table (the operand evaluation's restriction table): the groups of the
// list being evaluated, the slice's whole-document result bitmap and the return-code byte.
struct QSXGroupTable {
  int16_t groupCount = 0;
  QSXGroupEntry groups[QSX_EXEC_MAX_HEADERS];
  uint8_t rc = 0;                 // highest return code of the result writes / dataset open
  int16_t positionLimit = 0;      // first group evaluated without positions (1-based)
  int16_t resultSlot = 0;         // slot of the query result
  uint8_t lastByte = 255;         // last bitmap byte of the slice's whole-document result
  alignas(8) uint8_t sliceBits[256] = {}; // the slice's whole-document result
  alignas(8) uint8_t maskBits[256] = {};  // documents that the positional filter kept
};
