// QSXFstream: the file stream over one named file that implements QSXMediaInterface.
#pragma once
#include <cstdint>
#include <string>

#include "common/fs/filename.h"
#include "services/error/persistency.h"

class QSXLocation;

// How others may share an opened file; passed with every open, not applied.
enum QSXEnumFileShareMode { QSX_SHARE_NONE = 0x10, QSX_SHARE_DENY_WRITE = 0x20, QSX_SHARE_ALL = 0x40 };

// Open-mode bits of QSXFstream::open.
enum : int {
  QSX_FSTREAM_WRITE = 0x0001,
  QSX_FSTREAM_READWRITE = 0x0002,
  QSX_FSTREAM_READ = 0x0004,
  QSX_FSTREAM_APPEND = 0x0008,
  QSX_FSTREAM_CREATE = 0x0100,
  QSX_FSTREAM_TRUNCATE = 0x0200,
  QSX_FSTREAM_EXCLUSIVE = 0x0400,
  QSX_FSTREAM_BINARY = 0x8000,
};

// A binary stream over one file with a single position for reading and writing. Numbers are
// written little-endian (4 bytes for int/long/unsigned int/unsigned long, 2 for short and
// unsigned short; a long must fit in 32 bits). Throws nothing: failures set the state bits
// (1 end of file, 2 failed, 4 bad, 0x80 hard failure); in a failed state nothing is written.
// Not copyable in substance: a copy is a new, unnamed, closed stream. One thread only.
class QSXFstream : public QSXMediaInterface {
public:
  QSXFstream();
  explicit QSXFstream(const char *name);
  explicit QSXFstream(const std::string &name);
  explicit QSXFstream(const OsClFilename &name) : QSXFstream(name.c_str()) {}
  QSXFstream(const QSXLocation &dir, const char *name);
  explicit QSXFstream(int fd);
  QSXFstream(const QSXFstream &);
  QSXFstream &operator=(const QSXFstream &) { return *this; }
  ~QSXFstream();

  // Opens `name` with the mode bits; on success `name` becomes the stream's name. Mode mapping:
  // read only, write only, read and write; append; truncate; create with exclusive fails when the
  // file exists; a mode that allows writing creates a missing file. Returns 1, or 0 on failure.
  int open(const char *name, int mode, QSXEnumFileShareMode share);
  int open(const std::string &name, int mode, QSXEnumFileShareMode share);
  int open(const OsClFilename &name, int mode, QSXEnumFileShareMode share) {
    return open(name.c_str(), mode, share);
  }
  // Opens the stream's own name; the name is not changed.
  int open(int mode, QSXEnumFileShareMode share);
  // Opens the stream's own name for reading.
  int open() override;
  int close() override;
  // Attaches an open descriptor (the stream takes ownership and closes it).
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  // The mode of a file an open creates (0660 unless set), whatever the umask.
  void set_createMode(unsigned mode) { createMode_ = mode; }

  void set_name(const char *name);
  void set_name(const std::string &name) { set_name(name.c_str()); }
  void set_name(const OsClFilename &name) { set_name(name.c_str()); }
  // The name as text, and as a file name.
  const std::string &get_name() const { return name_; }
  OsClFilename get_filename() const { return OsClFilename(name_.c_str()); }
  // Whether a file of the stream's name exists.
  bool exists() const;
  // Size in bytes: of the open file (position unchanged), else of the named file; -1 when it
  // cannot be found.
  long size();
  // Flushes, then cuts or extends the open file to n bytes. 1 on success (state cleared but for
  // hard failure), 0 with the failed state.
  int setFileSize(long n);
  // Renames the file on disk; on success the stream takes the new name and its state is cleared.
  int renameFile(const char *newName);
  int renameFile(const OsClFilename &newName) { return renameFile(newName.c_str()); }
  // Deletes the named file (does not close an open stream). 1 cleared, 0 failed.
  int remove();
  // Line extraction into buf: at most n - 1 characters up to `delim` (not stored; consumed).
  QSXFstream &getline(char *buf, int n, char delim = '\n');
  // Width bound of the next word extraction (bytes including the NUL); 256 by default.
  void width(int w) { width_ = w > 0 ? w : 256; }

