// File names, temporary and backup names and directory locations.
//
// Purpose: the value types through which every part of the system passes file and directory
// names. Nothing here touches the disk except the existence tests and the exclusive creation of
// a temporary name.
//
// Design: a name lives in a fixed buffer of OS_PATH_BUFSIZE characters; the analysis part
// (OsClPathProperty) keeps the offset where the path proper starts (behind a server prefix
// \\srv\shr) and the style. File names also keep the offsets of the base name (behind the last
// backslash of the path, else behind its last '/') and of the extension (the last '.' at or after
// the base name, else the terminating zero). Offsets rather than pointers make copies trivially
// correct; the analysis part is re-bound to the own buffer on every copy.
//
// Linux form: '/' is the separator. A text with neither a drive nor a backslash is slash style
// (so a bare name such as "kovsrv.ini" joins with '/'); drive-letter and server forms keep their
// parsing so that names stored in that form still split, but have no meaning for the disk.
//
// Invariants:
//  (1) buffer_ is always zero-terminated and length_ == strlen(buffer_) <= OS_MAX_PATH.
//  (2) For file names pathOffset_ <= nameOffset_ <= extOffset_ <= length_.
//  (3) A non-empty location ends with the separator of its style.
// A text that does not fit is refused (the object becomes empty, or a change is not applied and
// answers false); nothing is ever written past a buffer.
//
// Temporary names are created on disk with O_CREAT|O_EXCL as they are drawn: a name that exists
// (or is a dangling link) is never handed out, and no other process can take it between the test
// and the use.
#include "common/fs/filename.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/syscalls.h"
#include "common/util/random.h"
#include "common/util/strings.h"

namespace {

// Compares n characters exactly or ignoring ASCII case.
bool sameChars(const char *a, const char *b, size_t n, bool caseSensitive) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (!caseSensitive) {
      x = static_cast<unsigned char>(std::tolower(x));
      y = static_cast<unsigned char>(std::tolower(y));
    }
    if (x != y) return false;
  }
  return true;
}

// Length of the text, at most `limit` + 1 (enough to tell "too long").
size_t boundedLength(const char *text, size_t limit) {
  const void *zero = std::memchr(text, 0, limit + 1);
  return zero ? static_cast<size_t>(static_cast<const char *>(zero) - text) : limit + 1;
}

// Where the path proper starts in `text` (the end of a server prefix \\srv\shr, else 0).
unsigned serverPrefixLength(const char *text) {
  if (text[0] != '\\' || text[1] != '\\') return 0;
  // The backslash that ends the server name is searched from the fourth character, so a server
  // name has at least one character.
  size_t n = std::strlen(text);
  if (n < 4) return 0;
  const char *endServer = std::strchr(text + 3, '\\');
  if (!endServer) return 0;  // \\srv without a share is no server prefix
  const char *endShare = std::strchr(endServer + 1, '\\');
  return static_cast<unsigned>(endShare ? endShare - text : static_cast<ptrdiff_t>(n));
}

bool startsWithDrive(const char *path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

int styleOf(const char *text, unsigned pathOffset) {
  const char *path = text + pathOffset;
  if (startsWithDrive(path) || std::strchr(text, '\\') != nullptr)
    return OsClPathProperty::STYLE_BACKSLASH;
  return OsClPathProperty::STYLE_SLASH;
}

// Appends `text` to `out` (length `n`) when it fits in OS_MAX_PATH; false otherwise.
bool appendBounded(char *out, size_t &n, const char *text, size_t len) {
  if (len > OS_MAX_PATH - n) return false;
  std::memcpy(out + n, text, len);
  n += len;
  out[n] = 0;
  return true;
}

const char kTmpAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@#!%_";

} // namespace

// ---------------------------------------------------------------------------------------------
// OsClPathProperty

void OsClPathProperty::init(const char *text) {
  full_ = text ? text : "";
  pathOffset_ = serverPrefixLength(full_);
  style_ = styleOf(full_, pathOffset_);
}

bool OsClPathProperty::hasDrive() const {
  const char *p = getPath();
  return p[0] != 0 && p[1] == ':';
}

