// An output stream over a file descriptor that it owns: buffered writes, a failed write leaves
// the stream bad, close() writes out what is left and closes the descriptor.
#pragma once
#include <ostream>
#include <streambuf>

class DumpFdBuf : public std::streambuf {
public:
  DumpFdBuf() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~DumpFdBuf() override { close(); }
  DumpFdBuf(const DumpFdBuf &) = delete;
  DumpFdBuf &operator=(const DumpFdBuf &) = delete;

  // Takes the descriptor (closing one held before).
  void attach(int fd);
  bool isOpen() const { return fd_ >= 0; }
  // Writes out the buffer and closes; false when a write or the close failed.
  bool close();

protected:
  int_type overflow(int_type c) override;
  int sync() override { return flushBuffer() ? 0 : -1; }

private:
  bool flushBuffer();
  int fd_ = -1;
  bool failed_ = false;
  char buffer_[8192];
};

class DumpFdStream : public std::ostream {
public:
  DumpFdStream() : std::ostream(&buf_) { setstate(std::ios::badbit); }
  // Takes the descriptor; the stream is good afterwards (bad for a negative one).
  void open(int fd);
  bool isOpen() const { return buf_.isOpen(); }
  // Closes the descriptor; the stream is bad afterwards.
  void close();

private:
  DumpFdBuf buf_;
};
