// Tests of trace records, name packing, the circular buffer and the filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/os/resourcekey.h"
#include "common/trace/tracebuffer.h"
#include "common/trace/traceentry.h"
#include "common/trace/tracefilter.h"
#include "tests/support/testutil.h"

namespace {

std::string unpack(const uint8_t *packed, size_t n) {
  char out[600];
  size_t len = CoClTraceEntry::deCompressCString(out, sizeof out, packed, n);
  EXPECT_EQ(len, std::strlen(out));
  return std::string(out, len);
}

TEST(TracePacking, KnownPackingsAndRoundTrips) {
  struct Case {
    const char *name;
    std::string text;
    size_t bytes;
    const char *hexPacked;  // null: only the length and the round trip are checked
  } cases[] = {
      // a=37 b=38 c=39: 100101 100110 100111 + six fill bits 111111
      {"abc", "abc", 3, "9669ff"},
      // 'a', escape + '+' (0x2b), 'b', fill: 32 bits
      {"a+b", "a+b", 4, "97f2b9bf"},
      {"byte 255", std::string(1, '\xff'), 2, "ffff"},
      {"empty", "", 0, ""},
      {"alphabet", " ,&*:_~()<>ABCXYZabcxyz", 18, nullptr},
      {"mixed bytes", "Fn::op[]=\x01\x7f\x80", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t packed[255];
    size_t n = CoClTraceEntry::compressCString(packed, c.text.c_str(), sizeof packed);
    if (c.bytes) {
      EXPECT_EQ(n, c.bytes);
    }
    if (c.hexPacked) {
      EXPECT_EQ(compactHex(packed, n), c.hexPacked);
    }
    EXPECT_EQ(unpack(packed, n), c.text);
  }
}

TEST(TracePacking, LongTextsNeverExceed255Bytes) {
  // 400 coded characters (2400 bits) and 200 escaped ones (2800 bits) both stop at the limit;
  // what comes back is a prefix of the text.
  for (std::string text : {std::string(400, 'x'), std::string(200, '#'), std::string(339, 'a') + "##"}) {
    SCOPED_TRACE(text.size());
    uint8_t packed[255];
    size_t n = CoClTraceEntry::compressCString(packed, text.c_str(), sizeof packed);
    EXPECT_LE(n, 255u);
    std::string back = unpack(packed, n);
    EXPECT_EQ(text.compare(0, back.size(), back), 0);
    EXPECT_GE(back.size(), 145u);
  }
}

TEST(TracePacking, DamagedPackedTextStaysInsideItsBytes) {
  // An escape whose 8 bits are not all there ends unpacking (no read past the packed bytes);
  // a tiny output buffer is never overrun.
  const uint8_t escapeThenSix[3] = {0x96, 0x5F, 0xC0};  // 'a' 'a' escape 000000
  EXPECT_EQ(unpack(escapeThenSix, 3), "aa");
  const uint8_t allCodes[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // eight blanks
  char small[4];
  EXPECT_EQ(CoClTraceEntry::deCompressCString(small, sizeof small, allCodes, 6), 3u);
  EXPECT_STREQ(small, "   ");
}

TEST(TraceEntry, RecordLayout) {
  int32_t value = 0x01020304;
  CoClTraceEntry e(false, 0x11223344, 1000, CO_TRACE_DETAIL_MED, 7, CO_TRACE_TYPE_INT, "fn", "msg",
                   &value, sizeof value);
  ASSERT_EQ(e.getRecordSize(), 25u);
  const uint8_t *r = e.getRecord();
  // type 13 | detail 2 << 6 = 0x8d; component 7; lengths 3 and 2.
  EXPECT_EQ(compactHex(r, 4), "8d070302");
  EXPECT_EQ(compactHex(r + 8, 4), "44332211");
  EXPECT_EQ(compactHex(r + 16, 4), "04000000");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 20), 5), "msgfn");
  EXPECT_EQ(e.getType(), CO_TRACE_TYPE_INT);
  EXPECT_EQ(e.getDetail(), CO_TRACE_DETAIL_MED);
  EXPECT_FALSE(e.isCompressed());
  EXPECT_EQ(e.getData(), reinterpret_cast<const uint8_t *>(&value));
  e.setType(CO_TRACE_TYPE_UINT);
  e.setDetail(CO_TRACE_DETAIL_HIGH);
  EXPECT_EQ(r[0], 0xce);

  CoClTraceEntry packed(true, 1, 1000, CO_TRACE_DETAIL_LOW, 0, CO_TRACE_TYPE_NO_DATA, "abc", "a+b",
                        "", 0);
  EXPECT_TRUE(packed.isCompressed());
  EXPECT_EQ(packed.getMessageLength(), 4);
  EXPECT_EQ(packed.getFunctionNameLength(), 3);
  EXPECT_EQ(compactHex(packed.getRecord() + 20, 7), "97f2b9bf" "9669ff");
}

