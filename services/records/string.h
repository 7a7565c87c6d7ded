// The engine string QSXString (text tagged with a CCSID), QSXArrayOfCharPointers, the engine's
// code-page tests and the byte-table conversions for document text.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

// A coded character set id. Any 16-bit number is a valid value: QSXEnumCCSID(1252).
enum QSXEnumCCSID : uint16_t {
  QSX_CCSID_UNKNOWN = 0,
  QSX_CCSID_EBCDIC_US = 37,
  QSX_CCSID_EBCDIC_INTERNATIONAL = 500,
  QSX_CCSID_SYSTEM = 819,
  QSX_CCSID_PC_LATIN1 = 850,
  QSX_CCSID_UTF8 = 1208,
  QSX_CCSID_UCS2 = 13488,
  QSX_CCSID_UCS2_BIG_ENDIAN = 65500,
  QSX_CCSID_UCS2_LITTLE_ENDIAN = 65501
};
typedef QSXEnumCCSID QSXCCSID;

// A language number of the linguistic services. Any 16-bit number: QSXEnumLanguage(2511).
enum QSXEnumLanguage : uint16_t { QSX_LANGUAGE_NONE = 0 };
typedef QSXEnumLanguage QSXLanguage;

// Text (bytes, not necessarily NUL-free) with a CCSID tag. Setting the tag never converts the
// text. String operations use 1-based character positions and answer 0 for "not found"; results
// that are strings keep the CCSID of the left or receiving operand; comparisons look at the text
// only. A QSXString belongs to one thread at a time.
class QSXString {
public:
  // Empty text, CCSID 819.
  QSXString();
  QSXString(const std::string &text);
  QSXString(const std::string &text, QSXEnumCCSID ccsid);
  QSXString(const char *text); // NUL-terminated (null: empty), CCSID 819
  QSXString(const char *text, QSXEnumCCSID ccsid); // NUL-terminated (null: empty)
  // `length` bytes (a null pointer gives `length` blanks).
  QSXString(const char *bytes, unsigned long length);
  QSXString(const char *bytes, QSXEnumCCSID ccsid, unsigned long length);
  QSXString(const QSXString &) = default;
  QSXString &operator=(const QSXString &) = default;
  virtual ~QSXString();

  // The characters, NUL-terminated behind the text; valid until the string changes.
  const char *getData() const { return text_.c_str(); }
  unsigned long length() const { return static_cast<unsigned long>(text_.size()); }
  unsigned long size() const { return length(); }
  const std::string &text() const { return text_; }
  QSXEnumCCSID get_CCSID() const { return ccsid_; }
  void set_CCSID(QSXEnumCCSID ccsid) { ccsid_ = ccsid; }
  static QSXEnumCCSID getSystemCCSID() { return QSX_CCSID_SYSTEM; }

  static bool isCodepageEBCDIC(unsigned short ccsid);
  static bool isCodepageASCII(unsigned short ccsid);
  static bool isCodepageUnicodeLittleEndian(unsigned short ccsid); // 13488, 65501
  static bool isCodepageUnicodeBigEndian(unsigned short ccsid);    // 65500
  // True for the languages with linguistic processing.
  static bool bLinguisticLanguageSupport(unsigned short language);

