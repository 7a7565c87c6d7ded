// QSXFstream: a binary file stream with one position for reading and writing.
//
// Design: the stream owns a file descriptor (opened through the common system-call table, so
// tests can fail any call) and keeps a logical position. Writes collect in a write buffer that
// covers one contiguous range of the file and is written out (pwrite) before any read, seek,
// size query, flush or close; reads are served from a read buffer filled with pread. A write
// drops the read buffer, so a read never sees stale bytes.
//
// Invariants: (1) when the write buffer is non-empty, it holds the bytes of file offsets
// [wstart_, wstart_ + size) that the caller wrote last, and pos_ == wstart_ + size;
// (2) the read buffer holds file bytes of [rstart_, rstart_ + size) as they are on disk.
//
// State bits: 1 end of file, 2 failed, 4 bad, 0x80 hard failure. Nothing throws; a failed
// stream writes and reads nothing until clear(). A long is written as 32 bits.
//
// Crash behaviour: bytes still in the write buffer are lost with the process; callers that need
// them on disk call flush() (the list files flush after every record).
#include "services/error/fstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "services/error/holders.h"

namespace {
const size_t kReadChunk = 8192;
const size_t kWriteLimit = 65536;

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

QSXFstream::QSXFstream() = default;

QSXFstream::QSXFstream(const char *name) : name_(name ? name : "") {}

QSXFstream::QSXFstream(const std::string &name) : name_(name) {}

QSXFstream::QSXFstream(const QSXLocation &dir, const char *name)
    : name_(std::string(dir.get_value(), dir.get_length()) + (name ? name : "")) {}

QSXFstream::QSXFstream(int fd) { attach(fd); }

QSXFstream::QSXFstream(const QSXFstream &) : QSXMediaInterface() {}

QSXFstream::~QSXFstream() { (void)close(); }

void QSXFstream::setFailed(int err, bool bad) {
  errno_ = err;
  state_ |= failbit | (bad ? badbit : 0);
}

int QSXFstream::open(const char *name, int mode, QSXEnumFileShareMode) {
  if (fd_ >= 0) {
    // Opening an open stream fails, as for a stream library file stream.
    setFailed(EBUSY, false);
    return 0;
  }
  if (!name || !*name) {
    setFailed(ENOENT, false);
    return 0;
  }
  bool rd = mode & QSX_FSTREAM_READ, wr = mode & QSX_FSTREAM_WRITE;
  bool rw = (mode & QSX_FSTREAM_READWRITE) || (rd && wr);
  bool app = mode & QSX_FSTREAM_APPEND, trunc = mode & QSX_FSTREAM_TRUNCATE;
  bool create = mode & QSX_FSTREAM_CREATE, excl = mode & QSX_FSTREAM_EXCLUSIVE;
  int flags;
  if (rw)
    flags = O_RDWR;
  else if (wr || app)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  bool writing = flags != O_RDONLY;
  if (trunc && writing) flags |= O_TRUNC;
  // A missing file is created when asked to (create bit) and, as a stream library does, for
  // write-only, truncating and appending modes; read-and-write alone needs an existing file.
  bool mayCreate = writing && (create || !rw || trunc || app);
  int fd = -1;
  bool created = false;
  if (create && excl) {
    fd = coSysOpen(name, flags | O_CREAT | O_EXCL, createMode_);
    created = fd >= 0;
  } else {
    fd = coSysOpen(name, flags, 0);
    if (fd < 0 && errno == ENOENT && mayCreate) {
      fd = coSysOpen(name, flags | O_CREAT | O_EXCL, createMode_);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = coSysOpen(name, flags, 0);
    }
  }
  if (fd < 0) {
    setFailed(errno, false);
    return 0;
  }
  // Files of an instance are for the owner and the group (a client's profile: the owner writes
  // it), whatever the umask says.
  if (created) (void)coSysCalls().fchmod(fd, createMode_);
  fd_ = fd;
  mode_ = mode;
  pos_ = 0;
  wbuf_.clear();
  dropReadBuffer();
  // A successful open starts with a clean state (as a standard file stream's open does), so a
  // stream whose earlier open failed is usable after a later one succeeds.
  clear(0);
  if (!fail()) name_ = name;
  return 1;
}

int QSXFstream::open(const std::string &name, int mode, QSXEnumFileShareMode share) {
  return open(name.c_str(), mode, share);
}

int QSXFstream::open(int mode, QSXEnumFileShareMode share) {
  std::string own = name_;
  int ok = open(own.c_str(), mode, share);
  name_ = own;
  return ok;
}

int QSXFstream::open() {
  return open(QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL);
}

int QSXFstream::close() {
  if (fd_ < 0) return 0;
  bool ok = flushWrite();
  int rc = coSysClose(fd_);
  fd_ = -1;
  dropReadBuffer();
  wbuf_.clear();
  pos_ = 0;
  if (rc != 0) {
    setFailed(errno, true);
    ok = false;
  }
  return ok ? 0 : -1;
}

void QSXFstream::attach(int fd) {
  if (fd_ >= 0) (void)close();
  fd_ = fd;
  mode_ = QSX_FSTREAM_READWRITE | QSX_FSTREAM_BINARY;
  pos_ = 0;
  wbuf_.clear();
  dropReadBuffer();
}

void QSXFstream::set_name(const char *name) { name_ = name ? name : ""; }

bool QSXFstream::exists() const {
  struct stat st;
  return !name_.empty() && ::stat(name_.c_str(), &st) == 0;
}

long QSXFstream::size() {
  struct stat st;
  if (fd_ >= 0) {
    if (!flushWrite()) return -1;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
  }
  if (name_.empty() || ::stat(name_.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int QSXFstream::setFileSize(long n) {
  if (fd_ < 0 || n < 0 || !flushWrite()) {
    state_ |= failbit;
    return 0;
  }
  dropReadBuffer();
  if (coSysCalls().ftruncate(fd_, n) != 0) {
    setFailed(errno, false);
    return 0;
  }
  clear(0);
  return 1;
}

int QSXFstream::renameFile(const char *newName) {
  if (!newName || name_.empty() || coSysCalls().rename(name_.c_str(), newName) != 0) {
    setFailed(newName ? errno : EINVAL, false);
    return 0;
  }
  name_ = newName;
  clear(0);
  return 1;
}

int QSXFstream::remove() {
  // The file is closed first when it is still open.
  if (fd_ >= 0) (void)close();
  if (name_.empty() || coSysCalls().unlink(name_.c_str()) != 0) {
    setFailed(errno, false);
    return 0;
  }
  clear(0);
  return 1;
}

void QSXFstream::dropReadBuffer() {
  rbuf_.clear();
  rstart_ = 0;
}

bool QSXFstream::flushWrite() {
  if (wbuf_.empty() || fd_ < 0) return true;
  bool ok = coSysPwriteAll(fd_, wbuf_.data(), wbuf_.size(), wstart_);
  int err = errno;
  wbuf_.clear();
  if (!ok) {
    setFailed(err, true);
    return false;
  }
  return true;
}

bool QSXFstream::writeBytes(const void *data, size_t n) {
  if (fail()) return false;
  if (fd_ < 0 || ((mode_ & (QSX_FSTREAM_WRITE | QSX_FSTREAM_READWRITE | QSX_FSTREAM_APPEND)) == 0)) {
    setFailed(EBADF, true);
    return false;
  }
  if (n == 0) return true;
  dropReadBuffer();
  if (mode_ & QSX_FSTREAM_APPEND) {
    // Appending writes always go to the end of the file.
    if (wbuf_.empty()) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) {
        setFailed(errno, true);
        return false;
      }
      pos_ = st.st_size;
    }
  }
  if (!wbuf_.empty() && wstart_ + static_cast<int64_t>(wbuf_.size()) != pos_) {
    if (!flushWrite()) return false;
  }
  if (wbuf_.empty()) wstart_ = pos_;
  wbuf_.append(static_cast<const char *>(data), n);
  pos_ += static_cast<int64_t>(n);
  if (wbuf_.size() >= kWriteLimit) return flushWrite();
  return true;
}

bool QSXFstream::readBytes(void *data, size_t n) {
  if (fail()) {
    state_ |= failbit;
    return false;
  }
  if (fd_ < 0) {
    setFailed(EBADF, false);
    return false;
  }
  if (!flushWrite()) return false;
  char *out = static_cast<char *>(data);
  size_t done = 0;
  while (done < n) {
    int64_t rend = rstart_ + static_cast<int64_t>(rbuf_.size());
    if (pos_ >= rstart_ && pos_ < rend) {
      size_t avail = static_cast<size_t>(rend - pos_);
      size_t take = avail < n - done ? avail : n - done;
      std::memcpy(out + done, rbuf_.data() + (pos_ - rstart_), take);
      done += take;
      pos_ += static_cast<int64_t>(take);
      continue;
    }
    rbuf_.resize(kReadChunk);
    ptrdiff_t got = coSysPreadAll(fd_, &rbuf_[0], kReadChunk, pos_);
    if (got < 0) {
      int err = errno;
      dropReadBuffer();
      setFailed(err, true);
      return false;
    }
    rbuf_.resize(static_cast<size_t>(got));
    rstart_ = pos_;
    if (got == 0) {
      state_ |= eofbit | failbit;
      return false;
    }
  }
  return true;
}

int QSXFstream::getChar() {
  unsigned char c;
  if (!readBytes(&c, 1)) return -1;
  return c;
}

void QSXFstream::ungetChar() {
  if (pos_ > 0) --pos_;
}

QSXMediaInterface &QSXFstream::flush() {
  if (flushWrite() && fd_ >= 0) {
    // Bytes are handed to the system; durability is the caller's fsync.
  }
  return *this;
}

long QSXFstream::seekPosition(long p) {
  if (fd_ < 0 || p < 0 || !flushWrite()) {
    state_ |= failbit;
    return -1;
  }
  state_ &= ~eofbit;
  pos_ = p;
  return p;
}

long QSXFstream::seekPositionRel(long d, QSXMediaInterface::seek_dir dir) {
  if (fd_ < 0 || !flushWrite()) {
    state_ |= failbit;
    return -1;
  }
  int64_t base = 0;
  if (dir == cur) {
    base = pos_;
  } else if (dir == end) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      setFailed(errno, false);
      return -1;
    }
    base = st.st_size;
  }
  return seekPosition(static_cast<long>(base + d));
}

