// Reply parts, item walk, search results, views and index lists of the client API.
#include "platform/clientapi/reply.h"

#include <algorithm>
#include <cstring>

#include "platform/transports/frame.h"

namespace {

// 'S' and 'E' as EBCDIC letters. Any other type byte is an atomic item, so the walk passes it to
// visit without touching the stack of open structures.
const uint8_t kStart = 0xE2;
const uint8_t kEnd = 0xC5;
// Up to 64 structures may be open at once; the start of a 65th ends the walk with 18. This bounds
// the stack, whatever the peer sends.
const unsigned kMaxDepth = 64;

uint16_t be16(const char *p) {
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}
uint32_t be32(const char *p) {
  return (static_cast<uint32_t>(be16(p)) << 16) | be16(p + 2);
}

}  // namespace

namespace {

// The walk over structures already open (`open`, outermost first), which it updates. A template,
// so that the walks of this file call their visit inline: a reply of thousands of documents is
// walked item by item.
template <class Visit>
int32_t walkFrom(const char *data, size_t n, const Visit &visit, std::vector<uint16_t> &open) {
  size_t pos = 0;
  while (pos < n) {
    // pos never passes n, so n - pos cannot wrap. Fewer than 5 bytes left cannot hold a header (2
    // length, 2 codepoint, 1 type).
    if (n - pos < 5) return QSXAPI_SYNTAX;
    const uint16_t length = be16(data + pos);
    // The length counts its own 5-byte header: 6 means one data byte. A value below 5 would make
    // the data length wrap, and 0 would keep the loop from advancing.
    if (length < 5 || length > n - pos) return QSXAPI_SYNTAX;
    QSXApiItem item{be16(data + pos + 2), static_cast<uint8_t>(data[pos + 4]), data + pos + 5,
                    static_cast<uint16_t>(length - 5), static_cast<unsigned>(open.size())};
    if (item.type == kStart) {
      if (open.size() >= kMaxDepth) return QSXAPI_SYNTAX;
      open.push_back(item.codepoint);
    } else if (item.type == kEnd) {
      if (open.empty() || open.back() != item.codepoint) return QSXAPI_SYNTAX;
      open.pop_back();
      // Taken again after the pop, so that an 'E' reports the same depth as its 'S'; callers pair
      // the two by it.
      item.depth = static_cast<unsigned>(open.size());
    }
    // A stop by visit also answers 0, so a visitor that stops because of bad data must record that
    // in a flag of its own.
    if (!visit(item)) return 0;
    pos += length;
  }
  return 0;
}

}  // namespace

int32_t qsxApiWalk(const char *data, size_t n, const std::function<bool(const QSXApiItem &)> &visit,
                   bool allowOpen) {
  std::vector<uint16_t> open;
  if (const int32_t rc = walkFrom(data, n, visit, open)) return rc;
  return open.empty() || allowOpen ? 0 : QSXAPI_SYNTAX;
}

void QSXApiReplyJoiner::clear() {
  bytes_.clear();
  open_.clear();
  bad_ = false;
}

