// QSXVLTNgramResult: the outcome of one n-gram search of one index (counts, every hit, the hits
// grouped into found documents, the frequency file of a ranked search), and QSXVLTRankRequest,
// the ranking request it carries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/foundlist.h"
#include "ngram/base/vltrecords.h"
#include "services/error/holders.h"

// A ranking request with its buffer of 16-byte ranked-document entries; `rankcount` is the
// buffer's capacity. The searches pass none to the n-gram engine: it is only made, copied and freed.
class QSXVLTRankRequest {
public:
  QSXVLTRankRequest();
  QSXVLTRankRequest(const QSXVLTRankRequest &other);
  QSXVLTRankRequest &operator=(const QSXVLTRankRequest &) = delete;
  ~QSXVLTRankRequest();

  // Room for n zeroed entries (a new buffer when the capacity is below n).
  void reserve(int32_t n);
  // Stores the value in the first 4 bytes of the next entry while entries remain.
  void append(int32_t value);

  uint8_t get_weightOption() const { return info_.weight_option; }
  uint8_t get_howtoOperate() const { return info_.howto_operate; }
  int32_t get_rankcount() const { return info_.rankcount; }
  const void *get_rankdoc() const { return info_.rankdoc; }
  int32_t get_filled() const { return filled_; }

private:
  VLT_RANKINFO info_;
  int32_t filled_ = 0;
};

// The n-gram search result that the found-document list reads (through the QSXVLTSearchResult
// members: `hits` are the found-document entries, `occurrences` every hit, `rankFile` the
// frequency file). Made by the search engine for one search and kept until the engine goes.
// One thread.
class QSXVLTNgramResult : public QSXVLTSearchResult {
public:
  QSXVLTNgramResult();
  QSXVLTNgramResult(const QSXIndexID &id, const QSXLocation &workPath, int16_t sequence);
  QSXVLTNgramResult(const QSXVLTNgramResult &) = delete;
  QSXVLTNgramResult &operator=(const QSXVLTNgramResult &) = delete;
  // Releases a result handle still held (a failure raises from the status block) and gives the
  // frequency-file name back to the process's list of names in use; the file stays.
  ~QSXVLTNgramResult() override;

  // The frequency file: the work path, "kov", the process id as 5 base-37 digits, ".jrd". While
  // another live result of this process holds that name, the sequence number (and, when that is
  // taken too, the next free number) follows the digits after '_', so two results never share a
  // file. Does nothing when the result has a name already.
  const std::string &makeFrequencyFileName();
  // The name alone, as made for a process id (the first choice of makeFrequencyFileName).
  static std::string frequencyFileName(const QSXLocation &workPath, uint32_t processId);
  // Removes the named file when it exists (1000 with the name when that fails) and forgets the
  // name.
  void removeFrequencyFile();

  // Reads every hit through `handle` and groups them; the handle is released and forgotten on
  // every path. A failed read is raised (from the status block) after the release: the search
  // that made the result fails rather than answering an empty list.
  void fillFoundDocumentNumbers(void *handle);
  // Builds the found-document entries from the hits (document order); one entry per distinct
  // document, however many the search reported.
  void distributeOccurencies();

  // The record of `document` from the frequency file open in `stream`, searched from the
  // stream's position on (see the .cpp); no output when it is not found. 1002 with the file name
  // when the file cannot be positioned or read (the stream is closed first). Answers 0.
  int readRankInfo(QSXFstream &stream, uint32_t document, uint32_t &score,
                   std::vector<QSXTermRecord> &records) override;

  int32_t get_hitCount() const { return hitCount_; }
  int32_t get_foundCount() const { return foundCount_; }
  void set_counts(int32_t found, int32_t hitsFound) {
    foundCount_ = found;
    hitCount_ = hitsFound;
  }
  int16_t get_sequence() const { return sequence_; }
  const QSXVLTRankRequest &get_rankRequest() const { return rank_; }
  const QSXLocation &get_workPath() const { return workPath_; }
  bool hasFrequencyFile() const { return !rankFile.empty(); }

private:
  int32_t hitCount_ = 0;
  int32_t foundCount_ = 0;
  QSXVLTRankRequest rank_;
  QSXLocation workPath_;
  QSXIndexID indexId_;
  void *handle_ = nullptr;
  int16_t sequence_ = 0;
};