bool OsClPathProperty::isAbsolute() const {
  if (hasServer()) return true;
  const char *p = getPath();
  if (style_ == STYLE_SLASH) return p[0] == '/';
  return hasDrive() && p[2] == '\\';
}

int OsClPathProperty::getStyle(const char *text) {
  if (!text) return STYLE_SLASH;
  return styleOf(text, serverPrefixLength(text));
}

char OsClPathProperty::getPathSep(const char *text) {
  return getStyle(text) == STYLE_SLASH ? '/' : '\\';
}

// ---------------------------------------------------------------------------------------------
// OsClFilenameABase

OsClFilenameABase::OsClFilenameABase() { assign("", 0); }

// A name that does not fit leaves the object empty (init's failure state).
OsClFilenameABase::OsClFilenameABase(const char *fullName) { (void)init(fullName); }

OsClFilenameABase::OsClFilenameABase(const void *bytes, unsigned length) {
  const char *text = static_cast<const char *>(bytes);
  size_t n = 0;
  if (text) {
    const void *zero = std::memchr(text, 0, length);
    n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text) : length;
  }
  if (n > OS_MAX_PATH) n = 0;  // refused: does not fit
  assign(text ? text : "", n);
}

OsClFilenameABase::OsClFilenameABase(const char *directory, const char *name, const char *extension) {
  (void)init(directory, name, extension);  // a name that does not fit leaves the object empty
}

OsClFilenameABase::OsClFilenameABase(const OsClFilenameABase &other) : OsClPathProperty(other) {
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
  length_ = other.length_;
  nameOffset_ = other.nameOffset_;
  extOffset_ = other.extOffset_;
  rebind(buffer_);
}

OsClFilenameABase &OsClFilenameABase::operator=(const OsClFilenameABase &other) {
  if (this != &other) {
    OsClPathProperty::operator=(other);
    std::memcpy(buffer_, other.buffer_, sizeof buffer_);
    length_ = other.length_;
    nameOffset_ = other.nameOffset_;
    extOffset_ = other.extOffset_;
    rebind(buffer_);
  }
  return *this;
}

bool OsClFilenameABase::init(const char *fullName) {
  if (!fullName) fullName = "";
  size_t n = boundedLength(fullName, OS_MAX_PATH);
  if (n > OS_MAX_PATH) {
    assign("", 0);
    return false;
  }
  assign(fullName, n);
  return true;
}

bool OsClFilenameABase::init(const char *directory, const char *name, const char *extension) {
  char out[OS_PATH_BUFSIZE];
  size_t n = 0;
  out[0] = 0;
  if (!directory) directory = "";
  if (!name) name = "";
  bool ok = appendBounded(out, n, directory, boundedLength(directory, OS_MAX_PATH));
  if (ok && n > 0) {
    char sep = getPathSep(directory);
    if (out[n - 1] != sep) ok = appendBounded(out, n, &sep, 1);
  }
  ok = ok && appendBounded(out, n, name, boundedLength(name, OS_MAX_PATH));
  // An empty extension counts as none: "x." would name another file on Linux.
  if (ok && extension && extension[0] != 0) {
    if (extension[0] != '.') ok = appendBounded(out, n, ".", 1);
    ok = ok && appendBounded(out, n, extension, boundedLength(extension, OS_MAX_PATH));
  }
  if (!ok) {
    assign("", 0);
    return false;
  }
  assign(out, n);
  return true;
}

void OsClFilenameABase::assign(const char *text, size_t n) {
  if (text != buffer_) std::memmove(buffer_, text, n);
  buffer_[n] = 0;
  split();
}

void OsClFilenameABase::split() {
  length_ = static_cast<unsigned>(boundedLength(buffer_, OS_MAX_PATH));
  OsClPathProperty::init(buffer_);
  const char *path = buffer_ + pathOffset_;
  const char *sep = std::strrchr(path, '\\');
  if (!sep) sep = std::strrchr(path, '/');
  nameOffset_ = sep ? static_cast<unsigned>(sep + 1 - buffer_) : pathOffset_;
  const char *dot = std::strrchr(buffer_ + nameOffset_, '.');
  extOffset_ = dot ? static_cast<unsigned>(dot - buffer_) : length_;
}

