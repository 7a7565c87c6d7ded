// Document input table.
//
// Purpose: "kovdocin.dat" in every index directory records the indexing rules of the index:
// default entries (format, CCSID and language for an extension; the general default, extension
// 0xFF 0xFF 0xFF, for every other document) and exclude entries (extensions not indexed).
//
// Byte layout (file):
//
//   offset width content
//   0      8     "KOVDOCIN", no terminator
//   8      2     number of entry bytes behind the header, 16-bit little-endian
//   10     ...   entries to the end of the file
//
// Entry: length (16-bit big-endian, header included), type byte (1 default, 2 exclude,
// 3 document model); default: format, CCSID, language (16-bit big-endian each), extension
// (length - 9 bytes); exclude: extension (length - 3 bytes).
//
// Design: lookups (locate, getIndexingRules) run on the open file stream as the entries lie;
// every scan checks each stored length against its kind and the end of the file and stops with
// 1002 at an entry that is too short or runs past the end, so a damaged file can neither loop
// nor be read out of bounds. Every change (setIndexingRules, set) reads the whole table, makes
// the change in memory and replaces the file as a whole through coReplaceFile: the file ends
// behind the last entry (no bytes of a longer, earlier table stay visible to the scans) and the
// size field always equals the entry bytes.
//
// Invariants: (1) every table this code writes passes qsxDitCheckEntries; (2) the size field of
// such a table equals the file size minus 10; (3) the entry bytes never exceed 65535 (the size
// field is 16-bit): a change that would pass that is refused with 1003.
//
// Crash behaviour: a change is one whole-file replacement (new file beside the old one, synced,
// renamed, directory synced): a crash or a failed write leaves the old table or the new one,
// never a mix; entry bytes from a request that fail the layout check are refused (116) before
// anything is written.
#include "services/config/docinput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "services/buffer/buffer.h"
#include "services/error/exception.h"
#include "services/error/holders.h"
#include "services/trace/trace.h"

namespace {
const char *const kModule = "qsxrditd";
// 65535 - 9 = 65526 bytes, so that a default entry with the longest extension still has a length
// that fits its 16-bit field.
const unsigned short kMaxExtension = 65535 - QSXDefaultDitEntry::fixedSize;

// The fixed part an entry of the kind needs.
unsigned short minLengthOf(unsigned char type) {
  // A type that is not a default entry, even an unknown one, gets the 3-byte minimum. Rejecting
  // unknown types is left to qsxDitCheckEntries; the scan in locateEntry steps over them by their
  // length.
  return type == QSX_DIT_DEFAULT ? QSXDefaultDitEntry::fixedSize : QSXDitEntryHdr::headerSize;
}

// The caller owns the result and frees it with delete[]. Null stays null, which keeps "no
// extension" apart from an empty extension, for which a one-byte array holding just the terminator
// comes back.
char *copyBytes(const char *bytes, unsigned short n) {
  if (!bytes) return nullptr;
  char *p = new char[n + 1u];
  std::memcpy(p, bytes, n);
  p[n] = 0;
  return p;
}

// Counts up to the first zero byte, so an extension that contains one has to go through
// set_extension with its own count. Without the cap the cast would wrap: 65536 characters would
// become 0.
unsigned short cappedLength(const char *text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  return static_cast<unsigned short>(n > kMaxExtension ? kMaxExtension : n);
}

void printExtension(const char *ext, unsigned short n) {
  if (ext) std::fwrite(ext, 1, n, stdout);
}
}  // namespace

// ----------------------------------------------------------------------------- entry checker

size_t qsxDitCheckEntries(const uint8_t *data, size_t size) {
  // The result is offset + 1 so that 0 can mean good even when the very first entry is bad. With a
  // good 12-byte entry followed by a bad one, the second is found at offset 12 and 13 is returned.
  size_t off = 0;
  while (off < size) {
    // off is below size here, so the subtraction cannot wrap. This test must precede the reads of
    // the length and type bytes.
    if (size - off < QSXDitEntryHdr::headerSize) return off + 1;
    unsigned short len = load_u16be(data + off);
    unsigned char type = data[off + 2];
    if (type != QSX_DIT_DEFAULT && type != QSX_DIT_EXCLUDE && type != QSX_DIT_DOCMODEL)
      return off + 1;
    // The minimum is at least 3, so off grows with each entry and the loop ends. Comparing with
    // size - off rather than adding first keeps the entry inside the data.
    if (len < minLengthOf(type) || len > size - off) return off + 1;
    // Limits the running total, not the single entry: at offset 65530 a 9-byte entry would end at
    // 65539, which the table's size field cannot express.
    if (off + len > QSXDocumentInputTable::maxEntryBytes) return off + 1;
    off += len;
  }
  return 0;
}

