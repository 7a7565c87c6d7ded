// QSXWordEntry, the occurrence record of the native word work files, and QSXWordHandler, the 18
// word work files of an update collection written during it and read back in word order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/bulkmemory.h"
#include "engine/update/workfiles.h"
#include "services/buffer/zebsyscb.h"

// One word occurrence. The producer fills the word, its length, section, document, language and
// its running counters; setPosition derives the position fields; the handler writes and reads
// the record form (see wordhandler.cpp). Copies carry every field but not the widened cache.
class QSXWordEntry {
public:
  static constexpr int kMaxWord = 254;

  QSXWordEntry() = default;
  QSXWordEntry(const QSXWordEntry &other) { *this = other; }
  QSXWordEntry &operator=(const QSXWordEntry &other);
  ~QSXWordEntry() = default;

  uint8_t WLen = 0;          // word length in bytes (at most 254)
  uint16_t SecId = 0;        // section id of the document part
  uint32_t Doc = 0;          // document number
  uint16_t Par = 0;          // paragraph number (1 to 65534)
  uint8_t Sen = 0;           // sentence number (0 where a long sentence runs on, else 1 to 255)
  uint8_t WorNo = 0;         // word number
  uint16_t Lang = 0;         // language
  uint8_t reserved = 0;      // carried with the entry, not interpreted here
  uint8_t compacted = 0;     // 1: one byte per character; otherwise 16-bit units, big-endian
  uint8_t word[kMaxWord] = {}; // the word, zero-filled behind WLen
  uint32_t singleByte = 0;   // producer: keep only the low byte of each 16-bit unit
  uint32_t paragraphCounter = 0, sentenceCounter = 0, wordCounter = 0; // producer's counters
  uint32_t widened = 0;      // 1 while the widened form of the word is valid

  // Par = paragraph counter mod 65535 (1 for 0); Sen and WorNo = the low bytes of the sentence
  // and word counters. The producer keeps the counters within these ranges (the linguistic
  // update places its words so, engine/kernel/wordplace.h): a sentence 0 is where a long
  // sentence runs on into a next sentence number.
  void setPosition() {
    const uint32_t p = paragraphCounter % 65535;
    Par = static_cast<uint16_t>(p == 0 ? 1 : p);
    Sen = static_cast<uint8_t>(sentenceCounter);
    WorNo = static_cast<uint8_t>(wordCounter);
  }
  // The word as 16-bit big-endian units (a compacted word widened, cached until the entry
  // changes; a 16-bit word as it is); its length in bytes in *length. May allocate the cache
  // once per entry object (the out-of-storage QSXException when it cannot).
  const uint8_t *widenedWord(uint32_t *length);
  // The entry order of the word files: the words compared as unsigned bytes over the shorter
  // length, then the shorter first; a compacted word is compared widened against a 16-bit one.
  // Negative, 0 or positive.
  int compareWord(QSXWordEntry &other);
  // The trace text of the entry ("Doc:1 Par:2 ... Compacted word: "abc"").
  std::string dump() const;

private:
  std::unique_ptr<uint8_t[]> widenedText_; // 2 x kMaxWord bytes once made
};

// The occurrence fields of one entry without its word: what getWord copies while the same-word
// flag is set.
struct QSXWordPosition {
  uint32_t Doc = 0;
  uint16_t SecId = 0;
  uint16_t Par = 0;
  uint16_t Lang = 0;
  uint8_t Sen = 0;
  uint8_t WorNo = 0;
  uint8_t reserved = 0;
};

// The word work files of one collection. Write phase: openAndInitWordFiles, putWord for every
// occurrence; then sortWords (close, sort, read phase) and getWord until it answers 1. Called
// from one thread (the handler sorts and writes on a thread of its own meanwhile); failures are
// QSXExceptions 632-636 and 687-689 with the file name (workfiles.h).
class QSXWordHandler {
public:
  static constexpr int kFiles = 18;

  QSXWordHandler();
  // Closes open files unchecked and frees the descriptors and current entries; files stay.
  ~QSXWordHandler();
  QSXWordHandler(const QSXWordHandler &) = delete;
  QSXWordHandler &operator=(const QSXWordHandler &) = delete;