TEST(TraceEntry, TextsDataClippingNullAndAddress) {
  std::string longName(300, 'n');
  std::vector<uint8_t> data(5000, 0xAB);
  CoClTraceEntry clipped(false, 1, 4072, CO_TRACE_DETAIL_LOW, 1, CO_TRACE_TYPE_DATA,
                         longName.c_str(), nullptr, data.data(), data.size());
  EXPECT_EQ(clipped.getFunctionNameLength(), 255);
  EXPECT_EQ(clipped.getMessageLength(), 0);
  EXPECT_EQ(clipped.getType(), CO_TRACE_TYPE_DATA_CLIPPED);
  EXPECT_EQ(clipped.getDataLength(), 4072u);

  CoClTraceEntry null(false, 1, 4072, CO_TRACE_DETAIL_LOW, 1, CO_TRACE_TYPE_INT, "f", "m", nullptr, 4);
  EXPECT_EQ(null.getType(), CO_TRACE_TYPE_NULL_POINTER);
  EXPECT_EQ(null.getDataLength(), 0u);

  // An address keeps its low 32 bits in the record's own storage, never the pointer itself.
  const void *address = reinterpret_cast<const void *>(uintptr_t(0x7f0012345678ull & UINTPTR_MAX));
  CoClTraceEntry addr(false, 1, 4072, CO_TRACE_DETAIL_LOW, 1, CO_TRACE_TYPE_ADDRESS, "f", "m",
                      &address, sizeof address);
  ASSERT_EQ(addr.getDataLength(), 4u);
  EXPECT_EQ(compactHex(addr.getData(), 4), "78563412");
}

// ---------------------------------------------------------------------------------------------

struct Pieces {
  std::vector<std::string> calls;  // one string per callback: pieces joined with '|'
  std::string all;
};

void collect(void *ctx, const uint8_t *p1, size_t n1, const uint8_t *p2, size_t n2) {
  auto *pieces = static_cast<Pieces *>(ctx);
  std::string a(reinterpret_cast<const char *>(p1), n1);
  std::string b = p2 ? std::string(reinterpret_cast<const char *>(p2), n2) : std::string();
  pieces->calls.push_back(p2 ? a + "|" + b : a);
  pieces->all += a + b;
}

TEST(TraceBuffer, HeaderAndCircularWrites) {
  std::vector<uint8_t> buf(24 + 10);
  OsClResourceKeySemaphore key("T");
  CoClTraceBufferManager m(&key, buf.data(), buf.size());
  EXPECT_EQ(m.getEnvironment(), &key);
  EXPECT_EQ(compactHex(buf.data(), 24), "514c4254" "0a000000" "18000000" "21000000" "18000000" "18000000");
  Pieces pieces;
  m.setOverflowCallback(collect, &pieces);

  m.write("abcd", 4);  // smaller than the room
  EXPECT_EQ(m.getWriteOffset(), 4u);
  EXPECT_TRUE(pieces.calls.empty());
  m.write("efghij", 6);  // exactly the room: one piece, write position back at the start
  ASSERT_EQ(pieces.calls.size(), 1u);
  EXPECT_EQ(pieces.calls[0], "abcdefghij");
  EXPECT_EQ(m.getWriteOffset(), 0u);
  m.overflow();  // nothing unsaved: no second copy of the ring
  EXPECT_EQ(pieces.calls.size(), 1u);

  m.write("0123456789ABCDEFGHIJKLMNO", 25);  // larger than the area: wraps twice
  EXPECT_EQ(m.getWriteOffset(), 5u);
  m.write("xyz", 3);
  m.overflow();
  EXPECT_EQ(pieces.all, "abcdefghij0123456789ABCDEFGHIJKLMNOxyz");
  EXPECT_EQ(m.getSavedOffset(), m.getWriteOffset());

  // A buffer that already carries the tag is taken over with its positions.
  CoClTraceBufferManager again(&key, buf.data(), buf.size());
  EXPECT_EQ(again.getWriteOffset(), 8u);
  // A tagged buffer whose header does not fit its size is set up afresh.
  buf[20] = 0xFF;
  CoClTraceBufferManager fresh(&key, buf.data(), buf.size());
  EXPECT_EQ(fresh.getWriteOffset(), 0u);
}

