// Helpers of the buffer tests: hex dumps of buffers and byte strings, and the exception matcher.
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

