// The peer-input side of the client API: reply parts joined into one item stream, the item walk
// over a reply, the found documents of a search reply and the blocks of result views and index
// lists. Everything here reads bytes that a server sent: every length is checked against what
// is there, and damaged input gives 18 (DATASTREAM_SYNTAX_ERROR), never a read past its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

const int32_t QSXAPI_SYNTAX = 18;

// One item as the walk sees it: codepoint, type byte ('S' 0xE2, 'E' 0xC5, else atomic), data.
struct QSXApiItem {
  uint16_t codepoint;
  uint8_t type;
  const char *data;
  uint16_t length;  // data bytes
  unsigned depth;   // open structures around the item (an 'E' has the depth of its 'S')
};

// Walks `n` bytes item by item, calling `visit` for each (false from it stops the walk). 0, or
// 18 for an item header past the end, an item length below 5 or past the end, an 'E' that closes
// no open structure of its codepoint, or structures nested deeper than 64. Open structures left
// at the end are allowed only when `allowOpen`.
int32_t qsxApiWalk(const char *data, size_t n, const std::function<bool(const QSXApiItem &)> &visit,
                   bool allowOpen = false);

// Joins the parts of one reply (the payloads of its transmissions). A part after one that left
// structures open starts with their 'S' headers again (outermost first); those are dropped. An empty part
// re-opens nothing.
class QSXApiReplyJoiner {
public:
  // Adds one part: 0 or 18.
  int32_t add(const char *data, size_t n);
  // Ends the reply with its final code: structures still open are dropped with their partial
  // items when the code is not 0, and make the reply damaged (18) when it is 0. 0 or 18.
  int32_t finish(uint32_t code);
  const std::string &bytes() const { return bytes_; }
  void clear();

private:
  struct Open {
    uint16_t codepoint;
    size_t offset;  // of its 'S' header in bytes_
  };
  std::string bytes_;
  std::vector<Open> open_;
  bool bad_ = false;
};

// One found document of a search result: where its id (data of item 106) lies in the ids block
// of its result, and its rank (item 2056).
struct QSXApiDocument {
  uint32_t offset = 0;
  uint16_t length = 0;
  uint32_t rank = 0;
  bool ranked = false;
};

// The documents of a search reply (every 106 inside structure 2055, with the 2056 that follows
// it), the total of item 2052 and the first non-zero index code of item 2063. 0 or 18. The ids
// lie one after another in `ids`, so a result of any size takes two blocks, not one per document.
struct QSXApiSearchReply {
  std::vector<QSXApiDocument> documents;
  std::string ids;
  uint32_t total = 0;
  uint16_t indexCode = 0;
};
int32_t qsxApiParseSearchReply(const char *data, size_t n, QSXApiSearchReply &out);

// Orders documents by rank, highest first (stable). 84 when no document has a rank, else 0.
int32_t qsxApiRankDocuments(std::vector<QSXApiDocument> &documents);

// The view block of one document: 410 'S', 106 (the id, from the ids block `ids`), 536 (one
// byte: the rank capped at 255), 410 'E', written at `out`, which holds at least
// QSX_API_VIEW_BLOCK_MAX bytes. Answers its length.
const size_t QSX_API_VIEW_BLOCK_MAX = 65530 + 21;
size_t qsxApiViewBlock(const QSXApiDocument &document, const char *ids, char *out);

// The index entries {50 'S' ... 50 'E'} of an index list reply, each as its bytes, keeping 60 and
// 65 only. 0 or 18.
int32_t qsxApiListBlocks(const char *data, size_t n, std::vector<std::string> &blocks);

// The fuzz entry of the reply walks and views: the input as reply parts (a 2-byte big-endian
// length before each), joined, then walked as a search reply, ranked, viewed and listed. 0 for
// every input it survived.
extern "C" int qsxApiReplyFuzzEntry(const uint8_t *data, size_t size);