TEST(TraceBuffer, SavedRegionInTwoPiecesAndEntryWrite) {
  std::vector<uint8_t> buf(24 + 8);
  CoClTraceBufferManager m(nullptr, buf.data(), buf.size());
  m.write("abcdef", 6);  // no callback yet: the ring keeps the bytes
  Pieces pieces;
  m.setOverflowCallback(collect, &pieces);
  m.overflow();          // saved 0 -> 6
  m.write("ghijk", 5);   // wraps: 6..8 handed over, then 3 bytes at the start
  ASSERT_EQ(pieces.calls.size(), 2u);
  EXPECT_EQ(pieces.calls[1], "gh");
  EXPECT_EQ(m.getWriteOffset(), 3u);

  // A record of 20 + 2 + 1 bytes and 4 data bytes lands as one contiguous stream.
  pieces.all.clear();
  uint32_t v = 9;
  CoClTraceEntry e(false, 1, 8, CO_TRACE_DETAIL_LOW, 2, CO_TRACE_TYPE_UINT, "f", "ms", &v, 4);
  EXPECT_FALSE(m.isDirty());
  m.write(e);
  EXPECT_TRUE(m.isDirty());
  m.flush();
  EXPECT_FALSE(m.isDirty());
  EXPECT_EQ(pieces.all.substr(3), std::string(reinterpret_cast<const char *>(e.getRecord()), 23) +
                                      std::string("\x09\0\0\0", 4));
}

// ---------------------------------------------------------------------------------------------

std::string enabledIds(const CoClTraceFilter &f) {
  std::string s;
  for (unsigned id = 1; id <= 255; ++id) {
    if (!f.isComponentIdEnabled(static_cast<uint8_t>(id))) continue;
    unsigned last = id;
    while (last < 255 && f.isComponentIdEnabled(static_cast<uint8_t>(last + 1))) ++last;
    if (!s.empty()) s += ",";
    s += std::to_string(id);
    if (last != id) s += "-" + std::to_string(last);
    id = last;
  }
  return s;
}

TEST(TraceFilter, ComponentIdSetTexts) {
  struct Case {
    const char *text;
    bool startAllDisabled;
    const char *enabled;
  } cases[] = {
      {"*", true, "1-255"},
      {"5.9", true, "5-9"},
      {"*,-7", true, "1-6,8-255"},
      {"3,-3", true, ""},
      {"0", false, "1-255"},
      {"0", true, ""},
      {"1.300", true, "1-255"},
      {"-*,+12", false, "12"},
      {"x4y,200.3", true, "4"},
      {"99999999999999999", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CoClTraceFilter f;
    if (c.startAllDisabled) f.disableAllComponentIds();
    f.enableComponentIds(c.text);
    EXPECT_EQ(enabledIds(f), c.enabled);
    EXPECT_TRUE(f.isComponentIdEnabled(0) || c.startAllDisabled);
  }
  CoClTraceFilter f;
  EXPECT_FALSE(f.usesCompIdFilter());
  f.disableComponentId(255);
  EXPECT_TRUE(f.usesCompIdFilter());
}

TEST(TraceFilter, DetailIdsAndSettings) {
  struct Case {
    const char *text;
    CoEnTraceDetail detail;
  } cases[] = {{"HIGH", CO_TRACE_DETAIL_HIGH}, {"highest", CO_TRACE_DETAIL_HIGH},
               {"med", CO_TRACE_DETAIL_MED},   {"MEDIUM", CO_TRACE_DETAIL_OFF},
               {"Low", CO_TRACE_DETAIL_LOW},   {"", CO_TRACE_DETAIL_OFF},
               {nullptr, CO_TRACE_DETAIL_OFF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    CoClTraceFilter f;
    f.setDetail(c.text);
    EXPECT_EQ(f.getDetail(), c.detail);
    static const char *const names[] = {"OFF", "LOW", "MED", "HIGH"};
    EXPECT_STREQ(getDetailAsCString(c.detail), names[c.detail]);
  }
  CoClTraceFilter f;
  EXPECT_EQ(f.getDetail(), CO_TRACE_DETAIL_LOW);
  f.setProcessId("1234x");
  f.setThreadId("99999999999");
  EXPECT_EQ(f.getProcessId(), 1234u);
  EXPECT_EQ(f.getThreadId(), 0xFFFFFFFFu);

  alignas(CoTraceSettingsRecord) uint8_t memory[sizeof(CoTraceSettingsRecord)];
  std::memset(memory, 0xEE, sizeof memory);
  CoClTraceSettings s(memory);
  EXPECT_EQ(s.getTag(), 17231u);
  EXPECT_EQ(s.getFlags(), 0u);
  s.enableAutosave(true);
  s.enableAutoclear(true);
  s.enableCompression(true);
  s.enableAutoclear(false);
  EXPECT_EQ(s.getFlags(), 3u);
  EXPECT_EQ(load_u32le(memory), 17231u);
  EXPECT_EQ(load_u32le(memory + 4), 3u);
  s.initComponentIds("10.12");
  EXPECT_EQ(enabledIds(s.getFilter()), "10-12");
}

}  // namespace