// Checks the readers against the checker: whatever qsxDitCheckEntries accepts must be readable and
// must encode back to the same bytes. A mismatch traps, so that a fuzzer reports it. Document
// model entries go through the header reader alone.
extern "C" int qsxDitEntryFuzzEntry(const uint8_t *data, size_t size) {
  if (qsxDitCheckEntries(data, size) != 0) return 0;
  const char *p = reinterpret_cast<const char *>(data);
  size_t off = 0;
  while (off < size) {
    QSXDitEntryHdr hdr;
    if (!hdr.read(p + off, size - off)) __builtin_trap();
    std::string original(p + off, hdr.length);
    if (hdr.isDefault()) {
      QSXDefaultDitEntry e;
      if (!e.read(p + off, size - off) || e.encode() != original) __builtin_trap();
      QSXDefaultDitEntry copy(e);
      // Equality is false when an extension is missing, so the copy is compared only when there is
      // one.
      if (e.get_extension() && !(copy == e)) __builtin_trap();
      (void)e.isGeneralDefault();
    } else if (hdr.isExclude()) {
      QSXExcludeDitEntry e;
      if (!e.read(p + off, size - off) || e.encode() != original) __builtin_trap();
    }
    off += hdr.length;
  }
  return 0;
}

// ---------------------------------------------------------------------------- QSXDitEntryHdr

QSXDitEntryHdr::QSXDitEntryHdr(const unsigned short dataLength, const char t)
    : length(static_cast<unsigned short>(dataLength + headerSize)), type(t) {}

void QSXDitEntryHdr::read(const char *image) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(image);
  length = load_u16be(p);
  type = static_cast<char>(p[2]);
}

// Only the three header bytes are checked against available. The stored length may still be too
// small or run past the image, and callers have to test it before they use it.
int QSXDitEntryHdr::read(const char *image, size_t available) {
  if (!image || available < headerSize) return 0;
  read(image);
  return 1;
}

void QSXDitEntryHdr::read(QSXMediaInterface &stream) {
  // Reads into a local buffer, so a failed read leaves length and type as they were.
  unsigned char b[headerSize];
  stream.read(reinterpret_cast<char *>(b), headerSize);
  if (stream.fail()) return;
  length = load_u16be(b);
  type = static_cast<char>(b[2]);
}

void QSXDitEntryHdr::write(QSXMediaInterface &stream) const {
  unsigned char b[headerSize];
  store_u16be(b, length);
  b[2] = static_cast<unsigned char>(type);
  stream.write(reinterpret_cast<const char *>(b), headerSize);
}

// ------------------------------------------------------------------------ QSXDefaultDitEntry

const char QSXDefaultDitEntry::generalExtension[4] = {'\xFF', '\xFF', '\xFF', 0};

// The header stays at length 0 and type 0 until a read fills it. encode uses neither field, so
// even such an entry is written as type 1 with a correct length.
QSXDefaultDitEntry::QSXDefaultDitEntry()
    : format_(0), ccsid_(0), language_(0), extension_(nullptr), extLength_(0) {}

QSXDefaultDitEntry::QSXDefaultDitEntry(const char *extension, const unsigned short format,
                                       const unsigned short ccsid, const unsigned short language)
    : QSXDitEntryHdr(fixedSize - headerSize, static_cast<char>(QSX_DIT_DEFAULT)),
      format_(format), ccsid_(ccsid), language_(language), extension_(nullptr), extLength_(0) {
  // The header starts at 6 + 3 = 9 bytes and set_extension raises it: "txt" gives 12. extension_
  // must already be null here, because set_extension deletes the old array.
  set_extension(extension, cappedLength(extension));
}

QSXDefaultDitEntry::QSXDefaultDitEntry(const QSXDefaultDitEntry &o)
    : QSXDitEntryHdr(o), format_(o.format_), ccsid_(o.ccsid_), language_(o.language_),
      extension_(copyBytes(o.extension_, o.extLength_)), extLength_(o.extLength_) {}

QSXDefaultDitEntry &QSXDefaultDitEntry::operator=(const QSXDefaultDitEntry &o) {
  if (this == &o) return *this;
  // The copy is made before anything is released, so if the allocation throws, this entry keeps
  // its old extension and fields.
  char *ext = copyBytes(o.extension_, o.extLength_);
  delete[] extension_;
  QSXDitEntryHdr::operator=(o);
  format_ = o.format_;
  ccsid_ = o.ccsid_;
  language_ = o.language_;
  extension_ = ext;
  extLength_ = o.extLength_;
  return *this;
}

