// The per-query lists of the search runtime: record header, QURESULT, the result record, the
// argument, operator and pending lists, their operands, the parse result, and the list buffer
// that appends to a list and reaches any record of it.
#pragma once
#include <cstdint>

#include "common/base/coding.h"
#include "engine/kernel/resultlist.h"
#include "services/buffer/zebsyscb.h"

// Every list record is at most 1,024 bytes and starts with the common list header
// (little-endian):
//   0 uint16 used length   8 int16 list number   10 char[8] list name
//   18 int16 sequence number within the list   28 int16 highest sequence (record 0, at the end)
struct QSXQueryListHeader {
  enum : uint32_t { kUsed = 0, kListNumber = 8, kName = 10, kSequence = 18, kHighest = 28 };
  static constexpr uint32_t kRecord = 1024;
};

// QURESULT: one 56-byte record per query (list number = query number, sequence 0).
struct QSXQuResult {
  enum : uint32_t {
    kSize = 56,
    kQueryNumber = 8,
    kName = 10,
    kSequence = 18,
    kRootRecord = 30,  // int16: record of the root argument in QUARGUML (one-argument query)
    kRootOffset = 32,  // int16: its offset
    kRootLevel = 34,   // uint8: second byte (unit level) of the root operand
    kQueryId = 35,     // char[8]
    kDocuments = 44,   // int32: documents in the index
    kFound = 48,       // int32: documents found
    kSecond = 52       // int32: second count
  };
};

// The 32-byte result record of QUER and QUEF at request block offset 48.
struct QSXResultRecord {
  enum : uint32_t {
    kSize = 32,
    kLength = 0,       // int16 32
    kQueryNumber = 2,  // int16
    kMark = 4,         // 'R'
    kRootLevel = 6,    // int16
    kQueryId = 12,     // char[8]
    kDocuments = 20,   // int32
    kFound = 24,       // int32
    kSecond = 28       // int32
  };
};

// QUARGUML: header of 34 bytes (record 0: int16 argument entries at 30; every record: int16
// entries in this record at 32), argument entries of 36 bytes.
struct QSXArgEntry {
  static constexpr uint32_t kHeader = 34;
  static constexpr uint32_t kCountAll = 30;
  static constexpr uint32_t kCountHere = 32;
  enum : uint32_t {
    kSize = 36,
    kKind = 0,        // 'W' word, 'M' masked word, 'R' range, 'A' all documents, 'D' deleted
    kWordMark = 1,    // 'A' for a word
    kLetter = 2,      // 'C' or 'L' for a word
    kNumber = 4,      // int16 argument number (low 8 bits of the counter)
    kDistance = 6,    // int16 distance argument of the 'A'/'N' operator read just before
    kHits = 8,        // int32
    kHits2 = 12,      // int32
    kFlag = 16,       // '1' word or masked word, '0' empty operand, 0 otherwise
    kTextLength = 17, // uint8
    kTextOffset = 24, // int16: position of the operand's text from the scan base (0-based)
    kOperatorArg = 26, // int16: argument byte of the last operator token read
    kStart = 28,      // uint8: start of the word (of the lower bound) from the text offset
    kEnd = 29,        // uint8: end (start + length); the length for 'M' and the lower bound
    kUpperStart = 30, // uint8
    kUpperEnd = 31,   // uint8
    kTerm = 34        // int16 term number
  };
};

// QUROPRTR: 46-byte header; record 0 holds the root reference, a pseudo-operator at 30 whose one
// operand stands at 40. Operator records: letter, argument, pending position, int16 6, int16
// operand count (section-id count for 'P'/'Q'), 6-byte operands from 10, section ids from 16.
struct QSXOprRecord {
  static constexpr uint32_t kHeader = 46;
  static constexpr uint32_t kRoot = 30;
  static constexpr uint32_t kRootCount = 38;
  static constexpr uint32_t kRootOperand = 40;
  enum : uint32_t {
    kLetter = 0,
    kArgument = 1,
    kPendRecord = 2,
    kPendOffset = 4,
    kWord = 6,
    kCount = 8,
    kOperands = 10,
    kSections = 16
  };
  static constexpr uint32_t kOperandSize = 6;
};

// QURYPNDL: 30-byte header, 20-byte pending entries.
struct QSXPendEntry {
  static constexpr uint32_t kHeader = 30;
  enum : uint32_t {
    kSize = 20,
    kState = 0,       // 'I'
    kEval = 1,        // 'I' created, 'R' evaluated in the current pass
    kLevel = 2,       // uint8 unit level
    kShared = 3,      // 'M' when several nodes refer to the node
    kHits = 4,        // int32
    kHits2 = 8,       // int32
    kOprRecord = 12,  // int16
    kOprOffset = 14,  // int16
    kListNumber = 16  // int16
  };
};

