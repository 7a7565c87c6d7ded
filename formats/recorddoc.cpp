// readRecordDocument: the record-structured word-processor format (format 0x1008).
//
// Purpose. The document is a sequence of typed binary records. Each top-level record is read
// whole into memory, parsed into a tree (paragraphs, tables, notes, objects) and written out as
// text by the layout engine of recordlayout.cpp; then the record and its tree are freed. All
// storage is held by owned containers, so every exit (result 0, a reason, an exception) frees it.
//
// Byte layout (our own; numbers little-endian):
//   File header, 10 bytes: "SWG" and a version character; version u16 at 4 (256..523, else
//   "CD801"); flag byte at 6 (bit 0x08: "CD802"); flag byte at 7 (bit 0x80: "CD804"); the
//   document character set at 8; a flag byte at 9. Records follow at offset 10.
//   Record: type u8, length u24 (including the 4-byte header; below 4 or past the bytes of its
//   parent record or of the data is "CD803"), data. A type byte 0, or the end of the data where a
//   record would start, ends the document.
//   The layout holds no signed 3-byte number; record lengths are unsigned.
//   Version-dependent items: a "string" is u16 length + bytes from version 512 on, u8 length +
//   bytes below; a "count" is a u32 from version 512 on, u16 below. Every count is checked
//   against the bytes left before anything is sized by it.
//   48 settings (first record, else "CD803"): u16, u16, 7 attribute group bases + 1 byte, 8
//   further bytes, the character set u8 (not 0: replaces the header's), more settings. Below
//   version 257 the 8 bytes of group bases are absent and the bases are 0,16,...,96.
//   4 text block: count, then that many block records:
//     15 paragraph: flag byte (bit 0x01: a u16 style index follows), then sub-records:
//        26 text bytes (a byte 0x01 stands for the next field of the field list);
//        27 field list: count, then per field type u8, flag word u16, string;
//        9 attribute run: position u16, then a record 28; 10 attribute set reference:
//        position u16, set number u16 (below the table of record 49, else "CD803");
//        11 character formats (passed over); 12 note: label string, record 4.
//     16 image: sub-record 29 holds the name. 17 embedded object. 36 table: rows (count),
//     columns (count), one width byte per column, then one record 37 per row holding at most
//     `columns` records 38, each cell a text block's data (count and records).
//     45 entry with leader dots: record 44 (tab distance u8, 0 keeps the current), record 4.
//     50: flag byte; when not 0, two strings and a record 4 (the block is written).
//   28 attribute items: count, then item records. An item of type t belongs to the last group
//   whose base is at most t and is handled by t minus that base (group/item): 0/10 language u16;
//   2/8 a field (as in the field list), written at the run's position; 2/9 note: label string
//   (empty: its running number), record 4; 2/12 named reference: number u16, name string,
//   record 4 (label: the name, or the number); 5/9 an embedded record 4; 5/10 and 5/11 a record
//   4 that becomes the current page style's header or footer; 5/23 page-style change: name
//   string. Note labels are written at the run's position; notes follow the paragraph.
//   2 page blocks: count, then records 4, each written in a "#" frame.
//   5: records 9, 10, 11 and 13, applied where they stand (13 passed over).
//   19: count, then records (passed over). 20: count, then u16 references.
//   25 page styles: count, then records 34: name string, then sub-records 10 (header) and 11
//   (footer), each a text block's data. The first style's header is written at once.
//   39 document information: strings of 32, 32, 32, 64, 64, 256 and 128 characters (cut at 255),
//   a count, then a name and a value string (20 characters each) per user field.
//   49 attribute sets: count, then records 9: parent set u16 (0xFFFF: none; otherwise below the
//   count, else "CD803"), record 28. A chain of parents longer than the count is a loop: "CD803".
//   Blocks inside the sets' own definitions reference no set ("CD803").
//   Skipped top-level types: 1, 6, 21, 23, 24, 26, 40, 41, 43, 46, 47, 51, 54; any other,
//   and a second 48, is "CD803".
//
// Invariants: (1) no byte is read outside the record that holds it (RecReader checks every
// get); (2) a count sizes nothing before count times its smallest entry fits in the bytes left;
// (3) text blocks nest at most kMaxDepth deep (cells, frames, notes, entries); (4) every string
// copied into a field keeps at most 255 bytes.
//
// Errors: a damaged structure, including data that ends inside a record, is "CD803" with result
// 8 (never the end-of-data result 4); std::bad_alloc is "CD803" too. Exceptions of the parser
// buffer pass through.
#include "formats/recorddoc.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/recorddoc_tree.h"
#include "services/buffer/buffer.h"