QSXDefaultDitEntry::~QSXDefaultDitEntry() { delete[] extension_; }

void QSXDefaultDitEntry::set_extension(const char *bytes, unsigned short n) {
  if (n > kMaxExtension) n = kMaxExtension;
  // Copying before the delete lets bytes point into this entry's own extension.
  char *ext = copyBytes(bytes, n);
  delete[] extension_;
  extension_ = ext;
  // Null bytes force the count to 0 whatever n says, so the count never describes an array that is
  // not there.
  extLength_ = ext ? n : 0;
  length = static_cast<unsigned short>(fixedSize + extLength_);
}

int QSXDefaultDitEntry::isGeneralDefault() const {
  // The count is tested first because memcmp needs three bytes. A longer extension that begins
  // with the same three bytes also counts as general.
  return extension_ && extLength_ >= 3 && std::memcmp(extension_, generalExtension, 3) == 0;
}

int QSXDefaultDitEntry::operator==(const QSXDefaultDitEntry &o) const {
  // Format, CCSID and language are not compared: the extension alone is the key, as in the table
  // lookups. An entry without an extension equals nothing, not even itself.
  return extension_ && o.extension_ && extLength_ == o.extLength_ &&
         std::memcmp(extension_, o.extension_, extLength_) == 0;
}

std::string QSXDefaultDitEntry::encode() const {
  std::string s;
  // The length is computed from the extension count, not taken from the public length field, so
  // the bytes agree with themselves even if that field was changed. Format 1, CCSID 850, language
  // 2 and "txt" give 00 0C 01 00 01 03 52 00 02 74 78 74.
  put_u16be(s, static_cast<uint16_t>(fixedSize + extLength_));
  put_u8(s, QSX_DIT_DEFAULT);
  put_u16be(s, format_);
  put_u16be(s, ccsid_);
  put_u16be(s, language_);
  if (extension_) s.append(extension_, extLength_);
  return s;
}

void QSXDefaultDitEntry::write(QSXMediaInterface &stream) const {
  std::string s = encode();
  stream.write(s.data(), static_cast<int>(s.size()));
}

void QSXDefaultDitEntry::read(QSXMediaInterface &stream) {
  QSXDitEntryHdr hdr;
  hdr.read(stream);
  if (stream.fail()) return;
  // Must come before the subtraction below: a length of 5 would give 5 - 9, which wraps to 65532
  // as a 16-bit extension count. The stream is left behind the three header bytes.
  if (hdr.length < fixedSize) {
    stream.clear(QSXMediaInterface::failbit);
    return;
  }
  unsigned char b[6];
  stream.read(reinterpret_cast<char *>(b), 6);
  unsigned short n = static_cast<unsigned short>(hdr.length - fixedSize);
  // The unique_ptr frees the buffer on the early return below; release hands it to the entry once
  // both reads have worked.
  std::unique_ptr<char[]> ext(new char[n + 1u]);
  if (n) stream.read(ext.get(), n);
  // No member has been changed up to here, so a failed read leaves the whole entry as it was.
  if (stream.fail()) return;
  ext[n] = 0;
  QSXDitEntryHdr::operator=(hdr);
  format_ = load_u16be(b);
  ccsid_ = load_u16be(b + 2);
  language_ = load_u16be(b + 4);
  delete[] extension_;
  extension_ = ext.release();
  extLength_ = n;
}

void QSXDefaultDitEntry::read(const char *image) {
  // The qualification is needed: the read overloads of this class hide those of the header, and a
  // plain read(image) would call this method again without end.
  QSXDitEntryHdr::read(image);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(image);
  // The offsets follow from the layout: 3 header bytes, then three 2-byte values at 3, 5 and 7,
  // and the extension from 9 on.
  format_ = load_u16be(p + 3);
  ccsid_ = load_u16be(p + 5);
  language_ = load_u16be(p + 7);
  unsigned short n = length >= fixedSize ? static_cast<unsigned short>(length - fixedSize) : 0;
  char *ext = copyBytes(image + fixedSize, n);
  delete[] extension_;
  extension_ = ext;
  extLength_ = n;
}

int QSXDefaultDitEntry::read(const char *image, size_t available) {
  if (!image || available < fixedSize) return 0;
  // The stored length is checked before the unchecked read(image) runs, because that one copies as
  // many bytes as the length claims. Nothing is changed when the check fails.
  unsigned short len = load_u16be(reinterpret_cast<const uint8_t *>(image));
  if (len < fixedSize || len > available) return 0;
  read(image);
  return 1;
}

