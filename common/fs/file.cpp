// Files, program files and directories: the OsClFileABase family and the directory expansion.
//
// Purpose: file-system objects over names. Each keeps the outcome of its last operation in an
// error record (errorId, errorClass): cleared on success, set as the operation's comment says on
// failure. Nothing throws.
//
// Linux calls: access, stat/lstat/fstatat/statx, getcwd, chdir, readlink (/proc/self/exe),
// fdopendir/readdir; open, openat, read, write, fdatasync, fchmod, renameat2, unlinkat, mkdir,
// rmdir through the system-call table of common/base/syscalls.h, so tests can fail any of them.
//
// Design:
//  - Paths use '/'. Directory texts are expanded to absolute form without "." and ".."
//    components (expandRelativePath); only components exactly "." or ".." are special, so names
//    such as "a." or "b.." are kept as they are. A ".." above the root fails.
//  - Drive and server forms (C:\, \\srv\shr) keep their parsing: they expand with '\' and their
//    root; they have no meaning for the disk.
//  - Programs are found in the directory of the running program, then along the absolute entries
//    of PATH. The current directory is never searched (an empty or relative PATH entry is
//    skipped), so a file planted there cannot stand in for a program.
//  - copyTo goes through the one whole-file rewrite of common/base/syscalls.h (a temporary beside
//    the target, synced and renamed over it): a crash leaves the old target or the complete
//    copy, never a torn one; the temporary is removed on failure.
//  - renameAs never replaces a file: renameat2 with RENAME_NOREPLACE refuses an existing target
//    in the same step that renames.
//  - removeTree walks with descriptors: the top directory is opened with O_NOFOLLOW, and every
//    entry below is reached by openat/unlinkat on its own name relative to its parent's
//    descriptor (O_DIRECTORY | O_NOFOLLOW for directories). No path is rebuilt from an entry
//    name, so a name such as "..\x" or a directory swapped for a link cannot lead it outside
//    the tree; a link is removed as a link.
//
// Invariants:
//  (1) A directory's location is empty or ends with the separator of its style.
//  (2) After construction an OsClDirectory built from a text is absolute, or empty with
//      1000011/507.
#include "common/fs/file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/base/syscalls.h"
#include "common/fs/environment.h"
#include "common/util/strings.h"

