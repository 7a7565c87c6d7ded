// The session request block Wubsreqb: a byte layout shared with every caller of the kernel.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/base/coding.h"

// The request block of a kernel session: a 52-byte header and a 131,072-byte output area, one
// block of 131,124 bytes. The caller puts the four-letter request code (and flags) in, the
// dispatcher and the handler fill the result fields and the output. Integers little-endian,
// read and written through the codec helpers only.
//
//   offset width field
//   0      4     request code, four ASCII letters ("SIGN", "GETL" ...)
//   4      1     first-call marker: 'f' kept, anything else reset to 0 by the dispatcher
//   5      1     continuation flag: 0x80 when the output continues in a next call
//   8      4     output area capacity (uint32), 131,072 at creation
//   12     4     0 at creation
//   20     2     return code (int16): highest severity of the request's messages
//   22     2     0 (reset by the dispatcher)
//   24     5     message id of the message with the highest severity, blanks if none
//   30     2     0 (reset by the dispatcher)
//   32     16    first 16 characters of that message's insert text, blank-padded
//   48     2     output length (int16); reset to 0 when the capacity is at least 3
//   50     ...   output written by the handler
// Every other header byte is a blank.
struct Wubsreqb {
  static constexpr uint32_t kSize = 131124;
  static constexpr uint32_t kHeader = 52;
  static constexpr uint32_t kOutputArea = 131072;
  enum : uint32_t {
    kCode = 0,
    kFirstCall = 4,
    kContinue = 5,
    kCapacity = 8,
    kZero12 = 12,
    kRc = 20,
    kZero22 = 22,
    kMsgId = 24,
    kZero30 = 30,
    kMsgText = 32,
    kOutLength = 48,
    kOutput = 50
  };
  static constexpr uint8_t kContinues = 0x80;

  uint8_t bytes[kSize];

  // The request code as four bytes (not terminated).
  const char *code() const { return reinterpret_cast<const char *>(bytes + kCode); }
  void setCode(const char code4[4]) { std::memcpy(bytes + kCode, code4, 4); }
  bool isCode(const char *code4) const { return std::memcmp(bytes + kCode, code4, 4) == 0; }
  uint32_t capacity() const { return load_u32le(bytes + kCapacity); }
  void setCapacity(uint32_t v) { store_u32le(bytes + kCapacity, v); }
  int16_t rc() const { return static_cast<int16_t>(load_u16le(bytes + kRc)); }
  void setRc(int16_t v) { store_u16le(bytes + kRc, static_cast<uint16_t>(v)); }
  const char *msgId() const { return reinterpret_cast<const char *>(bytes + kMsgId); }
  const char *msgText() const { return reinterpret_cast<const char *>(bytes + kMsgText); }
  int16_t outLength() const { return static_cast<int16_t>(load_u16le(bytes + kOutLength)); }
  void setOutLength(int16_t v) { store_u16le(bytes + kOutLength, static_cast<uint16_t>(v)); }
};
static_assert(sizeof(Wubsreqb) == Wubsreqb::kSize, "Wubsreqb is 131,124 bytes");
static_assert(Wubsreqb::kHeader + Wubsreqb::kOutputArea == Wubsreqb::kSize, "header and output");

// A new request block of `size` bytes (at least the 52-byte header; the block always has room
// for the whole output area): all blanks, then bytes 4 and 5 = 0, capacity = min(size - 52,
// 131,072), offset 12 = 0, offsets 20, 22 and 48 = 0. Null when size is below the header or
// storage is short. Owned by the caller; freed with qsx_free_pointer.
[[nodiscard]] Wubsreqb *qsx_new_request_block(uint32_t size = Wubsreqb::kSize);
// Frees the block *block points to and sets *block to null; nothing when it is already null.
void qsx_free_pointer(Wubsreqb **block);