void QSXDefaultDitEntry::write(QSXBuffer &buffer) const {
  // The extension is not sent. The matching read therefore cannot restore it and sets the general
  // default's instead.
  buffer.put(QSXDsUShortItem(QSX_CP_DIT_FORMAT, QSX_DS_ATOMIC, format_));
  buffer.put(QSXDsUShortItem(QSX_CP_DIT_CCSID, QSX_DS_ATOMIC, ccsid_));
  buffer.put(QSXDsUShortItem(QSX_CP_DIT_LANGUAGE, QSX_DS_ATOMIC, language_));
}

void QSXDefaultDitEntry::read(QSXBuffer &buffer) {
  static const char *const fn = "QSXDefaultDitEntry::read(QSXBuffer&)";
  const QSXBufferLength begin = buffer.get_position();
  const unsigned short expected[3] = {QSX_CP_DIT_FORMAT, QSX_CP_DIT_CCSID, QSX_CP_DIT_LANGUAGE};
  // The values are collected here first and stored only after all three items have passed, so a
  // failure in the third leaves the entry unchanged.
  unsigned short values[3];
  for (int i = 0; i < 3; ++i) {
    QSXDsUShortItem item;
    bool ok = true;
    // A failure of get is only noted, so that a bad item and a wrong code point share one path:
    // position reset, then error 116.
    try {
      buffer.get(item);
    } catch (const QSXException &) {
      ok = false;
    }
    if (!ok || item.codepoint != expected[i]) {
      buffer.set_position(begin);
      QSX_THROW(kModule, fn, 116);
    }
    values[i] = item.value;
  }
  format_ = values[0];
  ccsid_ = values[1];
  language_ = values[2];
  // set_extension updates the length but not the type, so the type has to be set here for an entry
  // that was default-constructed. The length becomes 9 + 3 = 12.
  type = static_cast<char>(QSX_DIT_DEFAULT);
  set_extension(generalExtension, 3);
}

void QSXDefaultDitEntry::display() const {
  std::printf(" default doc format    %u\n", static_cast<unsigned>(format_));
  std::printf(" default doc CCSID     %u\n", static_cast<unsigned>(ccsid_));
  std::printf(" default doc language  %u\n", static_cast<unsigned>(language_));
  std::printf(" default doc extension ");
  printExtension(extension_, extLength_);
  std::printf("\n");
}

// ------------------------------------------------------------------------ QSXExcludeDitEntry

QSXExcludeDitEntry::QSXExcludeDitEntry() : extension_(nullptr), extLength_(0) {}

QSXExcludeDitEntry::QSXExcludeDitEntry(const char *extension)
    : QSXDitEntryHdr(0, static_cast<char>(QSX_DIT_EXCLUDE)), extension_(nullptr), extLength_(0) {
  // cappedLength uses the limit of default entries, 65526, which is lower than the 65532 that
  // set_extension accepts for an exclude entry.
  set_extension(extension, cappedLength(extension));
}

QSXExcludeDitEntry::QSXExcludeDitEntry(const QSXExcludeDitEntry &o)
    : QSXDitEntryHdr(o), extension_(copyBytes(o.extension_, o.extLength_)),
      extLength_(o.extLength_) {}

QSXExcludeDitEntry &QSXExcludeDitEntry::operator=(const QSXExcludeDitEntry &o) {
  if (this == &o) return *this;
  char *ext = copyBytes(o.extension_, o.extLength_);
  delete[] extension_;
  QSXDitEntryHdr::operator=(o);
  extension_ = ext;
  extLength_ = o.extLength_;
  return *this;
}

QSXExcludeDitEntry::~QSXExcludeDitEntry() { delete[] extension_; }

void QSXExcludeDitEntry::set_extension(const char *bytes, unsigned short n) {
  // 65532 is the most that fits beside the 3-byte header in a 16-bit length.
  if (n > 65535 - headerSize) n = 65535 - headerSize;
  char *ext = copyBytes(bytes, n);
  delete[] extension_;
  extension_ = ext;
  extLength_ = ext ? n : 0;
  length = static_cast<unsigned short>(headerSize + extLength_);
}

int QSXExcludeDitEntry::operator==(const QSXExcludeDitEntry &o) const {
  return extension_ && o.extension_ && extLength_ == o.extLength_ &&
         std::memcmp(extension_, o.extension_, extLength_) == 0;
}

std::string QSXExcludeDitEntry::encode() const {
  std::string s;
  // An extension of "tmp" gives 3 + 3 = 6, so the entry is 00 06 02 74 6D 70.
  put_u16be(s, static_cast<uint16_t>(headerSize + extLength_));
  put_u8(s, QSX_DIT_EXCLUDE);
  if (extension_) s.append(extension_, extLength_);
  return s;
}