// One operand: 'A' argument entry, 'I' node (its pending entry), 'J' node still to be copied
// before it is distributed, 'L' implicit left operand of a negation, 'D' deleted documents; the
// unit level (0 for an argument) and the entry's position. 6 bytes in the lists.
struct QSXOperand {
  char kind = 0;
  uint8_t level = 0;
  QSXListPosition pos{0, 0};

  void encode(uint8_t *p) const {
    p[0] = static_cast<uint8_t>(kind);
    p[1] = level;
    store_u16le(p + 2, static_cast<uint16_t>(pos.record));
    store_u16le(p + 4, static_cast<uint16_t>(pos.offset));
  }
  static QSXOperand decode(const uint8_t *p) {
    QSXOperand o;
    o.kind = static_cast<char>(p[0]);
    o.level = p[1];
    o.pos.record = static_cast<int16_t>(load_u16le(p + 2));
    o.pos.offset = static_cast<int16_t>(load_u16le(p + 4));
    return o;
  }
  bool isNode() const { return kind == 'I' || kind == 'J'; }
};

// The work record of one parse, zeroed at its start, shared with the word lookup.
struct QSXParseResult {
  QSXOperand top;                    // after the parse: the query's top operand
  int16_t argumentCounter = 0;       // argument entries created, 'A' and 'D' included
  QSXListPosition allDocuments{0, 0}; // the query's all-documents argument; (0, 0) until made
  bool hasAllDocuments = false;
  QSXListPosition lastArgument{0, 0}; // argument entry last taken by a reduction
  int32_t nodes = 0;                 // operator records written by this query
};

// The most operator records one query may build; distribution can multiply nodes, and a query
// that would pass this ends with abend SR704.
constexpr int32_t QSX_MAX_QUERY_NODES = 32767;

// One list of the current query: the record the parse appends to (the search control block's
// buffer for the list) and a second buffer through which records already written are read and
// changed. Records go to the session's query datasets with the dataset put; every position read
// is checked against the used length of its record.
class QSXQueryList {
public:
  // `tail` is the list's 1,024-byte record buffer with its header written. The abend ids are the
  // write-back, read and trace point ids of the list's user.
  QSXQueryList(Zebsyscb *cb, uint8_t *tail, uint32_t headerSize, const char *writeAbend,
               const char *readAbend);
  QSXQueryList(const QSXQueryList &) = delete;
  QSXQueryList &operator=(const QSXQueryList &) = delete;

  // Room for `length` bytes at the tail: when they do not fit, the tail record is written and a
  // new one started (sequence + 1, used length = header; QUARGUML's count word 0). Returns the
  // position; the caller writes the bytes there through tailAt() and then calls commit().
  QSXListPosition reserve(uint32_t length, const char *tracePoint);
  // Adds `length` bytes to the tail's used length.
  void commit(uint32_t length);
  // The bytes at `pos` (length bytes, inside the record's used length), read into the second
  // buffer when the record is not the tail; `forWrite` marks that record for write-back.
  uint8_t *at(QSXListPosition pos, uint32_t length, bool forWrite);
  // Writes back a changed record of the second buffer.
  void flush(const char *tracePoint);
  // Ends the list after the parse: writes the tail when records were written before, reads
  // record 0 back into the tail and stores the highest sequence at 28; `finishRecord0` may add
  // fields; record 0 is then written. `abendWrite`/`abendLast` are the ids of the two writes.
  template <class F>
  void finish(const char *abendWrite, const char *abendLast, F finishRecord0);

  uint8_t *tail() const { return tail_; }
  int16_t tailSequence() const { return static_cast<int16_t>(load_u16le(tail_ + 18)); }
  uint16_t tailUsed() const { return load_u16le(tail_); }

private:
  void put(const uint8_t *record, const char *abendId, const char *tracePoint);
  void get(int16_t sequence, uint8_t *into, const char *abendId);
  void finishImpl(const char *abendWrite, const char *abendLast, void (*cb)(uint8_t *, void *),
                  void *arg);

  Zebsyscb *cb_;
  uint8_t *tail_;
  uint32_t header_;
  const char *writeAbend_;
  const char *readAbend_;
  uint8_t other_[QSXQueryListHeader::kRecord];
  int16_t otherSeq_ = -1;
  bool otherDirty_ = false;
};

template <class F>
void QSXQueryList::finish(const char *abendWrite, const char *abendLast, F finishRecord0) {
  finishImpl(abendWrite, abendLast,
             [](uint8_t *r, void *a) { (*static_cast<F *>(a))(r); }, &finishRecord0);
}

// Writes a list record header (bytes 0 to the header size zeroed first).
void qsx_query_list_header(uint8_t *record, uint32_t headerSize, int16_t listNumber,
                           const char name8[8], int16_t sequence);
