// Helpers of the buffer tests: hex dumps of buffers and byte strings, and the exception matcher.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "services/buffer/buffer.h"
#include "services/error/exception.h"

// "00 07 00 73 C1" style dump.
inline std::string hexOf(const void *data, size_t n) {
  std::string s;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}
inline std::string hexOf(const std::string &s) { return hexOf(s.data(), s.size()); }

// The bytes of a buffer from its start to its position.
inline std::string writtenBytes(QSXBuffer &b) {
  QSXBufferLength saved = b.get_position();
  unsigned long n = b.getCurrentLength();
  std::string out(n, '\0');
  b.resetPosition();
  if (n) b.Get(&out[0], n);
  b.set_position(saved);
  return out;
}

// Runs f and answers the error id of the QSXException it throws (0 when it throws none).
template <class F> unsigned long errorIdOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}
