// The word work files: every word occurrence of an update collection as one fixed-length record,
// sorted in memory in loads, written once per file as sorted runs and read back as one stream in
// word order.
//
// Purpose: the word update kernel (qsxup42) needs the occurrences of the collection by word,
// section, document and position. Nine files hold compacted words (one byte per character) and
// nine hold 16-bit words, each up to a maximum length, so that a short word takes a short record.
//
// Design and states:
//   write phase (openAndInitWordFiles) --putWord...--> sortWords: closeWordFiles (empty files
//   removed, the others listed), each listed file read through its sorted runs (read phase) and
//   prepare4getWord --getWord...--> 1 at the end. During the write phase each file's records
//   gather in its region of one half of the record area (the smaller of BufferSortSize and
//   8 MiB); when the half is mostly full every region is sorted and appended to its file as one
//   run on a thread of its own while the other half takes the next records (the thread ends
//   before anything else touches the files or the sorter), and the half is shared out again by
//   the records each file received. The runs of a file are merged as getWord reads them (through
//   slices of the whole area): each record is written once and read once. A new collection calls
//   openAndInitWordFiles again, which resets every descriptor first.
//
// Invariants:
//   (1) putWord stores into the file's region (no system call per record); the records left in
//       the area are written and checked by closeWordFiles.
//   (2) The data list holds the files with data in entry order of their current entries; equal
//       entries keep their arrival order (a file goes behind every listed file whose entry is
//       not greater than its own).
//   (3) getWord hands out the head file's current entry; the same-word flag is set exactly when
//       the record read behind it carries the same word (length, width and bytes).
//   (4) A sorted file is read record by record; a record cut short is a read error (635), never
//       an entry.
//
// Record (L + 15 bytes, L the file's maximum word length):
//   offset  size  field
//   0       L     word bytes, zero-padded to L
//   L       1     WLen
//   L + 1   2     SecId, big-endian
//   L + 3   4     Doc, big-endian
//   L + 7   2     Par, big-endian
//   L + 9   1     Sen
//   L + 10  1     WorNo
//   L + 11  2     Lang, little-endian
//   L + 13  1     reserved byte of the entry
//   L + 14  1     compacted flag
// The whole record compared as unsigned bytes orders a file by word, then section, document and
// position. The header record is the work file's name blank-padded (workfiles.cpp); the runs
// follow it one after the other, each sorted in that order.
//
// Crash or failure: the work files are temporary entries of the session's registry; a failed
// collection leaves them to the session's clean-up.
#include "engine/update/wordhandler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "common/base/bulkmemory.h"
#include "common/base/coding.h"
#include "engine/kernel/utilities.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxwordh";

struct FileRow {
  const char *work;
  const char *sorted;
  uint32_t maxLength;
};
const FileRow kFileRows[QSXWordHandler::kFiles] = {
    {"kovwor1", "kovswo1", 4},     {"kovwor2", "kovswo2", 5},     {"kovwor3", "kovswo3", 6},
    {"kovwor4", "kovswo4", 7},     {"kovwor5", "kovswo5", 8},     {"kovwor6", "kovswo6", 9},
    {"kovwor7", "kovswo7", 18},    {"kovwor8", "kovswo8", 36},    {"kovwor9", "kovswo9", 254},
    {"kovuwor1", "kovuswo1", 4},   {"kovuwor2", "kovuswo2", 6},   {"kovuwor3", "kovuswo3", 8},
    {"kovuwor4", "kovuswo4", 10},  {"kovuwor5", "kovuswo5", 12},  {"kovuwor6", "kovuswo6", 14},
    {"kovuwor7", "kovuswo7", 22},  {"kovuwor8", "kovuswo8", 36},  {"kovuwor9", "kovuswo9", 254}};

// The largest slice of the record area a run is merged through while getWord reads it.
constexpr unsigned long kMaxMergeSlice = 262144;
// The record area: the server's sort buffer size within these bounds. Its regions are sorted in
// the processor's caches, and its slices stay large enough for the runs of a large collection.
constexpr unsigned long kMaxArea = 8ul << 20;
constexpr unsigned long kMinArea = 2ul << 20;
// The least region of a file: a file that gets few records still gets runs of some size.
constexpr size_t kMinRegion = 4096;

