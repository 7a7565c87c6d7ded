// Byte-order codecs for file and wire layouts, and a bounded reader over input bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Writers append to a byte string (or store at a pointer that the caller has sized).
inline void put_u8(std::string &dst, uint8_t v) { dst.push_back(static_cast<char>(v)); }
inline void put_u16le(std::string &dst, uint16_t v) {
  dst.push_back(static_cast<char>(v & 0xFF));
  dst.push_back(static_cast<char>(v >> 8));
}
inline void put_u32le(std::string &dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_u64le(std::string &dst, uint64_t v) {
  for (int i = 0; i < 8; ++i) dst.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_u16be(std::string &dst, uint16_t v) {
  dst.push_back(static_cast<char>(v >> 8));
  dst.push_back(static_cast<char>(v & 0xFF));
}
inline void put_u32be(std::string &dst, uint32_t v) {
  for (int i = 3; i >= 0; --i) dst.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void store_u16le(uint8_t *p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void store_u32le(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline void store_u64le(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline void store_u16be(uint8_t *p, uint16_t v) { p[0] = v >> 8; p[1] = v & 0xFF; }
inline void store_u32be(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * (3 - i))) & 0xFF;
}

// Readers at a pointer: the caller has checked that the bytes are there.
inline uint16_t load_u16le(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_u32le(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_u64le(const uint8_t *p) {
  return uint64_t(load_u32le(p)) | uint64_t(load_u32le(p + 4)) << 32;
}
inline uint16_t load_u16be(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t load_u32be(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load_u64be(const uint8_t *p) {
  return uint64_t(load_u32be(p)) << 32 | load_u32be(p + 4);
}

// A bounded cursor over input bytes. Every get checks the bytes left and answers false, leaving
// the cursor where it was, rather than read past the end.
class CoByteReader {
public:
  CoByteReader(const void *data, size_t size)
      : p_(static_cast<const uint8_t *>(data)), end_(p_ + size) {}

  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t *position() const { return p_; }

  [[nodiscard]] bool skip(size_t n) {
    if (n > left()) return false;
    p_ += n;
    return true;
  }
  [[nodiscard]] bool get_u8(uint8_t &v) {
    if (left() < 1) return false;
    v = *p_++;
    return true;
  }
  [[nodiscard]] bool get_u16le(uint16_t &v) { return get(2, v, load_u16le); }
  [[nodiscard]] bool get_u32le(uint32_t &v) { return get(4, v, load_u32le); }
  [[nodiscard]] bool get_u64le(uint64_t &v) { return get(8, v, load_u64le); }
  [[nodiscard]] bool get_u16be(uint16_t &v) { return get(2, v, load_u16be); }
  [[nodiscard]] bool get_u32be(uint32_t &v) { return get(4, v, load_u32be); }
  [[nodiscard]] bool get_bytes(void *dst, size_t n) {
    if (n > left()) return false;
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }

private:
  template <typename T, typename F> bool get(size_t n, T &v, F load) {
    if (left() < n) return false;
    v = load(p_);
    p_ += n;
    return true;
  }
  const uint8_t *p_;
  const uint8_t *end_;
};