void QSXExcludeDitEntry::write(QSXMediaInterface &stream) const {
  std::string s = encode();
  stream.write(s.data(), static_cast<int>(s.size()));
}

void QSXExcludeDitEntry::read(QSXMediaInterface &stream) {
  QSXDitEntryHdr hdr;
  hdr.read(stream);
  if (stream.fail()) return;
  // Guards the subtraction below: a length of 2 would wrap to 65535 extension bytes. A length of
  // exactly 3 is valid and gives an empty extension.
  if (hdr.length < headerSize) {
    stream.clear(QSXMediaInterface::failbit);
    return;
  }
  unsigned short n = static_cast<unsigned short>(hdr.length - headerSize);
  std::unique_ptr<char[]> ext(new char[n + 1u]);
  if (n) stream.read(ext.get(), n);
  if (stream.fail()) return;
  ext[n] = 0;
  QSXDitEntryHdr::operator=(hdr);
  delete[] extension_;
  extension_ = ext.release();
  extLength_ = n;
}

int QSXExcludeDitEntry::read(const char *image, size_t available) {
  QSXDitEntryHdr hdr;
  // The order matters: the length is meaningful only after the header has been read, and only a
  // length within the image may be copied. The type is not tested, which lets display use this
  // reader for document model entries.
  if (!hdr.read(image, available) || hdr.length < headerSize || hdr.length > available) return 0;
  unsigned short n = static_cast<unsigned short>(hdr.length - headerSize);
  char *ext = copyBytes(image + headerSize, n);
  delete[] extension_;
  QSXDitEntryHdr::operator=(hdr);
  extension_ = ext;
  extLength_ = n;
  return 1;
}

void QSXExcludeDitEntry::display() const {
  std::printf("excluded doc extension ");
  printExtension(extension_, extLength_);
  std::printf("\n");
}

// --------------------------------------------------------------------- QSXDocumentInputTable

const char QSXDocumentInputTable::magic[9] = "KOVDOCIN";

// The name is appended without a separator, so the directory's value has to end with one. stream_
// is built from fileName_, which works because fileName_ is declared before it.
QSXDocumentInputTable::QSXDocumentInputTable(const QSXLocation &directory)
    : fileName_(std::string(directory.get_value()) + "kovdocin.dat"), stream_(fileName_) {}

QSXDocumentInputTable::QSXDocumentInputTable(const QSXDocumentInputTable &other)
    : fileName_(other.fileName_), stream_(fileName_) {}

QSXDocumentInputTable::~QSXDocumentInputTable() {
  // Calls the stream's close rather than this class's close(), which throws 1009; an exception
  // leaving a destructor would end the program.
  if (stream_.is_open()) (void)stream_.close();
}

void QSXDocumentInputTable::failOpen(unsigned long errorId, const char *function,
                                     unsigned long line) {
  // The state is cleared before and after closing, so neither the original failure nor one from
  // closing stays behind for the next open. The function never returns, which is why its callers
  // carry on without a return of their own.
  stream_.clear();
  if (stream_.is_open()) (void)stream_.close();
  stream_.clear();
  ::qsxRaise(QSXException(errorId, fileName_.c_str()), kModule, function, line);
}

void QSXDocumentInputTable::create() {
  // An existing file is never overwritten, even when its header is wrong: open then throws 1002
  // and the file stays as it is.
  if (stream_.exists()) {
    open(QSX_FSTREAM_READ);
    close();
    return;
  }
  std::string image(magic, 8);
  put_u16le(image, 0);
  if (!coReplaceFile(fileName_, image.data(), image.size(), 0660).replaced)
    QSX_THROW(kModule, "QSXDocumentInputTable::create()", 1000, fileName_.c_str());
}

void QSXDocumentInputTable::open(int mode) {
  static const char *const fn = "QSXDocumentInputTable::open(int)";
  // A stream still open from an earlier call is closed first, and the result of that is dropped,
  // so open can be called in any state.
  if (stream_.is_open()) (void)stream_.close();
  stream_.clear();
  // A table that does not exist is not created by opening it.
  openErrno_ = 0;
  const bool exists = stream_.exists();
  if (!exists || !stream_.open(fileName_, mode | QSX_FSTREAM_BINARY, QSX_SHARE_DENY_WRITE)) {
    // The error number is taken before the stream is cleared. A missing file is reported as
    // ENOENT, since no open was tried. A header failure further down leaves the number at 0, which
    // tells the two cases apart for users of lastOpenErrno.
    openErrno_ = exists ? stream_.lastErrno() : ENOENT;
    stream_.clear();
    QSX_THROW(kModule, fn, 1000, fileName_.c_str());
  }
  char header[headerSize];
  stream_.read(header, headerSize);
  // The failure test comes first because after a short read the header array is not fully set. The
  // size field is not checked here; readEntries does that.
  if (stream_.fail() || std::memcmp(header, magic, 8) != 0) failOpen(1002, fn, __LINE__);
}

