// Helpers of the buffer tests: hex dumps of buffers and byte strings, positions, and the
// exception matcher.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "services/buffer/buffer.h"
#include "services/buffer/memorydsbuffer.h"
#include "services/error/exception.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

// The bytes of a buffer from its start to its position.
inline std::string writtenBytes(QSXBuffer &b) { return qsxWrittenBytes(b); }

// A position (segment, offset) in storage of the given segment size.
inline QSXBufferLength pos(uint32_t seg, uint32_t off, uint32_t size) {
  QSXBufferLength p(0, size);
  p.segment = seg;
  p.offset = off;
  return p;
}
