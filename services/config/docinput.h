// The document input table "kovdocin.dat": the entries QSXDitEntryHdr, QSXDefaultDitEntry,
// QSXExcludeDitEntry, the table QSXDocumentInputTable and the entry checker qsxDitCheckEntries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/error/fstream.h"

class QSXBuffer;
class QSXLocation;
class QSXMediaInterface;
class QSXDocument;

// Entry kinds as stored in the type byte; never renumbered.
enum QSXDitEntryType : unsigned char {
  QSX_DIT_DEFAULT = 1,
  QSX_DIT_EXCLUDE = 2,
  QSX_DIT_DOCMODEL = 3
};

// Data-stream code points of the indexing rules.
enum : unsigned short {
  QSX_CP_DIT_FORMAT = 0x22C,
  QSX_CP_DIT_CCSID = 0x73,
  QSX_CP_DIT_LANGUAGE = 0x74,
  QSX_CP_DIT_TABLE = 0x811
};
// The type byte of the table item (not the 0xC1 of the other items).
const unsigned char QSX_DIT_TABLE_ITEM_TYPE = 0x41;

// Entry header: the entry's whole length, header included (16-bit big-endian in the file), and
// the type byte. 0 and 0 when new.
class QSXDitEntryHdr {
public:
  static constexpr unsigned short headerSize = 3;
  QSXDitEntryHdr() : length(0), type(0) {}
  // length = dataLength + 3.
  QSXDitEntryHdr(const unsigned short dataLength, const char type);
  virtual ~QSXDitEntryHdr() = default;

  int isDefault() const { return type == QSX_DIT_DEFAULT; }
  int isExclude() const { return type == QSX_DIT_EXCLUDE; }
  int isDocumentModel() const { return type == QSX_DIT_DOCMODEL; }

  // From a memory image. REQUIRES: 3 readable bytes at `image`.
  void read(const char *image);
  // From a memory image of `available` bytes: 0 (nothing changed) when fewer than 3 remain.
  int read(const char *image, size_t available);
  // The three bytes through a stream, length big-endian; the stream's state tells the outcome.
  void read(QSXMediaInterface &stream);
  void write(QSXMediaInterface &stream) const;

  unsigned short get_length() const { return length; }
  unsigned char get_type() const { return static_cast<unsigned char>(type); }

  unsigned short length;
  char type;
};

// A default entry: format, CCSID and language for documents with an extension. File form:
// header (length = 9 + extension length, type 1), format, CCSID, language (16-bit big-endian
// each), the extension bytes without terminator. The extension is held with its byte count (it
// may hold any byte) and a terminator behind it.
class QSXDefaultDitEntry : public QSXDitEntryHdr {
public:
  static constexpr unsigned short fixedSize = 9;
  QSXDefaultDitEntry();
  // Type 1, length 9 + strlen(extension), a copy of the extension (null: none).
  QSXDefaultDitEntry(const char *extension, const unsigned short format, const unsigned short ccsid,
                     const unsigned short language);
  QSXDefaultDitEntry(const QSXDefaultDitEntry &other);
  QSXDefaultDitEntry &operator=(const QSXDefaultDitEntry &other);
  ~QSXDefaultDitEntry() override;

  // 1 when the extension's first three bytes are 0xFF 0xFF 0xFF.
  int isGeneralDefault() const;
  // 1 when both have an extension and the extensions are equal byte for byte.
  int operator==(const QSXDefaultDitEntry &other) const;

  // The file form through a stream (reading replaces the extension). A stored length below 9
  // sets the stream's failed state and reads no extension.
  void write(QSXMediaInterface &stream) const;
  void read(QSXMediaInterface &stream);
  // The file form from a memory image. REQUIRES: the image holds the whole entry as its length
  // says; a length below 9 gives an empty extension.
  void read(const char *image);
  // The same from `available` bytes: 0 (entry unchanged) when the image is short or the length
  // is below 9, else 1.
  int read(const char *image, size_t available);
  // The three unsigned-short items 0x22C format, 0x73 CCSID, 0x74 language (type 0xC1).
  void write(QSXBuffer &buffer) const;
  // Reads the three items; another code point (or a bad item) sets the buffer back to where
  // the read began and throws QSXException 116. The extension becomes the general default's.
  void read(QSXBuffer &buffer);
  // Writes the entry to standard output.
  void display() const;

  // The file form as bytes (length bytes).
  std::string encode() const;

  unsigned short get_format() const { return format_; }
  unsigned short get_ccsid() const { return ccsid_; }
  unsigned short get_language() const { return language_; }
  void set_format(unsigned short v) { format_ = v; }
  void set_ccsid(unsigned short v) { ccsid_ = v; }
  void set_language(unsigned short v) { language_ = v; }
  // The extension (NUL-terminated; null when none) and its byte count.
  const char *get_extension() const { return extension_; }
  unsigned short get_extensionLength() const { return extLength_; }
  // Replaces the extension by `n` bytes (null: none) and sets the length to 9 + n.
  void set_extension(const char *bytes, unsigned short n);

  // The general default's extension, three 0xFF bytes.
  static const char generalExtension[4];

private:
  unsigned short format_;
  unsigned short ccsid_;
  unsigned short language_;
  char *extension_;
  unsigned short extLength_;
};

// An exclude entry: documents with the extension are not indexed. File form: header (length =
// 3 + extension length, type 2), the extension bytes.
class QSXExcludeDitEntry : public QSXDitEntryHdr {
public:
  QSXExcludeDitEntry();
  explicit QSXExcludeDitEntry(const char *extension);
  QSXExcludeDitEntry(const QSXExcludeDitEntry &other);
  QSXExcludeDitEntry &operator=(const QSXExcludeDitEntry &other);
  ~QSXExcludeDitEntry() override;

