// qsxjsred: the n-gram search result and its frequency file.
//
// (1) Purpose: one search's hits, read once through the engine's result handle, grouped into
//     found-document entries that the document lists slice and the found-document list writes;
//     for a ranked search the per-document score and term counts from the frequency file.
// (2) Design: the hits are read in one call into the result's own array, after which the result
//     handle is released; the frequency file is read straight on in the order the engine wrote
//     it (ascending document numbers), and a record behind the stream's position is found by one
//     pass over the records from the file's start up to where the call began.
// (3) Invariants: (a) a found-document entry names its first hit by index, and its hits lie in
//     the hit array; (b) no two live results of the process name the same frequency file; (c)
//     every count read from the frequency file is checked against the file's size before its
//     records are read.
// (4) Single thread per result; the table of frequency-file names is process-wide and locked.
#include "engine/ngram/vltresult.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "common/base/coding.h"
#include "common/os/process.h"
#include "engine/ngram/vltsearchengine.h"
#include "engine/server/vltstatus.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/error/messagetext.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjsred";
enum : unsigned short { kComponent = 26, kClass = 9 };
const int32_t kEndOfResult = 123;
const char kReadFn[] = "QSXVLTSearchResult::readRankInfo(QSXFstream&,unsigned long,unsigned long&,char*&)";

// Frequency-file names held by live results of this process (invariant b).
std::mutex &namesLock() {
  static std::mutex m;
  return m;
}
std::set<std::string> &namesInUse() {
  static std::set<std::string> names;
  return names;
}

