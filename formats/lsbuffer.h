// QSXLSBuffer: the input buffer of a document, filled block by block from its document library
// (or, after a conversion, from a file) as the readers advance.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/buffer/buffer.h"

class QSXBytestream;
class QSXCommLibrary;
class QSXDocument;
class QSXDocumentID;
class QSXFstream;

// Segments of 65535 bytes, positions from segment 1; the content may fill segments 1 to 500
// (32,768,000 bytes of segment positions), one byte more raises warning 2042. Blocks come in
// through the buffer's load-more hook only when a read reaches the loaded end, so nothing is read
// past what is loaded. At most kSegmentsInMemory segments are held while reading follows the
// loaded end: a block that opens a new segment first frees the segments older than the one before
// the position's (a look-ahead wider than that keeps what it needs). One thread; the buffer lives
// inside one extractDocumentText call.
class QSXLSBuffer : public QSXBuffer {
public:
  static const unsigned long kSegmentSize = 65535;
  static const unsigned long kMaxSegment = 500;
  static const unsigned long kSegmentsInMemory = 3;
  // The largest document a library can hand in without warning 2042: with the closing zero
  // byte the library adds it stays one byte short of the 500 segments.
  static constexpr unsigned long kMaxDocumentBytes = kSegmentSize * kMaxSegment - 2;

  // Reads the first block (library mode) and rewinds. Library failures are the library's
  // exceptions; a first block past the limit raises warning 2042.
  QSXLSBuffer(QSXCommLibrary &library, QSXDocument &document);
  QSXLSBuffer(const QSXLSBuffer &) = delete;
  QSXLSBuffer &operator=(const QSXLSBuffer &) = delete;
  // Removes the buffer's file (written by contentToFile or attached) when the remove flag is set.
  ~QSXLSBuffer() override;

  const QSXDocumentID &get_DocID() const;
  // Skips n bytes forward: loaded bytes by position, the rest through the library's skip count
  // (more than 65535 as reads of capacity 0). Returns 0, or 4 when the content ended first
  // (the position then stands at the end).
  [[nodiscard]] int skipForward(unsigned long n);
  // Frees the segments before the one at the position (they are read no more).
  void releaseBefore();
  // In file mode the file is read again from byte 0 (an empty file raises warning 2121);
  // otherwise the position returns to the start.
  void rewind();
  // True once the last block has been read.
  bool isEndOfContent() const { return endOfContent_ != 0; }
  bool isFileMode() const { return fileMode_ != 0; }
  // The number of segments whose bytes are held in memory.
  unsigned long heldSegments();

  // Writes the whole content to a new file, created exclusively in `directory` with a name that
  // begins with "kovbu", and returns its name; later calls return the same name without writing.
  // The file is removed with the buffer (remove flag). Returns an empty name when the file cannot
  // be created or written (nothing is left behind then).
  const std::string &contentToFile(const std::string &directory);
  // From now on the content is read from `name` (empty: the stored name; none stored raises
  // warning 2122): file mode, end of content cleared, the remove flag taken over, rewound. The
  // file written by contentToFile is removed first when its remove flag is set. A file that cannot
  // be opened raises warning 2120, an empty one 2121.
  void attachFile(const std::string &name, int removeFlag);


protected:
  int loadMore(unsigned long wanted) override;

private:
  // Loads one block behind the end, the library skipping `skip` bytes first. Returns whether any
  // byte came in; sets end of content on a short block; checks the size limit.
  int loadBlock(unsigned long skip);
  // Appends n bytes of block_ behind the end, checking the size limit.
  int append(unsigned long n);
  // Checks the size limit for n bytes behind the end (2042), then moves the end over them.
  int extendEnd(unsigned long n);
  // The first block of a new segment lets go of the oldest ones (invariant (4)).
  void freeBeforeNewSegment();
  // Frees the storage's segment 0, which lies before the window.
  void dropSegmentZero();
  // Frees held segments below `below` (and below the segment before the position's).
  void freeOldSegments(unsigned long below);

  QSXCommLibrary *library_;
  QSXDocument *document_;
  QSXBytestream *stream_ = nullptr; // the storage, owned by the base buffer
  int endOfContent_ = 0;
  unsigned long firstHeld_ = 1; // the oldest segment that may still hold bytes
  void removeOwnFile();
  // One block of the attached file (file mode only, made on its first read); not zeroed, since
  // every read fills the bytes it reports. The library's blocks go straight into the storage.
  std::unique_ptr<char[]> block_;
  std::unique_ptr<QSXFstream> file_;
  std::string fileName_;
  unsigned long fileOffset_ = 0;
  unsigned long fileSize_ = 0;
  int removeFile_ = 1;
  int fileMode_ = 0;
};
