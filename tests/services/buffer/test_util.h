// Helpers of the buffer tests: hex dumps of buffers and byte strings, positions, and the
// exception matcher.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "services/buffer/buffer.h"
#include "services/error/exception.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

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

// A position (segment, offset) in storage of the given segment size.
inline QSXBufferLength pos(uint32_t seg, uint32_t off, uint32_t size) {
  QSXBufferLength p(0, size);
  p.segment = seg;
  p.offset = off;
  return p;
}
