// The file-system objects: the OsClFileABase family (files, program files, directories), the
// directory walk, and the stream mode tests.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/fs/errormap.h"
#include "common/fs/filename.h"

// Abstract root of the file family. No operation throws: each answers false (or 0) and leaves the
// object's error record (errorId, errorClass) set; success clears it.
class OsClFileABase {
public:
  virtual ~OsClFileABase();
  // The full name as a text (owned by the object).
  virtual const char *getName() const = 0;
  virtual const char *getAsCString() const = 0;
  virtual bool isExistent() const = 0;
  // 1 for directories, 0 for files, and the reverse.
  virtual bool isDirectory() const = 0;
  virtual bool isFile() const = 0;
  [[nodiscard]] virtual bool remove() = 0;
  // Times of the object in seconds since 1970, 0 when its status cannot be read.
  virtual long getDateTimeOfCreation() const = 0;
  virtual long getDateTimeOfLastAccess() const = 0;
  virtual long getDateTimeOfLastModification() const = 0;

  // The same times of any name. Creation is the birth time where the file system keeps one, else
  // the status-change time.
  static long getDateTimeOfCreation(const char *name);
  static long getDateTimeOfLastAccess(const char *name);
  static long getDateTimeOfLastModification(const char *name);

  // True when the directory path is not absolute or holds "./" (or ".\" in backslash style)
  // anywhere, so that it must be expanded.
  static bool isRelativePath(const char *path);
  // Rewrites a directory path that ends with its separator into an absolute one without "." and
  // ".." components (only components exactly "." or ".." count). A relative path starts from the
  // current directory. `path` is a buffer of OS_PATH_BUFSIZE characters. On failure (".." above
  // the root, no current directory, result too long) the path is the empty text and the answer
  // is false.
  [[nodiscard]] static bool expandRelativePath(char *path);
};

// A plain file over a name. The name is kept; the file is opened by the caller.
class OsClFile : public OsClFileABase {
public:
  // Copies the name; when it has no extension and `defaultExtension` is given, sets it.
  explicit OsClFile(const OsClFilenameABase &name, const char *defaultExtension = nullptr);
  ~OsClFile() override;

  const char *getName() const override { return name_.getAsCString(); }
  const char *getAsCString() const override { return name_.getAsCString(); }
  bool isExistent() const override { return name_.isExistent(); }
  bool isDirectory() const override { return false; }
  bool isFile() const override { return true; }
  // Deletes the file: 1000042 with 504 when it does not exist, else 503.
  [[nodiscard]] bool remove() override;
  long getDateTimeOfCreation() const override;
  long getDateTimeOfLastAccess() const override;
  long getDateTimeOfLastModification() const override;
  using OsClFileABase::getDateTimeOfCreation;
  using OsClFileABase::getDateTimeOfLastAccess;
  using OsClFileABase::getDateTimeOfLastModification;

  // Copies the file byte for byte to `target`, overwriting it through the one whole-file rewrite
  // (coReplaceFileWith: a temporary beside it, synced and renamed). A copy that is in place
  // counts as made, also when only the directory sync after the rename failed. A target equal
  // to the own name (exact in slash style, ignoring case otherwise) fails with 1000043/301; any
  // other failure 1000041/500, and the old target is kept.
  [[nodiscard]] bool copyTo(const OsClFilenameABase &target);
  // Copies to the location plus the own base name and extension.
  [[nodiscard]] bool copyTo(const OsClLocation &location);
  // Renames the file and takes the new name. An existing target is never replaced, also one that
  // appears while the rename runs (the system refuses it in the rename itself): 1000044 with
  // 505; any other failure 1000044 with 503. The object keeps its old name on failure.
  [[nodiscard]] bool renameAs(const OsClFilenameABase &newName);
  // Size in bytes, 0 when the status cannot be read.
  unsigned long getFileSize() const;
  // True when the file cannot be opened for writing (a missing file counts as read-only).
  bool isReadOnly() const;
  // True for a name that starts with '.' (the Linux hidden-file convention).
  bool isHidden() const;
  // The extension without its dot, or "".
  const char *getFileType() const;
  // Tries each entry of the variable's value (split at ':' and ';', empty entries skipped) as the
  // name's directory and stops at the first that holds the file: true. False when no entry holds
  // it or the variable is not set (the name keeps the last directory tried).
  static bool determineFileInEnvVarPath(OsClFilename &name, const char *envVarName);

