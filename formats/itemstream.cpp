// readItemStreamDocument: documents already divided into paragraphs, written as data-stream
// items.
//
// (1) Purpose. Checks the order of the items against the transition table and copies their text
// into the parser buffer paragraph by paragraph, each with its own CCSID and language.
//
// (2) Design. One loop: look at the next 5-byte header (none left: the end, item kind 14), look
// the item up by code point and kind byte, check the succession, act, skip the item.
//
// (3) Invariants.
//  (1) An item is followed only after its length is checked: at least its 5 header bytes
//      ("CD202" below) and inside the data ("CD201" past it); so every step moves on.
//  (2) The CCSID and language items carry exactly their 2 data bytes ("CD202" otherwise).
//  (3) The data may end only after the document end; a single zero byte there is the closing
//      byte a document library adds and counts as the end.
//
// (5) Item: 0 length (big-endian, counts the header) | 2 code point | 4 kind byte 0xE2 'S',
// 0xC5 'E', 0xC1 'A' | 5 data.
#include "common/base/coding.h"
#include "formats/legacyreaders.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "services/buffer/buffer.h"
#include "services/records/string.h"

#include <cstring>

namespace {

const int kBroken = 6;
const unsigned kMaxProperty = 512;

enum ItemKind {
  kStartOfData = 0,
  kDocStart = 1,
  kDocEnd = 2,
  kDocInfo = 3,
  kPartStart = 4,
  kPartEnd = 5,
  kPartInfo = 6,
  kCcsid = 7,
  kLanguage = 8,
  kParaStart = 9,
  kParaEnd = 10,
  kText = 11,
  kProperty = 12,
  kLineBreak = 13,
  kEnd = 14
};

struct Item {
  uint16_t codePoint;
  uint8_t kindByte;
  uint8_t kind;
};

const Item kItems[13] = {
    {0x019A, 0xE2, kDocStart}, {0x019A, 0xC5, kDocEnd},    {0x019F, 0xC1, kDocInfo},
    {0x01A4, 0xE2, kPartStart}, {0x01A4, 0xC5, kPartEnd},  {0x01A9, 0xC1, kPartInfo},
    {0x0073, 0xC1, kCcsid},    {0x0074, 0xC1, kLanguage},  {0x01AE, 0xE2, kParaStart},
    {0x01AE, 0xC5, kParaEnd},  {0x01B8, 0xC1, kText},      {0x01BE, 0xC1, kProperty},
    {0x01BC, 0xC1, kLineBreak},
};

// Permitted successions: bit k of kNext[previous] allows item kind k next.
constexpr uint16_t bits(std::initializer_list<int> kinds) {
  uint16_t m = 0;
  for (int k : kinds) m = static_cast<uint16_t>(m | 1u << k);
  return m;
}
const uint16_t kNext[14] = {
    bits({kDocStart}),                                  // start of data
    bits({kDocInfo, kPartStart}),                       // 1
    bits({kEnd}),                                       // 2
    bits({kPartStart}),                                 // 3
    bits({kPartInfo, kCcsid}),                          // 4
    bits({kDocEnd, kPartStart}),                        // 5
    bits({kCcsid}),                                     // 6
    bits({kLanguage, kParaStart}),                      // 7
    bits({kParaStart}),                                 // 8
    bits({kText, kProperty}),                           // 9
    bits({kPartEnd, kCcsid, kLanguage, kParaStart}),    // 10
    bits({kParaEnd, kText, kProperty, kLineBreak}),     // 11
    bits({kParaEnd, kText, kProperty, kLineBreak}),     // 12
    bits({kParaEnd, kText, kProperty, kLineBreak}),     // 13
};

int fail(char *reason, const char *id) {
  std::memcpy(reason, id, 5);
  return kBroken;
}

} // namespace

int readItemStreamDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                           char *reason) {
  int previous = kStartOfData;
  bool partMayStart = true;
  for (;;) {
    // The next header; fewer than 5 bytes left is the end of the data (invariant (3)).
    unsigned long avail = input.makeAvailable(5);
    int kind = kEnd;
    unsigned long length = 0;
    const unsigned char *h = nullptr;
    if (avail >= 5) {
      if (rdrSkipAndNeed(input, cursor, 0, 5) != 0) return fail(reason, "CD201");
      h = *cursor;
      length = load_u16be(h);
      if (length < 5) return fail(reason, "CD202"); // invariant (1)
      uint16_t cp = load_u16be(h + 2);
      kind = -1;
      for (const Item &it : kItems)
        if (it.codePoint == cp && it.kindByte == h[4]) kind = it.kind;
      if (kind < 0) return fail(reason, "CD202");
    } else if (avail > 0) {
      if (rdrSkipAndNeed(input, cursor, 0, 1) != 0) return fail(reason, "CD201");
      if (avail > 1 || **cursor != 0) return fail(reason, "CD201"); // a cut header
    }
    if (!(kNext[previous] >> kind & 1)) return fail(reason, "CD201");
    if (kind == kEnd) return 0;
    if (input.makeAvailable(length) < length) return fail(reason, "CD201");

    unsigned long n = length - 5;
    switch (kind) {
    case kPartStart:
      if (!partMayStart) return fail(reason, "CD203");
      break;
    case kPartEnd:
      partMayStart = false;
      break;
    case kCcsid:
    case kLanguage: {
      if (n != 2) return fail(reason, "CD202"); // invariant (2)
      if (rdrSkipAndNeed(input, cursor, 0, 7) != 0) return fail(reason, "CD201");
      uint16_t v = load_u16be(*cursor + 5);
      if (kind == kLanguage) {
        if (v == 0) return fail(reason, "CD205");
        language = v;
        break;
      }
      if (v == 4946) v = 850;
      char why[6];
      int rc = g_search_codepage(v, nullptr, nullptr, why);
      if (rc != 0) {
        std::memcpy(reason, why, 5);
        return rc;
      }
      ccsid = v;
      break;
    }
    case kParaEnd:
      rdrEndParagraph(output, language, ccsid);
      break;
    case kText:
    case kProperty:
      if (kind == kProperty && n > kMaxProperty) return fail(reason, "CD204");
      if (rdrSkipAndNeed(input, cursor, 0, static_cast<long>(length)) != 0)
        return fail(reason, "CD201");
      if (kind == kText) output.Put(reinterpret_cast<const char *>(*cursor + 5), n);
      else rdrPutProperty(output, *cursor + 5, static_cast<uint16_t>(n));
      break;
    case kLineBreak:
      rdrPutChar(output, 0x0A);
      break;
    default: // document start and end, information items, paragraph start: nothing
      break;
    }
    previous = kind;
    // The item lies inside the data (checked above): a 4 here only says nothing follows it.
    (void)rdrSkip(input, cursor, static_cast<long>(length));
  }
}
