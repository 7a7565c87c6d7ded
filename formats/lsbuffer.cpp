// QSXLSBuffer: the input buffer of a document, read from its library block by block.
//
// Design: the buffer's storage is an in-memory byte stream of 65535-byte segments; the window
// starts at segment 1 (byte 65535 of the stream), so the segment number of any position is the
// count of segments used so far. A block is always read into the room left in the segment at the
// end, so a block never straddles two segments; the library writes it there directly (a new
// segment is not zeroed, since nothing behind the end is read).
//
// States: library mode from construction; file mode after attachFile (the content of a user-exit
// conversion), where blocks come from the file instead; contentToFile copies the content to a
// new "kovbu…" file for the converter. The buffer owns at most one file name at a time and
// removes that file when destroyed or replaced, when its remove flag is set.
//
// Invariants: (1) end is the loaded end: every byte in [start, end) came from the library and
// nothing behind end is ever handed out (the base buffer's reads stop at end and call loadMore);
// (2) end of content is set exactly when a block came back shorter than its room; no block is
// asked for after that; (3) end never passes segment 500 plus the bytes of a partial segment 500
// (kMaxSegment): a block that would take it there raises warning 2042 before its bytes count;
// (4) segments below firstHeld_ hold no bytes, and a block that opens a new segment leaves at
// most kSegmentsInMemory segments held unless the position (or the segment before it, kept for
// short steps back) lies further back: memory stays bounded for a reader that follows the
// loaded end, whatever the document's size.
#include "formats/lsbuffer.h"

#include "formats/commlib.h"
#include "formats/document.h"
#include "common/fs/filename.h"
#include "services/buffer/bytestream.h"
#include "services/error/fstream.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"

namespace {
const char *const kModule = "qsxlsbuf";
} // namespace

QSXLSBuffer::QSXLSBuffer(QSXCommLibrary &library, QSXDocument &document)
    : QSXBuffer(kSegmentSize), library_(&library), document_(&document) {
  stream_ = new QSXBytestream(QSXBufferLength(0, kSegmentSize));
  set_storage(stream_);
  QSXBufferLength first(kSegmentSize, kSegmentSize); // segment 1, offset 0
  start = first;
  position = first;
  end = first;
  (void)loadBlock(0);
  dropSegmentZero();
  position = start;
}

void QSXLSBuffer::dropSegmentZero() {
  // The storage allocates from segment 0 up to the first block; the window starts at segment 1.
  get_storage()->freeSegments(QSXBufferLength(0, kSegmentSize),
                              QSXBufferLength(kSegmentSize, kSegmentSize));
}

QSXLSBuffer::~QSXLSBuffer() { removeOwnFile(); }

void QSXLSBuffer::removeOwnFile() {
  if (file_) {
    (void)file_->close();
    file_.reset();
  }
  if (!fileName_.empty() && removeFile_) {
    QSXFstream f;
    f.set_name(fileName_);
    (void)f.remove();
  }
  fileName_.clear();
}

const std::string &QSXLSBuffer::contentToFile(const std::string &directory) {
  static const std::string none;
  if (!fileName_.empty()) return fileName_;
  OsClTmpFilename tmp(directory.c_str(), "kovbuf");
  if (!tmp.isCreated()) return none;
  std::string name = tmp.getAsCString();
  QSXFstream out;
  bool ok = out.open(name, QSX_FSTREAM_WRITE | QSX_FSTREAM_TRUNCATE | QSX_FSTREAM_BINARY,
                     QSX_SHARE_NONE) == 1;
  QSXBufferLength saved = position;
  position = start;
  unsigned char *p = nullptr;
  unsigned long len = 0;
  while (ok) {
    getSegmentAtPosition(p, len);
    if (!len) break;
    out.write(reinterpret_cast<const char *>(p), static_cast<int>(len));
    ok = out.good();
    skip(len);
  }
  position = saved;
  if (out.close() != 0) ok = false;
  if (!ok) {
    (void)out.remove();
    return none;
  }
  fileName_ = name;
  removeFile_ = 1;
  return fileName_;
}

void QSXLSBuffer::attachFile(const std::string &name, int removeFlag) {
  static const char *const fn = "QSXLSBuffer::attachFile(const std::string&,int)";
  if (name.empty() && fileName_.empty()) QSX_THROW_WARNING(kModule, fn, 2122, "");
  std::string use = name.empty() ? fileName_ : name;
  if (use != fileName_) removeOwnFile(); // the source file of a conversion goes now
  fileName_ = use;
  removeFile_ = removeFlag;
  file_.reset(new QSXFstream());
  if (file_->open(use, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_DENY_WRITE) != 1)
    QSX_THROW_WARNING(kModule, fn, 2120, use.c_str());
  fileMode_ = 1;
  rewind();
}

const QSXDocumentID &QSXLSBuffer::get_DocID() const { return document_->get_documentID(); }

int QSXLSBuffer::loadMore(unsigned long) {
  if (endOfContent_) return 0;
  return loadBlock(0);
}