  const OsClFilename &getFilename() const { return name_; }
  const _VeDuError &getError() const { return error_; }

protected:
  OsClFilename name_;
  mutable _VeDuError error_;
};

// A program file. A ".exe" extension (any case) is dropped and no extension is added: programs
// are plain executables. A name without directory part is searched (determinePath); a name with
// one that does not exist there is searched by its bare name only when QLB_NEWPROCESS_USEPATH is
// enabled.
class OsClExeFile : public OsClFile {
public:
  explicit OsClExeFile(const OsClFilename &name);
  // A name without directory part is searched, one with a directory part is kept. `flag` and
  // `envVarName` have no effect.
  OsClExeFile(const OsClFilename &name, const char *defaultExtension, int flag = 0,
              const char *envVarName = nullptr);
  ~OsClExeFile() override;

  // True when the program was found by the search.
  virtual bool isPathDetermined() const { return pathDetermined_; }

  // The search: the directory of the running program, then each absolute directory of PATH (the
  // current directory is never searched). An executable regular file found becomes the full
  // name and path-determined is true; otherwise the name is unchanged and it is false.
  virtual bool determinePath(int flag = 0, const char *envVarName = nullptr);

protected:
  // For the module class, which applies its own naming and search.
  struct NoSearch {};
  OsClExeFile(const OsClFilename &name, NoSearch);

  bool pathDetermined_ = false;
};

// A directory. Its location always ends with a separator; relative texts are expanded against
// the current directory at construction.
class OsClDirectory : public OsClFileABase {
public:
  // The current working directory, with its trailing separator.
  OsClDirectory();
  // Normalised and expanded; an expansion failure leaves it empty with 1000011/507.
  explicit OsClDirectory(const char *path);
  explicit OsClDirectory(const OsClLocation &location);
  OsClDirectory(const OsClDirectory &other);
  OsClDirectory &operator=(const OsClDirectory &other);
  ~OsClDirectory() override;

  const char *getName() const override { return location_.getAsCString(); }
  const char *getAsCString() const override { return location_.getAsCString(); }
  bool isExistent() const override { return location_.isExistent(); }
  bool isDirectory() const override { return true; }
  bool isFile() const override { return false; }
  // removeAll(0).
  [[nodiscard]] bool remove() override;
  long getDateTimeOfCreation() const override;
  long getDateTimeOfLastAccess() const override;
  long getDateTimeOfLastModification() const override;
  using OsClFileABase::getDateTimeOfCreation;
  using OsClFileABase::getDateTimeOfLastAccess;
  using OsClFileABase::getDateTimeOfLastModification;

  // Expands the location when it is relative (1000011/507 and empty on failure); re-initialises.
  [[nodiscard]] bool expandRelativeDirectory();
  [[nodiscard]] static bool expandRelativeDirectory(char *path) { return expandRelativePath(path); }
  static bool isRelativeDirectory(const char *path) { return isRelativePath(path); }