// Binary numbers, least significant byte first.
QSXMediaInterface &QSXFstream::operator<<(int v) {
  uint8_t b[4];
  store_u32le(b, static_cast<uint32_t>(v));
  writeBytes(b, 4);
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(long v) { return *this << static_cast<int>(v); }
QSXMediaInterface &QSXFstream::operator<<(unsigned int v) { return *this << static_cast<int>(v); }
QSXMediaInterface &QSXFstream::operator<<(unsigned long v) {
  return *this << static_cast<int>(static_cast<uint32_t>(v));
}
QSXMediaInterface &QSXFstream::operator<<(short v) {
  uint8_t b[2];
  store_u16le(b, static_cast<uint16_t>(v));
  writeBytes(b, 2);
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(unsigned short v) {
  return *this << static_cast<short>(v);
}
QSXMediaInterface &QSXFstream::operator<<(char c) {
  writeBytes(&c, 1);
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(unsigned char c) {
  writeBytes(&c, 1);
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(signed char c) {
  writeBytes(&c, 1);
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(const char *s) {
  if (s) writeBytes(s, std::strlen(s));
  return *this;
}
QSXMediaInterface &QSXFstream::operator<<(const unsigned char *s) {
  return *this << reinterpret_cast<const char *>(s);
}
QSXMediaInterface &QSXFstream::operator<<(const signed char *s) {
  return *this << reinterpret_cast<const char *>(s);
}

QSXMediaInterface &QSXFstream::operator>>(int &v) {
  uint8_t b[4];
  if (readBytes(b, 4)) v = static_cast<int>(load_u32le(b));
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(long &v) {
  int i = 0;
  *this >> i;
  if (!fail()) v = i;
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(unsigned int &v) {
  uint8_t b[4];
  if (readBytes(b, 4)) v = load_u32le(b);
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(unsigned long &v) {
  uint8_t b[4];
  if (readBytes(b, 4)) v = load_u32le(b);
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(short &v) {
  uint8_t b[2];
  if (readBytes(b, 2)) v = static_cast<short>(load_u16le(b));
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(unsigned short &v) {
  uint8_t b[2];
  if (readBytes(b, 2)) v = load_u16le(b);
  return *this;
}

void QSXFstream::readWord(char *s) {
  if (!s) {
    state_ |= failbit;
    return;
  }
  int c;
  do {
    c = getChar();
  } while (c >= 0 && isSpace(c));
  if (c < 0) {
    s[0] = '\0';
    return; // eof and failed already set
  }
  int n = 0;
  while (c >= 0 && !isSpace(c) && n < width_ - 1) {
    s[n++] = static_cast<char>(c);
    if (n < width_ - 1) c = getChar();
    else c = -2;
  }
  if (c >= 0) ungetChar(); // the white space that ended the word stays in the stream
  if (c == -1) state_ &= ~failbit; // a word ended by the end of file is still a word
  s[n] = '\0';
}

QSXMediaInterface &QSXFstream::operator>>(char *s) {
  readWord(s);
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(unsigned char *s) {
  readWord(reinterpret_cast<char *>(s));
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(signed char *s) {
  readWord(reinterpret_cast<char *>(s));
  return *this;
}

QSXMediaInterface &QSXFstream::operator>>(char &c) {
  int ch;
  do {
    ch = getChar();
  } while (ch >= 0 && isSpace(ch));
  if (ch >= 0) c = static_cast<char>(ch);
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(unsigned char &c) {
  char ch = 0;
  *this >> ch;
  if (!fail()) c = static_cast<unsigned char>(ch);
  return *this;
}
QSXMediaInterface &QSXFstream::operator>>(signed char &c) {
  char ch = 0;
  *this >> ch;
  if (!fail()) c = static_cast<signed char>(ch);
  return *this;
}

QSXMediaInterface &QSXFstream::read(char *buf, int n) {
  if (n < 0 || (!buf && n > 0)) {
    state_ |= failbit;
    return *this;
  }
  readBytes(buf, static_cast<size_t>(n));
  return *this;
}
QSXMediaInterface &QSXFstream::read(signed char *buf, int n) {
  return read(reinterpret_cast<char *>(buf), n);
}
QSXMediaInterface &QSXFstream::read(unsigned char *buf, int n) {
  return read(reinterpret_cast<char *>(buf), n);
}

QSXMediaInterface &QSXFstream::write(const char *buf, int n) {
  if (n < 0 || (!buf && n > 0)) {
    state_ |= failbit;
    return *this;
  }
  writeBytes(buf, static_cast<size_t>(n));
  return *this;
}
QSXMediaInterface &QSXFstream::write(const signed char *buf, int n) {
  return write(reinterpret_cast<const char *>(buf), n);
}
QSXMediaInterface &QSXFstream::write(const unsigned char *buf, int n) {
  return write(reinterpret_cast<const char *>(buf), n);
}

QSXFstream &QSXFstream::getline(char *buf, int n, char delim) {
  if (!buf || n <= 0) {
    state_ |= failbit;
    return *this;
  }
  int stored = 0;
  int extracted = 0;
  buf[0] = '\0';
  if (fail()) {
    state_ |= failbit;
    return *this;
  }
  for (;;) {
    if (stored >= n - 1) {
      // The line does not fit: as a stream library does, the stream fails.
      state_ |= failbit;
      break;
    }
    int c = getChar();
    if (c < 0) {
      // End of file: eof set; failed only when nothing was extracted.
      if (extracted > 0) state_ &= ~failbit;
      break;
    }
    ++extracted;
    if (c == static_cast<unsigned char>(delim)) break;
    buf[stored++] = static_cast<char>(c);
  }
  buf[stored] = '\0';
  return *this;
}