// Once a part is refused, every later add and finish answers 18 until clear() is called.
int32_t QSXApiReplyJoiner::add(const char *data, size_t n) {
  if (bad_) return QSXAPI_SYNTAX;
  // An empty part (the last one of a request that failed after a part was sent) opens nothing
  // again.
  if (n == 0) return 0;
  size_t pos = 0;
  // The structures the previous part left open are opened again at the start of this one.
  for (const Open &o : open_) {
    // Each repeated header must be a bare 5-byte 'S' with the codepoint still open at that level.
    // With 2055 open, the part has to begin 00 05 08 07 E2; those bytes are skipped, as bytes_
    // already holds that header.
    if (n - pos < 5 || be16(data + pos) != 5 || be16(data + pos + 2) != o.codepoint ||
        static_cast<uint8_t>(data[pos + 4]) != kStart) {
      bad_ = true;
      return QSXAPI_SYNTAX;
    }
    pos += 5;
  }
  const size_t base = bytes_.size();
  // Seeds the walk with the structures open from earlier parts, so that an 'E' in this part can
  // close an 'S' that came in a previous one. The visitor keeps open_ in step and adds the
  // offsets.
  std::vector<uint16_t> codepoints;
  for (const Open &o : open_) codepoints.push_back(o.codepoint);
  const int32_t rc = walkFrom(
      data + pos, n - pos,
      [&](const QSXApiItem &item) {
        // Position the item's header will have in bytes_ once the part is appended: with base 100
        // and a header 20 bytes after the skipped ones, 120.
        const size_t at = base + static_cast<size_t>(item.data - 5 - (data + pos));
        if (item.type == kStart) {
          open_.push_back({item.codepoint, at});
        } else if (item.type == kEnd) {
          if (open_.empty() || open_.back().codepoint != item.codepoint) return bad_ = true, false;
          open_.pop_back();
        }
        return true;
      },
      codepoints);
  // open_ may already have changed for the refused part; bad_ keeps it from being used again.
  if (rc != 0 || bad_) {
    bad_ = true;
    return QSXAPI_SYNTAX;
  }
  // Appended only after the whole part passed the walk, so bytes_ holds complete items only.
  bytes_.append(data + pos, n - pos);
  return 0;
}

int32_t QSXApiReplyJoiner::finish(uint32_t code) {
  if (bad_) return QSXAPI_SYNTAX;
  if (open_.empty()) return 0;
  if (code == 0) {
    bad_ = true;
    return QSXAPI_SYNTAX;
  }
  // Cuts at the outermost open structure, which also drops complete items inside it. With
  // structures open at offsets 40 and 200, 40 bytes remain.
  bytes_.resize(open_.front().offset);
  open_.clear();
  return 0;
}

int32_t qsxApiParseSearchReply(const char *data, size_t n, QSXApiSearchReply &out) {
  out = QSXApiSearchReply();
  // Room for every document at once: an id takes at most the reply's bytes, and a document at
  // least a 5-byte item and its 9-byte number item.
  out.ids.reserve(n);
  out.documents.reserve(n / 14 + 1);
  unsigned listDepth = 0;  // depth inside 2055 (0: outside)
  bool inList = false;
  bool bad = false;
  std::vector<uint16_t> open;
  int32_t rc = walkFrom(data, n, [&](const QSXApiItem &item) {
    if (item.codepoint == 2055 && item.type == kStart) {
      inList = true;
      // Direct children lie one level below the 'S' of 2055; items nested deeper are not taken as
      // documents or ranks.
      listDepth = item.depth + 1;
    } else if (item.codepoint == 2055 && item.type == kEnd) {
      inList = false;
    } else if (inList && item.depth == listDepth && item.type != kStart && item.type != kEnd) {
      if (item.codepoint == 106) {
        // Document offsets are 32 bits wide, so the ids block must not outgrow them.
        if (out.ids.size() > UINT32_MAX - item.length) return bad = true, false;
        out.documents.push_back(
            QSXApiDocument{static_cast<uint32_t>(out.ids.size()), item.length, 0, false});
        out.ids.append(item.data, item.length);
      } else if (item.codepoint == 2056 && !out.documents.empty()) {
        if (item.length != 4) return bad = true, false;
        out.documents.back().rank = be32(item.data);
        out.documents.back().ranked = true;
      }
    } else if (item.codepoint == 2052 && item.type != kStart && item.type != kEnd) {
      if (item.length != 4) return bad = true, false;
      out.total = be32(item.data);
    } else if (item.codepoint == 2063 && item.type != kStart && item.type != kEnd) {
      if (item.length != 2) return bad = true, false;
      if (out.indexCode == 0) out.indexCode = be16(item.data);
    }
    return true;
  }, open);
  // walkFrom does not report structures left open at the end, so that is checked here.
  if (rc == 0 && !open.empty()) rc = QSXAPI_SYNTAX;
  return rc != 0 || bad ? QSXAPI_SYNTAX : 0;
}

