// Slice bitmaps and their combination, the operand slots and readers of the query evaluation, and
// the writer of the query occurrence lists "QURYOCCL" / "IQRYOCCL".
#pragma once
#include <cstdint>

#include "engine/search/execlist.h"
#include "services/buffer/zebsyscb.h"

// ---- Slices -------------------------------------------------------------------------------------
// A slice is 2048 consecutive document numbers; its bitmap has 256 bytes, bit 0x80 >> k of byte j
// standing for document 8j + k of the slice. Operations work on 32 64-bit words.
constexpr int QSX_SLICE_BYTES = 256;
constexpr int QSX_SLICE_DOCS = 2048;
constexpr int16_t QSX_NO_SECTION = 0x7FFF; // no further section / slice / tuple

// The 12-byte slice descriptor that heads every bitmap in memory and every data item of a query
// occurrence list: {int16 section, 4 bytes 0, int16 position record, int16 position offset, kind,
// last byte}. kind '0' no document, '1' every document, 'X' a bitmap follows. A position pair
// (0, 0) or (-1, -1) means no position data.
struct QSXSliceDesc {
  int16_t section = 0;
  int16_t posRecord = -1;
  int16_t posOffset = -1;
  char kind = '0';
  uint8_t lastByte = 255;

  bool hasPositions() const {
    return !((posRecord == 0 && posOffset == 0) || (posRecord == -1 && posOffset == -1));
  }
};
constexpr int QSX_SLICE_DESC_BYTES = 12;

// A descriptor with its full bitmap.
struct QSXSlice {
  QSXSliceDesc d;
  alignas(8) uint8_t bits[QSX_SLICE_BYTES] = {};
};

// The empty descriptor {0, 0, 0, -1, -1, '0', 255} with a zero bitmap.
void qsx_slice_clear(QSXSlice *s);

// target op= operand over the 256 bytes.
void qsx_slice_xor(uint8_t *target, const uint8_t *operand);
void qsx_slice_or(uint8_t *target, const uint8_t *operand);
void qsx_slice_and(uint8_t *target, const uint8_t *operand);
// target = target AND NOT operand.
void qsx_slice_andnot(uint8_t *target, const uint8_t *operand);
// target = target AND (a XOR b XOR c), word by word.
void qsx_slice_and_masked(uint8_t *target, const uint8_t *a, const uint8_t *b, const uint8_t *c);
// True when any bit is set.
[[nodiscard]] bool qsx_slice_any(const uint8_t *bits);
// Index of the last non-zero byte (scanning down from 255), -1 for an empty bitmap.
[[nodiscard]] int qsx_slice_last_byte(const uint8_t *bits);
// Documents of a slice: 0 for '0', 2048 for '1' (a full slice), else the set bits of the bytes up
// to the last used byte (all 256 when it is 255).
[[nodiscard]] int32_t qsx_slice_count(const QSXSlice &s);
// 256 bytes of all ones.
[[nodiscard]] const uint8_t *qsx_slice_ones();

// ---- Occurrence tuples --------------------------------------------------------------------------
// The unit of position data: document within the slice, word, sentence, paragraph, flag, spare.
// Ordered by document, paragraph, sentence, word.
struct QSXOccTuple {
  int16_t document = 0;
  uint8_t word = 0;
  uint8_t sentence = 0;
  int16_t paragraph = 0;
  uint8_t flag = 0;
  uint8_t spare = 0;