void QSXDocumentInputTable::close() {
  if (!stream_.is_open()) return;
  stream_.flush();
  // The failure is noted before closing, and close stands first in the condition below so that it
  // runs even when the flush has failed.
  bool failed = stream_.fail();
  if (stream_.close() != 0 || failed) {
    stream_.clear();
    QSX_THROW(kModule, "QSXDocumentInputTable::close()", 1009, fileName_.c_str());
  }
}

void QSXDocumentInputTable::setSize(unsigned short size) {
  static const char *const fn = "QSXDocumentInputTable::setSize(unsigned short)";
  unsigned char b[2];
  // Little-endian, unlike the big-endian lengths inside the entries.
  store_u16le(b, size);
  if (stream_.seekPosition(sizeOffset) < 0) failOpen(1003, fn, __LINE__);
  stream_.write(reinterpret_cast<const char *>(b), 2);
  // Flushing here makes a write error show up as 1003 in this call rather than later in close.
  stream_.flush();
  if (stream_.fail()) failOpen(1003, fn, __LINE__);
}

int QSXDocumentInputTable::locateEntry(unsigned char kind, const char *ext, size_t n) {
  static const char *const fn = "QSXDocumentInputTable::locate()";
  // The scan is bounded by the file size, not by the header's size field, so it covers all entries
  // that lie in the file.
  long fileSize = stream_.size();
  if (fileSize < 0) failOpen(1005, fn, __LINE__);
  long pos = headerSize;
  if (stream_.seekPosition(pos) < 0) failOpen(1005, fn, __LINE__);
  // Where the extension begins within an entry: 9 for a default entry, 3 for an exclude entry.
  const size_t extOffset = kind == QSX_DIT_DEFAULT ? QSXDefaultDitEntry::fixedSize
                                                   : QSXDitEntryHdr::headerSize;
  std::string data;
  while (pos < fileSize) {
    QSXDitEntryHdr hdr;
    if (fileSize - pos < QSXDitEntryHdr::headerSize) failOpen(1002, fn, __LINE__);
    hdr.read(stream_);
    if (stream_.fail()) failOpen(1002, fn, __LINE__);
    // A stored length below what the kind needs, or past the end, ends the scan.
    if (hdr.length < minLengthOf(hdr.get_type()) || hdr.length > fileSize - pos)
      failOpen(1002, fn, __LINE__);
    // The kind is tested first: it guarantees, with the length check above, that the subtraction
    // does not wrap. A default entry of length 12 has 12 - 9 = 3 extension bytes, so only a 3-byte
    // extension is compared with it. Other entries are skipped without reading their data.
    if (hdr.get_type() == kind && hdr.length - extOffset == n) {
      data.resize(hdr.length - QSXDitEntryHdr::headerSize);
      if (!data.empty()) stream_.read(&data[0], static_cast<int>(data.size()));
      if (stream_.fail()) failOpen(1002, fn, __LINE__);
      // data starts behind the 3-byte header, so the extension lies at 9 - 3 = 6 for a default
      // entry and at 0 for an exclude entry. With n == 0 equal lengths are already a match.
      if (n == 0 || std::memcmp(data.data() + extOffset - QSXDitEntryHdr::headerSize, ext, n) == 0) {
        // Back to the header, because the caller reads the entry from its first byte.
        if (stream_.seekPosition(pos) < 0) failOpen(1005, fn, __LINE__);
        return 1;
      }
    }
    pos += hdr.length;
    // The stream stands behind the header or behind the whole entry, depending on the branch
    // above, so the next position is always set explicitly.
    if (stream_.seekPosition(pos) < 0) failOpen(1005, fn, __LINE__);
  }
  stream_.clear();
  return 0;
}

int QSXDocumentInputTable::locate(QSXDefaultDitEntry &entry) {
  // Without an extension there is nothing to search for and the stream is not touched. An empty
  // but non-null extension is searched for.
  if (!entry.get_extension()) return 0;
  return locateEntry(QSX_DIT_DEFAULT, entry.get_extension(), entry.get_extensionLength());
}