  QSXMediaInterface &operator<<(int v) override;
  QSXMediaInterface &operator<<(long v) override;
  QSXMediaInterface &operator<<(short v) override;
  QSXMediaInterface &operator<<(unsigned int v) override;
  QSXMediaInterface &operator<<(unsigned long v) override;
  QSXMediaInterface &operator<<(unsigned short v) override;
  QSXMediaInterface &operator<<(const signed char *s) override;
  QSXMediaInterface &operator<<(char c) override;
  QSXMediaInterface &operator<<(const unsigned char *s) override;
  QSXMediaInterface &operator<<(const char *s) override;
  QSXMediaInterface &operator<<(unsigned char c) override;
  QSXMediaInterface &operator<<(signed char c) override;
  QSXMediaInterface &operator>>(int &v) override;
  QSXMediaInterface &operator>>(long &v) override;
  QSXMediaInterface &operator>>(short &v) override;
  QSXMediaInterface &operator>>(unsigned int &v) override;
  QSXMediaInterface &operator>>(unsigned long &v) override;
  QSXMediaInterface &operator>>(unsigned short &v) override;
  QSXMediaInterface &operator>>(char *s) override;
  QSXMediaInterface &operator>>(unsigned char *s) override;
  QSXMediaInterface &operator>>(signed char *s) override;
  QSXMediaInterface &operator>>(signed char &c) override;
  QSXMediaInterface &operator>>(unsigned char &c) override;
  QSXMediaInterface &operator>>(char &c) override;
  QSXMediaInterface &read(signed char *buf, int n) override;
  QSXMediaInterface &read(char *buf, int n) override;
  QSXMediaInterface &read(unsigned char *buf, int n) override;
  QSXMediaInterface &write(const unsigned char *buf, int n) override;
  QSXMediaInterface &write(const signed char *buf, int n) override;
  QSXMediaInterface &write(const char *buf, int n) override;
  int good() const override { return state_ == 0; }
  int bad() const override { return (state_ & badbit) != 0; }
  int fail() const override { return (state_ & (failbit | badbit | hardfail)) != 0; }
  int eof() const override { return (state_ & eofbit) != 0; }
  int operator!() const override { return fail(); }
  int rdstate() const override { return state_; }
  void clear(int state = 0) override { state_ = (state & ~hardfail) | (state_ & hardfail); }
  // Moves to byte p from the start; returns the new position or -1 (failed state).
  long seekPosition(long p) override;
  long seekPositionRel(long d, QSXMediaInterface::seek_dir dir) override;
  long get_offset() override { return fd_ >= 0 ? static_cast<long>(pos_) : -1; }
  QSXMediaInterface &flush() override;
  operator void *() override { return fail() ? nullptr : this; }
  operator const void *() const override { return fail() ? nullptr : this; }

  // The number of the last failing system call's errno (0 when none), for messages.
  int lastErrno() const { return errno_; }

private:
  bool writeBytes(const void *data, size_t n);
  bool readBytes(void *data, size_t n); // all n bytes, else eof+fail
  int getChar();                        // next byte or -1 (eof bit set)
  void ungetChar();
  bool flushWrite();
  void dropReadBuffer();
  void setFailed(int err, bool bad);
  void readWord(char *s);

  std::string name_;
  int fd_ = -1;
  int state_ = 0;
  int errno_ = 0;
  int mode_ = 0;
  unsigned createMode_ = 0660;
  int width_ = 256;
  int64_t pos_ = 0;          // logical position
  // Write buffer: bytes for file offset wstart_ .. wstart_ + wbuf_.size().
  std::string wbuf_;
  int64_t wstart_ = 0;
  // Read buffer: bytes of file offset rstart_ .. rstart_ + rbuf_.size().
  std::string rbuf_;
  int64_t rstart_ = 0;
};