  // word + 256 x sentence + 65536 x paragraph.
  uint32_t unit() const {
    return uint32_t(word) | uint32_t(sentence) << 8 | uint32_t(uint16_t(paragraph)) << 16;
  }
};
// The tuple's place as one number: ascending in tuple order (document as a signed number, then
// the unit value, whose paragraph counts unsigned as in the stored position lists).
inline uint64_t qsx_tuple_key(const QSXOccTuple &t) {
  return uint64_t(uint16_t(t.document) ^ 0x8000u) << 32 | t.unit();
}
// Negative, zero or positive in tuple order (flag and spare take no part).
[[nodiscard]] inline int qsx_tuple_compare(const QSXOccTuple &a, const QSXOccTuple &b) {
  const uint64_t x = qsx_tuple_key(a), y = qsx_tuple_key(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
// Codes `t` against `previous` in 1 to 8 bytes (the compressed tuple); answers the width.
[[nodiscard]] inline int qsx_pack_position(const QSXOccTuple &t, const QSXOccTuple &previous,
                                    uint8_t out[8]);
// Decodes one compressed tuple from [p, end) against `previous` into *t; answers the bytes taken,
// 0 when the input ends inside the tuple.
[[nodiscard]] inline int qsx_unpack_position(const uint8_t *p, const uint8_t *end,
                                      const QSXOccTuple &previous, QSXOccTuple *t);

// Inline: the writer and the readers code and decode every tuple of a result.
inline int qsx_pack_position(const QSXOccTuple &t, const QSXOccTuple &prev, uint8_t out[8]) {
  int n = 0;
  uint8_t flags = 0;
  uint16_t delta = static_cast<uint16_t>(t.document - prev.document);
  if (delta <= 7) {
    out[n++] = static_cast<uint8_t>(delta);
    flags |= 0x80;
  } else {
    uint16_t d = static_cast<uint16_t>(t.document) & 0x7FF;
    out[n++] = static_cast<uint8_t>(d >> 8);
    out[n++] = static_cast<uint8_t>(d);
  }
  out[n++] = t.word;
  if (t.sentence == prev.sentence) flags |= 0x20;
  else out[n++] = t.sentence;
  if (t.paragraph == prev.paragraph) {
    flags |= 0x40;
  } else {
    out[n++] = static_cast<uint8_t>(static_cast<uint16_t>(t.paragraph));
    out[n++] = static_cast<uint8_t>(static_cast<uint16_t>(t.paragraph) >> 8);
  }
  if (t.flag == prev.flag) flags |= 0x10;
  else out[n++] = t.flag;
  if (t.spare == prev.spare) flags |= 0x08;
  else out[n++] = t.spare;
  out[0] |= flags;
  return n;
}

inline int qsx_unpack_position(const uint8_t *p, const uint8_t *end, const QSXOccTuple &prev,
                        QSXOccTuple *t) {
  const uint8_t *q = p;
  if (q >= end) return 0;
  uint8_t first = *q++;
  QSXOccTuple r = prev;
  if (first & 0x80) {
    r.document = static_cast<int16_t>(prev.document + (first & 7));
  } else {
    if (q >= end) return 0;
    r.document = static_cast<int16_t>(((first << 8) | *q++) & 0x7FF);
  }
  if (q >= end) return 0; // never at or beyond the end bound
  r.word = *q++;
  if (!(first & 0x20)) {
    if (q >= end) return 0;
    r.sentence = *q++;
  }
  if (!(first & 0x40)) {
    if (end - q < 2) return 0;
    r.paragraph = static_cast<int16_t>(q[0] | q[1] << 8);
    q += 2;
  }
  if (!(first & 0x10)) {
    if (q >= end) return 0;
    r.flag = *q++;
  }
  if (!(first & 0x08)) {
    if (q >= end) return 0;
    r.spare = *q++;
  }
  *t = r;
  return static_cast<int>(q - p);
}

// ---- Sections -----------------------------------------------------------------------------------
// Number of sections: the model's section count plus 1, or 1 without a document model.
[[nodiscard]] int16_t qsx_section_count(Zebsyscb *cb);
// The valid section ids into ids (at most `maximum`); answers the count (the single id 1 without
// a model).
[[nodiscard]] int16_t qsx_section_ids(Zebsyscb *cb, int16_t *ids, int16_t maximum);
// The interval of a section id; false for an id the model does not have ((id, id) without one).
[[nodiscard]] bool qsx_section_interval(Zebsyscb *cb, int16_t id, uint32_t *first, uint32_t *last);

// ---- Operand slots ------------------------------------------------------------------------------
constexpr int QSX_OPERAND_SLOTS = 16;
constexpr int QSX_POSITION_TUPLES = 124; // tuples of one COX read portion
// Tuples of a read that begins a document when only the document's first match is taken: a
// frequent word's positions behind that match are then mostly left undecoded.
constexpr int QSX_OPENING_TUPLES = 16;

// One operand of the evaluation (slot numbers from 1), or the query result.
struct QSXOperandSlot {
  const QSXExecStep *item = nullptr; // the step the operand comes from (null: a group result)
  char kind = 0;       // 'A' access, 'D' deletion, 'I' group result or earlier result, 'R' the
                       // query result, 'W' word, 'S' word set (bitmaps only), 0 nothing
  char subKind = 0;    // 'I' group result, 'S' word, 'R' the query result, 'L' an earlier result
  uint8_t unitCode = 0;
  int16_t listNumber = 0;
  int16_t group = 0;   // for a group result: the group (1-based) whose result it carries
  const QSXSlice *current = nullptr; // the descriptor in use (after next_operand_data)
  QSXOccTuple tuple;   // the current occurrence tuple (document 0x7FFF: exhausted)
  // Reader state.
  int16_t section = 0;       // section the operand is positioned on
  int16_t nextSection = QSX_NO_SECTION;
  int32_t nextSlice = 0;     // next slice with documents (0x7FFF..: none)
  bool started = false;
  void *reader = nullptr;    // the reader of the slot's list (qsx_reader_*)
  // Descriptors: evaluation (combined for the whole document) and read (the stored list's view of
  // the current slice and section).
  QSXSlice eval;
  QSXSlice read;
};

// The operand common block "**OPDCOMMON*" (one per search session, kept between queries).
struct QSXOperandCommon {
  char eye[12] = {'*', '*', 'O', 'P', 'D', 'C', 'O', 'M', 'M', 'O', 'N', '*'};
  int16_t length = 10776;
  int16_t highestSlot = 0;
  int32_t slice = 0;             // current slice
  int16_t cursor = 0;            // section being evaluated; 0 whole document; 0x7FFF none
  QSXSlice spare;                // an operand with nothing in the slice; receives bitmaps asked for
  QSXGroupTable groups;          // the groups of the list being evaluated
  void *writer = nullptr;        // the result list writer (private)
  int16_t writerState = 1;       // 1 writing, -1 flush
  struct {
    int16_t unitCode = 0;        // positional matcher work area
    uint8_t error = 0;
  } matcher;
  bool collectPositions = false; // positions are collected for the current slice
  bool wantPositions = false;    // the index keeps word positions and the search wants them
  char eye2[12] = {'*', '*', 'O', 'P', 'D', 'L', 'I', 'S', 'T', '*', '*', '*'};
  int16_t slotCount = 0;
  QSXOperandSlot slots[QSX_OPERAND_SLOTS + 1]; // slots[1 .. slotCount]; [0] unused
};

// Evaluates the current execution list (search control block) over the slices of the current
// pass: reads the operands, combines them group by group, runs the positional matcher where a
// group needs it and writes the result list. Adds the documents found and the second total to the
// execution list's target and copies them to QURESULT. *common is the session's operand common
// block (created when null). Abends SR430, SR890, SR43B as their contracts say.
void qsxsr43_evaluate_operands(Zebsyscb *cb, QSXOperandCommon **common);

// Brings slot `slot` to the current slice and to section `section` (0: whole document); `cursor`
// is the section cursor of the evaluation. Leaves slots[slot].current, the slot's first tuple at
// or after *from (a negative document asks for the bitmap only; then the bitmap is also copied
// into common->spare) and the slot's next section with data.
void qsxsr43_next_operand_data(Zebsyscb *cb, QSXOperandCommon *common, int16_t slot,
                               int16_t cursor, int16_t section, const QSXOccTuple *from);

// The bitmap of slot `slot` for the current slice and section `section` (0: whole document), as
// qsxsr43_next_operand_data with a negative document brings it, without its copy in
// common->spare: the answer is the slot's own descriptor, or common->spare holding a full or an
// empty slice spelled out. Valid until the slot or common->spare is read again.
const QSXSlice &qsxsr43_operand_slice(Zebsyscb *cb, QSXOperandCommon *common, int16_t slot,
                                      int16_t section);

// Writes the current slice's item of the section common->cursor for the result slot `slot`
// (*rc non-zero on input: replace the item of the same section already written); while the slice
// collects positions, appends the slot's tuple compressed against *previous. With
// common->writerState -1 it writes all pending records instead (end of evaluation) and sets the
// state back to 1. *rc becomes the highest return code of the record writes.
void qsxsr43b_write_result_item(Zebsyscb *cb, uint8_t *rc, QSXOperandCommon *common, int16_t slot,
                                const QSXOccTuple *previous);

// On (the default): lists whose result no operator reads by position are evaluated from the
// document bitmaps alone (engine/search/qsxsr43.cpp, invariant 6). Off: every list reads and
// keeps positions as the index has them; the comparison test runs both ways.
void qsx_set_document_level(bool on);
// Whether it is on.
[[nodiscard]] bool qsx_document_level();

// Closes the datasets of the evaluation's intermediate lists at the end of a call; the common
// block, its readers and its writer stay with the session for the next call.
void qsxsr43_close_operand_lists(Zebsyscb *cb);
// Closes the lists and frees the buffers and the common block (*common becomes null).
void qsxsr43_release_operand_lists(Zebsyscb *cb, QSXOperandCommon **common);

// The positional matcher: for the documents of the query result slot's read descriptor in the
// current slice and section, keeps those whose groups match by position; *count -1 on entry
// selects filter mode, any other value writing mode (each match goes to the result writer) and
// grows by the matches. Answers the result slot's read descriptor, or null when no positional
// matching is built (groups are then evaluated on their bitmaps alone); a call with no groups
// only answers that.
const QSXSlice *qsxsr43e_match_positions(Zebsyscb *cb, QSXOperandCommon *common,
                                         int16_t groupCount, QSXGroupEntry *groups,
                                         QSXGroupTable *table, int16_t *count);

// ---- Combination of the step bitmaps -------------------------------------------------------------
// Exec letter of an operator letter: 'K' for A N U S K, 'L' for V T L, the letter itself for
// + ^ P Q | X, 0 otherwise.
[[nodiscard]] char qsx_exec_letter(char letter);
// Prepares the operand slots for a new slice (keep: resolved operands keep their bitmaps).
void qsx_slice_reset_steps(Zebsyscb *cb, QSXOperandCommon *common, bool keep);
// Combines groups first..last (1-based, inclusive) for the section common->cursor into their
// result slots' evaluation descriptors; answers the next section in which any operand has data.
int16_t qsx_slice_combine(Zebsyscb *cb, QSXOperandCommon *common, int16_t first, int16_t last);