  int operator==(const QSXExcludeDitEntry &other) const;
  void write(QSXMediaInterface &stream) const;
  // Reading replaces the extension; a stored length below 3 sets the failed state.
  void read(QSXMediaInterface &stream);
  int read(const char *image, size_t available);
  void display() const;
  std::string encode() const;

  const char *get_extension() const { return extension_; }
  unsigned short get_extensionLength() const { return extLength_; }
  void set_extension(const char *bytes, unsigned short n);

private:
  char *extension_;
  unsigned short extLength_;
};

// Checks the entry bytes of a table (what follows the 10-byte header) against the entry
// layout: every entry has a whole header, a length of at least its kind's fixed part (3 for
// exclude and document-model entries, 9 for default entries) that does not run past the data,
// and a known kind (1, 2 or 3); the whole fits the 16-bit size field. Returns 0 when good, else
// the offset + 1 of the first bad entry. Never reads outside the bytes given.
size_t qsxDitCheckEntries(const uint8_t *data, size_t size);

// The libFuzzer-shaped entry of the entry readers: runs the bytes through qsxDitCheckEntries
// and, when they pass, through the bounded entry readers. Never crashes; returns 0.
extern "C" int qsxDitEntryFuzzEntry(const uint8_t *data, size_t size);

// The document input table "kovdocin.dat" of an index directory:
//
//   offset width content
//   0      8     "KOVDOCIN" (no terminator)
//   8      2     number of entry bytes behind the header, 16-bit little-endian
//   10     ...   the entries, to the end of the file
//
// Errors are QSXException with the file name as insert: 1000 the file cannot be opened,
// 1002 short header, wrong magic or an entry that cannot be read, 1003 writing failed, 1005 a
// positioning failed, 1009 closing failed; 116 for entry bytes from a request that do not fit
// the entry layout (the file is left as it was). After a failure while the file is open, the
// stream is cleared and closed; the object stays usable. One thread at a time per object.
class QSXDocumentInputTable {
public:
  enum : unsigned { headerSize = 10, sizeOffset = 8, maxEntryBytes = 65535 };
  static const char magic[9];

  // The table of "kovdocin.dat" in that directory; nothing is opened.
  explicit QSXDocumentInputTable(const QSXLocation &directory);
  // The same file with a stream of its own.
  QSXDocumentInputTable(const QSXDocumentInputTable &other);
  QSXDocumentInputTable &operator=(const QSXDocumentInputTable &) = delete;
  ~QSXDocumentInputTable();

  // An existing file: opened for reading (checks the header: 1002) and closed. A missing one:
  // created with the 10-byte header (1000 when it cannot be created).
  void create();
  // Opens in binary mode with `mode` (read 0x4, read-write 0x2) and reads the header: 1000 when
  // the file does not open, 1002 when the header is short or not ours. The stream then stands
  // behind the header.
  void open(int mode);
  // Closes the stream (1009 on failure).
  void close();
  // REQUIRES: the file is open for writing. Writes `size` into the header's size field (1003).
  void setSize(unsigned short size);
  // REQUIRES: the file is open. 1 when an entry of that kind with an equal extension exists, the
  // stream then at its start; else 0. An entry whose stored length is below what its kind needs
  // or that runs past the end of the file ends the search with 1002.
  int locate(QSXDefaultDitEntry &entry);
  int locate(QSXExcludeDitEntry &entry);

  // Finds the default entry with the extension of `entry` and reads it into `entry`: 1 when
  // found; 0 and `entry` unchanged when not. No fallback to the general default.
  int getIndexingRules(QSXDefaultDitEntry &entry);
  // Stores the entry: replaces the entry of the same kind and extension, or appends it; the
  // size field follows. The file is rewritten as a whole (crash-safe). An entry that would take
  // the table past 65535 bytes is refused with 1003 and the file is left as it was.
  void setIndexingRules(QSXDefaultDitEntry &entry);
  void setIndexingRules(QSXExcludeDitEntry &entry);
  // The table becomes this one entry (the file is cut behind it).
  void set(QSXDefaultDitEntry &entry);
  // The table becomes the data of the next character item of the buffer (its code point is not
  // looked at), which must be well-formed entries (else 116, file unchanged); the file ends
  // behind them.
  void set(QSXBuffer &buffer);
  // Puts the entry bytes into the buffer as one item, code point 0x811, type 0x41 (1002 when
  // they cannot be read).
  void write(QSXBuffer &buffer);
  // Writes every entry to standard output (a type other than 1 as an exclude entry).
  void display();
  void lock() {}
  int isDocument(QSXDocument &) const { return 0; }

  const char *getFileName() const { return fileName_.c_str(); }

  // The entry bytes the size field announces, read whole: 1000 when the file does not open
  // (lastOpenErrno() then tells why), 1002 when the header is short or not ours, the size field
  // announces more bytes than the file holds, or the entries do not fit the entry layout.
  void readEntries(std::string &entries);
  // The errno value of the last failed open (0 when the last open succeeded).
  int lastOpenErrno() const { return openErrno_; }

private:
  // Reads the whole file (header checked) into `image`; throws as open.
  void readImage(std::string &image);
  // Replaces the file by header + entries (size field set); 1003 on failure.
  void writeImage(const std::string &entries);
  // Replaces or appends one encoded entry of `kind` whose extension is `ext` (n bytes).
  void storeEntry(const std::string &encoded, unsigned char kind, const char *ext, size_t n);
  // The scan of locate for an entry of `kind` whose extension is the n bytes at `ext`.
  int locateEntry(unsigned char kind, const char *ext, size_t n);
  [[noreturn]] void failOpen(unsigned long errorId, const char *function, unsigned long line);

  std::string fileName_;
  QSXFstream stream_;
  int openErrno_ = 0;
};