int QSXDocumentInputTable::locate(QSXExcludeDitEntry &entry) {
  if (!entry.get_extension()) return 0;
  return locateEntry(QSX_DIT_EXCLUDE, entry.get_extension(), entry.get_extensionLength());
}

int QSXDocumentInputTable::getIndexingRules(QSXDefaultDitEntry &entry) {
  QSXFunctionTrace trace(14, 14, "getIndexingRules");
  open(QSX_FSTREAM_READ);
  int found = locate(entry);
  if (found) {
    // Read into a separate object first, so the caller's entry keeps its values if the read fails.
    // locate has left the stream at the entry's first byte.
    QSXDefaultDitEntry stored;
    stored.read(stream_);
    if (stream_.fail())
      failOpen(1002, "QSXDocumentInputTable::getIndexingRules(QSXDefaultDitEntry&)", __LINE__);
    entry = stored;
    trace << "defEntry:";
    entry.write(trace);
  } else {
    trace << "no defEntry";
  }
  close();
  return found;
}

void QSXDocumentInputTable::readImage(std::string &image) {
  static const char *const fn = "QSXDocumentInputTable::readImage(std::string&)";
  open(QSX_FSTREAM_READ);
  long size = stream_.size();
  if (size < static_cast<long>(headerSize)) failOpen(1002, fn, __LINE__);
  image.assign(static_cast<size_t>(size), '\0');
  // open has already consumed the header, so only the magic is put back and bytes 8 and 9 of the
  // image stay zero. Do not take the entry count from this image: callers derive it from the image
  // size, and writeImage computes the field anew.
  std::memcpy(&image[0], magic, 8);  // the header was checked by open
  size_t rest = static_cast<size_t>(size) - headerSize;
  if (rest) stream_.read(&image[headerSize], static_cast<int>(rest));
  if (stream_.fail()) failOpen(1002, fn, __LINE__);
  close();
}

void QSXDocumentInputTable::readEntries(std::string &entries) {
  static const char *const fn = "QSXDocumentInputTable::readEntries(std::string&)";
  open(QSX_FSTREAM_READ);
  long size = stream_.size();
  uint8_t field[2];
  if (size < static_cast<long>(headerSize) || stream_.seekPosition(sizeOffset) < 0) failOpen(1002, fn, __LINE__);
  stream_.read(reinterpret_cast<char *>(field), 2);
  size_t n = load_u16le(field);
  // The announced count is checked before memory is set aside for it. Fewer bytes than the file
  // holds are accepted: a 30-byte file whose field says 12 yields 12 bytes and the last 8 are
  // ignored.
  if (stream_.fail() || n > static_cast<size_t>(size) - headerSize) failOpen(1002, fn, __LINE__);
  entries.assign(n, '\0');
  if (n) stream_.read(&entries[0], static_cast<int>(n));
  // The whole layout is checked here, so a caller can walk the returned entries by their lengths
  // without further bounds checks.
  if (stream_.fail() || qsxDitCheckEntries(reinterpret_cast<const uint8_t *>(entries.data()), n) != 0)
    failOpen(1002, fn, __LINE__);
  close();
}