namespace qsxrcd {

namespace {

const unsigned long kChunk = 4096;

const struct {
  uint16_t id, language;
} kLanguages[] = {{1025, 2511},  {1027, 3820},  {4, 4030},     {1028, 4030},  {2052, 4029},
                  {1030, 4714},  {9, 5997},     {1033, 6011},  {2057, 5997},  {3081, 5997},
                  {4105, 6011},  {5129, 6011},  {6153, 6011},  {1034, 6156},  {2058, 6156},
                  {3082, 6156},  {1035, 6754},  {1036, 7011},  {2060, 7012},  {3084, 7013},
                  {4108, 7029},  {1031, 4841},  {2055, 4839},  {4103, 4841},  {1032, 5942},
                  {1037, 8422},  {1039, 9752},  {1040, 9771},  {2064, 9789},  {1041, 10564},
                  {1042, 11438}, {1043, 14034}, {2067, 14032}, {20, 14122},   {1044, 14122},
                  {2068, 14134}, {1046, 16072}, {2070, 16077}, {1047, 16679}, {1049, 17919},
                  {1053, 18835}, {1054, 19311}, {1055, 19621}};

bool skippedTopLevel(unsigned t) {
  switch (t) {
  case 1:
  case 6:
  case 21:
  case 23:
  case 24:
  case 26:
  case 40:
  case 41:
  case 43:
  case 46:
  case 47:
  case 51:
  case 54: return true;
  default: return false;
  }
}

} // namespace

[[noreturn]] void broken() { throw Broken(); }

uint16_t languageOf(uint16_t id, uint16_t current) {
  for (const auto &l : kLanguages)
    if (l.id == id) return l.language;
  return current;
}

// ---------------------------------------------------------------------------------------------
// Bounded record reading

uint8_t RecReader::u8() {
  if (p_ == e_) broken();
  return *p_++;
}
uint16_t RecReader::u16() {
  uint16_t lo = u8();
  return static_cast<uint16_t>(lo | u8() << 8);
}
uint32_t RecReader::u32() {
  uint32_t lo = u16();
  return lo | static_cast<uint32_t>(u16()) << 16;
}
const uint8_t *RecReader::bytes(size_t n) {
  if (n > left()) broken();
  const uint8_t *p = p_;
  p_ += n;
  return p;
}
std::string RecReader::str(size_t capacity) {
  size_t n = ctx_->version >= 512 ? u16() : u8();
  const uint8_t *p = bytes(n);
  if (capacity > 255) capacity = 255; // invariant (4)
  return std::string(reinterpret_cast<const char *>(p), n < capacity ? n : capacity);
}
uint32_t RecReader::count(size_t smallest) {
  uint32_t n = ctx_->version >= 512 ? u32() : u16();
  if (smallest && static_cast<uint64_t>(n) * smallest > left()) broken(); // invariant (2)
  return n;
}
RecReader RecReader::record(unsigned &type) {
  type = u8();
  uint32_t len = u8();
  len |= static_cast<uint32_t>(u8()) << 8;
  len |= static_cast<uint32_t>(u8()) << 16;
  if (len < 4 || len - 4 > left()) broken();
  const uint8_t *p = bytes(len - 4);
  return RecReader(ctx_, p, len - 4);
}
RecReader RecReader::record(unsigned expected, bool) {
  unsigned type = 0;
  RecReader r = record(type);
  if (type != expected) broken();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Parsing into the tree

namespace {

void checkFieldType(unsigned type) {
  if (type == 19 || type > 30) broken();
}

Field parseField(RecReader &r) {
  Field f;
  f.type = r.u8();
  checkFieldType(f.type);
  f.flags = r.u16();
  f.text = r.str(255);
  return f;
}

} // namespace

BlockPtr parseBlockBody(RecReader r, int depth);

BlockPtr parseBlockRecord(RecReader &r, int depth) {
  return parseBlockBody(r.record(4, true), depth);
}

// The items of a record 28 as actions at `pos`; the set's language goes to *language.
void parseItems(RecReader items, uint32_t pos, std::vector<Action> &out, uint16_t *language,
                int depth) {
  Context &ctx = items.ctx();
  uint32_t n = items.count(4);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned t = 0;
    RecReader it = items.record(t);
    int group = -1;
    for (int g = 0; g < 7; ++g)
      if (ctx.groupBase[g] <= t) group = g;
    if (group < 0) continue;
    unsigned item = t - ctx.groupBase[group];
    Action a;
    a.pos = pos;
    if (group == 0 && item == 10) {
      uint16_t id = it.u16();
      if (language) *language = languageOf(id, *language);
      continue;
    } else if (group == 2 && item == 8) {
      a.kind = Action::kField;
      a.field = parseField(it);
    } else if (group == 2 && item == 9) {
      a.kind = Action::kNote;
      a.text = it.str(255);
      if (a.text.empty()) a.text = std::to_string(++ctx.noteNumber);
      a.block = parseBlockRecord(it, depth + 1);
    } else if (group == 2 && item == 12) {
      a.kind = Action::kNote;
      uint16_t number = it.u16();
      a.text = it.str(255);
      if (a.text.empty()) a.text = std::to_string(number);
      a.block = parseBlockRecord(it, depth + 1);
    } else if (group == 5 && (item == 9 || item == 10 || item == 11)) {
      a.kind = item == 9 ? Action::kEmbed : item == 10 ? Action::kHeader : Action::kFooter;
      a.block = parseBlockRecord(it, depth + 1);
    } else if (group == 5 && item == 23) {
      a.kind = Action::kStyleChange;
      a.text = it.str(255);
    } else {
      continue; // passed over by its length
    }
    out.push_back(std::move(a));
  }
}

// Sub-records 9 and 10 (and 11, 13 passed over) of a paragraph or of a top-level record 5.
bool parseAttributeRecord(unsigned type, RecReader &sub, std::vector<Action> &out, int depth) {
  if (type == 9) {
    uint32_t pos = sub.u16();
    parseItems(sub.record(28, true), pos, out, nullptr, depth);
    return true;
  }
  if (type == 10) {
    Action a;
    a.kind = Action::kSetReference;
    a.pos = sub.u16();
    a.set = sub.u16();
    if (a.set >= sub.ctx().setsUsable) broken(); // none inside the sets' own definitions

    out.push_back(std::move(a));
    return true;
  }
  return type == 11 || type == 13;
}

namespace {

void parseParagraph(RecReader r, Node &n, int depth) {
  n.kind = Node::kParagraph;
  uint8_t flags = r.u8();
  if (flags & 0x01) n.style = r.u16();
  while (r.left()) {
    unsigned t = 0;
    RecReader sub = r.record(t);
    if (t == 26) {
      size_t len = sub.left();
      n.text.append(reinterpret_cast<const char *>(sub.bytes(len)), len);
    } else if (t == 27) {
      uint32_t count = sub.count(4);
      n.fields.reserve(n.fields.size() + count);
      for (uint32_t i = 0; i < count; ++i) n.fields.push_back(parseField(sub));
    } else if (t == 12) {
      Action a;
      a.kind = Action::kNote;
      a.text = sub.str(255);
      if (a.text.empty()) a.text = std::to_string(++sub.ctx().noteNumber);
      a.pos = static_cast<uint32_t>(n.text.size());
      a.block = parseBlockRecord(sub, depth + 1);
      n.actions.push_back(std::move(a));
    } else {
      (void)parseAttributeRecord(t, sub, n.actions, depth);
    }
  }
}

void parseTable(RecReader r, Node &n, int depth) {
  n.kind = Node::kTable;
  uint32_t rows = r.count(0);
  uint32_t cols = r.count(0);
  if (static_cast<uint64_t>(cols) > r.left()) broken();
  const uint8_t *w = r.bytes(cols);
  n.widths.assign(w, w + cols);
  if (static_cast<uint64_t>(rows) * 4 > r.left()) broken();
  n.rows.reserve(rows);
  for (uint32_t i = 0; i < rows; ++i) {
    RecReader row = r.record(37, true);
    n.rows.emplace_back();
    while (row.left()) {
      if (n.rows.back().size() >= cols) broken();
      n.rows.back().push_back(parseBlockBody(row.record(38, true), depth + 1));
    }
  }
}

} // namespace

BlockPtr parseBlockBody(RecReader r, int depth) {
  if (depth > kMaxDepth) broken(); // invariant (3)
  BlockPtr block = std::make_shared<Block>();
  uint32_t count = r.count(4);
  block->nodes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned t = 0;
    RecReader rec = r.record(t);
    block->nodes.emplace_back();
    Node &n = block->nodes.back();
    switch (t) {
    case 15: parseParagraph(rec, n, depth); break;
    case 16:
      n.kind = Node::kImage;
      while (rec.left()) {
        unsigned st = 0;
        RecReader sub = rec.record(st);
        if (st == 29) {
          size_t len = sub.left() < 255 ? sub.left() : 255;
          n.text.assign(reinterpret_cast<const char *>(sub.bytes(len)), len);
        }
      }
      break;
    case 17: n.kind = Node::kObject; break;
    case 36: parseTable(rec, n, depth); break;
    case 45: {
      n.kind = Node::kEntry;
      RecReader settings = rec.record(44, true);
      n.tabDistance = settings.u8();
      n.block = parseBlockRecord(rec, depth + 1);
      break;
    }
    case 50: {
      n.kind = Node::kSection;
      if (rec.u8() != 0) {
        n.text = rec.str(255);
        n.second = rec.str(255);
        n.block = parseBlockRecord(rec, depth + 1);
      }
      break;
    }
    default: broken();
    }
  }
  return block;
}