bool OsClFilenameABase::isExistent() const {
  if (length_ == 0) return false;
  return ::access(buffer_, F_OK) == 0;
}

bool OsClFilenameABase::isStyleFAT_8_3() const {
  if (style_ == STYLE_SLASH) return false;
  if (length_ - extOffset_ > 4) return false;
  if (extOffset_ - nameOffset_ > 8) return false;
  static const char kBad[] = "<>:;.\"|/*";
  for (unsigned i = nameOffset_; i < extOffset_; ++i)
    if (std::strchr(kBad, buffer_[i])) return false;
  const char *p = buffer_ + pathOffset_;
  const char *end = buffer_ + nameOffset_;
  if (hasDrive()) {
    if (!std::isalpha(static_cast<unsigned char>(p[0]))) return false;
    p += 2;
  }
  unsigned component = 0;
  for (; p < end; ++p) {
    if (*p == '\\') {
      component = 0;
      continue;
    }
    if (std::strchr(kBad, *p) || ++component > 8) return false;
  }
  return true;
}

unsigned OsClFilenameABase::extractServer(char *target) const {
  std::memcpy(target, buffer_, pathOffset_);
  target[pathOffset_] = 0;
  return pathOffset_;
}

unsigned OsClFilenameABase::extractPath(char *target, int withSeparator) const {
  unsigned n = nameOffset_;
  std::memcpy(target, buffer_, n);
  if (!withSeparator && n > 0 && (buffer_[n - 1] == '\\' || buffer_[n - 1] == '/')) --n;
  target[n] = 0;
  return n;
}

unsigned OsClFilenameABase::extractBaseName(char *target) const {
  unsigned n = extOffset_ - nameOffset_;
  std::memcpy(target, buffer_ + nameOffset_, n);
  target[n] = 0;
  return n;
}

bool OsClFilenameABase::matchesWildcardPattern(const char *pattern) const {
  if (!pattern) return false;
  return coMatchesWildcardPattern(pattern, getName(), isCaseSensitive() ? 1 : 0) != 0;
}

bool OsClFilenameABase::matchesBase(const OsClFilenameABase &other) const {
  unsigned n = extOffset_ - nameOffset_;
  unsigned m = other.extOffset_ - other.nameOffset_;
  if (n != m) return false;
  return sameChars(buffer_ + nameOffset_, other.buffer_ + other.nameOffset_, n, isCaseSensitive());
}

bool OsClFilenameABase::matchesPath(const OsClFilenameABase &other) const {
  unsigned n = nameOffset_ - pathOffset_;
  unsigned m = other.nameOffset_ - other.pathOffset_;
  if (n > m) return false;
  return sameChars(buffer_ + pathOffset_, other.buffer_ + other.pathOffset_, n, isCaseSensitive());
}

bool OsClFilenameABase::matchesExtension(const char *extension) const {
  if (!extension) extension = "";
  const char *own = getExtension();
  if (own[0] == 0) return extension[0] == 0;
  if (extension[0] != '.') ++own;  // compare without the dot
  size_t n = std::strlen(own);
  if (std::strlen(extension) != n) return false;
  return sameChars(own, extension, n, isCaseSensitive());
}

// ---------------------------------------------------------------------------------------------
// OsClFilename

OsClFilename::OsClFilename(const OsClLocation &location, const char *name, const char *extension)
    : OsClFilenameABase(location.getAsCString(), name, extension) {}

OsClFilename &OsClFilename::operator=(const OsClFilenameABase &other) {
  OsClFilenameABase::operator=(other);
  return *this;
}

bool OsClFilename::setNew(const OsClLocation &location, const char *name) {
  OsClFilenameABase next;
  if (!next.init(location.getAsCString(), name, nullptr)) return false;
  OsClFilenameABase::operator=(next);
  return true;
}

bool OsClFilename::setNewPath(const char *directory) {
  char name[OS_PATH_BUFSIZE];
  std::memcpy(name, getName(), length_ - nameOffset_ + 1);
  OsClFilenameABase next;
  if (!next.init(directory, name, nullptr)) return false;
  OsClFilenameABase::operator=(next);
  return true;
}

