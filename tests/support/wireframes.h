// Test support of the transport, client and dispatch tests: frames and transmissions as a sender
// writes them on a connection.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/transports/frame.h"

// One frame: the header's five words and the payload. `length` overrides the payload length of
// the header (a frame that announces more or fewer bytes than it brings).
inline std::string frameBytes(uint32_t continuation, uint32_t more, uint32_t kind,
                              const std::string &payload, uint32_t code = 0,
                              uint32_t length = 0xFFFFFFFFu) {
  QSXFrameHeader h;
  h.continuation = continuation;
  h.moreFrames = more;
  h.kind = kind;
  h.length = length == 0xFFFFFFFFu ? static_cast<uint32_t>(payload.size()) : length;
  h.code = code;
  unsigned char raw[QSXFrameHeader::kSize];
  h.encode(raw);
  return std::string(reinterpret_cast<char *>(raw), sizeof raw) + payload;
}

// A whole transmission cut into frames of at most 32767 bytes; 0 bytes make one empty frame.
inline std::string transmission(const std::string &data, uint32_t continuation = 0,
                                uint32_t code = 0, uint32_t kind = 2) {
  std::string out;
  size_t off = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - off, QSXFrameHeader::kMaxPayload);
    const bool more = off + n < data.size();
    out += frameBytes(continuation, more ? 1 : 0, kind, data.substr(off, n), code);
    off += n;
  } while (off < data.size());
  return out;
}