namespace {

void parseSettings(RecReader r, Context &ctx) {
  (void)r.u16();
  (void)r.u16();
  if (ctx.version >= 257) {
    const uint8_t *b = r.bytes(8);
    for (int g = 0; g < 7; ++g) ctx.groupBase[g] = b[g];
  } else {
    for (int g = 0; g < 7; ++g) ctx.groupBase[g] = static_cast<uint8_t>(16 * g);
  }
  (void)r.bytes(8);
  uint8_t set = r.u8();
  if (set) ctx.documentSet = set;
}

void parseSets(RecReader r, Context &ctx) {
  uint32_t n = r.count(4);
  ctx.sets.clear();
  ctx.setsUsable = 0;
  ctx.sets.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    RecReader rec = r.record(9, true);
    ctx.sets.emplace_back();
    AttributeSet &s = ctx.sets.back();
    s.parent = rec.u16();
    if (s.parent != 0xFFFF && s.parent >= n) broken();
    parseItems(rec.record(28, true), 0, s.actions, &s.language, 0);
  }
  // Resolve the chains: a chain longer than the table loops.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t steps = 0;
    for (uint16_t p = ctx.sets[i].parent; p != 0xFFFF; p = ctx.sets[p].parent)
      if (++steps > n) broken();
  }
  ctx.setsUsable = n;
}