  // Creates the directory and every missing parent, each with mode 0770 whatever the umask (the
  // attribute numbers are not used). Succeeds without change on an existing tree; failure
  // 1000013/504.
  [[nodiscard]] bool create();
  [[nodiscard]] bool create(unsigned long attributes);
  [[nodiscard]] bool create(unsigned long attributes, unsigned long attributes2);
  // Appends the other location's path part (without server prefix), expands when relative.
  [[nodiscard]] bool attachSubDir(const OsClLocation &sub);
  // Cuts the last component; at a root fails with 1000015/300 and leaves the text.
  [[nodiscard]] bool detachLastSubDir();
  [[nodiscard]] bool detachSubDirs(unsigned count);
  // The number of separators in the path part minus one ("/a/b/" has 2).
  unsigned getNumOfSubDirs() const;
  // Makes the directory the process's current directory; failure 1000012/504.
  [[nodiscard]] bool setAsCurrent();
  // With `withContents` set, removeTree first; then removes the (empty) directory. Failure
  // 1000014 with 507 when it does not exist, else 506.
  [[nodiscard]] bool removeAll(int withContents);
  // Empties the directory: files and links are deleted, sub-directories emptied and removed;
  // stops at the first entry that cannot be removed. Every entry is reached through its
  // parent's descriptor by its own name, so the walk never leaves the tree: symbolic links are
  // never followed (also a directory swapped for one meanwhile), and a name such as "..\x" is
  // just a name. Trees deeper than 256 levels are not emptied below that depth.
  static void removeTree(const OsClDirectory &directory);

  const OsClLocation &getLocation() const { return location_; }
  const _VeDuError &getError() const { return error_; }

protected:
  // Normalise, expand, re-initialise.
  void setUp();

  OsClLocation location_;
  mutable _VeDuError error_;
};

class OsClOSSDirectoryWalker;

// Enumerates the entries of a directory, "." and ".." included, in the order the system returns
// them. Holds an open directory stream from construction to destruction.
class OsClDirectoryWalk {
public:
  explicit OsClDirectoryWalk(const OsClDirectory &directory);
  explicit OsClDirectoryWalk(const OsClLocation &location);
  ~OsClDirectoryWalk();
  OsClDirectoryWalk(const OsClDirectoryWalk &) = delete;
  OsClDirectoryWalk &operator=(const OsClDirectoryWalk &) = delete;

  // An entry is current.
  bool isValid() const;
  // Advances; false at the end (error record clear) or on a failure (1000062/500).
  bool setToNext();
  // Directory text and entry name; the entry name. "" when no entry is current.
  const char *getNameWithPath() const;
  const char *getNameWithoutPath() const;
  // The wildcard matcher on the entry name, ignoring case.
  bool matchesWildcardPattern(const char *pattern) const;

  // Attributes of the current entry (false when none is current). A symbolic link is not a
  // directory, whatever it points to.
  bool isReadOnly() const;   // the owner has no write permission
  bool isHidden() const;     // the name starts with '.' and is not "." or ".."
  bool isDirectory() const;
  bool isCurrentDirectory() const;  // a directory named exactly "."
  bool isParentDirectory() const;   // a directory named exactly ".."
  bool isSubDirectory() const;      // a directory that is neither
  bool isRegularFile() const;       // a regular file (not a link, directory or device)

  // 1000061/500 when the directory could not be opened or read first.
  const _VeDuError &getError() const { return error_; }

private:
  void start(const char *directoryText);
  std::unique_ptr<OsClOSSDirectoryWalker> walker_;
  _VeDuError error_;
};

// The directory of the running program (from /proc/self/exe), ending with '/'; "" when it cannot
// be read.
std::string osGetProgramDirectory();

// Whether this process may make files in the folder; false with errno set (EACCES, EROFS,
// ENOENT, ...) when not.
bool osFolderIsWritable(const std::string &path);

// Whether the file system that holds the folder has less than `room` bytes left for this
// process (a full disk); false when that cannot be told.
bool osFolderLacksRoom(const std::string &path, uint64_t room);

// A new folder that only this user may enter (mode 0700, checked), with a name nobody can guess
// (`prefix` and six random characters, made by mkdtemp), below $TMPDIR when that is an absolute
// path, else /tmp; its path ends with '/'. Empty when none can be made.
std::string osMakePrivateFolder(const char *prefix);

// Stream modes. Linux has no text mode: every descriptor and stream is binary.
bool osFileIsOpenedInBinaryMode(int fd);
bool osFileIsOpenedInBinaryMode(std::istream &stream);
bool osFileIsOpenedInBinaryMode(std::ostream &stream);
bool osFileIsOpenedInTextMode(int fd);
bool osFileIsOpenedInTextMode(std::istream &stream);
bool osFileIsOpenedInTextMode(std::ostream &stream);