  // Starts a collection: every descriptor back to write mode (a new collection with the same
  // handler), the data list emptied, then the 18 work files created with their header records
  // and the record area made (the smaller of the server's sort buffer size and 8 MiB; the
  // out-of-storage QSXException when there is no memory for it).
  void openAndInitWordFiles(Zebsyscb *anchor);
  // Puts the record of the entry into the record area's region of the first file (from 0 for a
  // compacted word, from 9 otherwise) whose maximum length holds WLen. A full region first sends
  // every region's records to their files, each sorted as one run (634 when a write fails, 688
  // without memory for the sort). A word over 254 bytes throws 634.
  void putWord(const QSXWordEntry &entry);
  // Sends the records of the record area to their files as sorted runs, closes the 18 files
  // (633), raises maxSize to the largest file's size, removes the files that hold only their
  // header and lists the others in the data list.
  void closeWordFiles(unsigned long &maxSize);
  // closeWordFiles, then each listed file is read through its sorted runs, merged as getWord reads
  // them through slices of the record area (636 when a file cannot be opened), and primes the
  // merge. No file is sorted or rewritten: every record was sorted in memory and written once.
  void sortWords(Zebsyscb *anchor);
  // Reads the first record of every listed file (689 when it cannot) and orders the list.
  void prepare4getWord();
  // 0 with the next occurrence in word order in `entry`, or 1 (again and again) at the end. With
  // the same-word flag set only the position fields, section and language are copied. A read
  // failure or a file that ends inside a record throws 635.
  int getWord(QSXWordEntry &entry);
  // Set between two getWord calls when the entry the next call gives carries the same word.
  bool get_sameWord() const { return sameWord_; }
  // With the same-word flag set: the positions of the next entries of the word in hand, at most
  // `capacity` (1 or more), in getWord's order, as that many getWord calls would copy them; the
  // flag then tells of the entry behind the last one given, as after those calls. 0 when the
  // flag is not set. The same failures as getWord.
  int getSameWord(QSXWordPosition *out, int capacity);

  // The file an entry goes to (its index in the table of the 18 files), -1 when none holds it.
  static int fileFor(const QSXWordEntry &entry);
  const QSXWorkFileDescriptor &descriptor(int index) const { return *files_[index]; }
  int get_dataCount() const { return dataCount_; }
  int get_dataFile(int position) const { return dataList_[position]; }

private:
  void unpack(int file, const uint8_t *record);
  // getWord after the head file's entry was handed out: the file's next record becomes its entry
  // (the file closed and unlisted at its end) and the file goes to its place in the data list.
  void readBehind(int head);
  // The same with the head file's next record (null: the file ended) already read.
  void take(int head, const uint8_t *record);
  static void unpackFields(QSXWordEntry &entry, const uint8_t *record, uint32_t maxLength);
  void openSorted();
  struct Region;
  // Region `file`'s records to its file as one sorted run.
  void flushRegion(int file);
  // Every region's records to their files as sorted runs on a thread of the flush's own (or on
  // this one when no thread can be made); the regions are empty afterwards. No flush may be on
  // its way.
  void startFlush();
  // Waits for the flush on its way, if any; with `raise`, throws what it failed with.
  void waitFlush(bool raise);
  struct Flush;
  // Room for the next record of region `file` (see wordhandler.cpp).
  void makeRoom(int file);

  std::unique_ptr<QSXWorkFileDescriptor> files_[kFiles];
  int dataList_[kFiles] = {};
  int dataCount_ = 0;
  bool writePhase_ = true;
  bool sameWord_ = false;
  bool headAhead_ = false; // the head file's word is below the next file's (or no file is next)
  std::unique_ptr<QSXWordEntry[]> current_; // one per file, made on the first read
  Zebsyscb *anchor_ = nullptr;
  // The record area: during the write phase each file's records are kept in its region of one
  // half of it (start from fillBase_, room and fill in bytes, records received in the
  // collection), sorted and written as a run when a region is full or the files are closed. When
  // the half is mostly full its regions go to the files on a thread while the other half takes
  // the records (flush_). While getWord reads, the runs are merged through slices of the whole
  // area.
  struct Region {
    size_t start = 0, room = 0, fill = 0;
    uint64_t received = 0;
  };
  Region regions_[kFiles];
  // The regions' shares of the area by the records received so far.
  void shares(Region (&to)[kFiles]) const;
  std::unique_ptr<CoBulkBlock> mergeArea_;
  size_t mergeBytes_ = 0;
  std::unique_ptr<QSXLoadSorter> sorter_;
  size_t fillBase_ = 0, fillBytes_ = 0; // the half being filled: its start and size
  std::unique_ptr<Flush> flush_;         // the sorter and the files are its until it ends
};