bool OsClFilename::setNewPath(const OsClLocation &location) {
  return setNewPath(location.getAsCString());
}

bool OsClFilename::setNewName(const char *name) {
  if (!name) name = "";
  size_t n = boundedLength(name, OS_MAX_PATH);
  if (n > OS_MAX_PATH - nameOffset_) return false;
  std::memcpy(buffer_ + nameOffset_, name, n);
  buffer_[nameOffset_ + n] = 0;
  split();
  return true;
}

bool OsClFilename::setNewExtension(const char *extension) {
  if (!extension) extension = "";
  if (extension[0] == '.') ++extension;
  size_t n = boundedLength(extension, OS_MAX_PATH);
  if (n == 0) {
    buffer_[extOffset_] = 0;
    split();
    return true;
  }
  if (n + 1 > OS_MAX_PATH - extOffset_) return false;
  buffer_[extOffset_] = '.';
  std::memcpy(buffer_ + extOffset_ + 1, extension, n);
  buffer_[extOffset_ + 1 + n] = 0;
  split();
  return true;
}

void OsClFilename::removePath() {
  if (nameOffset_ == 0) return;
  assign(buffer_ + nameOffset_, length_ - nameOffset_);
}

// ---------------------------------------------------------------------------------------------
// OsClTmpFilename

OsClTmpFilename::OsClTmpFilename() { generate(osGetTmpDirectory(), "TMP"); }

OsClTmpFilename::OsClTmpFilename(const char *prefix) { generate(osGetTmpDirectory(), prefix); }

OsClTmpFilename::OsClTmpFilename(const char *directory, const char *prefix) { generate(directory, prefix); }

OsClTmpFilename::OsClTmpFilename(const OsClLocation &location) { generate(location.getAsCString(), "TMP"); }

OsClTmpFilename::OsClTmpFilename(const OsClLocation &location, const char *prefix) {
  generate(location.getAsCString(), prefix);
}

OsClTmpFilename::OsClTmpFilename(const OsClFilenameABase &name, const char *prefix) {
  char directory[OS_PATH_BUFSIZE];
  name.extractPath(directory, 1);
  generate(directory, prefix);
}

void OsClTmpFilename::generate(const char *directory, const char *prefix) {
  created_ = false;
  createErrno_ = 0;
  if (!prefix) prefix = "";
  char name[16];
  size_t p = boundedLength(prefix, 5);
  if (p > 5) p = 5;
  std::memcpy(name, prefix, p);
  const size_t drawn = 8 - p;
  unsigned pid = static_cast<unsigned>(::getpid());
  name[8] = '.';
  name[9] = static_cast<char>('0' + pid % 10);
  name[10] = static_cast<char>('0' + pid / 10 % 10);
  name[11] = static_cast<char>('0' + pid / 100 % 10);
  name[12] = 0;

  CoClRandomNumberGenerator rng;
  // There are 32768 possible draws; a directory where every try is taken gives up.
  for (int attempt = 0; attempt < 4 * 32768; ++attempt) {
    unsigned r = rng.getRandomNumber();
    for (size_t i = 0; i < drawn; ++i) {
      name[p + drawn - 1 - i] = kTmpAlphabet[r % 41];
      r /= 41;
    }
    if (!init(directory, name, nullptr)) {
      createErrno_ = ENAMETOOLONG;
      return;
    }
    int fd = coSysOpen(buffer_, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      (void)coSysClose(fd);
      created_ = true;
      return;
    }
    if (errno != EEXIST) {
      createErrno_ = errno;
      assign("", 0);
      return;
    }
  }
  // Every draw was taken: no name is handed out, so a caller that does not test isCreated cannot
  // open (or follow a link at) a name that exists already.
  createErrno_ = EEXIST;
  assign("", 0);
}

// ---------------------------------------------------------------------------------------------
// OsClBakFilename