void parseStyles(RecReader r, Context &ctx, std::vector<PageStyle> &styles) {
  uint32_t n = r.count(4);
  styles.clear();
  styles.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    RecReader rec = r.record(34, true);
    styles.emplace_back();
    PageStyle &s = styles.back();
    s.name = rec.str(255);
    while (rec.left()) {
      unsigned t = 0;
      RecReader sub = rec.record(t);
      if (t == 10)
        s.header = parseBlockBody(sub, 1);
      else if (t == 11)
        s.footer = parseBlockBody(sub, 1);
    }
  }
  (void)ctx;
}

void parseInfo(RecReader r, DocumentInfo &info) {
  static const size_t kSizes[7] = {32, 32, 32, 64, 64, 256, 128};
  for (int i = 0; i < 7; ++i) info.strings[i] = r.str(kSizes[i]);
  uint32_t n = r.count(2);
  info.fields.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = r.str(20);
    std::string value = r.str(20);
    info.fields.emplace_back(std::move(name), std::move(value));
  }
}

// Reads the next top-level record into `data`. False at the end of the document (type 0 or
// the end of the data where a record would start); "CD803" when the record is cut short.
bool readTopRecord(QSXBuffer &input, unsigned char **cursor, bool &atEnd, unsigned &type,
                   std::vector<uint8_t> &data) {
  if (atEnd) return false;
  if (rdrSkipAndNeed(input, cursor, 0, 1) != 0) return false;
  type = **cursor;
  if (type == 0) return false;
  if (rdrSkipAndNeed(input, cursor, 0, 4) != 0) broken();
  uint32_t len = (*cursor)[1] | (*cursor)[2] << 8 | static_cast<uint32_t>((*cursor)[3]) << 16;
  if (len < 4) broken();
  if (rdrSkip(input, cursor, 4) != 0) {
    atEnd = true;
    if (len > 4) broken();
  }
  data.clear(); // the vector grows with the bytes that arrive, never by the length alone
  for (uint32_t left = len - 4; left;) {
    if (atEnd) broken();
    unsigned long k = left < kChunk ? left : kChunk;
    if (rdrSkipAndNeed(input, cursor, 0, static_cast<long>(k)) != 0) broken();
    data.insert(data.end(), *cursor, *cursor + k);
    left -= static_cast<uint32_t>(k);
    if (rdrSkip(input, cursor, static_cast<long>(k)) != 0) atEnd = true;
  }
  return true;
}

