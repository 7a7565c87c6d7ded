// QSXFoundDocumentList: turns the engines' answer blocks into the found-document items of a
// reply; the query probe forms and their item 2062.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "services/records/string.h"

class QSXBuffer;
class QSXFstream;
struct Zebsyscb;

// One term record of a ranked document: term value, marker (0 ends the array), count.
struct QSXTermRecord {
  uint16_t term;
  uint16_t marker;
  uint32_t count;
};
static_assert(sizeof(QSXTermRecord) == 8, "a term record is 8 bytes");

// The hit information of one n-gram document: its number and its occurrence records, which are
// occurrences[firstOccurrence] .. occurrences[firstOccurrence + count - 1] of the search result.
struct QSXVLTHitInfo {
  uint32_t document = 0;
  uint32_t count = 0;
  uint32_t firstOccurrence = 0;
};

// What the found-document list needs of an n-gram search result. The entries of an n-gram hit
// block carry, after the document id, a 32-bit index into `hits` (never an address).
class QSXVLTSearchResult {
public:
  virtual ~QSXVLTSearchResult() = default;
  // Reads one document's rank and term records from the open rank file; 0 when read.
  virtual int readRankInfo(QSXFstream &stream, uint32_t document, uint32_t &rank,
                           std::vector<QSXTermRecord> &records) = 0;

  std::string rankFile;                              // the search's rank file
  std::vector<QSXVLTHitInfo> hits;                   // hit information, by entry index
  std::vector<std::array<unsigned char, 16>> occurrences;  // occurrence records, as the engine keeps them
};

// The found documents of one index's result, written into the reply up to `limit`. Native
// answer blocks (machine order): total length (counting itself), then entries of a length L
// (counting itself), the id (L - 2 bytes) and by result type 'B' a 32-bit value, 'F' a category
// character and 3 unused bytes, 'R' a 32-bit rank and a 32-bit handle of the document's term
// records (0 none), resolved only through the session's block table. Every length and handle is
// checked before use: a bad one raises QSXException 1509 and writes nothing of that entry.
// `written` only grows; the list never rewinds.
class QSXFoundDocumentList {
public:
  QSXFoundDocumentList() = default;
  QSXFoundDocumentList(const QSXFoundDocumentList &) = delete;
  QSXFoundDocumentList &operator=(const QSXFoundDocumentList &) = delete;

  // Native answer block at `cursor`: opens 2055 with the first block that is not of length 0,
  // writes entries until the block or the limit ends; `cursor` ends at the first entry not
  // written.
  void readEngineOutput(char *&cursor);
  // N-gram hit block: opens 2055 when needed; ranked ('R') or plain.
  void writeDocumentInfo(QSXVLTSearchResult &result, char *&block);
  void writeResult(const QSXVLTSearchResult &result, char *block);
  // 1000 (line 433) when the rank file does not open, 1009 (line 564) when it does not close.
  void writeRankedResult(QSXVLTSearchResult &result, char *block);
  // The native writers: `length` bytes of entries at `cursor`.
  void writePlainDocumentInfo(unsigned short length, char *&cursor);
  void writeFreeTextDocumentInfo(unsigned short length, char *&cursor);
  void writeRankedDocumentInfo(unsigned short length, char *&cursor);

  uint32_t get_engineCount() const { return engineCount_; }
  void set_engineCount(uint32_t n) { engineCount_ = n; }
  uint32_t get_limit() const { return limit_; }
  void set_limit(uint32_t n) { limit_ = n; }
  uint32_t get_written() const { return written_; }
  char get_resultType() const { return resultType_; }
  void set_resultType(char t) { resultType_ = t; }
  QSXBuffer *get_reply() const { return reply_; }
  void set_reply(QSXBuffer *reply) { reply_ = reply; }
  // Non-zero once 2055 was opened (it stays so after closeList).
  int get_listOpened() const { return listOpened_; }
  // Writes 2055 E when the list opened 2055 and has not closed it yet.
  void closeList();
  // The engine session whose block table resolves the term-record handles of ranked entries.
  void set_session(Zebsyscb *cb) { session_ = cb; }

private:
  // One document's items on their way into the reply, in the thread's area (foundlist.cpp).
  struct DocumentArea;
  class DocumentBytes;
  void openList();
  // The entries of a native block; `tail` is the size after the id (4 or 8).
  void writeNative(unsigned short length, char *&cursor, char type);
  // 2058/2059 for every record with a count, up to the first marker 0.
  void writeTermRecords(DocumentBytes &doc, const QSXTermRecord *records, size_t n);
  // 3000 S, 3001, the 3002 items, 3000 E.
  void writeHits(DocumentBytes &doc, const QSXVLTSearchResult &result, const QSXVLTHitInfo &hit);
  // The hit information of an n-gram entry (checked).
  const QSXVLTHitInfo &hitOf(const QSXVLTSearchResult &result, const char *entry, uint16_t idLength);

  uint32_t engineCount_ = 0;
  uint32_t limit_ = 0;
  uint32_t written_ = 0;
  char resultType_ = 'B';
  QSXBuffer *reply_ = nullptr;
  int32_t listOpened_ = 0;  // 0 not opened, 1 open, 2 closed
  Zebsyscb *session_ = nullptr;
};

// One search term the native engine reports back: built from its answer record (16-bit value at
// offset 0, 8-bit at 2, the term length at 6, a 32-bit value at 8, machine order; the term's
// characters follow at 12).
class QSXQueryProbeForm {
public:
  // `record` holds at least 12 + the term length bytes (the caller checks).
  explicit QSXQueryProbeForm(const char *record);
  QSXQueryProbeForm(uint16_t value, uint8_t byte, const QSXString &term, uint32_t word = 0);

  // Item 2062: 'F', the form's value, the caller's number, the term's code page, a reserved 0
  // byte, the term length, the caller's byte, 0x14, the term text. Opened, filled and closed
  // through the buffer's item hooks.
  void write(QSXBuffer &reply, uint16_t number, uint8_t byte) const;

  uint16_t get_value() const { return value_; }
  const QSXString &get_term() const { return term_; }

private:
  uint16_t value_;
  uint8_t byte_;
  uint16_t termLength_;
  uint32_t word_;
  QSXString term_;
};

// The probe forms of a query, in the order reported, with the list kind (2 masked word, 3 word
// range), the probe byte and the token number of the stream record they belong to, given at
// construction (0, 0, 0 by default). Copies are deep.
class QSXQueryProbeFormsList {
public:
  QSXQueryProbeFormsList() = default;
  QSXQueryProbeFormsList(uint8_t kind, uint8_t probeByte, uint16_t tokenNumber)
      : kind_(kind), probeByte_(probeByte), tokenNumber_(tokenNumber) {}

  uint8_t get_kind() const { return kind_; }
  uint8_t get_probeByte() const { return probeByte_; }
  uint16_t get_tokenNumber() const { return tokenNumber_; }
  void add(const QSXQueryProbeForm &form) { forms_.push_back(form); }
  // Room for `more` forms beyond those held (a kernel answer gives all its forms at once).
  void reserveMore(size_t more) { forms_.reserve(forms_.size() + more); }
  size_t numberOfElements() const { return forms_.size(); }
  // Item 2062 for every form, with the caller's number and byte.
  void forEach(QSXBuffer &reply, uint16_t number, uint8_t byte) const;

private:
  uint8_t kind_ = 0;
  uint8_t probeByte_ = 0;
  uint16_t tokenNumber_ = 0;
  std::vector<QSXQueryProbeForm> forms_;
};