OsClBakFilename::OsClBakFilename(const OsClFilenameABase &name) : OsClFilenameABase(name) {
  if (length_ + 4 > OS_MAX_PATH) {
    assign("", 0);
    return;
  }
  std::memcpy(buffer_ + length_, ".BAK", 5);
  length_ += 4;
  // The extension offset stays where it was: the extension now ends with ".BAK".
}

// ---------------------------------------------------------------------------------------------
// OsClLocation

OsClLocation::OsClLocation() {
  buffer_[0] = 0;
  analyse();
}

// A path that does not fit leaves the object empty (init's failure state).
OsClLocation::OsClLocation(const char *path, int normalize) { (void)init(path, normalize); }

OsClLocation::OsClLocation(const void *bytes, unsigned length, int normalize) {
  const char *text = static_cast<const char *>(bytes);
  size_t n = 0;
  if (text) {
    const void *zero = std::memchr(text, 0, length);
    n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text) : length;
  }
  if (n > OS_MAX_PATH) n = 0;
  if (n) std::memcpy(buffer_, text, n);
  buffer_[n] = 0;
  (void)init(normalize);  // a path that does not fit leaves the object empty
}

OsClLocation::OsClLocation(const OsClFilenameABase &name, int normalize) {
  unsigned n = static_cast<unsigned>(name.getName() - name.getAsCString());
  std::memcpy(buffer_, name.getAsCString(), n);
  buffer_[n] = 0;
  (void)init(normalize);  // a path that does not fit leaves the object empty
}

OsClLocation::OsClLocation(const OsClLocation &other) : OsClPathProperty(other) {
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
  length_ = other.length_;
  rebind(buffer_);
}

OsClLocation &OsClLocation::operator=(const OsClLocation &other) {
  if (this != &other) {
    OsClPathProperty::operator=(other);
    std::memcpy(buffer_, other.buffer_, sizeof buffer_);
    length_ = other.length_;
    rebind(buffer_);
  }
  return *this;
}

void OsClLocation::analyse() {
  length_ = static_cast<unsigned>(boundedLength(buffer_, OS_MAX_PATH));
  OsClPathProperty::init(buffer_);
}

bool OsClLocation::init(const char *path, int normalize) {
  if (!path) path = "";
  size_t n = boundedLength(path, OS_MAX_PATH);
  if (n > OS_MAX_PATH) {
    buffer_[0] = 0;
    analyse();
    return false;
  }
  std::memmove(buffer_, path, n);
  buffer_[n] = 0;
  return init(normalize);
}

bool OsClLocation::init(int normalizeFlag) {
  analyse();
  if (length_ > 0 && buffer_[length_ - 1] != getPathSep()) {
    if (length_ + 1 > OS_MAX_PATH) {
      buffer_[0] = 0;
      analyse();
      return false;
    }
    buffer_[length_] = getPathSep();
    buffer_[length_ + 1] = 0;
    analyse();
  }
  if (normalizeFlag) normalize();
  return true;
}

void OsClLocation::normalize() {
  // Drive and server forms have no Linux meaning; they are kept in their own backslash form.
  bool windowsForm = hasDrive() || hasServer();
  char from = windowsForm ? '/' : '\\';
  char to = windowsForm ? '\\' : '/';
  for (unsigned i = pathOffset_; i < length_; ++i)
    if (buffer_[i] == from) buffer_[i] = to;
  analyse();
}

bool OsClLocation::isNormalized() const {
  bool windowsForm = hasDrive() || hasServer();
  return std::strchr(getPath(), windowsForm ? '/' : '\\') == nullptr;
}

bool OsClLocation::isExistent() const {
  if (length_ == 0) return false;
  struct stat st;
  return ::stat(buffer_, &st) == 0 && S_ISDIR(st.st_mode);
}

bool OsClLocation::isRoot() const {
  if (!isAbsolute()) return false;
  if (hasServer()) {
    const char *p = getPath();
    return p[0] == getPathSep() && p[1] == 0;
  }
  if (hasDrive()) return length_ == 3;
  return length_ == 1;
}

const char *osGetTmpDirectory() {
  for (const char *name : {"TMP", "TEMP", "TMPDIR"}) {
    const char *value = std::getenv(name);
    if (value && value[0]) return value;
  }
  return "/tmp/";
}
