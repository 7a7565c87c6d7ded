// The transport frame header and a writer of request data streams, shared by the server side
// (frame transfer, worker, local transport), the client side and the tests.
#pragma once
#include <cstdint>
#include <string>

// A frame on a connection: a 20-byte header of five unsigned 32-bit little-endian words, then
// the payload.
struct QSXFrameHeader {
  static const unsigned kSize = 20;
  static const uint32_t kMaxPayload = 32767;  // 0x7FFF, not 32768
  static const uint32_t kindData = 2;          // every transmission this system sends
  static const uint32_t kindEnd5 = 5;          // end of conversation (either value)
  static const uint32_t kindEnd6 = 6;

  uint32_t continuation = 0;  // 1: the data stream goes on in a later transmission
  uint32_t moreFrames = 0;    // 1: another frame of this transmission follows
  uint32_t kind = kindData;
  uint32_t length = 0;        // payload bytes, 0 .. kMaxPayload
  uint32_t code = 0;          // 16-bit value: a reply's return code on its last transmission

  void encode(unsigned char out[kSize]) const;
  static QSXFrameHeader decode(const unsigned char in[kSize]);
  // True when the header may come from a peer: flags 0 or 1, kind 2, 5 or 6, payload length
  // at most kMaxPayload.
  bool isValid() const;
  bool endsConversation() const { return kind == kindEnd5 || kind == kindEnd6; }
};

// The code page 037 (EBCDIC) form of an ASCII text: letters, digits and the usual punctuation;
// any other byte becomes the code page's substitution character.
std::string qsxEbcdicText(const std::string &ascii);

// Builds a request data stream: the envelope (structure 2001 holding the command name as item
// 2008 in code page 037) and then the command's items.
class QSXRequestWriter {
public:
  // Starts a request for the command `name` (ASCII, converted to code page 037).
  explicit QSXRequestWriter(const std::string &name);
  // A writer without envelope, for building item sequences.
  QSXRequestWriter() = default;

  // Item writers (length and codepoint big-endian). Data beyond 65530 bytes are cut.
  QSXRequestWriter &start(uint16_t codepoint);
  QSXRequestWriter &end(uint16_t codepoint);
  QSXRequestWriter &item(uint16_t codepoint, const std::string &data, uint8_t kind = 0xC1);
  QSXRequestWriter &ushort(uint16_t codepoint, uint16_t value);
  QSXRequestWriter &ulong(uint16_t codepoint, uint32_t value);
  // Raw bytes, as they are.
  QSXRequestWriter &raw(const std::string &bytes);

  const std::string &bytes() const { return bytes_; }

private:
  std::string bytes_;
};

// The shutdown request of the socket transports: one item header of codepoint 0xE703.
std::string qsxShutdownRequest(uint8_t kind = 0xC1);
