// File names, temporary and backup names, directory locations, and the path analysis they share.
#pragma once
#include <cstddef>

// Longest name a file name or location holds, without its terminating zero; the buffers of
// OsClFilenameABase and OsClLocation have OS_PATH_BUFSIZE characters. Texts longer than that are
// refused (see each operation), never cut and never written past the buffer.
constexpr unsigned OS_MAX_PATH = 260;
constexpr unsigned OS_PATH_BUFSIZE = OS_MAX_PATH + 1;

class OsClLocation;
class OsClTmpFilename;

// The analysis part at the head of every name and location: where the path proper starts (behind
// a server prefix \\srv\shr), and the style of the text. Slash style (separator '/') holds when
// the path does not start with a drive ("C:") and holds no backslash, so every name written with
// '/' or with no separator at all is slash style; texts with a drive or a backslash are backslash
// style (separator '\'), kept so that names written in that form still parse.
class OsClPathProperty {
public:
  enum { STYLE_BACKSLASH = 0, STYLE_SLASH = 1 };

  OsClPathProperty() = default;

  // Binds to `text` (which must outlive the binding) and computes the path start and the style.
  void init(const char *text);

  // True when the path's first character is not zero and its second is ':'.
  bool hasDrive() const;
  // True when the text starts with a server prefix (\\srv\shr).
  bool hasServer() const { return pathOffset_ != 0; }
  // True for a server prefix; in slash style for a path starting with '/'; in backslash style for
  // a drive followed by a backslash.
  bool isAbsolute() const;
  // 0 backslash style, 1 slash style.
  int getStyle() const { return style_; }
  // '\' in backslash style, '/' in slash style.
  char getPathSep() const { return style_ == STYLE_SLASH ? '/' : '\\'; }
  // The style and separator of any text, without binding to it. A null text is slash style.
  static int getStyle(const char *text);
  static char getPathSep(const char *text);

  // The bound text, and where its path proper starts (the end of the server prefix).
  const char *getFullPath() const { return full_; }
  const char *getPath() const { return full_ + pathOffset_; }

protected:
  // Re-binds to a buffer that holds a copy of the analysed text (same offsets).
  void rebind(const char *text) { full_ = text; }

  const char *full_ = "";
  unsigned pathOffset_ = 0;
  int style_ = STYLE_SLASH;
};

// One file name in a fixed buffer, kept split into server prefix, directory, base name and
// extension. Comparisons are exact in slash style and ignore letter case in backslash style.
class OsClFilenameABase : public OsClPathProperty {
public:
  OsClFilenameABase();
  // From one full text. A null text gives the empty name; a text longer than OS_MAX_PATH is
  // refused and gives the empty name.
  OsClFilenameABase(const char *fullName);
  // From a counted byte string: copies up to `length` bytes or up to a zero byte, whichever comes
  // first. A length above OS_MAX_PATH is refused (empty name).
  OsClFilenameABase(const void *bytes, unsigned length);
  // From directory, base name and optional extension (see init with three texts).
  OsClFilenameABase(const char *directory, const char *name, const char *extension = nullptr);
  OsClFilenameABase(const OsClFilenameABase &other);
  OsClFilenameABase &operator=(const OsClFilenameABase &other);
  virtual ~OsClFilenameABase() = default;

  // Takes a full text as the new name and splits it. False (and the empty name) when the text
  // does not fit.
  [[nodiscard]] bool init(const char *fullName);
  // Joins directory (a separator of its own style appended when it is non-empty and lacks one),
  // name and, when given, '.' (not doubled) and extension; splits the result. False, leaving the
  // empty name, when the result does not fit.
  [[nodiscard]] bool init(const char *directory, const char *name, const char *extension);

  // The full text (zero-terminated, owned by the object).
  const char *getAsCString() const { return buffer_; }
  const char *c_str() const { return buffer_; }
  unsigned getLength() const { return length_; }
  // The base name with its extension, and the extension with its dot ("" when none).
  const char *getName() const { return buffer_ + nameOffset_; }
  const char *getExtension() const { return buffer_ + extOffset_; }
  // Names in slash style compare byte for byte, the others without regard to case.
  bool isCaseSensitive() const { return style_ == STYLE_SLASH; }

  // True when the named file-system object exists (existence test only).
  bool isExistent() const;
  // The 8.3 rule of FAT names; always false in slash style.
  bool isStyleFAT_8_3() const;

  // Output buffers below must hold OS_PATH_BUFSIZE characters. Each returns the copied length.
  // The server prefix, or "" when the name does not start with two backslashes.
  unsigned extractServer(char *target) const;
  // Everything before the base name, server prefix included; with `withSeparator` 0 the trailing
  // separator is dropped. "" when the name has no directory part.
  unsigned extractPath(char *target, int withSeparator) const;
  // The base name without extension.
  unsigned extractBaseName(char *target) const;

  // The wildcard matcher over base name and extension (case rule of the style).
  bool matchesWildcardPattern(const char *pattern) const;
  // Base names compared over the longer of the two base-name lengths.
  bool matchesBase(const OsClFilenameABase &other) const;
  // The other name's path part starts with this name's path part.
  bool matchesPath(const OsClFilenameABase &other) const;
  // The extension equals `extension`, written with or without its dot.
  bool matchesExtension(const char *extension) const;

protected:
  // Re-analyses the buffer: path start, style, name and extension offsets, length.
  void split();
  // Replaces the buffer by `text` of `n` characters (n <= OS_MAX_PATH) and splits.
  void assign(const char *text, size_t n);