int32_t qsxApiRankDocuments(std::vector<QSXApiDocument> &documents) {
  if (std::none_of(documents.begin(), documents.end(),
                   [](const QSXApiDocument &d) { return d.ranked; }))
    return 84;
  // Unranked documents count as rank 0: ranks 5, none, 9 become 9, 5, none. Equal ranks keep the
  // server's order.
  std::stable_sort(documents.begin(), documents.end(),
                   [](const QSXApiDocument &a, const QSXApiDocument &b) { return a.rank > b.rank; });
  return 0;
}

size_t qsxApiViewBlock(const QSXApiDocument &document, const char *ids, char *out) {
  // The id item's length field includes its header, and 65530 + 5 = 65535 is the most 16 bits
  // hold. Longer ids are cut.
  const uint16_t n = static_cast<uint16_t>(document.length > 65530 ? 65530 : document.length);
  const auto header = [](char *at, uint16_t length, uint16_t codepoint, uint8_t kind) {
    at[0] = static_cast<char>(length >> 8);
    at[1] = static_cast<char>(length & 0xFF);
    at[2] = static_cast<char>(codepoint >> 8);
    at[3] = static_cast<char>(codepoint & 0xFF);
    at[4] = static_cast<char>(kind);
  };
  header(out, 5, 410, kStart);
  header(out + 5, static_cast<uint16_t>(n + 5), 106, 0xC1);
  std::memcpy(out + 10, ids + document.offset, n);
  char *tail = out + 10 + n;
  header(tail, 6, 536, 0xC1);
  tail[5] = static_cast<char>(document.rank > 255 ? 255 : document.rank);
  header(tail + 6, 5, 410, kEnd);
  // 21 is the four headers of 5 bytes plus the rank byte. A 3-byte id puts 536 at offset 13, the
  // 'E' at 19 and gives 24 bytes.
  return static_cast<size_t>(n) + 21;
}

int32_t qsxApiListBlocks(const char *data, size_t n, std::vector<std::string> &blocks) {
  blocks.clear();
  QSXRequestWriter block;
  bool inEntry = false;
  bool bad = false;
  const int32_t rc = qsxApiWalk(data, n, [&](const QSXApiItem &item) {
    if (item.codepoint == 50 && item.depth == 0) {
      if (item.type == kStart) {
        block = QSXRequestWriter();
        block.start(50);
        inEntry = true;
      } else if (item.type == kEnd) {
        blocks.push_back(block.end(50).bytes());
        inEntry = false;
      } else {
        // Codepoint 50 at the top level must be a structure; an atomic one makes the whole list
        // damaged.
        return bad = true, false;
      }
    } else if (inEntry && item.depth == 1 && (item.codepoint == 60 || item.codepoint == 65)) {
      block.item(item.codepoint, std::string(item.data, item.length), item.type);
    }
    return true;
  });
  if (rc != 0 || bad) {
    // Entries finished before the damage are dropped too, so a caller never gets a partial list.
    blocks.clear();
    return QSXAPI_SYNTAX;
  }
  return 0;
}

extern "C" int qsxApiReplyFuzzEntry(const uint8_t *data, size_t size) {
  const char *p = reinterpret_cast<const char *>(data);
  QSXApiReplyJoiner joiner;
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t part = be16(p + pos);
    pos += 2;
    // A length prefix beyond the input is cut to what is left, so the last part still reaches the
    // joiner.
    if (part > size - pos) part = size - pos;
    if (joiner.add(p + pos, part) != 0) break;
    pos += part;
  }
  (void)joiner.finish(size & 1);
  // Walked even when add or finish refused the input, so the parsers also meet truncated streams.
  const std::string &reply = joiner.bytes();
  QSXApiSearchReply search;
  if (qsxApiParseSearchReply(reply.data(), reply.size(), search) == 0) {
    (void)qsxApiRankDocuments(search.documents);
    std::vector<char> view(QSX_API_VIEW_BLOCK_MAX);
    for (const QSXApiDocument &d : search.documents) {
      const size_t length = qsxApiViewBlock(d, search.ids.data(), view.data());
      if (qsxApiWalk(view.data(), length, [](const QSXApiItem &) { return true; }) != 0)
        return 1;  // a view block the walk refuses is a fault of ours
    }
  }
  std::vector<std::string> blocks;
  (void)qsxApiListBlocks(reply.data(), reply.size(), blocks);
  return 0;
}