// Whether the first n bytes at a and b are equal. A short word is compared in one or two 8-byte
// loads: a record holds at least 16 bytes from its word on (the fields behind it) and an entry's
// word buffer 254, so the loads stay inside them; the bytes past n are masked off.
inline bool sameBytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  auto differ = [](const uint8_t *x, const uint8_t *y, uint32_t k) -> uint64_t {
    uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    u ^= v;
    if (k >= 8) return u;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return u & ((uint64_t{1} << (8 * k)) - 1);
#else
    return u & ~(~uint64_t{0} >> (8 * k));
#endif
  };
  if (n <= 8) return differ(a, b, n) == 0;
  return differ(a, b, 8) == 0 && differ(a + 8, b + 8, n - 8) == 0;
}

// The occurrence fields of record r (maximum word length L) into e: an entry or a position.
template <class Fields>
inline void decodeFields(Fields &e, const uint8_t *r, size_t L) {
  e.SecId = load_u16be(r + L + 1);
  e.Doc = load_u32be(r + L + 3);
  e.Par = load_u16be(r + L + 7);
  e.Sen = r[L + 9];
  e.WorNo = r[L + 10];
  e.Lang = load_u16le(r + L + 11);
  e.reserved = r[L + 13];
}

// Whether record r of a file with maximum word length L carries the word of entry e: its length,
// width and bytes.
inline bool sameRecordWord(const uint8_t *r, const QSXWordEntry &e, uint32_t L) {
  return r[L] == e.WLen && r[L + 14] == e.compacted && sameBytes(r, e.word, e.WLen);
}

// The same test for the records of one word of a file (maximum word length L): the word's first
// sixteen bytes and, for a word of at most fifteen bytes, its length byte, against masked
// eight-byte loads (a record holds at least L + 15 bytes); a longer word compared whole.
class WordMatch {
public:
  WordMatch(const QSXWordEntry &e, uint32_t L) : e_(e), L_(L), n_(e.WLen), compacted_(e.compacted) {
    uint8_t w[16] = {};
    uint8_t m[16] = {};
    const uint32_t k = n_ < 16 ? n_ : 16;
    std::memcpy(w, e.word, k);
    std::memset(m, 0xFF, k);
    if (L < 16 && n_ < 16) { // the length byte within the sixteen
      w[L] = static_cast<uint8_t>(n_);
      m[L] = 0xFF;
      lengthInside_ = true;
    }
    std::memcpy(&word0_, w, 8);
    std::memcpy(&word1_, w + 8, 8);
    std::memcpy(&mask0_, m, 8);
    std::memcpy(&mask1_, m + 8, 8);
  }
  bool operator()(const uint8_t *r) const {
    uint64_t a, b;
    std::memcpy(&a, r, 8);
    std::memcpy(&b, r + 8, 8);
    if (((a ^ word0_) & mask0_) | ((b ^ word1_) & mask1_)) return false;
    if (r[L_ + 14] != compacted_) return false;
    if (lengthInside_) return true;
    return r[L_] == n_ && (n_ <= 16 || std::memcmp(r + 16, e_.word + 16, n_ - 16) == 0);
  }
  // The fields behind the word into p.
  void decode(const uint8_t *r, QSXWordPosition &p) const { decodeFields(p, r, L_); }

private:
  const QSXWordEntry &e_;
  size_t L_;
  uint32_t n_;
  uint8_t compacted_;
  bool lengthInside_ = false;
  uint64_t word0_ = 0, word1_ = 0, mask0_ = 0, mask1_ = 0;
};

// File index by [width][WLen]: the first file from 0 (compacted) or 9 whose maximum length
// holds the word; -1 above 254.
struct FileTable {
  int8_t index[2][256];
  FileTable() {
    for (int w = 0; w < 2; ++w)
      for (int n = 0; n < 256; ++n) {
        index[w][n] = -1;
        for (int f = w * 9; f < w * 9 + 9; ++f)
          if (kFileRows[f].maxLength >= static_cast<uint32_t>(n)) {
            index[w][n] = static_cast<int8_t>(f);
            break;
          }
      }
  }
};
const FileTable kFileTable;

} // namespace