[[noreturn]] void unreadable(QSXFstream &stream, const std::string &name) {
  stream.close();
  QSX_THROW(kModule, kReadFn, 1002, name.c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Ranking request

QSXVLTRankRequest::QSXVLTRankRequest() {
  std::memset(&info_, 0, sizeof info_);
  info_.weight_option = '0';
  info_.howto_operate = 'S';
}

QSXVLTRankRequest::QSXVLTRankRequest(const QSXVLTRankRequest &other)
    : info_(other.info_), filled_(other.filled_) {
  info_.rankdoc = nullptr;
  if (other.info_.rankdoc && other.info_.rankcount > 0) {
    const size_t bytes = static_cast<size_t>(other.info_.rankcount) * 16;
    uint8_t *copy = new uint8_t[bytes];
    std::memcpy(copy, other.info_.rankdoc, bytes);
    info_.rankdoc = copy;
  }
}

QSXVLTRankRequest::~QSXVLTRankRequest() { delete[] static_cast<uint8_t *>(info_.rankdoc); }

void QSXVLTRankRequest::reserve(int32_t n) {
  if (n <= 0) return;
  if (info_.rankcount < n) {
    delete[] static_cast<uint8_t *>(info_.rankdoc);
    info_.rankdoc = nullptr;
    info_.rankdoc = new uint8_t[static_cast<size_t>(n) * 16];
    info_.rankcount = n;
  }
  std::memset(info_.rankdoc, 0, static_cast<size_t>(n) * 16);
  filled_ = 0;
}

void QSXVLTRankRequest::append(int32_t value) {
  if (!info_.rankdoc || filled_ >= info_.rankcount) return;
  store_u32le(static_cast<uint8_t *>(info_.rankdoc) + static_cast<size_t>(filled_) * 16,
              static_cast<uint32_t>(value));
  ++filled_;
}

// ---------------------------------------------------------------------------------------------
// Search result

QSXVLTNgramResult::QSXVLTNgramResult() = default;

QSXVLTNgramResult::QSXVLTNgramResult(const QSXIndexID &id, const QSXLocation &workPath, int16_t sequence)
    : workPath_(workPath), indexId_(id), sequence_(sequence) {}

QSXVLTNgramResult::~QSXVLTNgramResult() {
  if (!rankFile.empty()) {
    std::lock_guard<std::mutex> g(namesLock());
    namesInUse().erase(rankFile);
  }
  if (handle_) {
    QSXVLTStatus status;
    void *h = handle_;
    handle_ = nullptr;
    qsxVLTSearchCalls().releaseResult(h, status.get());
    // A destructor reports nothing further: the failure is traced and logged by the exception.
    if (status.failed()) {
      try {
        status.throwQSXException();
      } catch (const QSXException &) {
      }
    }
  }
}

std::string QSXVLTNgramResult::frequencyFileName(const QSXLocation &workPath, uint32_t processId) {
  char digits[5];
  base41(digits, static_cast<int>(processId % (37u * 37u * 37u * 37u * 37u)), 5);
  return std::string(workPath.get_value()) + "kov" + std::string(digits, 5) + ".jrd";
}

const std::string &QSXVLTNgramResult::makeFrequencyFileName() {
  if (!rankFile.empty()) return rankFile;
  const std::string first = frequencyFileName(workPath_, OsClProcessProperty().getId());
  std::lock_guard<std::mutex> g(namesLock());
  std::set<std::string> &names = namesInUse();
  std::string name = first;
  // Another live result holds the name: the sequence number, then the next free number.
  for (uint32_t n = static_cast<uint16_t>(sequence_); names.count(name) != 0; ++n)
    name = first.substr(0, first.size() - 4) + "_" + std::to_string(n) + ".jrd";
  names.insert(name);
  rankFile = name;
  return rankFile;
}

void QSXVLTNgramResult::removeFrequencyFile() {
  QSXFunctionTrace trace(kComponent, kClass, "removeFrequencyFile");
  if (rankFile.empty()) return;
  const std::string name = rankFile;
  {
    std::lock_guard<std::mutex> g(namesLock());
    namesInUse().erase(rankFile);
  }
  rankFile.clear();
  QSXFstream file(name);
  if (file.exists() && !file.remove())
    QSX_THROW(kModule, "QSXVLTSearchResult::removeFrequencyFile()", 1000, name.c_str());
}

void QSXVLTNgramResult::fillFoundDocumentNumbers(void *handle) {
  QSXFunctionTrace trace(kComponent, kClass, "fillFoundDocumentNumbers");
  const QSXVLTSearchCalls &calls = qsxVLTSearchCalls();
  handle_ = handle;
  QSXVLTStatus status;
  bool failed = false;
  calls.openResult(handle_, nullptr, status.get());
  if (!status.failed()) {
    std::vector<VLT_OCC> read(hitCount_ > 0 ? static_cast<size_t>(hitCount_) : 0);
    if (hitCount_ > 0)
      calls.getResult(handle_, -1, hitCount_, read.data(), nullptr, nullptr, status.get());
    // Reading up to the last hit answers "end of result" (123): every hit was read.
    if (status.get_retcode() == kEndOfResult) status.get()->retcode = 0;
    if (!status.failed()) {
      occurrences.resize(read.size());
      for (size_t i = 0; i < read.size(); ++i) std::memcpy(occurrences[i].data(), &read[i], 16);
      QSXVLTStatus closing;
      calls.closeResult(handle_, nullptr, closing.get());
      if (closing.failed()) {
        // The hits were read whole: a failed close loses nothing of the result.
        try {
          closing.throwQSXException();
        } catch (const QSXException &) {
        }
      }
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }
  QSXVLTStatus release;
  void *h = handle_;
  handle_ = nullptr;
  calls.releaseResult(h, release.get());
  if (failed) {
    occurrences.clear();
    hits.clear();
    status.throwQSXException();
  }
  distributeOccurencies();
}

void QSXVLTNgramResult::distributeOccurencies() {
  QSXFunctionTrace trace(kComponent, kClass, "distributeOccurencies");
  hits.clear();
  hits.reserve(foundCount_ > 0 ? static_cast<size_t>(foundCount_) : 0);
  for (size_t i = 0; i < occurrences.size(); ++i) {
    const uint32_t doc = load_u32le(occurrences[i].data());
    if (hits.empty() || hits.back().document != doc) {
      QSXVLTHitInfo entry;
      entry.document = doc;
      entry.firstOccurrence = static_cast<uint32_t>(i);
      hits.push_back(entry);
    }
    ++hits.back().count;
  }
}

int QSXVLTNgramResult::readRankInfo(QSXFstream &stream, uint32_t document, uint32_t &score,
                                    std::vector<QSXTermRecord> &records) {
  QSXFunctionTrace trace(kComponent, kClass, "readRankInfo");
  const std::string name = stream.get_name();
  const long size = stream.size();
  if (size < 0) unreadable(stream, name);
  if (size == 0) return 0;
  long start = stream.get_offset();
  if (start < 0) unreadable(stream, name);
  // Records are read from `start` to the end, then from the file's start up to `start`.
  bool wrapped = false;
  for (;;) {
    long at = stream.get_offset();
    if (at < 0) unreadable(stream, name);
    if (wrapped && at >= start) return 0;
    if (at >= size) {
      if (wrapped || start == 0) return 0;
      wrapped = true;
      if (stream.seekPosition(0) != 0) unreadable(stream, name);
      continue;
    }
    uint8_t head[20];
    if (size - at < 20) unreadable(stream, name);
    stream.read(reinterpret_cast<char *>(head), 20);
    if (stream.fail()) unreadable(stream, name);
    const uint32_t n = load_u32le(head + 16);
    if (n > static_cast<uint64_t>(size - at - 20) / 8) unreadable(stream, name); // invariant (c)
    if (load_u32le(head) != document) {
      if (stream.seekPosition(at + 20 + static_cast<long>(n) * 8) < 0) unreadable(stream, name);
      continue;
    }
    score = load_u32le(head + 4);
    records.assign(n + 1, QSXTermRecord{0, 0, 0});
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t entry[8];
      stream.read(reinterpret_cast<char *>(entry), 8);
      if (stream.fail()) unreadable(stream, name);
      float count;
      std::memcpy(&count, entry + 4, 4);
      const uint16_t term = static_cast<uint16_t>(load_u32le(entry) + 1);
      records[k].term = term;
      records[k].marker = term;
      records[k].count = count > 0 && count < 4294967040.0f ? static_cast<uint32_t>(count) : 0;
    }
    return 0;
  }
}