  char buffer_[OS_PATH_BUFSIZE];
  unsigned length_ = 0;
  unsigned nameOffset_ = 0;
  unsigned extOffset_ = 0;
};

// A file name with the operations that change its parts. Every change keeps the buffer split; a
// change whose result would not fit is refused (false) and leaves the name unchanged.
class OsClFilename : public OsClFilenameABase {
public:
  OsClFilename() = default;
  OsClFilename(const char *fullName) : OsClFilenameABase(fullName) {}
  OsClFilename(const void *bytes, unsigned length) : OsClFilenameABase(bytes, length) {}
  OsClFilename(const char *directory, const char *name, const char *extension = nullptr)
      : OsClFilenameABase(directory, name, extension) {}
  // The location's text as directory.
  OsClFilename(const OsClLocation &location, const char *name, const char *extension = nullptr);
  OsClFilename(const OsClFilenameABase &other) : OsClFilenameABase(other) {}
  OsClFilename(const OsClFilename &other) = default;
  OsClFilename &operator=(const OsClFilename &other) = default;
  OsClFilename &operator=(const OsClFilenameABase &other);

  // The location's text followed by `name`.
  [[nodiscard]] bool setNew(const OsClLocation &location, const char *name);
  // Keeps base name and extension, replaces everything before them (three-text init rule).
  [[nodiscard]] bool setNewPath(const char *directory);
  [[nodiscard]] bool setNewPath(const OsClLocation &location);
  // Replaces base name and extension; the extension is looked up again in `name`.
  [[nodiscard]] bool setNewName(const char *name);
  // A non-empty text gives '.' and the text without its own leading '.'; "" removes the
  // extension.
  [[nodiscard]] bool setNewExtension(const char *extension);
  // Moves base name and extension to the start (drops the directory part).
  void removePath();
};

// A new temporary file name: directory, the first five characters of the prefix, drawn
// characters up to eight in all, '.', and three digits of the process id (units first). The file
// is created exclusively (O_CREAT|O_EXCL, empty, mode 0600) when the name is made, so no other
// process or link can take the name between choosing it and using it; the caller opens (and
// later removes) it.
class OsClTmpFilename : public OsClFilenameABase {
public:
  OsClTmpFilename();                       // temporary directory, prefix "TMP"
  explicit OsClTmpFilename(const char *prefix);  // temporary directory
  OsClTmpFilename(const char *directory, const char *prefix);
  explicit OsClTmpFilename(const OsClLocation &location);  // prefix "TMP"
  OsClTmpFilename(const OsClLocation &location, const char *prefix);
  // The directory of the given name.
  OsClTmpFilename(const OsClFilenameABase &name, const char *prefix);

  // True when the file was created; false when the directory is missing, not writable, the name
  // does not fit, or every drawn name was taken (then getCreateErrno tells why and the name is
  // empty).
  bool isCreated() const { return created_; }
  int getCreateErrno() const { return createErrno_; }

private:
  void generate(const char *directory, const char *prefix);
  bool created_ = false;
  int createErrno_ = 0;
};

// The backup name of a file: the whole text with ".BAK" appended; the extension offset is not
// moved (a.txt becomes a.txt.BAK with the extension .txt.BAK). When the result would not fit the
// name is empty.
class OsClBakFilename : public OsClFilenameABase {
public:
  explicit OsClBakFilename(const OsClFilenameABase &name);
};

// A directory path that always ends with the separator of its style (unless empty).
class OsClLocation : public OsClPathProperty {
public:
  OsClLocation();
  // From a text (null: empty); a text that does not fit with its separator gives the empty
  // location. With `normalize` set, normalize() is applied.
  OsClLocation(const char *path, int normalize = 0);
  // From a counted byte string (copy rule as for file names). Pass the bytes as `const void *`:
  // a `const char *` with one number selects the text constructor (number = normalise flag).
  OsClLocation(const void *bytes, unsigned length, int normalize = 0);
  // The name's text before its base name, server prefix included.
  OsClLocation(const OsClFilenameABase &name, int normalize = 0);
  OsClLocation(const OsClLocation &other);
  OsClLocation &operator=(const OsClLocation &other);
  virtual ~OsClLocation() = default;

  // Re-analyses the buffer, appends the separator when missing, normalises when asked. False
  // when the separator does not fit (the location is then empty).
  [[nodiscard]] bool init(int normalize);
  // Replaces the text, then init(normalize). False (empty location) when it does not fit.
  [[nodiscard]] bool init(const char *path, int normalize);
  // Makes the separators uniform: texts without drive or server prefix get '/' for every '\'
  // (the Linux form, slash style); texts with a drive or server prefix get '\' for every '/'.
  void normalize();
  // True when the path part holds only the separator of its normal form.
  bool isNormalized() const;
  // True when the directory exists.
  bool isExistent() const;
  // "/" (and "C:\", "\\srv\shr\") are roots; a lone backslash is not (not absolute).
  bool isRoot() const;

  const char *getAsCString() const { return buffer_; }
  const char *c_str() const { return buffer_; }
  unsigned getLength() const { return length_; }
  bool isEmpty() const { return length_ == 0; }

protected:
  void analyse();

  char buffer_[OS_PATH_BUFSIZE];
  unsigned length_ = 0;
};

// The temporary directory: the value of TMP, else TEMP, else TMPDIR, else "/tmp/". The text
// belongs to the environment or is static; read it before the environment changes.
const char *osGetTmpDirectory();