  // Searching. Positions are 1-based; 0 means not found.
  unsigned long indexOf(const QSXString &s, unsigned long start = 1) const;
  unsigned long indexOf(const char *s, unsigned long start = 1) const;
  unsigned long indexOf(char c, unsigned long start = 1) const;
  // Position of the first word of a phrase whose words (blank-separated) match `phrase`'s
  // words in order, starting the search at word `startWord`.
  unsigned long indexOfPhrase(const QSXString &phrase, unsigned long startWord = 1) const;
  // The word number of that phrase.
  unsigned long wordIndexOfPhrase(const QSXString &phrase, unsigned long startWord = 1) const;
  unsigned long indexOfAnyOf(const char *chars, unsigned long start = 1) const;
  unsigned long indexOfAnyBut(const char *chars, unsigned long start = 1) const;
  // Backward searches from `start` (0: from the end).
  unsigned long lastIndexOf(const char *s, unsigned long start = 0) const;
  unsigned long lastIndexOf(char c, unsigned long start = 0) const;
  unsigned long lastIndexOfAnyOf(const char *chars, unsigned long start = 0) const;
  unsigned long lastIndexOfAnyBut(const char *chars, unsigned long start = 0) const;
  bool includes(const char *s) const { return indexOf(s) != 0; }
  // Pattern match of the whole text: `zeroOrMore` matches any run, `anyChar` one character.
  bool isLike(const char *pattern, char zeroOrMore = '*', char anyChar = '?') const;

  // Editing, in place; each returns *this.
  // Inserts `s` behind character `index` (0: at the front), padding with `pad` when the text is
  // shorter than `index`.
  QSXString &insert(const char *s, unsigned long index = 0, char pad = ' ');
  // Overwrites from position `index` (1-based), padding with `pad` up to it when needed.
  QSXString &overlayWith(const char *s, unsigned long index = 1, char pad = ' ');
  // Replaces up to `count` occurrences of `pattern` from position `start` (0 = all).
  QSXString &change(const char *pattern, const char *replacement, unsigned long start = 1,
                    unsigned long count = 0);
  // Remove leading and/or trailing white space.
  QSXString &strip();
  QSXString &stripLeading();
  QSXString &stripTrailing();

  QSXString &operator+=(const QSXString &s);
  QSXString &operator+=(const char *s);
  friend QSXString operator+(const QSXString &a, const QSXString &b);
  friend QSXString operator+(const QSXString &a, const char *b);

  bool operator==(const QSXString &o) const { return text_ == o.text_; }
  bool operator!=(const QSXString &o) const { return text_ != o.text_; }
  bool operator<(const QSXString &o) const { return text_ < o.text_; }
  bool operator<=(const QSXString &o) const { return text_ <= o.text_; }
  bool operator>(const QSXString &o) const { return text_ > o.text_; }
  bool operator>=(const QSXString &o) const { return text_ >= o.text_; }

  // Conversions in place (see the module comment of qsxcstrd). The first throws QSXException
  // 1073 for a CCSID it cannot bring to 819.
  void convertToSystemCompatibleCodepage();
  void convertToCodepage819(); // only when tagged 500
  void convertToCodepage500(); // only when tagged 819
  void lowerCase();
  // Makes the text acceptable to the linguistic plug-in: throws QSXWarningException 2000 when
  // UCS-2 cannot be converted, 1072 for an unknown code page.
  void convertToJuxCodepage(QSXLanguage language);
  // The same on a caller's buffer of `length` bytes (REQUIRES: the buffer holds `length` bytes;
  // the result is never longer). `length` and `ccsid` are updated.
  static void convertToJuxCodepage(char *buffer, unsigned long &length, QSXEnumCCSID &ccsid,
                                   QSXLanguage language);