QSXWordEntry &QSXWordEntry::operator=(const QSXWordEntry &o) {
  if (this == &o) return *this;
  WLen = o.WLen;
  SecId = o.SecId;
  Doc = o.Doc;
  Par = o.Par;
  Sen = o.Sen;
  WorNo = o.WorNo;
  Lang = o.Lang;
  reserved = o.reserved;
  compacted = o.compacted;
  std::memcpy(word, o.word, kMaxWord);
  singleByte = o.singleByte;
  paragraphCounter = o.paragraphCounter;
  sentenceCounter = o.sentenceCounter;
  wordCounter = o.wordCounter;
  widened = 0;
  return *this;
}

const uint8_t *QSXWordEntry::widenedWord(uint32_t *length) {
  if (compacted != 1) {
    *length = WLen;
    return word;
  }
  if (!widened) {
    if (!widenedText_) {
      widenedText_.reset(new (std::nothrow) uint8_t[2 * kMaxWord]);
      if (!widenedText_) QSX_OUT_OF_STORAGE(kModule, "QSXWordEntry::widenedWord(unsigned long*)");
    }
    uint8_t *w = widenedText_.get();
    for (uint32_t i = 0; i < WLen; ++i) {
      w[2 * i] = 0;
      w[2 * i + 1] = word[i];
    }
    widened = 1;
  }
  *length = 2u * WLen;
  return widenedText_.get();
}

int QSXWordEntry::compareWord(QSXWordEntry &o) {
  if ((compacted == 1) == (o.compacted == 1)) return qsx_compare_bytes(word, WLen, o.word, o.WLen);
  uint32_t la = 0, lb = 0;
  const uint8_t *a = widenedWord(&la);
  const uint8_t *b = o.widenedWord(&lb);
  return qsx_compare_bytes(a, static_cast<int32_t>(la), b, static_cast<int32_t>(lb));
}

std::string QSXWordEntry::dump() const {
  char head[160];
  std::snprintf(head, sizeof head, "Doc:%u Par:%u Sen:%u WorNo:%u SecId:%u Lang:%u WLen:%u",
                static_cast<unsigned>(Doc), static_cast<unsigned>(Par), static_cast<unsigned>(Sen),
                static_cast<unsigned>(WorNo), static_cast<unsigned>(SecId),
                static_cast<unsigned>(Lang), static_cast<unsigned>(WLen));
  std::string out(head);
  const uint32_t n = WLen <= kMaxWord ? WLen : kMaxWord;
  if (compacted == 1) {
    out += " Compacted word: \"";
    out.append(reinterpret_cast<const char *>(word), n);
    out += "\"";
  } else {
    out += " Word: ";
    for (uint32_t i = 0; i < n; ++i) out += std::to_string(word[i]) + " ";
  }
  return out;
}

QSXWordHandler::QSXWordHandler() {
  for (int i = 0; i < kFiles; ++i) {
    const FileRow &r = kFileRows[i];
    files_[i].reset(new QSXWorkFileDescriptor(r.work, r.sorted, r.maxLength, r.maxLength + 15));
  }
}

// A flush of every region of one half of the record area: the pieces it writes and, when it
// failed, the message with its file or the exception it met.
struct QSXWordHandler::Flush {
  struct Piece {
    int file;
    size_t offset;
    int32_t count;
  };
  std::thread thread;
  Piece pieces[kFiles];
  int count = 0;
  int failedFile = -1;
  unsigned long message = 0;
  int line = 0;
  std::exception_ptr error;