int fail(char *reason, const char *code) {
  std::memcpy(reason, code, 5);
  return QSX_RDR_BROKEN;
}

} // namespace

int readDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor, uint16_t ccsid,
                 uint16_t language, char *reason) {
  if (rdrSkipAndNeed(input, cursor, 0, 3) != 0 || std::memcmp(*cursor, "SWG", 3) != 0)
    return fail(reason, "CD800");
  if (rdrSkipAndNeed(input, cursor, 0, 6) != 0) return fail(reason, "CD801");
  Context ctx;
  ctx.version = static_cast<uint16_t>((*cursor)[4] | (*cursor)[5] << 8);
  if (ctx.version < 256 || ctx.version > 523) return fail(reason, "CD801");
  if (rdrSkipAndNeed(input, cursor, 0, 10) != 0) return fail(reason, "CD803");
  if ((*cursor)[6] & 0x08) return fail(reason, "CD802");
  if ((*cursor)[7] & 0x80) return fail(reason, "CD804");
  ctx.documentSet = (*cursor)[8];
  bool atEnd = rdrSkip(input, cursor, 10) != 0;

  std::vector<uint8_t> data;
  unsigned type = 0;
  if (!readTopRecord(input, cursor, atEnd, type, data) || type != 48) broken();
  parseSettings(RecReader(&ctx, data.data(), data.size()), ctx);

  Renderer render(output, ctx, ccsid, language);
  while (readTopRecord(input, cursor, atEnd, type, data)) {
    RecReader r(&ctx, data.data(), data.size());
    if (skippedTopLevel(type)) continue;
    switch (type) {
    case 2: {
      uint32_t n = r.count(4);
      for (uint32_t i = 0; i < n; ++i) render.framedBlock(*parseBlockRecord(r, 1));
      break;
    }
    case 4: render.block(*parseBlockBody(r, 0)); break;
    case 5: {
      std::vector<Action> actions;
      while (r.left()) {
        unsigned t = 0;
        RecReader sub = r.record(t);
        if (!parseAttributeRecord(t, sub, actions, 0)) broken();
      }
      render.topLevelActions(actions);
      break;
    }
    case 19: {
      uint32_t n = r.count(4);
      for (uint32_t i = 0; i < n; ++i) {
        unsigned t = 0;
        (void)r.record(t);
      }
      break;
    }
    case 20: {
      uint32_t n = r.count(2);
      (void)r.bytes(static_cast<size_t>(n) * 2);
      break;
    }
    case 25: {
      std::vector<PageStyle> styles;
      parseStyles(r, ctx, styles);
      render.setStyles(std::move(styles));
      break;
    }
    case 39: {
      DocumentInfo info;
      parseInfo(r, info);
      render.info(info);
      break;
    }
    case 49: parseSets(r, ctx); break;
    default: broken();
    }
  }
  render.finish();
  return 0;
}

} // namespace qsxrcd

int readRecordDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                       unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                       char *reason) {
  try {
    return qsxrcd::readDocument(input, output, cursor, ccsid, language, reason);
  } catch (const qsxrcd::Broken &) {
    std::memcpy(reason, "CD803", 5);
  } catch (const std::bad_alloc &) {
    std::memcpy(reason, "CD803", 5); // storage that could not be obtained
  } catch (const std::length_error &) {
    std::memcpy(reason, "CD803", 5);
  }
  return QSX_RDR_BROKEN;
}