void QSXDocumentInputTable::writeImage(const std::string &entries) {
  static const char *const fn = "QSXDocumentInputTable::writeImage(const std::string&)";
  // Also makes the 16-bit cast below lossless. The layout of the entries is not checked here;
  // callers pass bytes that were checked or that encode has built.
  if (entries.size() > maxEntryBytes) QSX_THROW(kModule, fn, 1003, fileName_.c_str());
  std::string image(magic, 8);
  put_u16le(image, static_cast<uint16_t>(entries.size()));
  image += entries;
  unsigned mode = 0660;
  struct stat st;
  // The replacement is a new file, so the permission bits of the present one are carried over;
  // otherwise each change would reset them to 0660.
  if (::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  if (!coReplaceFile(fileName_, image.data(), image.size(), mode).replaced)
    QSX_THROW(kModule, fn, 1003, fileName_.c_str());
}

void QSXDocumentInputTable::storeEntry(const std::string &encoded, unsigned char kind,
                                       const char *ext, size_t n) {
  static const char *const fn = "QSXDocumentInputTable::setIndexingRules()";
  std::string image;
  readImage(image);
  std::string entries = image.substr(headerSize);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(entries.data());
  // After this check the loop below can rely on every length being at least 3 and inside the data.
  // A damaged table is refused rather than rewritten.
  if (qsxDitCheckEntries(p, entries.size()) != 0)
    QSX_THROW(kModule, fn, 1002, fileName_.c_str());
  const size_t extOffset = kind == QSX_DIT_DEFAULT ? QSXDefaultDitEntry::fixedSize
                                                   : QSXDitEntryHdr::headerSize;
  size_t off = 0;
  bool replaced = false;
  while (off < entries.size()) {
    unsigned short len = load_u16be(p + off);
    // The same match as in locateEntry, so lookups find the entry that is replaced here. An entry
    // without an extension arrives as null with n == 0; it matches a stored empty extension, and
    // memcmp is not called with the null pointer.
    if (p[off + 2] == kind && len - extOffset == n &&
        (n == 0 || std::memcmp(p + off + extOffset, ext, n) == 0)) {
      entries.replace(off, len, encoded);  // same extension, same length
      replaced = true;
      // Must leave the loop: replace may move the string's memory, after which p is no longer
      // valid.
      break;
    }
    off += len;
  }
  // The new total is not tested here; writeImage refuses it with 1003 before the file is touched.
  if (!replaced) entries += encoded;
  writeImage(entries);
}

void QSXDocumentInputTable::setIndexingRules(QSXDefaultDitEntry &entry) {
  QSXFunctionTrace trace(14, 14, "setIndexingRules");
  trace << "defEntry:";
  entry.write(trace);
  storeEntry(entry.encode(), QSX_DIT_DEFAULT, entry.get_extension(), entry.get_extensionLength());
}

void QSXDocumentInputTable::setIndexingRules(QSXExcludeDitEntry &entry) {
  QSXFunctionTrace trace(14, 14, "setIndexingRules");
  trace << "excludeEntry:";
  entry.write(trace);
  storeEntry(entry.encode(), QSX_DIT_EXCLUDE, entry.get_extension(), entry.get_extensionLength());
}

void QSXDocumentInputTable::set(QSXDefaultDitEntry &entry) {
  std::string image;
  readImage(image);  // the table must exist and be ours
  // The old entries are not layout-checked, unlike in setIndexingRules, so this also replaces a
  // table whose entries are damaged, provided its header is good.
  writeImage(entry.encode());
}

void QSXDocumentInputTable::set(QSXBuffer &buffer) {
  static const char *const fn = "QSXDocumentInputTable::set(QSXBuffer&)";
  std::string image;
  // Done before the item is taken from the buffer, so a missing or foreign file fails first. The
  // image itself is not used further.
  readImage(image);
  QSXDsCharItem item;
  buffer.get(item);
  const uint8_t *data = reinterpret_cast<const uint8_t *>(item.data);
  size_t n = item.dataLength();
  size_t bad = qsxDitCheckEntries(data, n);
  if (bad != 0) {
    // Turns the checker's offset + 1 back into an offset: a result of 13 is reported as byte 12,
    // counted from the start of the entries.
    std::string where = "entry at byte " + std::to_string(bad - 1);
    QSX_THROW(kModule, fn, 116, fileName_.c_str(), where.c_str());
  }
  // A string must not be built from a null pointer, even with length 0. An empty item passes the
  // check and leaves a table of just the 10-byte header.
  writeImage(std::string(item.data ? item.data : "", n));
}

void QSXDocumentInputTable::write(QSXBuffer &buffer) {
  std::string image;
  readImage(image);
  // Cannot wrap, because readImage refuses a file shorter than the header. The bytes are sent as
  // they lie, without a layout check.
  size_t n = image.size() - headerSize;
  if (n > QSX_DS_MAX_DATA)
    QSX_THROW(kModule, "QSXDocumentInputTable::write(QSXBuffer&)", 1002, fileName_.c_str());
  QSXDsCharItem item(QSX_CP_DIT_TABLE, QSX_DIT_TABLE_ITEM_TYPE, image.data() + headerSize,
                     static_cast<unsigned short>(n), 0);
  buffer.put(item);
}

void QSXDocumentInputTable::display() {
  std::string image;
  readImage(image);
  const char *p = image.data() + headerSize;
  size_t size = image.size() - headerSize;
  size_t off = 0;
  while (off < size) {
    QSXDitEntryHdr hdr;
    // Tested in this order because the length is set only once the header has been read. The
    // listing just stops where other readers throw 1002, so the entries before the damage are
    // still shown.
    if (!hdr.read(p + off, size - off) || hdr.length < minLengthOf(hdr.get_type()) ||
        hdr.length > size - off)
      break;  // a damaged entry ends the listing
    if (hdr.isDefault()) {
      QSXDefaultDitEntry e;
      if (e.read(p + off, size - off)) e.display();
    } else {
      QSXExcludeDitEntry e;
      if (e.read(p + off, size - off)) e.display();
    }
    off += hdr.length;
  }
}