  void run(QSXWordHandler &h) {
    try {
      for (int k = 0; k < count; ++k) {
        const Piece &p = pieces[k];
        QSXWorkFileDescriptor &f = *h.files_[p.file];
        message = f.writeRun(*h.sorter_, h.mergeArea_->data() + p.offset, p.count,
                             static_cast<int32_t>(f.maxLength() + 1), &line);
        if (message) {
          failedFile = p.file;
          return;
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
};

QSXWordHandler::~QSXWordHandler() { waitFlush(false); }

int QSXWordHandler::fileFor(const QSXWordEntry &e) {
  return kFileTable.index[e.compacted == 1 ? 0 : 1][e.WLen];
}

void QSXWordHandler::openAndInitWordFiles(Zebsyscb *anchor) {
  waitFlush(false); // what a failed collection left on its way
  anchor_ = anchor;
  for (auto &f : files_) f->reset();
  mergeArea_.reset();
  sorter_.reset();
  dataCount_ = 0;
  sameWord_ = false;
  writePhase_ = true;
  for (auto &f : files_) f->open(anchor);
  const size_t area = std::max(kMinArea, std::min(QSXSettings::get_bufferSortSize(), kMaxArea));
  mergeArea_.reset(new (std::nothrow) CoBulkBlock(area));
  mergeBytes_ = area;
  fillBase_ = 0;
  fillBytes_ = area / 2 / 64 * 64;
  sorter_.reset(new (std::nothrow) QSXLoadSorter(fillBytes_ / files_[0]->recordLength()));
  if (!flush_) flush_.reset(new (std::nothrow) Flush);
  if (!mergeArea_ || !mergeArea_->data() || !sorter_ || !sorter_->ok() || !flush_) {
    mergeArea_.reset();
    sorter_.reset();
    QSX_OUT_OF_STORAGE(kModule, "QSXWordHandler::openAndInitWordFiles(void*)");
  }
  for (Region &g : regions_) g = Region();
  Region want[kFiles];
  shares(want);
  for (int i = 0; i < kFiles; ++i) {
    regions_[i].start = want[i].start;
    regions_[i].room = want[i].room;
  }
}

// Every file gets a region of at least kMinRegion bytes; the rest of the area goes to the files
// in the share of the records they received so far (equal shares before any), so that the
// regions tend to fill together and each flush writes runs as long as the area allows.
void QSXWordHandler::shares(Region (&to)[kFiles]) const {
  size_t least[kFiles];
  size_t minimum = 0;
  uint64_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    const size_t length = files_[i]->recordLength();
    least[i] = std::max<size_t>(1, (kMinRegion + length - 1) / length) * length;
    minimum += least[i];
    total += regions_[i].received * length;
  }
  const size_t rest = fillBytes_ > minimum ? fillBytes_ - minimum : 0;
  size_t at = 0;
  for (int i = 0; i < kFiles; ++i) {
    const size_t length = files_[i]->recordLength();
    const double share = total ? static_cast<double>(regions_[i].received * length) / static_cast<double>(total)
                               : 1.0 / kFiles;
    const size_t room = least[i] + static_cast<size_t>(static_cast<double>(rest) * share) / length * length;
    to[i].start = at;
    to[i].room = room;
    at += room;
  }
}

void QSXWordHandler::flushRegion(int i) {
  Region &g = regions_[i];
  if (g.fill == 0) return;
  QSXWorkFileDescriptor &f = *files_[i];
  // A file's records arrive document by document, position by position: those of one word
  // (its bytes and WLen) are already in order but where positions wrapped.
  f.appendRun(*sorter_, mergeArea_->data() + fillBase_ + g.start, static_cast<int32_t>(g.fill / f.recordLength()),
              static_cast<int32_t>(f.maxLength() + 1));
  g.fill = 0;
}

void QSXWordHandler::startFlush() {
  Flush &job = *flush_;
  job.count = 0;
  job.failedFile = -1;
  job.message = 0;
  job.error = nullptr;
  for (int i = 0; i < kFiles; ++i) {
    Region &g = regions_[i];
    if (g.fill == 0) continue;
    job.pieces[job.count++] = {i, fillBase_ + g.start, static_cast<int32_t>(g.fill / files_[i]->recordLength())};
    g.fill = 0;
  }
  if (job.count == 0) return;
  try {
    job.thread = std::thread([this, &job] { job.run(*this); });
  } catch (const std::system_error &) {
    job.run(*this); // no thread to be had: the flush is done here
  }
}

void QSXWordHandler::waitFlush(bool raise) {
  if (!flush_) return;
  Flush &job = *flush_;
  if (job.thread.joinable()) job.thread.join();
  const std::exception_ptr error = job.error;
  const unsigned long message = job.message;
  job.error = nullptr;
  job.message = 0;
  if (!raise) return;
  if (error) std::rethrow_exception(error);
  if (message) files_[job.failedFile]->raiseRun(message, job.line);
}

// Region `full` cannot take its next record. A mostly filled area goes to the files as runs and is
// shared out again. Otherwise a region that holds more than its share goes alone; one that holds
// less gets its share: the regions move to the new shares (those that would not fit go first).
void QSXWordHandler::makeRoom(int full) {
  size_t used = 0;
  for (const Region &g : regions_) used += g.fill;
  Region want[kFiles];
  shares(want);
  // The sorter and the files belong to the flush on its way until it ends.
  waitFlush(true);
  if (used >= fillBytes_ / 4 * 3) {
    // The half goes to the files on the flush's thread, the other half takes the records.
    startFlush();
    fillBase_ = fillBase_ ? 0 : fillBytes_;
  } else if (want[full].room < regions_[full].fill + 2 * files_[full]->recordLength()) {
    flushRegion(full);
    return;
  } else {
    for (int i = 0; i < kFiles; ++i)
      if (regions_[i].fill > want[i].room) flushRegion(i);
  }
  // Regions that move down go in ascending order, those that move up in descending order: a
  // region's records never land on records of another that have not moved yet.
  uint8_t *area = mergeArea_->data() + fillBase_;
  for (int i = 0; i < kFiles; ++i)
    if (want[i].start < regions_[i].start && regions_[i].fill)
      std::memmove(area + want[i].start, area + regions_[i].start, regions_[i].fill);
  for (int i = kFiles - 1; i >= 0; --i)
    if (want[i].start > regions_[i].start && regions_[i].fill)
      std::memmove(area + want[i].start, area + regions_[i].start, regions_[i].fill);
  for (int i = 0; i < kFiles; ++i) {
    regions_[i].start = want[i].start;
    regions_[i].room = want[i].room;
  }
}

void QSXWordHandler::putWord(const QSXWordEntry &e) {
  const int index = kFileTable.index[e.compacted == 1 ? 0 : 1][e.WLen];
  if (index < 0)
    ::qsxRaise(QSXException(QSX_MSG_WRITE, files_[kFiles - 1]->name()), kModule,
               "QSXWordHandler::putWord(const QSXWordEntry&)", __LINE__);
  if (!sorter_) // not in the write phase of a collection
    ::qsxRaise(QSXException(QSX_MSG_WRITE, files_[index]->name()), kModule,
               "QSXWordHandler::putWord(const QSXWordEntry&)", __LINE__);
  const uint32_t L = kFileRows[index].maxLength;
  Region *g = &regions_[index];
  if (g->fill + L + 15 > g->room) makeRoom(index); // invariant (1)
  uint8_t *out = mergeArea_->data() + fillBase_ + g->start + g->fill;
  // A short word as 16 bytes in one move: the record holds them (L + 15 bytes), and the fields
  // behind the word are stored over the bytes past L.
  if (L <= 16) std::memcpy(out, e.word, 16);
  else std::memcpy(out, e.word, L);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The 15 bytes behind the word in two 8-byte stores that share the high byte of Par.
  const uint64_t front = uint64_t{e.WLen} | uint64_t{__builtin_bswap16(e.SecId)} << 8 |
                         uint64_t{__builtin_bswap32(e.Doc)} << 24 | uint64_t{static_cast<uint8_t>(e.Par >> 8)} << 56;
  const uint64_t back = uint64_t{__builtin_bswap16(e.Par)} | uint64_t{e.Sen} << 16 | uint64_t{e.WorNo} << 24 |
                        uint64_t{e.Lang} << 32 | uint64_t{e.reserved} << 48 | uint64_t{e.compacted} << 56;
  std::memcpy(out + L, &front, 8);
  std::memcpy(out + L + 7, &back, 8);
#else
  out[L] = e.WLen;
  store_u16be(out + L + 1, e.SecId);
  store_u32be(out + L + 3, e.Doc);
  store_u16be(out + L + 7, e.Par);
  out[L + 9] = e.Sen;
  out[L + 10] = e.WorNo;
  store_u16le(out + L + 11, e.Lang);
  out[L + 13] = e.reserved;
  out[L + 14] = e.compacted;
#endif
  g->fill += L + 15;
  ++g->received;
}

void QSXWordHandler::closeWordFiles(unsigned long &maxSize) {
  waitFlush(true);
  if (sorter_) { // the records still in the area go to their files
    for (int i = 0; i < kFiles; ++i) flushRegion(i);
    sorter_.reset();
  }
  dataCount_ = 0;
  for (int i = 0; i < kFiles; ++i) {
    QSXWorkFileDescriptor &f = *files_[i];
    const uint64_t size = f.closeFile();
    if (size > maxSize) maxSize = static_cast<unsigned long>(size);
    if (size <= f.recordLength()) f.close(); // only the header: the work file goes
    else dataList_[dataCount_++] = i;
  }
}

void QSXWordHandler::sortWords(Zebsyscb *anchor) {
  anchor_ = anchor;
  unsigned long largest = 0; // the files' sizes no longer size a sort
  closeWordFiles(largest);
  // Every listed file holds its records as sorted runs: they are merged as getWord reads them,
  // through slices of the record area (kept until then).
  for (int k = 0; k < dataCount_; ++k) files_[dataList_[k]]->readRuns();
  writePhase_ = false;
  openSorted();
  prepare4getWord();
}

void QSXWordHandler::openSorted() {
  int32_t runs = 0;
  for (int k = 0; k < dataCount_; ++k) runs += files_[dataList_[k]]->runCount();
  // Slices of at most kMaxMergeSlice bytes: a run's next records are read while its last ones are
  // still in the cache.
  const size_t slice =
      runs > 0 && mergeArea_ ? std::min<size_t>(mergeBytes_ / static_cast<size_t>(runs), kMaxMergeSlice) : 0;
  size_t at = 0;
  for (int k = 0; k < dataCount_; ++k) {
    QSXWorkFileDescriptor &f = *files_[dataList_[k]];
    const size_t bytes = slice * static_cast<size_t>(f.runCount());
    f.open(anchor_, bytes ? mergeArea_->data() + at : nullptr, bytes);
    at += bytes;
  }
}

// The fields behind the word of record r (maximum word length L) into e.
inline void QSXWordHandler::unpackFields(QSXWordEntry &e, const uint8_t *r, uint32_t L) {
  decodeFields(e, r, L);
}

void QSXWordHandler::unpack(int file, const uint8_t *r) {
  QSXWordEntry &e = current_[file];
  const uint32_t L = files_[file]->maxLength();
  std::memcpy(e.word, r, L);
  e.WLen = r[L];
  unpackFields(e, r, L);
  e.compacted = r[L + 14];
  e.widened = 0;
  if (e.WLen > L) { // a damaged record: its length would reach past the word
    e.WLen = static_cast<uint8_t>(L);
    ::qsxRaise(QSXException(QSX_MSG_READ, files_[file]->name()), kModule,
               "QSXWordHandler::getWord(QSXWordEntry&)", __LINE__);
  }
}

void QSXWordHandler::prepare4getWord() {
  if (!current_) {
    current_.reset(new (std::nothrow) QSXWordEntry[kFiles]);
    if (!current_) QSX_OUT_OF_STORAGE(kModule, "QSXWordHandler::prepare4getWord()");
  }
  sameWord_ = false;
  headAhead_ = false;
  const int listed = dataCount_;
  dataCount_ = 0;
  for (int k = 0; k < listed; ++k) {
    const int file = dataList_[k];
    const uint8_t *r = nullptr;
    try {
      r = files_[file]->next();
      if (r) unpack(file, r);
    } catch (const QSXException &) {
      r = nullptr;
    }
    if (!r)
      ::qsxRaise(QSXException(QSX_MSG_SORT, files_[file]->name()), kModule,
                 "QSXWordHandler::prepare4getWord()", __LINE__);
    // Invariant (2): before the first listed file whose entry is greater.
    int at = 0;
    while (at < dataCount_ && current_[dataList_[at]].compareWord(current_[file]) <= 0) ++at;
    std::memmove(dataList_ + at + 1, dataList_ + at, sizeof(int) * static_cast<size_t>(dataCount_ - at));
    dataList_[at] = file;
    ++dataCount_;
  }
}

int QSXWordHandler::getWord(QSXWordEntry &e) {
  if (dataCount_ == 0) return 1;
  const int head = dataList_[0];
  QSXWordEntry &cur = current_[head];
  if (sameWord_) {
    e.SecId = cur.SecId;
    e.Doc = cur.Doc;
    e.Par = cur.Par;
    e.Sen = cur.Sen;
    e.WorNo = cur.WorNo;
    e.Lang = cur.Lang;
    e.reserved = cur.reserved;
  } else {
    e = cur;
  }
  readBehind(head);
  return 0;
}

void QSXWordHandler::readBehind(int head) { take(head, files_[head]->next()); } // (4): 635 on failure

void QSXWordHandler::take(int head, const uint8_t *r) {
  QSXWordEntry &cur = current_[head];
  if (!r) {
    files_[head]->close();
    sameWord_ = false;
    --dataCount_;
    std::memmove(dataList_, dataList_ + 1, sizeof(int) * static_cast<size_t>(dataCount_));
    if (dataCount_ == 0) mergeArea_.reset(); // every file read: no kept load is merged any more
    headAhead_ = false;
    return;
  }
  // Invariant (3): the record against the word in hand (still cur's): most records go on with
  // it, and then only their fields are taken.
  const uint32_t L = files_[head]->maxLength();
  sameWord_ = sameRecordWord(r, cur, L);
  if (sameWord_) unpackFields(cur, r, L);
  else unpack(head, r);
  // A word that goes on in the head file stays ahead of a next file whose entry was greater.
  if (sameWord_ && headAhead_) return;
  // Invariant (2): behind every listed file whose entry is not greater.
  int at = 1;
  while (at < dataCount_ && current_[dataList_[at]].compareWord(cur) <= 0) {
    dataList_[at - 1] = dataList_[at];
    ++at;
  }
  dataList_[at - 1] = head;
  headAhead_ = at == 1;
}

int QSXWordHandler::getSameWord(QSXWordPosition *out, int capacity) {
  int n = 0;
  while (sameWord_ && n < capacity) { // the flag is set only while a file is listed
    const int head = dataList_[0];
    QSXWordEntry &cur = current_[head];
    QSXWordPosition &p = out[n++];
    p.Doc = cur.Doc;
    p.SecId = cur.SecId;
    p.Par = cur.Par;
    p.Lang = cur.Lang;
    p.Sen = cur.Sen;
    p.WorNo = cur.WorNo;
    p.reserved = cur.reserved;
    if (!headAhead_) {
      readBehind(head);
      continue;
    }
    // The word goes on in the head file ahead of every other file: getWord would hand out its
    // records one by one without looking at the list, so they go out as they are read, a
    // stretch of the merge at a time. The first record that ends the word, ends the file or does
    // not fit becomes the entry in hand.
    QSXWorkFileDescriptor &f = *files_[head];
    const WordMatch match(cur, f.maxLength());
    const size_t length = f.recordLength();
    for (;;) {
      const uint8_t *r = nullptr;
      int32_t left = f.stretch(&r);
      if (left > capacity - n) left = capacity - n;
      int32_t k = 0;
      while (k < left && match(r)) {
        match.decode(r, out[n++]);
        r += length;
        ++k;
      }
      f.pass(k);
      if (k == left && n < capacity) { // the stretch ended inside the word: the merge goes on
        r = f.next();
        if (r && match(r)) {
          match.decode(r, out[n++]);
          continue;
        }
        take(head, r);
        break;
      }
      take(head, f.next()); // the record that ended the word, or the one behind the last given
      break;
    }
  }
  return n;
}