namespace {

bool sameText(const char *a, const char *b, bool caseSensitive) {
  if (caseSensitive) return std::strcmp(a, b) == 0;
  return ::strcasecmp(a, b) == 0;
}

// The name without a trailing '/' (the root stays "/").
std::string withoutTrailingSeparator(const char *text) {
  std::string s(text ? text : "");
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

enum class TimeKind { Creation, Access, Modification };

long timeOf(const char *name, TimeKind kind) {
  if (!name || !name[0]) return 0;
  if (kind == TimeKind::Creation) {
    struct statx stx;
    if (::statx(AT_FDCWD, name, 0, STATX_BTIME | STATX_CTIME, &stx) == 0) {
      if (stx.stx_mask & STATX_BTIME) return static_cast<long>(stx.stx_btime.tv_sec);
      return static_cast<long>(stx.stx_ctime.tv_sec);
    }
    return 0;
  }
  struct stat st;
  if (::stat(name, &st) != 0) return 0;
  return static_cast<long>(kind == TimeKind::Access ? st.st_atime : st.st_mtime);
}

bool isExecutableFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// True when `ext` names the Windows program extension ("exe", ".EXE", ...).
bool isExeExtension(const char *ext) {
  if (!ext) return false;
  if (ext[0] == '.') ++ext;
  return ::strcasecmp(ext, "exe") == 0;
}

// Copies `from` to `to` through the one whole-file rewrite (a synced temporary renamed over
// `to`). The result says whether the copy is in place.
CoReplaceResult copyFileContents(const char *from, const char *to) {
  CoReplaceResult result;
  CoUniqueFd src(coSysOpen(from, O_RDONLY));
  if (!src.valid()) {
    result.error = errno;
    return result;
  }
  struct stat st;
  if (::fstat(src.get(), &st) != 0) {
    result.error = errno;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = EISDIR;
    return result;
  }
  return coReplaceFileWith(to, st.st_mode & 07777, [&](int dst) {
    char buf[65536];
    for (;;) {
      ptrdiff_t n = coSysReadAll(src.get(), buf, sizeof buf);
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (!coSysWriteAll(dst, buf, static_cast<size_t>(n))) return errno;
      if (static_cast<size_t>(n) < sizeof buf) return 0;
    }
  });
}

// Deepest directory level removeTree descends to; each level holds one descriptor.
constexpr unsigned kMaxTreeDepth = 256;

bool emptyDirectoryAt(CoUniqueFd dirfd, unsigned depth);

// Removes the entry `name` of the directory open as `dirfd`: a directory is emptied through its
// own descriptor and removed, anything else (a symbolic link included) is unlinked.
bool removeEntryAt(int dirfd, const char *name, unsigned depth) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    CoUniqueFd sub(coSysOpenAt(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (sub.valid()) {
      if (!emptyDirectoryAt(std::move(sub), depth + 1)) return false;
      return coSysCalls().unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    // Swapped for a link or a file since the status was read: it is removed as what it is now,
    // never followed.
    if (errno != ELOOP && errno != ENOTDIR) return false;
  }
  return coSysCalls().unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
}

// Removes every entry of the directory open as `dirfd` (which the call owns). Passes over the
// directory until one finds nothing left, since removing entries while reading may hide others.
// False at the first entry that cannot be removed.
bool emptyDirectoryAt(CoUniqueFd dirfd, unsigned depth) {
  if (depth > kMaxTreeDepth) return false;
  DIR *d = ::fdopendir(dirfd.get());
  if (!d) return false;
  (void)dirfd.release();  // the stream owns the descriptor now
  const int fd = ::dirfd(d);
  bool ok = true;
  for (bool found = true; ok && found;) {
    found = false;
    ::rewinddir(d);
    while (struct dirent *e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      found = true;
      if (!removeEntryAt(fd, e->d_name, depth)) {
        ok = false;
        break;
      }
    }
  }
  ::closedir(d);
  return ok;
}

} // namespace

std::string osGetProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

bool osFolderIsWritable(const std::string &path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

bool osFolderLacksRoom(const std::string &path, uint64_t room) {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) return false;
  // root may write into the blocks kept back for it (f_bfree), anybody else only f_bavail
  const uint64_t blocks = ::geteuid() == 0 ? v.f_bfree : v.f_bavail;
  return blocks < room / (v.f_frsize ? v.f_frsize : 1) + 1;
}

std::string osMakePrivateFolder(const char *prefix) {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' && std::strlen(tmp) < 200 ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  std::string pattern = base + prefix + "XXXXXX";
  if (!::mkdtemp(&pattern[0])) return std::string();
  struct stat st {};
  if (::lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    (void)::rmdir(pattern.c_str());
    return std::string();
  }
  return pattern + "/";
}

// ---------------------------------------------------------------------------------------------
// OsClFileABase

OsClFileABase::~OsClFileABase() = default;

long OsClFileABase::getDateTimeOfCreation(const char *name) { return timeOf(name, TimeKind::Creation); }
long OsClFileABase::getDateTimeOfLastAccess(const char *name) { return timeOf(name, TimeKind::Access); }
long OsClFileABase::getDateTimeOfLastModification(const char *name) {
  return timeOf(name, TimeKind::Modification);
}

bool OsClFileABase::isRelativePath(const char *path) {
  if (!path) return true;
  OsClPathProperty pp;
  pp.init(path);
  if (!pp.isAbsolute()) return true;
  const char dotSep[3] = {'.', pp.getPathSep(), 0};
  return std::strstr(path, dotSep) != nullptr;
}

bool OsClFileABase::expandRelativePath(char *path) {
  OsClPathProperty pp;
  pp.init(path);
  const char inSep = pp.getPathSep();
  char outSep = inSep;
  std::string out;
  size_t rootLength = 0;   // the output never shrinks below this
  const char *read;        // where components start
  std::string head;        // written before the output when copying back (the drive)
  const char *p = pp.getPath();
  if (pp.isAbsolute() && pp.hasServer()) {
    out.assign(path, static_cast<size_t>(p - path));
    rootLength = out.size();
    read = p[0] ? p + 1 : p;
  } else if (pp.isAbsolute() && pp.hasDrive()) {
    head.assign(p, 2);
    read = p + 3;
  } else if (pp.isAbsolute()) {
    read = p + 1;  // slash style: after the leading '/'
  } else {
    // Relative: start from the current directory, without its final separator.
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      path[0] = 0;
      return false;
    }
    out = withoutTrailingSeparator(cwd);
    if (out == "/") out.clear();
    outSep = '/';
    read = path;
  }

  // Components end at a separator; text after the last separator is ignored.
  while (const char *end = std::strchr(read, inSep)) {
    std::string component(read, static_cast<size_t>(end - read));
    read = end + 1;
    if (component == "..") {
      if (out.size() <= rootLength) {
        path[0] = 0;
        return false;
      }
      size_t last = out.rfind(outSep);
      out.resize(last == std::string::npos || last < rootLength ? rootLength : last);
    } else if (component == "." || component.empty()) {
      // the current directory (or a doubled separator) adds nothing
    } else {
      out += outSep;
      out += component;
    }
  }
  out += outSep;
  std::string result = head + out;
  if (result.size() > OS_MAX_PATH) {
    path[0] = 0;
    return false;
  }
  std::memcpy(path, result.c_str(), result.size() + 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// OsClFile

OsClFile::OsClFile(const OsClFilenameABase &name, const char *defaultExtension) : name_(name) {
  if (name_.getExtension()[0] == 0 && defaultExtension && defaultExtension[0])
    (void)name_.setNewExtension(defaultExtension);
}

OsClFile::~OsClFile() = default;

bool OsClFile::remove() {
  if (coSysCalls().unlink(name_.getAsCString()) == 0) {
    error_.clear();
    return true;
  }
  error_.set(CO_ERRID_FILE_COULD_NOT_REMOVE,
             errno == ENOENT ? CO_ERRCLASS_IO_NOT_EXISTENT : CO_ERRCLASS_IO_PERMISSION_DENIED);
  return false;
}

long OsClFile::getDateTimeOfCreation() const { return getDateTimeOfCreation(name_.getAsCString()); }
long OsClFile::getDateTimeOfLastAccess() const { return getDateTimeOfLastAccess(name_.getAsCString()); }
long OsClFile::getDateTimeOfLastModification() const {
  return getDateTimeOfLastModification(name_.getAsCString());
}

bool OsClFile::copyTo(const OsClFilenameABase &target) {
  if (sameText(name_.getAsCString(), target.getAsCString(), name_.isCaseSensitive())) {
    error_.set(CO_ERRID_FILE_COULD_NOT_COPY_SELF, CO_ERRCLASS_INCONSISTENT_SITUATION);
    return false;
  }
  // A copy that is in place counts as made even when its directory could not be synced.
  if (target.getLength() == 0 ||
      !copyFileContents(name_.getAsCString(), target.getAsCString()).replaced) {
    error_.set(CO_ERRID_FILE_COULD_NOT_COPY, CO_ERRCLASS_IO_PROBLEM);
    return false;
  }
  error_.clear();
  return true;
}

bool OsClFile::copyTo(const OsClLocation &location) {
  OsClFilename target;
  if (!target.init(location.getAsCString(), name_.getName(), nullptr)) {
    error_.set(CO_ERRID_FILE_COULD_NOT_COPY, CO_ERRCLASS_IO_PROBLEM);
    return false;
  }
  return copyTo(target);
}

bool OsClFile::renameAs(const OsClFilenameABase &newName) {
  if (newName.getLength() == 0) {
    error_.set(CO_ERRID_FILE_COULD_NOT_RENAME, CO_ERRCLASS_IO_PERMISSION_DENIED);
    return false;
  }
  // An existing target is never replaced: the system refuses it in the rename itself, so no
  // file that appears between a check and the rename can be lost.
  if (coSysCalls().renameat2(AT_FDCWD, name_.getAsCString(), AT_FDCWD, newName.getAsCString(),
                             RENAME_NOREPLACE) != 0) {
    error_.set(CO_ERRID_FILE_COULD_NOT_RENAME,
               errno == EEXIST ? CO_ERRCLASS_IO_ALREADY_IN_USE : CO_ERRCLASS_IO_PERMISSION_DENIED);
    return false;
  }
  name_ = newName;
  error_.clear();
  return true;
}

unsigned long OsClFile::getFileSize() const {
  struct stat st;
  if (::stat(name_.getAsCString(), &st) != 0) return 0;
  return static_cast<unsigned long>(st.st_size);
}

bool OsClFile::isReadOnly() const { return ::access(name_.getAsCString(), W_OK) != 0; }

bool OsClFile::isHidden() const { return name_.getName()[0] == '.'; }

const char *OsClFile::getFileType() const {
  const char *ext = name_.getExtension();
  return ext[0] == '.' ? ext + 1 : ext;
}

bool OsClFile::determineFileInEnvVarPath(OsClFilename &name, const char *envVarName) {
  OsClEnvironmentVariableQueryOnly var(envVarName);
  const char *value = var.getValue();
  if (!value) return false;
  std::string list(value);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(":;", start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (name.setNewPath(entry.c_str()) && name.isExistent()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// OsClExeFile

OsClExeFile::OsClExeFile(const OsClFilename &name) : OsClFile(name, nullptr) {
  if (isExeExtension(name_.getExtension())) (void)name_.setNewExtension("");
  bool hasDirectory = name_.getName() != name_.getAsCString();
  if (hasDirectory) {
    if (name_.isExistent()) return;
    OsClEnvironmentVariableQueryOnly usePath("QLB_NEWPROCESS_USEPATH");
    if (!usePath.hasValueEnabled()) return;
    name_.removePath();
  }
  (void)determinePath();
}

OsClExeFile::OsClExeFile(const OsClFilename &name, const char *defaultExtension, int flag,
                         const char *envVarName)
    : OsClFile(name, isExeExtension(defaultExtension) ? nullptr : defaultExtension) {
  if (isExeExtension(name_.getExtension())) (void)name_.setNewExtension("");
  if (name_.getName() == name_.getAsCString()) (void)determinePath(flag, envVarName);
}

OsClExeFile::OsClExeFile(const OsClFilename &name, NoSearch) : OsClFile(name, nullptr) {}

OsClExeFile::~OsClExeFile() = default;

bool OsClExeFile::determinePath(int, const char *) {
  pathDetermined_ = false;
  if (name_.getLength() == 0) return false;
  if (name_.getName() != name_.getAsCString()) {
    // A name with a directory part is only checked there.
    pathDetermined_ = isExecutableFile(name_.getAsCString());
    return pathDetermined_;
  }
  std::string bare(name_.getAsCString());
  std::string candidates;
  auto tryDirectory = [&](const std::string &dir) {
    if (dir.empty() || dir[0] != '/') return false;  // never the current directory
    std::string full = dir;
    if (full.back() != '/') full += '/';
    full += bare;
    if (full.size() > OS_MAX_PATH || !isExecutableFile(full)) return false;
    return name_.init(full.c_str());
  };
  if (tryDirectory(osGetProgramDirectory())) {
    pathDetermined_ = true;
    return true;
  }
  if (const char *path = std::getenv("PATH")) {
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (tryDirectory(list.substr(start, end - start))) {
        pathDetermined_ = true;
        return true;
      }
      start = end + 1;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// OsClDirectory

OsClDirectory::OsClDirectory() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) (void)location_.init(cwd, 0);
}

OsClDirectory::OsClDirectory(const char *path) : location_(path, 1) { setUp(); }

OsClDirectory::OsClDirectory(const OsClLocation &location) : location_(location) { setUp(); }

OsClDirectory::OsClDirectory(const OsClDirectory &other)
    : OsClFileABase(), location_(other.getAsCString(), 1) {
  setUp();
}

OsClDirectory &OsClDirectory::operator=(const OsClDirectory &other) {
  if (this != &other) {
    location_ = other.location_;
    error_ = other.error_;
  }
  return *this;
}

OsClDirectory::~OsClDirectory() = default;

void OsClDirectory::setUp() {
  location_.normalize();
  (void)expandRelativeDirectory();
}

bool OsClDirectory::expandRelativeDirectory() {
  error_.clear();
  if (!isRelativeDirectory(location_.getAsCString())) {
    (void)location_.init(0);
    return true;
  }
  char buf[OS_PATH_BUFSIZE];
  std::memcpy(buf, location_.getAsCString(), location_.getLength() + 1);
  bool ok = expandRelativeDirectory(buf);
  if (!ok) {
    error_.set(CO_ERRID_DIRECTORY_EXPANSION_FAILED, CO_ERRCLASS_IO_INVALID_NAME);
    buf[0] = 0;
  }
  (void)location_.init(buf, 0);
  return ok;
}

bool OsClDirectory::remove() { return removeAll(0); }

long OsClDirectory::getDateTimeOfCreation() const {
  return getDateTimeOfCreation(withoutTrailingSeparator(location_.getAsCString()).c_str());
}
long OsClDirectory::getDateTimeOfLastAccess() const {
  return getDateTimeOfLastAccess(withoutTrailingSeparator(location_.getAsCString()).c_str());
}
long OsClDirectory::getDateTimeOfLastModification() const {
  return getDateTimeOfLastModification(withoutTrailingSeparator(location_.getAsCString()).c_str());
}

// Every directory this library makes: owner and group, nobody else (an instance's files are
// shared by its user and that user's group only).
constexpr unsigned kNewDirectoryMode = 0770;

bool OsClDirectory::create() {
  error_.set(CO_ERRID_DIRECTORY_COULD_NOT_CREATE, CO_ERRCLASS_IO_NOT_EXISTENT);
  const char *text = location_.getAsCString();
  size_t n = location_.getLength();
  if (n == 0) return false;
  const char sep = location_.getPathSep();
  size_t start = static_cast<size_t>(location_.getPath() - text);
  start += location_.hasDrive() ? 3 : 1;
  std::string prefix;
  for (size_t i = start; i < n; ++i) {
    if (text[i] != sep) continue;
    prefix.assign(text, i);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) continue;
    if (coSysCalls().mkdir(prefix.c_str(), kNewDirectoryMode) != 0) {
      if (errno != EEXIST) return false;
      continue;  // made by someone else meanwhile: its mode is theirs
    }
    // The mode is set on the directory just made, reached without following a link, so that
    // neither a permissive nor a strict umask decides who may use it.
    CoUniqueFd made(coSysOpen(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!made.valid() || coSysCalls().fchmod(made.get(), kNewDirectoryMode) != 0) return false;
  }
  if (!location_.isExistent()) return false;
  error_.clear();
  return true;
}

bool OsClDirectory::create(unsigned long) { return create(); }
bool OsClDirectory::create(unsigned long, unsigned long) { return create(); }

bool OsClDirectory::attachSubDir(const OsClLocation &sub) {
  error_.clear();
  const char *part = sub.getPath();
  while (*part == '/' || *part == '\\') ++part;  // a leading separator would double the own one
  std::string joined = std::string(location_.getAsCString()) + part;
  if (joined.size() > OS_MAX_PATH) {
    error_.set(CO_ERRID_DIRECTORY_EXPANSION_FAILED, CO_ERRCLASS_IO_INVALID_NAME);
    return false;
  }
  (void)location_.init(joined.c_str(), 0);
  if (isRelativeDirectory(location_.getAsCString())) return expandRelativeDirectory();
  return true;
}

bool OsClDirectory::detachLastSubDir() {
  const char *text = location_.getAsCString();
  unsigned n = location_.getLength();
  unsigned pathStart = static_cast<unsigned>(location_.getPath() - text);
  const char sep = location_.getPathSep();
  if (n == 0 || location_.isRoot()) {
    error_.set(CO_ERRID_DIRECTORY_COULD_NOT_DETACH, CO_ERRCLASS_LOGIC);
    return false;
  }
  // The text ends with the separator; find the one before the last component.
  unsigned i = n - 1;
  while (i > pathStart && text[i - 1] != sep) --i;
  if (i <= pathStart) {
    error_.set(CO_ERRID_DIRECTORY_COULD_NOT_DETACH, CO_ERRCLASS_LOGIC);
    return false;
  }
  std::string cut(text, i);
  (void)location_.init(cut.c_str(), 0);
  error_.clear();
  return true;
}

bool OsClDirectory::detachSubDirs(unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (!detachLastSubDir()) return false;
  return true;
}

unsigned OsClDirectory::getNumOfSubDirs() const {
  unsigned count = 0;
  const char sep = location_.getPathSep();
  for (const char *p = location_.getPath(); *p; ++p)
    if (*p == sep) ++count;
  return count ? count - 1 : 0;
}

bool OsClDirectory::setAsCurrent() {
  if (location_.getLength() == 0 || ::chdir(location_.getAsCString()) != 0) {
    error_.set(CO_ERRID_DIRECTORY_COULD_NOT_CHANGE, CO_ERRCLASS_IO_NOT_EXISTENT);
    return false;
  }
  error_.clear();
  return true;
}

bool OsClDirectory::removeAll(int withContents) {
  if (withContents) removeTree(*this);
  if (location_.getLength() == 0 || coSysCalls().rmdir(location_.getAsCString()) != 0) {
    bool missing = location_.getLength() == 0 || errno == ENOENT || errno == ENOTDIR;
    error_.set(CO_ERRID_DIRECTORY_COULD_NOT_REMOVE,
               missing ? CO_ERRCLASS_IO_INVALID_NAME : CO_ERRCLASS_IO_STILL_IN_USE);
    return false;
  }
  error_.clear();
  return true;
}

void OsClDirectory::removeTree(const OsClDirectory &directory) {
  if (directory.location_.getLength() == 0 || directory.location_.isRoot()) return;
  // The directory itself is opened without following a final link; below it every entry is
  // reached through its parent's descriptor and its own name, never through a rebuilt path, so
  // no entry name and no directory swapped for a link can lead the walk outside the tree.
  std::string top = withoutTrailingSeparator(directory.location_.getAsCString());
  CoUniqueFd fd(coSysOpen(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd.valid()) return;
  (void)emptyDirectoryAt(std::move(fd), 0);
}

// ---------------------------------------------------------------------------------------------
// OsClDirectoryWalk

// The walk's system part: the open directory stream and the current entry.
class OsClOSSDirectoryWalker {
public:
  explicit OsClOSSDirectoryWalker(_VeDuError *error) : error_(error) {}
  ~OsClOSSDirectoryWalker() {
    if (dir_) ::closedir(dir_);
  }
  OsClOSSDirectoryWalker(const OsClOSSDirectoryWalker &) = delete;
  OsClOSSDirectoryWalker &operator=(const OsClOSSDirectoryWalker &) = delete;

  void start(const char *directoryText) {
    directory_ = directoryText ? directoryText : "";
    int fd = directory_.empty() ? -1 : coSysOpen(directory_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      dir_ = ::fdopendir(fd);
      if (!dir_) (void)coSysClose(fd);
    }
    if (!dir_ || !advance()) {
      error_->set(CO_ERRID_DIRWALK_COULD_NOT_INIT, CO_ERRCLASS_IO_PROBLEM);
      valid_ = false;
    }
  }

  // Reads the next entry; false at the end or on a failure (1000062/500 then).
  bool advance() {
    if (!dir_) return false;
    errno = 0;
    struct dirent *e = ::readdir(dir_);
    if (!e) {
      valid_ = false;
      if (errno != 0) error_->set(CO_ERRID_DIRWALK_NO_CONTINUATION, CO_ERRCLASS_IO_PROBLEM);
      return false;
    }
    name_ = e->d_name;
    withPath_ = directory_ + name_;
    statOk_ = ::lstat(withPath_.c_str(), &st_) == 0;
    valid_ = true;
    return true;
  }

  bool valid_ = false;
  bool statOk_ = false;
  struct stat st_;
  std::string name_;
  std::string withPath_;

private:
  _VeDuError *error_;
  DIR *dir_ = nullptr;
  std::string directory_;
};

OsClDirectoryWalk::OsClDirectoryWalk(const OsClDirectory &directory) { start(directory.getAsCString()); }

OsClDirectoryWalk::OsClDirectoryWalk(const OsClLocation &location) { start(location.getAsCString()); }

OsClDirectoryWalk::~OsClDirectoryWalk() = default;

void OsClDirectoryWalk::start(const char *directoryText) {
  walker_.reset(new OsClOSSDirectoryWalker(&error_));
  walker_->start(directoryText);
}

bool OsClDirectoryWalk::isValid() const { return walker_ && walker_->valid_; }

bool OsClDirectoryWalk::setToNext() {
  if (!walker_) return false;
  return walker_->advance();
}

const char *OsClDirectoryWalk::getNameWithPath() const {
  return isValid() ? walker_->withPath_.c_str() : "";
}

const char *OsClDirectoryWalk::getNameWithoutPath() const {
  return isValid() ? walker_->name_.c_str() : "";
}

bool OsClDirectoryWalk::matchesWildcardPattern(const char *pattern) const {
  if (!isValid() || !pattern) return false;
  return coMatchesWildcardPattern(pattern, walker_->name_.c_str(), 0) != 0;
}

bool OsClDirectoryWalk::isReadOnly() const {
  return isValid() && walker_->statOk_ && (walker_->st_.st_mode & S_IWUSR) == 0;
}

bool OsClDirectoryWalk::isHidden() const {
  if (!isValid()) return false;
  const std::string &n = walker_->name_;
  return n[0] == '.' && n != "." && n != "..";
}

bool OsClDirectoryWalk::isDirectory() const {
  return isValid() && walker_->statOk_ && S_ISDIR(walker_->st_.st_mode);
}

bool OsClDirectoryWalk::isRegularFile() const {
  return isValid() && walker_->statOk_ && S_ISREG(walker_->st_.st_mode);
}

bool OsClDirectoryWalk::isCurrentDirectory() const { return isDirectory() && walker_->name_ == "."; }

bool OsClDirectoryWalk::isParentDirectory() const { return isDirectory() && walker_->name_ == ".."; }

bool OsClDirectoryWalk::isSubDirectory() const {
  return isDirectory() && walker_->name_ != "." && walker_->name_ != "..";
}

// ---------------------------------------------------------------------------------------------
// Stream modes: Linux makes no difference between text and binary mode.

bool osFileIsOpenedInBinaryMode(int) { return true; }
bool osFileIsOpenedInBinaryMode(std::istream &) { return true; }
bool osFileIsOpenedInBinaryMode(std::ostream &) { return true; }
bool osFileIsOpenedInTextMode(int fd) { return !osFileIsOpenedInBinaryMode(fd); }
bool osFileIsOpenedInTextMode(std::istream &s) { return !osFileIsOpenedInBinaryMode(s); }
bool osFileIsOpenedInTextMode(std::ostream &s) { return !osFileIsOpenedInBinaryMode(s); }
