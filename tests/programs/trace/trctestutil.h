// Builders of trace headers and record areas for the trace control tool's tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "services/trace/tracebuffer.h"

// A 2812-byte header as on writes it with its defaults (shared memory, keep last, mask 2,3).
inline std::vector<uint8_t> testHeader(uint32_t areaSize, uint32_t flags = 0x01 | 0x08 | 0x20) {
  std::vector<uint8_t> h(TRC_HEADER_SIZE, 0);
  std::memcpy(&h[0], "@TRACE@", 8);
  store_u32le(&h[8], 2816);
  std::memcpy(&h[12], "3.01", 4);
  std::memcpy(&h[20], "NT", 2);
  std::memcpy(&h[28], "1.0", 3);
  std::memcpy(&h[36], "80x86", 5);
  for (int i = 0; i < 256; ++i) std::memcpy(&h[44 + 8 * i], ".......", 8);
  auto put = [&](size_t off, uint32_t v) { store_u32le(&h[off], v); };
  put(offsetof(TrcHeader, pidFilter), 0xFFFFFFFF);
  put(offsetof(TrcHeader, tidFilter), 0xFFFFFFFF);
  put(offsetof(TrcHeader, cpidFilter), 0xFFFFFFFF);
  put(offsetof(TrcHeader, maxSysErrors), 1);
  put(offsetof(TrcHeader, maxRecordSize), 32768);
  put(offsetof(TrcHeader, flags), flags);
  put(offsetof(TrcHeader, maskDepth), 1);
  uint8_t *mask = &h[offsetof(TrcHeader, masks)];
  std::memset(mask, 0xFF, 128);
  std::memset(mask, 0, 32);
  mask[0] = 0x0C;  // products 2 and 3
  put(offsetof(TrcHeader, areaSize), areaSize);
  put(offsetof(TrcHeader, writeOffset), 8);
  put(offsetof(TrcHeader, daemonPid), 0xFFFFFFFF);
  return h;
}

// The data of a system record: pid, tid, cpid, time, trace point, then the payload.
inline std::string testData(int32_t pid, int32_t tid, int32_t tracePoint,
                            const std::string &payload, int32_t time = 1000) {
  std::string d;
  put_u32le(d, static_cast<uint32_t>(pid));
  put_u32le(d, static_cast<uint32_t>(tid));
  put_u32le(d, 0);
  put_u32le(d, static_cast<uint32_t>(time));
  put_u32le(d, static_cast<uint32_t>(tracePoint));
  return d + payload;
}

inline uint32_t testId(unsigned product, unsigned type, unsigned component, unsigned function) {
  return product << 24 | type << 16 | component << 8 | function;
}

// A record area written the way the trace writers write it: 8-byte empty record at 0, fillers
// before a record that would not fit its 64 KB segment with 8 bytes to spare, wrap to 0.
class TestArea {
public:
  explicit TestArea(uint32_t size) : area(size, 0) { clear(); }
  void clear() {
    std::memset(area.data(), 0, area.size());
    store_u32le(&area[0], 8);
    store_u32le(&area[4], 8);
    store_u32le(&area[8], 0);
    pos = 8;
  }
  void record(uint32_t id, const std::string &data) {
    uint32_t L = static_cast<uint32_t>(data.size()) + 12;
    uint32_t off = pos;
    if ((off + L + 8) / 65536 != off / 65536) {
      uint32_t F = (off / 65536 + 1) * 65536 - off;
      store_u32le(&area[off], F);
      store_u32le(&area[off + F - 4], F);
      off += F;
      if (off >= area.size()) off = 0;
    }
    store_u32le(&area[off], L);
    store_u32le(&area[off + 4], id);
    std::memcpy(&area[off + 8], data.data(), data.size());
    store_u32le(&area[off + L - 4], L);
    if (off + L + 4 <= area.size()) store_u32le(&area[off + L], 0);
    pos = off + L;
  }
  // Header followed by the area, as a dump file holds them.
  std::vector<uint8_t> image(uint32_t flags = 0x01 | 0x08 | 0x20) const {
    std::vector<uint8_t> img = testHeader(static_cast<uint32_t>(area.size()), flags);
    img.insert(img.end(), area.begin(), area.end());
    return img;
  }
  std::vector<uint8_t> area;
  uint32_t pos = 8;
};
