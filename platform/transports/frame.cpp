// The frame header codec and the request writer.
#include "platform/transports/frame.h"

#include "common/base/coding.h"
#include "common/codepage/tables.h"

// Packs frame headers into five consecutive little-endian 32-bit words and back, and builds
// request streams whose item lengths are big-endian. decode takes the words as they come, so
// isValid has to pass before the length is relied on. The writer's methods append to one string
// and return the writer, so the order of the calls is the order of the bytes; nothing checks that
// a start gets its end.
void QSXFrameHeader::encode(unsigned char out[kSize]) const {
  store_u32le(out, continuation);
  store_u32le(out + 4, moreFrames);
  store_u32le(out + 8, kind);
  store_u32le(out + 12, length);
  store_u32le(out + 16, code);
}

QSXFrameHeader QSXFrameHeader::decode(const unsigned char in[kSize]) {
  QSXFrameHeader h;
  h.continuation = load_u32le(in);
  h.moreFrames = load_u32le(in + 4);
  h.kind = load_u32le(in + 8);
  h.length = load_u32le(in + 12);
  h.code = load_u32le(in + 16);
  return h;
}

bool QSXFrameHeader::isValid() const {
  return continuation <= 1 && moreFrames <= 1 &&
         (kind == kindData || kind == kindEnd5 || kind == kindEnd6) && length <= kMaxPayload;
}

std::string qsxEbcdicText(const std::string &ascii) {
  // The inverse of the code page's table for the bytes below 0x80 (0x3F, its substitution
  // character, where a byte has no code page 037 form).
  static const std::string inverse = [] {
    // Counting down from 255 lets the lowest EBCDIC byte win when several map to one ASCII
    // character. Without table 37, all entries stay 0x3F.
    std::string t(128, '\x3F');
    if (const CoSbcsTable *cp = coFindSbcsTable(37))
      for (int b = 255; b >= 0; --b)
        if (cp->toUcs2[b] < 0x80) t[cp->toUcs2[b]] = static_cast<char>(b);
    return t;
  }();
  std::string out;
  out.reserve(ascii.size());
  for (unsigned char c : ascii) out.push_back(c < 0x80 ? inverse[c] : '\x3F');
  return out;
}

QSXRequestWriter::QSXRequestWriter(const std::string &name) {
  start(2001);
  item(2008, qsxEbcdicText(name));
  end(2001);
}

namespace {
// The length includes these five header bytes, so a bare marker has 5 and a two-byte value 7.
void header(std::string &out, uint16_t length, uint16_t codepoint, uint8_t kind) {
  put_u16be(out, length);
  put_u16be(out, codepoint);
  put_u8(out, kind);
}
}  // namespace

QSXRequestWriter &QSXRequestWriter::start(uint16_t codepoint) {
  header(bytes_, 5, codepoint, 0xE2);
  return *this;
}

QSXRequestWriter &QSXRequestWriter::end(uint16_t codepoint) {
  header(bytes_, 5, codepoint, 0xC5);
  return *this;
}

QSXRequestWriter &QSXRequestWriter::item(uint16_t codepoint, const std::string &data,
                                         uint8_t kind) {
  // 65530 data bytes plus 5 for the header make 65535, the most a 16-bit length holds; one more
  // would wrap to 0.
  const size_t n = data.size() > 65530 ? 65530 : data.size();
  header(bytes_, static_cast<uint16_t>(n + 5), codepoint, kind);
  bytes_.append(data, 0, n);
  return *this;
}

QSXRequestWriter &QSXRequestWriter::ushort(uint16_t codepoint, uint16_t value) {
  header(bytes_, 7, codepoint, 0xC1);
  put_u16be(bytes_, value);
  return *this;
}

QSXRequestWriter &QSXRequestWriter::ulong(uint16_t codepoint, uint32_t value) {
  header(bytes_, 9, codepoint, 0xC1);
  put_u32be(bytes_, value);
  return *this;
}

// No header is added: the bytes must bring their own, as another writer's bytes() do.
QSXRequestWriter &QSXRequestWriter::raw(const std::string &bytes) {
  bytes_ += bytes;
  return *this;
}

std::string qsxShutdownRequest(uint8_t kind) {
  std::string s;
  header(s, 5, 0xE703, kind);
  return s;
}