int QSXLSBuffer::loadBlock(unsigned long skip) {
  if (endOfContent_) return 0;
  unsigned long room = kSegmentSize - end.offset;
  if (fileMode_) {
    fileOffset_ += skip;
    unsigned long n = fileOffset_ < fileSize_ ? fileSize_ - fileOffset_ : 0;
    if (n > room) n = room;
    if (n < room) endOfContent_ = 1;
    if (n == 0) return 0;
    if (!block_) block_.reset(new char[kSegmentSize]);
    if (file_->seekPosition(static_cast<long>(fileOffset_)) < 0 ||
        !file_->read(block_.get(), static_cast<int>(n)).good()) {
      endOfContent_ = 1;
      QSX_THROW_WARNING(kModule, "QSXLSBuffer::loadBlock(unsigned long)", 2120,
                        fileName_.c_str());
    }
    fileOffset_ += n;
    return append(n);
  }
  void *handle = document_->get_handle();
  const QSXDocumentID &id = document_->get_documentID();
  char none = 0;
  // The library skips at most 65535 bytes a call: larger skips go as reads of capacity 0.
  while (skip > 65535) {
    (void)library_->getText(handle, id, &none, 0, 65535, 0);
    skip -= 65535;
  }
  // The block is read into the storage's room behind the end: a block never straddles two
  // segments, so the room is one piece of the end's segment.
  freeBeforeNewSegment();
  const QSXBufferLength extent = stream_->getExtent();
  if (end.offset == 0 && extent.offset == 0 && extent.segment <= end.segment) {
    // A new segment behind the stream's end, taken over not zeroed: only the bytes the library
    // delivers are ever read (invariant (1)). Segments before the window (segment 0) hold
    // nothing.
    while (stream_->getExtent().segment < end.segment)
      stream_->addSegment(nullptr, kSegmentSize);
    stream_->addSegment(new unsigned char[kSegmentSize], kSegmentSize);
  } else {
    QSXBufferLength reach;
    get_storage()->ensure(end, room, reach);
  }
  unsigned char *into = nullptr;
  unsigned long held = 0;
  get_storage()->getSegment(into, held, end);
  if (!into || held < room) QSX_THROW(kModule, "QSXLSBuffer::loadBlock(unsigned long)", 116, "");
  unsigned short n = library_->getText(handle, id, reinterpret_cast<char *>(into),
                                       static_cast<unsigned short>(room),
                                       static_cast<unsigned short>(skip), 0);
  if (n < room) endOfContent_ = 1;
  if (n == 0) return 0;
  return extendEnd(n);
}

void QSXLSBuffer::freeBeforeNewSegment() {
  if (end.offset == 0 && end.segment >= firstHeld_ + kSegmentsInMemory)
    freeOldSegments(end.segment + 1 - kSegmentsInMemory);
}

int QSXLSBuffer::extendEnd(unsigned long n) {
  QSXBufferLength newEnd = end + n;
  if (newEnd.segment > kMaxSegment && !(newEnd.segment == kMaxSegment + 1 && newEnd.offset == 0)) {
    endOfContent_ = 1;
    QSX_THROW_WARNING(kModule, "QSXLSBuffer::loadBlock(unsigned long)", 2042, "");
  }
  end = newEnd;
  return 1;
}

int QSXLSBuffer::append(unsigned long n) {
  QSXBufferLength newEnd = end + n;
  if (newEnd.segment > kMaxSegment && !(newEnd.segment == kMaxSegment + 1 && newEnd.offset == 0)) {
    endOfContent_ = 1;
    QSX_THROW_WARNING(kModule, "QSXLSBuffer::loadBlock(unsigned long)", 2042, "");
  }
  freeBeforeNewSegment();
  QSXBufferLength at = end;
  get_storage()->put(reinterpret_cast<const unsigned char *>(block_.get()), n, at);
  end = newEnd;
  return 1;
}

int QSXLSBuffer::skipForward(unsigned long n) {
  unsigned long loaded = getRemainingLength();
  if (n <= loaded) {
    skip(n);
    return 0;
  }
  position = end;
  n -= loaded;
  if (endOfContent_) return 4;
  // The skipped bytes never enter the storage: the library passes over them.
  if (!loadBlock(n)) return 4;
  return 0;
}

void QSXLSBuffer::releaseBefore() {
  if (position.segment > start.segment)
    get_storage()->freeSegments(start, position.roundDown() - start);
  if (position.segment > firstHeld_) firstHeld_ = position.segment;
}

void QSXLSBuffer::freeOldSegments(unsigned long below) {
  // The segment before the position's stays, so that a reader can step back over the boundary.
  unsigned long keep = position.segment > 0 ? position.segment - 1 : 0;
  if (below > keep) below = keep;
  if (below <= firstHeld_) return;
  QSXBufferLength from(firstHeld_ * kSegmentSize, kSegmentSize);
  get_storage()->freeSegments(from, QSXBufferLength((below - firstHeld_) * kSegmentSize,
                                                    kSegmentSize));
  firstHeld_ = below;
}

unsigned long QSXLSBuffer::heldSegments() {
  QSXBytestream *stream = dynamic_cast<QSXBytestream *>(get_storage());
  if (!stream) return 0;
  QSXByteArray &array = stream->getByteArray();
  unsigned long n = 0;
  for (unsigned long i = 0; i < array.getCount(); ++i)
    if (array.getSegmentAt(i)) ++n;
  return n;
}

void QSXLSBuffer::rewind() {
  if (fileMode_) {
    // Read the file again from byte 0 into fresh storage.
    long size = file_->size();
    if (size <= 0) QSX_THROW_WARNING(kModule, "QSXLSBuffer::rewind()", 2121, fileName_.c_str());
    fileSize_ = static_cast<unsigned long>(size);
    fileOffset_ = 0;
    endOfContent_ = 0;
    dropJoin();
    set_storage(new QSXBytestream(QSXBufferLength(0, kSegmentSize)));
    firstHeld_ = start.segment;
    end = start;
    position = start;
    (void)loadBlock(0);
    dropSegmentZero();
  }
  position = start;
}
