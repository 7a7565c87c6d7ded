/*
 * Moves buffered characters to a descriptor: overflow, sync and close all go through flushBuffer,
 * and a failed write is remembered until attach starts afresh.
 */
#include "plugins/dump/fdstream.h"

#include "common/base/syscalls.h"

void DumpFdBuf::attach(int fd) {
  close();
  fd_ = fd;
  failed_ = false;
  setp(buffer_, buffer_ + sizeof buffer_);
}

bool DumpFdBuf::flushBuffer() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  if (n == 0) return !failed_;
  if (fd_ < 0 || failed_ || !coSysWriteAll(fd_, pbase(), n)) failed_ = true;
  // The buffer is emptied after a failure too: its bytes are dropped, and close does not try them
  // again.
  setp(buffer_, buffer_ + sizeof buffer_);
  return !failed_;
}

DumpFdBuf::int_type DumpFdBuf::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

bool DumpFdBuf::close() {
  if (fd_ < 0) return !failed_;
  bool ok = flushBuffer();
  ok = coSysClose(fd_) == 0 && ok;
  fd_ = -1;
  return ok;
}

void DumpFdStream::open(int fd) {
  buf_.attach(fd);
  clear(fd >= 0 ? std::ios::goodbit : std::ios::badbit);
}

void DumpFdStream::close() {
  buf_.close();
  setstate(std::ios::badbit);
}