  // UCS-2 → single-byte converters. `bytes` source bytes in the byte order of `sourceCCSID`
  // (13488 and 65501 low byte first, anything else high byte first) into `target` (room for
  // bytes / 2). False with no output for an odd byte count; 862, 864 and 866 also answer false at
  // the first character of a row outside their table. `*count` gets bytes / 2.
  static bool convertUCS2To500(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To838(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To424(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To420(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To1025(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                                char *target, unsigned long *count);
  static bool convertUCS2To850(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To874(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To862(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To864(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);
  static bool convertUCS2To866(const char *src, unsigned long bytes, QSXEnumCCSID sourceCCSID,
                               char *target, unsigned long *count);

  // `count` bytes from `source` to `target` through row `row` (0..29) of the plug-in
  // conversion table (a zero entry keeps the byte). A row out of range copies.
  static void convertStringCodepage(const unsigned char *source, unsigned char *target,
                                    unsigned long count, int row);

private:
  std::string text_;
  QSXEnumCCSID ccsid_ = QSX_CCSID_SYSTEM;
};

// "Value of the String: " text " CCSID: " number "\n".
std::ostream &operator<<(std::ostream &os, const QSXString &s);
// Up to 255 characters to the end of the line, then the CCSID and one more character; the
// string changes only when the stream is still good.
std::istream &operator>>(std::istream &is, QSXString &s);

// Plain-function forms of the code-page tests.
bool isCodepageEBCDIC(unsigned short ccsid);
bool isCodepageASCII(unsigned short ccsid);
bool bLinguisticLanguageSupport(unsigned short language);

// A growable array of character pointers (16-bit count and capacity). It neither copies nor
// frees the characters pointed to.
class QSXArrayOfCharPointers {
public:
  QSXArrayOfCharPointers() = default;
  QSXArrayOfCharPointers(const QSXArrayOfCharPointers &) = delete;
  QSXArrayOfCharPointers &operator=(const QSXArrayOfCharPointers &) = delete;
  ~QSXArrayOfCharPointers();

  // Appends; the first use allocates 20 slots, a full array doubles. Throws QSXException
  // (out of storage) when the 16-bit capacity would be exceeded.
  void addCharPointer(unsigned char *p);
  // Takes a copy of the caller's array of `count` pointers.
  void init(const unsigned char **pointers, unsigned short count);
  // Nulls every slot; count 0; the array stays.
  void reset();

  unsigned short get_count() const { return count_; }
  unsigned short get_capacity() const { return capacity_; }
  unsigned char *operator[](unsigned short i) const { return i < count_ ? array_[i] : nullptr; }
  unsigned char **get_array() const { return array_; }

private:
  unsigned char **array_ = nullptr;
  unsigned short count_ = 0;
  unsigned short capacity_ = 0;
};

// The single-byte conversion rows for document text: QSX_CONV_TAB_ROWS rows of 256 entries
// indexed by the source byte; a non-zero entry's low byte is the converted byte, zero keeps the
// byte. Filled when the library is loaded.
enum { QSX_CONV_TAB_ROWS = 36 };
extern unsigned short g_conv_tab[QSX_CONV_TAB_ROWS][256];

// Bytes through row `row` of g_conv_tab (a negative or unknown row copies); every result byte
// below `minimum` becomes `minimum`. Returns 0.
int g_convert_string(const unsigned char *source, unsigned char *target, unsigned long length,
                     int row, unsigned char minimum);
// Code page 500 → 850 (row 20) with minimum 0x20. Length 0: the source's NUL-terminated length.
// 0, or 4 when there is nothing to convert.
int g_transfrom500(const unsigned char *source, unsigned char *target, unsigned long length);
// The source code page is the big-endian 16-bit number at header bytes 2 and 3; converts with
// that code page's row to the internal code page, minimum 0x40. 0, or 4 for an unknown code
// page or nothing to convert. REQUIRES: 4 readable header bytes.
int g_transfto500(const unsigned char *source, unsigned char *target,
                  const unsigned char *header, unsigned long length);
// The document code-page table's row (-1: copy) and internal code page of `codePage`: 0; for a
// code page not in the table 6 with reason "CD250" (reason: 6 bytes, NUL-terminated).
int g_search_codepage(unsigned short codePage, short *row, unsigned short *internalCodePage,
                      char *reason);
// Text of `sourceCCSID` to big-endian UCS-2 in `target` (`targetSize` bytes). `length` is the
// input length in bytes on entry and the output length on return. Reason "AD020" clean, "AD021"
// when characters had no mapping, "AD022" with answer 8 when the CCSID is not supported.
int g_convert_to_int_cpg(const char *source, char *target, unsigned long targetSize,
                         unsigned long &length, unsigned short sourceCCSID, char *reason);
